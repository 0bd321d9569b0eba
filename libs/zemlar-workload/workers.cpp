/*
 * Runs the caller's side of workers: it starts them, waits for them and keeps the fuel account
 * straight. A spawn takes a grant out of the caller's fuel and puts an entry in the call's table;
 * reap removes the entry, joins the thread, takes the result off the shared board and returns what
 * was not burned. The mode gates all of this, so begin_call has to come before the guest runs and
 * end_call after it. end_call cancels and collects whatever the guest left behind. The host
 * functions at the end turn these results into guest values, and an outer error is passed on as a
 * failure of the host call.
 */
#include "zemlar-workload/workers.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/saturating.hpp"
#include "zemlar-workload/worker_thread.hpp"

#include "wasm/wasi/deadline.hpp"

#include <algorithm>
#include <limits>

namespace zemlar_workload {

using wasm::canon::CallContext;

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

SpawnError unavailable(std::string why) { return {SpawnError::Kind::Unavailable, 0, std::move(why)}; }
SpawnError refused(SpawnError::Kind kind, uint64_t cap = 0) { return {kind, cap, {}}; }

// Null when the store has no limiter or one of another type; callers test for it.
MemoryLimiter* memory_limiter(wasm::Store& store) { return dynamic_cast<MemoryLimiter*>(store.limiter()); }

// Adds to what the caller has now, stopping at the largest uint64 value instead of wrapping.
// Nothing to give, or an engine without fuel metering, leaves the store untouched.
wasm::Result<void> give_fuel(wasm::Store& caller, uint64_t amount) {
    if (amount == 0 || !caller.engine().config().consume_fuel) return {};
    auto now = caller.fuel();
    if (!now) return std::unexpected(std::move(now).error());
    return caller.set_fuel(saturating_add(*now, amount));
}

// The worker's result. Its thread publishes before it ends, so waiting for
// the thread's end is the one wait: a single wake-up instead of two.
WorkerResult collect(DoneBoard& board, WorkerThreads& threads, uint32_t handle, WorkerEntry& entry) {
    entry.thread.join();
    WorkerResult result;
    {
        std::unique_lock hold(board.lock);
        // After the join the result is already on the board, so this passes at once. Extracting it
        // means a handle's result is taken a single time.
        board.changed.wait(hold, [&] { return board.results.contains(handle); });
        result = std::move(board.results.extract(handle).mapped());
    }
    threads.joined.fetch_add(1, std::memory_order_relaxed);
    threads.fuel_burned.fetch_add(result.burned, std::memory_order_relaxed);
    return result;
}

// A grant of 5,000,000 with 2,000,000 burned returns 3,000,000; burning the grant or more returns
// 0 and does not wrap.
uint64_t unspent_of(const WorkerEntry& entry, const WorkerResult& result) {
    return entry.grant > result.burned ? entry.grant - result.burned : 0;
}

} // namespace

// `run_worker` is looked up in the member `pre`, since `p` has been moved from by then; this
// relies on `pre` being declared before it. A failed lookup is kept as an error, which each worker
// then reports.
WorkersHost::WorkersHost(wasm::Engine e, wasm::canon::InstancePre p, std::shared_ptr<WorkerThreads> t)
    : engine(std::move(e)), pre(std::move(p)), run_worker(find_export(pre, "parallel", "run-worker")),
      threads(std::move(t)) {}

std::optional<WorkerPermit> WorkerPermit::try_acquire(const std::shared_ptr<WorkerThreads>& threads) {
    std::optional<SlotPermit> slot;
    if (threads->run_slots) {
        slot = threads->run_slots->try_acquire();
        if (!slot) return std::nullopt;
    }
    // A failed exchange reloads `now`, so the cap is tested again on every round and `running`
    // cannot pass it. With a cap of 4, a thread that sees 3 may take the last place, and one that
    // sees 4 gets none.
    size_t now = threads->running.load(std::memory_order_relaxed);
    do {
        if (now >= threads->threads) return std::nullopt; // the slot goes back as it is dropped
    } while (
        !threads->running.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel, std::memory_order_relaxed));
    return WorkerPermit(threads, std::move(slot));
}

