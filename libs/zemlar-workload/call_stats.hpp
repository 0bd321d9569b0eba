#pragma once
// Call statistics: every call of a metered host interface counted by
// operation family and outcome, with its latency in buckets. The tables are
// fixed in size, so recording a call never allocates.

#include "zemlar-workload/clocks.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload {

using obrixnet::CallOutcome;

// The operation families, in their fixed order: the index is the family's
// place in a table.
enum class CallFamily : uint8_t {
    KvGet,
    KvGetMany,
    KvSet,
    KvDelete,
    KvList,
    FabricFetch,
    FabricOpen,
    MailSend,
    MailFetch,
    MailAck,
    ExecRun,
    ExecLocalRun,
    AppOpen,
    AppFrame,
    SvcOpen,
    SvcRequest,
    InferOpen,
    InferNext,
    ModelOpen,
    ModelPoll,
    EgressFetch,
    EgressOpen,
    ProgramFsRead,
    ProgramFsWrite,
    TraceEmit,
    GrantCurrent,
    SurfacesReach,
    SurfacesCall,
    SurfacesOpen,
    SurfacesNext,
};
inline constexpr size_t kCallFamilies = 30;
inline constexpr size_t kCallOutcomes = 4;

// "kv.get", "program_fs.write": the name in reported counters.
[[nodiscard]] std::string_view family_name(CallFamily family);

// Upper bounds of the latency buckets in microseconds; the last bucket holds
// everything above the last bound.
inline constexpr std::array<uint64_t, 12> kLatencyBoundsUs = {10,   25,   50,   100,   250,   500,
                                                              1000, 2500, 5000, 10000, 25000, 100000};
inline constexpr size_t kLatencyBuckets = kLatencyBoundsUs.size() + 1;

// The bucket a latency of `us` microseconds lands in.
[[nodiscard]] size_t latency_bucket(uint64_t us);

struct CallCell {
    uint64_t count = 0;
    uint64_t sum_us = 0; // saturates
    std::array<uint64_t, kLatencyBuckets> buckets{};
    friend bool operator==(const CallCell&, const CallCell&) = default;
};

struct CallStatsTable {
    std::array<std::array<CallCell, kCallOutcomes>, kCallFamilies> cells{};

    [[nodiscard]] const CallCell& cell(CallFamily family, CallOutcome outcome) const {
        return cells[size_t(family)][size_t(outcome)];
    }
    void add(CallFamily family, CallOutcome outcome, uint64_t latency_us);
    friend bool operator==(const CallStatsTable&, const CallStatsTable&) = default;
};

// A run's call statistics: both tables take every sample; what reports them
// reads the first and keeps the second for looks.
struct TraceStats {
    CallStatsTable reported;
    CallStatsTable for_looks;
    std::vector<std::pair<std::string, uint64_t>> last_reported;
    MonotonicInstant created{};

    // Records one finished host call that began at `start`; nothing inside a look.
    static void observe_call(RunHost& run, CallFamily family, MonotonicInstant start, CallOutcome outcome);
    // Adds `from`'s counts, sums and buckets into `into`, each held at its largest value.
    static void merge(CallStatsTable& into, const CallStatsTable& from);
};

} // namespace zemlar_workload
