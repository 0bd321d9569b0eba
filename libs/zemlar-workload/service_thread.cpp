/*
 * Runs one service from start to end on the calling thread. serve_loop() has prepare() enter the
 * disk view, load the image, wait for a run slot and build the store and instance; boot() then
 * runs the guest's boot export, and serve() answers requests and ticks one at a time. All three
 * guest exports go through LiveService::call(), which sets the limits and relays the output.
 * Failures up to the end of boot are answered through `booted`, later ones through the reply of
 * the call that met them.
 */
#include "zemlar-workload/service_thread.hpp"

#include "zemlar-workload/charged_bodies.hpp"
#include "zemlar-workload/epoch_stop.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/image_loaders.hpp"
#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/run_failure.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/service_log.hpp"
#include "zemlar-workload/trace/buffer.hpp"
#include "zemlar-workload/workers.hpp"

#include "base/log.hpp"
#include "wasm/canon/linker.hpp"
#include "wasm/wasi/context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zemlar_workload {

using obrixnet::ExecError;
using wasm::canon::Val;

namespace {

using ServiceClock = std::chrono::steady_clock;

constexpr uint64_t kServiceBorrowingCeiling = 536'870'912;
constexpr std::string_view kNoServiceSlot =
    "the service could not start in time: this computer is running as many programs as it can at once";

ServiceFailure exec_failure(ExecError::Kind kind, std::string detail) {
    return ServiceFailure{ExecError(kind, std::move(detail))};
}

// The guest's own refusal, or the halt's words once the machine's holder let
// go: what the guest says then is the halt's doing.
ServiceFailure refusal(const Val* why) {
    if (wasm::wasi::stop_raised()) return ServiceFailure::halted();
    return ServiceFailure::guest(why ? why->as_string() : std::string());
}

// With a lender, the service may borrow beyond its own limit, up to a quarter of the lender's
// capacity: a capacity of 400 MiB gives a borrow cap of 100 MiB. Without one, the ceiling equals
// its own limit and the borrow cap is zero.
MemoryAccount service_account(const std::shared_ptr<MemoryLender>& lender) {
    MemoryAccount a;
    a.own_limit = kServiceMemoryBytes;
    a.ceiling = lender ? kServiceBorrowingCeiling : kServiceMemoryBytes;
    a.lender = lender;
    a.borrow_cap = lender ? lender->capacity / 4 : 0;
    a.mode = lender ? MemoryAccount::kBorrowBeyondOwn : MemoryAccount::kNoLending;
    return a;
}

// What one service keeps between its calls.
struct LiveService {
    ServiceThreadStart& start;
    std::optional<ServicePre> loaded;
    // Members are destroyed in reverse order, so the functions and the instance go before the
    // store they were made in.
    std::unique_ptr<wasm::Store> store;
    // Owned by the store. prepare() sets it, and trap() dereferences it unchecked, so trap() may
    // only be called after that.
    MemoryLimiter* limiter = nullptr;
    std::shared_ptr<wasm::wasi::GuestOutput> output;
    std::shared_ptr<Workers> workers;
    std::optional<wasm::canon::Instance> instance;
    wasm::canon::Func boot, handle, tick;

    // A failed call of an export in the words every run uses (the halt's,
    // when the machine's holder let go meanwhile).
    ServiceFailure trap(const wasm::Error& e) const {
        std::optional<uint64_t> module;
        if (loaded && loaded->source_module) module = loaded->source_module->id();
        auto at = find_trap(*start.runner->local->programs.images, start.bytes, module, e);
        return ServiceFailure{describe_trap(e, limiter->account().refusal_reason, false, at)};
    }

