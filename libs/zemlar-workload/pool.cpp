/*
 * Takes the bytes of a machine image to an instance whose `boot` has answered. MachineBoot::boot
 * installs the program cards, then makes a pool on the engine's run slots and calls instantiate,
 * which does everything else in one pass. The host state is built first and moved into the store;
 * its MachineParts stay shared with the booting code, which can therefore still set deadlines, the
 * vault and statistics after the move. Failures worded as a GuestError come back as a BootFailure
 * with time and fuel, others as a plain error.
 */
#include "zemlar-workload/pool.hpp"

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/kernel_mounts.hpp"
#include "zemlar-workload/keeper_consent.hpp"
#include "zemlar-workload/kv.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/machine_image.hpp"
#include "zemlar-workload/machine_instance.hpp"
#include "zemlar-workload/machine_output.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/messaging/bus_host.hpp"
#include "zemlar-workload/messaging/mailbox.hpp"
#include "zemlar-workload/model_chats.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/app.hpp"
#include "zemlar-workload/service.hpp"
#include "zemlar-workload/secrets/store.hpp"
#include "zemlar-workload/shared_grant.hpp"
#include "zemlar-workload/surfaces.hpp"
#include "zemlar-workload/surfaces/carrier.hpp"

#include "base/log.hpp"
#include "wasm/wasi/deadline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zemlar_workload {

namespace {

using Clock = std::chrono::steady_clock;
using wasm::canon::Val;

constexpr std::string_view kLogTarget = "zemlar_workload::pool";

// Walks from the error down its causes to the first one with a trap kind, so a trap wrapped in
// further context is still found. The result points into the chain of `e` and lives no longer than
// it.
const wasm::Error* find_trap(const wasm::Error& e) {
    for (const wasm::Error* c = &e; c; c = c->cause())
        if (c->trap_kind()) return c;
    return nullptr;
}

// Reads the flag the limiter's account keeps. A store with no limiter, or with another kind of
// limiter, counts as not refused.
bool growth_refused(wasm::Store& store) {
    auto* limiter = dynamic_cast<MemoryLimiter*>(store.limiter());
    return limiter && limiter->account().refused;
}

// A failed call into the guest in the words of a boot failure; `fallback`
// words a failure that is neither a deadline, fuel nor memory.
GuestError guest_failure(wasm::Store& store, const wasm::Error& e, GuestError (*fallback)(std::string)) {
    // The order decides the words: a halt comes before any trap kind, and refused memory after
    // them. A guest that was refused memory and then ran out of time is reported as timed out.
    if (e.find_payload<CallHalted>()) return GuestError::trapped(std::string(kHaltedText));
    if (const wasm::Error* trap = find_trap(e)) {
        if (*trap->trap_kind() == wasm::TrapKind::Interrupt) return GuestError::timed_out();
        if (*trap->trap_kind() == wasm::TrapKind::OutOfFuel) return GuestError::fuel_exhausted();
    }
    // A refused memory.grow only hands the guest -1, so the failure that follows may look like any
    // other trap. The account's flag is what tells the two apart.
    if (growth_refused(store)) return GuestError::memory_limit_exceeded();
    return fallback(chain_text(e));
}

// With 10'000'000'000 given and 9'999'000'000 left, the answer is 1'000'000. A store that gives no
// reading counts as 0, and so does one with more left than was given, where the subtraction would
// wrap.
uint64_t fuel_burned(const wasm::Store& store, uint64_t fuel_per_call) {
    auto left = store.fuel();
    if (!left) return 0;
    return *left >= fuel_per_call ? 0 : fuel_per_call - *left;
}

// The machine's part of its run host, each back end the one of a computer
// that carries nothing yet.
std::shared_ptr<MachineParts> machine_parts(uint64_t memory, MonotonicInstant now, std::shared_ptr<OutputTail> tail) {
    auto parts = std::make_shared<MachineParts>();
    auto source = empty_component_source();
    parts->apps = MachineApps::make(source);
    // Raised to kGaugeCapacity for a machine whose own memory limit is lower.
    parts->apps->lender = std::make_shared<MemoryLender>(std::max(memory, MachineApps::kGaugeCapacity));
    parts->services.emplace();
    parts->services->source = source;
    parts->exec.emplace();
    parts->exec->source = source;
    parts->stats = MachineStats::make(now);
    parts->keeper = std::make_shared<KeeperLink>();
    parts->vault = std::make_shared<VaultLink>();
    parts->secrets = no_secrets();
    parts->topics = no_topics();
    parts->bus = no_bus();
    parts->keepers = std::make_shared<KeeperSlot>();
    parts->surfaces = std::make_shared<SurfacesRun>();
    parts->surfaces->grants = std::make_shared<SurfacesGrantState>();
    // The link is built on the same grants object, so it has to come after the line that makes it.
    // Grants set there later in the boot are then shared with the link.
    parts->surfaces->link = std::make_shared<OwnerLink>(parts->surfaces->grants);
    parts->chats = std::make_shared<ModelChats>();
    parts->chat_tickets = std::make_shared<PendingChatTickets>();
    parts->console = std::move(tail);
    return parts;
}

} // namespace

