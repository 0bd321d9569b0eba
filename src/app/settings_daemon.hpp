#pragma once
// The settings window's Daemon page in the frame: what it is shown of the
// running app, and the buttons that act at once (on, off, the day's spend,
// the brain check, the gateway check, the face picker, the account page).

#include "settings/daemon_page.hpp"

namespace tallowin::app {

struct Preferences;
struct Workers;

// What the running Daemon, the hub and the settings window's gateway look say;
// copied under each lock in turn, the window locks nothing itself. What the
// page asks for is App::carry_out_daemon_action (settings_daemon.cpp).
[[nodiscard]] settings::DaemonPageStatus daemon_page_status(const Workers& workers, Preferences& prefs);

// Sends one small message to the brain role of the settings window's working
// copy on the thread "tallowin-probe-Daemon"; the answer arrives on the
// window's check line, which asks for a frame.
void start_brain_check(Preferences& prefs, const Workers& workers);

// A new look at the local gateway, replacing the window's current one.
void start_gateway_check(Preferences& prefs, const Workers& workers);

} // namespace tallowin::app
