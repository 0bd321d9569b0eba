/*
 * Wraps keeper calls and two of the `surfaces` calls so that each leaves a record without changing
 * its result. A keeper call is made first and then described in the run's trace buffer, while
 * reach and next are counted through the caller's `observe`. Before either of those two asks
 * anything, the buffer's ids are copied into the run's surfaces state.
 */
#include "zemlar-workload/surfaces/traced.hpp"

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/surfaces/carrier.hpp"
#include "zemlar-workload/trace/buffer.hpp"
#include "zemlar-workload/trace_event.hpp"

#include "base/text.hpp"

namespace zemlar_workload {

namespace {

bool signed_in(const SurfacesRun* surfaces) {
    return surfaces && surfaces->link && surfaces->link->snapshot().signed_in;
}

} // namespace

namespace keeper {

KeeperReply call(const KeeperRun& run, const RunTracer* tracer, KeeperOp op, std::string_view key,
                 std::span<const uint8_t> message) {
    KeeperReply reply = ask(run, op, key, message, 0, std::nullopt);
    // The event holds the key's printable start and the operation, but nothing of the message
    // itself.
    if (tracer && tracer->buffer) {
        TraceFields fields = {{"key", base::printable_prefix(key, kTracedKeyChars)},
                              {"op", std::string(keeper_op_text(op))}};
        if (!reply) fields.emplace_back("code", std::string(reply.error().code_word()));
        tracer->buffer->push(TraceEvent{.at_unix_ms = wall_clock::now_unix_ms(),
                                        .source = tracer->source,
                                        .kind = reply ? "keeper.call" : "keeper.refused",
                                        .trace = {},
                                        .fields = std::move(fields)});
    }
    return reply;
}

} // namespace keeper

namespace surfaces {

CallOutcome outcome_of(const obrixnet::Refusal& refusal) {
    switch (refusal.kind) {
    case obrixnet::RefusalKind::Unreachable:
    case obrixnet::RefusalKind::Timeout:
    case obrixnet::RefusalKind::Busy:
    case obrixnet::RefusalKind::Io:
        return CallOutcome::Error;
    default:
        return CallOutcome::Refused;
    }
}

void refresh_ids(const TraceBuffer* ids, SurfacesRun& surfaces) {
    // Without a buffer the ids already in the run stay as they are.
    if (!ids) return;
    TraceBuffer::Ids now = ids->ids();
    surfaces.trace_id = std::move(now.trace);
    surfaces.run_id = std::move(now.run);
}

std::vector<SurfaceReach> counted_reach(const SurfacesCaller& caller) {
    // Also catches a null `run`, so it has to come before `*caller.run` is used.
    if (!signed_in(caller.run)) return {};
    refresh_ids(caller.ids, *caller.run);
    auto reach = reach_for_run(*caller.run);
    caller.count(CallFamily::SurfacesReach, CallOutcome::Ok);
    return reach;
}

std::expected<StreamItem, obrixnet::Refusal> counted_next(const SurfacesCaller& caller, uint32_t handle) {
    if (caller.in_look) return std::unexpected(look_refusal());
    // Set up front as the answer for a run that is not signed in. Unlike `counted_reach`, that
    // case is still counted here, with the outcome its refusal maps to.
    std::expected<StreamItem, obrixnet::Refusal> item =
        std::unexpected(obrixnet::Refusal::make(NoCarrier::failure().code, NoCarrier::failure().message));
    if (signed_in(caller.run)) {
        refresh_ids(caller.ids, *caller.run);
        item = stream_next(*caller.run, handle);
    }
    caller.count(CallFamily::SurfacesNext, item ? CallOutcome::Ok : outcome_of(item.error()));
    return item;
}

} // namespace surfaces
} // namespace zemlar_workload
