/*
 * Draws the Daemon's face as one square: backdrop, then the picture chosen by the mode, then the
 * frame and caption. Animation time for the wispet is kept in the view between frames, while the
 * ZELN avatar is played by its own object there. The returned delay tells the caller when to draw
 * again; nothing means that no further frame is due.
 */
#include "views/daemon/face.hpp"

#include "daemon/face/wispet.hpp"
#include "daemon/face/zeln_avatar.hpp"
#include "daemon/tile/frame.hpp"
#include "daemon/tile/rows.hpp"
#include "ui/style.hpp"
#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"
#include "views/daemon/face_painter.hpp"

#include <fmt/format.h>
#include <imgui.h>


namespace tallowin::views::daemon_view {
namespace {

using Clock = std::chrono::steady_clock;
namespace wispet = daemon::wispet;

// The alpha is set outright, so the ink is opaque whatever the theme colour carries.
app::Rgba accent_ink(const app::ThemeColors& theme) {
    app::Rgba c = ui::lightened(theme.accents.neon, 0.35f);
    c.a = 255;
    return c;
}

std::optional<std::chrono::milliseconds> draw_wispet(tab::DaemonView& view, std::string_view activity,
                                                     daemon::face::Painter& painter,
                                                     const daemon::face::PaintRect& rect) {
    const auto& anim = wispet::anim_for(activity);
    const Clock::time_point now = Clock::now();
    // The clock restarts when the animation's name changes, not the activity: two activities that
    // share an animation continue it without a jump.
    if (view.scene != anim.name) {
        view.scene = std::string(anim.name);
        view.scene_since = now;
    }
    const auto elapsed = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now - view.scene_since).count());
    const auto shown = wispet::frame_at(anim, elapsed);
    if (shown.frame) wispet::draw_frame(painter, rect, *shown.frame);
    // No due time means the picture holds still, so no repaint is asked for.
    if (!shown.due) return std::nullopt;
    return daemon::tile::repaint_delay(*shown.due);
}

void draw_placeholder(const daemon::face::PaintRect& rect, const app::ThemeColors& theme) {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    dl->AddCircleFilled(centre, 28.0f, app::style::to_imgui(accent_ink(theme)));
    constexpr const char* kHint = "no face yet — press \"face\"";
    const ImVec2 size = ImGui::CalcTextSize(kHint);
    dl->AddText({centre.x - size.x / 2, rect.bottom - 18.0f - size.y / 2}, app::style::to_imgui(theme.text.fg_muted),
                kHint);
}

} // namespace

std::optional<std::chrono::milliseconds> face(tab::DaemonView& view, const FaceInputs& in, float side) {
    const app::ThemeColors theme = app::current_theme_colors();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Reserves the square in the layout, since painting into the draw list does not move the
    // cursor.
    ImGui::Dummy({side, side});
    const daemon::face::PaintRect rect{at.x, at.y, at.x + side, at.y + side};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled({rect.left, rect.top}, {rect.right, rect.bottom}, app::style::to_imgui(theme.surfaces.bg_deep));
    dl->PushClipRect({rect.left, rect.top}, {rect.right, rect.bottom}, true);
    ImGuiFacePainter painter(*dl, ImGui::GetIO().DisplayFramebufferScale.x);
    std::optional<std::chrono::milliseconds> next;
    // An unknown mode, or "zeln" without a loaded avatar, paints no picture; the backdrop, frame
    // and caption still appear.
    if (in.mode == "pixel") {
        next = draw_wispet(view, in.activity, painter, rect);
    } else if (in.mode == "zeln" && view.avatar) {
        // The mood is set before playing, so this frame already uses it.
        view.avatar->set_mood(daemon::tile::mood_activity(in.mood));
        if (auto due = view.avatar->play(painter, rect)) next = daemon::tile::repaint_delay(*due);
    } else if (in.mode == "none") {
        draw_placeholder(rect, theme);
    }
    // Ended before the frame is drawn, so the border and caption are not cut at the square's edge.
    dl->PopClipRect();
    hud::panel_frame(rect.left, rect.top, rect.right, rect.bottom, theme.accents.cyan, accent_ink(theme),
                     theme.accents.cyan, false,
                     fmt::format("{} // {}", in.name, daemon::tile::caption_word(in.mood)));
    return next;
}

} // namespace tallowin::views::daemon_view
