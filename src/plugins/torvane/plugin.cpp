/*
 * Offers the torvane verbs and routes each call to the function that carries it out. call picks an
 * endpoint, then dispatch checks the verb name, turns the JSON arguments into a typed request and
 * selects the verb function by that type. Most verbs need just the call context; asking also uses
 * the plug-in's memory, its turn timer and a remembered gRPC check, and listing sessions uses the
 * caller's identities. Errors travel back as text through every step.
 */
#include "plugins/torvane/plugin.hpp"

#include "plugins/torvane/agents.hpp"
#include "plugins/torvane/args.hpp"
#include "plugins/torvane/ask.hpp"
#include "plugins/torvane/grpc_probe.hpp"
#include "plugins/torvane/turn_timer.hpp"
#include "plugins/torvane/verbs.hpp"
#include "plugins/util/text.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "halvane/url.hpp"
#include "hub/client.hpp"
#include "hub/config.hpp"
#include "hub/routing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tallowin::plugins::torvane {
namespace {

constexpr std::string_view kPluginLog = "tallowin::plugins::torvane";

std::string without_trailing_slashes(std::string_view text) {
    // Request paths start with a slash, so the base must not end with one. Surrounding blanks go
    // first, as they would hide a trailing slash.
    text = base::trim(text);
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

// The fallback asks for the installed client each time it is invoked, not once at construction, so
// a client installed or replaced later is picked up.
SurfacePlugin::ClientSource installed_or(SurfacePlugin::ClientSource client) {
    if (client) return client;
    return [] { return std::shared_ptr<const hub::HubClient>(hub::client()); };
}

// The verbs that are offered, in the order the model reads them.
std::vector<VerbSpec> verb_table() {
    // dispatch refuses a name that is not in this table, so a new verb needs an entry here as well
    // as a request type and a branch there. The closing flag is true for torvane.ask,
    // torvane.run_cancel, torvane.assignment_decide and torvane.answer, the verbs described as
    // acting and not just looking something up.
    return {
        {"torvane.agents", "The torvane agents you can reach, with ids and status.", "{query?}", false},
        {"torvane.agent", "One agent: purpose, run record, whether started, runs in flight.",
         "{agent: name | name#discriminator | id}", false},
        {"torvane.runs", "Recent runs of an agent, or across your most active ones.", "{agent?, limit?, active?}",
         false},
        {"torvane.sessions", "An agent's conversations, newest first, and which are yours.", "{agent, limit?}", false},
        {"torvane.history", "One session's newest messages with an agent, oldest first.",
         "{agent, session, limit?: ≤ 50}", false},
        {"torvane.knowledge", "Search the Meridel's knowledge stores: passages and their sources.",
         "{query, store?, limit?}", false},
        {"torvane.assignments", "An agent's assignments and the questions it waits on you for, with ids.",
         "{agent, waiting?}", false},
        {"torvane.assignment", "One assignment in full: goal, tasks, risks, questions, outcome.", "{assignment: id}",
         false},
        {"torvane.ask",
         "Message an agent and wait for its whole reply (≤ 270 s; spends its model budget); continues your own "
         "session or opens one.",
         "{agent, message, session?, new_session?}", true},
        {"torvane.run_cancel", "Stop one of an agent's queued or running runs.", "{agent, run: id}", true},
        {"torvane.assignment_decide", "Approve, reject or cancel an agent's assignment.",
         "{assignment: id, action: approve|reject|cancel, reason? (needed to reject)}", true},
        {"torvane.answer",
         "Answer a question an assignment waits on (text or option numbers); the first answer is final.",
         "{assignment: id, question: id, answer? | options?: [0, 2]}", true},
    };
}

} // namespace

// The base class is initialised before the members, so it gets a copy of options.client and
// client_ may then take the original. Moving it in the first place would leave nothing dependable
// for the second. An empty settings source falls back to loading hub::TorvaneSettings.
TorvanePlugin::TorvanePlugin(Options options)
    : SurfacePlugin("torvane", installed_or(options.client)), own_endpoint_(std::move(options.own_endpoint)),
      client_(installed_or(std::move(options.client))),
      settings_(options.settings ? std::move(options.settings) : SettingsSource(&hub::TorvaneSettings::load)),
      clock_(std::move(options.clock)), request_timeout_(options.request_timeout), ask_timeout_(options.ask_timeout),
      turn_client_timeout_(options.turn_client_timeout), probe_timeout_(options.probe_timeout),
      probe_memo_(options.probe_memo), timer_(std::make_unique<TurnTimer>()) {}

// Defined here, where TurnTimer is a complete type: the header only declares it, and destroying
// the unique_ptr needs the full definition.
TorvanePlugin::~TorvanePlugin() = default;

// An endpoint of the plug-in's own does not depend on the hub, so the base class's check is
// skipped.
std::optional<std::string> TorvanePlugin::surface_check() const {
    if (own_endpoint_) return std::nullopt;
    return SurfacePlugin::surface_check();
}

std::vector<VerbSpec> TorvanePlugin::verbs() const { return verb_table(); }

std::optional<std::string> TorvanePlugin::preface() const {
    return "torvane agents go by name, name#discriminator or id (torvane.agents lists them). Pass the session "
           "torvane.ask names back as `session` to keep one conversation going. torvane.answer takes the question's "
           "id and its assignment's (torvane.assignments prints both).";
}

// Tries three sources in order and returns the first that is usable. Only the last one can fail,
// and its error is then the reason given for the whole call.
Explained<TorvaneEndpoint> TorvanePlugin::endpoint() const {
    // A blank own address counts as not set and falls through to the settings. This route carries
    // no gRPC address, so answering_grpc yields nothing for it.
    if (own_endpoint_ && !base::trim(own_endpoint_->base_url).empty())
        return TorvaneEndpoint{without_trailing_slashes(own_endpoint_->base_url),
                               std::string(base::trim(own_endpoint_->pat)), std::nullopt, std::nullopt,
                               TokenSource::Own};
    // Read at every call, so an edited config.toml needs no restart.
    const auto client = client_();
    // client stays in a local so that the raw pointer passed here remains valid for the whole
    // call.
    const hub::TorvaneSettings settings = hub::torvane_settings(settings_(), client.get());
    // Settings without a token are passed over in favour of the hub session. A blank gRPC entry
    // becomes no address, so that nothing tries to probe an empty one.
    if (settings.configured && settings.token && !settings.token->empty()) {
        std::string grpc(base::trim(settings.grpc));
        return TorvaneEndpoint{without_trailing_slashes(settings.rest), *settings.token,
                               grpc.empty() ? std::nullopt : std::optional(std::move(grpc)), std::nullopt,
                               TokenSource::Settings};
    }
    auto signed_on = signed_in();
    if (!signed_on) return std::unexpected(std::move(signed_on).error());
    const hub::HubSession& s = *signed_on->session;
    // Only the host of the hub's address is reused: the gRPC address always gets https and port
    // 9091, whatever scheme, port or path the hub has. This is also the one route that supplies
    // the user's id and name with the endpoint.
    const auto parts = halvane::http::parse_http_url(base::trim(s.base_url));
    return TorvaneEndpoint{std::move(signed_on->base_url), s.token,
                           fmt::format("https://{}:9091", parts ? parts->host : std::string()),
                           std::pair{s.user.id, s.user.username}, TokenSource::Hub};
}

// The endpoint is settled before the arguments are looked at, so without one even a malformed call
// reports the endpoint's error. The working folder is ignored.
std::expected<std::string, std::string> TorvanePlugin::call(std::string_view verb, const base::json::Value& args,
                                                            std::optional<std::string>) const {
    auto where = endpoint();
    if (!where) return std::unexpected(std::move(where).error());
    return dispatch(verb, args, *where);
}

// Uses the same read_request as dispatch, so arguments refused here are refused there with the
// same text. It needs no endpoint.
std::optional<std::string> TorvanePlugin::args_refusal(std::string_view verb, const base::json::Value& args) const {
    if (auto checked = read_request(verb, args); !checked) return std::move(checked).error();
    return std::nullopt;
}

Explained<std::string> TorvanePlugin::dispatch(std::string_view verb, const base::json::Value& args,
                                               const TorvaneEndpoint& endpoint) const {
    const std::vector<VerbSpec> table = verb_table();
    // Checked before the arguments are read, so that a mistyped name is answered with the list of
    // valid ones.
    if (std::ranges::none_of(table, [&](const VerbSpec& v) { return v.name == verb; })) {
        std::vector<std::string_view> names;
        for (const VerbSpec& v : table) names.push_back(v.name);
        return std::unexpected(
            fmt::format("unknown tool `{}` — torvane has: {}", util::one_line(verb, 60), fmt::join(names, ", ")));
    }
    auto checked = read_request(verb, args);
    if (!checked) return std::unexpected(std::move(checked).error());
    const TorvaneCallContext context{endpoint, request_timeout_, clock_};
    // The type held by the variant picks the branch at compile time. A request type without a
    // branch still compiles and ends in the final `unknown tool` answer at run time.
    // answering_grpc is evaluated only in the ask branch, so no other verb waits for a probe.
    return std::visit(
        [&](const auto& r) -> Explained<std::string> {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, request::Agents>) return agents_verb(context, r);
            else if constexpr (std::is_same_v<R, request::Agent>) return agent_verb(context, r);
            else if constexpr (std::is_same_v<R, request::Runs>) return runs_verb(context, r);
            else if constexpr (std::is_same_v<R, request::Sessions>)
                return sessions_verb(context, r, my_identities(endpoint));
            else if constexpr (std::is_same_v<R, request::History>) return history_verb(context, r);
            else if constexpr (std::is_same_v<R, request::Knowledge>) return knowledge_verb(context, r);
            else if constexpr (std::is_same_v<R, request::Assignments>) return assignments_verb(context, r);
            else if constexpr (std::is_same_v<R, request::Assignment>) return assignment_verb(context, r);
            else if constexpr (std::is_same_v<R, request::Ask>)
                return ask_verb(context, memory_, *timer_, AskLimits{ask_timeout_, turn_client_timeout_},
                                answering_grpc(endpoint.grpc_url), r);
            else if constexpr (std::is_same_v<R, request::RunCancel>) return run_cancel_verb(context, r);
            else if constexpr (std::is_same_v<R, request::Decide>) return decide_verb(context, r);
            else if constexpr (std::is_same_v<R, request::Answer>) return answer_verb(context, r);
            else return std::unexpected(fmt::format("unknown tool `{}`", util::one_line(verb, 60)));
        },
        *checked);
}

std::vector<std::string> TorvanePlugin::my_identities(const TorvaneEndpoint& endpoint) const {
    return torvane::my_identities(endpoint, memory_);
}

std::optional<std::string> TorvanePlugin::answering_grpc(const std::optional<std::string>& address) const {
    if (!address) return std::nullopt;
    // Taken before the probe, so the remembered result ages from the start of the check, not from
    // its end.
    const auto now = std::chrono::steady_clock::now();
    // Failures are remembered like successes: with the defaults, a dead address costs one probe of
    // up to 3 s per connection and is then skipped until 300 s have passed. The probe itself runs
    // without memory_'s lock, so calls that overlap may each make one, and the last result written
    // stays.
    std::optional<bool> answers = memory_.probed(*address, now, probe_memo_);
    if (!answers) {
        answers = grpc_answers(*address, probe_timeout_);
        // Logged only after a fresh probe, so a remembered failure does not repeat the message at
        // each ask.
        if (!*answers)
            base::log::info(kPluginLog, "torvane :: nothing answers at {} — torvane.ask goes straight to SSE", *address);
        memory_.remember_probe(*address, now, *answers);
    }
    return *answers ? address : std::nullopt;
}

} // namespace tallowin::plugins::torvane
