/*
 * Judges from last-output times which tabs are active or idle, words the result, and draws the
 * quit confirmation one frame at a time. count_active and idle_to_close both go through
 * activity(), which gets its limit from threshold_seconds, so the number shown and the tabs picked
 * for closing follow one rule. quit_modal keeps no state of its own: the caller owns the focus
 * index, passes it in on each frame and gets the choice back as the return value.
 */
#include "views/quit_dialog/quit_dialog.hpp"

#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/veil.hpp"
#include "ui/widgets.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <limits>

namespace tallowin::app::quit {

std::uint64_t threshold_seconds(std::uint64_t idle_after_min) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    // Compared before multiplying, because unsigned multiplication would wrap to a small threshold
    // and make busy tabs look idle.
    return idle_after_min > kMax / 60 ? kMax : idle_after_min * 60;
}

Activity activity(Clock::time_point last_output, Clock::time_point now, std::uint64_t idle_after_min) {
    const std::uint64_t threshold = threshold_seconds(idle_after_min);
    // An output time ahead of now counts as zero silence. A negative span would turn into a huge
    // number in the unsigned cast below and make the tab idle.
    const auto elapsed = now > last_output ? now - last_output : Clock::duration::zero();
    const auto whole = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    // Tells 15 min from 15 min and 1 ns: both have 900 whole seconds, but only the second has a
    // remainder and is idle.
    const bool fraction = elapsed - std::chrono::seconds(whole) > Clock::duration::zero();
    return {whole < threshold, whole > threshold || (whole == threshold && fraction)};
}

// Tabs silent for exactly the threshold are left out here and in idle_to_close, so the two results
// need not add up to the number of tabs.
std::size_t count_active(std::span<const Clock::time_point> last_outputs, Clock::time_point now,
                         std::uint64_t idle_after_min) {
    return static_cast<std::size_t>(std::count_if(last_outputs.begin(), last_outputs.end(), [&](auto t) {
        return activity(t, now, idle_after_min).active;
    }));
}

std::vector<std::size_t> idle_to_close(std::span<const Clock::time_point> last_outputs, Clock::time_point now,
                                       std::uint64_t idle_after_min) {
    std::vector<std::size_t> out;
    // The test comes before the decrement, so the body sees size - 1 down to 0, and an empty list
    // is skipped without the unsigned index wrapping.
    for (std::size_t i = last_outputs.size(); i-- > 0;)
        if (activity(last_outputs[i], now, idle_after_min).idle) out.push_back(i);
    return out;
}

std::string active_line(std::size_t active, std::uint64_t idle_after_min) {
    // Dividing the threshold back gives the minutes actually applied, which differ from the
    // argument once it saturates.
    return fmt::format("{} tab{} active in the last {} min.", active, active == 1 ? "" : "s",
                       threshold_seconds(idle_after_min) / 60);
}

std::string unkept_line(const Unkept& unkept) {
    return fmt::format("{}'s last changes are not on its disk ({}); quitting now loses them.", unkept.machine,
                       unkept.why);
}

DialogSize dialog_size(float window_width, std::size_t unkept) {
    // The height is limited to 150 and then raised to the 160 minimum; each
    // machine's line wraps to a few lines of its own.
    constexpr float kUnkeptLine = 48.0f;
    // Two machines give 160 + 2 × 48 = 256 in height.
    return {std::clamp(window_width - 24, 240.0f, 420.0f),
            std::max(std::min(150.0f, 160.0f), 160.0f) + kUnkeptLine * static_cast<float>(unkept)};
}

Choice quit_modal(float window_width, float window_height, std::size_t active, std::uint64_t idle_after_min,
                  std::span<const Unkept> unkept, const ui::DialogKeys& keys, std::size_t& focus) {
    // Leaves before anything is pushed or drawn and before the focus moves; cancel also wins over
    // a take in the same frame.
    if (keys.cancel) return Choice::Cancel;
    focus = ui::moved_focus(focus, kChoices.size(), keys.move);
    const ThemeColors c = current_theme_colors();
    const float s = style::ui_scale();
    paint_veil("##quit-veil");
    // The limits hold in unscaled units, so the width is divided by the scale here and the result
    // multiplied by it below.
    const DialogSize size = dialog_size(window_width / s, unkept.size());
    ImGui::SetNextWindowPos({window_width / 2, window_height / 2}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSize({size.w * s, size.h * s}, ImGuiCond_Always);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style::to_imgui(c.surfaces.bg_modal));
    ImGui::PushStyleColor(ImGuiCol_Border, style::to_imgui(c.accents.magenta));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.5f);
    // Read after the focus has moved, so a move and a take in one frame choose the new button.
    Choice choice = keys.take ? kChoices[focus] : Choice::None;
    ImGui::Begin("tallowin_quit_modal", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(c.accents.neon));
    ImGui::TextUnformatted("// quit tallowin?");
    ImGui::PopStyleColor();
    ImGui::Dummy({0, 6 * s});
    ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(c.text.fg_bright));
    ImGui::TextUnformatted(active_line(active, idle_after_min).c_str());
    ImGui::PopStyleColor();
    if (!unkept.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, style::to_imgui(c.accents.magenta));
        for (const Unkept& machine : unkept) {
            ImGui::Dummy({0, 4 * s});
            // The text goes in through "%s" because a percent sign in a machine's name or reason
            // would otherwise be read as a format.
            ImGui::TextWrapped("%s", unkept_line(machine).c_str());
        }
        ImGui::PopStyleColor();
    }
    ImGui::Dummy({0, 10 * s});
    struct Button {
        const char* label;
        const char* hint;
        float width;
    };
    // Must stay in the order of kChoices, since a click on button i returns kChoices[i]. The
    // shared size doesn't check the order.
    constexpr std::array<Button, kChoices.size()> kButtons{{
        {"quit", "close every tab and exit (⌘Q)", 80.0f},
        {"close idle only", "reap the idle tabs and stay open", 130.0f},
        {"cancel", "never mind (esc)", 80.0f},
    }};
    for (std::size_t i = 0; i < kButtons.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        const bool clicked = ui::shortcut_label(kButtons[i].label, kButtons[i].hint, 13, kButtons[i].width).clicked;
        if (i == focus) ui::mark_focused_item();
        // A choice already taken by key stands over a click in the same frame.
        if (clicked && choice == Choice::None) choice = kChoices[i];
    }
    ImGui::End();
    ImGui::PopStyleVar();
    // Matches the two colours pushed before Begin; an unequal count would leak styles into later
    // windows.
    ImGui::PopStyleColor(2);
    return choice;
}

} // namespace tallowin::app::quit
