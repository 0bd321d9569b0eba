#pragma once
// Whether the window has the keyboard, told each frame to the workers that
// pace themselves by it.

namespace tallowin::metrics {
class MeterHandle;
}

namespace tallowin::app {

class AgentsControl;

// The watchers' and the sampler's focus flags follow `focused`; coming back
// wakes both (the watchers re-read at once), going away wakes nobody.
void tell_window_focus(AgentsControl& agents, metrics::MeterHandle& meters, bool focused);

} // namespace tallowin::app
