#include "views/daemon/status_column.hpp"

#include "daemon/tile/rows.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace tallowin::views::daemon_view {
namespace {

namespace rows = daemon::tile;

constexpr std::chrono::milliseconds kIdleRepaint{18'000};

void colored(const std::string& text, app::Rgba color) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(app::style::to_imgui(color)));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

app::Rgba tone_color(rows::StatusTone tone, const app::ThemeColors& theme) {
    switch (tone) {
    case rows::StatusTone::Amber: return theme.accents.amber;
    case rows::StatusTone::Cyan: return theme.accents.cyan;
    case rows::StatusTone::Bright: return theme.text.fg_bright;
    case rows::StatusTone::Muted: return theme.text.fg_muted;
    }
    return theme.text.fg_muted;
}

} // namespace

std::optional<std::chrono::milliseconds> status_column(const StatusInputs& in) {
    const app::ThemeColors theme = app::current_theme_colors();
    std::optional<std::chrono::milliseconds> repaint;

    const rows::StatusLine line = rows::status_line(in.transcript, in.activity, in.persona_revision, in.now);
    colored(fmt::format("{} {}", line.glyph, line.text), tone_color(line.tone, theme));
    if (line.idle) repaint = kIdleRepaint;

    const std::string mood = rows::mood_word(in.traits);
    if (in.sparkle) colored(fmt::format("feels: ✦ {}", mood), theme.accents.magenta);
    else colored(fmt::format("feels: {}", mood), theme.text.fg_bright);
    if (in.usage.calls > 0) {
        ImGui::SameLine();
        colored(rows::cost_text(in.usage.cost_usd) +
                    rows::cache_text(in.usage.input, in.usage.cache_read, in.usage.cache_write),
                theme.accents.cyan);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", fmt::format("{} calls · {} in · {} out · {} cache read · {} cache write",
                                                in.usage.calls, in.usage.input, in.usage.output,
                                                in.usage.cache_read, in.usage.cache_write)
                                        .c_str());
    }

    colored(in.ambient ? "ambient on" : "on request only", theme.text.fg_muted);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", "On, it watches what's happening and checks in without being asked. Off, it only "
                                "answers what you type. Settings → daemon → on its own.");
    return repaint;
}

} // namespace tallowin::views::daemon_view
