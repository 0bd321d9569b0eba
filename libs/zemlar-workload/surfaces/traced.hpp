#pragma once
// Host calls that leave a record of what they did: a keeper call as a trace
// event, and the `surfaces` reach and stream `next` in the call statistics.

#include "zemlar-workload/secrets/keeper.hpp"
#include "zemlar-workload/surfaces.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct RunHost;
struct RunTracer;

namespace keeper {

// How much of a key its trace event keeps.
inline constexpr size_t kTracedKeyChars = 160;

// `keeper::ask` on the wall clock, traced as "keeper.call" or, with the
// failure's code, "keeper.refused" when the run has a tracer.
[[nodiscard]] KeeperReply call(const KeeperRun& run, const RunTracer* tracer, KeeperOp op, std::string_view key,
                               std::span<const uint8_t> message);

} // namespace keeper

namespace surfaces {

// A refusal in the call statistics: "error" when the far side failed or took
// too long, "refused" for everything else.
[[nodiscard]] CallOutcome outcome_of(const obrixnet::Refusal& refusal);

// Copies the machine buffer's trace and run ids into the run's surfaces
// state, so the requests made next carry them.
void refresh_ids(const RunHost& run, SurfacesRun& surfaces);

// What the run may reach; empty, and not counted, while not signed in.
[[nodiscard]] std::vector<SurfaceReach> counted_reach(RunHost& run);
// The stream's next item (`stream_next`), counted under "surfaces.next".
[[nodiscard]] std::expected<StreamItem, obrixnet::Refusal> counted_next(RunHost& run, uint32_t handle);

} // namespace surfaces
} // namespace zemlar_workload
