/*
 * Binds the guest's surfaces interface, for machines and for programs, to the run's `SurfacesRun`.
 * Each body turns its host state into a `SurfacesCaller`; `call` and `open` then pass the shared
 * checks of `common_start`, work out a deadline, ask the carrier and wait for its answer. Requests
 * to "obrixnet" branch off to `ask_obrixnet`, while those to the owner's apps go through
 * `prepare_owner_call`. An opened stream lives in the run's table under a handle, which `next`
 * reads and the resource's drop removes.
 */
#include "zemlar-workload/surfaces/host.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/qv_images.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/shared_bodies.hpp"
#include "zemlar-workload/surfaces/owner_call.hpp"
#include "zemlar-workload/surfaces/tasks.hpp"
#include "zemlar-workload/surfaces/traced.hpp"
#include "zemlar-workload/trace/buffer.hpp"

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

// The span may point into `room`, which ends with this function, so the bytes are copied into a
// vector of their own.
std::vector<uint8_t> owner_body_of(const Val& v) {
    std::vector<uint8_t> room;
    std::span<const uint8_t> bytes = list_bytes(v, room);
    return {bytes.begin(), bytes.end()};
}

// The steps `call` and `open` share: a refusal, or the run to ask from.
std::expected<SurfacesRun*, obrixnet::Refusal> common_start(const surfaces::SurfacesCaller& caller,
                                                            std::string_view surface, bool streaming) {
    // Tested before the run, so a look gets its own refusal even where there is no run or link.
    // The run's owner context can mark a look as well, hence the second test further down.
    if (caller.in_look) return std::unexpected(surfaces::look_refusal());
    SurfacesRun* run = caller.run;
    if (!run || !run->link) return std::unexpected(owner_no(NoCarrier::failure().code, NoCarrier::failure().message));
    surfaces::refresh_ids(caller.ids, *run);
    if (run->owner && run->owner->in_look) return std::unexpected(surfaces::look_refusal());
    if (surface == kObrixnet) {
        // An owner context marks a program's run; the machine's own requests come without one.
        if (run->owner)
            return std::unexpected(owner_no("owner_denied", "only the machine itself asks obrixnet for programs"));
        if (streaming) return std::unexpected(owner_no("owner_invalid", "obrixnet answers that once, not as a stream"));
    }
    return run;
}

// Asks obrixnet for the machine itself. This path skips `prepare_owner_call`, so it does its own
// method, size, turn and slot checks. They run from the method to the slot, so a malformed or
// oversized request uses up neither a turn call nor a place.
std::expected<std::vector<uint8_t>, obrixnet::Refusal>
ask_obrixnet(SurfacesRun& run, std::string method, std::vector<uint8_t> body, MonotonicInstant deadline) {
    if (auto bad = surfaces::method_refusal(method)) return std::unexpected(std::move(*bad));
    auto view = run.link->snapshot();
    if (!view.signed_in) return std::unexpected(owner_no(NoCarrier::failure().code, NoCarrier::failure().message));
    if (body.size() > kObrixnetRequestMax)
        return std::unexpected(
            owner_no("owner_too_large", "a request to obrixnet may be at most 1 MB, and this one is larger"));
    // `fetch_add` gives the count before the call: the 64th request sees 63 and goes on, the 65th
    // sees 64 and is refused. The count is not lowered again here, so a request that then finds no
    // free slot has still used one of the 64.
    if (run.turn_calls->fetch_add(1) >= kObrixnetTurnMax)
        return std::unexpected(owner_no(
            "owner_call_cap",
            "at most 64 calls go out through this machine's door in one turn; try the rest in your next turn"));
    // A null program count charges the machine alone, so the limits on programs don't apply.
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
    // The slot is released as soon as the wait is over, before the outcome is looked at, so a
    // timeout, an app's failure and an oversized answer all give the place back.
    auto outcome = surfaces::await_answer(pending, deadline);
    (*slot)->release();
    // The outcome has two layers: an empty one means the deadline passed, and a present one holds
    // either the app's failure or the answer. The outer layer must be tested before it is
    // dereferenced.
    if (!outcome) return std::unexpected(owner_no("owner_timeout", "obrixnet did not answer in time"));
    if (!*outcome) return std::unexpected(surfaces::refusal_from_app_failure(outcome->error()));
    if ((*outcome)->size() > kObrixnetAnswerMax)
        return std::unexpected(
            owner_no("owner_too_large", "obrixnet's answer was larger than 4 MB, the most one answer may be"));
    return std::move(**outcome);
}

