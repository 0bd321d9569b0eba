#pragma once
// The panel's painters, shared by its wide and narrow bodies: text lines,
// rows, cells, the hover cards and the session menu. Window thread only.

#include "views/agents_panel/panel_rules.hpp"

#include <string>
#include <string_view>
#include <vector>

struct ImFont;

namespace tallowin::agents_panel::paint {

[[nodiscard]] unsigned packed(app::Rgba color);

// One coloured piece of a one-line row.
struct Segment {
    bool mono = true;
    float size = 13; // points, times the UI scale
    std::string text;
    app::Rgba colour;
};
// A one-line row: the left pieces 6 points apart, cut with "…", and a right
// piece flush with the edge. True while the pointer is over it.
bool row_label(const std::vector<Segment>& left, const Segment* right);
// A proportional text at 12.5 points in at most `rows` rows, the last cut with "…".
void row(std::string_view text, app::Rgba colour, std::size_t rows, float size = 12.5f);
// A muted note that wraps.
void muted_note(std::string_view text);
// A line in the monospace text style.
void mono_line(std::string_view text, app::Rgba colour);
// The heading of a section: "TITLE  n" in neon.
void section_heading(std::string_view title, std::size_t count);
// A 5-point row with a 1-point line across it.
void separator_line();

// The compact cell: a 22-point row with a dot and a short text; true when clicked.
struct CellResponse {
    bool clicked = false;
    bool hovered = false;
    float height = 0; // of what was drawn
};
CellResponse cell_row(const char* id, app::Rgba dot, bool halo, std::string_view text, bool selected);

// The place of a session of this computer, or of another computer's.
[[nodiscard]] SessionPlace place_here(const claude::ClaudeSession& session, const SessionPlaces& places);
[[nodiscard]] SessionPlace place_on(const fleet::FleetComputer& computer);

// The hover cards, drawn inside a tooltip.
void session_card(const claude::ClaudeSession& session, const SessionPlace& place, Time now);
void run_card(const agents::TorvaneRun& run, const StateLabel& state);
void computer_card(const fleet::FleetComputer& computer, Time now);
// Opens on a secondary click on the last item.
void session_menu(const claude::ClaudeSession& session, const SessionPlace& place, PanelActions& out);

// The bodies.
void sections_ui(const AgentsPanelInputs& in, const SessionPlaces& places, Time now, PanelActions& out);
void narrow_cells(const AgentsPanelInputs& in, const SessionPlaces& places, Time now, PanelActions& out);
void rail(const AgentsPanelInputs& in, Time now, PanelActions& out);

} // namespace tallowin::agents_panel::paint
