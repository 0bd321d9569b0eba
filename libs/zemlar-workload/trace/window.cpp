#include "zemlar-workload/trace/window.hpp"

#include "zemlar-workload/trace_event.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace zemlar_workload {

void ServiceWindow::count(MonotonicInstant now, uint64_t latency_ms, bool answered, uint16_t status) {
    if (!start) start = now;
    ++requests;
    if (answered && status >= 200 && status <= 599)
        ++classes[status / 100 - 2];
    else
        ++fail;
    if (samples.size() < kMaxSamples)
        samples.push_back(uint32_t(std::min<uint64_t>(latency_ms, std::numeric_limits<uint32_t>::max())));
}

std::optional<TraceEvent> ServiceWindow::summarize(ServiceWindow& window, MonotonicInstant now, uint64_t at_unix_ms) {
    if (!window.start || now < *window.start || now - *window.start < kLength) return std::nullopt;
    std::sort(window.samples.begin(), window.samples.end());
    TraceFields fields = {
        {"requests", std::to_string(window.requests)},
        {"2xx", std::to_string(window.classes[0])},
        {"3xx", std::to_string(window.classes[1])},
        {"4xx", std::to_string(window.classes[2])},
        {"5xx", std::to_string(window.classes[3])},
        {"fail", std::to_string(window.fail)},
        {"ms_p50", std::to_string(stats::nearest_rank(window.samples, 50))},
        {"ms_p99", std::to_string(stats::nearest_rank(window.samples, 99))},
    };
    window.samples.clear();
    window.start.reset();
    window.requests = 0;
    window.classes = {};
    window.fail = 0;
    return TraceEvent{.at_unix_ms = at_unix_ms, .source = "host", .kind = "svc.window", .trace = {},
                      .fields = std::move(fields)};
}

namespace stats {
uint64_t nearest_rank(std::span<const uint32_t> sorted, uint32_t p) {
    if (sorted.empty()) return 0;
    const uint64_t rank = (uint64_t(sorted.size()) * p + 99) / 100;
    return sorted[rank == 0 ? 0 : rank - 1];
}
} // namespace stats

} // namespace zemlar_workload
