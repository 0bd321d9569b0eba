/*
 * Polls for the hub's list instead of blocking. A worker's reply stays in listing until
 * take_listing moves its result into machines or error, and status_lines and row_text only read
 * that state to build text. A filled listing is the one mark of a pending request, so finish and
 * open abandon a request by dropping it.
 */
#include "machines/picker.hpp"

#include "platform/text.hpp"
#include "rest/clean_line.hpp"

#include <type_traits>
#include <variant>

namespace tallowin::machines::picker {

void open(MachinePicker& picker, const hub::HubClient& client, const hub::ThreadStarter& start) {
    picker.open = true;
    // Without this the last failure would still stand under the new asking line, since
    // status_lines shows both.
    picker.error.reset();
    // The pending answer is dropped with its reply.
    picker.listing.emplace(hub::spawn_worker(client, start));
}

void take_listing(MachinePicker& picker) {
    if (!picker.listing) return;
    auto polled = picker.listing->poll();
    if (std::holds_alternative<hub::StillWorking>(polled)) return;
    if (auto* reply = std::get_if<hub::WorkerReply<std::vector<hub::Machine>>>(&polled)) {
        if (*reply) {
            picker.machines = std::move(**reply);
        } else {
            picker.error = std::move(reply->error());
        }
    } else {
        picker.error = std::string(kNoAnswer);
    }
    // A list, an error and a missing answer all end here, so the next call returns at its first
    // test.
    picker.listing.reset();
}

std::vector<StatusLine> status_lines(const MachinePicker& picker) {
    std::vector<StatusLine> lines;
    if (picker.listing) lines.push_back({StatusLine::Kind::Asking, std::string(kAsking)});
    if (picker.error) {
        std::string text = "✗ ";
        text += hub::clean_line(*picker.error);
        lines.push_back({StatusLine::Kind::Failed, std::move(text)});
    } else if (!picker.listing && picker.machines.empty()) {
        lines.push_back({StatusLine::Kind::Empty, std::string(kNoneYet)});
    }
    return lines;
}

std::string row_text(const hub::Machine& machine) {
    std::string text = "⌁ ";
    text += pick_name(machine);
    text += "   ";
    const std::string state = platform::text::ascii_lower(hub::clean_line(machine.status));
    text += state.empty() ? "unknown" : state;
    // A machine "dev" with status "Running" on the offline computer "desk" reads "⌁ dev   running
    // · on desk (offline)".
    if (const std::string computer = hub::clean_line(machine.device.name); !computer.empty()) {
        text += " · on ";
        text += computer;
        if (!machine.device.online) text += " (offline)";
    }
    return text;
}

std::string pick_name(const hub::Machine& machine) { return hub::clean_line(machine.label); }

std::optional<std::string> finish(MachinePicker& picker, std::optional<std::string> picked, bool close) {
    // A frame with neither leaves the window and its listing as they are.
    if (!close && !picked) return std::nullopt;
    picker.open = false;
    picker.listing.reset();
    if (close) return std::nullopt;
    return picked;
}

} // namespace tallowin::machines::picker
