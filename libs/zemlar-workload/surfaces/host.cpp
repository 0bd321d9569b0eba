#include "zemlar-workload/surfaces/host.hpp"

#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/shared_bodies.hpp"
#include "zemlar-workload/surfaces/owner_call.hpp"
#include "zemlar-workload/surfaces/tasks.hpp"
#include "zemlar-workload/surfaces/traced.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

using OwnerParams = std::span<Val>;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kObrixnet = "obrixnet";
constexpr uint64_t kObrixnetRequestMax = 1'048'576;
constexpr uint64_t kObrixnetAnswerMax = 4'194'304;
constexpr uint64_t kObrixnetTurnMax = 64;

obrixnet::Refusal owner_no(std::string code, std::string message) {
    return obrixnet::Refusal::make(std::move(code), std::move(message));
}

std::vector<uint8_t> owner_body_of(const Val& v) {
    std::vector<uint8_t> room;
    std::span<const uint8_t> bytes = list_bytes(v, room);
    return {bytes.begin(), bytes.end()};
}

struct OwnerAsk {
    SurfacesRun* run = nullptr;
    std::optional<MonotonicInstant> export_deadline;
};

// The steps `call` and `open` share: a refusal, or the run to ask from.
std::expected<OwnerAsk, obrixnet::Refusal> common_start(RunHost& host, std::string_view surface, bool streaming) {
    if (host.in_look) return std::unexpected(surfaces::look_refusal());
    SurfacesRun* run = host.machine ? host.machine->surfaces.get() : nullptr;
    if (!run || !run->link) return std::unexpected(owner_no(NoCarrier::failure().code, NoCarrier::failure().message));
    surfaces::refresh_ids(host, *run);
    if (run->owner && run->owner->in_look) return std::unexpected(surfaces::look_refusal());
    if (surface == kObrixnet) {
        if (run->owner)
            return std::unexpected(owner_no("owner_denied", "only the machine itself asks obrixnet for programs"));
        if (streaming) return std::unexpected(owner_no("owner_invalid", "obrixnet answers that once, not as a stream"));
    }
    return OwnerAsk{.run = run, .export_deadline = host.machine->call_deadline};
}

std::expected<std::vector<uint8_t>, obrixnet::Refusal>
ask_obrixnet(SurfacesRun& run, std::string method, std::vector<uint8_t> body, MonotonicInstant deadline) {
    if (auto bad = surfaces::method_refusal(method)) return std::unexpected(std::move(*bad));
    auto view = run.link->snapshot();
    if (!view.signed_in) return std::unexpected(owner_no(NoCarrier::failure().code, NoCarrier::failure().message));
    if (body.size() > kObrixnetRequestMax)
        return std::unexpected(
            owner_no("owner_too_large", "a request to obrixnet may be at most 1 MB, and this one is larger"));
    if (run.turn_calls->fetch_add(1) >= kObrixnetTurnMax)
        return std::unexpected(owner_no(
            "owner_call_cap",
            "at most 64 calls go out through this machine's door in one turn; try the rest in your next turn"));
    auto slot = OwnerLink::take_slot(run.link, nullptr);
    if (!slot) return std::unexpected(std::move(slot.error()));
    auto pending = view.carrier->call({.surface = std::string(kObrixnet),
                                       .method = std::move(method),
                                       .body = std::move(body),
                                       .caller = "kernel",
                                       .trace_id = run.trace_id,
                                       .run_id = run.run_id,
                                       .deadline = deadline,
                                       .restricted = false});
    auto outcome = surfaces::await_answer(pending, deadline);
    (*slot)->release();
    if (!outcome) return std::unexpected(owner_no("owner_timeout", "obrixnet did not answer in time"));
    if (!*outcome) return std::unexpected(surfaces::refusal_from_app_failure(outcome->error()));
    if ((*outcome)->size() > kObrixnetAnswerMax)
        return std::unexpected(
            owner_no("owner_too_large", "obrixnet's answer was larger than 4 MB, the most one answer may be"));
    return std::move(**outcome);
}

std::expected<std::vector<uint8_t>, obrixnet::Refusal> owner_call(RunHost& host, OwnerParams p) {
    std::string surface = p[0].as_string();
    auto start = common_start(host, surface, false);
    if (!start) return std::unexpected(std::move(start.error()));
    const auto now = Clock::now();
    auto deadline = surfaces::call_deadline(surfaces::time_left(start->export_deadline, now), p[3].as_u32(), now);
    if (!deadline) return std::unexpected(std::move(deadline.error()));
    if (surface == kObrixnet) return ask_obrixnet(*start->run, p[1].as_string(), owner_body_of(p[2]), *deadline);

    auto prepared = surfaces::prepare_owner_call(*start->run, {.surface = std::move(surface),
                                                               .method = p[1].as_string(),
                                                               .body = owner_body_of(p[2]),
                                                               .deadline = *deadline,
                                                               .streaming = false});
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    auto pending = prepared->carrier->call(prepared->request);
    return surfaces::finish_owner_call(*prepared, surfaces::await_answer(pending, *deadline));
}

