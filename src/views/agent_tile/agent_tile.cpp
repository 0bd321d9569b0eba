/*
 * Draws an agent's conversation tile: header, scrolling transcript, status and error lines, and
 * the message row. torvane_view_ui runs the frame in that order, after taking the tab's pending
 * events, and sends when the message row asks for it. The TorvaneTab carries what one frame leaves
 * for the next: measured line heights, the height of the message row and the keyboard flags. The
 * text helpers near the end hold the wording and length limits and need no ImGui state.
 */
#include "views/agent_tile/agent_tile.hpp"

#include "torvane/agent_tab.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "ui/chat_editor.hpp"
#include "ui/dialog_keys.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

namespace tallowin::views::agent_tile {
namespace {

namespace style = app::style;
using torvane::TranscriptLine;

void small_text(app::Rgba colour, std::string_view text) {
    ui::colored_text(style::font(app::style::TextStyle::Small), style::font_size(app::style::TextStyle::Small), colour,
                     text, true);
}

void mono_text(app::Rgba colour, std::string_view text) {
    ui::colored_text(style::font(app::style::TextStyle::Monospace), style::font_size(app::style::TextStyle::Monospace),
                     colour, text, true);
}

// Half of `spacing` goes above the line and half below; ImGui's own item spacing is added to both.
void separator(float spacing) {
    ImGui::Dummy({0, spacing / 2 * style::ui_scale()});
    ImGui::Separator();
    ImGui::Dummy({0, spacing / 2 * style::ui_scale()});
}

void header_ui(const torvane::TorvaneTab& tab, const app::ThemeColors& c) {
    ImGui::PushFont(style::font(app::style::TextStyle::Monospace));
    ui::colored(c.accents.cyan, header_title(tab.agent.name, tab.agent.tag));
    ImGui::PopFont();
    ImGui::SameLine();
    ImGui::PushFont(style::font(app::style::TextStyle::Small));
    ui::colored(status_color(tab.agent.status, c), "· " + tab.agent.status);
    if (tab.session) {
        const std::string label = session_label(*tab.session);
        // Measured while the Small font is still pushed, the one the label is drawn in; with
        // another font the right alignment would be off.
        const float w = ImGui::CalcTextSize(label.c_str()).x;
        // At the row's right end when it fits after the status, else on a line of its own.
        const float after_status =
            ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x + ImGui::GetScrollX() + ImGui::GetStyle().ItemSpacing.x;
        // Both positions count from the window's left edge with scrolling included, the measure
        // SameLine takes its offset in.
        const float right = ImGui::GetWindowContentRegionMax().x - w;
        if (right >= after_status) ImGui::SameLine(right);
        ui::colored(c.text.fg_ghost, label);
    }
    ImGui::PopFont();
}

void line_ui(const TranscriptLine& line, const app::ThemeColors& c) {
    const float s = style::ui_scale();
    if (const auto* user = std::get_if<TranscriptLine::User>(&line.value)) {
        small_text(c.accents.magenta, "you ›");
        ImGui::SameLine();
        mono_text(c.text.fg_bright, user->text);
        ImGui::Dummy({0, 4 * s});
    } else if (const auto* reply = std::get_if<TranscriptLine::Assistant>(&line.value)) {
        // An empty reply returns before the trailing gap, so it takes no height at all.
        if (reply->text.empty()) return;
        mono_text(c.text.fg_bright, reply->text);
        ImGui::Dummy({0, 4 * s});
    } else if (const auto* tool = std::get_if<TranscriptLine::Tool>(&line.value)) {
        small_text(c.text.fg_ghost, tool_line(tool->name, tool->arguments));
    } else if (const auto* note = std::get_if<TranscriptLine::Note>(&line.value)) {
        small_text(c.text.fg_muted, note_line(note->text));
    } else if (const auto* error = std::get_if<TranscriptLine::Error>(&line.value)) {
        ui::colored_text(ImGui::GetFont(), ImGui::GetFontSize(), c.accents.danger, "✗ " + error->text, true);
    }
}

// Moves the cursor down by `height`, the sum of lines stepped over.
void step_over(float& height) {
    if (height <= 0) return;
    ImGui::Dummy({0, std::max(0.0f, height - ImGui::GetStyle().ItemSpacing.y)});
    height = 0;
}

void transcript_ui(torvane::TorvaneTab& tab, const app::ThemeColors& c) {
    const float s = style::ui_scale();
    if (tab.lines.empty() && !tab.waiting()) {
        ImGui::Dummy({0, 8 * s});
        small_text(c.text.fg_ghost, "// say hi to " + tab.agent.name);
        return;
    }
    // A long conversation is laid out once at each width; after that only the
    // lines in view are. The last line may still be growing: always drawn.
    auto& measured = tab.line_heights;
    const float width = ImGui::GetContentRegionAvail().x;
    // Wrapping depends on the width, so a change of width throws away every stored height.
    if (measured.width != width) measured = {width, {}};
    // -1 marks a line not yet measured. Resizing keeps the heights already known and marks only
    // the lines added since.
    measured.heights.resize(tab.lines.size(), -1.0f);
    const float top = ImGui::GetScrollY(), bottom = top + ImGui::GetWindowHeight();
    float skipped = 0;
    for (std::size_t i = 0; i < tab.lines.size(); ++i) {
        const float known = measured.heights[i];
        // Skipped lines have not moved the cursor yet, so their sum is added to find where this
        // line would start.
        const float y = ImGui::GetCursorPosY() + skipped;
        // A line is skipped only when it lies wholly outside the view. With the view from 500 to
        // 900, a line at 300 of height 150 ends at 450 and is skipped, while one at 420 ends at
        // 570 and is drawn.
        if (known >= 0 && i + 1 < tab.lines.size() && (y + known < top || y > bottom)) {
            skipped += known;
            continue;
        }
        // The cursor has to catch up before the line is drawn, and before `before` is read, or the
        // skipped height would be counted into this line.
        step_over(skipped);
        const float before = ImGui::GetCursorPosY();
        line_ui(tab.lines[i], c);
        measured.heights[i] = ImGui::GetCursorPosY() - before;
    }
    step_over(skipped);
    // Kept at its end while lines arrive, unless the user scrolled up.
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1) ImGui::SetScrollHereY(1.0f);
}

// True when a send was asked for.
bool input_row_ui(torvane::TorvaneTab& tab, const app::ThemeColors& c) {
    const float s = style::ui_scale();
    const bool idle = !tab.waiting();
    const bool blank = base::trim(tab.input).empty();
    const float start_y = ImGui::GetCursorPosY();
    // The button beside the field while both fit, else under it.
    const float button_w = 56 * s, gap = 8 * s, room = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // At scale 1 the two fit from 80 + 8 + 56 = 144 pixels on: at 144 the field is 80 wide, at 143
    // it takes the full width and the button goes below.
    const bool beside = room >= 80 * s + gap + button_w;
    const float width = beside ? room - gap - button_w : room;
    // The agent's id keeps the fields of several tiles apart. `field` below must be computed
    // inside this scope, with the same label the editor gets.
    ImGui::PushID(base::uuid_text(tab.agent.id).c_str());
    ImGui::BeginDisabled(!idle);
    // The tile that owns the keyboard types into its field whenever no other
    // item holds the keys, as a terminal tile takes them; a tile whose
    // keyboard went to what is drawn in front lets the field go, and a
    // request for the keyboard waits until it comes back.
    const ImGuiID field = ImGui::GetID("##torvane_input");
    const bool covered = tab.keyboard == false;
    // Only this field is released; another active item keeps its hold.
    if (covered && ImGui::GetActiveID() == field) ImGui::ClearActiveID();
    // Requiring that no item is active keeps the field from taking over a button being pressed or
    // a field in use elsewhere.
    const bool owner = tab.keyboard == true && ImGui::GetActiveID() == 0;
    // The order of the test matters: while the tile is covered the exchange does not run, so the
    // request stays set.
    const bool asked = !covered && std::exchange(tab.focus_input, false);
    if ((asked || owner) && idle) ui::focus_field("##torvane_input");
    ImGui::PushFont(style::monospace(14));
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(c.text.fg_bright));
    // The field grows by a line for each newline, so two newlines make three lines, up to 170
    // points. The monospace font must already be pushed for the line height to be right.
    const float lines = 1 + static_cast<float>(std::ranges::count(tab.input, '\n'));
    const float height =
        std::min(170 * s, ImGui::GetTextLineHeight() * lines + ImGui::GetStyle().FramePadding.y * 2);
    const bool submitted = ui::chat_editor("##torvane_input", tab.input, {width, height});
    ImGui::PopStyleColor();
    // IsItemActive speaks of the last item, so no other item may come between the editor and this
    // line. The exchange returns the previous frame's state, which limits the log entry to the
    // frame in which the field gains the keyboard.
    const bool had_keyboard = std::exchange(tab.input_focused, ImGui::IsItemActive());
    if (tab.input_focused && !had_keyboard)
        base::log::info("tallowin::torvane", "torvane :: the message field of {} has the keyboard",
                        header_title(tab.agent.name, tab.agent.tag));
    // The hint is painted on the draw list over the empty field and never becomes part of
    // tab.input.
    if (tab.input.empty()) {
        const ImVec2 pad = ImGui::GetStyle().FramePadding;
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        // Cut at the field's edge: a narrow field shows what fits of the hint.
        const ImVec4 clip{min.x, min.y, max.x - pad.x, max.y};
        const std::string hint = input_hint(!idle);
        ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(), {min.x + pad.x, min.y + pad.y},
                                            style::to_imgui(c.text.fg_ghost), hint.c_str(), nullptr, 0.0f, &clip);
    }
    ImGui::PopFont();
    ImGui::EndDisabled();
    if (beside) ImGui::SameLine(0, gap);
    const bool clicked = ui::shortcut_label("send", "send this message", 12, 56, idle && !blank).clicked;
    ImGui::PopID();
    // Stored in points, not pixels, because torvane_view_ui multiplies it by the scale again when
    // it sizes the next frame's transcript.
    tab.input_height = (ImGui::GetCursorPosY() - start_y) / s;
    // Enter hands the keyboard back to the field for the next message.
    if (submitted) tab.focus_input = true;
    // Enter on a blank message still asks for the keyboard above, but sends nothing.
    return idle && !blank && (submitted || clicked);
}

} // namespace