    // Fuel, the epoch deadline, the thread's deadline and the workers' call
    // for one export call, then the call, then its output relayed.
    wasm::Result<Val> call(const wasm::canon::Func& f, std::span<const Val> args, uint32_t budget_ms,
                           std::string_view phase) {
        (void)store->set_fuel(kServiceFuel);
        // The budget in milliseconds is divided by ten to get ticks: 250 gives 25, and a budget
        // under 10 still gets one.
        arm_ticks(*store, std::max<uint64_t>(1, budget_ms / 10));
        const auto deadline = ServiceClock::now() + std::chrono::milliseconds(budget_ms);
        // Stays in scope until return, so it spans end_call() as well as the call itself.
        CallDeadline slot(deadline);
        if (workers) workers->begin_call(deadline);
        auto answer = f.call(*store, args);
        // A failure from the workers replaces only a successful answer; when the call itself
        // failed, its own error is kept.
        if (workers)
            if (auto ended = workers->end_call(*store); !ended && answer) answer = std::unexpected(ended.error());
        // Taken after failed calls too, so what a guest wrote before it trapped is still logged,
        // under the phase that wrote it.
        const auto written = output->take();
        relay_service_log(start.name, phase, *start.log, written.stderr_bytes);
        return answer;
    }
};

// Start steps up to the boot: the failure that ends the thread unbooted.
std::expected<void, ServiceFailure> prepare(LiveService& s, std::optional<SlotPermit>& permit) {
    ServiceThreadStart& start = s.start;
    const ExecLocalHost& local = *start.runner->local;
    if (!local.disk) return std::unexpected(exec_failure(ExecError::Kind::Io, "this machine has no disk"));
    auto opener = local.disk();
    auto view = program_fs::open_for_run(
        *opener,
        RunFsConfig{start.prepared.files.fixed_clock_ms, start.prepared.files.writer, start.prepared.files.denials},
        start.root);
    if (!view) return std::unexpected(ServiceFailure{std::move(view).error()});
    if (auto entered = ProgramThread::enter(std::move(*view)); !entered)
        return std::unexpected(ServiceFailure{std::move(entered).error()});
    auto pre = run_service_image(*start.runner->worlds, *local.programs.images, start.bytes);
    if (!pre) return std::unexpected(ServiceFailure{std::move(pre).error()});
    s.loaded = std::move(*pre);
    const ServicePre& loaded = *s.loaded;

    // Counted from here, after the image is loaded, so loading takes nothing from the time allowed
    // for getting a run slot.
    const ServiceClock::time_point started = ServiceClock::now();
    const EnvList env = program_env(start.env);
    GuestState state = living_guest_state({.argv = start.argv,
                                           .env = env,
                                           .cwd = "/",
                                           .accel_link = local.programs.accel_link,
                                           .bytes = start.bytes,
                                           .secrets = start.prepared.secrets,
                                           .trace = start.prepared.trace,
                                           .source = "svc:" + start.name,
                                           .log_rate = start.prepared.log_rate});
    state.started = started;
    state.sockets = sockets::open_run_sockets(start.prepared.door, "svc:" + start.name);
    if (loaded.parallel) {
        auto host = std::make_shared<WorkersHost>(start.runner->worlds->engine, loaded.pre,
                                                  start.runner->worlds->worker_limits);
        host->started = started;
        host->door = start.prepared.door;
        host->log_rate = state.log.rate;
        state.workers = std::make_shared<Workers>(std::move(host));
    }
    // Shared handles are kept here because the state is moved into the store below. The workers
    // stay null for an image that is not parallel, and call() checks for that.
    s.output = state.output;
    s.workers = state.workers;

    auto slot = RunSlots::acquire(local.programs.slots, started + std::chrono::milliseconds(start.boot_budget_ms));
    if (!slot)
        return std::unexpected(wasm::wasi::stop_raised()
                                   ? ServiceFailure::halted()
                                   : exec_failure(ExecError::Kind::Deadline, std::string(kNoServiceSlot)));
    // Handed to serve_loop() rather than kept in `s`, so the slot is still given back when a later
    // step fails, and only after the store is gone.
    permit = std::move(*slot);

    s.store = std::make_unique<wasm::Store>(start.runner->worlds->engine, std::move(state));
    if (auto fueled = s.store->set_fuel(kServiceFuel); !fueled)
        return std::unexpected(
            exec_failure(ExecError::Kind::Io, "set service boot fuel: " + chain_text(fueled.error())));
    auto limiter = std::make_unique<MemoryLimiter>(service_account(start.lender));
    // The address is taken before ownership moves to the store; the account is needed later to
    // word a trap.
    s.limiter = limiter.get();
    s.store->set_limiter(std::move(limiter));
    // Instantiating can run guest code, so fuel and ticks are armed before it; call() sets both
    // afresh for the boot.
    arm_ticks(*s.store, std::max<uint64_t>(1, start.boot_budget_ms / 10));

    auto instance = loaded.pre.instantiate(*s.store);
    if (!instance)
        return std::unexpected(
            ServiceFailure{describe_trap(instance.error(), s.limiter->account().refusal_reason, true, std::nullopt)});
    s.instance = std::move(*instance);
    // Resolves the three export indexes into the functions that call() is given; one that cannot
    // be found fails the start before `boot` is called.
    for (auto [index, func] : {std::pair{loaded.boot, &s.boot}, {loaded.handle, &s.handle}, {loaded.tick, &s.tick}}) {
        auto found = s.instance->func(*s.store, index);
        if (!found)
            return std::unexpected(
                ServiceFailure{describe_trap(found.error(), s.limiter->account().refusal_reason, true, std::nullopt)});
        *func = *found;
    }
    return {};
}

// The guest's `boot`, then the answer to the opener: whether to serve.
bool boot(LiveService& s) {
    ServiceThreadStart& start = s.start;
    const Val args[] = {string_list(start.argv), string_pairs_val(program_env(start.env)), Val::string("/")};
    auto answer = s.call(s.boot, args, start.boot_budget_ms, "boot");
    if (!answer) {
        start.booted.set_value(std::unexpected(s.trap(answer.error())));
        return false;
    }
    // A call that returned can still refuse: a nonzero discriminant is the error case, whose
    // payload says why. Only a refusal of the guest's own is logged here, not one put down to the
    // halt.
    if (answer->discriminant() != 0) {
        ServiceFailure failure = refusal(answer->payload());
        if (failure.is_guest())
            base::log::warn(kServiceLog, "boot refused: {} service={}",
                            logging::escaped_guest_text(std::get<std::string>(failure.what)),
                            logging::escaped_guest_text(start.name));
        start.booted.set_value(std::unexpected(std::move(failure)));
        return false;
    }
    // Logged before the opener hears it, so the line comes before anything the opener does next.
    base::log::info(kServiceLog, "service booted service={} root={}", logging::escaped_guest_text(start.name),
                    logging::escaped_guest_text(start.root));
    start.booted.set_value({});
    return true;
}

// One request: its answer, and whether the service lives on.
bool serve_request(LiveService& s, ServiceCall::Request& r) {
    const Val args[] = {http_request_val(std::move(r.request))};
    auto answer = s.call(s.handle, args, r.budget_ms, "request");
    if (!answer) {
        r.reply.set_value(std::unexpected(s.trap(answer.error())));
        return false;
    }
    if (answer->discriminant() != 0) {
        ServiceFailure failure = refusal(answer->payload());
        // Read before the failure is moved into the reply. A guest's own refusal answers this
        // request and leaves the service running; a halt ends it.
        const bool lives = failure.is_guest();
        r.reply.set_value(std::unexpected(std::move(failure)));
        return lives;
    }
    HttpResponse response = http_response_of(*answer->payload());
    // A response of exactly 1,048,576 bytes passes; one byte more is answered with TooLarge and
    // ends the service.
    if (const uint64_t size = response_size(response); size > kServiceResponseCap) {
        r.reply.set_value(std::unexpected(exec_failure(
            ExecError::Kind::TooLarge,
            fmt::format("the response is {} bytes of headers and body; the cap is {}", size, kServiceResponseCap))));
        return false;
    }
    r.reply.set_value(std::move(response));
    return true;
}

// A tick has no refusal case: its answer is a plain number, so only a failed call ends the
// service.
bool serve_tick(LiveService& s, ServiceCall::Tick& t) {
    const Val args[] = {Val::u64(t.now_ms)};
    auto answer = s.call(s.tick, args, t.budget_ms, "tick");
    if (!answer) {
        t.reply.set_value(std::unexpected(s.trap(answer.error())));
        return false;
    }
    t.reply.set_value(answer->as_u64());
    return true;
}

// Loops until recv() yields no message or a call reports that the service is over. Each round
// readies the guest state, re-reads the disk and then runs the call to its end, so calls do not
// overlap.
void serve(LiveService& s) {
    while (auto message = s.start.calls->recv()) {
        if (auto* store_state = s.store->data<GuestState>()) (void)store_state->begin_call();
        {
            // The inner block ends the borrow before the guest runs. A failed reload is logged and
            // the call goes ahead.
            ProgramThread::Borrow slot;
            if (slot.view())
                if (auto reloaded = slot.view()->reload(); !reloaded)
                    base::log::warn(kServiceLog, "could not re-read the disk before a call: {} service={}",
                                    reloaded.error(), logging::escaped_guest_text(s.start.name));
        }
        const bool lives = std::visit(
            [&](auto& call) {
                if constexpr (std::is_same_v<std::decay_t<decltype(call)>, ServiceCall::Request>)
                    return serve_request(s, call);
                else
                    return serve_tick(s, call);
            },
            message->call);
        if (!lives) return;
    }
}

} // namespace

