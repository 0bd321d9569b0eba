/*
 * Paints the text rows, cells, separators, hover cards and session menu that the agents panel is
 * built from, into whichever Dear ImGui window is current. Nothing is kept between frames: colours
 * come from the current theme, sizes from the style, and user input goes back as a return value or
 * as actions added to the caller's list. Text painted directly on the draw list makes no item and
 * is not logged, so those rows also submit an item for layout and hovering and repeat their text
 * through LogText. The cards expect the caller to have opened a tooltip, and the menu expects its
 * cell to be the last item submitted.
 */
#include "views/agents_panel/panel_paint.hpp"

#include "agents/claude_text.hpp"
#include "rest/clean_line.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tallowin::agents_panel::paint {

namespace fonts = app::fonts;
namespace style = app::style;
using fonts::Family;

namespace {

ImFont* font_of(bool mono, float px) { return fonts::get(mono ? Family::Monospace : Family::Proportional, px); }

// The lines `text` wraps into at `width`, at most `rows`, the last cut with "…" when more is left.
std::vector<std::string> wrapped_rows(ImFont* font, float px, std::string_view text, float width, std::size_t rows) {
    std::vector<std::string> lines;
    if (!font || rows == 0) return lines;
    // The wrapping call takes a scale relative to the font's own size and not a pixel size: 13
    // pixels from a font of size 26 gives 0.5.
    const float scale = font->FontSize > 0 ? px / font->FontSize : 1.0f;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end && lines.size() < rows) {
        const char* cut = font->CalcWordWrapPositionA(scale, at, end, std::max(1.0f, width));
        // Takes at least one byte per round, since a cut that stayed at the start would keep the
        // loop from advancing.
        if (cut == at) cut = at + 1;
        std::string_view line(at, static_cast<std::size_t>(cut - at));
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        lines.emplace_back(line);
        // The blanks between two rows are skipped, so the next row starts on text. If only blanks
        // were left, `at` reaches the end and the last row gets no "…".
        at = cut;
        while (at < end && (*at == ' ' || *at == '\n')) ++at;
    }
    // Text is left over only when the row limit stopped the loop. The "…" is added first and the
    // result then fitted to the width, because a full row may have no room for the extra
    // character.
    if (at < end && !lines.empty())
        lines.back() = ui::truncate_label_to_width(font, px, lines.back() + "…", std::max(1.0f, width));
    // Empty text still gives one empty row, while a limit of zero rows returned none above.
    if (lines.empty()) lines.emplace_back();
    return lines;
}

// A card's small text, wrapped where the card wraps.
void card_text(app::Rgba colour, std::string_view text) {
    ui::colored_text(style::font(style::TextStyle::Small), style::font_size(style::TextStyle::Small), colour, text, false);
}

// Every text of a session came from a file another program wrote, or from another computer.
std::string remote(const SessionPlace& place, std::string_view text) {
    // Local and remote text both go through collapse_ws, and clean_line is added on top only for
    // another computer, so a place with the wrong kind would change how the text is treated.
    std::string line = claude::collapse_ws(text);
    return place.kind == PlaceKind::OtherComputer ? hub::clean_line(line) : line;
}

} // namespace

unsigned packed(app::Rgba color) { return style::to_imgui(color); }

// Lays out one line with the right segment measured first and the left ones sharing what remains,
// then reports whether the mouse is over the row. A null `right` leaves the whole width to the
// left.
bool row_label(const std::vector<Segment>& left, const Segment* right) {
    const float s = style::ui_scale();
    const float avail = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    float reserved = 0, right_w = 0;
    // The badge on the right takes at most half the row, so the left keeps its room.
    std::string right_text;
    if (right) {
        ImFont* font = font_of(right->mono, right->size * s);
        right_text = right->text;
        // With 300 available, a badge 40 wide reserves 48 and leaves 252. One 200 wide is cut to
        // fit 150, and about 142 is left.
        if (ui::text_width(font, right->size * s, right_text) > avail / 2)
            right_text = ui::truncate_label_to_width(font, right->size * s, right_text, avail / 2);
        right_w = ui::text_width(font, right->size * s, right_text);
        reserved = right_w + 8;
    }
    float room = std::max(1.0f, avail - reserved);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    float height = right ? right->size * s : 0;
    // The tallest segment sets the row's height and the others are centred in it: 10 pixels in a
    // row of 14 start 2 down.
    for (const auto& seg : left) height = std::max(height, seg.size * s);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float x = start.x;
    bool first = true;
    for (const auto& seg : left) {
        if (!first) x += 6;
        first = false;
        const float px = seg.size * s;
        ImFont* font = font_of(seg.mono, px);
        const float left_room = start.x + room - x;
        // Once the room is used up, this segment and those after it are dropped, so the most
        // important ones belong first.
        if (left_room <= 0) break;
        std::string text = ui::text_width(font, px, seg.text) > left_room
                               ? ui::truncate_label_to_width(font, px, seg.text, left_room)
                               : seg.text;
        dl->AddText(font, px, {x, start.y + (height - px) / 2}, packed(seg.colour), text.c_str());
        ImGui::LogText("%s ", text.c_str());
        x += ui::text_width(font, px, text);
    }
    if (right) {
        const float px = right->size * s;
        dl->AddText(font_of(right->mono, px), px, {start.x + avail - right_w, start.y + (height - px) / 2},
                    packed(right->colour), right_text.c_str());
        ImGui::LogText("%s", right_text.c_str());
    }
    ImGui::LogText("\n");
    // This item claims the space the painted text covers. It has to come last, as the hover test
    // reads the last item, and without it the next row would be laid over this one.
    ImGui::Dummy({avail, height});
    return ImGui::IsItemHovered();
}

