// The detail of one activity entry: its text, a line of facts, what it was
// given and what came back, and the ways to act on it.

#include "views/activity/activity_view.hpp"
#include "views/activity/dock_rules.hpp"
#include "views/activity/entry_paint.hpp"

#include "agents/activity/page.hpp"
#include "agents/activity/text.hpp"
#include "base/text.hpp"
#include "ui/display.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>
#include <utility>

namespace tallowin::activity_view {

namespace fonts = app::fonts;
namespace style = app::style;
using fonts::Family;

namespace {

// The text is passed as a pointer pair because a string_view need not end in a null, and percent
// signs in it are drawn as they stand.
void mono_label(std::string_view text, app::Rgba color, float px = 12) {
    ImGui::PushFont(fonts::get(Family::Monospace, px));
    ImGui::PushStyleColor(ImGuiCol_Text, packed(color));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void italic_note(std::string_view text, app::Rgba color) {
    ImGui::PushFont(fonts::get(Family::Italic, 11));
    ImGui::PushStyleColor(ImGuiCol_Text, packed(color));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// One row of a block with its own colour. It owns its text, because a diff row is built by joining
// a prefix to the line.
struct Piece {
    std::string text;
    app::Rgba color;
};

// A framed block, at most 260 points tall, that scrolls both ways.
void framed_lines(int id, const std::vector<Piece>& lines) {
    const app::ThemeColors theme = app::current_theme_colors();
    ImFont* font = fonts::get(Family::Monospace, 12);
    const float line_h = ImGui::GetTextLineHeightWithSpacing();
    // The height follows the row count within limits: at 16 points a row, 3 rows give 62, while 40
    // rows would give 654 and are held to 260, the rest reached by scrolling.
    const float h = std::clamp(static_cast<float>(lines.size()) * line_h + 14, 24.0f, 260.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, packed(theme.surfaces.bg_deep));
    ImGui::PushStyleColor(ImGuiCol_Border, packed(theme.borders.idle));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 3);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 1);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {6, 4});
    // Each block's child has the same name, so this id alone keeps their scroll positions apart;
    // two blocks of one detail must not share it.
    ImGui::PushID(id);
    ImGui::BeginChild("##block", {0, h}, true, ImGuiWindowFlags_HorizontalScrollbar);
    ImGui::PushFont(font);
    // Only the rows in view are submitted. The clipper counts on rows of equal height, so a piece
    // has to be a single line, and no wrapping is set inside the child.
    ImGuiListClipper clip;
    clip.Begin(static_cast<int>(lines.size()));
    while (clip.Step())
        for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
            const Piece& p = lines[static_cast<std::size_t>(i)];
            ImGui::PushStyleColor(ImGuiCol_Text, packed(p.color));
            ImGui::TextUnformatted(p.text.data(), p.text.data() + p.text.size());
            ImGui::PopStyleColor();
        }
    ImGui::PopFont();
    ImGui::EndChild();
    ImGui::PopID();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor(2);
}

void text_block(int id, std::string_view text, app::Rgba color) {
    std::vector<Piece> lines;
    for (const std::string_view line : activity::split_lines(text)) lines.push_back({std::string(line), color});
    // When the split gives no lines, one blank row stands in, so the frame is not left without
    // content.
    if (lines.empty()) lines.push_back({"", color});
    framed_lines(id, lines);
}

// Turns the line diff of the old and new text into coloured rows. Each prefix is two columns wide,
// so in the monospace font the text of kept, removed and added rows lines up.
void change_block(int id, const activity::Edit& edit) {
    const app::ThemeColors theme = app::current_theme_colors();
    std::vector<Piece> lines;
    for (const activity::DiffLine& row : activity::line_diff(edit.old_text, edit.new_text)) {
        switch (row.kind) {
        case activity::DiffKind::Same: lines.push_back({"  " + row.text, theme.text.fg_muted}); break;
        case activity::DiffKind::Removed: lines.push_back({"- " + row.text, theme.accents.danger}); break;
        case activity::DiffKind::Added: lines.push_back({"+ " + row.text, theme.terminal.palette[2]}); break;
        case activity::DiffKind::Skipped: lines.push_back({"… " + row.text, theme.text.fg_ghost}); break;
        }
    }
    if (lines.empty()) lines.push_back({"(no change)", theme.text.fg_ghost});
    framed_lines(id, lines);
}