// A ten-byte body with one header named `a` and valued `bc` counts 10 + 1 + 2 + 4 = 17.
uint64_t response_size(const HttpResponse& response) {
    constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
    uint64_t size = response.body.size();
    // Compares against the room left, which cannot wrap since size never exceeds kMost. A sum that
    // would overflow sticks at kMost and so still exceeds the response cap.
    auto add = [&](uint64_t n) { size = n > kMost - size ? kMost : size + n; };
    for (const auto& [name, value] : response.headers) {
        add(name.size());
        add(value.size());
        add(4);
    }
    return size;
}

void relay_service_log(std::string_view name, std::string_view phase, ServiceLog& log, std::span<const uint8_t> bytes) {
    const std::string service = logging::escaped_guest_text(name);
    size_t relayed = 0;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = at;
        while (end < bytes.size() && bytes[end] != '\n')
            ++end;
        if (end > at) {
            // Tested only when another non-blank line turns up, so exactly 200 lines give no
            // warning and the 201st gives one.
            if (relayed == kRelayedLinesPerCall) {
                base::log::warn(kServiceLog,
                                "log line cap reached for this call; dropping further lines service={} phase={} cap={}",
                                service, phase, kRelayedLinesPerCall);
                // Ends only the host log's share; the append below still gets every byte.
                break;
            }
            // A last line without its newline is relayed here at once, while ServiceLog holds it
            // back for the next call to finish.
            const std::string line = service_line_text({reinterpret_cast<const char*>(bytes.data() + at), end - at});
            base::log::info(kServiceLog, "{} service={} phase={}", logging::escaped_guest_text(line), service, phase);
            ++relayed;
        }
        at = end + 1;
    }
    // The lock covers only the append, so a drain does not wait for the host logging above.
    std::lock_guard held(log.lock);
    log.append(bytes);
}

