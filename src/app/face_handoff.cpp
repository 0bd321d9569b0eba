// The face gallery's frame, the face switch, the tiles' face requests and the name the face shows.

#include "app/face_handoff.hpp"
#include "app/log_targets.hpp"

#include "app/app.hpp"
#include "app/views_frame.hpp"
#include "daemon/face/presets.hpp"
#include "views/daemon/avatar_picker_window.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "ui/display.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace tallowin::app {
namespace {

// Runs the face gallery and applies the face chosen there or asked for by a tile, and supplies the
// words and name the floating face shows. face_gallery_step turns keys into gallery state before
// gallery_window draws it, and an installed preset then goes through switch_face. Both switch_face
// and App::face_request_step change the settings in memory first and save them afterwards.
// face_folder decides for the gallery and the name lookup alike which folder holds the face.
constexpr std::size_t kBubbleChars = 220;

using std::chrono::seconds;
namespace face = daemon::face;

bool pressed(const InputEvent& e, Key key) {
    const auto* k = std::get_if<ev::Key>(&e);
    return k && k->pressed && k->key == key;
}

std::optional<face::Arrow> arrow_of(const InputEvent& e) {
    const auto* k = std::get_if<ev::Key>(&e);
    if (!k || !k->pressed) return std::nullopt;
    switch (k->key) {
    case Key::Left: return face::Arrow::Left;
    case Key::Right: return face::Arrow::Right;
    case Key::Up: return face::Arrow::Up;
    case Key::Down: return face::Arrow::Down;
    default: return std::nullopt;
    }
}

void gallery_window(Frame& frame, ViewStates& views, Preferences& prefs, const Workers& workers) {
    bool close = false;
    std::optional<std::chrono::milliseconds> next_frame_in;
    face::PickerOutcome outcome;
    // The window reports through its arguments: whether to close, when to draw next, and the
    // outcome. Closing and the outcome are handled separately, so one frame can bring both.
    views::daemon_view::avatar_picker_window(close, next_frame_in, views.face_gallery,
                                             face_folder(workers, views.face_handoff), outcome);

    if (next_frame_in) frame.request_repaint_after(face::paced_repaint(*next_frame_in));
    if (close) views.face_gallery.close();
    if (const auto* seed = std::get_if<face::Seed>(&outcome)) {
        views.persona_wizard.restart(seed->subject);
    } else if (const auto* chose = std::get_if<face::Installed>(&outcome)) {
        base::log::info(kTabsLog, "avatar :: chose preset `{}` ({})", chose->name, chose->path.string());
        // Cleared before switch_face, whose save then stores this and the new avatar_mode
        // together.
        prefs.config.wispet_active = false;
        switch_face(prefs, views, "avatar :: failed to persist avatar_mode: {}");
    }
}

} // namespace

std::filesystem::path face_folder(const Workers& workers, const FaceHandoff& face) {
    if (workers.services.daemon && workers.services.daemon->running()) return workers.services.daemon->folder();
    return face.default_folder();
}

void App::open_avatar_picker() {
    views.face_gallery.open_on(face::installed_index(face_folder(workers, views.face_handoff)));
}

void face_gallery_step(Frame& frame, ViewStates& views, Preferences& prefs, const Workers& workers) {
    auto& gallery = views.face_gallery;
    if (!gallery.open || !views.in_front(FrontWindow::FaceGallery)) return;
    const auto& events = frame.input().events;
    // Escape wins over everything else in the frame: arrows and Enter that came with it are
    // ignored.
    if (std::ranges::any_of(events, [](const InputEvent& e) { return pressed(e, Key::Escape); })) {
        gallery.close();
        return;
    }
    // All arrows are applied before Enter is looked for, so Right and Enter arriving in one frame
    // choose the face Right moved to.
    for (const auto& e : events)
        if (const auto arrow = arrow_of(e)) gallery.selected = face::move_selection(gallery.selected, *arrow);
    // Return chooses the face the arrows came to, as "use this one" does;
    // the tile that gets the keyboard back must not see it.
    if (std::ranges::any_of(events, [](const InputEvent& e) { return pressed(e, Key::Enter); })) {
        gallery.click_button = face::PickerButton::Use;
        take_enter_and_escape(frame.input());
    }
    gallery_window(frame, views, prefs, workers);
}

