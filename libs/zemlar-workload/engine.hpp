#pragma once
// The workload side of a machine host: one engine with fuel and epochs, the
// linker of every world it runs, the shared caches and counters, and the
// ticker that advances the epoch every 10 ms. The machine driver builds one
// and hands the same one to every machine it boots; nothing here is global,
// so whoever holds the engine decides how long it lives.

#include "zemlar-workload/caches.hpp"
#include "zemlar-workload/classify.hpp"
#include "zemlar-workload/linkers.hpp"
#include "zemlar-workload/machine_image.hpp"

#include "wasm/canon/linker.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace base::rt {
class Runtime;
}

namespace zemlar_workload {

class RunSlots;

// What the machine driver asks of the engine.
struct EngineOptions {
    std::optional<uint32_t> pooling; // pooled component instances; none: allocate on demand
    size_t workers_per_call = 4;
    size_t worker_threads = 1;
    size_t component_cache_entries = 8;
    size_t service_probe_entries = 8;
    size_t machine_image_entries = 8;
    size_t program_pre_entries = 8;
    size_t app_pre_entries = 4;
    size_t service_pre_entries = 8;
    ShellLimits shell_limits;

    // What the machine driver passes on a computer with `hardware` threads.
    [[nodiscard]] static EngineOptions driver(size_t hardware);
};

// The processors this process may use; 1 when that cannot be told.
[[nodiscard]] size_t hardware_threads();

// Advances an engine's epoch by one on a 10 ms grid, on the obrix-rt
// runtime; a late tick fires once and the missed ones are skipped. Stops
// when dropped.
class EpochTicker {
  public:
    static constexpr std::chrono::milliseconds kTick{10};
    EpochTicker(base::rt::Runtime& rt, wasm::Engine engine);
    ~EpochTicker();
    EpochTicker(const EpochTicker&) = delete;
    EpochTicker& operator=(const EpochTicker&) = delete;

    struct State; // shared with the scheduled ticks, which outlive a stop by one tick

  private:
    std::shared_ptr<State> m_state;
};

class WorkloadEngine {
  public:
    // Builds everything in order; the first failure drops what was built
    // and comes back with the context of its step, and no ticker runs then.
    [[nodiscard]] static base::Result<std::shared_ptr<WorkloadEngine>>
    build(const EngineOptions& options, base::rt::Runtime& rt, const LinkerSeam& seam = {});
    ~WorkloadEngine();
    WorkloadEngine(const WorkloadEngine&) = delete;
    WorkloadEngine& operator=(const WorkloadEngine&) = delete;

    wasm::canon::Linker workload_linker;
    wasm::canon::Linker hosted_service_linker;
    wasm::canon::Linker inference_linker;
    wasm::canon::Linker training_linker;
    wasm::canon::Linker machine_linker;
    wasm::Engine engine;
    std::shared_ptr<ProgramWorldHost> program_worlds;
    std::shared_ptr<AppWorldHost> app_world;
    std::shared_ptr<ServiceWorldHost> service_worlds;
    std::shared_ptr<WorkerLimits> worker_limits;
    std::shared_ptr<HostShare> host_share;
    std::unique_ptr<EpochTicker> epoch_ticker;
    std::shared_ptr<ComponentCache> component_cache;
    std::shared_ptr<SharedDigestList<ServiceProbe>> service_probes;
    std::shared_ptr<MachineImageCache> machine_images;
    std::shared_ptr<std::atomic<uint64_t>> compile_count;
    std::shared_ptr<EngineStats> stats;
    std::shared_ptr<PoolSlots> pool_slots;
    std::shared_ptr<RunSlots> run_slots; // only with pooling: without it no run waits for a slot
    base::rt::Runtime* runtime = nullptr;
    // Runs at the start of every compile task; a test makes it throw.
    std::function<void()> compile_task_hook;

    // Refuses, with a sentence, a blocking step asked for on an obrix-rt worker.
    [[nodiscard]] base::Result<void> check_may_block(std::string_view what) const;

  private:
    WorkloadEngine(wasm::Engine e);
};

} // namespace zemlar_workload
