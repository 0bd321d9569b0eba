// The wide panel's body: the CLAUDE CODE, OTHER COMPUTERS and TORVANE
// sections, each a heading with a count, then a note or its rows.

#include "views/agents_panel/panel_paint.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "agents/claude_text.hpp"
#include "rest/clean_line.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace tallowin::agents_panel::paint {
namespace {

using ui::dimmed;

// `content` in a row whose hover wash lies beneath it; the row's rectangle,
// widened by 4 and 3 points, takes the clicks under `id`.
template <class Content>
CellResponse washed_row(const char* id, Content&& content) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Content is drawn on channel 1 and the wash on channel 0, because whether the row is hovered
    // is known only once the content has been laid out and measured. The merge puts channel 0
    // underneath; without the split the wash would lie over the text.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    ImGui::BeginGroup();
    content();
    ImGui::EndGroup();
    ImRect r{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    CellResponse out;
    // The height is read before the rectangle grows, since claude_cell stores it as the height of
    // the layout; taken after Expand it would be 6 points too large.
    out.height = r.GetHeight();
    r.Expand({4, 3});
    // Parts scrolled outside the window's clip rectangle must not take the pointer. For a row
    // wholly outside it ItemAdd returns false, and ButtonBehavior is not run.
    r.ClipWithFull(ImGui::GetCurrentWindow()->ClipRect);
    const ImGuiID gid = ImGui::GetID(id);
    bool held = false;
    if (ImGui::ItemAdd(r, gid)) out.clicked = ImGui::ButtonBehavior(r, gid, &out.hovered, &held);
    dl->ChannelsSetCurrent(0);
    if (out.hovered) {
        dl->AddRectFilled(r.Min, r.Max, packed(dimmed(app::current_theme_colors().accents.neon, 0.07f)), 2);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    dl->ChannelsMerge();
    return out;
}

// Reserves a box of 14 by 16 points with the dot at its centre (7, 8), then stays on the same
// line, so what follows starts 14 + 6 = 20 points to the right.
void dot_box(app::Rgba colour, bool halo) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({14, 16});
    ui::status_dot(ImGui::GetWindowDrawList(), {at.x + 7, at.y + 8}, colour, halo);
    ImGui::SameLine(0, 6);
}

// A state that is not live, such as a parked session, fades the name and the texts, while the
// badge, the folder and the status line keep their own colours.
void session_row_details(const claude::ClaudeSession& s, const StateLabel& state, const SessionPlace& place) {
    const app::ThemeColors theme = app::current_theme_colors();
    const bool dim = !state.live;
    const auto fade = [dim](app::Rgba c) { return dim ? dimmed(c, 0.6f) : c; };
    const Segment badge{true, 10.5f, state.text, ink(state.ink, theme)};
    row_label({{true, 13, s.name, fade(theme.text.fg_bright)}, {true, 10.5f, claude::collapse_ws(folder_name(s.cwd)), theme.text.fg_muted}},
              &badge);
    // An empty title counts as none, and the last prompt takes its place.
    if (s.title && !s.title->empty()) row(*s.title, dimmed(fade(theme.text.fg_bright), 0.9f), 2);
    else if (s.last_prompt) row(*s.last_prompt, dimmed(fade(theme.text.fg_bright), 0.9f), 2);
    // A busy session shows its current action and narration; in any other status the last text
    // stands there instead, so the two never appear together.
    if (std::holds_alternative<claude::Busy>(s.status)) {
        if (s.action)
            row(fmt::format("▸ {} · {}", platform::text::ascii_lower(s.action->tool), s.action->summary),
                dimmed(fade(theme.accents.neon), 0.85f), 1);
        if (s.narration) row(*s.narration, fade(theme.text.fg_muted), 2, 12);
    } else if (s.last_text) {
        row(*s.last_text, fade(theme.text.fg_muted), 2, 12);
    }
    if (const auto line = session_status_line(s, place))
        mono_line(line->text, line->closed ? theme.accents.amber : theme.text.fg_muted);
}

void claude_cell(const claude::ClaudeSession& s, const SessionPlace& place, Time now, PanelActions& out) {
    ImGui::PushID(cell_key(s, place).c_str());
    // A cell out of view takes the height it had when it was last drawn, and is not laid out.
    ImGuiStorage* heights = ImGui::GetStateStorage();
    // The key is made after PushID, so each session keeps a height of its own; made before it, all
    // cells would share one entry.
    const ImGuiID height_key = ImGui::GetID("height");
    // The first time round no height is stored, the default 0 fails the test, and the cell is laid
    // out in full.
    if (const float known = heights->GetFloat(height_key, 0); known > 0 && !ImGui::IsRectVisible({1, known})) {
        // The placeholder keeps the scroll extent and the cells below where they were. A cell
        // skipped here has no menu and no card in this frame.
        ImGui::Dummy({1, known});
        ImGui::PopID();
        ImGui::Dummy({0, 8});
        return;
    }
    const StateLabel state = session_state(s, place.kind, place.stale, now);
    const CellResponse r = washed_row("claude", [&] {
        dot_box(ink(state.ink, app::current_theme_colors()), state.live);
        ImGui::BeginGroup();
        session_row_details(s, state, place);
        ImGui::EndGroup();
    });
    // Written on each full layout, so a cell that grew or shrank while out of view corrects its
    // height once it is visible again.
    heights->SetFloat(height_key, r.height);
    if (r.clicked)
        if (auto action = cell_click(place)) out.push_back(std::move(*action));
    session_menu(s, place, out);
    if (r.hovered) {
        ImGui::BeginTooltip();
        session_card(s, place, now);
        ImGui::EndTooltip();
    }
    ImGui::PopID();
    ImGui::Dummy({0, 8});
}

void torvane_row_details(const agents::TorvaneRun& run, const StateLabel& state) {
    const app::ThemeColors theme = app::current_theme_colors();
    const Segment badge{true, 10.5f, state.text, ink(state.ink, theme)};
    row_label({{true, 13, run.agent_name, theme.text.fg_bright}}, &badge);
    if (!run.message.empty()) row(run.message, dimmed(theme.text.fg_bright, 0.85f), 2);
    if (run.error_message) row(*run.error_message, theme.accents.danger, 2);
    if (const auto parts = torvane_cell_summary(run); !parts.empty()) mono_line(joined(parts), theme.text.fg_muted);
}

void torvane_row(const agents::TorvaneRun& run, Time now, PanelActions& out) {
    const StateLabel state = run_state(run, now);
    ImGui::PushID("torvane");
    // Runs are told apart by run id and not by agent name, so two runs of one agent do not share a
    // click target.
    ImGui::PushID(base::uuid_text(run.run_id).c_str());
    const CellResponse r = washed_row("run", [&] {
        dot_box(ink(state.ink, app::current_theme_colors()), state.live);
        ImGui::BeginGroup();
        torvane_row_details(run, state);
        ImGui::EndGroup();
    });
    if (r.hovered) ImGui::SetTooltip("click to open this agent's conversation");
    if (r.clicked) out.emplace_back(std::in_place_type<OpenAgentConversation>, run.agent_name, run.agent_id);
    ImGui::PopID();
    ImGui::PopID();
    ImGui::Dummy({0, 8});
}

void other_computers(const fleet::FleetView& fleet, Time now, PanelActions& out) {
    const app::ThemeColors theme = app::current_theme_colors();
    section_heading("OTHER COMPUTERS", fleet.computers.size());
    if (const auto note = fleet_link_note(fleet)) {
        if (note->amber) {
            ImGui::PushTextWrapPos(0);
            ui::colored(theme.accents.amber, note->text);
            ImGui::PopTextWrapPos();
        } else {
            muted_note(note->text);
        }
    }
    for (const auto& c : fleet.computers) {
        ImGui::PushID(c.instance_id.c_str());
        ImGui::Dummy({0, 2});
        const app::Rgba title = c.stale ? theme.text.fg_ghost : dimmed(theme.text.fg_bright, 0.85f);
        if (row_label({{true, 11, "on " + hub::clean_line(c.label), title},
                       {true, 10.5f, computer_subtitle(c, now), theme.text.fg_muted}},
                      nullptr)) {
            ImGui::BeginTooltip();
            computer_card(c, now);
            ImGui::EndTooltip();
        }
        if (c.sessions.empty()) {
            muted_note("no agents running");
            ImGui::Dummy({0, 4});
        } else {
            const SessionPlace place = place_on(c);
            // sort_sessions hands back pointers into c.sessions, so that list must not change
            // until the loop ends.
            for (const auto* session : sort_sessions(c.sessions, now)) claude_cell(*session, place, now, out);
        }
        ImGui::PopID();
    }
    if (const auto line = sharing_line(fleet)) {
        ImGui::Dummy({0, 2});
        ImGui::PushTextWrapPos(0);
        ui::colored(theme.text.fg_ghost, *line);
        ImGui::PopTextWrapPos();
    }
    ImGui::Dummy({0, 10});
}

} // namespace

// Clicks on rows are only queued in `out`; nothing they ask for is carried out while the sections
// are being drawn.
void sections_ui(const AgentsPanelInputs& in, const SessionPlaces& places, Time now, PanelActions& out) {
    section_heading("CLAUDE CODE", in.sessions.size());
    // A note takes the place of the rows even when there are sessions; the heading above still
    // shows their number.
    if (const auto note = claude_note(in)) {
        muted_note(*note);
    } else {
        for (const auto* s : sort_sessions(in.sessions, now)) claude_cell(*s, place_here(*s, places), now, out);
    }
    ImGui::Dummy({0, 10});

    if (fleet_section_shown(in.fleet)) other_computers(in.fleet, now, out);

    const auto runs = listed_runs(in.torvane);
    section_heading("TORVANE", runs.size());
    // Unlike in the first section, the note does not stand in for the rows: both are drawn if both
    // exist.
    if (const auto note = torvane_note(in.torvane)) muted_note(*note);
    for (const auto& run : runs) torvane_row(run, now, out);
}

} // namespace tallowin::agents_panel::paint