void switch_face(Preferences& prefs, ViewStates& views, std::string_view warning) {
    prefs.config.avatar_mode = "zeln";
    ++views.face_handoff.avatar_epoch;
    // Makes the floating face drop the picture it holds, as the raised epoch does for the Daemon
    // tiles.
    if (views.presence) views.presence->avatar = presence::NotLoaded{};
    // A failed save is only logged, and the switch stays in force in memory. The warning is a
    // format string known only at run time, so it must be valid for one argument or fmt throws.
    if (auto saved = prefs.save_config(); !saved)
        base::log::warn(kTabsLog, "{}", fmt::format(fmt::runtime(warning), saved.error().message));
}

void App::face_request_step() {
    if (!views.face_request) return;
    std::string request = std::move(*views.face_request);
    // Moving the string out leaves the optional set, so it is reset by hand; otherwise the request
    // would be handled again on the next call.
    views.face_request.reset();
    if (request == "__pick__") {
        open_avatar_picker();
        return;
    }
    // Compared before the next line moves the string away.
    prefs.config.wispet_active = request == "pixel";
    prefs.config.avatar_mode = std::move(request);
    (void)prefs.save_config();
}

std::string daemon_line_words(std::string_view body) {
    std::string joined;
    // Code reads badly in a bubble: the lines between fences go with them.
    bool in_code = false;
    // Stops reading once the text passes 220 characters; the line that took it past is cut at the
    // end. For example, "# Plan", a fenced block and "- ship it" become "Plan ship it".
    while (!body.empty() && ui::char_count(joined) <= kBubbleChars) {
        const auto end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = base::trim(line);
        // Tested after trimming, so indented fences count too. A fence that is never closed drops
        // everything after it.
        if (line.starts_with("```")) {
            in_code = !in_code;
            continue;
        }
        if (line.empty() || in_code) continue;
        // Strips any run of these marks, so "> - done" becomes "done"; a line made only of them,
        // such as "---", is skipped.
        const auto words = line.find_first_not_of(" \t#*->");
        if (words == std::string_view::npos) continue;
        line.remove_prefix(words);
        if (!joined.empty()) joined += ' ';
        joined += line;
    }
    return ui::truncate_chars(joined, kBubbleChars);
}

std::string face_display_name(const Workers& workers, FaceHandoff& face) {
    if (workers.services.daemon && workers.services.daemon->running())
        if (auto seen = workers.services.daemon->glimpse()) return seen->name;
    // The file is read again only when it changed.
    const auto path = face_folder(workers, face) / daemon::presets::kAvatarFile;
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    // The size is asked for only if the time could be read, so afterwards `ec` tells whether
    // either call failed. A missing file thus clears the cache and gives the unnamed Daemon's
    // name.
    const auto size = ec ? 0 : std::filesystem::file_size(path, ec);
    auto& cache = face.preset_name;
    if (ec) {
        cache.reset();
    } else if (!cache || cache->path != path || cache->written != written || cache->size != size) {
        // A file that matches no preset is remembered as well, with an empty name, so it is not
        // examined again on every call. The path is part of the stamp because the folder can
        // change when the Daemon starts or stops.
        const auto name = face::installed_name(path.parent_path());
        cache = FaceHandoff::NameCache{path, written, size,
                                       name ? std::optional<std::string>(*name) : std::nullopt};
    }
    if (cache && cache->name) return *cache->name;
    return std::string(kUnnamedDaemon);
}

} // namespace tallowin::app
