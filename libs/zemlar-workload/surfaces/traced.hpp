#pragma once
// Host calls that leave a record of what they did: a keeper call as a trace
// event, and the `surfaces` reach and stream `next` in the call statistics.

#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/secrets/keeper.hpp"
#include "zemlar-workload/surfaces.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct RunTracer;
class TraceBuffer;

namespace keeper {

// How much of a key its trace event keeps.
inline constexpr size_t kTracedKeyChars = 160;

// `keeper::ask` on the wall clock, traced as "keeper.call" or, with the
// failure's code, "keeper.refused" when the run has a tracer.
[[nodiscard]] KeeperReply call(const KeeperRun& run, const RunTracer* tracer, KeeperOp op, std::string_view key,
                               std::span<const uint8_t> message);

} // namespace keeper

namespace surfaces {

// What a host's `surfaces` bodies read, and where they count their calls.
struct SurfacesCaller {
    SurfacesRun* run = nullptr; // none: this run reaches none of the owner's apps
    bool in_look = false;       // a look counts nothing and reaches no app
    std::optional<MonotonicInstant> export_deadline;
    const TraceBuffer* ids = nullptr; // whose trace and run ids the requests carry; none: untraced
    std::function<void(CallFamily, MonotonicInstant start, CallOutcome)> observe; // none: nothing is counted
    MonotonicInstant started{};                                                   // when the body began

    void count(CallFamily family, CallOutcome outcome) const {
        if (observe && !in_look) observe(family, started, outcome);
    }
};

// A refusal in the call statistics: "error" when the far side failed or took
// too long, "refused" for everything else.
[[nodiscard]] CallOutcome outcome_of(const obrixnet::Refusal& refusal);

// Copies the buffer's trace and run ids into the run's surfaces state, so
// the requests made next carry them.
void refresh_ids(const TraceBuffer* ids, SurfacesRun& surfaces);

// What the run may reach; empty, and not counted, while not signed in.
[[nodiscard]] std::vector<SurfaceReach> counted_reach(const SurfacesCaller& caller);
// The stream's next item (`stream_next`), counted under "surfaces.next".
[[nodiscard]] std::expected<StreamItem, obrixnet::Refusal> counted_next(const SurfacesCaller& caller, uint32_t handle);

} // namespace surfaces
} // namespace zemlar_workload
