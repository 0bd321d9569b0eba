#pragma once
// What a remote console's tile, its link thread and its stream reader share:
// the machine's state as last heard, the console position, the size, and the
// two queues between the link and the tile.

#include "hub/console_link.hpp"
#include "pty/types.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallowin::machines {

// Target of the link's own log lines.
inline constexpr std::string_view kRemoteLinkLog = "tallowin::machines::remote_link";

struct ApplyOutcome {
    bool rewound = false;
    bool changed = false;
    bool give_up = false;
};

struct LinkStatus {
    std::optional<std::string> message;
    std::uint64_t cursor = 0;
    std::uint32_t failures = 0;
    std::uint32_t refusals = 0;
    std::uint16_t cols = 100;
    std::uint16_t rows = 30;
    bool active = true;
    bool had_output = false;
    pty::LinkState state = pty::LinkState::Unknown;

    // Folds one answer of the machine in; the second refusal in a row gives up.
    ApplyOutcome apply(const hub::ConsoleFrame& frame);
    // The state, message and counts of `frame`, leaving the cursor and output flag.
    ApplyOutcome take_state(const hub::ConsoleFrame& frame);
    // Shows a notice of the link's own (output flag cleared); false when the
    // same notice was already shown.
    bool note(pty::LinkState new_state, std::string text);
};

// What a stream's reader tells its session.
struct StreamEvent {
    enum class Kind : std::uint8_t { Attached, End, GaveUp, Ended, Failed };
    Kind kind = Kind::Ended;
    bool fallback = false; // End: the machine answers only in one piece
    std::string text;      // Failed: why
};

// Everything the link thread waits for comes through one inbox: the tile's
// input chunks (an empty one only wakes it) and its readers' events, each
// tagged with its session so that a closed session's late events are known.
struct TaggedEvent {
    std::uint64_t session = 0;
    StreamEvent event;
};
using InboxItem = std::variant<std::string, TaggedEvent>;

class LinkInbox {
  public:
    enum class Got : std::uint8_t { Item, TimedOut, Broken };
    struct Popped {
        Got got = Got::Broken;
        InboxItem item;
    };
    // False once the link thread is gone: nothing will read it.
    bool push(InboxItem item);
    // The next item; Broken as soon as the tile is gone, TimedOut at the deadline.
    [[nodiscard]] Popped pop(std::optional<std::chrono::steady_clock::time_point> deadline);
    // Appends the input chunks waiting at the front to `pending`.
    void take_queued_input(std::string& pending);
    void tile_gone();
    void link_gone();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<InboxItem> items_;
    bool tile_gone_ = false;
    bool link_gone_ = false;
};

// One remote console link's shared state. `mutex` guards the status and the
// output side; the inbox has its own lock, so no one waits holding `mutex`.
struct LinkShared {
    mutable std::mutex mutex;
    LinkStatus status;
    std::deque<pty::Chunk> output;
    bool tile_gone = false;
    bool link_gone = false;
    bool closed = false;

    LinkInbox inbox;

    // With `mutex` held: queues bytes for the tile; false once the tile is gone.
    bool send_output_locked(std::string_view bytes);
};

} // namespace tallowin::machines
