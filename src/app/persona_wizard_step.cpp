#include "app/persona_wizard_step.hpp"
#include "app/log_targets.hpp"

#include "app/app.hpp"
#include "app/face_handoff.hpp"
#include "app/views_frame.hpp"
#include "base/log.hpp"
#include "views/daemon/persona_wizard.hpp"
#include "views/palette/palette.hpp"


namespace tallowin::app {
namespace {

constexpr std::chrono::milliseconds kBusyRepaint{120};

} // namespace

std::filesystem::path wizard_avatar_file(const App& app) { return face_folder(app) / "avatar.zeln"; }

void adopt_persona(App& app, daemon::persona::AdoptRequest request) {
    if (!app.set_assistant_enabled(true))
        base::log::warn(kTabsLog, "persona :: adopted a persona but the assistant failed to boot");
    if (app.workers.services.daemon)
        app.workers.services.daemon->adopt_persona(
            {.name = request.name, .traits = request.traits, .identity = request.identity_md});
    if (request.use_drawn_face) switch_face(app, "persona :: failed to persist avatar_mode: {}");
}

void persona_wizard_step(App& app, Frame& frame) {
    auto& wizard = app.views.persona_wizard;
    if (!wizard.open) return;
    wizard.take_events();
    if (palette::read_list_keys(frame.input()).escape) {
        wizard.reset();
        // The Escape closed the window; the tile that gets the keyboard back must not see it.
        take_enter_and_escape(frame.input());
        return;
    }
    const Vec2f display = frame.display_size();
    auto shown = views::persona_wizard::window(display.x, display.y, wizard, wizard_avatar_file(app));
    if (wizard.busy) frame.request_repaint_after(kBusyRepaint);
    if (shown.repaint_after) frame.request_repaint_after(*shown.repaint_after);
    if (shown.close) {
        wizard.reset();
        return;
    }
    if (shown.adopt) adopt_persona(app, std::move(*shown.adopt));
}

} // namespace tallowin::app
