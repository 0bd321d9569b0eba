#pragma once
// Workers: during one export call a parallel component may start fresh
// instances of itself on threads of their own, each handed an entry name
// and input bytes, sharing no memory with its caller, paid for out of the
// caller's fuel and memory ceiling, and all ended before the call returns.
// Every refusal is a value the guest receives; only the engine refusing to
// set the caller's fuel traps the caller.

#include "zemlar-workload/linkers.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/run_slots.hpp"
#include "zemlar-workload/sockets/run_door.hpp"

#include "base/thread.hpp"
#include "wasm/canon/linker.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zemlar_workload {

namespace logging {
class MachineRate;
}

// The engine's worker-thread caps and counters, made by the engine builder.
using WorkerThreads = WorkerLimits;
inline constexpr uint64_t kMinWorkerFuel = 1'000'000;
inline constexpr uint64_t kMinWorkerMemory = 2'097'152;
inline constexpr uint64_t kMaxWorkerBytes = 4'194'304; // input and answer alike
inline constexpr size_t kMaxEntryBytes = 128;
inline constexpr uint32_t kMaxWorkersPerCall = 256;
inline constexpr std::chrono::milliseconds kWorkerDeadlineLead{20};
inline constexpr size_t kWorkerStackBytes = 8'388'608;
inline constexpr std::string_view kWorkerThreadName = "obrixnet-worker";

// A thread permit: one of the engine's worker threads, and the run slot when
// the engine has slots. Given back when dropped, however the worker ends.
class WorkerPermit {
  public:
    // Without waiting: none when no run slot is free or the thread cap is reached.
    [[nodiscard]] static std::optional<WorkerPermit> try_acquire(const std::shared_ptr<WorkerThreads>& threads);
    WorkerPermit(WorkerPermit&& other) noexcept = default;
    WorkerPermit& operator=(WorkerPermit&& other) noexcept;
    WorkerPermit(const WorkerPermit&) = delete;
    WorkerPermit& operator=(const WorkerPermit&) = delete;
    ~WorkerPermit() { give_back(); }

  private:
    WorkerPermit(std::shared_ptr<WorkerThreads> threads, std::optional<SlotPermit> slot)
        : m_threads(std::move(threads)), m_slot(std::move(slot)) {}
    void give_back();
    std::shared_ptr<WorkerThreads> m_threads;
    std::optional<SlotPermit> m_slot;
};

// How a worker ended; the first eight in the order of the interface's
// `worker-error`, then the answer.
struct WorkerOutcome {
    enum class Kind : uint8_t {
        Failed,
        Trapped,
        OutOfFuel,
        OutOfMemory,
        Deadline,
        Cancelled,
        TooLarge,
        UnknownWorker,
        Answer,
    };
    Kind kind = Kind::Answer;
    std::string text;           // Failed, Trapped
    uint64_t cap = 0;           // TooLarge
    std::vector<uint8_t> bytes; // Answer

    // How a failed start (`starting`) or a failed `run-worker` call ended;
    // `refused` when the worker's limiter refused a growth during the run.
    [[nodiscard]] static WorkerOutcome from_error(const wasm::Error& error, bool refused, bool starting);
    [[nodiscard]] static WorkerOutcome of(Kind kind, std::string text = {});
    [[nodiscard]] static WorkerOutcome answer(std::vector<uint8_t> bytes);
    friend bool operator==(const WorkerOutcome&, const WorkerOutcome&) = default;
};

struct WorkerResult {
    WorkerOutcome outcome;
    uint64_t burned = 0;
};

// Where a call's worker threads leave their results.
struct DoneBoard {
    std::mutex lock;
    std::condition_variable changed;
    std::unordered_map<uint32_t, WorkerResult> results;

    // Replaces a result already there under `handle`, then wakes every waiter.
    void publish(uint32_t handle, WorkerResult result);
};

// The host's `spawn-error`, in declared order.
struct SpawnError {
    enum class Kind : uint8_t { AtCapacity, HostBusy, CallCap, TooLarge, NoBudget, BadEntry, Unavailable };
    Kind kind = Kind::Unavailable;
    uint64_t cap = 0; // TooLarge
    std::string why;  // Unavailable
    friend bool operator==(const SpawnError&, const SpawnError&) = default;
};

