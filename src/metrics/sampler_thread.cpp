/*
 * Samples the meters on a thread of its own and publishes each result as a finished state that
 * readers pick up through MeterSlot. The handle steers that thread with two flags and a wake
 * channel: a flag says what is wanted, a wake only cuts the current wait short, and closing the
 * channel ends the thread.
 */
#include "metrics/sampler_thread.hpp"

#include "metrics/fold.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

#include <system_error>

namespace tallowin::metrics {

namespace {

// A dropped wake is one already waiting: the thread takes them all at once.
constexpr std::size_t kWakeSlots = 4;

enum class Waited { Message, Timeout, Closed };

Waited wait_for(base::Channel<Wake>& wake, std::chrono::milliseconds limit) {
    if (wake.recv_for(limit)) {
        while (wake.try_recv()) {
        }
        return Waited::Message;
    }
    // Closing is looked at only after the wait yielded no message, so a wake that was received is
    // reported first.
    return wake.closed() ? Waited::Closed : Waited::Timeout;
}

} // namespace

// Nothing is opened here; the files are opened when run_sampler calls the result on its thread.
// The sampler is held by shared_ptr so that the inner function can be copied.
OpenSampler linux_sampler(LinuxProbe probe) {
    return [probe = std::move(probe)]() -> SampleFn {
        std::shared_ptr<Sampler> sampler = probe.open();
        return [sampler](SteadyClock::time_point now) { return sampler->sample(now); };
    };
}

void run_sampler(base::Channel<Wake>& wake, Pacing pacing, MeterSlot& slot, const std::function<void()>& repaint,
                 const MeterFlags& flags, OpenSampler open) {
    std::optional<SamplerState> state;
    SampleFn sample;
    std::optional<SteadyClock::time_point> last_start;
    bool settled = false;
    for (;;) {
        if (!flags.active.load()) {
            if (!wake.recv()) return;
            while (wake.try_recv()) {
            }
            // The next sample counts as a first one again and is followed by settle_pause.
            settled = false;
            continue;
        }
        if (last_start) {
            const auto now = SteadyClock::now();
            const auto since = now < *last_start ? SteadyClock::duration::zero() : now - *last_start;
            if (since < pacing.min_spacing) {
                // Rounded up, so 149.6 ms left becomes 150 and the wait doesn't end before the
                // spacing is over. A wake here only leads back to the checks above.
                const auto rest = std::chrono::ceil<std::chrono::milliseconds>(pacing.min_spacing - since);
                if (wait_for(wake, rest) == Waited::Closed) return;
                continue;
            }
        }
        if (!sample) {
            sample = open();
            open = nullptr;
        }
        // Wakes queued before a sample starts are answered by it.
        while (wake.try_recv()) {
        }
        const auto now = SteadyClock::now();
        last_start = now;
        fold_sample(state, sample(now), now);
        auto published = std::make_shared<const MeterState>(build_state(*state));
        {
            std::lock_guard lock(slot.mutex);
            ++slot.generation;
            // The old state moves into published, so it is released after the lock is gone.
            slot.current.swap(published);
        }
        published.reset(); // the state replaced goes with its last reader
        if (repaint) repaint();
        const auto pause = !settled ? pacing.settle_pause : flags.fast.load() ? pacing.fast_pause : pacing.slow_pause;
        if (wait_for(wake, pause) == Waited::Closed) return;
        settled = true;
    }
}

MeterHandle::MeterHandle()
    : wake_(base::make_channel<Wake>(kWakeSlots)), slot_(std::make_shared<MeterSlot>()),
      flags_(std::make_shared<MeterFlags>()), held_(slot_->current) {}

MeterHandle::~MeterHandle() {
    // Closing must come first: it ends the thread's waits, without which the join could block
    // forever.
    wake_->close();
    if (thread_.joinable()) thread_.join();
}

void MeterHandle::start(std::function<void()> repaint, OpenSampler open, Pacing pacing) {
    if (thread_.joinable()) return;
    try {
        thread_ = base::spawn_named(
            "metrics-sampler", [wake = wake_, slot = slot_, flags = flags_, repaint = std::move(repaint),
                                open = std::move(open), pacing](std::stop_token) mutable {
                run_sampler(*wake, pacing, *slot, repaint, *flags, std::move(open));
            });
    } catch (const std::system_error& e) {
        base::log::warn("tallowin::metrics", "metrics :: could not start the sampler: {}", e.what());
    }
}

void MeterHandle::raise(std::atomic<bool>& flag, bool on) {
    // Only a change from off to on sends a wake. Switching off is noticed when the current wait
    // ends.
    if (!flag.exchange(on) && on) (void)wake_->try_send(Wake{});
}

void MeterHandle::set_active(bool on) { raise(flags_->active, on); }
void MeterHandle::set_fast(bool on) { raise(flags_->fast, on); }

// The reference is to held_, which the next call may replace after the lock is released, so one
// thread should do the reading.
const std::shared_ptr<const MeterState>& MeterHandle::read() {
    std::lock_guard lock(slot_->mutex);
    if (slot_->generation != seen_) {
        seen_ = slot_->generation;
        held_ = slot_->current;
    }
    return held_;
}

} // namespace tallowin::metrics
