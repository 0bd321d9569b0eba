#pragma once
// The Daemon's front door: one thread that reads what the tiles, the chat,
// the tool workers and the folder watchers send, raises triggers by fixed
// rules (large input or output, error bursts, a failure then silence,
// "@daemon", a heartbeat) and passes what should wake the turn loop on.
// Nothing here ever blocks a producer: both channels drop when full.

#include "base/channel.hpp"
#include "pty/events.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::daemon {

using Instant = std::chrono::steady_clock::time_point;

enum class TriggerKind : std::uint8_t {
    Heartbeat,
    LargeInput,
    LargeOutput,
    ErrorBurst,
    IdleAfterFailure,
    ClaudeDrift,
    UserAddressed,
    FileChange,
    ScheduledNote,
};
[[nodiscard]] std::string_view trigger_kind_name(TriggerKind kind);

struct Trigger {
    TriggerKind kind = TriggerKind::Heartbeat;
    std::string note;
    Instant at;
    std::uint32_t salience = 0;
    friend bool operator==(const Trigger&, const Trigger&) = default;
};

// Why a turn runs, carried along a chain of tool follow-ups.
struct TurnOrigin {
    std::optional<std::string> text; // what started the chain, when known
    std::uint32_t depth = 0;
    bool ambient = false;
    bool untrusted = false;
    bool web_page = false; // every outside word of the chain came from a web page
    friend bool operator==(const TurnOrigin&, const TurnOrigin&) = default;
};

// A tool result handed back by a worker; the scanner only moves it.
struct ToolResultMsg {
    std::string title;
    std::string text;
    bool ok = false;
    TurnOrigin origin;
    bool chained = false;
    bool untrusted = false;
    bool web_page = false; // the untrusted text is a web page's, not a plug-in's
};

struct ObserverMsg {
    struct Tile {
        tab::TabEvent event;
    };
    struct OperatorLine {
        std::string text;
    };
    struct ReflectNow {};
    struct FileChange {
        std::vector<std::string> paths;
        std::string text;
    };
    struct Shutdown {};
    std::variant<Tile, OperatorLine, ToolResultMsg, ReflectNow, FileChange, Shutdown> msg;
};

struct TurnMsg {
    struct OperatorLine {
        std::string text;
    };
    struct ReflectNow {};
    std::variant<Trigger, OperatorLine, ToolResultMsg, ReflectNow> msg;
};

inline constexpr std::size_t kChannelCapacity = 256;
using ObserverChannel = base::Channel<ObserverMsg>;
using TurnChannel = base::Channel<TurnMsg>;

// What a terminal tab sends its events through to the scanner. It holds the
// channel weakly, so a tab keeps nothing of a Daemon that was turned off alive.
[[nodiscard]] tab::EventSink tile_event_sink(const std::shared_ptr<ObserverChannel>& observer);

// The rules, without threads or clocks of their own: each call is given the
// current instant and returns what it raised, in order.
class TriggerRules {
  public:
    [[nodiscard]] std::vector<Trigger> on_output(std::string_view preview, std::uint64_t size, Instant now);
    [[nodiscard]] std::vector<Trigger> on_input_line(std::string_view line, Instant now);
    [[nodiscard]] std::optional<Trigger> on_tick(Instant now);
    [[nodiscard]] static Trigger file_change(const std::vector<std::string>& paths, std::string_view text, Instant now);
    // The heartbeat when the operator is around and no turn ended in the last minute.
    [[nodiscard]] std::optional<Trigger> heartbeat(Instant now, std::optional<Instant> last_turn_at) const;

  private:
    // The output that runs without a pause of kOutputBurstGap is one burst:
    // however many chunks it comes in, it gives one large-output trigger.
    std::optional<Instant> last_output_;
    bool burst_told_ = false;
    std::deque<Instant> error_window_;
    std::optional<Instant> last_error_;
    std::optional<Instant> last_input_;
};

// Whether a trigger reaches the turn loop: salience 50 or more, and ambient
// triggers on unless the user addressed the Daemon.
[[nodiscard]] bool deliverable(const Trigger& trigger, bool ambient_enabled);

// The wait before the next heartbeat: exponential around the interval, held
// to [max(¼ interval, 60 s), max(2½ interval, that)]; `u` is uniform in [0, 1).
[[nodiscard]] std::chrono::milliseconds heartbeat_delay(std::chrono::milliseconds interval, double u);

// The time of the last finished turn, set by the turn loop.
struct LastTurn {
    std::mutex mutex;
    std::optional<Instant> at;
};

struct ScannerConfig {
    std::shared_ptr<ObserverChannel> observer;
    std::shared_ptr<TurnChannel> turns;
    std::optional<std::chrono::milliseconds> heartbeat; // none: off
    // [daemon] ambient_enabled as the settings now say; none: off.
    std::shared_ptr<const std::atomic<bool>> ambient;
    std::shared_ptr<LastTurn> last_turn;
    std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };
    std::function<double()> uniform; // [0, 1); a seeded engine when unset
    std::chrono::milliseconds tick{20'000};
};

// The body of the "daemon-observer" thread; returns on Shutdown or when the observer channel closes.
void run_trigger_scanner(ScannerConfig config);

} // namespace tallowin::daemon