WorkerPermit& WorkerPermit::operator=(WorkerPermit&& other) noexcept {
    // Without this test a self-move would give back the permit and leave it empty.
    if (this != &other) {
        give_back();
        m_threads = std::move(other.m_threads);
        m_slot = std::move(other.m_slot);
    }
    return *this;
}

void WorkerPermit::give_back() {
    // An empty `m_threads` marks a permit that was moved from or already given back. The test also
    // covers `m_slot`, because a moved-from optional still holds a value and would otherwise be
    // released a second time.
    if (!m_threads) return;
    m_threads->running.fetch_sub(1, std::memory_order_acq_rel);
    m_threads.reset();
    if (m_slot) RunSlots::release(std::move(*m_slot));
    m_slot.reset();
}

WorkerOutcome WorkerOutcome::of(Kind kind, std::string text) {
    WorkerOutcome o;
    o.kind = kind;
    o.text = std::move(text);
    if (kind == Kind::TooLarge) o.cap = kMaxWorkerBytes;
    return o;
}

WorkerOutcome WorkerOutcome::answer(std::vector<uint8_t> bytes) {
    WorkerOutcome o;
    o.bytes = std::move(bytes);
    return o;
}

void DoneBoard::publish(uint32_t handle, WorkerResult result) {
    {
        std::lock_guard hold(lock);
        results.insert_or_assign(handle, std::move(result));
    }
    // Notified after the lock is dropped, so a woken waiter does not run straight into it.
    changed.notify_all();
}

// The mode is read from `m_host`, which is declared first and so already set; `host` is empty by
// then.
Workers::Workers(std::shared_ptr<WorkersHost> host)
    : m_host(std::move(host)), m_mode(m_host ? Mode::Idle : Mode::NotStarted) {}

Workers::~Workers() {
    if (!m_call) return;
    // All flags go up before any thread is waited for, so the workers wind down side by side.
    for (auto& [handle, entry] : m_call->table)
        entry.cancel->store(true, std::memory_order_release);
}

std::shared_ptr<Workers> Workers::in_worker(std::shared_ptr<WorkersHost> host) {
    auto w = std::make_shared<Workers>(std::move(host));
    // Replaces the Idle that the constructor chose. begin_call leaves this mode alone, so a
    // worker's store can never reach InCall and its spawns stay refused.
    w->m_mode = Mode::InWorker;
    return w;
}

void Workers::begin_call(Clock::time_point deadline) {
    if (m_mode != Mode::Idle && m_mode != Mode::InCall) return;
    m_mode = Mode::InCall;
    m_call = std::make_unique<Call>();
    m_call->deadline = deadline;
}

wasm::Result<uint64_t> Workers::end_call(wasm::Store& caller) {
    if (m_mode != Mode::InCall) return 0;
    // Every worker is told to stop before the first is collected; otherwise the waits would add up
    // one after another.
    for (auto& [handle, entry] : m_call->table)
        entry.cancel->store(true, std::memory_order_release);
    // The handles are copied because the loop below takes entries out of the table, which would
    // break an iteration over it.
    std::vector<uint32_t> handles;
    handles.reserve(m_call->table.size());
    for (const auto& [handle, entry] : m_call->table)
        handles.push_back(handle);
    // Summed and given back once, so that a refused fuel setting does not
    // leave later workers running past the call.
    uint64_t unspent = 0;
    for (uint32_t handle : handles) {
        auto node = m_call->table.extract(handle);
        const WorkerResult result = collect(*m_call->board, *m_host->threads, handle, node.mapped());
        unspent = saturating_add(unspent, unspent_of(node.mapped(), result));
    }
    // The call state is taken away and the mode reset before the fuel is set, so an error there
    // still leaves this object ready for the next begin_call.
    std::unique_ptr<Call> call = std::move(m_call);
    m_mode = Mode::Idle;
    const uint64_t peak = call->share ? call->share->peak_in_use.load(std::memory_order_acquire) : 0;
    // The caller's limiter outlives the call, so it is detached from the call's share here.
    if (call->share)
        if (MemoryLimiter* limiter = memory_limiter(caller)) attach_to_share(limiter->account(), nullptr);
    if (auto given = give_fuel(caller, unspent); !given) return std::unexpected(std::move(given).error());
    return peak;
}

