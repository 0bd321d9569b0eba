#include "zemlar-workload/trace_event.hpp"

#include "zemlar-workload/clocks.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <algorithm>

namespace zemlar_workload {

TraceEvent TraceEvent::host(std::string kind, TraceFields fields) {
    return TraceEvent{
        .at_unix_ms = wall_clock::now_unix_ms(),
        .source = "host",
        .kind = std::move(kind),
        .trace = {},
        .fields = std::move(fields),
    };
}

std::string trace::failure_verdict(std::string_view failure) { return obrixnet::refusal::code_of(failure); }

void TraceBuffer::push(TraceEvent event) {
    const std::scoped_lock lock(mutex_);
    events_.push_back(std::move(event));
}

TraceBuffer::Ids TraceBuffer::ids() const { return {}; }

std::vector<TraceEvent> TraceBuffer::drain(uint32_t max) {
    const std::scoped_lock lock(mutex_);
    const size_t n = std::min<size_t>(max, events_.size());
    std::vector<TraceEvent> out(std::make_move_iterator(events_.begin()),
                                std::make_move_iterator(events_.begin() + std::ptrdiff_t(n)));
    events_.erase(events_.begin(), events_.begin() + std::ptrdiff_t(n));
    return out;
}

} // namespace zemlar_workload
