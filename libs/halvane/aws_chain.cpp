/*
 * Searches the usual places for AWS credentials, in a fixed order, as a state machine driven by
 * ChainWalk::poll. The first poll picks a source, which gives credentials at once, an error, or a
 * Step: one HTTP request or one run of a helper program. start launches the Step, and when its
 * answer is in, the Step's reader turns it into credentials or into the next Step, until
 * credentials or an error come out. Roles that build on other credentials are handled by wrapping
 * the readers of the earlier Steps.
 */
#include "halvane/aws_chain.hpp"

#include "halvane/sigv4.hpp"

#include "base/text.hpp"

#include <functional>
#include <mutex>
#include <utility>
#include <variant>

namespace halvane::aws {

using Clock = std::chrono::system_clock;
using StepResult = std::expected<std::variant<FoundCredentials, std::unique_ptr<ChainWalk::Step>>, std::string>;

// One exchange with a service or one run of a helper program, and what its
// answer gives: credentials, or the next step.
struct ChainWalk::Step {
    std::optional<http::Request> request; // else `helper` is run
    std::vector<std::string> helper;
    std::string unreachable; // precedes the transport's or the runner's own error
    std::string unreachable_end; // and follows it
    // The reader must match the kind of step: read_answer when a request is set, read_output when
    // the helper is run. poll calls it without a check, and calling an empty std::function throws.
    std::function<StepResult(const http::Fetch::Answer&)> read_answer;
    std::function<StepResult(const HelperOutput&)> read_output;
};

// Shared between the walk and the runner's callback, which may come from another thread and in
// either order. If the result comes first, the next poll finds it; if poll comes first, it leaves
// a waker for the callback to call.
struct ChainWalk::HelperSlot {
    std::mutex mu;
    std::optional<std::expected<HelperOutput, std::string>> result;
    Waker wake;
};

namespace {

using Step = ChainWalk::Step;
using Then = std::function<StepResult(const FoundCredentials&)>;

StepResult found(ExpiringCredentials c) { return FoundCredentials{std::move(c.credentials), c.expires}; }

StepResult next(std::unique_ptr<Step> step) { return StepResult(std::in_place, std::move(step)); }

// `step`, with `then` applied to the credentials its last link gives.
std::unique_ptr<Step> followed_by(std::unique_ptr<Step> step, Then then);

// An error passes through, credentials go to `then` at once, and a further step is wrapped again,
// so `then` travels along a chain of any length and runs once the final credentials are known.
StepResult chain_result(StepResult r, const Then& then) {
    if (!r) return r;
    if (auto* c = std::get_if<FoundCredentials>(&*r)) return then(*c);
    return next(followed_by(std::move(std::get<std::unique_ptr<Step>>(*r)), then));
}

// The old reader is moved into the new closure before the assignment replaces it. An unset reader
// stays unset, so a step keeps its kind.
std::unique_ptr<Step> followed_by(std::unique_ptr<Step> step, Then then) {
    if (step->read_answer)
        step->read_answer = [inner = std::move(step->read_answer), then](const http::Fetch::Answer& a) {
            return chain_result(inner(a), then);
        };
    if (step->read_output)
        step->read_output = [inner = std::move(step->read_output), then](const HelperOutput& o) {
            return chain_result(inner(o), then);
        };
    return step;
}

// Builds the request unsigned. The web identity sends it like that, since its token is the proof,
// while assume_role_step adds a signature.
std::unique_ptr<Step> sts_step(std::string region, std::string body, std::string what) {
    auto step = std::make_unique<Step>();
    step->request.emplace();
    step->request->url = sts_endpoint(region) + "/";
    step->request->headers.emplace_back("content-type", "application/x-www-form-urlencoded");
    step->request->body = std::move(body);
    step->unreachable = "STS could not be reached for " + what + ": ";
    // The clock is read when the answer arrives and not when the step is built.
    step->read_answer = [what](const http::Fetch::Answer& a) {
        auto r = read_sts_answer(a.status, a.body, what, Clock::now());
        if (!r) return StepResult(std::unexpected(std::move(r.error())));
        return found(std::move(*r));
    };
    return step;
}

std::unique_ptr<Step> assume_role_step(const std::string& region, const AssumeRole& role, const Credentials& source) {
    auto step = sts_step(region, assume_role_request(role), "role `" + role.role_arn + "`");
    // Signing comes last because the signature covers the address and the body; changing either
    // afterwards would make STS refuse the request. It also carries the time, which is why the
    // step is built when the source credentials are at hand and is then started right away.
    sign("POST", step->request->url, step->request->headers, step->request->body, source, {region, "sts"}, Clock::now());
    return step;
}

std::unique_ptr<Step> single_sign_on_step(const SsoProfile& sso, std::string token) {
    auto step = std::make_unique<Step>();
    step->request.emplace();
    step->request->url = sso_portal_endpoint(sso.region) + sso_role_credentials_path(sso);
    step->request->get = true;
    step->request->headers.emplace_back("x-amz-sso_bearer_token", std::move(token));
    step->unreachable = "the single sign-on portal could not be reached: ";
    // The profile is captured by value because the reader runs after the caller's copy may be
    // gone.
    step->read_answer = [sso](const http::Fetch::Answer& a) {
        auto r = read_sso_role_credentials(sso, a.status, a.body);
        if (!r) return StepResult(std::unexpected(std::move(r.error())));
        return found(std::move(*r));
    };
    return step;
}

// No request is set, which is what makes start hand this step to the helper runner.
std::unique_ptr<Step> process_step(const CredentialProcess& process) {
    auto step = std::make_unique<Step>();
    step->helper = process.argv;
    step->unreachable = "the credential_process of profile `" + process.profile + "` could not run: ";
    step->read_output = [process](const HelperOutput& o) {
        auto r = read_process_credentials(process, o, Clock::now());
        if (!r) return StepResult(std::unexpected(std::move(r.error())));
        return found(std::move(*r));
    };
    return step;
}

// Returns a GET without a reader; the caller has to set read_answer before the step is started.
std::unique_ptr<Step> metadata_get(const std::string& url, std::string_view what) {
    auto step = std::make_unique<Step>();
    step->request.emplace();
    step->request->url = url;
    step->request->get = true;
    // Away from a cloud machine, a local address like this may simply not answer, so the
    // connection gets its own limit.
    step->request->connect_timeout = kLocalConnectLimit;
    step->unreachable = "the " + std::string(what) + " could not be reached: ";
    return step;
}

constexpr std::string_view kContainerWhat = "container credentials endpoint";
constexpr std::string_view kImdsWhat = "instance metadata service";

std::unique_ptr<Step> container_step(const ContainerEndpoint& endpoint) {
    auto step = metadata_get(endpoint.url, kContainerWhat);
    if (endpoint.authorization) step->request->headers.emplace_back("Authorization", *endpoint.authorization);
    step->read_answer = [](const http::Fetch::Answer& a) {
        auto r = read_metadata_credentials(a.status, a.body, kContainerWhat, Clock::now());
        if (!r) return StepResult(std::unexpected(std::move(r.error())));
        return found(std::move(*r));
    };
    return step;
}

// IMDSv2: a session token by PUT, then the instance's role, then its keys.
std::unique_ptr<Step> instance_step(const std::string& base, const std::string& nothing_local) {
    auto step = metadata_get(base + std::string(kImdsTokenPath), kImdsWhat);
    // metadata_get prepares a GET, but a session token is asked for with PUT, so both flags are
    // switched.
    step->request->get = false;
    step->request->put = true;
    // The token is asked for with a life of 21600 seconds, which is 6 hours; it is used for just
    // the two requests that follow.
    step->request->headers.emplace_back("x-aws-ec2-metadata-token-ttl-seconds", "21600");
    // This is the last place searched, so the message begins with why the earlier ones gave
    // nothing. The transport's error lands between the brackets, as in "... did not answer either
    // (timed out)".
    step->unreachable = nothing_local + "; the instance metadata service at " + base + " did not answer either (";
    step->unreachable_end = ")";
    step->read_answer = [base, nothing_local](const http::Fetch::Answer& a) -> StepResult {
        std::string token(base::trim(a.body));
        // The token becomes a header value in the next two requests, so one with a line break
        // inside is refused along with an empty one.
        if (a.status != 200 || token.empty() || token.find_first_of("\r\n") != std::string::npos)
            return std::unexpected(nothing_local + "; the instance metadata service at " + base +
                                   " gave no session token (status " + std::to_string(a.status) + ")");
        auto roles = metadata_get(base + std::string(kImdsRolePath), kImdsWhat);
        roles->request->headers.emplace_back("x-aws-ec2-metadata-token", token);
        roles->read_answer = [base, token](const http::Fetch::Answer& b) -> StepResult {
            std::string_view listed = base::trim(b.body);
            // The listing may have several lines, and the first one is taken: "app\nother" gives
            // "app". Without a line break, substr takes the whole text.
            std::string role(base::trim(listed.substr(0, listed.find('\n'))));
            if (b.status != 200 || role.empty())
                return std::unexpected("the instance metadata service names no role for this instance (status " +
                                       std::to_string(b.status) + ")");
            auto keys = metadata_get(base + std::string(kImdsRolePath) + uri_encode(role, false), kImdsWhat);
            keys->request->headers.emplace_back("x-aws-ec2-metadata-token", token);
            keys->read_answer = [](const http::Fetch::Answer& c) {
                auto r = read_metadata_credentials(c.status, c.body, kImdsWhat, Clock::now());
                if (!r) return StepResult(std::unexpected(std::move(r.error())));
                return found(std::move(*r));
            };
            return next(std::move(keys));
        };
        return next(std::move(roles));
    };
    return step;
}

// What a profile's source gives: credentials at once or a first step.
StepResult from_profile(const std::string& region, const ProfileSource& source, int depth) {
    return std::visit(
        [&](const auto& s) -> StepResult {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                // Reached for the source of a role, since poll moves on to the next place when the
                // chosen profile itself is empty.
                return std::unexpected(std::string("the profile holds no credentials"));
            } else if constexpr (std::is_same_v<T, Credentials>) {
                return FoundCredentials{s, std::nullopt};
            } else if constexpr (std::is_same_v<T, SsoProfile>) {
                auto token = read_sso_token(s, Clock::now());
                if (!token) return std::unexpected(token.error());
                return next(single_sign_on_step(s, std::move(*token)));
            } else if constexpr (std::is_same_v<T, CredentialProcess>) {
                return next(process_step(s));
            } else {
                // The depth grows by one for each role, so roles at depths 0 to kMaxRoleChain - 1
                // are followed and the next is refused. Two profiles that name each other end here
                // instead of recursing without end.
                if (depth >= kMaxRoleChain)
                    return std::unexpected("profile `" + s.profile + "` is part of a source_profile chain longer than " +
                                           std::to_string(kMaxRoleChain) + " links (or a loop)");
                auto inner = role_source(s);
                if (!inner) return std::unexpected(inner.error());
                // The source is resolved first and the role applied to its result. If A builds on
                // B and B on fixed keys, the keys sign the request for B, and the credentials B
                // gives then sign the request for A.
                auto base = from_profile(region, *inner, depth + 1);
                return chain_result(std::move(base), [region, role = s](const FoundCredentials& c) -> StepResult {
                    return next(assume_role_step(region, role, c.credentials));
                });
            }
        },
        source);
}

} // namespace