uint32_t Workers::parallelism() const {
    if (m_mode != Mode::InCall) return 0;
    return uint32_t(std::min<uint64_t>(m_host->threads->per_call, std::numeric_limits<uint32_t>::max()));
}

wasm::Result<std::expected<uint32_t, SpawnError>> Workers::spawn(wasm::Store& caller, std::string_view entry,
                                                                 std::span<const uint8_t> input,
                                                                 std::optional<uint64_t> fuel) {
    using Kind = SpawnError::Kind;
    using Answer = std::expected<uint32_t, SpawnError>;
    if (!caller.engine().config().consume_fuel)
        return Answer(std::unexpected(unavailable("this engine does not meter fuel")));
    auto left = caller.fuel();
    if (!left) return std::unexpected(std::move(left).error());
    const uint64_t remaining = *left;
    // The checks run from cheap to costly, and the permit comes last of them, so no other refusal
    // has to hand one back. The caller's fuel stays as it was through every refusal.
    switch (m_mode) {
    case Mode::NotStarted:
        return Answer(std::unexpected(unavailable("this component was not started with workers")));
    case Mode::InWorker:
        return Answer(std::unexpected(unavailable("a worker cannot start workers of its own")));
    case Mode::Idle:
        return Answer(std::unexpected(unavailable("workers start only inside a call")));
    case Mode::InCall:
        break;
    }
    WorkerThreads& threads = *m_host->threads;
    if (threads.per_call == 0) return Answer(std::unexpected(unavailable("this computer has workers switched off")));
    if (entry.empty() || entry.size() > kMaxEntryBytes) return Answer(std::unexpected(refused(Kind::BadEntry)));
    if (input.size() > kMaxWorkerBytes) return Answer(std::unexpected(refused(Kind::TooLarge, kMaxWorkerBytes)));
    Call& call = *m_call;
    // `started` counts over the whole call and does not fall when a worker is joined, while the
    // table holds those not yet reaped. A guest that joins each worker at once therefore still
    // stops at 256.
    if (call.started >= kMaxWorkersPerCall) return Answer(std::unexpected(refused(Kind::CallCap)));
    if (call.table.size() >= threads.per_call) return Answer(std::unexpected(refused(Kind::AtCapacity)));

    uint64_t grant = 0;
    if (fuel) {
        // The caller keeps at least kMinWorkerFuel: asking for 5,000,000 with 3,000,000 left
        // grants 2,000,000. With 1,000,000 or less left the grant is 0 and is refused below.
        grant = std::min(*fuel, remaining > kMinWorkerFuel ? remaining - kMinWorkerFuel : 0);
    } else {
        // One part for each free place and one for the caller. With 4 places and 10,000,000 fuel
        // the first grant is 10,000,000 / 5 = 2,000,000, and the second is 8,000,000 / 4, again
        // 2,000,000. The capacity check above keeps free_slots at 1 or more.
        const uint64_t free_slots = threads.per_call - call.table.size();
        grant = remaining / (free_slots + 1);
    }
    if (grant < kMinWorkerFuel) return Answer(std::unexpected(refused(Kind::NoBudget)));

    MemoryLimiter* limiter = memory_limiter(caller);
    // Made by the first spawn that gets this far and kept until the call ends, even if that spawn
    // is refused further down.
    if (!call.share) {
        call.share = std::make_shared<MemoryShare>(limiter ? limiter->account().own_limit : 0);
        if (limiter) attach_to_share(limiter->account(), call.share);
    }
    const uint64_t used = call.share->in_use.load(std::memory_order_acquire);
    // Use may stand at or above the capacity, so the subtraction is guarded. This is a test and
    // sets nothing aside for the worker.
    const uint64_t free_bytes = call.share->capacity > used ? call.share->capacity - used : 0;
    if (free_bytes < kMinWorkerMemory) return Answer(std::unexpected(refused(Kind::NoBudget)));

    auto permit = WorkerPermit::try_acquire(m_host->threads);
    if (!permit) return Answer(std::unexpected(refused(Kind::HostBusy)));

    uint32_t handle = m_host->next_handle.fetch_add(1, std::memory_order_relaxed);
    // The counter is shared by the whole run and can wrap from 4,294,967,295 to 0; 0 is skipped,
    // so the next handle is 1.
    if (handle == 0) handle = m_host->next_handle.fetch_add(1, std::memory_order_relaxed);

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const auto lead = std::chrono::duration_cast<Clock::duration>(kWorkerDeadlineLead);
    // A call deadline at 1,000 ms gives the worker 980 ms, which leaves its caller time to take
    // the outcome. A deadline too close to the clock's minimum is used as it stands, as the
    // subtraction would overflow.
    const Clock::time_point deadline =
        call.deadline.time_since_epoch() >= Clock::duration::min() + lead ? call.deadline - lead : call.deadline;
    WorkerWork work{
        handle, std::string(entry), {input.begin(), input.end()}, grant, deadline, cancel, call.share, call.board,
        m_host, std::move(permit)};
    auto thread = base::start_named(
        std::string(kWorkerThreadName), kWorkerStackBytes,
        [work = std::make_shared<WorkerWork>(std::move(work)), stop = wasm::wasi::stop_flag()]() mutable {
            // A worker stops with whatever stops the run that started it.
            const wasm::wasi::StopScope held(stop);
            worker_main(std::move(*work));
        });
    if (!thread) return Answer(std::unexpected(refused(Kind::HostBusy)));

    // Counted and charged only once the thread exists, so a failed start costs the guest neither
    // fuel nor one of its 256 starts.
    call.started += 1;
    call.table.emplace(handle, WorkerEntry{std::move(cancel), grant, std::move(*thread)});
    threads.started.fetch_add(1, std::memory_order_relaxed);
    // The worker is already in the table, so if this fails end_call can still cancel and collect
    // it.
    if (auto set = caller.set_fuel(remaining > grant ? remaining - grant : 0); !set)
        return std::unexpected(std::move(set).error());
    return Answer(handle);
}

