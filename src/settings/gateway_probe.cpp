/*
 * Runs one blocking gateway probe on a detached thread and leaves its outcome in a locked slot
 * that the caller and the thread share.
 */
#include "settings/gateway_probe.hpp"

#include "base/thread.hpp"

namespace tallowin::settings {

void gateway_probe_thread(const std::shared_ptr<GatewayProbeSlot>& slot, const std::function<ai::NexaryState()>& probe,
                          const std::function<void()>& repaint) {
    // Probed before locking, so a window calling read() meanwhile does not wait for the gateway.
    ai::NexaryState state = probe();
    {
        std::lock_guard lock(slot->mutex);
        slot->outcome = std::move(state);
    }
    // The lock is released by now, so a repaint may read the slot right here.
    if (repaint) repaint();
}

std::shared_ptr<GatewayProbeSlot> start_gateway_probe(std::function<ai::NexaryState()> probe,
                                                      std::function<void()> repaint) {
    auto slot = std::make_shared<GatewayProbeSlot>();
    // Not waited for: closing the window only drops the window's share of the slot.
    base::spawn_named("settings-nexary", [slot, probe = std::move(probe), repaint = std::move(repaint)](
                                             std::stop_token) { gateway_probe_thread(slot, probe, repaint); })
        .detach();
    return slot;
}

} // namespace tallowin::settings