std::expected<std::vector<uint8_t>, obrixnet::Refusal> owner_call(const surfaces::SurfacesCaller& caller,
                                                                  OwnerParams p) {
    std::string surface = p[0].as_string();
    auto run = common_start(caller, surface, false);
    if (!run) return std::unexpected(std::move(run.error()));
    // One reading of the clock serves both the time left and the deadline, so the two are measured
    // from the same instant.
    const auto now = Clock::now();
    auto deadline = surfaces::call_deadline(surfaces::time_left(caller.export_deadline, now), p[3].as_u32(), now);
    if (!deadline) return std::unexpected(std::move(deadline.error()));
    // Must come before `surface` is moved into the request below.
    if (surface == kObrixnet) return ask_obrixnet(**run, p[1].as_string(), owner_body_of(p[2]), *deadline);

    auto prepared = surfaces::prepare_owner_call(**run, {.surface = std::move(surface),
                                                         .method = p[1].as_string(),
                                                         .body = owner_body_of(p[2]),
                                                         .deadline = *deadline,
                                                         .streaming = false});
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // The request is copied into the call, so `prepared` is still whole when `finish_owner_call`
    // gets it.
    auto pending = prepared->carrier->call(prepared->request);
    return surfaces::finish_owner_call(*prepared, surfaces::await_answer(pending, *deadline));
}

// The run's next free stream handle: never 0, never one still in use.
uint32_t next_stream_handle(SurfaceStreams& streams) {
    // Counts on from the last handle instead of reusing the lowest free one, so a handle just
    // dropped does not come back at once. After UINT32_MAX comes 1, and if 1 is still open, 2 is
    // tried.
    do {
        streams.last_handle = streams.last_handle == UINT32_MAX ? 1 : streams.last_handle + 1;
    } while (streams.entries.contains(streams.last_handle));
    return streams.last_handle;
}

SurfaceStreamEntry stream_entry_of(const OwnerCall& call) {
    SurfaceStreamEntry entry;
    entry.surface = call.request.surface;
    entry.method = call.request.method;
    // The scope `recheck` will look for. With no scopes it stays empty, which matches nothing in a
    // reach, so the recheck refuses.
    entry.scope = call.scopes.empty() ? std::string() : call.scopes.front();
    entry.carrier = call.carrier;
    return entry;
}

// Opens a stream and returns its handle. The table gets an entry only after the app has answered
// and the grant was checked again, so a refusal on the way leaves no handle behind.
std::expected<uint32_t, obrixnet::Refusal> owner_open(const surfaces::SurfacesCaller& caller, OwnerParams p) {
    std::string surface = p[0].as_string();
    auto start = common_start(caller, surface, true);
    if (!start) return std::unexpected(std::move(start.error()));
    const auto now = Clock::now();
    auto times = surfaces::stream_deadline(surfaces::time_left(caller.export_deadline, now), p[3].as_u32(), now);
    if (!times) return std::unexpected(std::move(times.error()));
    SurfacesRun& run = **start;
    auto prepared = surfaces::prepare_owner_call(run, {.surface = surface,
                                                       .method = p[1].as_string(),
                                                       .body = owner_body_of(p[2]),
                                                       .deadline = times->deadline,
                                                       .streaming = true});
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    auto pending = prepared->carrier->open(prepared->request);
    // Two limits apply: `first_wait` bounds only the wait for the app to start answering, while
    // `deadline` goes to the pump for the stream as a whole.
    auto outcome = surfaces::await_answer(pending, now + times->first_wait);
    // Settled before the outcome is read, so that a timeout or an app's refusal is settled too.
    Grant::settle(prepared->grant, prepared->admission, prepared->request.body.size());
    if (!outcome)
        return std::unexpected(
            owner_no("owner_timeout", fmt::format("{} did not start answering in time; try again", surface)));
    if (!*outcome) return std::unexpected(surfaces::refusal_from_app_failure(outcome->error()));

    SurfaceStreamEntry entry = stream_entry_of(*prepared);
    // The grant or the carrier may have changed while the app was answering. This runs before the
    // pump starts; on a refusal the source is dropped with `outcome`, which abandons the stream.
    if (auto refused = surfaces::recheck(run, entry)) return std::unexpected(std::move(*refused));
    // Entry and pump share one `SurfaceStream` through `entry.state`. The second `stream_entry_of`
    // makes a state of its own that carries no messages: `checked` is there for its surface, scope
    // and carrier. The pump is handed the slot as well, so an open stream can go on counting as a
    // request on the way.
    surfaces::StreamPumpStart pumped{.source = std::move(**outcome),
                                     .stream = entry.state,
                                     .check = {},
                                     .checked = stream_entry_of(*prepared),
                                     .slot = prepared->slot,
                                     .deadline = times->deadline};
    // The pump gets its own copy of the two fields `recheck` reads, so it needs no reference to
    // the run. Grant changes still reach it through the shared `grants`, but later changes to
    // `run.owner` do not.
    pumped.check.owner = run.owner;
    pumped.check.grants = run.grants;
    auto handles = surfaces::pump_stream(std::move(pumped));
    // Both are set before the entry enters the table: `stream_next` calls `wake` after taking a
    // message, and erasing the entry calls `cancel`.
    entry.wake = std::move(handles.wake);
    entry.cancel = std::move(handles.cancel);
    const uint32_t handle = next_stream_handle(run.streams);
    run.streams.entries.emplace(handle, std::move(entry));
    return handle;
}

