#include "hub/device_sign_in.hpp"
#include "hub/log_targets.hpp"

#include "hub/account_rest.hpp"
#include "hub/keychain.hpp"
#include "hub/routing.hpp"
#include "hub/sign_in.hpp"
#include "rest/clean_line.hpp"
#include "rest/error_body.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/helpers.hpp"
#include "platform/user.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <variant>

namespace tallowin::hub {
namespace {

using Clock = std::chrono::steady_clock;
using plugins::util::read_json;

constexpr std::uint64_t kLongestLifetime = 900; // seconds
constexpr std::uint64_t kSlowDownBy = 2;        // seconds

struct Declined {};
struct Expired {};
struct Canceled {};
struct Failed {
    std::string text;
};
struct Approved {
    std::string token;
};
using Outcome = std::variant<Declined, Expired, Canceled, Failed, Approved>;

// Sleeps `length` in steps, looking at the flag before each; true when it was raised.
bool canceled_during(std::chrono::milliseconds length, const std::atomic<bool>& cancel, const DeviceSteps& steps) {
    const auto until = Clock::now() + length;
    while (true) {
        if (cancel.load()) return true;
        const auto now = Clock::now();
        if (now >= until) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(steps.step, until - now));
    }
}

// The answer to one poll, or nothing to poll again.
std::optional<Outcome> read_poll(plugins::util::SendOutcome sent, std::uint64_t& interval) {
    if (!sent) return Failed{plugins::util::transport_error(sent.error()).display()};
    if (sent->status >= 200 && sent->status <= 299) {
        auto token = read_json<DeviceToken>(std::move(sent));
        if (!token) return Failed{token.error().display()};
        if (token->access_token.empty()) return Failed{"hub returned an empty token"};
        return Approved{std::move(token->access_token)};
    }
    const std::string body = plugins::util::status_error(*sent, sent->status).text;
    const auto refused = base::json::from_text<DeviceError>(body);
    if (!refused) return std::nullopt;
    const std::string& error = refused->error;
    if (error.empty() || error == "authorization_pending") return std::nullopt;
    if (error == "slow_down") {
        interval += kSlowDownBy;
        return std::nullopt;
    }
    if (error == "access_denied") return Declined{};
    if (error == "expired_token") return Expired{};
    std::string said = "hub said `" + clean_line(error) + "`";
    if (auto words = plugins::util::error_message(refused->error_description)) said += ": " + *words;
    return Failed{std::move(said)};
}

Outcome poll_until_answered(std::string_view hub_url, const DeviceInit& init, const std::atomic<bool>& cancel,
                            const DeviceSteps& steps) {
    const std::uint64_t lifetime =
        init.expires_in >= 1 && init.expires_in <= kLongestLifetime ? init.expires_in : kLongestLifetime;
    const auto deadline = Clock::now() + steps.second * lifetime;
    std::uint64_t interval = std::max<std::uint64_t>(init.interval, 1);
    while (true) {
        if (canceled_during(steps.second * interval, cancel, steps)) return Canceled{};
        if (Clock::now() > deadline) return Expired{};
        if (auto outcome = read_poll(poll_device(hub_url, init.device_code), interval)) {
            // Canceled while that poll was on its way: its token is not kept.
            if (std::holds_alternative<Approved>(*outcome) && cancel.load()) return Canceled{};
            return std::move(*outcome);
        }
    }
}

void act_on(const SignInRun& run, const std::string& hub_url, Outcome outcome) {
    struct Act {
        const SignInRun& run;
        HubClient& client;
        const std::string& hub_url;
        void operator()(Declined) const { fail("sign-in was declined in the browser"); }
        void operator()(Expired) const { fail("the sign-in code expired — try again"); }
        void operator()(Canceled) const { base::log::info(kHubLog, "hub :: sign-in canceled"); }
        void operator()(Failed& f) const { fail("sign-in failed: " + f.text); }
        void operator()(Approved& a) const {
            // Overtaken by a sign-out or a cancel: the token is dropped unstored.
            if (!run.write([&] {
                    if (auto kept = client.keyring().set("primary:" + hub_key(hub_url), a.token); !kept)
                        report_failure(client, "signed in, but the keychain refused the token: " + kept.error());
                }))
                return;
            resolve_session(run, hub_url, std::move(a.token), client.config_snapshot().meridel);
        }
        void fail(std::string text) const {
            run.write([&] {
                report_failure(client, std::move(text));
                client.set_status(SignedOut{});
            });
        }
    };
    std::visit(Act{run, run.client(), hub_url}, outcome);
}

} // namespace

DeviceSteps default_device_steps() {
    DeviceSteps steps;
    steps.open_browser = open_in_browser;
    return steps;
}

std::string computer_name() {
    const auto name = platform::host_name();
    if (!name || !base::valid_utf8(*name) || base::trim(*name).empty()) return "this machine";
    return std::string(base::trim(*name));
}

void device_sign_in(HubClient& client, std::string hub_url, std::shared_ptr<std::atomic<bool>> cancel,
                    const DeviceSteps& steps) {
    const SignInRun run(client);
    auto init = start_device(hub_url, computer_name());
    if (!init) {
        run.write([&] {
            report_failure(client, "sign-in: " + init.error().display());
            client.set_status(SignedOut{});
        });
        client.clear_pending_sign_in(cancel);
        return;
    }
    const bool shown = run.write([&] {
        client.set_status(WaitingOnBrowser{hub_url, init->user_code, init->verification_uri});
        report_info(client, "open " + init->verification_uri + " and enter " + init->user_code);
    });
    if (shown && steps.open_browser) steps.open_browser(init->verification_uri);

    act_on(run, hub_url, shown ? poll_until_answered(hub_url, *init, *cancel, steps) : Outcome{Canceled{}});
    client.clear_pending_sign_in(cancel);
}

void refresh_meridels(HubClient& client) {
    const SignInRun run(client);
    const auto account = client.account();
    if (!account) return;
    auto list = list_meridels(account->hub_url, account->hub_token);
    if (list)
        run.write([&] { client.set_meridels(std::move(*list)); });
    else
        run.fail("listing meridels: " + list.error().display());
}

void open_in_browser(std::string_view url) {
    try {
        std::thread([url = std::string(url)] {
            const std::string shown = url.substr(0, url.find_first_of("?#"));
            // The address comes from the hub: it may name a web page, never a file or a program.
            if (!url_scheme(url) || base::trim(url) != url) {
                base::log::warn(kHubLog, "hub :: could not open {}: only http and https addresses are opened", shown);
                return;
            }
            const auto opened = platform::open_path(url);
            if (opened && *opened == 0) return;
            const std::string why =
                opened ? fmt::format("xdg-open exited with status {}", *opened) : opened.error().message;
            base::log::warn(kHubLog, "hub :: could not open {}: {}", shown, why);
        }).detach();
    } catch (const std::system_error& e) {
        base::panic(std::string("failed to spawn thread: ") + e.what());
    }
}

} // namespace tallowin::hub
