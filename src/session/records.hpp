#pragma once
// The records of session.json and their JSON form. The writer keeps the field
// order of each table; the reader is strict (a repeated member, a member of the
// wrong type, a missing required member or text after the root rejects the
// whole file, naming the member) and ignores members it does not know.

#include "base/error.hpp"
#include "deck/layout.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::session {

// The kind of a saved tab. Any text not in the table reads as `Retired`.
enum class TabKind : std::uint8_t { Shell, Daemon, LocalMachine, Kestrin, Viewer, Agent, Retired };
[[nodiscard]] std::string_view kind_word(TabKind kind);

// A coding-agent session that ran in a shell tab.
struct ResumeSnapshot {
    std::string agent;
    std::string session_id;
    std::optional<std::string> name;
    bool operator==(const ResumeSnapshot&) const = default;
};

struct TabSnapshot {
    TabKind kind = TabKind::Shell;
    std::optional<std::string> cwd;
    std::optional<std::string> user_title;
    std::optional<std::string> last_command;
    std::optional<std::string> machine_name;
    std::optional<std::string> kestrin_folder;
    std::optional<std::string> kestrin_module;
    std::optional<std::string> kestrin_slug;
    std::optional<std::string> kestrin_room;
    std::optional<std::string> key;
    std::optional<ResumeSnapshot> resume;
    std::optional<std::string> viewer_path;
    std::optional<std::string> agent_id;
    std::optional<std::string> agent_name;
    std::optional<std::string> agent_tag;
    std::optional<std::string> agent_session;
    bool operator==(const TabSnapshot&) const = default;
};

// Deck records name tabs by their position in `SessionState::tabs`.
struct DeckCellSnapshot {
    std::uint64_t tab = 0;
    float weight = 1.0f;
    bool operator==(const DeckCellSnapshot&) const = default;
};
struct DeckRowSnapshot {
    float weight = 1.0f;
    std::vector<DeckCellSnapshot> cells;
    bool operator==(const DeckRowSnapshot&) const = default;
};
struct DeckColumnSnapshot {
    std::uint64_t tab = 0;
    deck::Side side = deck::Side::Left;
    float weight = 1.0f;
    bool operator==(const DeckColumnSnapshot&) const = default;
};
struct MinimizedSnapshot {
    std::uint64_t tab = 0;
    deck::Origin origin;
    bool operator==(const MinimizedSnapshot&) const = default;
};
struct DeckSnapshot {
    std::vector<DeckRowSnapshot> rows;
    std::vector<DeckColumnSnapshot> columns;
    std::vector<MinimizedSnapshot> minimized;
    std::optional<float> body_weight;
    bool operator==(const DeckSnapshot&) const = default;
};

using Pair = std::array<float, 2>;

struct WindowSnapshot {
    Pair size{0, 0};  // inner size in points
    std::optional<Pair> pos;  // outer top-left corner in points
    bool maximized = false;
    bool fullscreen = false;
    std::optional<float> pixels_per_point;
    bool operator==(const WindowSnapshot&) const = default;
};

struct SessionState {
    std::uint32_t version = 1;
    std::vector<TabSnapshot> tabs;
    std::optional<DeckSnapshot> deck;
    std::optional<std::uint64_t> active;
    std::optional<WindowSnapshot> window;
    std::optional<std::string> saved_at;
    bool operator==(const SessionState&) const = default;

    // Pretty JSON, two blanks per level, no newline after the root. The window
    // record goes through `checked_window` and weights through `storable_weight`.
    [[nodiscard]] static std::string serialize(const SessionState& state);
    // The reader's sentence names what was wrong and where reading stopped.
    [[nodiscard]] static base::Result<SessionState> deserialize(std::string_view text);
};

// The window record as it may be written or used: none when the size is not
// finite or below 1 point; size clamped into 400..16384 × 240..16384; `pos`
// kept only when finite and strictly within ±1,000,000; the scale kept only
// when finite and within 0.25..16.
[[nodiscard]] std::optional<WindowSnapshot> checked_window(const std::optional<WindowSnapshot>& window);

// A weight as the file can hold it: a non-finite one has no JSON number, so it
// is stored as 0.05, which is what the deck counts it as anyway.
[[nodiscard]] float storable_weight(float weight);

}  // namespace tallowin::session
