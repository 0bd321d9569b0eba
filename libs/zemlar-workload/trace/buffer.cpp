/*
 * Keeps a bounded queue of trace events, along with call statistics and a window of service calls,
 * under one mutex. New events push out the oldest when the count or byte limit is reached, and
 * each loss is added to a saturating counter. Window summaries enter the queue through the same
 * push as other events, after the lock taken to make them is released.
 */
#include "zemlar-workload/trace/buffer.hpp"

#include "zemlar-workload/saturating.hpp"

#include <algorithm>

namespace zemlar_workload {

TraceBuffer::TraceBuffer(Options options)
    : ids_(std::move(options.ids)), observer_(std::move(options.observer)), clocks_(std::move(options.clocks)) {}

// Counts the text bytes plus a flat 16. Source "host", kind "call", an 8-byte trace and the field
// rid=r1 cost 4 + 4 + 8 + 16 + 5 = 37.
uint64_t TraceBuffer::cost(const TraceEvent& event) {
    uint64_t n = event.source.size() + event.kind.size() + event.trace.size() + 16;
    for (const auto& [name, value] : event.fields)
        n += name.size() + value.size();
    return n;
}

void TraceBuffer::push(TraceEvent event) {
    {
        const std::scoped_lock lock(mutex_);
        // The trace and rid are filled in before the cost is taken. Events are charged again when
        // they leave the queue, so a later change would make total_ drift.
        if (event.trace.empty()) event.trace = ids_.trace;
        if (event.source == "host" && !ids_.run.empty() &&
            std::none_of(event.fields.begin(), event.fields.end(), [](const auto& f) { return f.first == "rid"; }))
            event.fields.insert(event.fields.begin(), {"rid", ids_.run});
        const uint64_t c = cost(event);
        // An event too big for an empty buffer is dropped at once, before it can evict anything.
        if (c > kMaxBytes) {
            dropped_ = saturating_add(dropped_, 1);
            return;
        }
        // Ends at the latest with an empty queue, where total_ is 0 and c is known to fit.
        while (!events_.empty() && (events_.size() >= kMaxEvents || total_ + c > kMaxBytes)) {
            total_ -= cost(events_.front());
            events_.pop_front();
            dropped_ = saturating_add(dropped_, 1);
        }
        total_ += c;
        // Without an observer the caller's event is the queue's: no copy.
        if (!observer_) {
            events_.push_back(std::move(event));
            return;
        }
        events_.push_back(event);
    }
    // Runs after the lock is released, so a slow observer does not hold up other threads. It also
    // means that the event may already have been drained by then.
    observer_->stored(event);
}

TraceBuffer::Ids TraceBuffer::ids() const { return ids_; }

// Takes up to max events, oldest first. They leave the byte total but do not count as dropped.
std::vector<TraceEvent> TraceBuffer::drain(uint32_t max) {
    const std::scoped_lock lock(mutex_);
    const size_t n = std::min<size_t>(max, events_.size());
    std::vector<TraceEvent> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        total_ -= cost(events_.front());
        out.push_back(std::move(events_.front()));
        events_.pop_front();
    }
    return out;
}

uint64_t TraceBuffer::dropped() const {
    const std::scoped_lock lock(mutex_);
    return dropped_;
}

void TraceBuffer::add_dropped(uint64_t n) {
    const std::scoped_lock lock(mutex_);
    dropped_ = saturating_add(dropped_, n);
}

void TraceBuffer::observe(CallFamily family, CallOutcome outcome, uint64_t us) {
    const std::scoped_lock lock(mutex_);
    if (!stats_) stats_ = std::make_unique<CallStatsTable>();
    stats_->add(family, outcome, us);
}

std::unique_ptr<CallStatsTable> TraceBuffer::take_stats() {
    const std::scoped_lock lock(mutex_);
    // The move leaves stats_ null, so the next observe starts a fresh table. The result is null if
    // nothing was observed since the last take.
    return std::move(stats_);
}

void TraceBuffer::note_service_call(uint64_t latency_ms, bool answered, uint16_t status) {
    const MonotonicInstant now = clocks_.monotonic();
    const uint64_t at = unix_ms(clocks_.system());
    std::optional<TraceEvent> summary;
    {
        const std::scoped_lock lock(mutex_);
        // The summary is made before this call is counted, so it cannot include it.
        summary = ServiceWindow::summarize(window_, now, at);
        window_.count(now, latency_ms, answered, status);
    }
    if (summary) push(std::move(*summary));
}

void TraceBuffer::flush_service_window() {
    const MonotonicInstant now = clocks_.monotonic();
    const uint64_t at = unix_ms(clocks_.system());
    std::optional<TraceEvent> summary;
    {
        const std::scoped_lock lock(mutex_);
        summary = ServiceWindow::summarize(window_, now, at);
    }
    // push takes mutex_ itself, so it has to stay outside the locked block above.
    if (summary) push(std::move(*summary));
}

} // namespace zemlar_workload
