#pragma once
// The settings window's check that the Daemon's brain answers: the smallest
// useful chat request, timed, reported as one line marked success or failure.

#include "ai/llm.hpp"
#include "ai/settings.hpp"
#include "base/channel.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tallowin::daemon {

struct ProbeResult {
    std::string line;
    bool ok = false;
    friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};

using ProbeClock = std::function<std::chrono::steady_clock::time_point()>;
using ClientBuilder = std::function<ai::LlmResult<std::shared_ptr<ai::LlmClient>>()>;

// Builds the client (failing at once, without a connection, when it cannot
// be built), sends the probe and words the outcome under `label`.
[[nodiscard]] ProbeResult run_probe(const ClientBuilder& build, std::string_view model, std::string_view label,
                                    const ProbeClock& clock);

struct ProbeJob {
    ai::ProviderSettings role; // the resolved brain role
    std::string label = "Daemon";
    std::shared_ptr<base::Channel<ProbeResult>> sender; // capacity 1; the window keeps the other end
    std::function<void()> repaint;
};

// The body of the probe thread: one result on the channel (dropped when the
// window has closed it), then one repaint.
void probe_provider(ProbeJob job);

} // namespace tallowin::daemon