wasm::Result<std::optional<WorkerOutcome>> Workers::reap(wasm::Store& caller, uint32_t handle) {
    // Callers must have checked for InCall, as `m_call` is null otherwise. Taking the entry out
    // first makes a second join of the same handle find nothing.
    auto node = m_call->table.extract(handle);
    if (!node) return std::optional<WorkerOutcome>();
    WorkerResult result = collect(*m_call->board, *m_host->threads, handle, node.mapped());
    const uint64_t unspent = unspent_of(node.mapped(), result);
    if (auto given = give_fuel(caller, unspent); !given) return std::unexpected(std::move(given).error());
    return std::optional<WorkerOutcome>(std::move(result.outcome));
}

wasm::Result<std::optional<WorkerOutcome>> Workers::join(wasm::Store& caller, uint32_t handle) {
    if (m_mode != Mode::InCall) return std::optional<WorkerOutcome>();
    return reap(caller, handle);
}

wasm::Result<std::optional<WorkerOutcome>> Workers::try_join(wasm::Store& caller, uint32_t handle) {
    if (m_mode != Mode::InCall || !m_call->table.contains(handle))
        return std::optional<WorkerOutcome>(WorkerOutcome::of(WorkerOutcome::Kind::UnknownWorker));
    {
        // The lock has to be released before reap, which locks the same mutex again in collect.
        // The result cannot vanish in between, since only the caller's thread takes results off
        // the board.
        std::lock_guard hold(m_call->board->lock);
        if (!m_call->board->results.contains(handle)) return std::optional<WorkerOutcome>();
    }
    return reap(caller, handle);
}

