/*
 * Lets a guest open services on its machine, send them requests, tick them, read their log and
 * drop them. The table built by `bodies` turns the guest's values into calls of `open`, `request`,
 * `tick`, `drain_log` and `drop`, and hands refusals back as error values. Opening admits the
 * call, fetches the component by digest and leaves a `PreparedService` in the machine's state
 * before it spawns the instance. Later calls go to the service's own thread and wait on a future;
 * once a service is marked `ended`, requests and ticks no longer reach it.
 */
#include "zemlar-workload/svc_host.hpp"

#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/exec.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/exec_local_bodies.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/nested_identity.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/secrets.hpp"
#include "zemlar-workload/service_log.hpp"
#include "zemlar-workload/wait.hpp"

#include "base/sha256.hpp"
#include "obrixnet-wire/refusal.hpp"
#include "vortel-kernel/sites.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zemlar_workload {

using obrixnet::ExecError;

namespace {

using SvcClock = std::chrono::steady_clock;

std::string svc_refusal(ExecError::Kind kind, std::string detail) { return ExecError(kind, std::move(detail)).text(); }

std::string no_services() { return svc_refusal(ExecError::Kind::Unreachable, "this machine cannot run services"); }

} // namespace

namespace services {

// A null result covers a missing machine, missing services and a missing runner alike. Opening,
// requests and ticks turn it into a refusal, while `drain_log` and `drop` quietly do nothing.
MachineServices* of(RunHost& run) {
    // Without a runner this computer starts no services for the machine.
    if (!run.machine || !run.machine->services || !run.machine->services->runner) return nullptr;
    return &*run.machine->services;
}

} // namespace services