// The run's next free stream handle: never 0, never one still in use.
uint32_t next_stream_handle(SurfaceStreams& streams) {
    do {
        streams.last_handle = streams.last_handle == UINT32_MAX ? 1 : streams.last_handle + 1;
    } while (streams.entries.contains(streams.last_handle));
    return streams.last_handle;
}

SurfaceStreamEntry stream_entry_of(const OwnerCall& call) {
    SurfaceStreamEntry entry;
    entry.surface = call.request.surface;
    entry.method = call.request.method;
    entry.scope = call.scopes.empty() ? std::string() : call.scopes.front();
    entry.carrier = call.carrier;
    return entry;
}

std::expected<uint32_t, obrixnet::Refusal> owner_open(RunHost& host, OwnerParams p) {
    std::string surface = p[0].as_string();
    auto start = common_start(host, surface, true);
    if (!start) return std::unexpected(std::move(start.error()));
    const auto now = Clock::now();
    auto times = surfaces::stream_deadline(surfaces::time_left(start->export_deadline, now), p[3].as_u32(), now);
    if (!times) return std::unexpected(std::move(times.error()));
    auto prepared = surfaces::prepare_owner_call(*start->run, {.surface = surface,
                                                               .method = p[1].as_string(),
                                                               .body = owner_body_of(p[2]),
                                                               .deadline = times->deadline,
                                                               .streaming = true});
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    auto pending = prepared->carrier->open(prepared->request);
    auto outcome = surfaces::await_answer(pending, now + times->first_wait);
    Grant::settle(prepared->grant, prepared->admission, prepared->request.body.size());
    if (!outcome)
        return std::unexpected(
            owner_no("owner_timeout", fmt::format("{} did not start answering in time; try again", surface)));
    if (!*outcome) return std::unexpected(surfaces::refusal_from_app_failure(outcome->error()));

    SurfacesRun& run = *start->run;
    SurfaceStreamEntry entry = stream_entry_of(*prepared);
    if (auto refused = surfaces::recheck(run, entry)) return std::unexpected(std::move(*refused));
    surfaces::StreamPumpStart pumped{.source = std::move(**outcome),
                                     .stream = entry.state,
                                     .check = {},
                                     .checked = stream_entry_of(*prepared),
                                     .slot = prepared->slot,
                                     .deadline = times->deadline};
    pumped.check.owner = run.owner;
    pumped.check.grants = run.grants;
    auto handles = surfaces::pump_stream(std::move(pumped));
    entry.wake = std::move(handles.wake);
    entry.cancel = std::move(handles.cancel);
    const uint32_t handle = next_stream_handle(run.streams);
    run.streams.entries.emplace(handle, std::move(entry));
    return handle;
}

} // namespace

void add_owner_call_bodies(ChargedBodies& bodies) {
    auto stream = std::make_shared<wasm::canon::ResourceType>();
    BodyTable<RunHost>& t = bodies.table;
    t.functions["call"] = [](RunHost& run, OwnerParams p, OwnerParams out) -> wasm::Result<void> {
        const MonotonicInstant start = run.clocks.monotonic();
        auto r = owner_call(run, p);
        const CallOutcome outcome = r ? CallOutcome::Ok : surfaces::outcome_of(r.error());
        out[0] = r ? Val::ok(Val::bytes(std::move(*r))) : Val::err(refusal_val(r.error()));
        TraceStats::observe_call(run, CallFamily::SurfacesCall, start, outcome);
        return {};
    };
    t.functions["open"] = [stream](RunHost& run, OwnerParams p, OwnerParams out) -> wasm::Result<void> {
        const MonotonicInstant start = run.clocks.monotonic();
        auto r = owner_open(run, p);
        const CallOutcome outcome = r ? CallOutcome::Ok : surfaces::outcome_of(r.error());
        out[0] = r ? Val::ok(Val::own(*stream, *r)) : Val::err(refusal_val(r.error()));
        TraceStats::observe_call(run, CallFamily::SurfacesOpen, start, outcome);
        return {};
    };
    bodies.bound = [stream](const BoundResources& types) {
        if (auto it = types.find("stream"); it != types.end()) *stream = it->second;
    };
}

} // namespace zemlar_workload