// The caller borrows from the run, and `observe` captures it by reference, so it must not outlive
// the call it was made for. With no machine the run pointer is null, which `common_start` refuses
// like a machine that isn't signed in.
surfaces::SurfacesCaller caller_of(RunHost& run) {
    SurfacesRun* surfaces = run.machine ? run.machine->surfaces.get() : nullptr;
    return {.run = surfaces,
            .in_look = run.in_look,
            .export_deadline = run.machine ? run.machine->call_deadline : std::nullopt,
            .ids = run.trace.get(),
            .observe = [&run](CallFamily family, MonotonicInstant start,
                              CallOutcome outcome) { TraceStats::observe_call(run, family, start, outcome); },
            .started = run.clocks.monotonic()};
}

// A program, app or service: the run's own view of the machine's link, and
// its statistics in the machine's buffer when it is traced.
surfaces::SurfacesCaller caller_of(GuestState& guest) {
    SurfacesRun* surfaces = guest.owner_apps.get();
    TraceBuffer* buffer = guest.tracer ? guest.tracer->buffer.get() : nullptr;
    surfaces::SurfacesCaller caller{.run = surfaces,
                                    .in_look = surfaces && surfaces->owner && surfaces->owner->in_look,
                                    .export_deadline = surfaces ? surfaces->export_deadline : std::nullopt,
                                    .ids = buffer,
                                    .observe = {},
                                    .started = Clock::now()};
    // An untraced guest leaves `observe` empty. The buffer is held as a plain pointer, so this
    // caller too is good only while the guest state lives.
    if (buffer)
        caller.observe = [buffer](CallFamily family, MonotonicInstant start, CallOutcome outcome) {
            buffer->observe(family, outcome, whole_us_between(start, Clock::now()));
        };
    return caller;
}

// The numbers are the variant's cases: 0 is a message with its bytes, 1 pending and 2 the end, the
// last two without a payload.
Val stream_item_val(StreamItem item) {
    if (item.kind == StreamItem::Kind::Message) return Val::variant(0, Val::bytes(std::move(item.message)));
    return Val::variant(item.kind == StreamItem::Kind::Pending ? 1 : 2);
}