namespace {

// The live service under `id`, or why the call does not reach it.
std::expected<ServiceInstance*, std::string> live_service(MachineServices& services, uint32_t id) {
    // The pointer handed back belongs to the map and holds only while the entry stays there. An
    // ended service keeps its entry until it is dropped, which is why the two refusals differ.
    auto it = services.services.find(id);
    if (it == services.services.end())
        return std::unexpected(
            svc_refusal(ExecError::Kind::Trap, fmt::format("{} is not a service of this machine", id)));
    if (it->second->ended) return std::unexpected(svc_refusal(ExecError::Kind::Trap, "the service has ended"));
    return it->second.get();
}

// Sends one call and waits for its answer; a service that failed in a way
// that ends it is marked ended.
template <class T, class Call>
std::expected<T, std::string> call_service(ServiceInstance& service, Call call, std::future<ServiceAnswer<T>> answer) {
    if (!service.calls->send(ServiceCall{std::move(call)})) {
        service.ended = true;
        return std::unexpected(svc_refusal(ExecError::Kind::Trap, "the service's thread has gone"));
    }
    // Let go in the middle of the call: the service stops at its own next
    // tick, and what it answers then is the halt's doing, so the call ends in
    // the halt's words whichever thread sees it first.
    if (!wait_on(answer)) {
        service.ended = true;
        return std::unexpected(svc_error_text(ServiceFailure::halted()));
    }
    std::optional<ServiceAnswer<T>> got;
    try {
        // The future throws if the service's side destroys its promise without setting it, as when
        // its thread ends in the middle of a call. The exception is caught here so that the caller
        // sees an ordinary refusal.
        got = answer.get();
    } catch (const std::future_error&) {
        service.ended = true;
        return std::unexpected(svc_refusal(ExecError::Kind::Trap, "the service stopped without answering"));
    }
    if (*got) return std::move(**got);
    // A failure of the guest's own making leaves the service running for the next call. Any other
    // failure ends it, and later calls are turned away by `live_service`.
    if (!got->error().is_guest()) service.ended = true;
    return std::unexpected(svc_error_text(got->error()));
}

std::expected<HttpResponse, std::string> request_once(RunHost& run, uint32_t id, HttpRequest req) {
    MachineServices* services = services::of(run);
    if (!services) return std::unexpected(no_services());
    // Checked before the service is looked up, so an oversized body is refused as too large even
    // when the id is unknown. A body of exactly the cap passes.
    if (req.body.size() > kServiceRequestBodyCap)
        return std::unexpected(
            svc_refusal(ExecError::Kind::TooLarge, fmt::format("the request body is {} bytes; the cap is {}",
                                                               req.body.size(), kServiceRequestBodyCap)));
    const uint32_t budget = call_budget_ms(services->call_deadline, SvcClock::now());
    auto service = live_service(*services, id);
    if (!service) return std::unexpected(std::move(service).error());
    ServiceCall::Request call{.request = std::move(req), .reply = {}, .budget_ms = budget};
    // The future is taken in a statement of its own because the promise moves away with `call`.
    // Within one argument list the move could come first, as the order of evaluation is not fixed.
    auto answer = call.reply.get_future();
    return call_service<HttpResponse>(**service, std::move(call), std::move(answer));
}

std::expected<uint32_t, std::string> open_by_digest(RunHost& run, svc::OpenArgs args) {
    MachineServices* services = services::of(run);
    if (!services) return std::unexpected(no_services());
    if (auto admitted = Grant::admit_call(run.grant, RungKind::Exec, 0); !admitted)
        return std::unexpected(std::move(admitted).error());
    // From here on the open is counted, so one that fails later, say on a malformed digest, has
    // still used up one of the call's opens. An open that the grant refuses above has not.
    if (auto refused = services::admit_open(*services)) return std::unexpected(std::move(*refused));

    const std::string digest_text = exec::normalized_digest(args.digest);
    const auto digest = exec::parse_digest(digest_text);
    if (!digest)
        return std::unexpected(svc_refusal(ExecError::Kind::UnknownImage,
                                           exec::quoted_guest_text(digest_text) + " is not a service digest"));
    // The empty source replaces a missing one, so `fetch_checked` and `program_identity` can both
    // take a plain reference.
    const std::shared_ptr<ComponentSource> held = services->source ? services->source : empty_component_source();
    // Held in a local so that the raw pointer given to `fetch_checked` stays valid for the whole
    // fetch, even if the run's grant is replaced meanwhile.
    const auto grant = Grant::current_arc(run.grant);
    auto bytes = exec::fetch_checked(*held, digest_text, *digest, args.kid, args.signature, grant.get(), "service");
    if (!bytes) return std::unexpected(std::move(bytes).error());
    if (!services->runner->local->disk)
        return std::unexpected(
            svc_refusal(ExecError::Kind::Io, "this machine has no disk to root a service's files in"));

    // Whom the service writes as: the identity variables never reach it.
    auto files = LocalRun::identity(args.env, std::nullopt);
    if (!files) return std::unexpected(files.error().text());
    // Only the refusal matters here: a value that does not parse stops the open, and one that does
    // is not used any further.
    if (auto owners = owner_scope_from_env(args.env); !owners) return std::unexpected(owners.error().text());
    (void)env_flag_builds(args.env);
    auto sites = sites::from_run_env(args.env, sites::RunKind::service);
    if (!sites)
        return std::unexpected(
            svc_refusal(ExecError::Kind::Io,
                        "the machine could not say which sites this service may reach, so it was not started"));
    // Read before `files` is moved into `start`. The same goes for `args.env`, which the identity
    // and site lookups need whole before it is moved into the `ServiceStart`.
    const bool owner = files->is_owner();
    SecretIdentityOf identity = secrets::program_identity(args.env, *digest, *held, owner, run.in_look);
    return services::start(run, *services, {std::move(*files), std::move(identity)},
                           ServiceStart{.bytes = std::move(*bytes),
                                        .argv = std::move(args.argv),
                                        .env = std::move(args.env),
                                        .root = std::move(args.root),
                                        .sites = sites::SiteList{std::move(*sites)}});
}

} // namespace

