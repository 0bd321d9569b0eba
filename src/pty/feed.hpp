#pragma once
// Where a terminal session's output is parsed: a local shell's parsing thread feeds
// its blocks in here as they arrive, a console's output pump does the same on the
// window thread. The window thread holds `lock()` while it reads or changes the
// grid, and takes what the parsing left for it (replies, titles, bells, the folder
// report, output events) in the order it came.

#include "pty/events.hpp"
#include "pty/types.hpp"
#include "vt/terminal.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::pty {

// What the terminal core reports that the tab acts on: answers to the program,
// titles and bells.
using TermEvent = std::variant<vt::Reply, vt::Title, vt::Bell>;

// Reports and output events waiting for a window that does not take them (a
// frozen or hidden window); past this the oldest go.
inline constexpr std::size_t kMaxWaitingEvents = 1024;
// A tab that is not drawn asks for frames this far apart while its output
// flows, unless the window must act on something it said.
inline constexpr std::chrono::milliseconds kUndrawnFrameGap{100};
// A drawn tab whose output floods asks for frames this far apart, so drawing
// leaves the reader its CPU: a software renderer's frame of a large grid, and
// the display server's copy of it, cost about as much as the parse. While keys
// were typed this recently, and when the output pauses, it asks at once.
inline constexpr std::chrono::milliseconds kFloodFrameGap{50};
inline constexpr std::chrono::milliseconds kTypingWindow{100};
// The most output parsed while the window waits for the grid: a block is
// parsed in slices this large, and the window is let in between two.
inline constexpr std::size_t kParseSlice = 16u << 10;

// The grid's lock, which knows whether a thread is waiting for it: the
// parsing thread lets it go between slices of a block when one is, so the
// window waits for a slice of a flood, not for a whole block.
class GridMutex {
  public:
    void lock() {
        if (mutex_.try_lock()) return;
        waiting_.fetch_add(1, std::memory_order_acq_rel);
        mutex_.lock();
        waiting_.fetch_sub(1, std::memory_order_acq_rel);
    }
    [[nodiscard]] bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }
    [[nodiscard]] bool others_waiting() const { return waiting_.load(std::memory_order_acquire) > 0; }

  private:
    std::recursive_mutex mutex_;
    std::atomic<int> waiting_{0};
};

class Feed {
  public:
    using Lock = std::unique_lock<GridMutex>;

    // Without `repaint_after`, every frame is asked for at once. Output that
    // comes within `kTypingWindow` of a key asks through `typed` (its echo)
    // when given.
    Feed(std::shared_ptr<vt::Terminal> term, RepaintHook repaint,
         std::function<void(std::chrono::milliseconds)> repaint_after = {}, RepaintHook typed = {});

    // The folder scan and the output event of the next bytes of output (the
    // event only while `want_outputs` holds). Called by one thread at a time,
    // for every block in order, before `take`.
    [[nodiscard]] OutputScan scan(std::string_view bytes);
    // Parses bytes of output in the terminal core and keeps their scan and what
    // the window acts on. Asks for a frame when none is pending (a flooding
    // drawn tab: once a `kFloodFrameGap`, see `wants_frame`). Waits while the
    // window has not opened the feed; false once stopped.
    bool take(std::string_view bytes, OutputScan scan);
    // Both of the above.
    bool take(std::string_view bytes) { return take(bytes, scan(bytes)); }

    // Parsing may start: the window has put back any earlier output.
    void open();
    // Whether anyone takes the output events (a tab with an event sink): the
    // digest and summary of every block are made only then. Until told, they are.
    void want_outputs(bool wanted) { outputs_wanted_.store(wanted, std::memory_order_relaxed); }
    // Whether the window draws the tab; under `lock()`. One that is not asks
    // for a frame at once only for what the window acts on (replies, titles,
    // bells, a new folder), and otherwise `kUndrawnFrameGap` after the last.
    void set_drawn(bool drawn);
    // A key was typed into the tab; from any thread.
    void key_typed() {
        last_key_ns_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    // Wakes and ends a parser waiting in `take`; later calls return false.
    void stop();
    // Parses into `term` from now on; for a shell handed to a tab that already
    // shows a grid. Call before `open`.
    void use_terminal(std::shared_ptr<vt::Terminal> term);
    // The core's replies go to the program through `answer` from the parsing
    // thread as soon as they are parsed, not to the window: a program that
    // asks where the cursor is waits for no frame. `answer` returns false when
    // some of a reply waits behind input the shell has not taken; a frame is
    // then asked for, whose pump writes it on. Call before `open`.
    void answer_with(std::function<bool(std::string_view)> answer);

    [[nodiscard]] Lock lock() { return Lock(mutex_); }
    [[nodiscard]] const std::shared_ptr<vt::Terminal>& terminal() const { return term_; }

    // Taken by the window thread under `lock()`.
    struct Taken {
        bool output = false; // bytes arrived since the last take
        std::optional<std::string> folder;
        std::vector<tab::TabEvent::Output> outputs;
    };
    [[nodiscard]] Taken take_reports();
    // Moves the core's replies, titles and bells into `out`; under `lock()`.
    void take_events(std::deque<TermEvent>& out);

  private:
    void keep_events();
    // Whether the bytes just taken ask for a frame now, later (how much later),
    // or not; under the lock.
    struct FrameAsk {
        bool now = false;
        bool typed = false;  // the output answers a key
        std::optional<std::chrono::milliseconds> after;
    };
    FrameAsk wants_frame(bool quiet);

    // Parses `bytes` under `lock`, a slice at a time, letting a waiting
    // window in between slices; false once stopped meanwhile.
    bool parse(Lock& lock, std::string_view bytes);

    GridMutex mutex_;
    // Read by the scanning thread, set by the window thread.
    std::atomic<bool> outputs_wanted_{true};
    std::condition_variable_any opened_;
    bool open_ = false;
    bool stopped_ = false;
    std::shared_ptr<vt::Terminal> term_;
    RepaintHook repaint_;
    std::function<void(std::chrono::milliseconds)> repaint_after_;
    RepaintHook typed_;
    std::atomic<std::chrono::steady_clock::rep> last_key_ns_{0};
    // A drawn tab's flooding output asks for no frame before this; a later one is
    // asked for once.
    std::chrono::steady_clock::time_point next_drawn_frame_{};
    bool frame_deferred_ = false;
    // A frame was asked for and the window has not taken the reports since.
    bool repaint_pending_ = false;
    bool drawn_ = true;
    // Before this an undrawn tab's plain output asks for no frame.
    std::chrono::steady_clock::time_point next_undrawn_frame_{};
    std::function<bool(std::string_view)> answer_;
    // Replies parsed under the lock, written once it is let go.
    std::string answers_;
    // Bytes held back between blocks while looking for working-folder reports;
    // only `scan` touches it.
    std::vector<std::byte> osc7_carry_;
    Taken taken_;
    std::deque<TermEvent> events_;
};

} // namespace tallowin::pty
