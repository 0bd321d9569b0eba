#pragma once
// The hub's browser sign-in (the device-authorization grant): ask for a code,
// show it, open the approval page, poll until the user approves or refuses,
// keep the hub token in the credential store and hand it to session
// resolution. Also the Meridel list refresh and the browser opener.

#include "hub/client.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tallowin::hub {

// What a device sign-in needs from outside besides the hub.
struct DeviceSteps {
    // Opens an address in the browser without waiting.
    std::function<void(std::string_view url)> open_browser;
    // The length of one second of the hub's timings (code lifetime, poll
    // interval); a test shortens it.
    std::chrono::milliseconds second{1000};
    // How often the cancel flag is read while waiting between polls.
    std::chrono::milliseconds step{100};
};

// The steps the application uses: the real browser and real seconds.
[[nodiscard]] DeviceSteps default_device_steps();

// The computer's name for the token the hub makes, "this machine" without one.
[[nodiscard]] std::string computer_name();

// Blocking; the body of "hub-sign-in". Raising `cancel` stops the run at its
// next look between polls, silently: whoever raised it sets the status.
void device_sign_in(HubClient& client, std::string hub_url, std::shared_ptr<std::atomic<bool>> cancel,
                    const DeviceSteps& steps);

// Reads the Meridel list again; signed out it does nothing.
void refresh_meridels(HubClient& client);

// Opens the address on a thread of its own and returns at once. A failure is
// logged with the address cut before its query or fragment, which may carry
// a code.
void open_in_browser(std::string_view url);

} // namespace tallowin::hub
