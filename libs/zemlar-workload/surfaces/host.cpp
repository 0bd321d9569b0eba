#include "zemlar-workload/surfaces/host.hpp"

#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/shared_bodies.hpp"
#include "zemlar-workload/surfaces/owner_call.hpp"
#include "zemlar-workload/surfaces/tasks.hpp"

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
    if (run->owner && run->owner->in_look) return std::unexpected(surfaces::look_refusal());
    if (surface == kObrixnet) {
        if (run->owner) return std::unexpected(owner_no("owner_denied", "only the machine itself asks obrixnet for programs"));
        if (streaming) return std::unexpected(owner_no("owner_invalid", "obrixnet answers that once, not as a stream"));
    }
    return OwnerAsk{.run = run, .export_deadline = host.machine->call_deadline};
}

std::expected<std::vector<uint8_t>, obrixnet::Refusal> ask_obrixnet(SurfacesRun& run, std::string method,
                                                                    std::vector<uint8_t> body, MonotonicInstant deadline) {
    if (auto bad = surfaces::method_refusal(method)) return std::unexpected(std::move(*bad));
    auto view = run.link->snapshot();
    if (!view.signed_in) return std::unexpected(owner_no(NoCarrier::failure().code, NoCarrier::failure().message));
    if (body.size() > kObrixnetRequestMax)
        return std::unexpected(owner_no("owner_too_large", "a request to obrixnet may be at most 1 MB, and this one is larger"));
    if (run.turn_calls->fetch_add(1) >= kObrixnetTurnMax)
        return std::unexpected(owner_no(
            "owner_call_cap", "at most 64 calls go out through this machine's door in one turn; try the rest in your next turn"));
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

// Always a refusal while answers are not carried into streams here.
obrixnet::Refusal owner_open(RunHost& host, OwnerParams p) {
    std::string surface = p[0].as_string();
    auto start = common_start(host, surface, true);
    if (!start) return std::move(start.error());
    const auto now = Clock::now();
    auto times = surfaces::stream_deadline(surfaces::time_left(start->export_deadline, now), p[3].as_u32(), now);
    if (!times) return std::move(times.error());
    auto prepared = surfaces::prepare_owner_call(*start->run, {.surface = surface,
                                                              .method = p[1].as_string(),
                                                              .body = owner_body_of(p[2]),
                                                              .deadline = times->deadline,
                                                              .streaming = true});
    if (!prepared) return std::move(prepared.error());
    auto pending = prepared->carrier->open(prepared->request);
    auto outcome = surfaces::await_answer(pending, now + times->first_wait);
    Grant::settle(prepared->grant, prepared->admission, prepared->request.body.size());
    if (!outcome)
        return owner_no("owner_timeout", fmt::format("{} did not start answering in time; try again", surface));
    if (!*outcome) return surfaces::refusal_from_app_failure(outcome->error());
    return owner_no("owner_unreachable", "this computer cannot carry an app's answers to this program");
}

} // namespace

void add_owner_call_bodies(BodyTable<RunHost>& t) {
    t.functions["call"] = [](RunHost& run, OwnerParams p, OwnerParams out) -> wasm::Result<void> {
        auto r = owner_call(run, p);
        out[0] = r ? Val::ok(Val::bytes(std::move(*r))) : Val::err(refusal_val(r.error()));
        return {};
    };
    t.functions["open"] = [](RunHost& run, OwnerParams p, OwnerParams out) -> wasm::Result<void> {
        out[0] = Val::err(refusal_val(owner_open(run, p)));
        return {};
    };
}

} // namespace zemlar_workload
