// The panel's frame: its window, the head-up frame and header of the wide
// panel, the rail of the narrow one, the scroll area, and the fold grip on
// its right edge.

#include "views/agents_panel/agents_panel.hpp"
#include "views/agents_panel/panel_paint.hpp"

#include "views/activity/fold_grip.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tallowin::agents_panel {
namespace {

// Both the window and the drag lookup use this name, so the two must stay the same.
constexpr const char* kWindow = "agents_panel";

// Hashed without the ID stack, so the grip inside the window and dragged_now outside it arrive at
// the same key.
unsigned drag_key() { return ImHashStr("agents_panel/fold-drag"); }

// One line: the status text on the left, then "hide" and the fold toggle placed back from the
// right edge. The buttons only queue actions, and nothing changes here while drawing.
void header_controls(const AgentsPanelInputs& in, Time now, PanelActions& out) {
    const app::ThemeColors theme = app::current_theme_colors();
    const AgentCounts n = agent_counts(in, now);
    const float s = app::style::ui_scale();
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float fold_w = 22 * s, hide_w = 34 * s;
    // At scale 1, with the right edge at 290 and the cursor at 10, the text gets 216 and ends by
    // 226. "hide" then starts at 230 and the toggle at 268, leaving 4 points between neighbours. A
    // very narrow panel still leaves the text 1 point.
    const float room = std::max(1.0f, right - ImGui::GetCursorPosX() - fold_w - hide_w - 8);
    ImFont* font = app::style::font(app::style::TextStyle::Monospace);
    const float px = app::style::font_size(app::style::TextStyle::Monospace);
    ImGui::AlignTextToFramePadding();
    ui::colored_text(font, px, ink(header_ink(n), theme),
                     ui::truncate_label_to_width(font, px, cell_status(n.working, n.waiting), room), false);
    ImGui::SameLine(right - fold_w - hide_w - 4);
    if (ui::shortcut_label("hide", hide_tooltip(), 11, 34).clicked) out.push_back(HidePanel{});
    ImGui::SameLine(right - fold_w);
    if (ui::fold_toggle(ui::Side::Left, false, "agent panel")) out.push_back(Fold{true});
}

} // namespace

// `in.inputs` must be set, as it is used without a check, while `in.places` may be null and then
// counts as empty.
PanelActions agents_panel_ui(const PanelInput& in) {
    PanelActions out;
    // Static so that the reference below can bind to a lasting empty map without building one each
    // frame.
    static const SessionPlaces kNoPlaces;
    const SessionPlaces& places = in.places ? *in.places : kNoPlaces;
    const AgentsPanelInputs& inputs = *in.inputs;
    const app::ThemeColors theme = app::current_theme_colors();
    if (in.narrow) {
        paint::rail(inputs, in.now, out);
        paint::separator_line();
        // A child of its own lets the cells scroll while the rail above stays put. EndChild is due
        // whatever BeginChild returns.
        ImGui::BeginChild("##agents-cells", {0, 0}, false);
        paint::narrow_cells(inputs, places, in.now, out);
        ImGui::EndChild();
    } else {
        const ImVec2 lo = ImGui::GetWindowContentRegionMin(), hi = ImGui::GetWindowContentRegionMax();
        const ImVec2 wp = ImGui::GetWindowPos();
        // The corners are turned into screen coordinates and pushed outside the content, 8 points
        // left and up and 6 right and down. That fits the wide layout's padding of 10 by 16, so
        // reducing the padding would bring the frame to the window's edge. It is drawn before the
        // header and so lies beneath it.
        hud::panel_frame(wp.x + lo.x - 8, wp.y + lo.y - 8, wp.x + hi.x + 6, wp.y + hi.y + 6,
                         ui::dimmed(theme.borders.idle, 0.55f), ui::dimmed(theme.accents.neon, 0.65f),
                         ui::dimmed(theme.accents.neon, 0.85f), false, "// AGENTS");
        header_controls(inputs, in.now, out);
        ImGui::Dummy({0, 4});
        ImGui::BeginChild("##agents-sections", {0, 0}, false);
        paint::sections_ui(inputs, places, in.now, out);
        ImGui::EndChild();
    }
    // Runs for both layouts, after the children have ended, so the panel's own window is current
    // again.
    activity_view::fold_grip({.side = ui::Side::Left, .id = "agents_panel/fold-grip", .drag_key = drag_key(),
                              .folded = in.folded, .width = in.width, .fold = in.fold});
    return out;
}

PanelActions agents_panel_window(const PanelPlace& place, const PanelInput& in) {
    ImGui::SetNextWindowPos({place.x, place.y});
    // Dear ImGui reads a size of 0 as a request to fit the content, so a collapsed place is kept
    // at 1 point.
    ImGui::SetNextWindowSize({std::max(1.0f, place.width), std::max(1.0f, place.height)});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, place.background);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, in.narrow ? ImVec2{4, 14} : ImVec2{10, 16});
    ImGui::Begin(kWindow, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoScrollWithMouse);
    // The body goes in as a callable, leaving it to draw_or_replay whether it runs this frame,
    // with `place.keeping` to go by.
    PanelActions actions = ui::draw_or_replay(place.keeping, [&] { return agents_panel_ui(in); });
    ImGui::End();
    // Matches the three style variables and one colour pushed above; another push needs its pop
    // here.
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    return actions;
}

std::optional<float> dragged_now() { return activity_view::dragged_in(kWindow, drag_key()); }

} // namespace tallowin::agents_panel
