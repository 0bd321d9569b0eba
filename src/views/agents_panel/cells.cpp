// The narrow panel: the rail with its fold toggle and counts, then one
// column of small cells: this computer's sessions, each other computer
// under a small header, and the agent service's runs.

#include "views/agents_panel/panel_paint.hpp"

#include "base/text.hpp"
#include "rest/clean_line.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>

namespace tallowin::agents_panel::paint {
namespace {

namespace fonts = app::fonts;

// A cell scrolled out of view costs only an empty item of the same 22 points that cell_row takes,
// so the scroll length stays the same whether or not the cell is painted. A change to the cell's
// height has to be made in both places.
void session_cell(const claude::ClaudeSession& s, const SessionPlace& place, Time now, PanelActions& out) {
    if (const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x); !ImGui::IsRectVisible({w, 22})) {
        ImGui::Dummy({w, 22});
        return;
    }
    const StateLabel state = session_state(s, place.kind, place.stale, now);
    // The "claude-cell/" prefix keeps these ids apart from the "torvane-cell/" ids of the runs,
    // which share the same scroll area.
    const std::string id = "claude-cell/" + cell_key(s, place);
    const CellResponse r =
        cell_row(id.c_str(), ink(state.ink, app::current_theme_colors()), state.live, compact_badge(s, place),
                 cell_selected(place));
    // cell_click may give no action for a place, in which case the click does nothing.
    if (r.clicked)
        if (auto action = cell_click(place)) out.push_back(std::move(*action));
    // The menu's popup has the same fixed name for each session, so the cell's id goes on the ID
    // stack to tell them apart. The call must also stay right after cell_row, because the menu
    // attaches itself to the last item, which is the cell's button.
    ImGui::PushID(id.c_str());
    session_menu(s, place, out);
    ImGui::PopID();
    if (r.hovered) {
        ImGui::BeginTooltip();
        session_card(s, place, now);
        ImGui::EndTooltip();
    }
}

void computer_header(const fleet::FleetComputer& c, Time now) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The id comes from instance_id and not from the label, so two computers with the same label
    // still get separate buttons.
    ImGui::PushID(c.instance_id.c_str());
    ImGui::InvisibleButton("##computer", {w, 12});
    ImGui::PopID();
    // Read before anything else is submitted, as it speaks of the last item. The name below is
    // painted straight onto the draw list and makes no item of its own.
    const bool hovered = ImGui::IsItemHovered();
    ImFont* font = fonts::get(fonts::Family::Monospace, 9);
    const std::string name = ui::truncate_label_to_width(font, 9, hub::clean_line(c.label), w);
    const float tw = ui::text_width(font, 9, name);
    ImGui::GetWindowDrawList()->AddText(font, 9, {at.x + (w - tw) / 2, at.y + 1.5f},
                                        packed(c.stale ? theme.text.fg_ghost : theme.text.fg_muted), name.c_str());
    ImGui::LogText("%s\n", name.c_str());
    if (hovered) {
        ImGui::BeginTooltip();
        computer_card(c, now);
        ImGui::EndTooltip();
    }
}

// One badge row of the rail: a dot with its halo beside the count.
void count_badge(std::uint64_t n, app::Rgba colour) {
    // The dot and the number are centred as one group, with 12 points from the group's left edge
    // to the text. With w = 60 and a number 14 wide, the group is 26 and starts 17 in. A group
    // wider than the rail starts at its left edge instead of at a negative offset.
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({w, 16});
    ImFont* font = fonts::get(fonts::Family::Monospace, 11);
    const std::string text = std::to_string(n);
    const float group = 12 + ui::text_width(font, 11, text);
    const float left = at.x + std::max(0.0f, (w - group) / 2);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ui::status_dot(dl, {left + 3, at.y + 8}, colour, true);
    dl->AddText(font, 11, {left + 12, at.y + 2.5f}, packed(colour), text.c_str());
    ImGui::LogText("%s\n", text.c_str());
}

} // namespace

void rail(const AgentsPanelInputs& in, Time now, PanelActions& out) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float avail = ImGui::GetContentRegionAvail().x;
    // Centres the toggle, taken as 22 wide: 60 points available puts it 19 in. The width is
    // measured once before the cursor moves, and the dash below is centred with the same value.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - 22) / 2));
    if (ui::fold_toggle(ui::Side::Left, true, "agent panel")) out.push_back(Fold{false});
    ImGui::Dummy({0, 4});
    const AgentCounts n = agent_counts(in, now);
    // The group makes the dash or the badges one item, so the hover test after EndGroup covers
    // them all with a single tooltip.
    ImGui::BeginGroup();
    if (n.working == 0 && n.waiting == 0) {
        const float dash = ui::text_width(app::style::font(app::style::TextStyle::Monospace),
                                          app::style::font_size(app::style::TextStyle::Monospace), "—");
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (avail - dash) / 2));
        mono_line("—", theme.text.fg_ghost);
    }
    if (n.working > 0) count_badge(n.working, theme.accents.neon);
    if (n.waiting > 0) count_badge(n.waiting, theme.accents.magenta);
    ImGui::EndGroup();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", cell_status(n.working, n.waiting).c_str());
    ImGui::Dummy({0, 4});
}

// Painting order is also the order of the actions in `out`: local sessions, then each computer's,
// then the runs.
void narrow_cells(const AgentsPanelInputs& in, const SessionPlaces& places, Time now, PanelActions& out) {
    // Only the vertical gap changes, which puts the 22-point cells 25 points apart. The matching
    // pop is at the end, so an early return added in between would leave the style stack
    // unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ImGui::GetStyle().ItemSpacing.x, 3});
    for (const auto* s : sort_sessions(in.sessions, now)) session_cell(*s, place_here(*s, places), now, out);
    // A computer gets its separator and header even when it has no sessions.
    for (const auto& c : in.fleet.computers) {
        separator_line();
        computer_header(c, now);
        // One place serves all of this computer's cells, so they share its label, id and
        // staleness.
        const SessionPlace place = place_on(c);
        for (const auto* s : sort_sessions(c.sessions, now)) session_cell(*s, place, now, out);
    }
    const auto runs = listed_runs(in.torvane);
    if (!runs.empty()) separator_line();
    const app::ThemeColors theme = app::current_theme_colors();
    for (const auto& run : runs) {
        const StateLabel state = run_state(run, now);
        const std::string id = "torvane-cell/" + base::uuid_text(run.run_id);
        // Run cells pass false for `selected`, so they do not get the outline a session cell can
        // have.
        const CellResponse r = cell_row(id.c_str(), ink(state.ink, theme), state.live, monogram(run.agent_name), false);
        if (r.hovered) {
            ImGui::BeginTooltip();
            run_card(run, state);
            ImGui::EndTooltip();
        }
        if (r.clicked) out.emplace_back(std::in_place_type<OpenAgentConversation>, run.agent_name, run.agent_id);
    }
    ImGui::PopStyleVar();
}

} // namespace tallowin::agents_panel::paint
