/*
 * Paints small ImGui widgets and the head-up panel frame in the current theme's colours. Text
 * mostly goes through `colored_text`, which sets font, colour and scale for one item and then
 * undoes them. Where a background must fit text of unknown size, the text is laid out first on an
 * upper draw channel and the fill goes into the lower one from the measured rectangle. Clickable
 * widgets pair their painting with an invisible button and answer through `Response`. The
 * selection a list last followed is remembered in ImGui's state storage.
 */
#include "ui/widgets.hpp"

#include "ui/dialog_keys.hpp"
#include "ui/display.hpp"
#include "ui/style.hpp"
#include "keys.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <string>

namespace tallowin::ui {

using app::Rgba;
namespace style = app::style;

std::string shown(std::string_view text) { return keys::display_shortcut(text).str(); }

namespace {
// Rounds to the nearest whole number and clamps before the cast, as converting an out-of-range
// float to an integer is undefined: 127.5 gives 128, 300 gives 255.
std::uint8_t channel(float v) { return static_cast<std::uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f)); }
ImU32 col(Rgba c) { return style::to_imgui(c); }
} // namespace

// Alpha is scaled with the colour, so the result is more see-through as well as darker: an opaque
// 255 at 0.22 becomes 56.
Rgba dimmed(Rgba c, float f) { return {channel(c.r * f), channel(c.g * f), channel(c.b * f), channel(c.a * f)}; }
// Offsets are plain pixels, without the UI scale. The halo is drawn first so that the dot lies on
// top of it.
void status_dot(ImDrawList* dl, ImVec2 c, Rgba color, bool halo) {
    if (halo) dl->AddRectFilled({c.x - 9, c.y - 9}, {c.x + 9, c.y + 9}, col(dimmed(color, 0.22f)), 4);
    dl->AddRectFilled({c.x - 4.5f, c.y - 4.5f}, {c.x + 4.5f, c.y + 4.5f}, col(color), 2);
}

Rgba lightened(Rgba c, float t) {
    return {channel(c.r + (255 - c.r) * t), channel(c.g + (255 - c.g) * t), channel(c.b + (255 - c.b) * t), c.a};
}
Rgba with_alpha(Rgba c, std::uint8_t alpha) { return {c.r, c.g, c.b, alpha}; }

float text_width(ImFont* font, float size, std::string_view text) {
    // A null font measures 0, which `glyph_width` turns into its fallback. Below, the huge maximum
    // width and the wrap width of 0 keep the text from being broken, and passing the end pointer
    // means the view needs no terminator.
    if (!font) return 0;
    return font->CalcTextSizeA(size, 1e9f, 0.0f, text.data(), text.data() + text.size()).x;
}

float glyph_width(float size) {
    ImFont* mono = app::fonts::get(app::fonts::Family::Monospace, size);
    const float w = text_width(mono, size, "M");
    return w <= 0.1f ? 0.6f * size : w;
}

// The cutting is left to `truncate_to_width`, which gets `text_width` in this font as its ruler,
// so the result matches what is later drawn in the same font and size.
std::string truncate_label_to_width(ImFont* font, float size, std::string_view text, float width) {
    return truncate_to_width([&](std::string_view s) { return text_width(font, size, s); }, text, width);
}

// Only ever raises the flag, so a cancel already set elsewhere in the frame survives; the caller
// clears it.
void cancel_button(bool& cancel) {
    if (shortcut_label("cancel", "esc", 13).clicked) cancel = true;
}