wasm::Result<std::optional<std::pair<uint32_t, WorkerOutcome>>> Workers::join_any(wasm::Store& caller,
                                                                                  std::span<const uint32_t> handles) {
    using Answer = std::optional<std::pair<uint32_t, WorkerOutcome>>;
    if (m_mode != Mode::InCall) return Answer();
    std::vector<uint32_t> kept;
    // Handles not in the table are dropped, as no result would ever arrive for them; with none
    // left, waiting would never end.
    for (uint32_t h : handles)
        if (m_call->table.contains(h)) kept.push_back(h);
    if (kept.empty()) return Answer();
    uint32_t first = 0;
    {
        DoneBoard& board = *m_call->board;
        std::unique_lock hold(board.lock);
        board.changed.wait(hold, [&] {
            // The caller's order decides between several finished workers: for 7 and 9 with both
            // done it picks 7, and with only 9 done it picks 9. The others stay in the table for a
            // later join.
            auto done = std::ranges::find_if(kept, [&](uint32_t h) { return board.results.contains(h); });
            if (done == kept.end()) return false;
            first = *done;
            return true;
        });
    }
    auto outcome = reap(caller, first);
    if (!outcome) return std::unexpected(std::move(outcome).error());
    // The inner optional is sure to hold a value, because `first` came from handles found in the
    // table and nothing has removed it since.
    return Answer(std::pair{first, std::move(**outcome)});
}

wasm::Result<void> Workers::cancel(wasm::Store& caller, uint32_t handle) {
    if (m_mode != Mode::InCall) return {};
    auto at = m_call->table.find(handle);
    if (at == m_call->table.end()) return {};
    // The flag is seen at the worker's next epoch check, and reap blocks until the thread has
    // ended. The outcome is dropped, even when the worker had already answered.
    at->second.cancel->store(true, std::memory_order_release);
    auto outcome = reap(caller, handle);
    if (!outcome) return std::unexpected(std::move(outcome).error());
    return {};
}

// ---- the host functions ----

