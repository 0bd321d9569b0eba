#pragma once
// The floating face's state: where it stands, the topics the user hushed,
// its speech bubbles, the items waiting on the user, the talk box's flags and
// the bookkeeping that paces the Daemon's unprompted notices. Owned by the
// application while the face floats; only the window thread touches it.

#include "daemon/face/wispet.hpp"
#include "daemon/face/zeln_avatar.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tallowin::presence {

using Utc = std::chrono::system_clock::time_point;
using Mono = std::chrono::steady_clock::time_point;

enum class BubbleKind : std::uint8_t { Quiet = 0, Nudge = 1, Speech = 2 };

// What a click on a bubble does.
struct BubbleTarget {
    enum class Kind : std::uint8_t { Conversation, PutIdleTilesAway, Nothing, Topic };
    Kind kind = Kind::Nothing;
    std::string key; // Topic's agent key

    [[nodiscard]] static BubbleTarget conversation() { return {Kind::Conversation, {}}; }
    [[nodiscard]] static BubbleTarget put_idle_tiles_away() { return {Kind::PutIdleTilesAway, {}}; }
    [[nodiscard]] static BubbleTarget nothing() { return {Kind::Nothing, {}}; }
    [[nodiscard]] static BubbleTarget topic(std::string key) { return {Kind::Topic, std::move(key)}; }
    [[nodiscard]] bool is_topic(std::string_view k) const { return kind == Kind::Topic && key == k; }
    friend bool operator==(const BubbleTarget&, const BubbleTarget&) = default;
};

struct Bubble {
    std::string text;
    BubbleTarget target;
    Mono shown_at{};
    std::chrono::nanoseconds ttl{0};
    std::uint64_t id = 0;
    BubbleKind kind = BubbleKind::Quiet;
};

// How long a bubble of `kind` showing `text` lives.
[[nodiscard]] std::chrono::milliseconds bubble_ttl(BubbleKind kind, std::string_view text);

// An item waiting on the user, as the face card lists it.
struct WaitingItem {
    std::string key;
    std::string what;
    std::chrono::nanoseconds waited{0};
    bool seen = false;
};

struct HushedTopic {
    std::string key;
    Utc until{};
    friend bool operator==(const HushedTopic&, const HushedTopic&) = default;
};

inline constexpr auto kHushFor = std::chrono::hours(8);

// The figure on the face.
struct NotLoaded {};
struct GlyphFace {};
struct WispetFace {
    const daemon::wispet::WispetAnim* anim = nullptr; // none until the first frame picks one
    Mono started{};
};
using AvatarSlot = std::variant<NotLoaded, GlyphFace, WispetFace, daemon::Avatar>;

// A short-lived mood that overrides the Daemon's activity on the face.
struct Pulse {
    enum Kind : std::uint8_t { Speaking = 0, Typing = 1, Celebrating = 2 };
    Mono start{};
    std::uint8_t kind = Speaking;
};
[[nodiscard]] std::chrono::milliseconds pulse_lifetime(std::uint8_t kind);
[[nodiscard]] std::string_view pulse_word(std::uint8_t kind);

struct FacePos {
    float x = 0, y = 0;
    friend bool operator==(const FacePos&, const FacePos&) = default;
};
// Rectangles in points: min x, min y, max x, max y.
struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    friend bool operator==(const Box&, const Box&) = default;
};

// A remark's kind and payload: an agent's text, and minutes or a count.
enum class NoticeKind : std::uint8_t {
    Waiting,
    StillWaiting,
    Committed,
    Finished,
    Failed,
    IdleTiles,
    Tidied,
    TakeABreak
};
struct FaceNotice {
    NoticeKind kind = NoticeKind::Waiting;
    std::string text;
    std::int64_t number = 0;
    friend bool operator==(const FaceNotice&, const FaceNotice&) = default;
};

inline constexpr std::size_t kMaxBubbles = 4;

struct Presence {
    // Kept in presence.json.
    std::vector<HushedTopic> hushed;
    std::optional<FacePos> pos; // fractions of the deck area
    std::filesystem::path path;

    std::vector<Bubble> bubbles; // oldest first
    std::vector<std::pair<std::string, Utc>> waiting_since;
    std::vector<std::string> announced;
    std::vector<WaitingItem> waiting;
    std::string talk_text;
    AvatarSlot avatar;
    std::optional<Box> card_rect;
    std::optional<std::array<float, 2>> talk_size;
    bool talk_open = false;
    bool talk_focus = false;
    bool talk_typing = false;
    bool wispet_was_on = false;
    bool talk_was_open = false;
    Mono last_saved{};
    std::optional<Pulse> pulse;
    std::uint64_t notice_counter = 0;
    std::uint64_t next_bubble_id = 1;
    Utc last_active{};
    std::optional<Utc> streak_start;
    std::optional<Utc> streak_noticed;
    std::optional<Utc> idle_noticed;
    bool dirty = false;
    // False in a window that runs no Daemon of its own (a second window):
    // its face must not write over the files of the window that does.
    bool keeps_files = true;
    std::optional<std::string> last_line;
    bool primed = false;
    std::uint8_t activity = 0; // 0 default, 1 thinking, 2 listening, 3 speaking

    // Bookkeeping of the per-frame loop.
    bool daemon_busy = false;
    std::size_t tidied = 0; // tiles the last put-away took

    // A text already shown gets a fresh lifetime and the new target; otherwise
    // a new bubble, after the oldest quiet one (else the oldest) made room.
    void push_bubble(std::string text, BubbleKind kind, BubbleTarget target, Mono now);
    // Hushed for eight hours; its waiting items and bubbles go now.
    void hush(const std::string& key, Utc now);
    [[nodiscard]] bool is_hushed(std::string_view key) const;
    void prune_hushed(Utc now);

    [[nodiscard]] std::optional<Utc> waiting_since_of(std::string_view key) const;
    [[nodiscard]] bool is_announced(std::string_view key) const;
    // The agent no longer waits: a later wait is announced anew.
    void forget_waiting(std::string_view key);
    // Remembers since when the agent waits (a known one keeps its first time)
    // and announces it, about its key.
    void agent_waiting(const std::string& key, const std::string& what, Utc now, Mono mono);
    // The canned words of `notice` as a bubble.
    void push_notice(const FaceNotice& notice, BubbleKind kind, BubbleTarget target, Mono now);
    // A quiet notice, dropped while a bubble of another kind shows, the talk
    // box is open or the Daemon is busy.
    void push_quiet_notice(const FaceNotice& notice, Mono now);
    // Idle tiles were put away: the offers go and the face says how many.
    void after_put_away(std::size_t count, Mono now);
};

} // namespace tallowin::presence
