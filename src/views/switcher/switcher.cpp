/*
 * Draws one frame of a searchable list of entries and reports which one the user picked.
 * switcher_frame takes the typing, has switcher_matches rank the entries, moves the selection and
 * lets switcher_list draw the rows and catch clicks. The selection counts rows in the ranked
 * matches, while the Outcome holds positions in the entries, so each result is translated through
 * a match's index. The remaining functions work out row texts and times without drawing.
 */
#include "views/switcher/switcher.hpp"

#include "ui/display.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"
#include "views/quit_dialog/quit_dialog.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace tallowin::switcher {
namespace {

namespace style = app::style;
using Clock = std::chrono::steady_clock;

ImU32 col(app::Rgba c) { return style::to_imgui(c); }

// Passes both ends of the text because a string_view need not end in a null.
void label(std::string_view text, app::Rgba colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// If the first row's match has index 3, clicking that row gives chosen = 3, not 0.
void switcher_list(const std::vector<search::Match>& matches, const std::vector<Entry>& entries,
                   std::optional<std::size_t> active, std::size_t selection, Outcome& out) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    const float w14 = ui::glyph_width(14 * s), w11 = ui::glyph_width(11 * s);
    for (std::size_t p = 0; p < matches.size(); ++p) {
        const Entry& e = entries[matches[p].index];
        const bool selected = p == selection;
        // Closed entries leave tab_index at 0 by default, so without the kind test they would look
        // active whenever the first tab is. An empty active equals no index.
        const bool is_active = e.kind == Entry::Kind::Open && active == e.tab_index;
        const ImVec2 a = ImGui::GetCursorScreenPos();
        const float w = ImGui::GetContentRegionAvail().x;
        ImGui::PushID(static_cast<int>(p));
        // ImGui asserts on a button of zero width, hence the minimum of 1.
        ImGui::InvisibleButton("##row", {std::max(w, 1.0f), 26 * s},
                               ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) out.chosen = matches[p].index;
        if (ImGui::IsItemClicked(ImGuiMouseButton_Middle)) out.to_end = matches[p].index;
        ImGui::PopID();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 z{a.x + w, a.y + 26 * s};
        if (selected) {
            dl->AddRectFilled(a, z, style::to_imgui(style::scaled(style::opaque(c.accents.neon), 0.18f)), 2 * s);
            dl->AddRect(a, z, col(c.accents.neon), 2 * s, 0, 1.0f * s);
        }
        // Active wins over selected, as in row_text; a row that is both still shows the selection
        // by its frame.
        const app::Rgba title_colour = is_active                           ? c.accents.magenta
                                       : selected                          ? c.accents.neon
                                       : e.kind == Entry::Kind::Open       ? c.text.fg_bright
                                                                           : c.text.fg_muted;
        const std::string second = secondary_text(e);
        // The secondary text is measured first and kept whole; the title is cut to what is left.
        const std::size_t budget = title_budget(w, ui::char_count(second), w14, w11);
        const std::string title = ui::truncate_chars(row_text(e, is_active, selected), budget);
        dl->AddText(style::monospace(14), 14 * s, {a.x + 8 * s, a.y + 4 * s}, col(title_colour), title.c_str());
        if (!second.empty()) {
            const float sw = ui::text_width(style::monospace(11), 11 * s, second);
            dl->AddText(style::monospace(11), 11 * s, {z.x - 8 * s - sw, a.y + 6 * s},
                        col(e.kind == Entry::Kind::Open ? c.accents.cyan : c.accents.amber), second.c_str());
        }
    }
}

} // namespace

// Index 2, "build" and idle give "★ 3: build". The number is part of the label, so it is searched
// too.
std::string open_label(std::size_t index, std::string_view title, bool idle) {
    return fmt::format("{}{}: {}", idle ? "★ " : "", index + 1, title);
}

// Uses the quit dialog's own measure, so both agree on which tabs are idle.
bool idle_too_long(Clock::time_point last_output, Clock::time_point now, std::uint64_t idle_after_min) {
    return app::quit::activity(last_output, now, idle_after_min).idle;
}

std::uint64_t minutes_left(Clock::time_point closed_at, Clock::time_point now, std::uint64_t reopen_window_min) {
    // Capped before the conversion, so that a huge setting can't overflow the time arithmetic.
    const auto window = std::chrono::minutes(std::min<std::uint64_t>(reopen_window_min, 1440));
    const auto left = closed_at + window - now;
    // Must come before the cast to unsigned, where a negative rest would turn into a huge number.
    if (left <= Clock::duration::zero()) return 0;
    const auto seconds = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(left).count());
    // 119.8 seconds left become 120, and (120 + 59) / 60 is 2; 120.2 become 121, which gives 3.
    return (seconds + 59) / 60;
}

