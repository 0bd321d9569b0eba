/*
 * Turns the COMMANDS and KEYBOARD_ONLY tables into the on-screen reference and the rows for
 * --help, so both follow the same source. keybinding_reference_lines keeps the table's order and
 * is built anew each time keybinding_reference_ui draws, while help_key_rows gathers each group
 * into one block. keybinding_window hosts the drawing in a centred window and joins Escape and the
 * close chip into one answer for its caller.
 */
#include "views/keybinding_reference/keybinding_reference.hpp"

#include "views/commands.hpp"
#include "ui/style.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <algorithm>

namespace tallowin::app {

std::vector<ReferenceLine> keybinding_reference_lines() {
    using K = ReferenceLine::Kind;
    std::vector<ReferenceLine> lines;
    std::string_view group;
    for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
        const CommandSpec& c = COMMANDS[i];
        // A heading comes whenever the group differs from the command before, so a group that
        // stands in two places in the table gets two headings. The test for the first index gives
        // the first command a heading even if its group name is empty.
        if (i == 0 || c.group != group) lines.push_back({K::Heading, {}, "// " + std::string(c.group)});
        group = c.group;
        lines.push_back({K::Command, ui::shown(c.keys), std::string(c.name)});
        lines.push_back({K::Help, {}, "    " + ui::shown(c.help)});
    }
    // keybinding_reference_ui compares with this exact text to widen the gap above it, so the two
    // must change together.
    lines.push_back({K::Heading, {}, "// keyboard-only"});
    for (const KeyboardOnly& k : KEYBOARD_ONLY) lines.push_back({K::KeyboardOnly, ui::shown(k.keys), std::string(k.what)});
    return lines;
}

std::vector<cli::KeyRow> help_key_rows() {
    // The dash in a command's keys marks one without a chord.
    constexpr std::string_view kNoChord = "—";
    // Each group once, where its first command stands, with all its chords.
    std::vector<std::string_view> groups;
    // Commands without a chord are passed over before the group is added, so a group with no
    // chords at all gets no heading.
    for (const CommandSpec& c : COMMANDS)
        if (c.keys != kNoChord && std::ranges::find(groups, c.group) == groups.end()) groups.push_back(c.group);
    std::vector<cli::KeyRow> rows;
    for (const std::string_view group : groups) {
        // Empty keys mark the row as a heading.
        rows.push_back({{}, std::string(group)});
        // The whole table is read again for each group, which brings together commands that stand
        // apart in it.
        for (const CommandSpec& c : COMMANDS)
            if (c.group == group && c.keys != kNoChord) rows.push_back({std::string(c.keys), std::string(c.name)});
    }
    rows.push_back({{}, "keyboard-only"});
    for (const KeyboardOnly& k : KEYBOARD_ONLY) rows.push_back({std::string(k.keys), std::string(k.what)});
    return rows;
}