namespace services {

std::optional<std::string> admit_open(MachineServices& services) {
    if (services.opens_this_call >= kServiceOpensPerCall)
        return svc_refusal(ExecError::Kind::CallCap,
                           fmt::format("at most {} services open per call", kServiceOpensPerCall));
    // Counted before the check for live services, so an open refused because too many are running
    // uses up one of the call's opens too.
    ++services.opens_this_call;
    // Ended services stay in the map until they are dropped but take no place, so only the others
    // are counted against the cap.
    const auto live = std::ranges::count_if(services.services, [](const auto& e) { return !e.second->ended; });
    if (size_t(live) >= kLiveServices)
        return svc_refusal(ExecError::Kind::CallCap,
                           fmt::format("at most {} services run at once on this machine", kLiveServices));
    return std::nullopt;
}

std::expected<uint32_t, std::string> start(RunHost& run, MachineServices& services, Settled settled,
                                           ServiceStart start) {
    auto prepared = std::make_shared<PreparedService>();
    prepared->files = std::move(settled.files);
    prepared->trace = run.trace;
    prepared->log_rate = run.log_rate;
    // The site list moves into the door here, so `start.sites` must not be read after this,
    // although `start` itself goes on to `spawn`.
    prepared->door = exec::run_door(run, std::move(start.sites));
    // Without an identity context `prepared->secrets` is left unset, so code that uses it has to
    // allow for a service with no secrets.
    if (auto context = secrets::identity_for_run(services.runner->local->secrets, std::move(settled.secrets))) {
        prepared->secrets = std::make_shared<SecretRun>();
        prepared->secrets->context = std::move(context);
        prepared->secrets->trace = run.trace;
    }
    // Has to be in place before `spawn`, which receives only the machine's services and the start
    // arguments and has no other way to reach what was prepared.
    services.prepared = std::move(prepared);
    return ServiceInstance::spawn(services, std::move(start));
}

} // namespace services

