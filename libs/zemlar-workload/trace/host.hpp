#pragma once
// The host side of `trace` (a program, app or service puts events into its
// machine's buffer) and of `trace-host` (the machine's kernel reads back the
// events, the drop counter and the host's counters), and the helpers other
// hosts write events with; URLs in events are cut by `trace::clip_url`
// (fabric.hpp).

#include "zemlar-workload/trace_event.hpp"

#include "wasm/canon/linker.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload {

struct RunHost;
struct RunTracer;
struct CallStatsTable;
struct ExportTable;
struct AppStats;

using Counters = std::vector<std::pair<std::string, uint64_t>>;

namespace trace {
// What one call into a guest may put into the buffer through `trace.emit`.
inline constexpr uint32_t kMaxEmits = 256;
inline constexpr size_t kMaxKindBytes = 48;
inline constexpr size_t kMaxFields = 32;
inline constexpr size_t kMaxEmitBytes = 4096; // the kind and every field name and value

// Stores the event when it keeps the limits, else counts it as dropped; a
// run without a tracer loses it uncounted. Never fails the guest.
void emit(RunTracer* tracer, std::string kind, TraceFields fields);
// A host event about `name` (its first 64 characters), with `code` when given.
void emit_named(RunTracer* tracer, std::string_view kind, std::string_view name,
                std::optional<std::string_view> code = std::nullopt);
// Exactly 32 lower-case hexadecimal digits.
[[nodiscard]] bool is_trace_id(std::string_view id);
} // namespace trace

namespace stats {
// The upper bound of the first bucket whose running count reaches
// ⌈total × q ÷ 100⌉ (at least 1); the last bucket, above every bound,
// answers the last bound; no samples answer 0.
[[nodiscard]] uint64_t percentile(std::span<const uint64_t> bounds, std::span<const uint64_t> counts, uint32_t q);
} // namespace stats

// The instance's fuel and memory as `stats` reports them.
struct StatsFigures {
    uint64_t fuel_total = 0;
    uint64_t mem_held = 0;
    uint64_t mem_peak = 0;
};

struct TraceHost {
    // The named counters of the call and export tables, the figures and the
    // trace id, in their fixed order.
    [[nodiscard]] static Counters counters(const CallStatsTable& calls, const ExportTable& exports,
                                           const AppStats& apps, const StatsFigures& figures,
                                           std::string_view trace_id);
    // The machine's counters, kept as the snapshot a look is answered with.
    [[nodiscard]] static Counters stats(RunHost& run, const StatsFigures& figures, std::string_view trace_id);

    // The `trace-host` bodies. Inside a look nothing leaves the buffer and
    // nothing is merged: `drain` answers nothing, `stats` the last snapshot.
    [[nodiscard]] static std::vector<TraceEvent> drain(RunHost& run, uint32_t max);
    [[nodiscard]] static uint64_t dropped(const RunHost& run);
    [[nodiscard]] static Counters answer_stats(RunHost& run, const StatsFigures& figures);
};

// Binds `trace-host` on the machine world's linker (run host) and `trace` on
// a program-family linker (guest state).
[[nodiscard]] wasm::Result<void> bind_trace_host(wasm::canon::Linker& linker);
[[nodiscard]] wasm::Result<void> bind_trace(wasm::canon::Linker& linker);

} // namespace zemlar_workload