LimitsEnv limits_env(const WorkloadLimits& limits, std::optional<uint64_t> disk_quota) {
    // instantiate applies the same three defaults again for the store itself, so a default changed
    // here has to change there too. With no deadline set, the guest reads "30000".
    LimitsEnv env = {
        {"VORTEL_MEMORY_BYTES", std::to_string(limits.memory_bytes.value_or(kMachineMemoryBytes))},
        {"VORTEL_FUEL_PER_CALL", std::to_string(limits.fuel_per_call.value_or(kMachineFuelPerCall))},
        {"VORTEL_DEADLINE_MS", std::to_string(limits.deadline_ms.value_or(kMachineDeadlineMs))},
        {"VORTEL_KV_CALLS_PER_CALL", "1000"},
    };
    if (disk_quota && *disk_quota != 0) env.emplace_back("VORTEL_DISK_QUOTA_BYTES", std::to_string(*disk_quota));
    return env;
}

// 30'000 ms give 3000 ticks and 25 ms give 2; 5 ms would divide to 0 and are raised to 1.
uint64_t epoch_ticks(uint32_t deadline_ms) { return std::max<uint64_t>(1, deadline_ms / 10); }

// A size out of range is replaced, not moved to the nearest bound, and each side is judged alone:
// 1200 by 50 becomes 80 by 50.
ConsoleSize clamp_console(uint16_t cols, uint16_t rows) {
    auto fits = [](uint16_t n) { return n >= 2 && n <= 1000; };
    return {fits(cols) ? cols : uint16_t(80), fits(rows) ? rows : uint16_t(24)};
}

std::string BootFailure::text() const {
    return fmt::format("the machine did not boot: {} (after {} fuel, {} ms)", error.text(), fuel, whole_ms(elapsed));
}

MachineInstance::MachineInstance() = default;
MachineInstance::MachineInstance(MachineInstance&&) noexcept = default;
MachineInstance& MachineInstance::operator=(MachineInstance&&) noexcept = default;
MachineInstance::~MachineInstance() {
    // The store goes before the slot it ran in is given back.
    m_store.reset();
}

// The reference points into the store, so it ends with it; an instance that has been moved from
// has no store to ask.
RunHost& MachineInstance::host() { return *m_store->data<RunHost>(); }

WorkloadPool::WorkloadPool(std::shared_ptr<WorkloadEngine> engine, WorkloadLimits limits,
                           std::shared_ptr<RunSlots> slots)
    : m_engine(std::move(engine)), m_limits(limits), m_slots(std::move(slots)) {}