namespace svc {

std::expected<uint32_t, std::string> open(RunHost& run, OpenArgs args) {
    const MonotonicInstant started = run.clocks.monotonic();
    auto answer = open_by_digest(run, std::move(args));
    TraceStats::observe_call(run, CallFamily::SvcOpen, started,
                             answer ? CallOutcome::Ok : obrixnet::refusal::call_outcome(answer.error()));
    return answer;
}

std::expected<HttpResponse, std::string> request(RunHost& run, uint32_t id, HttpRequest req) {
    const MonotonicInstant started = run.clocks.monotonic();
    // Copied because `req` is moved into the call, while the trace event needs the path after the
    // answer is in.
    const std::string path = req.path;
    EgressHost::settle(run);
    auto answer = request_once(run, id, std::move(req));
    TraceStats::observe_call(run, CallFamily::SvcRequest, started,
                             answer ? CallOutcome::Ok : obrixnet::refusal::call_outcome(answer.error()));
    const uint64_t ms = whole_ms_between(started, run.clocks.monotonic());
    if (run.trace) {
        // A request that got no answer is noted with status 0, which is not a valid HTTP status
        // and so cannot be taken for a real one.
        run.trace->note_service_call(ms, bool(answer), answer ? answer->status : uint16_t(0));
        if (auto event = trace::svc_request_event(path, ms, answer)) run.trace->push(std::move(*event));
    }
    return answer;
}

// Sent the same way as a request, with a budget from the same deadline, but neither counted in the
// call statistics nor traced.
std::expected<uint64_t, std::string> tick(RunHost& run, uint32_t id, uint64_t now_ms) {
    EgressHost::settle(run);
    MachineServices* services = services::of(run);
    if (!services) return std::unexpected(no_services());
    const uint32_t budget = call_budget_ms(services->call_deadline, SvcClock::now());
    auto service = live_service(*services, id);
    if (!service) return std::unexpected(std::move(service).error());
    ServiceCall::Tick call{.now_ms = now_ms, .reply = {}, .budget_ms = budget};
    auto answer = call.reply.get_future();
    return call_service<uint64_t>(**service, std::move(call), std::move(answer));
}

std::vector<std::string> drain_log(RunHost& run, uint32_t id) {
    MachineServices* services = services::of(run);
    if (!services) return {};
    auto it = services->services.find(id);
    // An unknown id gives an empty list and no error. An ended service is still found here, so its
    // last lines can be read until it is dropped.
    if (it == services->services.end()) return {};
    return it->second->log->drain_locked();
}

void drop(RunHost& run, uint32_t id) {
    if (MachineServices* services = services::of(run)) services->remove(id);
}

ChargedBodies bodies() {
    // Shared by the `open` body and `bound`. It starts out as a default type and gets the guest's
    // real one when `bound` runs, which has to happen before an opened service is wrapped as a
    // handle of that type.
    auto instance = std::make_shared<wasm::canon::ResourceType>();
    ChargedBodies b;
    auto& t = b.table;
    t.functions["[static]instance.open"] = [instance](RunHost& run, std::span<Val> p,
                                                      std::span<Val> out) -> wasm::Result<void> {
        // Declared outside the `list_bytes` call because the signature may point into it. It has
        // to live until the bytes are copied into `args`.
        std::vector<uint8_t> room;
        const auto signature = list_bytes(p[2], room);
        OpenArgs args{.digest = p[0].as_string(),
                      .kid = p[1].as_string(),
                      .signature = {signature.begin(), signature.end()},
                      .argv = string_list_of(p[3]),
                      .env = env_list_of(p[4]),
                      .root = p[5].as_string()};
        auto opened = open(run, std::move(args));
        // A refusal becomes the call's error value while the body itself still succeeds, so the
        // guest can read the reason and carry on. The handle's representation is the service's id,
        // which the other bodies get back through `rep()`.
        out[0] = opened ? Val::ok(Val::own(*instance, *opened)) : Val::err(Val::string(std::move(opened).error()));
        return {};
    };
    t.functions["[method]instance.request"] = [](RunHost& run, std::span<Val> p,
                                                 std::span<Val> out) -> wasm::Result<void> {
        auto answer = request(run, p[0].rep(), http_request_of(p[1]));
        out[0] =
            answer ? Val::ok(http_response_val(std::move(*answer))) : Val::err(Val::string(std::move(answer).error()));
        return {};
    };
    t.functions["[method]instance.tick"] = [](RunHost& run, std::span<Val> p,
                                              std::span<Val> out) -> wasm::Result<void> {
        auto answer = tick(run, p[0].rep(), p[1].as_u64());
        out[0] = answer ? Val::ok(Val::u64(*answer)) : Val::err(Val::string(std::move(answer).error()));
        return {};
    };
    t.functions["[method]instance.drain-log"] = [](RunHost& run, std::span<Val> p,
                                                   std::span<Val> out) -> wasm::Result<void> {
        out[0] = string_list(drain_log(run, p[0].rep()));
        return {};
    };
    // Runs when the guest lets go of its handle, and takes the service out of the machine's map.
    t.drops["instance"] = [](RunHost& run, uint32_t id) { drop(run, id); };
    b.bound = [instance](const BoundResources& types) {
        if (auto it = types.find("instance"); it != types.end()) *instance = it->second;
    };
    return b;
}

} // namespace svc

namespace trace {

std::optional<TraceEvent> svc_request_event(std::string_view path, uint64_t ms,
                                            const std::expected<HttpResponse, std::string>& result) {
    // Quick successes leave no event. An answer of 200 after 40 ms gives none, while 200 after 100
    // ms, 404 after 5 ms and a request that failed outright each give one.
    if (result && ms < 100 && result->status < 400) return std::nullopt;
    // The verdict says whether the service answered at all, so a 500 still reads "ok" and shows
    // its trouble in `status`. That field is left out when there was no answer.
    TraceFields fields = {
        {"path", clip_url(path)},
        {"ms", std::to_string(ms)},
        {"verdict", result ? std::string("ok") : obrixnet::refusal::code_of(result.error())},
    };
    if (result) fields.emplace_back("status", std::to_string(result->status));
    return TraceEvent::host("svc.req", std::move(fields));
}

} // namespace trace

} // namespace zemlar_workload
