#pragma once
// The Daemon's face in the window: the face gallery's frame and the face
// switch, what the floating face says and does each frame, and the Daemon
// tiles' requests to change the face. The floating face's frame and the
// tiles' requests are App's (App::floating_face_step, face_float.cpp;
// App::face_request_step, face_handoff.cpp).

#include "paths.hpp"
#include "presence/presence.hpp"
#include "views/presence/presence_view.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::app {

class Frame;
struct Preferences;
struct ViewStates;
struct Workers;

using Presence = presence::Presence;
using Utc = presence::Utc;
using Mono = presence::Mono;

// An agent session as the agent watchers report it.
struct AgentRecord {
    std::string name;
    bool waiting = false;  // waiting for the user
    std::optional<Utc> waiting_since;
    // The agent's process and those under it.
    std::vector<std::uint32_t> processes;
    std::string label;
};

// Another computer of the user's and its agents.
struct FleetComputer {
    std::string name;
    bool hidden = false;
    std::vector<AgentRecord> agents;
};

// One event the agent watchers queued for the window, by kind 0 to 8.
struct AgentEvent {
    std::uint8_t kind = 0;
    std::string name;
    std::string text;
    std::string computer;
    std::string agent;
    bool flag = false;
};

// The face's part of the application state.
struct FaceHandoff {
    // Draws the floating face; tests put their own in its place.
    std::function<views::presence_view::PresenceOutcome(Presence&, const views::presence_view::PresenceFrame&)> draw =
        views::presence_view::presence_view_ui;
    // The agent watchers' latest word, and the events queued since the last frame.
    std::vector<AgentRecord> agents;
    std::vector<FleetComputer> fleet;
    std::vector<AgentEvent> events;
    // The shared state's generation the Claude Code sessions among `agents`
    // were taken from, and their names (session ids).
    std::uint64_t agents_generation = 0;
    std::vector<std::string> session_agents;
    std::function<Utc()> utc_now = [] { return std::chrono::system_clock::now(); };
    std::function<Mono()> mono_now = [] { return std::chrono::steady_clock::now(); };
    // The Daemon's folder while it does not run.
    std::function<std::filesystem::path()> default_folder = [] { return paths::daemon_dir(); };
    // Raised by every face switch: a Daemon tile that saw another value drops
    // its face and loads `avatar.zeln` again.
    std::uint64_t avatar_epoch = 0;
    // The preset the face file matched when last looked at, by the file's stamp.
    struct NameCache {
        std::filesystem::path path;
        std::filesystem::file_time_type written{};
        std::uintmax_t size = 0;
        std::optional<std::string> name;
    };
    std::optional<NameCache> preset_name;
};

inline constexpr std::string_view kUnnamedDaemon = "OBRIX Daemon";

// The running Daemon's folder, else the face's default one.
[[nodiscard]] std::filesystem::path face_folder(const Workers& workers, const FaceHandoff& face);
class DaemonService;
// What the talk box may see of and ask the Daemon the service runs.
[[nodiscard]] std::shared_ptr<presence::PresenceDaemon> presence_daemon(std::shared_ptr<DaemonService> service);
// The floating face's state as its files left it, for the face's folder.
[[nodiscard]] Presence load_presence(const Workers& workers, const FaceHandoff& face);

// The gallery's frame while it is open: keys, window, outcome; a face chosen
// is switched to (the settings saved), a description seeds the persona
// wizard. The workers say which folder the faces are in.
void face_gallery_step(Frame& frame, ViewStates& views, Preferences& prefs, const Workers& workers);
// The face file changed: [app] names it, every view loads it again; [app] is
// saved, a failure logged with `warning` (one "{}" for the error).
void switch_face(Preferences& prefs, ViewStates& views, std::string_view warning);

// A Daemon transcript line as a bubble's words: no code fences, no heading,
// list or quote marks, lines joined by blanks, at most 220 characters.
[[nodiscard]] std::string daemon_line_words(std::string_view body);

// The name the face shows: the running Daemon's, else that of the preset its
// face file holds (remembered in `face` while the file stays the same), else
// the unnamed Daemon's.
[[nodiscard]] std::string face_display_name(const Workers& workers, FaceHandoff& face);

} // namespace tallowin::app