// `context` is this call's own copy and is emptied piece by piece, so a field has to be read
// before the line that moves it out. An early return after `out` exists drops the store and gives
// the run slot back through its destructor.
std::expected<MachineInstance, InstantiateFailure> WorkloadPool::instantiate(std::span<const uint8_t> bytes,
                                                                             std::shared_ptr<KvNamespace> disk,
                                                                             BootContext context, uint16_t cols,
                                                                             uint16_t rows) const {
    if (auto ok = m_engine->check_may_block("booting a machine"); !ok) return std::unexpected(std::move(ok).error());

    // The limits the guest is told are the ones it runs under.
    const WorkloadLimits limits = context.limits.value_or(m_limits);
    LimitsEnv env = limits_env(limits, disk ? disk->quota() : std::nullopt);
    env.emplace_back("VORTEL_SERVES", "net net-tarnix");

    const Clock::time_point start = Clock::now();
    const uint64_t fuel_per_call = limits.fuel_per_call.value_or(kMachineFuelPerCall);
    const uint32_t deadline_ms = limits.deadline_ms.value_or(kMachineDeadlineMs);
    const uint64_t memory = limits.memory_bytes.value_or(kMachineMemoryBytes);
    // The time counts from before the image is prepared, so it includes that work and the wait for
    // a slot.
    auto failed = [&start](GuestError e, uint64_t fuel) {
        return std::unexpected(InstantiateFailure(BootFailure{std::move(e), Clock::now() - start, fuel}));
    };

    auto image = MachineImage::prepare(*m_engine, bytes);
    if (!image) {
        // Only a failure that blames the image itself becomes a BootFailure, with 0 fuel since no
        // guest code has run.
        if (const GuestError* g = image.error().guest()) return failed(*g, 0);
        return std::unexpected(InstantiateFailure(base::Error(image.error().text())));
    }

    auto tail = std::make_shared<OutputTail>();
    auto parts = machine_parts(memory, start, tail);
    parts->exec->interrupt = context.interrupt;
    // The three start on one empty source and are switched together, so runs, apps and services
    // look a digest up in the same place.
    if (context.programs) {
        parts->exec->source = context.programs;
        parts->apps->source = context.programs;
        parts->services->source = context.programs;
    }
    std::shared_ptr<FabricBackEnd> fabric = context.fabric ? std::move(context.fabric) : no_fabric();
    // The grant of the moment, as the keeper learns it from every grant change.
    auto grant_now = [keeper = parts->keeper] {
        // Asked at each call, not once: the keeper gets its slot only further down, after these
        // mounts are built. While it holds no grant, the answer is Grant::current_arc({}).
        const GrantSlot slot = keeper->slot();
        return slot.held && slot.held->grant ? slot.held->grant : Grant::current_arc({});
    };
    // The local exec host comes first because the service and app runners below are built on it.
    // `fabric` is still needed whole here; it moves into the host state later.
    parts->exec->local = exec_local_host(*m_engine, disk, kernel_mounts(std::move(grant_now), fabric));
    parts->services->runner = service_runner(*m_engine, parts->exec->local);
    // Services and apps share one lender, so both borrow from the same capacity.
    parts->services->lender = parts->apps->lender;
    parts->apps->runner = app_runner(*m_engine, parts->exec->local);
    wasm::wasi::WasiConfig wasi;
    wasi.env = std::move(env);
    // The guest's stderr, the machine parts and the console of the returned instance all share
    // this one tail.
    wasi.stderr_stream = std::make_shared<MachineOutput>(tail);
    RunHost host{.wasi = wasm::wasi::WasiCtx(std::move(wasi))};
    host.kv = disk;
    auto meter = context.meter ? context.meter : std::make_shared<HostRecord>();
    Grant::Arc arc = Grant::into_arc(meter, context.grant);
    host.grant = GrantContext{.grant = arc.grant, .meter = arc.meter, .flags_taken_at = {}};
    host.mailbox = context.mailbox ? std::move(context.mailbox) : no_mail();
    host.fabric = std::move(fabric);
    host.fabric_apex = std::move(context.fabric_apex);
    host.trace = std::make_shared<TraceBuffer>(
        TraceBuffer::Options{.ids = {}, .observer = std::move(context.trace_observer), .clocks = {}});
    if (context.topics) parts->topics = std::move(context.topics);
    if (context.bus) parts->bus = std::move(context.bus);
    // Shared, not handed over: what is set on `parts` below reaches the host state even after it
    // has moved into the store.
    host.machine = parts;
    parts->name = std::move(context.machine_name);
    MemoryAccount account;
    account.own_limit = memory;
    account.mode = MemoryAccount::kNoLending;

    // The wait for a slot ends one deadline after the start. At 30'000 ms, an image that took 12 s
    // to prepare leaves 18 s to wait.
    const Clock::time_point deadline = start + std::chrono::milliseconds(deadline_ms);
    std::optional<SlotPermit> permit;
    if (m_slots) {
        auto got = RunSlots::acquire(m_slots, deadline);
        if (!got) return failed(GuestError::timed_out(), 0);
        permit = std::move(*got);
    }
    // Taken from `host` while it still holds the grant, since the store takes the host over below.
    const GrantSlot slot = GrantSlot::of(host.grant);
    parts->keeper->set(slot);
    parts->surfaces->grants->set({.grant = host.grant, .carrier = {}, .apps = {}});

    MachineInstance out;
    out.boot_notes = kernel_boot_notes();
    // Held by `out` from here, so every later failure gives the slot back, after the store.
    out.m_permit = std::move(permit);
    out.m_store = std::make_unique<wasm::Store>(m_engine->engine, std::move(host));
    wasm::Store& store = *out.m_store;
    if (context.egress) out.attach_network(std::move(context.egress));
    // Without fuel metering the guest would have no budget and the burned count would stay 0, so
    // the boot ends here.
    if (!store.engine().config().consume_fuel)
        return std::unexpected(
            InstantiateFailure(base::Error("set initial fuel: fuel is not configured in this store")));
    if (auto ok = store.set_fuel(fuel_per_call); !ok)
        return std::unexpected(InstantiateFailure(base::Error("set initial fuel: " + chain_text(ok.error()))));
    // Fuel, ticks and limiter are all set before the component is instantiated, because its start
    // functions may already run guest code.
    store.set_epoch_deadline(epoch_ticks(deadline_ms));
    store.set_limiter(std::make_unique<MemoryLimiter>(std::move(account)));
    parts->vault->set(slot.clone());

    // A fresh deadline, so time spent on the image or on waiting for a slot is not taken from the
    // guest. The same instant bounds the programs it starts and its host calls.
    const MonotonicInstant first_deadline = Clock::now() + std::chrono::milliseconds(deadline_ms);
    parts->exec->exchange_deadline = first_deadline;
    parts->exec->runs_this_call = 0;
    parts->call_deadline = first_deadline;

    // An unfamiliar failure here is worded as an invalid component; the same failure during `boot`
    // is worded as a trap.
    auto instance = image->pre.instantiate(store);
    if (!instance)
        return failed(guest_failure(store, instance.error(), GuestError::invalid_component),
                      fuel_burned(store, fuel_per_call));
    auto boot = instance->func(store, image->exports.boot);
    auto exchange = instance->func(store, image->exports.exchange);
    auto handle = instance->func(store, image->exports.handle);
    // All three exports are required, and none is dereferenced before this loop has checked it.
    // `look` alone may be missing.
    for (const auto* f : {&boot, &exchange, &handle})
        if (!*f)
            return failed(GuestError::invalid_component(chain_text(f->error())), fuel_burned(store, fuel_per_call));
    out.exports.boot = *boot;
    out.exports.exchange = *exchange;
    out.exports.handle = *handle;

    // A lookup that fails is dropped, which leaves the machine as if it had no `look`.
    if (image->look) {
        if (auto f = instance->func(store, *image->look)) out.look = *f;
    }
    if (!out.look)
        base::log::debug(kLogTarget, "this machine has no `look` export; an owner's read will go through `handle`");

    // The instance keeps the corrected size, the same one the guest is told.
    out.size = clamp_console(cols, rows);
    const Val args[] = {Val::u16(out.size.cols), Val::u16(out.size.rows)};
    // The epoch runs on a 10 ms grid, so its last tick may come before the
    // deadline itself: the boot goes on one more tick until it has passed.
    // A boot that may be halted looks at every tick.
    out.halt = context.halt;
    // Replaces the full count of ticks, so the callback first runs at the next tick and then at
    // each one after it. Without a halt it first runs when the whole count is used up, such as
    // 3000 ticks for 30 s.
    if (out.halt) store.set_epoch_deadline(1);
    store.epoch_deadline_callback([first_deadline, halt = out.halt](wasm::Store&) -> wasm::Result<wasm::EpochUpdate> {
        // The payload marks the error as a halt, which guest_failure looks for before it looks at
        // traps.
        if (halt && halt->load(std::memory_order_acquire))
            return std::unexpected(wasm::Error(std::string(kHaltedText)).with_payload(CallHalted{}));
        if (Clock::now() < first_deadline) return wasm::EpochUpdate::continue_for(1);
        return wasm::EpochUpdate::stop();
    });
    // Lets waits inside host calls see the halt too. The scope covers the boot call alone and is
    // dropped right after it, so it does not reach later work on this thread.
    std::optional<wasm::wasi::StopScope> stop;
    if (out.halt) stop.emplace(out.halt);
    auto answer = out.exports.boot.call(store, args);
    stop.reset();
    // Later calls keep their own deadlines, which their callers arm.
    store.epoch_deadline_callback([](wasm::Store&) -> wasm::Result<wasm::EpochUpdate> { return wasm::EpochUpdate::stop(); });
    const uint64_t fuel = fuel_burned(store, fuel_per_call);
    // Includes preparing the image and waiting for a slot, so the Boot entry is longer than the
    // guest's own run.
    const uint64_t ms = whole_ms(Clock::now() - start);
    // The halt's, also when a wait inside a host call saw it before a tick did.
    if (!answer && out.halt && out.halt->load(std::memory_order_acquire))
        return failed(GuestError::trapped(std::string(kHaltedText)), fuel);
    if (!answer) return failed(guest_failure(store, answer.error(), GuestError::trapped), fuel);
    // The call itself went through; a discriminant other than 0 is the guest's own `err`, and its
    // string, when there is one, is the reason.
    if (answer->discriminant() != 0) {
        const Val* why = answer->payload();
        return failed(GuestError::error(why ? why->as_string() : std::string()), fuel);
    }

    // Read back from the store, since the local `host` was moved from.
    RunHost& booted = *store.data<RunHost>();
    // Tests for room before adding, so the total stops at the largest value instead of wrapping to
    // a small one.
    booted.fuel_used = booted.fuel_used > std::numeric_limits<uint64_t>::max() - fuel
                           ? std::numeric_limits<uint64_t>::max()
                           : booted.fuel_used + fuel;
    if (auto* limiter = dynamic_cast<MemoryLimiter*>(store.limiter()))
        booted.peak_memory_bytes = std::max(booted.peak_memory_bytes, limiter->account().peak);
    parts->stats.record(ExportKind::Boot, ms, fuel);

    out.fuel_per_call = fuel_per_call;
    out.deadline_ms = deadline_ms;
    out.booted_at = Clock::now();
    out.console = std::move(tail);
    return out;
}