// Wraps the text itself, because Dear ImGui's own wrapping has no limit on the number of rows.
// `size` is unscaled and each wrapped row is painted separately.
void row(std::string_view text, app::Rgba colour, std::size_t rows, float size) {
    const float px = size * style::ui_scale();
    ImFont* font = font_of(false, px);
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    for (const auto& line : wrapped_rows(font, px, text, width, rows)) ui::colored_text(font, px, colour, line, false);
}

void muted_note(std::string_view text) {
    // A wrap position of 0 means the right edge of the window's content, so the note follows the
    // panel's width.
    ImGui::PushTextWrapPos(0);
    ui::small_muted_label(text);
    ImGui::PopTextWrapPos();
}

void mono_line(std::string_view text, app::Rgba colour) {
    ui::colored_text(style::font(style::TextStyle::Monospace), style::font_size(style::TextStyle::Monospace), colour,
                     text, false);
}

void section_heading(std::string_view title, std::size_t count) {
    ImGui::Dummy({0, 2});
    mono_line(section_label(title, count), ui::dimmed(app::current_theme_colors().accents.neon, 0.8f));
    ImGui::Dummy({0, 2});
}

void separator_line() {
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // Taken before the Dummy moves the cursor on. The line then runs through the middle of the
    // 5-point strip.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({w, 5});
    ImGui::GetWindowDrawList()->AddLine({at.x, at.y + 2.5f}, {at.x + w, at.y + 2.5f},
                                        packed(app::current_theme_colors().borders.idle), 1);
}

// The button alone handles layout and input, and everything visible is painted over it on the draw
// list. It therefore remains the last item on return, which lets callers attach a context menu to
// the cell.
CellResponse cell_row(const char* id, app::Rgba dot, bool halo, std::string_view text, bool selected) {
    const app::ThemeColors theme = app::current_theme_colors();
    // Dear ImGui asserts on an invisible button of zero width, so a panel squeezed to nothing
    // still gets one point.
    const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const ImVec2 p1{p0.x + w, p0.y + 22};
    CellResponse r;
    r.clicked = ImGui::InvisibleButton(id, {w, 22});
    r.hovered = ImGui::IsItemHovered();
    // Only the painting is skipped out of view: the button has already taken its space and the
    // response is already filled in.
    if (!ImGui::IsRectVisible(p0, p1)) return r;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (r.hovered) dl->AddRectFilled(p0, p1, packed(ui::dimmed(theme.accents.neon, 0.12f)), 3);
    if (selected) dl->AddRect(p0, p1, packed(theme.accents.neon), 3, 0, 1);
    ui::status_dot(dl, {p0.x + 7, (p0.y + p1.y) / 2}, dot, halo);
    const float px = 10.5f * style::ui_scale();
    ImFont* font = fonts::get(Family::Monospace, px);
    // The text is centred between the dot and the right edge, not across the whole cell. In a cell
    // 60 wide that span is 13 to 59, so text 20 wide starts at 26.
    const float lo = p0.x + 13, hi = p1.x - 1;
    const std::string shown = ui::truncate_label_to_width(font, px, text, std::max(1.0f, hi - lo));
    const float tw = ui::text_width(font, px, shown);
    // Selection wins over the halo, and the halo over the muted colour. The state's own colour
    // shows only in the dot.
    const app::Rgba ink = selected ? theme.accents.neon : halo ? theme.text.fg_bright : theme.text.fg_muted;
    dl->AddText(font, px, {lo + std::max(0.0f, (hi - lo - tw) / 2), (p0.y + p1.y - px) / 2}, packed(ink), shown.c_str());
    ImGui::LogText("%s\n", shown.c_str());
    return r;
}

