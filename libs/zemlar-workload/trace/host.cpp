/*
 * Events written by guests and hosts enter a machine's trace buffer here, and the machine's kernel
 * reads events and counters back out. A guest's emit is held to per-call limits, then pushed or
 * counted as dropped, and timed into the buffer's call table. On the reading side, a drain or a
 * stats answer first moves that table into the run's running totals, from which the named counters
 * are built. A look changes none of this: it gets no events and the snapshot left by the last
 * stats answer. The bind functions wrap these steps as bodies that convert to and from guest
 * values.
 */
#include "zemlar-workload/trace/host.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/egress/pool.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/saturating.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <initializer_list>

namespace zemlar_workload {

namespace {

using Params = std::span<Val>;

// Plain byte comparisons keep the test independent of the locale; upper-case letters, spaces and
// the bytes of non-ASCII characters fail it.
bool is_kind_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'; }

bool keeps_limits(const std::string& kind, const TraceFields& fields) {
    // The empty kind needs its own check, as all_of is true of an empty range.
    if (kind.empty() || kind.size() > trace::kMaxKindBytes || !std::all_of(kind.begin(), kind.end(), is_kind_byte))
        return false;
    if (fields.size() > trace::kMaxFields) return false;
    // A kind of 10 bytes with one field of a 4-byte name and a 4,082-byte value makes 4,096 and
    // passes; one byte more fails.
    size_t bytes = kind.size();
    for (const auto& [name, value] : fields)
        bytes += name.size() + value.size();
    return bytes <= trace::kMaxEmitBytes;
}

// The steady clock does not follow changes to the wall clock, so the duration cannot come out
// negative.
uint64_t emit_us_since(std::chrono::steady_clock::time_point start) {
    return whole_us_between(start, std::chrono::steady_clock::now());
}

// The buffer's statistics since the last take, added into both of the host's tables.
void merge_buffer_stats(RunHost& run) {
    if (!run.trace) return;
    // Taking empties the buffer's table, so a measurement is merged once. Both tables must get it
    // here, as a second take would not return it.
    if (auto taken = run.trace->take_stats()) {
        TraceStats::merge(run.stats.reported, *taken);
        TraceStats::merge(run.stats.for_looks, *taken);
    }
}

// Appends the pair named by `parts` joined; every name here is short.
void append_counter(Counters& out, std::initializer_list<std::string_view> parts, uint64_t value) {
    char name[128];
    size_t n = 0;
    for (std::string_view p : parts) {
        // Clamped to the room left, so a name past 128 bytes would be cut short and not overrun
        // the array. A trace id behind its prefix takes 10 + 32 = 42.
        const size_t take = std::min(p.size(), sizeof name - n);
        std::memcpy(name + n, p.data(), take);
        n += take;
    }
    out.emplace_back(std::string(name, n), value);
}

Val trace_event_val(TraceEvent e) {
    std::vector<Val> fields;
    fields.reserve(e.fields.size());
    for (auto& [name, value] : e.fields)
        fields.push_back(Val::tuple({Val::string(std::move(name)), Val::string(std::move(value))}));
    // The record is built by position: time, source, kind, trace, fields.
    return Val::record({Val::u64(e.at_unix_ms), Val::string(std::move(e.source)), Val::string(std::move(e.kind)),
                        Val::string(std::move(e.trace)), Val::list(std::move(fields))});
}

StatsFigures stats_figures_of(wasm::Store& store, const RunHost& run) {
    StatsFigures f{.fuel_total = run.fuel_used, .mem_held = 0, .mem_peak = run.peak_memory_bytes};
    // The cast gives null for a missing limiter or one of another type; held then stays 0 and the
    // peak is the run's own. Otherwise the larger peak wins: a recorded 100 against the account's
    // 80 reports 100.
    if (const auto* limiter = dynamic_cast<const MemoryLimiter*>(store.limiter())) {
        f.mem_held = limiter->account().held;
        f.mem_peak = std::max(f.mem_peak, limiter->account().peak);
    }
    return f;
}

} // namespace

namespace trace {

void emit(RunTracer* tracer, std::string kind, TraceFields fields) {
    if (!tracer || !tracer->buffer) return;
    const auto start = std::chrono::steady_clock::now();
    TraceBuffer& buffer = *tracer->buffer;
    // Refused until a push is made, so both ways of losing the event below are recorded alike.
    CallOutcome outcome = CallOutcome::Refused;
    // At the limit the count stops rising, so it cannot wrap however often the guest calls.
    if (tracer->emits >= kMaxEmits) {
        buffer.add_dropped(1);
    } else {
        // A refused event still uses up one of the call's emits.
        ++tracer->emits;
        if (keeps_limits(kind, fields)) {
            // The trace is left empty for the buffer to stamp with its own id. Kind and fields are
            // moved only here, after the limits were checked on them.
            buffer.push(TraceEvent{.at_unix_ms = wall_clock::now_unix_ms(),
                                   .source = tracer->source,
                                   .kind = std::move(kind),
                                   .trace = {},
                                   .fields = std::move(fields)});
            outcome = CallOutcome::Ok;
        } else {
            buffer.add_dropped(1);
        }
    }
    // Recorded last so that the time covers the push. Ok says the limits were kept; the buffer may
    // still evict the event later.
    buffer.observe(CallFamily::TraceEmit, outcome, emit_us_since(start));
}

// Goes straight to the buffer: the tracer's emits are neither checked nor used up, and no call
// statistics are recorded.
void emit_named(RunTracer* tracer, std::string_view kind, std::string_view name, std::optional<std::string_view> code) {
    if (!tracer || !tracer->buffer) return;
    TraceFields fields = {{"name", std::string(base::first_chars(name, 64))}};
    if (code) fields.emplace_back("code", std::string(*code));
    tracer->buffer->push(TraceEvent{.at_unix_ms = wall_clock::now_unix_ms(),
                                    .source = tracer->source,
                                    .kind = std::string(kind),
                                    .trace = {},
                                    .fields = std::move(fields)});
}

bool is_trace_id(std::string_view id) {
    return id.size() == 32 &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace trace

namespace stats {
// Works on bucket counts alone, so the answer is a bound and not a measured value. The sums
// saturate, so huge counts cannot wrap round to a small total.
uint64_t percentile(std::span<const uint64_t> bounds, std::span<const uint64_t> counts, uint32_t q) {
    uint64_t total = 0;
    for (uint64_t c : counts)
        total = saturating_add(total, c);
    // Empty bounds are ruled out as well, because the last line reads bounds.back().
    if (total == 0 || bounds.empty()) return 0;
    // ⌈total × q ÷ 100⌉ without the product overflowing.
    const uint64_t wanted = std::max<uint64_t>(1, total / 100 * q + (total % 100 * q + 99) / 100);
    // For 250 samples at q = 99, wanted is 2 × 99 + (50 × 99 + 99) / 100 = 198 + 50 = 248, which
    // is 247.5 rounded up. The minimum of 1 keeps q = 0 from answering with an empty first bucket.
    uint64_t running = 0;
    for (size_t i = 0; i < counts.size() && i < bounds.size(); ++i) {
        running = saturating_add(running, counts[i]);
        if (running >= wanted) return bounds[i];
    }
    return bounds.back();
}
} // namespace stats

// Families and exports come in the order of their enum values and are left out when unused, while
// the fuel and memory figures are listed even at 0.
Counters TraceHost::counters(const CallStatsTable& calls, const ExportTable& exports, const AppStats& apps,
                             const StatsFigures& figures, std::string_view trace_id) {
    auto unused = [](const std::array<CallCell, kCallOutcomes>& cells) {
        return std::all_of(cells.begin(), cells.end(), [](const CallCell& c) { return c.count == 0; });
    };
    // At most seven pairs a family, four an export and ten besides.
    size_t room = 10;
    for (const auto& cells : calls.cells)
        room += unused(cells) ? 0 : kCallOutcomes + 3;
    for (const ExportCell& c : exports.cells)
        room += c.count == 0 ? 0 : 4;
    Counters out;
    out.reserve(room);
    for (size_t f = 0; f < kCallFamilies; ++f) {
        const auto& cells = calls.cells[f];
        if (unused(cells)) continue;
        const std::string_view family = family_name(CallFamily(f));
        uint64_t sum = 0;
        // Summed over the outcomes, so the percentiles describe all calls of the family, failed
        // ones included, while the counts stay separate.
        std::array<uint64_t, kLatencyBuckets> buckets{};
        for (size_t o = 0; o < kCallOutcomes; ++o) {
            const CallCell& c = cells[o];
            if (c.count != 0) append_counter(out, {"calls.", family, ".", obrixnet::outcome_name(CallOutcome(o))}, c.count);
            sum = saturating_add(sum, c.sum_us);
            for (size_t b = 0; b < kLatencyBuckets; ++b)
                buckets[b] = saturating_add(buckets[b], c.buckets[b]);
        }
        append_counter(out, {"us.", family, ".total"}, sum);
        append_counter(out, {"us.", family, ".p50"}, stats::percentile(kLatencyBoundsUs, buckets, 50));
        append_counter(out, {"us.", family, ".p99"}, stats::percentile(kLatencyBoundsUs, buckets, 99));
    }
    for (size_t e = 0; e < kExportKinds; ++e) {
        const ExportCell& c = exports.cells[e];
        if (c.count == 0) continue;
        const std::string_view name = export_name(ExportKind(e));
        append_counter(out, {"calls.export.", name}, c.count);
        append_counter(out, {"ms.export.", name, ".total"}, c.sum_ms);
        append_counter(out, {"ms.export.", name, ".p99"}, stats::percentile(kExportBoundsMs, c.buckets, 99));
        // The fuel pair is left out for a look, whatever its cell holds.
        if (ExportKind(e) != ExportKind::Look) append_counter(out, {"fuel.export.", name}, c.sum_fuel);
    }
    out.emplace_back("fuel.total", figures.fuel_total);
    out.emplace_back("mem.held", figures.mem_held);
    out.emplace_back("mem.peak", figures.mem_peak);
    for (auto& pair : apps.report())
        out.push_back(std::move(pair));
    out.emplace_back("feature.profile", 1);
    // The id travels in the name and the value is 0. An id of another form is left out, which also
    // bounds the length of the joined name.
    if (trace::is_trace_id(trace_id)) append_counter(out, {"ctx.trace.", trace_id}, 0);
    return out;
}

Counters TraceHost::stats(RunHost& run, const StatsFigures& figures, std::string_view trace_id) {
    // A run without a machine is reported from these empty tables, which add no export pairs.
    static const ExportTable kNoExports{};
    static const AppStats kNoApps{};
    const MachineParts* machine = run.machine.get();
    Counters out = counters(run.stats.reported, machine ? machine->stats.reported : kNoExports,
                            machine ? machine->app_stats : kNoApps, figures, trace_id);
    if (machine && machine->egress) {
        out.emplace_back("feature.egress-wake", 1);
        out.emplace_back("egress.held", machine->egress->pool->used());
    }
    // The copy must be taken after the last pair is appended, or a look would miss the egress
    // counters.
    run.stats.last_reported = out;
    return out;
}

std::vector<TraceEvent> TraceHost::drain(RunHost& run, uint32_t max) {
    if (run.in_look || !run.trace) return {};
    merge_buffer_stats(run);
    // A due summary has to be pushed before the drain, or it would wait for the next one. This and
    // the merge happen even when max is 0.
    run.trace->flush_service_window();
    return run.trace->drain(max);
}

// Answered inside a look as well, since reading the counter takes nothing out.
uint64_t TraceHost::dropped(const RunHost& run) { return run.trace ? run.trace->dropped() : 0; }

Counters TraceHost::answer_stats(RunHost& run, const StatsFigures& figures) {
    // Empty until the first answer outside a look has been given.
    if (run.in_look) return run.stats.last_reported;
    merge_buffer_stats(run);
    const std::string trace_id = run.trace ? run.trace->ids().trace : std::string();
    return stats(run, figures, trace_id);
}

wasm::Result<void> bind_trace_host(wasm::canon::Linker& linker) {
    StoreBodies bodies;
    bodies.functions["drain"] = [](wasm::canon::CallContext& cx, Params p, Params out) -> wasm::Result<void> {
        RunHost* run = cx.data<RunHost>();
        if (!run) return std::unexpected(no_run_state());
        auto events = TraceHost::drain(*run, p[0].as_u32());
        std::vector<Val> items;
        items.reserve(events.size());
        for (auto& e : events)
            items.push_back(trace_event_val(std::move(e)));
        out[0] = Val::list(std::move(items));
        return {};
    };
    bodies.functions["dropped"] = [](wasm::canon::CallContext& cx, Params, Params out) -> wasm::Result<void> {
        RunHost* run = cx.data<RunHost>();
        if (!run) return std::unexpected(no_run_state());
        out[0] = Val::u64(TraceHost::dropped(*run));
        return {};
    };
    bodies.functions["stats"] = [](wasm::canon::CallContext& cx, Params, Params out) -> wasm::Result<void> {
        RunHost* run = cx.data<RunHost>();
        if (!run) return std::unexpected(no_run_state());
        // The figures are read from the store at the moment of the call; inside a look they are
        // passed on but not used.
        Counters counters = TraceHost::answer_stats(*run, stats_figures_of(cx.store(), *run));
        std::vector<Val> items;
        items.reserve(counters.size());
        for (auto& [name, value] : counters)
            items.push_back(Val::tuple({Val::string(std::move(name)), Val::u64(value)}));
        out[0] = Val::list(std::move(items));
        return {};
    };
    auto bound = bind_interface(linker, "trace-host", std::move(bodies));
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

// The body writes no result, so the guest is not told whether its event was stored.
wasm::Result<void> bind_trace(wasm::canon::Linker& linker) {
    BodyTable<GuestState> t;
    t.functions["emit"] = [](GuestState& g, Params p, Params) -> wasm::Result<void> {
        // Nothing reaches a run that is not traced, so nothing is unpacked for it.
        if (!g.tracer) return {};
        TraceFields fields;
        fields.reserve(p[1].list_size());
        // Each pair is read by position, name then value; the limits are checked afterwards, in
        // trace::emit.
        for (const auto& pair : p[1].items())
            fields.emplace_back(pair.parts()[0].as_string(), pair.parts()[1].as_string());
        trace::emit(g.tracer.get(), p[0].as_string(), std::move(fields));
        return {};
    };
    auto bound = bind_interface(linker, "trace", std::move(t));
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

} // namespace zemlar_workload