ChainWalk::ChainWalk(std::shared_ptr<http::Client> client, std::string region, HelperRunner run_helper)
    : client_(std::move(client)), region_(std::move(region)), run_helper_(std::move(run_helper)) {}
// Defaulted here, where Step and HelperSlot are complete types. The move leaves helper_ null in
// the old object, so its destructor does not clear the waker of the walk that goes on.
ChainWalk::ChainWalk(ChainWalk&&) noexcept = default;
ChainWalk::~ChainWalk() {
    // A helper still running finishes on its own; it must not wake a call that is gone.
    if (helper_) {
        std::lock_guard lock(helper_->mu);
        helper_->wake = nullptr;
    }
}

// The step is kept in step_ because poll still needs its reader and its error texts after the
// request has been moved out.
std::expected<void, std::string> ChainWalk::start(std::unique_ptr<Step> step) {
    step_ = std::move(step);
    if (step_->request) {
        fetch_.emplace(client_->start(std::move(*step_->request)));
        return {};
    }
    if (!run_helper_) return std::unexpected(step_->unreachable + "this program was built without a way to run it");
    helper_ = std::make_shared<HelperSlot>();
    // The callback holds its own shared_ptr to the slot, so a helper that ends after the walk is
    // destroyed still has somewhere to write.
    run_helper_(step_->helper, kHelperLimit, [slot = helper_](std::expected<HelperOutput, std::string> r) {
        Waker wake;
        {
            std::lock_guard lock(slot->mu);
            slot->result = std::move(r);
            wake = std::move(slot->wake);
        }
        // Called after the lock is released: the waker may lead straight to poll, which takes the
        // same mutex and would deadlock.
        if (wake) wake();
    });
    return {};
}

