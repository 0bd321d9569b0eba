/*
 * Decides what the new-machine dialog may do and moves its state along, without drawing anything.
 * Opening starts a device-list worker and confirming starts a creation worker; each leaves a
 * pending reply in the state, which take_replies polls without waiting and clears once it is
 * settled. A pending creation reply doubles as the "creating" flag, so clearing it is what allows
 * another attempt.
 */
#include "hub/new_machine.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "rest/clean_line.hpp"

#include <algorithm>

namespace tallowin::hub::new_machine {
namespace {

// An earlier selection wins. Otherwise, with a offline and b and c online, b is chosen; with all
// of them offline, a is; an empty list chooses nothing.
void choose_first_if_none(NewMachineState& state) {
    if (state.selected_device) return;
    const auto online = std::ranges::find_if(state.devices, &EligibleDevice::online);
    if (online != state.devices.end())
        state.selected_device = online->id;
    else if (!state.devices.empty())
        state.selected_device = state.devices.front().id;
}

} // namespace

std::string_view machine_domain() { return TALLOWIN_MACHINE_DOMAIN; }

// The emptiness test has to come first, because front() and back() are undefined on an empty view.
// " web-1 " passes through its trimmed form, while "-web", "Web" and 41 letters fail.
bool label_valid(std::string_view label) {
    const std::string_view l = base::trim(label);
    if (l.empty() || l.size() > 40 || l.front() == '-' || l.back() == '-') return false;
    return std::ranges::all_of(l, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool shows_label_hint(std::string_view label) { return !base::trim(label).empty() && !label_valid(label); }

// The order decides which line wins: an error is shown before an empty list is called "no eligible
// devices". While a list from an earlier opening is being refreshed there is no notice, so its
// rows stand alone.
std::optional<DevicesNotice> devices_notice(const NewMachineState& state) {
    using Kind = DevicesNotice::Kind;
    const bool pending = state.devices_reply.has_value();
    if (pending && state.devices.empty() && !state.devices_error) return DevicesNotice{Kind::Asking, "· asking gantrel…"};
    if (state.devices_error) return DevicesNotice{Kind::Failed, "✗ " + clean_line(*state.devices_error)};
    if (!pending && state.devices.empty())
        return DevicesNotice{Kind::NoDevices, "no eligible devices — enroll one with nexary and turn hosting on"};
    return std::nullopt;
}

void open(NewMachineState& state, const HubClient& client, const ThreadStarter& start) {
    state.open = true;
    state.devices_error.reset();
    state.creation_error.reset();
    // Lets go of an earlier request's reply before the new worker starts, so a late answer to it
    // cannot be taken for the fresh list.
    state.devices_reply.reset();
    state.devices_reply.emplace(
        start_worker<std::vector<EligibleDevice>>(client, "devices", fetch_eligible_devices, start));
}

// The last condition keeps a second confirmation from starting another creation while one is
// pending.
bool can_create(const NewMachineState& state) {
    return label_valid(state.label) && state.selected_device && !state.creating();
}

void start_creation(NewMachineState& state, const HubClient& client, const ThreadStarter& start) {
    if (!can_create(state)) return;
    state.creation_error.reset();
    // The label and device are copied into the closure, so the worker does not read the dialog's
    // state and later typing cannot change the request.
    state.creation_reply.emplace(start_worker<Machine>(
        client, "machine-create",
        [label = std::string(base::trim(state.label)), device = *state.selected_device](
            const ReplySender<Machine>& sender, SharedSession session, RepaintRequest repaint) {
            create_machine(sender, label, device, std::move(session), std::move(repaint));
        },
        start));
}

// The two replies are polled independently, so a device list is taken even while a creation is
// running. A failed list sets the error and leaves the earlier devices in place.
std::optional<Machine> take_replies(NewMachineState& state) {
    if (state.devices_reply) {
        auto polled = state.devices_reply->poll();
        if (auto* reply = std::get_if<WorkerReply<std::vector<EligibleDevice>>>(&polled)) {
            if (*reply) {
                state.devices = std::move(**reply);
                choose_first_if_none(state);
            } else {
                state.devices_error = std::move(reply->error());
            }
            state.devices_reply.reset();
        } else if (std::holds_alternative<WorkerEnded>(polled)) {
            state.devices_reply.reset();
        }
    }
    if (!state.creation_reply) return std::nullopt;
    auto polled = state.creation_reply->poll();
    if (std::holds_alternative<StillWorking>(polled)) return std::nullopt;
    // The polled value already holds the answer, so the pending reply can go now; each path below
    // then leaves creating() false, and a failed creation can be tried again.
    state.creation_reply.reset();
    if (std::holds_alternative<WorkerEnded>(polled)) {
        state.creation_error = "gantrel did not answer";
        return std::nullopt;
    }
    auto& reply = std::get<WorkerReply<Machine>>(polled);
    if (!reply) {
        state.creation_error = std::move(reply.error());
        return std::nullopt;
    }
    // Logged before the return below moves the record out.
    base::log::info("tallowin::machines::new_machine", "machines :: machine `{}` created on {}", clean_line(reply->label),
                    clean_line(reply->device.name));
    state.open = false;
    state.label_focused = false;
    return std::move(*reply);
}

// Dropping the reply only stops the dialog from listening; nothing here recalls a request already
// sent. The label, device list and selection stay for the next opening.
void close(NewMachineState& state) {
    state.open = false;
    state.label_focused = false;
    state.creation_reply.reset();
}

} // namespace tallowin::hub::new_machine