namespace {

Val worker_error(const WorkerOutcome& o) {
    using K = WorkerOutcome::Kind;
    // The enum's number is used directly as the guest's case index, so reordering Kind would
    // change what guests see. Answer has no case here; joined_value handles it first.
    switch (o.kind) {
    case K::Failed:
    case K::Trapped:
        return Val::variant(uint32_t(o.kind), Val::string(o.text));
    case K::TooLarge:
        return Val::variant(uint32_t(o.kind), Val::u64(o.cap));
    default:
        return Val::variant(uint32_t(o.kind));
    }
}

Val joined_value(const WorkerOutcome& o) {
    if (o.kind == WorkerOutcome::Kind::Answer) return Val::ok(Val::bytes(o.bytes));
    return Val::err(worker_error(o));
}

Val spawn_value(const std::expected<uint32_t, SpawnError>& r) {
    if (r) return Val::ok(Val::u32(*r));
    const SpawnError& e = r.error();
    // As with worker errors, the enum's order is the case index. Just these two cases carry a
    // payload.
    if (e.kind == SpawnError::Kind::TooLarge) return Val::err(Val::variant(uint32_t(e.kind), Val::u64(e.cap)));
    if (e.kind == SpawnError::Kind::Unavailable) return Val::err(Val::variant(uint32_t(e.kind), Val::string(e.why)));
    return Val::err(Val::variant(uint32_t(e.kind)));
}

// The body with the caller's store and its Workers; a store without them
// is one that was not started with workers.
template <class F> wasm::canon::HostFn with_workers(F body) {
    return [body](CallContext& ctx, std::span<Val> params, std::span<Val> results) -> wasm::Result<void> {
        GuestState* state = ctx.data<GuestState>();
        if (!state) return std::unexpected(no_run_state());
        if (state->workers) return body(ctx.store(), *state->workers, params, results);
        // A stand-alone NotStarted object spares the bodies a null case: parallelism gives 0,
        // spawn answers Unavailable and a join reports an unknown worker.
        Workers none(nullptr);
        return body(ctx.store(), none, params, results);
    };
}

wasm::canon::HostFn spawn_body(bool with_fuel) {
    return with_workers([with_fuel](wasm::Store& store, Workers& w, std::span<Val> params,
                                    std::span<Val> results) -> wasm::Result<void> {
        std::vector<uint8_t> room;
        std::optional<uint64_t> fuel;
        // The third parameter exists in the `spawn-with-fuel` form alone, so it must not be read
        // for plain `spawn`.
        if (with_fuel) fuel = params[2].as_u64();
        auto r = w.spawn(store, params[0].as_string(), list_bytes(params[1], room), fuel);
        if (!r) return std::unexpected(std::move(r).error());
        results[0] = spawn_value(*r);
        return {};
    });
}

} // namespace

wasm::Result<void> bind_workers(wasm::canon::Linker& linker) {
    StoreBodies b;
    b.functions["parallelism"] =
        with_workers([](wasm::Store&, Workers& w, std::span<Val>, std::span<Val> results) -> wasm::Result<void> {
            results[0] = Val::u32(w.parallelism());
            return {};
        });
    b.functions["spawn"] = spawn_body(false);
    b.functions["spawn-with-fuel"] = spawn_body(true);
    b.functions["join"] = with_workers(
        [](wasm::Store& store, Workers& w, std::span<Val> params, std::span<Val> results) -> wasm::Result<void> {
            auto o = w.join(store, params[0].as_u32());
            if (!o) return std::unexpected(std::move(o).error());
            // None means no such worker here, and the guest gets it as an error value, not a trap.
            results[0] = joined_value(*o ? **o : WorkerOutcome::of(WorkerOutcome::Kind::UnknownWorker));
            return {};
        });
    b.functions["try-join"] = with_workers(
        [](wasm::Store& store, Workers& w, std::span<Val> params, std::span<Val> results) -> wasm::Result<void> {
            auto o = w.try_join(store, params[0].as_u32());
            if (!o) return std::unexpected(std::move(o).error());
            // Here none means still running; an unknown handle has already been turned into an
            // outcome by try_join.
            results[0] = *o ? Val::some(joined_value(**o)) : Val::none();
            return {};
        });
    b.functions["join-any"] = with_workers(
        [](wasm::Store& store, Workers& w, std::span<Val> params, std::span<Val> results) -> wasm::Result<void> {
            std::vector<uint32_t> handles;
            for (const Val& v : params[0].items())
                handles.push_back(v.as_u32());
            auto o = w.join_any(store, handles);
            if (!o) return std::unexpected(std::move(o).error());
            // None when no listed handle belongs to this call; otherwise the handle comes along,
            // so the guest knows which worker it was.
            results[0] = *o ? Val::some(Val::tuple({Val::u32((*o)->first), joined_value((*o)->second)})) : Val::none();
            return {};
        });
    b.functions["cancel"] =
        with_workers([](wasm::Store& store, Workers& w, std::span<Val> params, std::span<Val>) -> wasm::Result<void> {
            return w.cancel(store, params[0].as_u32());
        });
    auto bound = bind_interface(linker, "workers", std::move(b));
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

} // namespace zemlar_workload