// Matches the exact lower-case words; whatever is not listed, such as "initializing", falls
// through to amber.
app::Rgba status_color(std::string_view status, const app::ThemeColors& theme) {
    if (status == "error") return theme.accents.danger;
    if (status == "active") return theme.accents.neon;
    if (status == "paused" || status == "stopped" || status == "inactive") return theme.text.fg_muted;
    return theme.accents.amber;
}

std::string header_title(std::string_view name, std::string_view tag) { return torvane::agent_title(name, tag); }

std::string session_label(std::string_view session) { return "session " + base::ellipsize(session, 20); }

std::string tool_line(std::string_view name, std::string_view arguments) {
    // An argument text of exactly "{}" counts as no arguments, so the line shows the name alone.
    if (arguments.empty() || arguments == "{}") return fmt::format("⚙ {}", name);
    return fmt::format("⚙ {} {}", name, base::ellipsize(arguments, 90));
}

std::string note_line(std::string_view text) { return "· " + base::ellipsize(text, 160); }

std::string input_hint(bool waiting) {
    return waiting ? "waiting for reply…" : ">>> message (Shift+Enter for newline)";
}

bool torvane_view_ui(torvane::TorvaneTab& tab) {
    // Read before the events are taken, since they may end the wait. The result is thus true also
    // for the frame in which a reply finishes, and for the one in which a send starts waiting.
    const bool was_waiting = tab.waiting();
    tab.take_events();
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    header_ui(tab, c);
    separator(6);
    // In points: an input row of 40 with both a status and an error reserves 40 + 10 + 22 + 20 =
    // 92. The row's height is the one measured last frame, as the row is drawn after the
    // transcript.
    const float reserve = tab.input_height + 10 + (tab.status ? 22.0f : 0.0f) + (tab.error ? 20.0f : 0.0f);
    // The separator below the transcript and the gaps between rows come on top.
    const float gaps = 6 * s + 3 * ImGui::GetStyle().ItemSpacing.y;
    // The transcript keeps at least 80 points, even when the tile is too short for everything
    // below it.
    const float height = std::max(80 * s, ImGui::GetContentRegionAvail().y - reserve * s - gaps);
    // ImGui keeps scroll positions by window id, so naming the child after the agent gives each
    // conversation its own.
    const std::string id = "torvane_transcript" + base::uuid_text(tab.agent.id);
    ImGui::BeginChild(id.c_str(), {0, height});
    transcript_ui(tab, c);
    ImGui::EndChild();
    if (tab.status) small_text(c.text.fg_muted, "· " + base::ellipsize(*tab.status, 160));
    if (tab.error) ui::colored_text(ImGui::GetFont(), ImGui::GetFontSize(), c.accents.danger, "✗ " + *tab.error, true);
    separator(6);
    if (input_row_ui(tab, c)) tab.send();
    return was_waiting || tab.waiting();
}

} // namespace tallowin::views::agent_tile
