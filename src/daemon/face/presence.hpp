#pragma once
// The floating face's state: what it says, to whom, and what it remembers
// between frames (hushed and waiting agents, the user's activity streak, the
// newest Daemon line it saw). The window that draws it reads these fields;
// the per-frame loop decides what goes in.

#include "daemon/face/zeln_avatar.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::daemon::face {

using Utc = std::chrono::system_clock::time_point;
using Mono = std::chrono::steady_clock::time_point;

enum class NoticeKind : std::uint8_t { Waiting, StillWaiting, Committed, Finished, Failed, IdleTiles, Tidied, TakeABreak };

// A remark's kind and payload: an agent's text, and minutes or a count.
struct FaceNotice {
    NoticeKind kind = NoticeKind::Waiting;
    std::string text;
    std::int64_t number = 0;
    friend bool operator==(const FaceNotice&, const FaceNotice&) = default;
};

struct Remark {
    FaceNotice notice;
    std::string words;
    bool pinned = false;
    std::optional<std::string> key;
};

struct Bubble {
    std::string text;
    std::uint8_t kind = 0;
    std::optional<std::string> key;
    bool hold = false;
};

// An agent waiting for the user right now.
struct WaitingNotice {
    std::string key;
    std::string text;
    std::chrono::nanoseconds waited{0};
    bool seen = false;
};

inline constexpr std::uint8_t kDaemonLineBubble = 2;
// The keys of remarks about no particular agent.
inline constexpr std::string_view kGeneralKey = "__general__";
inline constexpr std::string_view kOfferKey = "__offer__";

struct Presence {
    std::vector<Bubble> bubbles;
    bool talk_open = false;
    bool talk_keyboard = false;
    bool capture = false;
    // presence.json needs writing; `changed_at` is the last change.
    bool dirty = false;
    Mono changed_at{};
    std::vector<std::pair<std::string, Utc>> hushed;   // name, until
    std::vector<std::pair<std::string, Utc>> waiting;  // name, since
    std::vector<std::string> escalated;
    std::vector<WaitingNotice> notices;
    std::optional<Mono> last_bubble;
    std::uint8_t bubble_state = 0;
    std::optional<Utc> last_input;
    std::optional<Utc> active_since;
    std::optional<Utc> last_break_reminder;
    std::optional<Utc> last_tidy_offer;
    std::optional<std::string> last_line;
    bool line_initialized = false;
    bool daemon_busy = false;
    std::optional<Avatar> avatar;
    // The face changed: load `avatar` again before drawing it.
    bool reload_avatar = false;
    std::optional<Mono> last_tidy;
    bool tidy_happened = false;
    std::size_t tidied = 0;  // tiles the last tidy put away
    std::vector<Remark> remarks;
    // Moves the canned wording on, so the same remark does not always read the same.
    std::uint64_t wording = 0;

    [[nodiscard]] bool is_hushed(std::string_view name) const;
    [[nodiscard]] std::optional<Utc> waiting_since(std::string_view name) const;
    [[nodiscard]] bool is_escalated(std::string_view name) const;
    void forget_waiting(std::string_view name);

    // Remembers since when the agent waits (a known one keeps its first
    // time) and announces it, pinned, keyed by its name.
    void agent_waiting(const std::string& name, const std::string& text, Utc now, Mono mono);
    void notify(FaceNotice notice, bool pinned, std::optional<std::string> key);
    // As notify, unpinned and unkeyed, unless the Daemon is busy.
    void notify_unless_busy(FaceNotice notice);
    // Drops the pending offers to tidy and says how many tiles went away.
    void note_tidied(std::size_t count, Mono now);
    void push_bubble(std::string text, std::uint8_t kind, std::optional<std::string> key);
    void touch(Mono now) {
        dirty = true;
        changed_at = now;
    }
};

} // namespace tallowin::daemon::face