// What a worker's store needs of its run, shared by the caller and every
// worker thread of the run.
struct WorkersHost {
    using Clock = std::chrono::steady_clock;
    wasm::Engine engine;
    wasm::canon::InstancePre pre; // linked with the `-par` world's linker
    // `run-worker` checked against its declared type, once for every worker.
    wasm::Result<wasm::canon::ExportIndex> run_worker;
    std::shared_ptr<WorkerThreads> threads;
    std::shared_ptr<void> disk; // the machine's key-value store, when the run has one
    Clock::time_point started{};                    // the caller's: a worker's clock reads as its caller's
    std::shared_ptr<logging::MachineRate> log_rate; // the caller's minute; none: each worker's own
    bool async_stores = false;
    std::atomic<uint32_t> next_handle{1};
    sockets::RunDoor door; // each worker's own sockets host is built from its run's
    // Set from outside the run (Ctrl+C at the machine's console): every
    // worker of the run stops as cancelled. None: only the caller cancels.
    std::shared_ptr<const std::atomic<bool>> interrupt;
    // Runs where the worker's store is built; a test makes it throw.
    std::function<void()> store_hook;

    WorkersHost(wasm::Engine e, wasm::canon::InstancePre p, std::shared_ptr<WorkerThreads> t);
};

struct WorkerEntry {
    std::shared_ptr<std::atomic<bool>> cancel;
    uint64_t grant = 0;
    base::JoinedThread thread;
};

// The worker part of a store's data. The caller's thread alone touches it.
class Workers {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Mode : uint8_t { NotStarted, Idle, InCall, InWorker };

    // A runner's: `Idle` with a host (the component imports workers), else `NotStarted`.
    explicit Workers(std::shared_ptr<WorkersHost> host);
    // Workers of a call that never ended are cancelled, then waited for.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;
    // A worker's own store.
    [[nodiscard]] static std::shared_ptr<Workers> in_worker(std::shared_ptr<WorkersHost> host);

    [[nodiscard]] Mode mode() const { return m_mode; }
    // Before every export call: a fresh call state with that deadline.
    void begin_call(Clock::time_point deadline);
    // Right after the call, before its fuel is read: every worker still in the
    // table is cancelled and reaped, its unspent fuel back with the caller.
    // The share's peak in bytes, 0 when the call made no share.
    [[nodiscard]] wasm::Result<uint64_t> end_call(wasm::Store& caller);

    [[nodiscard]] uint32_t parallelism() const;
    // `fuel`: the figure of `spawn-with-fuel`. The outer error traps the caller.
    [[nodiscard]] wasm::Result<std::expected<uint32_t, SpawnError>>
    spawn(wasm::Store& caller, std::string_view entry, std::span<const uint8_t> input, std::optional<uint64_t> fuel);
    // None: no such worker in this call.
    [[nodiscard]] wasm::Result<std::optional<WorkerOutcome>> join(wasm::Store& caller, uint32_t handle);
    // None: still running; some(unknown) for no such worker.
    [[nodiscard]] wasm::Result<std::optional<WorkerOutcome>> try_join(wasm::Store& caller, uint32_t handle);
    // The first listed worker that has finished, waiting when none has.
    [[nodiscard]] wasm::Result<std::optional<std::pair<uint32_t, WorkerOutcome>>>
    join_any(wasm::Store& caller, std::span<const uint32_t> handles);
    // Returns once the worker has stopped, its unspent fuel back.
    [[nodiscard]] wasm::Result<void> cancel(wasm::Store& caller, uint32_t handle);

    // Workers started in this call and not yet reaped.
    [[nodiscard]] size_t running() const { return m_call ? m_call->table.size() : 0; }

  private:
    struct Call {
        Clock::time_point deadline;
        std::shared_ptr<DoneBoard> board = std::make_shared<DoneBoard>();
        std::map<uint32_t, WorkerEntry> table;
        std::shared_ptr<MemoryShare> share;
        uint32_t started = 0;
    };
    // The worker's result with its grant given back; none for no such worker.
    [[nodiscard]] wasm::Result<std::optional<WorkerOutcome>> reap(wasm::Store& caller, uint32_t handle);

    std::shared_ptr<WorkersHost> m_host;
    Mode m_mode;
    std::unique_ptr<Call> m_call; // in InCall only
};

// Binds `workers` on a `-par` linker: the bodies reach the `Workers` of the
// caller's GuestState.
[[nodiscard]] wasm::Result<void> bind_workers(wasm::canon::Linker& linker);

} // namespace zemlar_workload
