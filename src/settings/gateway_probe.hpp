#pragma once
// The settings window's look at the local gateway: one blocking probe on a
// thread of its own ("settings-nexary") whose outcome lands in a slot the
// window reads. The slot may outlive the window; the outcome then goes nowhere.

#include "ai/nexary.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tallowin::settings {

struct GatewayProbeSlot {
    std::mutex mutex;
    std::optional<ai::NexaryState> outcome;

    [[nodiscard]] std::optional<ai::NexaryState> read() {
        std::lock_guard lock(mutex);
        return outcome;
    }
};

// Starts the probe; `repaint` is called once the outcome is in the slot.
[[nodiscard]] std::shared_ptr<GatewayProbeSlot> start_gateway_probe(std::function<ai::NexaryState()> probe,
                                                                    std::function<void()> repaint);

// The body of "settings-nexary".
void gateway_probe_thread(const std::shared_ptr<GatewayProbeSlot>& slot, const std::function<ai::NexaryState()>& probe,
                          const std::function<void()>& repaint);

} // namespace tallowin::settings
