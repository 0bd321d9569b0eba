#pragma once
// The agents panel's decisions that need no drawing: its width, the state
// words and colours of sessions and runs, their order, the counts, badges,
// status lines, menu items and the texts of its notes and hover cards.

#include "views/agents_panel/panel_inputs.hpp"

#include "ui/theme_colors.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::agents_panel {

using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr float kFoldedWidth = 50;
inline constexpr float kNarrowBelow = 110;
inline constexpr float kMinOpenWidth = 120;
inline constexpr float kMaxWidth = 900;
// What the panel leaves the rest of the window at the least.
inline constexpr float kDeckKeeps = 260;

struct PanelWidth {
    float width = kFoldedWidth;
    bool narrow = true;
    friend bool operator==(const PanelWidth&, const PanelWidth&) = default;
};
// The panel's width this frame from a drag under way, the fold and the saved
// width, within the width the window still has free.
[[nodiscard]] PanelWidth panel_width(std::optional<float> dragging, bool collapsed, float saved_width, float free_width);

// A colour role of the current theme.
enum class Ink : std::uint8_t { FgBright, FgMuted, FgGhost, Neon, Magenta, Cyan, Amber, Danger, Green };
[[nodiscard]] app::Rgba ink(Ink role, const app::ThemeColors& theme);

struct StateLabel {
    std::string text;
    Ink ink = Ink::FgMuted;
    bool live = false; // the dot gets its halo and the rows are not dimmed
    friend bool operator==(const StateLabel&, const StateLabel&) = default;
};

// "working 5m", "asking you 1m", "waiting 3h", "parked 4h" or the status's own
// word; a stale computer's sessions in fg_ghost, never live.
[[nodiscard]] StateLabel session_state(const claude::ClaudeSession& session, PlaceKind place, bool stale, Time now);
// Waiting (not parked) first, then working, then the rest; stable within each.
[[nodiscard]] std::vector<const claude::ClaudeSession*> sort_sessions(std::span<const claude::ClaudeSession> sessions,
                                                                      Time now);
// "queued", "running 2m", "finished 1h", "failed 1m", "canceled 5s" or "—".
[[nodiscard]] StateLabel run_state(const agents::TorvaneRun& run, Time now);

struct AgentCounts {
    std::uint64_t working = 0;
    std::uint64_t waiting = 0;
    friend bool operator==(const AgentCounts&, const AgentCounts&) = default;
};
// Busy sessions and running runs; sessions waiting on the user. Stale
// computers count for nothing.
[[nodiscard]] AgentCounts agent_counts(const AgentsPanelInputs& inputs, Time now);
// "2 working · 1 waiting on you", or "all quiet".
[[nodiscard]] std::string cell_status(std::uint64_t working, std::uint64_t waiting);
// magenta while someone waits, else fg_muted.
[[nodiscard]] Ink header_ink(const AgentCounts& counts);

// When the ages the panel shows next change: in a second while one is in
// seconds, else within the minute.
[[nodiscard]] std::chrono::milliseconds next_age_change(const AgentsPanelInputs& inputs, Time now);

// Two letters (or a few) for a name: "my-project" → "MP", "web v2" → "WV2".
[[nodiscard]] std::string monogram(std::string_view name);

// The last part of a folder written with "/": "/code/proj/" → "proj".
[[nodiscard]] std::string folder_name(std::string_view cwd);

struct StatusLine {
    std::string text;
    bool closed = false; // drawn in amber
    friend bool operator==(const StatusLine&, const StatusLine&) = default;
};
// "2 helpers · Alt+3 · here", "closed · 5 min left to bring it back", ...
[[nodiscard]] std::optional<StatusLine> session_status_line(const claude::ClaudeSession& session,
                                                            const SessionPlace& place);
// "3 turns", "12.5k tokens": the parts there are, in that order.
[[nodiscard]] std::vector<std::string> torvane_cell_summary(const agents::TorvaneRun& run);
// The parts joined with " · ".
[[nodiscard]] std::string joined(std::span<const std::string> parts);

// The compact cell's badge: its tile's shortcut, "12", "▴", "↺" or the monogram.
[[nodiscard]] std::string compact_badge(const claude::ClaudeSession& session, const SessionPlace& place);
// A cell shows its session's tab as the focused one.
[[nodiscard]] bool cell_selected(const SessionPlace& place);
// What a primary click on a session's cell asks for: its tab back, its tile, or nothing.
[[nodiscard]] std::optional<PanelAction> cell_click(const SessionPlace& place);
// "here/{id}" or "{computer}/{id}": the same across frames and apart across computers.
[[nodiscard]] std::string cell_key(const claude::ClaudeSession& session, const SessionPlace& place);

struct MenuItem {
    std::string label;
    PanelAction action;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};
// The session's context menu, in order.
[[nodiscard]] std::vector<MenuItem> session_menu_items(const claude::ClaudeSession& session, const SessionPlace& place);
// An id that may stand in a shell command: 1 to 128 letters, digits, "_" or "-".
[[nodiscard]] bool safe_session_id(std::string_view id);

// The session hover card's last line: where its terminal is and what a click does.
[[nodiscard]] std::string card_place_line(const SessionPlace& place);
// "{model} · {n} output tokens".
[[nodiscard]] std::string card_model_line(const claude::ClaudeSession& session);

// The other computer's card: "linux · tallowin 0.15.0 · heard from 12s ago".
[[nodiscard]] std::string computer_details(const fleet::FleetComputer& computer, Time now);
inline constexpr std::string_view kStatusOnlyNote = "it shares status only — no prompts or replies";
// Under "on {name}": "not heard from in 2m", "quiet", "1 agent", "3 agents".
[[nodiscard]] std::string computer_subtitle(const fleet::FleetComputer& computer, Time now);

struct Note {
    std::string text;
    bool amber = false; // a failure, in amber; else a muted note
    friend bool operator==(const Note&, const Note&) = default;
};
// What the CLAUDE CODE section says instead of rows, if anything.
[[nodiscard]] std::optional<std::string> claude_note(const AgentsPanelInputs& inputs);
// Whether the OTHER COMPUTERS section shows at all.
[[nodiscard]] bool fleet_section_shown(const fleet::FleetView& fleet);
// The line about the watch of the other computers, if any.
[[nodiscard]] std::optional<Note> fleet_link_note(const fleet::FleetView& fleet);
// The line about this computer's sharing, if any.
[[nodiscard]] std::optional<std::string> sharing_line(const fleet::FleetView& fleet);
// What the TORVANE section says instead of rows, if anything.
[[nodiscard]] std::optional<std::string> torvane_note(const agents::TorvaneStatus& status);
// The runs listed, none unless the status is a run list.
[[nodiscard]] std::span<const agents::TorvaneRun> listed_runs(const agents::TorvaneStatus& status);

// "CLAUDE CODE  3".
[[nodiscard]] std::string section_label(std::string_view title, std::size_t count);
// The header's "hide" tooltip in the words of this keyboard.
[[nodiscard]] std::string hide_tooltip();

} // namespace tallowin::agents_panel
