/*
 * Draws the modal agent list for one frame at a time and hands back the agent picked in that
 * frame. agent_picker_frame first takes the fetch's answer into the picker, then draws the window
 * through picker_ui, which filters, moves the selection and calls rows_ui. Rows are pairs of agent
 * index and score, so a click or the selection is a position in the filtered rows and is mapped
 * back to picker.agents only at the end. The AgentPicker passed in keeps the query, selection and
 * open flag between frames.
 */
#include "views/agent_picker/agent_picker.hpp"

#include "torvane/agent_picker.hpp"
#include "views/agent_tile/agent_tile.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "ui/display.hpp"
#include "ui/fuzzy.hpp"
#include "ui/search_rank.hpp"
#include "ui/style.hpp"
#include "ui/veil.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace tallowin::views::agent_picker {
namespace {

namespace style = app::style;
using torvane::AgentSummary;

// `at` is in screen pixels already scaled by the caller, while `points` is scaled here. The end
// pointer is passed along, so the text need not end in a null.
void picker_mono(ImDrawList* dl, float points, ImVec2 at, app::Rgba colour, std::string_view text) {
    dl->AddText(style::monospace(points), points * style::ui_scale(), at, style::to_imgui(colour), text.data(),
                text.data() + text.size());
}

// How many characters of `char_width` points fit in `space`: 20 points at 8.4 give 2. Any positive
// space yields at least 1, and zero or negative space yields 0, which also keeps a negative float
// out of the cast to size_t.
std::size_t fitting_chars(float space, float char_width) {
    if (space <= 0) return 0;
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(space / char_width)));
}

// The row clicked, if any.
std::optional<std::size_t> rows_ui(const std::vector<AgentSummary>& agents,
                                   const std::vector<std::pair<std::size_t, long>>& rows, std::size_t selected) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AgentSummary& agent = agents[rows[i].first];
        const bool is_selected = i == selected;
        const ImVec2 a = ImGui::GetCursorScreenPos();
        // ImGui asserts on an invisible button of zero width, hence the floor of one pixel.
        const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
        // The rows share one button label, so the row's position tells their ids apart.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("##agent-row", {w, 38 * s})) clicked = i;
        ImGui::PopID();
        const ImVec2 z{a.x + w, a.y + 38 * s};
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // All four channels are scaled by 0.18 and truncated, so a channel at 255 becomes 45.
        if (is_selected) {
            app::Rgba faded = c.accents.neon;
            faded.r = static_cast<std::uint8_t>(faded.r * 0.18f);
            faded.g = static_cast<std::uint8_t>(faded.g * 0.18f);
            faded.b = static_cast<std::uint8_t>(faded.b * 0.18f);
            faded.a = static_cast<std::uint8_t>(faded.a * 0.18f);
            dl->AddRectFilled(a, z, style::to_imgui(faded), 2 * s);
            dl->AddRect(a, z, style::to_imgui(c.accents.neon), 2 * s, 0, 1 * s);
        }
        // The name's room is worked out in unscaled points with an estimated 6.6 points per status
        // character. For "active" that is 6 * 6.6 + 16 = 55.6; a 300 point row then leaves 300 -
        // 16 - 55.6 = 228.4, or 27 characters at 8.4 each.
        const float status_width = static_cast<float>(ui::char_count(agent.status)) * 11 * 0.6f + 16;
        const float space = w / s - 16 - status_width;
        const std::string name = base::ellipsize(agent_tile::header_title(agent.name, agent.tag), fitting_chars(space, 8.4f));
        picker_mono(dl, 14, {a.x + 8 * s, a.y + 4 * s}, is_selected ? c.accents.neon : c.text.fg_bright, name);
        if (!agent.description.empty())
            picker_mono(dl, 11, {a.x + 8 * s, a.y + 25 * s}, c.text.fg_muted, description_text(agent.description, space));
        // The status is placed by its measured width, not the estimate above, so its right edge
        // sits 8 points inside the row.
        const float sw = ui::text_width(style::monospace(11), 11 * s, agent.status);
        picker_mono(dl, 11, {z.x - 8 * s - sw, a.y + 6 * s}, agent_tile::status_color(agent.status, c), agent.status);
    }
    return clicked;
}

