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
    // A tile opened or came back from the recently-closed list: its title and folder.
    struct Opened {
        std::string title;
        std::optional<std::string> folder;
        friend bool operator==(const Opened&, const Opened&) = default;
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

    std::variant<Opened, Closed, FocusChanged, FolderChanged, Command, Output> event;
    friend bool operator==(const TabEvent&, const TabEvent&) = default;
};

// Where a tab's events go. `offer` never waits: a full or closed receiver
// drops the event without a message.
class EventTarget {
  public:
    virtual ~EventTarget() = default;
    virtual void offer(const TabEvent& event) = 0;
};

// A tab's sender of events; null for none.
using EventSink = std::shared_ptr<EventTarget>;

// A target that keeps the events for whoever reads them back.
class EventQueue final : public EventTarget {
  public:
    explicit EventQueue(std::size_t capacity) : channel_(capacity) {}
    void offer(const TabEvent& event) override { (void)channel_.try_send(event); }
    [[nodiscard]] std::optional<TabEvent> try_recv() { return channel_.try_recv(); }

  private:
    base::Channel<TabEvent> channel_;
};

// Sends a copy of the event when there is a sink. Never waits.
void emit_event(const EventSink& sink, const TabEvent& event);

} // namespace tallowin::tab
