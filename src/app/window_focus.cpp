/*
 * Refreshes the agents only when the flag turns from false to true, so staying focused wakes them
 * just once.
 */
#include "app/window_focus.hpp"

#include "app/workers.hpp"
#include "metrics/sampler_thread.hpp"

namespace tallowin::app {

void tell_window_focus(AgentsControl& agents, metrics::MeterHandle& meters, bool focused) {
    if (!agents.flags->window_focused.exchange(focused) && focused) agents.refresh();
    meters.set_fast(focused);
}

} // namespace tallowin::app