// The rows are found after the field took this frame's typing: the list
// drawn, and the row Enter takes, are those of the query as it now stands.
std::vector<std::pair<std::size_t, long>> picker_ui(torvane::AgentPicker& picker, const palette::ListKeys& keys,
                                                    float window_height, std::optional<std::size_t>& clicked) {
    const app::ThemeColors c = app::current_theme_colors();
    const float s = style::ui_scale();
    ImGui::Dummy({0, 2 * s});
    ui::small_label(c.accents.neon, "// torvane :: jack into an agent");
    ImGui::Dummy({0, 2 * s});
    palette::query_field("torvane_picker_query", picker.generation, ">>> filter by name", picker.query);
    auto rows = filtered(picker.agents, picker.query);
    // The selection is worked out against the count after filtering, so it must come after
    // filtered() and before the rows are drawn.
    picker.selected = palette::keyed_selection(picker.selected, rows.size(), keys);
    palette::separator(6);
    // Loading hides an error, and either one hides the list, so `clicked` can only be set in the
    // branch that draws rows.
    if (picker.loading) {
        ui::small_label(c.text.fg_muted, "· fetching agents…");
    } else if (picker.error) {
        ui::colored_text(ImGui::GetFont(), ImGui::GetFontSize(), c.accents.danger, "✗ " + *picker.error, true);
    } else if (!rows.empty()) {
        // Never so tall that the key hints below fall out of the window.
        const float room = ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeightWithSpacing() - 8 * s;
        // Heights are compared in pixels: a 420 point window asks for 320 points and a 160 point
        // one for the minimum of 80, each cut to `room`.
        ImGui::BeginChild("##torvane-agents", {0, std::min(std::max(80.0f, window_height - 100) * s, room)});
        clicked = rows_ui(picker.agents, rows, picker.selected);
        ImGui::EndChild();
    } else {
        ui::small_label(c.text.fg_ghost, picker.agents.empty() ? "(no agents available)" : "(no match)");
    }
    palette::separator(6);
    ImGui::PushFont(style::font(app::style::TextStyle::Monospace));
    ui::colored(c.text.fg_muted, "↑↓ nav · ⏎ jack in · esc bail");
    ImGui::PopFont();
    return rows;
}

} // namespace

// `filter` has to arrive in lower case, because only the agent's name and tag are lowered here;
// filtered() sees to that.
long match_score(const AgentSummary& agent, std::string_view filter) {
    if (filter.empty()) return 0;
    const std::string name = platform::text::ascii_lower(agent.name);
    const std::string full = name + "#" + platform::text::ascii_lower(agent.tag);
    // The better of the bare name and "name#tag" counts, so a filter can match on the tag alone or
    // run across the "#".
    long score = std::max(text::fuzzy_score(name, filter), text::fuzzy_score(full, filter));
    if (score < 0) return score;
    // The bonuses look at the name only and add up: a name that starts with the filter also
    // contains it and gains 80, one that merely contains it gains 50, and a match through the tag
    // gains none.
    if (name.find(filter) != std::string::npos) score += 50;
    if (name.starts_with(filter)) score += 30;
    return score;
}

std::vector<std::pair<std::size_t, long>> filtered(const std::vector<AgentSummary>& agents, std::string_view query) {
    const std::string filter = search::normalize_query(query);
    std::vector<std::pair<std::size_t, long>> out;
    for (std::size_t i = 0; i < agents.size(); ++i)
        if (const long score = match_score(agents[i], filter); score >= 0) out.emplace_back(i, score);
    // With an empty filter every score is 0, so the stable sort leaves the list as it came.
    std::ranges::stable_sort(out, [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

// The limit of 68 characters takes over from about 449 points (68 * 6.6); below that the space
// decides.
std::string description_text(std::string_view description, float space) {
    return base::ellipsize(description, std::min<std::size_t>(68, fitting_chars(space, 6.6f)));
}

std::optional<AgentSummary> agent_picker_frame(torvane::AgentPicker& picker, torvane::TorvaneShared& shared,
                                               const palette::ListKeys& keys) {
    // Taken before anything is drawn, so an answer that has arrived shows in this same frame, and
    // is collected even if Escape closes the picker.
    picker.take_result(shared);
    // Escape wins over Enter in the same frame and returns before any window or style is pushed.
    if (keys.escape) {
        picker.open = false;
        return std::nullopt;
    }
    const float s = style::ui_scale();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Sizes are reckoned in points and scaled back when set. A 1100 by 720 display at scale 1
    // gives a window of 560 by 420; a tiny display still gets 240 by 160.
    const float sw = display.x / s, sh = display.y / s;
    const float w = std::max(240.0f, std::min(560.0f, sw - 24));
    const float h = std::max(160.0f, std::min({420.0f, sh - 100, sh - 24}));
    const app::ThemeColors c = app::current_theme_colors();
    app::paint_veil("##torvane-picker-veil");
    ImGui::SetNextWindowPos({display.x / 2, 80 * s}, ImGuiCond_Always, {0.5f, 0});
    ImGui::SetNextWindowSize({w * s, h * s}, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, style::to_imgui(c.accents.cyan));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    ImGui::Begin("torvane agents", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar);
    std::optional<std::size_t> chosen;
    const auto rows = picker_ui(picker, keys, h, chosen);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    // Read after picker_ui, since the selection and the rows must belong to the same query. Enter
    // overrides a click made in the same frame, and does nothing while agents are still loading.
    if (keys.enter && !rows.empty() && !picker.loading) chosen = picker.selected;
    if (!chosen || rows.empty()) return std::nullopt;
    picker.open = false;
    return picker.agents[rows[*chosen].first];
}

} // namespace tallowin::views::agent_picker
