#pragma once
// The settings window's Daemon page in the frame: what it is shown of the
// running app, and the buttons that act at once (on, off, the day's spend,
// the brain check, the gateway check, the face picker, the account page).

#include "settings/daemon_page.hpp"

namespace tallowin::app {

class App;

// Copied under each lock in turn; the window locks nothing itself.
[[nodiscard]] settings::DaemonPageStatus daemon_page_status(App& app);

// Carries out what the page asked; sets the window's notice where it says something.
void carry_out_daemon_action(App& app, settings::DaemonPageAction action);

// Sends one small message to the brain role on the thread "tallowin-probe-Daemon";
// the answer arrives on the window's check line.
void start_brain_check(App& app);

// A new look at the local gateway, replacing the window's current one.
void start_gateway_check(App& app);

} // namespace tallowin::app
