// The persona wizard's frame step and the adoption of the persona it saved.

#include "app/persona_wizard_step.hpp"
#include "app/log_targets.hpp"

#include "app/app.hpp"
#include "app/face_handoff.hpp"
#include "app/views_frame.hpp"
#include "base/log.hpp"
#include "views/daemon/persona_wizard.hpp"
#include "views/palette/palette.hpp"


namespace tallowin::app {

std::filesystem::path wizard_avatar_file(const Workers& workers, const FaceHandoff& face) {
    return face_folder(workers, face) / "avatar.zeln";
}

void App::adopt_persona(daemon::persona::AdoptRequest request) {
    if (!set_assistant_enabled(true))
        base::log::warn(kTabsLog, "persona :: adopted a persona but the assistant failed to boot");
    if (workers.services.daemon)
        workers.services.daemon->adopt_persona(
            {.name = request.name, .traits = request.traits, .identity = request.identity_md});
    if (request.use_drawn_face) switch_face(prefs, views, "persona :: failed to persist avatar_mode: {}");
    if (request.ambient) persist_daemon_ambient(*request.ambient);
}

void App::persona_wizard_step(Frame& frame) {
    auto& wizard = views.persona_wizard;
    if (!wizard.open || !views.in_front(FrontWindow::PersonaWizard)) return;
    wizard.take_events();
    if (palette::read_list_keys(frame.input()).escape) {
        wizard.reset();
        // The Escape closed the window; the tile that gets the keyboard back must not see it.
        take_enter_and_escape(frame.input());
        return;
    }
    const Vec2f display = frame.display_size();
    auto shown =
        views::persona_wizard::window(display.x, display.y, wizard, wizard_avatar_file(workers, views.face_handoff));
    if (shown.repaint_after) frame.request_repaint_after(*shown.repaint_after);
    if (shown.close) {
        wizard.reset();
        return;
    }
    if (shown.adopt) adopt_persona(std::move(*shown.adopt));
}

} // namespace tallowin::app