namespace {

// Wrapped at the right edge of the window it is drawn in; a line that starts
// beside a key cell wraps under its own start.
void text(ImFont* font, float px, Rgba color, const std::string& s) {
    ImGui::PushFont(font);
    // The scale brings the font from its own size to `px`: 26 pixels from a font of size 13 is a
    // scale of 2. A font size of 0 would divide by zero, so it keeps 1.
    ImGui::SetWindowFontScale(font->FontSize > 0 ? px / font->FontSize : 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(color));
    ImGui::PushTextWrapPos(0.0f);
    // Drawn unformatted, so a percent sign in a help text stays a plain character.
    ImGui::TextUnformatted(s.c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // The scale belongs to the window and not to the font stack, so PopFont doesn't undo it and
    // later text would inherit it.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
}

// The keys in a 250 × 18 point cell, centred.
void key_cell(ImFont* font, float px, Rgba color, const std::string& keys) {
    const float s = style::ui_scale();
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // The dummy alone takes up the space; the keys are painted over it without moving the cursor.
    // Names therefore start at the same x, however wide their keys are.
    ImGui::Dummy({250 * s, 18 * s});
    const float w = ui::text_width(font, px, keys);
    ImGui::GetWindowDrawList()->AddText(font, px, {pos.x + (250 * s - w) / 2, pos.y + (18 * s - px) / 2},
                                        style::to_imgui(color), keys.c_str());
    ImGui::SameLine();
    // Lowers the text that follows by the same amount as the keys, so both stand on one line: 2
    // pixels for 14 pixel text at scale 1.
    ImGui::SetCursorScreenPos({ImGui::GetCursorScreenPos().x, pos.y + (18 * s - px) / 2});
}

} // namespace

void keybinding_reference_ui(float width, float height, bool& close) {
    const ThemeColors c = current_theme_colors();
    const float s = style::ui_scale();
    ImFont* mono = style::font(style::TextStyle::Monospace);
    const float px = style::font_size(style::TextStyle::Monospace);
    ImGui::PushItemWidth(width);
    text(mono, px, c.accents.neon, "// keybinding reference");
    ImGui::Dummy({0, 4 * s});
    // The list takes what the footer (a gap and the line with the close chip) leaves.
    const ImGuiStyle& st = ImGui::GetStyle();
    const float footer = 6 * s + 2 * st.ItemSpacing.y + std::max(px, 13 * s + 8 * s);
    // In a short window the list keeps up to 80 points, even if the footer is then pushed down.
    const float list_height = std::max(ImGui::GetContentRegionAvail().y - footer, std::min(80 * s, height));
    ImGui::BeginChild("##reference-list", {0, list_height}, false);
    using K = ReferenceLine::Kind;
    for (const ReferenceLine& line : keybinding_reference_lines()) {
        switch (line.kind) {
        case K::Heading:
            ImGui::Dummy({0, (line.text == "// keyboard-only" ? 6.0f : 4.0f) * s});
            text(mono, px, c.text.fg_ghost, line.text);
            break;
        case K::Command:
            key_cell(mono, px, c.accents.cyan, line.keys);
            text(mono, px, c.text.fg_bright, line.text);
            break;
        case K::Help:
            text(mono, px, c.text.fg_muted, line.text);
            ImGui::Dummy({0, 2 * s});
            break;
        case K::KeyboardOnly:
            key_cell(mono, px, c.accents.cyan, line.keys);
            text(mono, px, c.text.fg_muted, line.text);
            break;
        }
    }
    ImGui::EndChild();
    ImGui::Dummy({0, 6 * s});  // the separator: the non-interactive stroke is none
    text(mono, px, c.text.fg_muted, ui::shown("esc to close · ⌘K to reopen the palette"));
    ImGui::SameLine();
    const float chip_w = ui::text_width(style::proportional(13), 13 * s, "close") + 16 * s;
    // Places the chip at the right edge, but never left of where the hint ends, so the two don't
    // overlap in a narrow window.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - chip_w));
    if (ui::shortcut_label("close", "esc", 13).clicked) close = true;
    ImGui::PopItemWidth();
}

bool keybinding_window(float content_width, float content_height, bool escape_pressed) {
    // Returns before any push or Begin, so nothing is drawn in this frame and nothing has to be
    // popped.
    if (escape_pressed) return true;
    const ThemeColors c = current_theme_colors();
    // The outer max wins over the window's room: a content width of 1000 gives 620, 500 gives 476,
    // and 200 gives 240, which is wider than the content.
    const float w = std::max(std::min(620.0f, content_width - 24), 240.0f);
    const float h = std::max(std::min(content_height - 100, 500.0f), 160.0f);
    // Size and position apply to the next window begun, so both must come before Begin. The pivot
    // of one half puts the window's centre on the given point.
    ImGui::SetNextWindowSize({w, h}, ImGuiCond_Always);
    ImGui::SetNextWindowPos({content_width / 2, content_height / 2}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, style::to_imgui(c.accents.magenta));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    bool close = false;
    ImGui::Begin("tallowin — keybindings", nullptr, ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    // The padding on both sides is taken off: 620 with a padding of 8 leaves 604.
    keybinding_reference_ui(w - 2 * ImGui::GetStyle().WindowPadding.x, h, close);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    return close;
}

} // namespace tallowin::app
