/*
 * Draws the rows afresh in each call from the figures the caller passes in and keeps nothing
 * between frames. The daemon::tile helpers choose the wording and the tone, and the code here
 * turns the tone into a theme colour and lays out the text. Control runs from status_column to
 * budget_line for the gauge, and the returned delay is set by the status line alone.
 */
#include "views/daemon/status_column.hpp"

#include "daemon/tile/frame.hpp"
#include "daemon/tile/rows.hpp"
#include "ui/display.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace tallowin::views::daemon_view {
namespace {

namespace rows = daemon::tile;

// Asked for while the status line is idle; in other states the column names no time for the next
// frame.
constexpr std::chrono::milliseconds kIdleRepaint{18'000};

app::Rgba tone_color(rows::StatusTone tone, const app::ThemeColors& theme) {
    switch (tone) {
    case rows::StatusTone::Amber: return theme.accents.amber;
    case rows::StatusTone::Cyan: return theme.accents.cyan;
    case rows::StatusTone::Bright: return theme.text.fg_bright;
    case rows::StatusTone::Muted: return theme.text.fg_muted;
    }
    // Reached by a value outside the cases above. With no default in the switch, a compiler can
    // still warn about a tone that has no case.
    return theme.text.fg_muted;
}

} // namespace

void budget_line(const daemon::tile::BudgetFigures& b, bool cost_unknown) {
    const app::ThemeColors theme = app::current_theme_colors();
    const bool near = rows::budget_is_near(b.calls_this_hour, b.hourly_cap, b.spent_usd, b.daily_cap_usd);
    ui::colored(near ? theme.accents.amber : theme.text.fg_muted,
                tallowin::budget::summary_text({.spent_today = b.spent_usd,
                                                .daily_budget = b.daily_cap_usd,
                                                .calls_last_hour = b.calls_this_hour,
                                                .hourly_budget = b.hourly_cap,
                                                .cost_unknown = cost_unknown}));
    // IsItemHovered looks at the item drawn last, so this has to follow the summary text directly.
    // The "%s" keeps a percent sign in the figures from being read as a format.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", rows::budget_hover(b).c_str());
}

std::optional<std::chrono::milliseconds> status_column(const StatusInputs& in) {
    const app::ThemeColors theme = app::current_theme_colors();
    std::optional<std::chrono::milliseconds> repaint;

    const rows::StatusLine line = rows::status_line(in.transcript, in.activity, in.persona_revision, in.now);
    // A waiting choice is a sentence; a narrow column wraps it rather than cut it.
    ImGui::PushTextWrapPos(0.0f);
    ui::colored(tone_color(line.tone, theme), fmt::format("{} {}", line.glyph, line.text));
    ImGui::PopTextWrapPos();
    if (line.idle) repaint = kIdleRepaint;

    const std::string mood = rows::mood_word(in.traits);
    if (in.sparkle)
        ui::colored(theme.accents.magenta, fmt::format("feels: ✦ {}", mood));
    else
        ui::colored(theme.text.fg_bright, fmt::format("feels: {}", mood));
    // Before the first call there is no cost to show, and the mood stands alone on its row.
    if (in.usage.calls > 0) {
        ImGui::SameLine();
        ui::colored(theme.accents.cyan,
                    rows::cost_text(in.usage.cost_usd) +
                        rows::cache_text(in.usage.input, in.usage.cache_read, in.usage.cache_write));
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", rows::usage_hover(in.usage, in.context).c_str());
    }

    ui::colored(theme.text.fg_muted, in.ambient ? "ambient on" : "on request only");
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", "On, it watches what's happening and checks in without being asked. Off, it only "
                                "answers what you type. Settings → daemon → on its own.");
    // SameLine is called only when a gauge follows; without one, whatever is drawn next starts a
    // row of its own.
    if (in.budget) {
        ImGui::SameLine();
        budget_line(*in.budget, in.cost_unknown);
    }
    return repaint;
}

} // namespace tallowin::views::daemon_view