// Joins the facts with dots, leaving out the helper and the location when there are none. The last
// fact depends on the result: still running while one is expected and absent, else the duration if
// entry_duration gives one, else nothing.
std::string meta_line(const activity::ActivityEntry& e, std::string_view location, activity::Time now) {
    std::string line = activity::source_label(e.source);
    const auto* claude = std::get_if<activity::ClaudeSource>(&e.source.value);
    if (claude && claude->helper) line += " · helper: " + *claude->helper;
    if (!location.empty()) line += " · " + std::string(location);
    line += " · " + activity::local_clock(e.at, false) + " (" +
            ui::format_age(std::chrono::time_point_cast<ui::Clock::duration>(e.at),
                           std::chrono::time_point_cast<ui::Clock::duration>(now)) +
            " ago)";
    if (e.expects_result && !e.result.get()) line += " · still running";
    else if (const auto took = activity::entry_duration(e)) line += " · took " + activity::format_duration(*took);
    return line;
}

} // namespace

void activity_detail_ui(const activity::ActivityEntry& e) {
    const app::ThemeColors theme = app::current_theme_colors();
    // Steps count from 1 because the result's block below uses 0, so no two blocks of an entry get
    // the same id.
    int id = 0;
    for (const activity::ActivityStep& step : e.steps) {
        mono_label(step.name, theme.text.fg_muted);
        ++id;
        // The last branch takes whatever is left for plain text, and std::get throws if the body
        // holds something else, so a new kind of step needs its own branch before it.
        if (const auto* edit = std::get_if<activity::Edit>(&step.body)) change_block(id, *edit);
        else if (const auto* code = std::get_if<activity::Code>(&step.body)) text_block(id, code->text, theme.text.fg_bright);
        else text_block(id, std::get<activity::Plain>(step.body).text, theme.text.fg_bright);
        ImGui::Dummy({0, 6});
    }
    const activity::ActivityResult* r = e.result.get();
    if (!r) {
        if (e.expects_result) italic_note("waiting for its result…", theme.text.fg_ghost);
        return;
    }
    if (r->failed) mono_label("result — it failed", theme.accents.danger);
    else mono_label("result", theme.text.fg_muted);
    // Text made of blanks alone counts as nothing, yet what is shown is the untrimmed text, with
    // its indentation.
    if (!base::trim(r->text).empty()) text_block(0, r->text, r->failed ? theme.accents.danger : theme.text.fg_bright);
    else italic_note("nothing came back", theme.text.fg_ghost);
}

void entry_detail(const activity::ActivityEntry& e, std::string_view location, activity::Time now,
                  const SessionPlaces& places, DockRequests& out, bool& close) {
    const app::ThemeColors theme = app::current_theme_colors();
    ImGui::PushFont(fonts::get(Family::Proportional, 14.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, packed(theme.text.fg_bright));
    ImGui::TextWrapped("%s", e.text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();

    const ImVec2 dot_at = ImGui::GetCursorScreenPos();
    // Reserves a 10 by 14 box for the dot, since painting on the draw list does not move the
    // cursor; the offsets 5 and 7 below are the centre of that box.
    ImGui::Dummy({10, 14});
    const DotColour dot = dot_colour(e, theme);
    ui::status_dot(ImGui::GetWindowDrawList(), {dot_at.x + 5, dot_at.y + 7}, dot.color, dot.halo);
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0);
    mono_label(meta_line(e, location, now), theme.text.fg_muted);
    ImGui::PopTextWrapPos();
    ImGui::Dummy({0, 4});
    if (!e.params.empty()) {
        std::string params;
        for (const auto& [k, v] : e.params) params += (params.empty() ? "" : " · ") + k + ": " + v;
        ui::small_label(theme.text.fg_muted, params);
    }
    ImGui::Dummy({0, 6});
    // Leaves 34 points under the body for the gap and the row of actions, with a floor of 80: with
    // 300 points left the body gets 266, with 100 left it gets 80 and not 66.
    const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 34);
    ImGui::BeginChild("##detail-body", {0, h}, false);
    activity_detail_ui(e);
    ImGui::EndChild();
    ImGui::Dummy({0, 6});

    bool first = true;
    for (DetailItem& item : detail_items(e, location, places)) {
        if (!std::exchange(first, false)) ImGui::SameLine();
        if (!ui::shortcut_label(item.label, item.hint, 12).clicked) continue;
        // An item without an action is the one that closes the detail. The others have their
        // action moved from this frame's list into the queue. The flag is set here but not
        // cleared, so the caller has to start it at false.
        if (item.action) out.push_back({std::move(*item.action)});
        else close = true;
    }
}

} // namespace tallowin::activity_view
