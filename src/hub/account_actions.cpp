/*
 * Runs the account actions on detached threads, each holding a shared reference that keeps the
 * client alive. Sign-ins and cancels meet through one pending flag kept in the client: whoever
 * takes it out raises it to stop the earlier attempt.
 */
#include "hub/account_actions.hpp"

#include "hub/sign_in.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"

#include <system_error>
#include <thread>

namespace tallowin::hub {
namespace {

// A hub thread that cannot start is a broken invariant, as for any thread.
void spawn(std::string name, std::function<void()> body) {
    try {
        // Once detached, the thread cannot be joined, so the body must own everything it uses.
        base::spawn_named(name, [body = std::move(body)](std::stop_token) { body(); }).detach();
    } catch (const std::system_error& e) {
        base::panic("spawn " + name + ": " + e.what());
    }
}

void raise_pending(HubClient& client) {
    if (auto flag = client.take_pending_sign_in()) flag->store(true);
}

} // namespace

void start_sign_in(const std::shared_ptr<HubClient>& client, std::string_view address, const DeviceSteps& steps) {
    std::string url = normalize_hub_url(address);
    client->edit_config([&url](HubConfig& config) {
        // False reports that nothing changed.
        if (config.url == url) return false;
        config.url = url;
        return true;
    });
    // The client and the new thread share this flag. It is in place before the thread starts, so a
    // cancel right after the press still finds it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // One hold for the swap: two quick presses cannot both keep a lowered flag.
    if (auto earlier = client->exchange_pending_sign_in(flag)) earlier->store(true);
    spawn("hub-sign-in", [client, url = std::move(url), flag, steps] { device_sign_in(*client, url, flag, steps); });
}

void cancel_sign_in(HubClient& client) {
    raise_pending(client);
    client.raise_sign_in_generation();
    // Set here rather than by the sign-in thread, so the page need not wait for that thread to
    // notice the flag.
    client.set_status(SignedOut{});
}

void start_sign_out(const std::shared_ptr<HubClient>& client) {
    raise_pending(*client);
    spawn("hub-sign-out", [client] { sign_out(*client); });
}

void start_choose(const std::shared_ptr<HubClient>& client, std::string_view slug) {
    // The slug is copied into a string because the caller's view may end before the thread runs.
    spawn("hub-choose", [client, slug = std::string(base::trim(slug))] { auth::sign_in(*client, slug, false); });
}

void start_remint(const std::shared_ptr<HubClient>& client) {
    auto meridel = client->config_snapshot().meridel;
    // With no configured Meridel no thread starts.
    if (!meridel) return;
    spawn("hub-remint", [client, slug = std::move(*meridel)] { auth::sign_in(*client, slug, true); });
}

void start_refresh(const std::shared_ptr<HubClient>& client) {
    try {
        std::thread([client] { refresh_meridels(*client); }).detach();
    } catch (const std::system_error& e) {
        base::panic(std::string("failed to spawn thread: ") + e.what());
    }
}

} // namespace tallowin::hub