// The ID comes from the shown label, so two buttons with the same label in one ID scope would
// clash; the caller must push an ID around them.
Response shortcut_label(std::string_view label, std::string_view hint, float size, std::optional<float> min_width,
                        bool enabled, std::optional<float> min_height, LabelAlign align) {
    const float scale = style::ui_scale();
    const float px = size * scale;
    ImFont* font = style::proportional(size);
    const std::string text = shown(label);
    const std::string hint_text = shown(hint);
    const Rgba neon = app::current_theme_colors().accents.neon;
    // Padding is 8 points on each side and the minimums can only enlarge the button, so the label
    // always fits. At size 13 and scale 2 the text is 26 pixels high and the button at least 42.
    const float w = std::max(text_width(font, px, text) + 16 * scale, min_width.value_or(0) * scale);
    const float h = std::max(px + 8 * scale, min_height.value_or(0) * scale);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::PushID(text.c_str());
    Response r;
    if (enabled) {
        const bool pressed_now = ImGui::InvisibleButton("##chip", {w, h});
        // The mouse counts when it goes down, whereas the button itself reports on release. Its
        // own result is therefore passed only to `pressed_by_keyboard`, not taken as a click.
        r.clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) || pressed_by_keyboard(pressed_now);
        r.hovered = ImGui::IsItemHovered();
    } else {
        // Takes the same room as the button, so the layout does not shift when the label is
        // disabled. `r` stays false throughout, hence no highlight and no tooltip.
        ImGui::Dummy({w, h});
    }
    // Asks about the last item, so it has to come before any other item is submitted.
    const bool pressed = enabled && ImGui::IsItemActive();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    Rgba ink = enabled ? neon : dimmed(neon, 0.35f);
    if (enabled && (r.hovered || pressed)) {
        dl->AddRectFilled(pos, {pos.x + w, pos.y + h}, col(with_alpha(neon, pressed ? 90 : 50)), 5);
        dl->AddRect(pos, {pos.x + w, pos.y + h}, col(dimmed(neon, 0.75f)), 5);
        ink = lightened(neon, 0.35f);
        ink.a = 255;
    }
    const float tw = text_width(font, px, text);
    const float left = align == LabelAlign::Left ? 8 * scale : (w - tw) / 2;
    dl->AddText(font, px, {pos.x + left, pos.y + (h - px) / 2}, col(ink), text.c_str());
    // The "%s" keeps a percent sign in the hint from being read as a format.
    if (r.hovered && !hint_text.empty()) ImGui::SetTooltip("%s", hint_text.c_str());
    ImGui::PopID();
    return r;
}

bool fold_toggle(Side side, bool folded, std::string_view name) {
    const bool left = side == Side::Left;
    // The arrow points the way the panel's edge will move: a left panel shows "«" when open and
    // "»" when folded, a right panel the reverse. As the glyph also gives the button its ID, an
    // open left and a folded right panel need separate ID scopes.
    const char* glyph = (left != folded) ? "«" : "»";
    const std::string hint = folded ? "open the " + std::string(name) + " · or drag its edge"
                                    : "fold the " + std::string(name) + " down to a rail · or drag its edge narrow";
    return shortcut_label(glyph, hint, 12).clicked;
}

// `font` must not be null, as its size is read here.
void colored_text(ImFont* font, float px, Rgba color, std::string_view text, bool wrap) {
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, col(color));
    // The font is scaled from the size it was built at to the one wanted: 12 pixels from a
    // 16-pixel font is 0.75. Afterwards the window's scale is set to 1, not to what it was before.
    ImGui::SetWindowFontScale(font->FontSize > 0 ? px / font->FontSize : 1.0f);
    if (wrap) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrap) ImGui::PopTextWrapPos();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void colored(Rgba color, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(color));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

