/*
 * Counts finished host calls by family, outcome and latency. `observe_call` measures a call on the
 * run's own clock and puts the same sample into both tables, where `add` picks the cell by enum
 * value and the bucket by latency.
 */
#include "zemlar-workload/call_stats.hpp"

#include "zemlar-workload/run_host.hpp"

#include <algorithm>
#include <limits>

namespace zemlar_workload {

// The enum value is the index, so the names must stay in the order of `CallFamily` when a family
// is added or moved.
std::string_view family_name(CallFamily family) {
    static constexpr std::array<std::string_view, kCallFamilies> kNames = {
        "kv.get",      "kv.get_many",   "kv.set",         "kv.delete",     "kv.list",         "fabric.fetch",
        "fabric.open", "mail.send",     "mail.fetch",     "mail.ack",      "exec.run",        "exec_local.run",
        "app.open",    "app.frame",     "svc.open",       "svc.request",   "infer.open",      "infer.next",
        "model.open",  "model.poll",    "egress.fetch",   "egress.open",   "program_fs.read", "program_fs.write",
        "trace.emit",  "grant.current", "surfaces.reach", "surfaces.call", "surfaces.open",   "surfaces.next",
    };
    return kNames[size_t(family)];
}

// Bounds are inclusive: 10 lands in bucket 0, 11 in bucket 1, 100,000 in bucket 11 and 100,001 in
// the last, 12.
size_t latency_bucket(uint64_t us) {
    return size_t(std::lower_bound(kLatencyBoundsUs.begin(), kLatencyBoundsUs.end(), us) - kLatencyBoundsUs.begin());
}

void CallStatsTable::add(CallFamily family, CallOutcome outcome, uint64_t latency_us) {
    CallCell& c = cells[size_t(family)][size_t(outcome)];
    ++c.count;
    // Compares before adding, since the sum itself could wrap.
    c.sum_us = c.sum_us > std::numeric_limits<uint64_t>::max() - latency_us ? std::numeric_limits<uint64_t>::max()
                                                                            : c.sum_us + latency_us;
    ++c.buckets[latency_bucket(latency_us)];
}

void TraceStats::observe_call(RunHost& run, CallFamily family, MonotonicInstant start, CallOutcome outcome) {
    if (run.in_look) return;
    const uint64_t us = whole_us_between(start, run.clocks.monotonic());
    run.stats.reported.add(family, outcome, us);
    run.stats.for_looks.add(family, outcome, us);
}

} // namespace zemlar_workload
