// The account page's hub section fed from the hub client: each frame copies
// what it shows under the client's short locks, and the buttons start the
// hub's threads.

#include "views/settings/hub_account.hpp"

#include "hub/account_actions.hpp"
#include "hub/config.hpp"

namespace tallowin::settingsview {
namespace {

// Filled by position, so the order must follow the struct's: slug, name, role, origin. Swapping
// two of the strings would still compile.
HubSignIn::Meridel shown_meridel(const hub::MeridelInfo& m) { return {m.slug, m.name, m.role, m.origin}; }

} // namespace

HubSignIn read_sign_in(const hub::HubClient& client) {
    HubSignIn in;
    // The branches below all work from this one copy, so the state and the fields that go with it
    // come from the same status.
    const hub::SignInStatus status = client.status();
    const hub::HubConfig config = client.config_snapshot();
    in.chosen_meridel = config.meridel;
    // A status that is none of the three tested here leaves the defaults in place: SignedOut, with
    // the names and code blank. The chosen Meridel and the last message are filled in for each
    // state.
    if (std::holds_alternative<hub::ReadingKeychain>(status)) {
        in.state = HubSignIn::State::ReadingKeychain;
    } else if (const auto* waiting = std::get_if<hub::WaitingOnBrowser>(&status)) {
        in.state = HubSignIn::State::Waiting;
        in.hub_host = hub::hub_key(waiting->hub_url);
        in.user_code = waiting->user_code;
        in.verification_url = waiting->verification_url;
    } else if (const auto* signed_in = std::get_if<hub::SignedIn>(&status)) {
        in.state = HubSignIn::State::SignedIn;
        in.hub_host = hub::hub_key(signed_in->hub_url);
        in.username = signed_in->user.username;
        // A missing display name becomes an empty one, which signed_in_line replaces with the
        // username.
        in.display_name = signed_in->user.display_name.value_or("");
        for (const auto& m : client.meridels()) in.meridels.push_back(shown_meridel(m));
        // The page needs to know only whether a session exists, so the session itself isn't
        // copied.
        in.has_session = client.session() != nullptr;
        in.tokens_in_memory = client.keyring().holds_in_memory();
    }
    in.last_message = client.last_message();
    in.last_message_failed = client.last_message_failed();
    return in;
}

HubAccountHooks hub_account_hooks(std::shared_ptr<hub::HubClient> client) {
    HubAccountHooks hooks;
    // With no client the read hook stays empty too, and hub_account_page_ui then draws nothing.
    if (!client) return hooks;
    hooks.default_address = hub::default_hub_url();
    // The hooks that use the client each hold their own shared_ptr to it, so it lives at least as
    // long as any copy of them.
    hooks.read = [client] { return read_sign_in(*client); };
    hooks.sign_in = [client](const std::string& address) {
        // The device steps are made anew for each click, not kept in the hook.
        hub::start_sign_in(client, address, hub::default_device_steps());
    };
    hooks.cancel = [client] { hub::cancel_sign_in(*client); };
    hooks.sign_out = [client] { hub::start_sign_out(client); };
    hooks.choose = [client](const std::string& slug) { hub::start_choose(client, slug); };
    hooks.refresh = [client] { hub::start_refresh(client); };
    hooks.remint = [client] { hub::start_remint(client); };
    hooks.open_browser = [](const std::string& url) { hub::open_in_browser(url); };
    return hooks;
}

} // namespace tallowin::settingsview