void serve_loop(ServiceThreadStart start) {
    // However the thread ends, a call sent from then on fails at once and one
    // already waiting is dropped unanswered: the machine never waits on a
    // thread that is gone.
    struct CloseCalls {
        base::Channel<ServiceCall>& calls;
        ~CloseCalls() {
            // Closed before it is emptied, or a call sent after the last try_recv() would stay in
            // the channel.
            calls.close();
            while (calls.try_recv()) {
            }
        }
    } close_calls{*start.calls};
    // In place before prepare(), whose failed slot wait asks stop_raised() which words to use.
    const wasm::wasi::StopScope stop(start.stop);
    std::optional<SlotPermit> permit;
    {
        LiveService s{.start = start};
        if (auto ready = prepare(s, permit); !ready) {
            // Each path sets `booted` once: here when prepare() failed, otherwise inside boot().
            start.booted.set_value(std::unexpected(std::move(ready).error()));
        } else if (boot(s)) {
            serve(s);
            base::log::info(kServiceLog, "service ended service={}", logging::escaped_guest_text(start.name));
        }
        // The instance and the store go before the run slot is given back.
    }
    // Empty when prepare() failed before a slot was acquired.
    if (permit) RunSlots::release(std::move(*permit));
    ProgramThread::leave();
}

} // namespace zemlar_workload
