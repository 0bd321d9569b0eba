#pragma once
// The "agents-fleet" thread: reports this computer's Claude Code sessions to
// the hub's agent bridge (3 s after a change, else every 60 s), watches the
// other computers' reports into the view the window draws, and says goodbye
// when sharing stops, the sign-in changes or the program closes.

#include "agents/agents_watch.hpp"
#include "agents/claude_session.hpp"
#include "agents/fleet/identity.hpp"
#include "agents/fleet_view.hpp"
#include "base/channel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tallowin::fleet {

struct QuitReply {};

struct FleetMessage {
    struct Sessions {
        std::vector<claude::ClaudeSession> sessions;
    };
    struct Settings {
        bool share = false;
        bool show = false;
        bool brief = false;
    };
    struct Wake {};
    // Answered once the goodbye was said (or was not needed).
    struct Quit {
        base::ChannelPtr<QuitReply> reply;
    };
    std::variant<Sessions, Settings, Wake, Quit> body;
};

// Plenty: the watcher sends whole lists, and one waiting is as good as several.
inline constexpr std::size_t kFleetInboxSlots = 64;
using FleetInbox = base::ChannelPtr<FleetMessage>;

// The next message within `wait` (none when it passed or the inbox closed).
// Out of line: GCC 12 sees the message's variant as maybe uninitialised
// wherever the channel's pop is inlined.
[[nodiscard]] std::optional<FleetMessage> next_message(const FleetInbox& inbox, std::chrono::milliseconds wait);

// The hub's gRPC address and the sign-in token; a change of either reconnects.
struct BridgeSession {
    std::string address;
    std::string token;
    friend bool operator==(const BridgeSession&, const BridgeSession&) = default;
};
using SignInSource = std::function<std::optional<BridgeSession>()>;

using PublishFn = std::function<void(FleetView, std::vector<agents::AgentNotice>)>;

// What the worker waits on and for how long; tests shorten them.
struct FleetTimings {
    std::chrono::milliseconds report_period{60'000};
    std::chrono::milliseconds short_period{3'000};
    std::chrono::milliseconds retry_unit{1'000};  // soft report failures: 1, 2, 4 … 60 of these
    std::chrono::milliseconds hard_pause{300'000}; // a refused sign-in, report or a hub without a bridge
    std::chrono::milliseconds idle_wake{600'000};
    std::chrono::milliseconds goodbye_wait{2'000};
    std::chrono::milliseconds watch_quiet{100'000};
    std::chrono::milliseconds watch_pause_unit{1'000};
    std::chrono::milliseconds watch_clean_pause{250};
};

struct FleetWorkerConfig {
    FleetIdentity identity;
    SignInSource sign_in;
    PublishFn publish;
    bool share = true;
    bool show = true;
    bool brief = false;
    FleetTimings timings{};
    // Milliseconds since the Unix epoch; tests move it.
    std::function<std::int64_t()> utc_ms;
};

// Runs until `Quit` or until the inbox is closed.
void run_worker(FleetWorkerConfig config, const FleetInbox& inbox);

// The window's side of publishing: the shared state, the activity switch,
// the log's newest sequence number and the repaint request.
struct PublishLinks {
    std::shared_ptr<agents::AgentsWatch> watch;
    std::shared_ptr<std::atomic<bool>> activity_panel;
    std::shared_ptr<std::atomic<std::uint64_t>> newest_seq;
    std::function<void()> repaint;
};
void publish(const PublishLinks& links, FleetView view, std::vector<agents::AgentNotice> events);

struct FleetStart {
    std::optional<FleetIdentity> identity; // derived from the data folder when none
    std::optional<std::filesystem::path> data_dir;
    SignInSource sign_in;
    PublishLinks links;
    bool share = true;
    bool show = true;
    bool brief = false;
};

// The thread's body: settles the identity, logs it and runs the worker.
void thread_main(FleetStart start, const FleetInbox& inbox);

// The sentence the user sees for a failed bridge call, and whether it waits
// the long pause (a refused report or sign-in, a hub without a bridge).
struct BridgeErrorText {
    std::string sentence;
    bool hard = false;
};
[[nodiscard]] BridgeErrorText bridge_error_text(int code, std::string_view message);
// The pause after `failures` soft failures in a row: 1, 2, 4 … 32, then 60 units.
[[nodiscard]] std::chrono::milliseconds backoff_pause(std::chrono::milliseconds unit, std::uint32_t failures);

} // namespace tallowin::fleet