SessionPlace place_here(const claude::ClaudeSession& s, const SessionPlaces& places) {
    // Places are looked up by process id, and a session without an entry gets a default
    // SessionPlace.
    if (const auto it = places.find(s.pid); it != places.end()) return it->second;
    return {};
}

SessionPlace place_on(const fleet::FleetComputer& c) {
    return {.kind = PlaceKind::OtherComputer, .computer_name = c.label, .computer_id = c.instance_id, .stale = c.stale};
}

void session_card(const claude::ClaudeSession& s, const SessionPlace& place, Time now) {
    const app::ThemeColors theme = app::current_theme_colors();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    // Holds the card at 420 points even when its texts are short, while the wrap position above
    // stops long ones at the same width. run_card has only the wrap position, so it can be
    // narrower.
    ImGui::Dummy({420, 0});
    ui::colored_text(fonts::get(Family::Bold, style::font_size(style::TextStyle::Monospace)),
                     style::font_size(style::TextStyle::Monospace), theme.text.fg_bright, remote(place, s.name), false);
    const StateLabel state = session_state(s, place.kind, place.stale, now);
    mono_line(state.text, ink(state.ink, theme));
    mono_line(remote(place, s.cwd), theme.text.fg_muted);
    if (s.last_prompt && !s.last_prompt->empty()) {
        ImGui::Dummy({0, 4});
        card_text(theme.text.fg_bright, remote(place, *s.last_prompt));
    }
    // Checked before the loop so that the "helpers:" heading and its gap do not appear when no
    // helper is active. A helper without a label is shown by its agent_type.
    if (std::ranges::any_of(s.helpers, &claude::SessionHelper::active)) {
        ImGui::Dummy({0, 4});
        card_text(theme.text.fg_muted, "helpers:");
        for (const auto& h : s.helpers)
            if (h.active) card_text(theme.text.fg_bright, "· " + remote(place, h.label.empty() ? h.agent_type : h.label));
    }
    if (s.model) {
        ImGui::Dummy({0, 4});
        card_text(theme.text.fg_muted, remote(place, card_model_line(s)));
    }
    ImGui::Dummy({0, 4});
    card_text(theme.text.fg_muted, card_place_line(place));
    ImGui::PopTextWrapPos();
}

// The state comes from the caller, so the card names the same state that the cell's dot shows.
void run_card(const agents::TorvaneRun& run, const StateLabel& state) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float mono_px = style::font_size(style::TextStyle::Monospace);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    ui::colored_text(fonts::get(Family::Bold, mono_px), mono_px, theme.text.fg_bright, run.agent_name, false);
    mono_line(state.text, ink(state.ink, theme));
    if (!run.message.empty()) card_text(theme.text.fg_bright, run.message);
    if (run.error_message) card_text(theme.accents.danger, *run.error_message);
    if (const auto parts = torvane_cell_summary(run); !parts.empty()) card_text(theme.text.fg_muted, joined(parts));
    ImGui::Dummy({0, 4});
    card_text(theme.text.fg_muted, "click to open this agent's conversation");
    ImGui::PopTextWrapPos();
}

void computer_card(const fleet::FleetComputer& c, Time now) {
    const app::ThemeColors theme = app::current_theme_colors();
    const float px = style::font_size(style::TextStyle::Body);
    ui::colored_text(fonts::get(Family::Bold, px), px, theme.text.fg_bright, hub::clean_line(c.label), false);
    ui::colored(theme.text.fg_muted, computer_details(c, now));
    if (c.brief) ui::colored(theme.text.fg_muted, kStatusOnlyNote);
}

// Works on the last item submitted and on the current ID stack, so the caller pushes an id unique
// to the session around the call. While the menu is open, its entries are built anew each frame
// from the session as it is then.
void session_menu(const claude::ClaudeSession& s, const SessionPlace& place, PanelActions& out) {
    if (!ImGui::BeginPopupContextItem("##session-menu")) return;
    // The list belongs to this call alone, so moving the chosen action out of it is fine.
    for (auto& item : session_menu_items(s, place))
        if (ImGui::MenuItem(item.label.c_str())) out.push_back(std::move(item.action));
    // Reached only when the popup is open; Dear ImGui forbids EndPopup after a begin that returned
    // false.
    ImGui::EndPopup();
}

} // namespace tallowin::agents_panel::paint