// An empty optional means the walk is waiting and `wake` will be called; any other result is
// final.
std::optional<std::expected<FoundCredentials, std::string>> ChainWalk::poll(const Waker& wake) {
    if (!begun_) {
        // Set before the search, so a search that fails is not repeated; a later poll gets the
        // "polled after it ended" error.
        begun_ = true;
        StepResult first = [&]() -> StepResult {
            if (environment_has_keys()) {
                auto keys = default_credentials();
                // Keys in the environment that cannot be used do not end the search; it goes on
                // with the places below.
                if (keys) return FoundCredentials{*keys, std::nullopt};
            }
            if (auto identity = web_identity_from_env()) {
                auto form = web_identity_request(*identity);
                if (!form) return std::unexpected(form.error());
                return next(sts_step(region_, std::move(*form), "the web identity"));
            }
            auto source = profile_source(chosen_profile());
            // An error in the profile ends the search, while a profile without credentials lets it
            // go on to the container and the instance.
            if (!source) return std::unexpected(source.error());
            if (!std::holds_alternative<std::monostate>(*source)) return from_profile(region_, *source, 0);
            auto container = container_endpoint();
            if (!container) return std::unexpected(container.error());
            if (*container) return next(container_step(**container));
            // Asked for its error as much as for keys: the text explains why nothing local was
            // found and becomes part of the instance step's messages.
            auto nothing = default_credentials();
            if (nothing) return FoundCredentials{*nothing, std::nullopt};
            if (auto imds = instance_metadata_endpoint()) return next(instance_step(*imds, nothing.error()));
            return std::unexpected(nothing.error());
        }();
        if (!first) return std::unexpected(first.error());
        if (auto* c = std::get_if<FoundCredentials>(&*first)) return std::move(*c);
        if (auto started = start(std::move(std::get<std::unique_ptr<Step>>(*first))); !started)
            return std::unexpected(started.error());
    }
    // A step that was just started has to be polled in the same call, otherwise no waker would be
    // registered for it and the caller might wait for ever.
    for (;;) {
        StepResult r = std::unexpected(std::string());
        if (fetch_) {
            auto answer = fetch_->poll(wake);
            if (!answer) return std::nullopt;
            // Cleared before the reader runs, so that fetch_ and helper_ are both empty once the
            // walk ends, and a helper step that follows is not mistaken for a fetch.
            fetch_.reset();
            if (!*answer) return std::unexpected(step_->unreachable + answer->error() + step_->unreachable_end);
            r = step_->read_answer(**answer);
        } else if (helper_) {
            std::optional<std::expected<HelperOutput, std::string>> output;
            {
                std::lock_guard lock(helper_->mu);
                if (!helper_->result) {
                    // Replaced at each poll, so the waker of the latest caller is the one called.
                    helper_->wake = wake;
                    return std::nullopt;
                }
                output = std::move(helper_->result);
            }
            // Done after the lock's scope has closed, since this may destroy the slot and its
            // mutex with it.
            helper_.reset();
            if (!*output) return std::unexpected(step_->unreachable + output->error());
            r = step_->read_output(**output);
        } else {
            return std::unexpected(std::string("the credential chain was polled after it ended"));
        }
        if (!r) return std::unexpected(r.error());
        if (auto* c = std::get_if<FoundCredentials>(&*r)) return std::move(*c);
        if (auto started = start(std::move(std::get<std::unique_ptr<Step>>(*r))); !started)
            return std::unexpected(started.error());
    }
}

} // namespace halvane::aws
