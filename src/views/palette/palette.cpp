/*
 * Draws the command palette as a box over a veil and turns keys and clicks into the command to
 * run. Each frame palette_frame opens the box and palette_ui fills it: the query field takes the
 * typing, the commands are ranked against the new text, the selection is moved and held within the
 * result, and only then are the rows drawn. The matches go back to palette_frame, which needs them
 * to resolve Enter. A match holds an index into COMMANDS, so the texts given to the ranking have
 * to keep that table's order. Choosing the keyboard reference sets the flag for the sheet that
 * reference_frame draws.
 */
#include "views/palette/palette.hpp"

#include "ui/display.hpp"
#include "views/keybinding_reference/keybinding_reference.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/veil.hpp"
#include "ui/widgets.hpp"
#include "base/text.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

namespace tallowin::palette {
namespace {

namespace style = app::style;
using app::COMMANDS;

ImU32 col(app::Rgba c) { return style::to_imgui(c); }

// `points` is scaled here, but `at` must already be in screen pixels. The text goes straight to
// the draw list and takes no room in the layout.
void mono_text(ImDrawList* dl, float points, ImVec2 at, app::Rgba colour, std::string_view text) {
    const float px = points * style::ui_scale();
    dl->AddText(style::monospace(points), px, at, col(colour), text.data(), text.data() + text.size());
}

// Wrapped at the window's right edge.
void label(std::string_view text, app::Rgba colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(colour));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Measures at the width label() wraps to, so the height set aside for the footer matches what is
// drawn later. Call it in the same window and with the same font.
float wrapped_height(std::string_view text) {
    return ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, ImGui::GetContentRegionAvail().x).y;
}

void palette_list(const std::vector<search::Match>& matches, bool headings, std::size_t selection, float row_height,
                  std::optional<app::CommandId>& chosen) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    std::string_view last_group;
    for (std::size_t p = 0; p < matches.size(); ++p) {
        const app::CommandSpec& row = COMMANDS[matches[p].index];
        // A heading is drawn where the group differs from the row above, so commands of one group
        // have to be adjacent to share one.
        if (headings && row.group != last_group) {
            if (p > 0) ImGui::Dummy({0, 4 * s});
            label("// " + std::string(row.group), c.text.fg_ghost);
            last_group = row.group;
        }
        const bool selected = p == selection;
        const ImVec2 a = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        ImGui::PushID(static_cast<int>(p));
        // The button reserves the row's space and takes the click, and the visible row is painted
        // over it. Dear ImGui rejects a size of zero, hence the minimum width of 1.
        ImGui::InvisibleButton("##row", {std::max(w, 1.0f), row_height * s});
        const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
        ImGui::PopID();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 z{a.x + w, a.y + row_height * s};
        if (selected) {
            dl->AddRectFilled(a, z, style::to_imgui(style::scaled(style::opaque(c.accents.neon), 0.18f)), 2 * s);
            dl->AddRect(a, z, col(c.accents.neon), 2 * s, 0, 1.0f * s);
        }
        const std::string shortcut = ui::shown(row.keys);
        // Dividing by the scale gives points, the unit label_budget works in. Two characters go to
        // the marker, or to the spaces in its place, so names do not shift when the selection
        // moves.
        const std::size_t budget = label_budget(w / s, ui::char_count(shortcut));
        const std::string text = (selected ? "▸ " : "  ") + base::ellipsize(row.name, budget >= 2 ? budget - 2 : 0);
        mono_text(dl, 14, {a.x + 8 * s, a.y + 5 * s}, selected ? c.accents.neon : c.text.fg_bright, text);
        const float sw = ui::text_width(style::monospace(12), 12 * s, shortcut);
        mono_text(dl, 12, {z.x - 8 * s - sw, a.y + 7 * s}, c.accents.cyan, shortcut);
        if (clicked) chosen = row.id;
        if (selected) ui::follow_selection(p);
    }
}

// The rows are found after the field took this frame's typing: the list
// drawn, and the row Enter runs, are those of the query as it now stands.
std::vector<search::Match> palette_ui(PaletteFields& st, const ListKeys& keys, std::optional<app::CommandId>& chosen) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImGui::Dummy({0, 2 * s});
    label("// command palette", c.accents.magenta);
    ImGui::Dummy({0, 2 * s});
    query_field("palette_query", st.open_counter, ">>> filter actions", st.query);
    const std::vector<search::Match> matches = palette_matches(st.query);
    // Typing can shorten the list, so the selection is brought back into range before the help
    // text, the rows and Enter use it.
    st.selection = keyed_selection(st.selection, matches.size(), keys);
    separator(6);
    const bool headings = base::trim(st.query).empty();
    const std::string help =
        matches.empty() ? std::string("type to filter actions; ↑↓ navigate, ⏎ run, esc cancel")
                        : ui::shown(COMMANDS[matches[std::min(st.selection, matches.size() - 1)].index].help);
    constexpr std::string_view hints = "↑↓ nav · ⏎ run · esc bail";
    // The rows take what the help lines below them leave, however many lines the help wraps to.
    const float gap = ImGui::GetStyle().ItemSpacing.y;
    // (The separator's stroke and Dear ImGui's rounding take a pixel each.)
    const float footer = 8 * s + wrapped_height(help) + wrapped_height(hints) + 4 * gap + 2;
    ImGui::BeginChild("##palette-rows", {0, std::max(ImGui::GetContentRegionAvail().y - footer, 28 * s)}, false);
    palette_list(matches, headings, st.selection, 28, chosen);
    ImGui::EndChild();
    separator(6);
    label(help, c.text.fg_muted);
    ImGui::Dummy({0, 2 * s});
    label(hints, c.text.fg_ghost);
    return matches;
}

} // namespace

