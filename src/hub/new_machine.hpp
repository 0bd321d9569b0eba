#pragma once
// The new-machine dialog's state and decisions: the label rule, opening (a
// fresh device list from "hub-devices"), starting a creation on
// "hub-machine-create" and taking the two workers' replies each frame. The
// drawing is the view's; everything here runs on the window thread.

#include "hub/workers.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::hub {

struct NewMachineState {
    std::optional<PendingReply<std::vector<EligibleDevice>>> devices_reply;
    std::optional<PendingReply<Machine>> creation_reply;
    std::string label;
    std::vector<EligibleDevice> devices;
    std::optional<std::string> selected_device;  // an `id`
    std::optional<std::string> devices_error;
    std::optional<std::string> creation_error;
    bool open = false;
    bool label_focused = false;

    [[nodiscard]] bool creating() const { return creation_reply.has_value(); }
};

namespace new_machine {

inline constexpr std::string_view kLabelHint = "a label is 1–40 of a-z 0-9 -";

// The domain under which hosted machines answer, as "<label>.<domain>".
[[nodiscard]] std::string_view machine_domain();

// 1 to 40 of a-z, 0-9 and "-" after trimming, neither first nor last "-".
[[nodiscard]] bool label_valid(std::string_view label);

// Whether the label's hint shows: a label that is not blank and breaks the rule.
[[nodiscard]] bool shows_label_hint(std::string_view label);

// The line above the device rows, when there is one.
struct DevicesNotice {
    enum class Kind : std::uint8_t { Asking, Failed, NoDevices };
    Kind kind;
    std::string text;
    friend bool operator==(const DevicesNotice&, const DevicesNotice&) = default;
};
[[nodiscard]] std::optional<DevicesNotice> devices_notice(const NewMachineState& state);

// Shows the dialog and asks for a fresh device list; the label, the list, the
// selection and a creation under way stay.
void open(NewMachineState& state, const HubClient& client, const ThreadStarter& start = {});

// The label is valid, a device is chosen and nothing is being created.
[[nodiscard]] bool can_create(const NewMachineState& state);
// Starts the creation with the trimmed label and the chosen device.
void start_creation(NewMachineState& state, const HubClient& client, const ThreadStarter& start = {});

// Takes what the workers sent since the last frame: a device list (choosing
// the first online device, else the first, when none is chosen), an error,
// or a worker gone. A created machine is handed back and closes the dialog.
[[nodiscard]] std::optional<Machine> take_replies(NewMachineState& state);

// Escape or cancel: closed, and a creation's answer is never read.
void close(NewMachineState& state);

} // namespace new_machine
} // namespace tallowin::hub