std::string secondary_text(const Entry& e) {
    // Minutes are rounded up, so 1 means at most sixty seconds and 0 that the time has passed.
    if (e.kind == Entry::Kind::Closed)
        return e.minutes_left < 2 ? std::string("closed · under a minute left")
                                  : fmt::format("closed · {} min left", e.minutes_left);
    if (!e.folder) return {};
    const std::size_t n = ui::char_count(*e.folder);
    if (n <= 50) return *e.folder;
    // Counted in characters but cut at a byte offset, so a multi-byte character isn't split. With
    // 60 characters the first 11 go, and the ellipsis plus 49 make 50.
    return "…" + e.folder->substr(ui::char_offset(*e.folder, n - 49));
}

std::string row_text(const Entry& e, bool active, bool selected) {
    // Each prefix is two characters wide, so labels don't shift as the selection moves.
    std::string out = active ? "● " : selected ? "▸ " : "  ";
    if (e.local_machine) out += "⌂ ";
    if (e.kind == Entry::Kind::Closed) out += "↺ ";
    return out + e.label;
}

// With w = 560, 20 secondary characters, w14 = 8.4 and w11 = 6.6, room is 560 - 16 - 132 - 12 =
// 400, and 400 / 8.4 gives 47. Room never goes below 0, since a negative float can't be cast to an
// unsigned size.
std::size_t title_budget(float w, std::size_t secondary_chars, float w14, float w11) {
    const float room = std::max(w - 8 - 8 - static_cast<float>(secondary_chars) * w11 - 12, 0.0f);
    return w14 > 0 ? static_cast<std::size_t>(std::floor(room / w14)) : 0;
}

// The texts are built in the order of the entries, so a match's index is a position in entries. A
// missing folder is searched as empty text.
std::vector<search::Match> switcher_matches(std::string_view query, const std::vector<Entry>& entries,
                                            std::optional<std::size_t> active) {
    std::vector<search::SwitcherTexts> texts;
    texts.reserve(entries.size());
    for (const Entry& e : entries)
        texts.push_back({e.label, e.folder ? std::string_view(*e.folder) : std::string_view(),
                         e.kind == Entry::Kind::Closed, e.kind == Entry::Kind::Open && active == e.tab_index});
    return search::rank_switcher(query, texts);
}

// The fields are references, so writing to st changes the caller's state although it is passed by
// value.
Outcome switcher_frame(SwitcherFields st, const std::vector<Entry>& entries, std::optional<std::size_t> active,
                       const palette::ListKeys& keys) {
    Outcome out;
    // Escape comes before everything else: nothing is drawn, and an Enter in the same frame is
    // ignored.
    if (keys.escape) {
        st.open = false;
        return out;
    }
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos({display.x / 2, 80 * s}, ImGuiCond_Always, {0.5f, 0});
    ImGui::SetNextWindowSize({560 * s, 420 * s}, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, col(c.accents.magenta));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    ImGui::Begin("⌘P", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
    ImGui::Dummy({0, 2 * s});
    label("// jack into a session", c.accents.neon);
    ImGui::Dummy({0, 2 * s});
    palette::query_field("switcher_query", st.open_counter, ">>> grep target (title or cwd)", st.query);
    // Found after the field took this frame's typing: the rows drawn, and the
    // one Enter jumps to, are those of the query as it now stands.
    const std::vector<search::Match> matches = switcher_matches(st.query, entries, active);
    st.selection = palette::keyed_selection(st.selection, matches.size(), keys);
    palette::separator(6);
    // Keeps 40 free below the rows for the separator and the key hints, which therefore don't
    // scroll with the list.
    ImGui::BeginChild("##switcher-rows", {0, std::min(360 * s, ImGui::GetContentRegionAvail().y - 40 * s)}, false);
    switcher_list(matches, entries, active, st.selection, out);
    ImGui::EndChild();
    palette::separator(6);
    label("↑↓ nav · ⏎ jack in · esc bail · MMB kill", c.text.fg_muted);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);

    // Runs after the rows, so Enter wins over a click in the same frame. The selection must be
    // below the number of matches here, which is why it is updated after matching. If "t" and
    // Enter arrive together after "set", the match for "sett" is chosen.
    if (keys.enter && !matches.empty()) out.chosen = matches[st.selection].index;
    // A middle click sets just to_end and leaves the switcher open.
    if (out.chosen) st.open = false;
    return out;
}

} // namespace tallowin::switcher