// The five bodies, the same for every host; `stream` is filled in once bound.
template <class State> BodyTable<State> surfaces_table(const std::shared_ptr<wasm::canon::ResourceType>& stream) {
    BodyTable<State> t;
    t.functions["reach"] = [](State& state, OwnerParams, OwnerParams out) -> wasm::Result<void> {
        std::vector<Val> items;
        for (auto& r : surfaces::counted_reach(caller_of(state)))
            items.push_back(Val::record({Val::string(std::move(r.surface)), string_list(std::move(r.scopes))}));
        out[0] = Val::list(std::move(items));
        return {};
    };
    t.functions["call"] = [](State& state, OwnerParams p, OwnerParams out) -> wasm::Result<void> {
        const surfaces::SurfacesCaller caller = caller_of(state);
        auto r = owner_call(caller, p);
        caller.count(CallFamily::SurfacesCall, r ? CallOutcome::Ok : surfaces::outcome_of(r.error()));
        // A refusal is an ordinary answer to the guest, carried as the err value. The body itself
        // still returns success, since an error there would be a trap.
        out[0] = r ? Val::ok(Val::bytes(std::move(*r))) : Val::err(refusal_val(r.error()));
        return {};
    };
    // The shared pointer is captured and read only when a call comes in, because the resource type
    // is still blank while the table is built.
    t.functions["open"] = [stream](State& state, OwnerParams p, OwnerParams out) -> wasm::Result<void> {
        const surfaces::SurfacesCaller caller = caller_of(state);
        auto r = owner_open(caller, p);
        caller.count(CallFamily::SurfacesOpen, r ? CallOutcome::Ok : surfaces::outcome_of(r.error()));
        out[0] = r ? Val::ok(Val::own(*stream, *r)) : Val::err(refusal_val(r.error()));
        return {};
    };
    t.functions["[method]stream.next"] = [](State& state, OwnerParams p, OwnerParams out) -> wasm::Result<void> {
        auto item = surfaces::counted_next(caller_of(state), p[0].rep());
        out[0] = item ? Val::ok(stream_item_val(std::move(*item))) : Val::err(refusal_val(item.error()));
        return {};
    };
    t.drops["stream"] = [](State& state, uint32_t handle) {
        // Erasing the entry runs its destructor, which cancels the stream's task.
        if (SurfacesRun* run = caller_of(state).run) run->streams.remove(handle);
    };
    return t;
}

void fill_stream_type(const std::shared_ptr<wasm::canon::ResourceType>& stream, const BoundResources& types) {
    if (auto it = types.find("stream"); it != types.end()) *stream = it->second;
}

} // namespace

// The table and the returned function share one `stream` pointer. That function has to run with
// the bound types before a guest opens a stream, or handles would be made with the blank type.
ChargedBodies machine_surfaces_bodies() {
    auto stream = std::make_shared<wasm::canon::ResourceType>();
    return {surfaces_table<RunHost>(stream),
            [stream](const BoundResources& types) { fill_stream_type(stream, types); }};
}

wasm::Result<void> bind_program_surfaces(wasm::canon::Linker& linker) {
    auto stream = std::make_shared<wasm::canon::ResourceType>();
    auto bound = bind_interface(linker, "surfaces", surfaces_table<GuestState>(stream));
    if (!bound) return std::unexpected(std::move(bound).error());
    // Here the binding happens on the spot, so the type is filled in directly, once the bind has
    // succeeded.
    fill_stream_type(stream, *bound);
    return {};
}

namespace surfaces {

// Grant state and link are the machine's own, so a replaced grant and the caps on requests cover
// its programs too; streams and turn count start fresh. The declaration starts empty, not absent,
// so the program reaches nothing until `declare_calls` adds to it.
std::shared_ptr<SurfacesRun> for_program_run(const SurfacesRun& machine, std::string program, bool in_look) {
    auto run = std::make_shared<SurfacesRun>();
    run->grants = machine.grants;
    run->link = machine.link;
    run->owner = SurfacesRun::OwnerContext{};
    run->owner->program = std::move(program);
    run->owner->in_look = in_look;
    return run;
}

void declare_calls(SurfacesRun& run, const std::vector<OwnerMethod>& methods) {
    // Giving a run an owner context narrows it from the whole grant to what it declared, even when
    // `methods` is empty.
    if (!run.owner) run.owner = SurfacesRun::OwnerContext{};
    for (const auto& m : methods) {
        // Each method goes into both lists: `declared` limits the reach by app and scope, `calls`
        // also keeps the method's name. Two methods under one scope repeat the pair, which changes
        // nothing in `compute_reach`, as it only looks for a match.
        run.owner->declared.emplace_back(m.app, m.scope);
        run.owner->calls.push_back({.surface = m.app, .scope = m.scope, .method = m.method});
    }
}

} // namespace surfaces
} // namespace zemlar_workload
