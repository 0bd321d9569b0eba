/*
 * Books export calls into two parallel tables, folds one call statistics table into another, and
 * reports secret changes to the run's trace. The sums stop at the 64-bit maximum instead of
 * wrapping, so a long-lived total does not fall back to a small number.
 */
#include "zemlar-workload/machine_stats.hpp"

#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <limits>

namespace zemlar_workload {

namespace {

uint64_t plus(uint64_t a, uint64_t b) {
    // Comparing a with the maximum minus b keeps the test itself from overflowing.
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

} // namespace

std::string_view export_name(ExportKind kind) {
    // The order must follow ExportKind, whose value is the index.
    static constexpr std::array<std::string_view, kExportKinds> kNames = {"boot", "handle", "exchange", "look", "tick"};
    return kNames[size_t(kind)];
}

size_t export_bucket(uint64_t ms) {
    // Finds the first bound not below ms: 5 gives bucket 2, 6 gives bucket 3, and 5001 passes the
    // last bound and gives 12.
    return size_t(std::lower_bound(kExportBoundsMs.begin(), kExportBoundsMs.end(), ms) - kExportBoundsMs.begin());
}

void MachineStats::record(ExportKind kind, uint64_t ms, uint64_t fuel) {
    // A look still counts, with its time; its fuel is booked as 0.
    const uint64_t booked_fuel = kind == ExportKind::Look ? 0 : fuel;
    for (ExportTable* table : {&reported, &for_looks}) {
        ExportCell& c = table->cells[size_t(kind)];
        c.count = plus(c.count, 1);
        c.sum_ms = plus(c.sum_ms, ms);
        c.sum_fuel = plus(c.sum_fuel, booked_fuel);
        ++c.buckets[export_bucket(ms)];
    }
}

void TraceStats::merge(CallStatsTable& into, const CallStatsTable& from) {
    for (size_t f = 0; f < kCallFamilies; ++f)
        for (size_t o = 0; o < kCallOutcomes; ++o) {
            CallCell& d = into.cells[f][o];
            const CallCell& s = from.cells[f][o];
            d.count = plus(d.count, s.count);
            d.sum_us = plus(d.sum_us, s.sum_us);
            for (size_t b = 0; b < kLatencyBuckets; ++b)
                d.buckets[b] = plus(d.buckets[b], s.buckets[b]);
        }
}

std::string ProgramIdentity::text() const {
    if (publisher) return "catalog " + base::uuid_text(*publisher) + " " + name;
    return "local " + name;
}

void trace::secret_change(RunHost& run, std::string_view kind, const ProgramIdentity& program, std::string_view name) {
    if (!run.trace) return;
    TraceEvent e{
        .at_unix_ms = wall_clock::now_unix_ms(run.clocks),
        .source = "host",
        .kind = std::string(kind),
        .trace = {},
        .fields = {{"program", program.text()}, {"name", std::string(name)}},
    };
    run.trace->push(std::move(e));
}

} // namespace zemlar_workload
