/*
 * Takes one program call from its image bytes to a finished report. `ProgramRun::run` prepares the
 * image, claims the thread's program slot, gathers the guest's state, waits for a run slot, then
 * builds a store with fuel, a memory limiter and an epoch callback, and calls the entry. The
 * deadline counts from the top of `run`, so preparation and waiting use it up too. The state is
 * moved into the store, so handles to the output and the workers are copied out beforehand.
 * Workers end before fuel and peak memory are read, because both figures include theirs.
 */
#include "zemlar-workload/program_run.hpp"

#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/install_checks.hpp"
#include "zemlar-workload/surfaces.hpp"
#include "zemlar-workload/surfaces/host.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/prepare.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/run_failure.hpp"
#include "zemlar-workload/secret_bodies.hpp"
#include "zemlar-workload/sockets/run_door.hpp"
#include "zemlar-workload/workers.hpp"

#include "base/sha256.hpp"
#include "wasm/canon/linker.hpp"
#include "wasm/wasi/context.hpp"
#include "wasm/wasi/deadline.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload {

using obrixnet::ExecError;
using wasm::canon::Val;
using Clock = std::chrono::steady_clock;

namespace {

// Names `program_env` drops from the guest's environment. They are compared whole and
// case-sensitively, so a longer name that merely starts with one of them stays.
constexpr std::string_view kHostKeys[] = {"VORTEL_PROGRAM", "VORTEL_OWNER_SCOPE", "VORTEL_BUILDS",
                                          "VORTEL_NET_SITES"};
// 512 MiB: how far a run with a lender may grow, unless its own limit is already higher.
constexpr uint64_t kBorrowingCeiling = 536'870'912;
constexpr std::string_view kNoSlot = "the program could not start before the deadline of the call that started it: "
                                     "this computer is running as many programs as it can at once";
constexpr std::string_view kInterrupted = "the program was interrupted from its machine's console";
constexpr std::chrono::seconds kInterruptGrace{1};

// With a lender, a limit of 134,217,728 gets a ceiling of 536,870,912, and the run may borrow at
// most half the lender's capacity. A limit above the borrowing ceiling becomes the ceiling itself,
// so lending never lowers what a run may use. Without a lender the ceiling equals the limit.
MemoryAccount account_for(uint64_t limit, const std::shared_ptr<MemoryLender>& lender) {
    MemoryAccount a;
    a.own_limit = limit;
    a.ceiling = lender ? std::max(limit, kBorrowingCeiling) : limit;
    a.lender = lender;
    a.borrow_cap = lender ? lender->capacity / 2 : 0;
    a.mode = lender ? MemoryAccount::kBorrowBeyondOwn : MemoryAccount::kNoLending;
    return a;
}

wasm::wasi::WasiConfig wasi_config(const ProgramCall& call, const EnvList& env,
                                   const std::shared_ptr<wasm::wasi::GuestOutput>& output) {
    using wasm::wasi::GuestOutput;
    // Both streams feed the one `output` object that `run` keeps a handle to, which is how the
    // bytes can still be collected after the guest has failed.
    auto pipe = [&](GuestOutput::Stream s) {
        return std::make_shared<wasm::wasi::SinkOutput>(std::make_shared<wasm::wasi::OutputPipe>(output, s));
    };
    wasm::wasi::WasiConfig c;
    c.args = call.argv;
    c.env = env;
    c.initial_cwd = call.cwd;
    c.stdin_stream = std::make_shared<wasm::wasi::MemoryInput>(call.stdin_bytes);
    c.stdout_stream = pipe(GuestOutput::Stream::Stdout);
    c.stderr_stream = pipe(GuestOutput::Stream::Stderr);
    return c;
}

Val run_arguments_argv(const std::vector<std::string>& argv) {
    std::vector<Val> items;
    items.reserve(argv.size());
    for (const auto& a : argv) items.push_back(Val::string(a));
    return Val::list(std::move(items));
}

Val run_arguments_env(const EnvList& env) {
    std::vector<Val> items;
    items.reserve(env.size());
    for (const auto& [k, v] : env) items.push_back(Val::tuple({Val::string(k), Val::string(v)}));
    return Val::list(std::move(items));
}

// Rounds down to whole milliseconds. A deadline already passed answers 0; without that test the
// negative difference would wrap to a huge unsigned count.
uint64_t whole_ms_until(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

// What the entry answered: a status, or the failure.
using EntryResult = std::expected<uint8_t, wasm::Error>;

// Calls the entry in one of two shapes. A `Run` entry gets argv, environment, stdin and cwd as
// parameters and returns its status as a number. The other shape takes no parameters, since its
// inputs come from the WASI configuration.
EntryResult call_entry(const ProgramPre& pre, wasm::Store& store, const wasm::canon::Instance& instance,
                       const ProgramCall& call, const EnvList& env) {
    auto func = instance.func(store, pre.entry_index);
    if (!func) return std::unexpected(std::move(func).error());
    if (pre.entry == ProgramPre::Entry::Run) {
        const Val params[] = {run_arguments_argv(call.argv), run_arguments_env(env),
                              Val::bytes(call.stdin_bytes), Val::string(call.cwd)};
        auto status = func->call(store, params);
        if (!status) return std::unexpected(std::move(status).error());
        return uint8_t(status->as_u32());
    }
    auto answer = func->call(store, std::span<const Val>{});
    // Asked before the error is looked at: a command that exits by request comes back as a failed
    // call, yet it has a status. Only an answer without one is passed on as a failure.
    if (auto status = status_from_command(answer, store.data<GuestState>()->wasi)) return *status;
    return std::unexpected(std::move(answer).error());
}

} // namespace

// Defined here rather than in the header because destroying the `std::unique_ptr<ProgramFs>`
// member needs the complete type, which the header only forward-declares.
ProgramCall::ProgramCall() = default;
ProgramCall::ProgramCall(ProgramCall&&) noexcept = default;
ProgramCall& ProgramCall::operator=(ProgramCall&&) noexcept = default;
ProgramCall::~ProgramCall() = default;

// Only the deadline has a floor: unset gives 30,000 ms, 10 gives 50, 200 stays 200. Fuel and
// memory are taken as given, so an explicit 0 stays 0 and does not mean the default.
RunLimits run_limits(const WorkloadLimits& limits) {
    return {limits.fuel_per_call.value_or(kDefaultFuel), limits.memory_bytes.value_or(kDefaultMemoryBytes),
            std::max(limits.deadline_ms.value_or(kDefaultDeadlineMs), kMinDeadlineMs)};
}

// Order and duplicate names among the remaining entries are kept.
EnvList program_env(const EnvList& env) {
    EnvList out;
    out.reserve(env.size());
    for (const auto& entry : env)
        if (std::ranges::find(kHostKeys, std::string_view(entry.first)) == std::end(kHostKeys)) out.push_back(entry);
    return out;
}

// Once the scope has a catalog record, `given` no longer counts: the hash of the bytes decides
// between the catalog identity and a refusal. The refusal is an ordinary identity value, so the
// run still goes ahead and only its secrets are affected.
SecretIdentity confirm_program_name(SecretIdentity given, const SecretScope& scope, std::span<const uint8_t> bytes) {
    if (!scope.catalog_name) return given;
    const CatalogNameRecord& record = *scope.catalog_name;
    if (base::sha256(bytes) == record.digest) return CatalogSecrets{record.publisher, record.name};
    return SecretRefusal{"secret_denied", "this program's name could not be confirmed, so it keeps no secrets"};
}

// A lease takes precedence over the host's link. Only the exact value "1" asks for the
// accelerator; "true" does not, and with duplicate entries a single "1" is enough.
AccelRequest accel_request(const EnvList& env, std::shared_ptr<void> lease, const std::shared_ptr<void>& host_link,
                           const std::optional<Digest>& digest, std::span<const uint8_t> bytes) {
    const bool asked =
        std::ranges::any_of(env, [](const auto& e) { return e.first == "VORTEL_ACCEL" && e.second == "1"; });
    AccelRequest r;
    r.link = lease ? std::move(lease) : host_link;
    r.asked = asked;
    if (digest) r.image_digest = *digest;
    else if (asked) r.image_digest = base::sha256(bytes);
    return r;
}

std::optional<uint8_t> status_from_command(const wasm::Result<Val>& answer, const wasm::wasi::WasiCtx& ctx) {
    // Discriminant 0 is the ok case of the command's result. An error is carried over unchanged,
    // because `command_status` needs it to tell an exit request from another failure.
    wasm::Result<bool> ok = answer ? wasm::Result<bool>(answer->discriminant() == 0)
                                   : wasm::Result<bool>(std::unexpected(answer.error()));
    return wasm::wasi::command_status(ok, ctx);
}

// Each return goes through `finish`, so the result and the elapsed time are always set together.
// Failures before the entry is called leave `printed` empty.
RunReport ProgramRun::run(const ProgramHost& host, ProgramCall call) {
    const EnvList env = program_env(call.env);
    const auto started = Clock::now();
    const RunLimits limits = run_limits(call.limits);
    RunReport report;
    // Moves `report` out, so it may be called only once, as the last step, after the fuel, peak
    // and printed fields have been filled in.
    auto finish = [&](std::expected<Outcome, ExecError> result) {
        report.result = std::move(result);
        report.elapsed = Clock::now() - started;
        return std::move(report);
    };

    auto pre = prepare_program(*host.worlds, *host.images, call.bytes, call.digest);
    if (!pre) return finish(std::unexpected(std::move(pre).error()));
    if (call.context.install_sites) {
        auto allowed = check_install_sites(*host.images, call.bytes, *call.context.install_sites);
        if (!allowed) return finish(std::unexpected(std::move(allowed).error()));
    }
    if (auto entered = ProgramThread::enter(std::move(call.view)); !entered)
        return finish(std::unexpected(std::move(entered).error()));
    // From here the thread's slot is ours; every way out empties it, last.
    struct Leave {
        // Locals are destroyed in reverse order, so the store and the permit, declared further
        // down, are gone before this empties the slot. Moving this declaration below them would
        // change that.
        ~Leave() { ProgramThread::leave(); }
    } leave;
    // With a limit of 30,000 ms and 200 ms spent on preparing, 29,800 ms remain for the slot wait
    // and the guest together.
    const Clock::time_point deadline = started + std::chrono::milliseconds(limits.deadline_ms);

    GuestState state;
    state.wasi = wasm::wasi::WasiCtx(wasi_config(call, env, state.output));
    state.cwd = call.cwd;
    state.started = started;
    if (call.context.log_rate) state.log.rate = call.context.log_rate;
    const std::string source = "program:" + profile::program_name(call.argv);
    if (call.context.trace)
        state.tracer = std::make_shared<RunTracer>(RunTracer{.source = source, .buffer = call.context.trace});
    state.sockets = sockets::open_run_sockets(call.context.door, source);
    auto accel = std::make_shared<AccelState>();
    // Works on the filtered environment; VORTEL_ACCEL is not one of the host keys, so the guest's
    // request is still there.
    accel->request = accel_request(env, std::move(call.accel_lease), host.accel_link, call.digest, call.bytes);
    state.accel = std::move(accel);
    state.secret_run = std::move(call.secret_run);
    state.keeper_run = std::move(call.context.keeper);
    state.vault = std::move(call.context.vault);
    if (call.context.secret_scope) {
        auto identity = confirm_program_name(std::move(call.identity), *call.context.secret_scope, call.bytes);
        state.secrets = std::make_shared<SecretsAccess>(SecretsAccess{*call.context.secret_scope, std::move(identity)});
    }
    if (call.context.stamp)
        state.surfaces = std::make_shared<SurfacesState>(
            stamp::apply_owner_methods(*host.images, *call.context.stamp, call.bytes));
    if (call.context.owner_apps) {
        // The calls are declared and the deadline is set before the move, after which
        // `call.context.owner_apps` is null.
        surfaces::declare_calls(*call.context.owner_apps, image_owner_methods(*host.images, call.bytes));
        call.context.owner_apps->export_deadline = deadline;
        state.owner_apps = std::move(call.context.owner_apps);
    }
    auto output = state.output;
    // Only parallel programs get workers. They are given the run's own door, interrupt flag, start
    // time and log rate, so they are bound by the same outside signals as the program itself.
    if (pre->parallel) {
        auto workers_host = std::make_shared<WorkersHost>(host.worlds->engine, pre->pre, host.worlds->worker_limits);
        workers_host->started = started;
        workers_host->door = call.context.door;
        workers_host->interrupt = call.context.interrupt;
        workers_host->log_rate = state.log.rate;
        state.workers = std::make_shared<Workers>(std::move(workers_host));
    }
    // Null for a program that is not parallel; later steps test this handle, as `state` is no
    // longer usable after the move into the store.
    const std::shared_ptr<Workers> workers = state.workers;
    if (workers) workers->begin_call(deadline);

    // A missing permit has two causes: a raised stop ended the wait, or the deadline passed. The
    // stop flag is checked to choose the wording.
    auto permit = RunSlots::acquire(host.slots, deadline);
    if (!permit)
        return finish(std::unexpected(wasm::wasi::stop_raised() ? halted_by_holder()
                                                                : ExecError(ExecError::Kind::Deadline, std::string(kNoSlot))));
    // Declared before the store, so the slot is handed back only once the store has been
    // destroyed, and the next run does not start while this one still holds its memory.
    struct Release {
        std::optional<SlotPermit> permit;
        ~Release() {
            if (permit) RunSlots::release(std::move(*permit));
        }
    } release{std::move(*permit)};

    auto store = std::make_unique<wasm::Store>(host.worlds->engine, std::move(state));
    if (auto fueled = store->set_fuel(limits.fuel); !fueled)
        return finish(std::unexpected(ExecError(ExecError::Kind::Io, "set program fuel: " + chain_text(fueled.error()))));
    auto owned_limiter = std::make_unique<MemoryLimiter>(account_for(limits.memory_bytes, call.context.memory_ceiling));
    // The store owns the limiter; this pointer stays valid as long as the store does and is used
    // afterwards to read the peak and the refusal reason.
    MemoryLimiter* limiter = owned_limiter.get();
    store->set_limiter(std::move(owned_limiter));
    // With 2,000,000,000 granted and 1,500,000,000 left, this answers 500,000,000. Fuel that
    // cannot be read, or a remainder not below the grant, answers 0, so the subtraction cannot
    // wrap.
    auto fuel_used = [&] {
        auto left = store->fuel();
        return left && *left < limits.fuel ? limits.fuel - *left : 0;
    };

    CallDeadline call_deadline(deadline);
    // Rounds up to 10 ms ticks: 20 ms left gives 2, 25 ms gives 3. Nothing left still gives 1, so
    // the callback gets to decide.
    const uint64_t ticks = std::max<uint64_t>((whole_ms_until(deadline) + 9) / 10, 1);
    // A run that may be interrupted or stopped looks at every tick.
    store->set_epoch_deadline(call.context.interrupt || wasm::wasi::stop_flag() ? 1 : ticks);
    // The epoch runs on a 10 ms grid, so its last tick may come before the
    // deadline itself: the guest goes on one more tick until it has passed.
    // An interrupt stops a program with workers once they had a moment to
    // come back cancelled, one without at once.
    const auto grace = workers ? kInterruptGrace : Clock::duration::zero();
    // Holds when the callback first saw the interrupt. It is shared because the callback, kept by
    // the store, writes it and the failure path below reads it to tell an interrupt from other
    // traps.
    auto interrupted_at = std::make_shared<std::optional<Clock::time_point>>();
    store->epoch_deadline_callback([deadline, grace, interrupted_at, interrupt = call.context.interrupt](
                                       wasm::Store&) -> wasm::Result<wasm::EpochUpdate> {
        const auto now = Clock::now();
        if (wasm::wasi::stop_raised()) return wasm::EpochUpdate::stop();
        // The first sighting starts the grace period and later ticks measure against it. With no
        // grace the difference of zero already suffices and the guest stops on this tick; with one
        // second it goes on tick by tick, still subject to the deadline.
        if (interrupt && interrupt->load(std::memory_order_acquire)) {
            if (!*interrupted_at) *interrupted_at = now;
            if (now - **interrupted_at >= grace) return wasm::EpochUpdate::stop();
        }
        if (now < deadline) return wasm::EpochUpdate::continue_for(1);
        return wasm::EpochUpdate::stop();
    });
    std::shared_ptr<SharedProfile> profiled;
    if (call.context.profile) profiled = profile::start_sampler(*store, deadline, call.context.profile->weight);

    // Every worker has ended, its fuel back with the run, before the run's
    // fuel is read; the share's peak counts the run's own bytes as well.
    auto end_workers = [&]() -> wasm::Result<void> {
        // A run without workers succeeds here and leaves the peak to the limiter's own figure.
        if (!workers) return {};
        auto peak = workers->end_call(*store);
        if (!peak) return std::unexpected(std::move(peak).error());
        report.peak_bytes = std::max(report.peak_bytes, *peak);
        return {};
    };
    auto instance = pre->pre.instantiate(*store);
    if (!instance) {
        (void)end_workers(); // the start's own failure is what the run reports
        report.fuel_used = fuel_used();
        report.peak_bytes = std::max(report.peak_bytes, limiter->account().peak);
        return finish(
            std::unexpected(describe_trap(instance.error(), limiter->account().refusal_reason, true, std::nullopt)));
    }
    EntryResult entry = call_entry(*pre, *store, *instance, call, env);
    // A failure to end the workers replaces only a successful entry; when the entry failed as
    // well, its own error is the one reported.
    if (auto ended = end_workers(); !ended && entry) entry = std::unexpected(std::move(ended).error());
    report.interrupted = call.context.interrupt && call.context.interrupt->load(std::memory_order_acquire);
    report.fuel_used = fuel_used();
    // Takes the larger figure and does not add: the workers' peak already includes the run's own
    // bytes, so a sum would count those twice.
    report.peak_bytes = std::max(report.peak_bytes, limiter->account().peak);
    const MemoryRefusal mark = limiter->account().refusal_reason;
    // Comes before the entry's result is examined, so a failed run writes its profile too.
    if (profiled)
        profile::write_out(*profiled, report.fuel_used, call.context.profile->out, profile::program_name(call.argv),
                           call.context.trace.get());

    if (!entry) {
        auto taken = output->take();
        // The status is a placeholder here, as a failed entry has none; the error in `result` is
        // what counts.
        report.printed = Outcome{0, std::move(taken.stdout_bytes), std::move(taken.stderr_bytes)};
        std::optional<uint64_t> module;
        if (pre->source_module) module = pre->source_module->id();
        // The halt stops the guest first at a tick, so it is the halt's even
        // when the console asked for an interrupt as well.
        if (*interrupted_at && !wasm::wasi::stop_raised())
            return finish(std::unexpected(ExecError(ExecError::Kind::Trap, std::string(kInterrupted))));
        auto at = find_trap(*host.images, call.bytes, module, entry.error());
        return finish(std::unexpected(describe_trap(entry.error(), mark, false, at)));
    }
    const bool over = output->overflowed();
    auto taken = output->take();
    Outcome outcome{*entry, std::move(taken.stdout_bytes), std::move(taken.stderr_bytes)};
    // Too much output turns even a successful exit into a `TooLarge` failure. The collected bytes
    // move to `printed`, and the status is cleared so that it cannot pass for the run's answer.
    if (!over) return finish(std::move(outcome));
    outcome.status = 0;
    report.printed = std::move(outcome);
    return finish(std::unexpected(ExecError(
        ExecError::Kind::TooLarge,
        fmt::format("the program wrote more than {} bytes of output", wasm::wasi::GuestOutput::kCap))));
}

} // namespace zemlar_workload