void card_text(std::string_view text, Rgba color) {
    const auto& c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The text must be laid out before the card's size is known, yet lie above the fill, so it
    // goes into channel 1 and the fill into channel 0. This uses the draw list's own splitter,
    // which cannot nest: do not call this while the list is already split.
    dl->ChannelsSplit(2);
    dl->ChannelsSetCurrent(1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos({start.x + 6 * s, start.y + 4 * s});
    ImGui::BeginGroup();
    colored_text(style::proportional(12), 12 * s, color, text, false);
    ImGui::EndGroup();
    const ImVec2 max = ImGui::GetItemRectMax();
    dl->ChannelsSetCurrent(0);
    dl->AddRectFilled(start, {max.x + 6 * s, max.y + 4 * s}, col(c.surfaces.bg_deep), 3);
    dl->AddRect(start, {max.x + 6 * s, max.y + 4 * s}, col(c.borders.idle), 3);
    dl->ChannelsMerge();
    // Moves the cursor to the card's bottom edge and registers its full width with an item of no
    // height. At scale 1, text of 100 by 15 pixels makes a card of 112 by 23.
    ImGui::SetCursorScreenPos({start.x, max.y + 4 * s});
    ImGui::Dummy({max.x + 6 * s - start.x, 0});
}

void muted_label(std::string_view text) {
    colored_text(style::proportional(12), 12 * style::ui_scale(), app::current_theme_colors().text.fg_muted, text, true);
}

void small_muted_label(std::string_view text) { small_label(app::current_theme_colors().text.fg_muted, text); }

// `font_size` is passed on as pixels, without the UI scale that goes with the point sizes given to
// `proportional`.
void small_label(Rgba color, std::string_view text) {
    colored_text(style::font(style::TextStyle::Small), style::font_size(style::TextStyle::Small), color, text, true);
}

void section_heading(std::string_view title, std::optional<std::string_view> note) {
    const Rgba ghost = app::current_theme_colors().text.fg_ghost;
    // Lowers the text to the baseline of framed widgets, so the heading lines up with a button or
    // field put on the same line.
    ImGui::AlignTextToFramePadding();
    colored_text(style::font(style::TextStyle::Small), style::font_size(style::TextStyle::Small), ghost,
                 "// " + std::string(title), false);
    if (note) {
        ImGui::SameLine();
        colored_text(style::proportional(11), 11 * style::ui_scale(), ghost, *note, false);
    }
}

void bullet_line(std::string_view text, Rgba color) {
    const float s = style::ui_scale();
    // An indent of 8 points; the `SameLine` after it adds no spacing of its own. The text is one
    // item placed after the dot, so its wrapped lines start under its first letter and not under
    // the dot.
    ImGui::Dummy({8 * s, 0});
    ImGui::SameLine(0, 0);
    colored_text(style::proportional(12), 12 * s, color, "·", false);
    ImGui::SameLine();
    ImGui::BeginGroup();
    colored_text(style::proportional(12), 12 * s, color, text, true);
    ImGui::EndGroup();
}

void divider() {
    const float w = ImGui::GetContentRegionAvail().x;
    // Read before the `Dummy`, which moves the cursor on. The line runs through the middle of the
    // 5-point strip: at scale 2 that is 5 pixels down in 10.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float h = 5 * style::ui_scale();
    ImGui::Dummy({w, h});
    ImGui::GetWindowDrawList()->AddLine({p.x, p.y + h / 2}, {p.x + w, p.y + h / 2},
                                        col(app::current_theme_colors().borders.idle), 1.0f);
}

void settings_heading(std::string_view text) {
    colored_text(style::font(style::TextStyle::Body), style::font_size(style::TextStyle::Body),
                 app::current_theme_colors().text.fg_ghost, text, false);
}

void settings_row(std::string_view text) {
    colored_text(style::font(style::TextStyle::Body), style::font_size(style::TextStyle::Body),
                 app::current_theme_colors().text.fg_bright, text, false);
}

// Unlike the heading and the row, a note wraps at the window's edge.
void settings_note(std::string_view text) {
    colored_text(style::font(style::TextStyle::Body), style::font_size(style::TextStyle::Body),
                 app::current_theme_colors().accents.neon, text, true);
}

// Call it for the selected item only: called for each row, the remembered index would change every
// time and the view would keep being moved.
void follow_selection(std::size_t index, float ratio) {
    ImGuiStorage* kept = ImGui::GetStateStorage();
    // The key is hashed with the ID stack, so lists at different levels remember their selections
    // apart, while two at the same level would share one.
    const ImGuiID key = ImGui::GetID("##followed-selection");
    const int now = static_cast<int>(std::min<std::size_t>(index, static_cast<std::size_t>(INT32_MAX)));
    // No index can equal the default of -1, so the first call counts as a change and a newly shown
    // list goes to its selection.
    if (kept->GetInt(key, -1) == now) return;
    kept->SetInt(key, now);
    // An item partly in view counts as visible and does not scroll the list.
    if (!ImGui::IsItemVisible()) ImGui::SetScrollHereY(ratio);
}

Response choice_row(bool chosen, std::string_view title, std::string_view description) {
    const auto& c = app::current_theme_colors();
    const std::string text = std::string(chosen ? "◉" : "○") + " " + std::string(title) + " — " + std::string(description);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    colored_text(style::proportional(12.5f), 12.5f * style::ui_scale(), chosen ? c.accents.neon : c.text.fg_muted, text,
                 true);
    // The text is drawn first because its wrapped height decides the clickable area; the cursor
    // then returns to the start and the button is laid over it.
    const ImVec2 end = ImGui::GetItemRectMax();
    ImGui::SetCursorScreenPos(start);
    Response r;
    // Named by its title alone: the keyboard's focus stays on the row it chose.
    const std::string id(title);
    ImGui::PushID(id.c_str());
    // ImGui does not accept an invisible button of zero size, hence the minimum of 1 pixel.
    ImGui::InvisibleButton("##choice", {std::max(1.0f, end.x - start.x), std::max(1.0f, end.y - start.y)});
    ImGui::PopID();
    r.clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    r.hovered = ImGui::IsItemHovered();
    // Concerns the last item, so it must stay after the button.
    if (keyboard_focus_on_item()) mark_focused_item();
    return r;
}

void two_line_label(std::string_view text, Rgba color) {
    const float px = 12 * style::ui_scale();
    ImFont* font = style::proportional(12);
    const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    // Fill the first row by width, give the rest to the second row, cut with "…".
    std::string first(text);
    std::string rest;
    if (text_width(font, px, text) > width) {
        const std::string cut = truncate_label_to_width(font, px, text, width);
        // "…" takes three bytes in UTF-8. "alpha beta gamma" cut to "alpha be…" keeps 8 bytes; the
        // last space among them is at 5, so the first row gets "alpha " and the second starts at
        // "beta".
        std::size_t keep = cut.size() >= 3 ? cut.size() - 3 : 0;  // without the "…"
        const std::size_t space = std::string_view(text).substr(0, keep).rfind(' ');
        // With no space to break at, the word itself is split. A space at position 0 does not
        // count, as it would leave the first row blank.
        if (space != std::string_view::npos && space > 0) keep = space + 1;
        first = std::string(text.substr(0, keep));
        rest = truncate_label_to_width(font, px, text.substr(keep), width);
    }
    colored_text(font, px, color, first, false);
    if (!rest.empty()) colored_text(font, px, color, rest, false);
}

void text_label(Rgba color, std::string_view text, float size, float wrap_width) {
    const float px = size * style::ui_scale();
    ImFont* font = style::proportional(size);
    ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, col(color));
    ImGui::SetWindowFontScale(font->FontSize > 0 ? px / font->FontSize : 1.0f);
    // The wrap position is measured from the window's left, so the cursor is added: 200 pixels
    // wide from x 20 wraps at 220. A negative position turns wrapping off.
    ImGui::PushTextWrapPos(wrap_width > 0 ? ImGui::GetCursorPosX() + wrap_width : -1.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void themed_label(std::string_view text, float width) {
    const auto& c = app::current_theme_colors();
    const float s = style::ui_scale();
    const float across = 8 * s, down = 6 * s;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // A splitter of its own: the caller may be drawing into split channels.
    ImDrawListSplitter layers;
    layers.Split(dl, 2);
    layers.SetCurrentChannel(dl, 1);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    // Never below 1, because `text_label` takes 0 as "do not wrap". A width of 200 at scale 1
    // leaves 184 for the text.
    const float room = std::max(1.0f, (width > 0 ? width : ImGui::GetContentRegionAvail().x) - 2 * across);
    ImGui::SetCursorScreenPos({start.x + across, start.y + down});
    ImGui::BeginGroup();
    text_label(c.accents.amber, text, 12, room);
    ImGui::EndGroup();
    const ImVec2 end{ImGui::GetItemRectMax().x + across, ImGui::GetItemRectMax().y + down};
    layers.SetCurrentChannel(dl, 0);
    dl->AddRectFilled(start, end, col(c.surfaces.bg_panel), 3);
    dl->AddRect(start, end, col(c.accents.amber), 3, 0, 1);
    layers.Merge(dl);
    // One item over the whole frame replaces the text as the last item, so a caller's hover test
    // or `SameLine` sees the note with its padding.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({end.x - start.x, end.y - start.y});
}

} // namespace tallowin::ui

namespace tallowin::hud {

// Draws straight into the window's draw list and leaves the layout cursor alone. Sides under 16
// pixels would make the cut corners cross, as each cut is at least 8.
void panel_frame(float left, float top, float right, float bottom, app::Rgba outline, app::Rgba bracket,
                 app::Rgba title_color, bool highlighted, std::string_view title) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float w = right - left, h = bottom - top, m = std::min(w, h);
    // Cut and bracket length follow the shorter side within limits: at 400 by 200 the cut is 16
    // and the length 24, which leaves brackets running 8 pixels along the edges.
    const float cut = std::clamp(0.08f * m, 8.0f, 22.0f);
    const ImVec2 pts[8] = {{left + cut, top},     {right - cut, top},   {right, top + cut},   {right, bottom - cut},
                           {right - cut, bottom}, {left + cut, bottom}, {left, bottom - cut}, {left, top + cut}};
    dl->AddPolyline(pts, 8, app::style::to_imgui(outline), ImDrawFlags_Closed, highlighted ? 1.4f : 1.0f);
    const float len = std::clamp(0.12f * m, 10.0f, 26.0f);
    const float bw = highlighted ? 2.0f : 1.4f;
    const ImU32 bc = app::style::to_imgui(bracket);
    // Brackets run along each cut corner and on along the edges.
    const float along = std::max(0.0f, len - cut);
    // Each corner takes two strokes: three points for one edge and the diagonal, then two for the
    // other edge. The loops below pass the point count by hand, so an array must keep its length.
    const ImVec2 tl[3] = {{left, top + cut + along}, {left, top + cut}, {left + cut, top}};
    const ImVec2 tl2[2] = {{left + cut, top}, {left + cut + along, top}};
    const ImVec2 tr[3] = {{right - cut - along, top}, {right - cut, top}, {right, top + cut}};
    const ImVec2 tr2[2] = {{right, top + cut}, {right, top + cut + along}};
    const ImVec2 br[3] = {{right, bottom - cut - along}, {right, bottom - cut}, {right - cut, bottom}};
    const ImVec2 br2[2] = {{right - cut, bottom}, {right - cut - along, bottom}};
    const ImVec2 bl[3] = {{left + cut + along, bottom}, {left + cut, bottom}, {left, bottom - cut}};
    const ImVec2 bl2[2] = {{left, bottom - cut}, {left, bottom - cut - along}};
    for (const ImVec2* p : {tl, tr, br, bl}) dl->AddPolyline(p, 3, bc, ImDrawFlags_None, bw);
    for (const ImVec2* p : {tl2, tr2, br2, bl2}) dl->AddPolyline(p, 2, bc, ImDrawFlags_None, bw);
    if (highlighted && w >= 80) {
        // Three ticks around the middle of the top edge, 10.8 pixels apart at a width of 80 and
        // never more than 14.
        const float spacing = std::min(0.18f * w, 24.0f) / 3 + 6;
        const float mid = left + w / 2;
        const ImU32 tick = app::style::to_imgui(ui::dimmed(bracket, 0.6f));
        for (int i = -1; i <= 1; ++i)
            dl->AddLine({mid + i * spacing, top - 3}, {mid + i * spacing, top + 3}, tick, 1.0f);
    }
    if (title.empty()) return;
    const float px = app::style::font_size(app::style::TextStyle::Small);
    ImFont* font = app::style::font(app::style::TextStyle::Small);
    // Keeps the title clear of the brackets, with 4 pixels to spare on each side: 312 of 400
    // pixels when cut and length are 16 and 24. If nothing of the title fits, no backing is drawn
    // either.
    const float room = w - 2 * (cut + len) - 8;
    const std::string text = ui::truncate_label_to_width(font, px, title, room);
    if (text.empty()) return;
    const float x = left + cut + len + 4;
    const float tw = ui::text_width(font, px, text);
    // The title is centred on the top edge, so this fill covers the outline, and any tick it
    // reaches, behind the letters. It must come after those lines and before the text.
    dl->AddRectFilled({x - 3, top - px / 2}, {x + tw + 3, top + px / 2},
                      app::style::to_imgui(app::current_theme_colors().surfaces.bg_deep));
    dl->AddText(font, px, {x, top - px / 2}, app::style::to_imgui(title_color), text.c_str());
}

} // namespace tallowin::hud