namespace MachineBoot {

std::expected<void, base::Error> install_programs(const std::shared_ptr<KvNamespace>& disk,
                                                  const BootContext& context) {
    // Nothing to install succeeds before the disk is looked at, so such a machine may run on any
    // disk or none.
    if (context.install.empty()) return {};
    if (!context.programs)
        return std::unexpected(
            base::Error("manifests to install were given, but no local program source to serve them from"));
    // A null disk gives null here as well and ends in the same error as a disk that is not a file.
    const auto* file = dynamic_cast<const DiskNamespace*>(disk.get());
    if (!file) return std::unexpected(base::Error("programs can only be installed on a machine's disk file"));
    for (const LocalProgram& program : context.install)
        if (auto installed = install_local_program(file->file(), program); !installed)
            return std::unexpected(base::Error(std::move(installed).error()));
    return {};
}

std::expected<MachineInstance, base::Error> boot(const std::shared_ptr<WorkloadEngine>& engine,
                                                 const WorkloadLimits& limits, std::shared_ptr<KvNamespace> disk,
                                                 std::span<const uint8_t> image, uint16_t cols, uint16_t rows,
                                                 const BootContext& context) {
    if (auto installed = install_programs(disk, context); !installed) return std::unexpected(installed.error());
    WorkloadPool pool(engine, limits, engine->run_slots);
    // `disk` and `context` are passed as copies because both are needed again for the boot note.
    auto booted = pool.instantiate(image, disk, context, cols, rows);
    if (booted) {
        // Left only after a boot that came up, so the guest has already had its chance to read the
        // previous note. A refusal is logged and the machine is still returned.
        if (context.boot_note && disk && booted->boot_notes)
            if (auto refused = leave_boot_note(*disk, *booted->boot_notes, *context.boot_note))
                base::log::debug(kLogTarget, "a machine booted and the note for its next boot could not be left: {}",
                                 refused->display());
        return std::move(*booted);
    }
    if (const auto* failure = std::get_if<BootFailure>(&booted.error()))
        return std::unexpected(base::Error(failure->text()));
    return std::unexpected(std::get<base::Error>(std::move(booted.error())));
}

} // namespace MachineBoot

} // namespace zemlar_workload
