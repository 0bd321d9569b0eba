#pragma once
// The sign-in part of the account page, drawn from a copy of the hub
// client's state. What the buttons start runs off the window thread, behind
// the hooks; a control whose hook is missing is not drawn.

#include "hub/client.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::settingsview {

struct HubSignIn {
    enum class State : unsigned char { ReadingKeychain, SignedOut, Waiting, SignedIn };
    State state = State::SignedOut;
    std::string hub_host; // the hub key of the hub signed in to, or being signed in to
    // Waiting on the browser.
    std::string user_code;
    std::string verification_url;
    // Signed in.
    std::string username;
    std::string display_name;
    struct Meridel {
        std::string slug, name, role;
        std::optional<std::string> origin;
    };
    std::vector<Meridel> meridels;
    std::optional<std::string> chosen_meridel;
    bool has_session = false;
    // No keyring answered: the tokens live in memory for this run only.
    bool tokens_in_memory = false;
    std::optional<std::string> last_message;
    bool last_message_failed = false;
};

struct HubAccountHooks {
    std::function<HubSignIn()> read;
    std::string default_address;
    // Given the trimmed address (the default when blank).
    std::function<void(const std::string& address)> sign_in;
    std::function<void()> cancel;
    std::function<void()> sign_out;
    std::function<void(const std::string& slug)> choose;
    std::function<void()> refresh;
    std::function<void()> remint;
    std::function<void(const std::string& url)> open_browser;
};

// "signed in as Ada (@ada) at hub.example.com"; the username when the display name is blank.
[[nodiscard]] std::string signed_in_line(const HubSignIn& state);
// Beside the signed-in line when no keyring keeps the tokens.
inline constexpr std::string_view kInMemoryNote =
    "// this sign-in lasts until Tallowin closes: no keyring answers to keep it";
// "◉ Name  (slug)", the slug when the name is blank.
[[nodiscard]] std::string meridel_label(const HubSignIn::Meridel& meridel, const std::optional<std::string>& chosen);

void hub_account_page_ui(const HubAccountHooks& hooks, std::string& address);

// What the page shows of the client, copied under its locks.
[[nodiscard]] HubSignIn read_sign_in(const hub::HubClient& client);
// Hooks that read the client and start the hub's threads; none without a client.
[[nodiscard]] HubAccountHooks hub_account_hooks(std::shared_ptr<hub::HubClient> client);

} // namespace tallowin::settingsview
