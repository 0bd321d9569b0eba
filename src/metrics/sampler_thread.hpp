#pragma once
// The "metrics-sampler" thread: parked while the meters are hidden, otherwise
// it reads this computer's load at a pace, folds each reading into histories
// and rates and publishes the result for the window.

#include "base/channel.hpp"
#include "metrics/linux_probe.hpp"
#include "metrics/meter_state.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tallowin::metrics {

struct Wake {};

struct Pacing {
    std::chrono::milliseconds fast_pause{1000};   // after a publication while the window has focus
    std::chrono::milliseconds slow_pause{4000};   // while it has not
    std::chrono::milliseconds settle_pause{300};  // the first pause after parking, for a second reading
    std::chrono::milliseconds min_spacing{250};   // between the starts of two samples
};

using SampleFn = std::function<MeterSample(SteadyClock::time_point)>;
// Opens the sampler; called once, on the sampler thread, at its first sample.
using OpenSampler = std::function<SampleFn()>;

[[nodiscard]] OpenSampler linux_sampler(LinuxProbe probe);

// The thread's body; returns once the wake channel is closed.
void run_sampler(base::Channel<Wake>& wake, Pacing pacing, MeterSlot& slot, const std::function<void()>& repaint,
                 const MeterFlags& flags, OpenSampler open);

// What the application keeps of the meters for the whole run. Dropping it
// closes the wake channel, which ends the thread.
class MeterHandle {
public:
    MeterHandle();
    MeterHandle(const MeterHandle&) = delete;
    MeterHandle& operator=(const MeterHandle&) = delete;
    ~MeterHandle();

    // Starts the thread; when it cannot start, says so once and the meters
    // keep their first, empty state.
    void start(std::function<void()> repaint, OpenSampler open, Pacing pacing = {});
    [[nodiscard]] bool started() const { return thread_.joinable(); }

    // Window thread: whether the meters are shown, and whether the window has focus.
    void set_active(bool on);
    void set_fast(bool on);
    // Window thread: the newest published state; the same reference until a
    // new one is published.
    [[nodiscard]] const std::shared_ptr<const MeterState>& read();

    [[nodiscard]] const std::shared_ptr<MeterSlot>& slot() const { return slot_; }
    [[nodiscard]] std::size_t pending_wakes() const { return wake_->size(); }
    [[nodiscard]] const std::shared_ptr<MeterFlags>& flags() const { return flags_; }

private:
    void raise(std::atomic<bool>& flag, bool on);

    base::ChannelPtr<Wake> wake_;
    std::shared_ptr<MeterSlot> slot_;
    std::shared_ptr<MeterFlags> flags_;
    std::shared_ptr<const MeterState> held_;
    std::uint64_t seen_ = 0;
    std::jthread thread_;
};

} // namespace tallowin::metrics