void separator(float spacing) {
    const float s = style::ui_scale();
    // Dear ImGui adds its item spacing after each Dummy, so it is taken off the height beforehand.
    ImGui::Dummy({0, spacing / 2 * s - ImGui::GetStyle().ItemSpacing.y});
    ImGui::Separator();
    ImGui::Dummy({0, spacing / 2 * s - ImGui::GetStyle().ItemSpacing.y});
}

void query_field(const char* name, std::uint64_t counter, const char* hint, std::string& query) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImGui::PushID(name);
    // The counter is part of the field's id, so a new value makes Dear ImGui treat it as a new
    // field, without the old cursor or undo state.
    ImGui::PushID(static_cast<int>(counter));
    const ImGuiID id = ImGui::GetID("##query");
    // Takes the focus back whenever the field is not active, so typing reaches the query even
    // after a click elsewhere. The id has to be computed under both pushed ids to match the
    // field's, and the focus call applies to the next widget.
    if (ImGui::GetActiveID() != id) ImGui::SetKeyboardFocusHere();
    ImFont* font = style::monospace(16);
    ImGui::PushFont(font);
    // The font may be baked at another size than the one wanted; the ratio corrects that. Baked at
    // 16 with a UI scale of 2, it is 2.
    ImGui::SetWindowFontScale(font->FontSize > 0 ? 16 * s / font->FontSize : 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, col(c.accents.neon));
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##query", hint, &query);
    ImGui::PopStyleColor();
    // The font scale belongs to the window and would enlarge everything drawn after the field.
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopFont();
    ImGui::PopID();
    ImGui::PopID();
}

std::size_t keyed_selection(std::size_t selection, std::size_t count, const ListKeys& keys) {
    // A selection of 5 in a list cut to 3 becomes 2. The empty list is handled first because count
    // - 1 would wrap around.
    selection = count == 0 ? 0 : std::min(selection, count - 1);
    if (keys.down) selection = search::step_selection(selection, count, 1);
    if (keys.up) selection = search::step_selection(selection, count, -1);
    return selection;
}

ListKeys read_list_keys(const app::InputFrame& input) {
    ListKeys k;
    for (const auto& e : input.events) {
        const auto* key = std::get_if<app::ev::Key>(&e);
        // Releases are skipped. The flags do not count presses, so two Downs within one input
        // frame move the selection by one step.
        if (!key || !key->pressed) continue;
        if (key->key == app::Key::Escape) k.escape = true;
        if (key->key == app::Key::Enter) k.enter = true;
        if (key->key == app::Key::Down || (key->key == app::Key::N && key->mods.ctrl)) k.down = true;
        if (key->key == app::Key::Up || (key->key == app::Key::P && key->mods.ctrl)) k.up = true;
    }
    return k;
}

std::vector<search::Match> palette_matches(std::string_view query) {
    std::vector<search::Texts> texts;
    texts.reserve(COMMANDS.size());
    for (const auto& c : COMMANDS) texts.push_back({c.name, c.help});
    return search::rank_commands(query, texts);
}

std::size_t label_budget(float strip_width, std::size_t shortcut_chars) {
    // Takes off 8 points of margin on each side, the shortcut at 7.2 a character and a 14-point
    // gap. For a strip of 600 and a shortcut of 2 characters, 555.6 is left, and at 8.4 a
    // character that is 66.
    const float room = strip_width - 16 - (static_cast<float>(shortcut_chars) * 7.2f + 14);
    if (room <= 0) return 0;
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(room / 8.4f)));
}

BoxSize box_size(float window_w, float window_h) {
    float w = std::min(620.0f, window_w - 24);
    // The box starts 80 points down, so taking off 100 leaves 20 below it. A 1000 by 700 window
    // gives 620 by 460; in a very small one the minimum of 240 by 160 wins, even if it does not
    // fit.
    float h = std::min({460.0f, window_h - 100, window_h - 24});
    return {std::max(w, 240.0f), std::max(h, 160.0f)};
}

std::optional<app::CommandId> palette_frame(PaletteFields st, const ListKeys& keys) {
    // Returns before anything is drawn, so Escape also wins over an Enter in the same frame.
    if (keys.escape) {
        st.open = false;
        st.reference = false;
        return std::nullopt;
    }
    const float s = style::ui_scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const BoxSize box = box_size(display.x / s, display.y / s);
    const app::ThemeColors c = app::current_theme_colors();
    app::paint_veil("##palette-veil");
    ImGui::SetNextWindowPos({display.x / 2, 80 * s}, ImGuiCond_Always, {0.5f, 0});
    ImGui::SetNextWindowSize({box.w * s, box.h * s}, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, col(c.accents.neon));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    std::optional<app::CommandId> chosen;
    ImGui::Begin("⌘K", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
    const std::vector<search::Match> matches = palette_ui(st, keys, chosen);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);

    // Enter replaces a row clicked in the same frame. The selection is a valid index here because
    // palette_ui has already held it within these matches.
    if (keys.enter && !matches.empty()) chosen = COMMANDS[matches[st.selection].index].id;
    if (!chosen) return std::nullopt;
    // The reference leaves `open` as it is, while every other command closes the palette. The id
    // is returned in both cases.
    if (*chosen == app::CommandId::KeyboardReference) {
        st.reference = true;
    } else {
        st.open = false;
        st.reference = false;
    }
    return chosen;
}

void reference_frame(PaletteFields st, bool escape_pressed) {
    if (escape_pressed) {
        st.open = false;
        st.reference = false;
        return;
    }
    app::paint_veil("##reference-veil");
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // A true result from the window closes the sheet and the palette together, just as Escape does
    // above.
    if (app::keybinding_window(display.x, display.y, false)) {
        st.open = false;
        st.reference = false;
    }
}

} // namespace tallowin::palette
