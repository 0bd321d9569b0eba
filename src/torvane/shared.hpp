#pragma once
// The one agent-service client of the process and the settings it was built
// from, shared by the agent tabs and the agent picker, and rebuilt when the
// hub session changes so that an unpinned set-up follows the signed-in Meridel.

#include "hub/config.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace torvane_sdk {
class TorvaneClient;
}

namespace tallowin::torvane {

// What the user is told while no token signs the service in, as the agents panel says it.
inline constexpr std::string_view kNotConfigured =
    "Sign in to obrix (settings → account) to reach your torvane agents.";

struct PickerMailbox;

class TorvaneShared {
  public:
    using Client = std::shared_ptr<const torvane_sdk::TorvaneClient>;

    TorvaneShared(std::function<void()> repaint, hub::TorvaneSettings settings, Client client);

    // Callable from any thread.
    void repaint() const;
    [[nodiscard]] const std::function<void()>& repaint_handle() const { return repaint_; }

    // Copies, taken under a read lock that is released before any I/O.
    [[nodiscard]] Client client() const;
    [[nodiscard]] hub::TorvaneSettings settings() const;
    // The client while a token signs it in, else none: without one the
    // service is never asked (its default address may be anyone's).
    [[nodiscard]] Client signed_in_client() const;

    // Each lock is taken in turn, never both together.
    void replace(Client client, hub::TorvaneSettings settings);

    // The picker's pending fetch: a newer one drops the older, whose result
    // then has nowhere to go.
    std::shared_ptr<PickerMailbox> swap_picker_mailbox(std::shared_ptr<PickerMailbox> next);
    [[nodiscard]] std::shared_ptr<PickerMailbox> picker_mailbox() const;

    // True when `failure` is not the one noted last: the same bad setting is
    // told once, however often the hub makes the client again.
    [[nodiscard]] bool note_client_failure(const std::string& failure);

  private:
    std::function<void()> repaint_;
    mutable std::shared_mutex settings_mutex_;
    hub::TorvaneSettings settings_;
    mutable std::shared_mutex client_mutex_;
    Client client_;
    mutable std::mutex picker_mutex_;
    std::shared_ptr<PickerMailbox> picker_;
    std::mutex failure_mutex_;
    std::string last_failure_;
};

// The client, or why it cannot be built; nothing is logged.
[[nodiscard]] std::expected<TorvaneShared::Client, std::string> client_from_config(const hub::TorvaneSettings& settings);

// Start-up: the settings following the hub and their client; a missing client
// is logged once.
[[nodiscard]] std::shared_ptr<TorvaneShared> start_shared(std::function<void()> repaint,
                                                          hub::TorvaneSettings settings);

// Rebuilds the client from `settings` (the ones following the hub now) and
// puts both in the record.
void follow_hub(TorvaneShared& shared, hub::TorvaneSettings settings);

} // namespace tallowin::torvane
