#pragma once
// What tiles report to the assistant: tiles opened, parked and closed, focus and
// folder changes, command lines typed and output drained. Sent on the
// application's tab-event channel through `emit_event`.

#include "base/channel.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace tallowin::tab {

struct TabEvent {
    // A shell or viewer tile opened, restored or parked in the recently-closed list.
    struct Announced {
        std::string text;
        std::optional<std::string> detail;
        friend bool operator==(const Announced&, const Announced&) = default;
    };
    // "user-closed", or "shell-exited" when the tile's process had ended.
    struct Closed {
        std::string reason;
        friend bool operator==(const Closed&, const Closed&) = default;
    };
    struct FocusChanged {
        friend bool operator==(const FocusChanged&, const FocusChanged&) = default;
    };
    struct FolderChanged {
        std::string folder;
        std::optional<std::string> previous;
        friend bool operator==(const FolderChanged&, const FolderChanged&) = default;
    };
    // A line typed at a shell's prompt; `number` is 0 for typed lines.
    struct Command {
        std::string line;
        std::uint32_t number = 0;
        friend bool operator==(const Command&, const Command&) = default;
    };
    // One chunk of terminal output: 16 hex digits of its SHA-256, its visible
    // text (at most 120 bytes plus "…") and its length.
    struct Output {
        std::string id;
        std::string summary;
        std::size_t bytes = 0;
        friend bool operator==(const Output&, const Output&) = default;
    };

    std::variant<Announced, Closed, FocusChanged, FolderChanged, Command, Output> event;
    friend bool operator==(const TabEvent&, const TabEvent&) = default;
};

// The sending side of the application's tab-event channel; null for none.
using EventSink = std::shared_ptr<base::Channel<TabEvent>>;

// Sends a copy of the event. Never waits: when the channel is closed (the
// assistant stopped) or full, the copy is dropped without a message.
void emit_event(const EventSink& sink, const TabEvent& event);

} // namespace tallowin::tab
