#pragma once
// One linker per world the executor runs, each filled in a fixed order with
// a context on every step, and the world hosts that hold the program-family
// linkers with what their runs share. Linkers are built once per engine and
// only read afterwards.

#include "zemlar-workload/caches.hpp"

#include "wasm/canon/linker.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {
class ShellHost;
}

namespace zemlar_workload {

// The executor's version, as host-info reports it and link errors name it.
inline constexpr std::string_view executor_version = "0.8.25";

// A component linked against one world, shared by every run of it.
using PreLinkedList = SharedDigestList<wasm::canon::InstancePre>;
// A program made ready to run, by component digest or image key.
struct ProgramPre;
using ProgramPres = SharedDigestList<ProgramPre>;
// Apps and services made ready to start (image_loaders.hpp).
struct AppPre;
struct ServicePre;
using AppPres = SharedDigestList<AppPre>;
using ServicePres = SharedDigestList<ServicePre>;

// Counts the QV shell is given; the shell itself comes with program images.
struct ShellLimits {
    size_t a = 8, b = 32, c = 16;
    friend bool operator==(const ShellLimits&, const ShellLimits&) = default;
};
struct QvShellHost {
    wasm::Engine engine;
    ShellLimits limits;
    std::shared_ptr<qv::ShellHost> shells; // compiled modules and shells of this engine
};

// Pooling limits for `instances` component instances (0 counts as 1);
// products saturate at 2^32-1. The engine allocates on demand; these stand
// as the record of what a pooled host would reserve.
struct PoolLimits {
    uint32_t component_instances = 1;
    uint32_t core_instances = 8;
    uint32_t core_instances_per_component = 8;
    uint32_t memories_per_component = 4;
    uint32_t tables_per_component = 4;
    uint32_t memories = 4;
    uint32_t tables = 4;
    uint32_t stacks = 1;
    uint32_t tables_per_module = 4;
    uint32_t memories_per_module = 4;
    uint32_t gc_heaps = 4;
    uint64_t component_context_bytes = 1 << 20;
    uint64_t core_context_bytes = 1 << 20;
    uint64_t table_elements = 33'554'432;
    uint64_t memory_bytes = uint64_t(4) << 30;
    uint64_t linear_memory_keep_resident = 1 << 20;
    uint64_t table_keep_resident = 65'536;
    uint64_t stack_keep_resident = 0;
    uint32_t decommit_batch = 1;
    uint64_t stack_bytes = 2 << 20;
    uint32_t warm_slots = 100;
    bool memory_protection_keys = false;
    uint32_t max_protection_keys = 16;
    bool pagemap_scan = false;
    bool zero_stacks = false;

    [[nodiscard]] static PoolLimits for_instances(uint32_t instances);
};

// Admission for pooled instances: two counters of slots in use against the
// instance count.
struct PoolSlots {
    explicit PoolSlots(uint32_t instances)
        : limits(PoolLimits::for_instances(instances)), limit(limits.component_instances) {}
    PoolLimits limits;
    uint32_t limit;
    std::atomic<uint32_t> instances_in_use{0};
    std::atomic<uint32_t> stacks_in_use{0};
};

class RunSlots;

// How many workers one export call and the whole computer may run, and what
// the engine's workers have done.
struct WorkerLimits {
    size_t per_call = 1;
    size_t threads = 1;
    std::atomic<size_t> running{0};
    std::atomic<uint64_t> started{0};
    std::atomic<uint64_t> joined{0};
    std::atomic<uint64_t> fuel_burned{0}; // by reaped workers
    std::shared_ptr<PoolSlots> pool_slots;
    std::shared_ptr<RunSlots> run_slots; // the engine's, when it has any: a worker takes one only when one is free

    // Both clamped to `hardware` threads (0, an unknown count, counts as 1).
    [[nodiscard]] static std::shared_ptr<WorkerLimits> make(size_t per_call, size_t threads, size_t hardware,
                                                            std::shared_ptr<PoolSlots> pool_slots);
};

// What every world host of the program family shares. The meter of the
// engine's grants joins it with the grant work.
struct HostShare {
    std::atomic<bool> open{true};
};

struct ProgramWorldHost {
    wasm::canon::Linker program_linker;
    wasm::canon::Linker program_par_linker;
    wasm::Engine engine;
    std::shared_ptr<ComponentCache> component_cache;
    std::shared_ptr<std::atomic<uint64_t>> compile_count;
    std::shared_ptr<WorkerLimits> worker_limits;
    std::shared_ptr<QvShellHost> qv_shell;
    std::shared_ptr<EngineStats> stats;
    std::shared_ptr<HostShare> host_share;
    std::shared_ptr<ProgramPres> pre_linked;
    size_t pre_linked_capacity = 1;
    std::shared_ptr<PoolSlots> pool_slots;
};

struct AppWorldHost {
    wasm::canon::Linker app_linker;
    wasm::canon::Linker app_loop_linker;
    wasm::Engine engine;
    std::shared_ptr<ComponentCache> component_cache;
    std::shared_ptr<std::atomic<uint64_t>> compile_count;
    std::shared_ptr<std::atomic<uint64_t>> app_counter;
    std::shared_ptr<QvShellHost> qv_shell;
    std::shared_ptr<std::atomic<uint64_t>> apps_running;
    std::shared_ptr<HostShare> host_share;
    std::shared_ptr<AppPres> pre_linked;
    size_t pre_linked_capacity = 1;
    std::shared_ptr<PoolSlots> pool_slots;
    std::shared_ptr<EngineStats> stats;
};

struct ServiceWorldHost {
    wasm::canon::Linker service_linker;
    wasm::canon::Linker service_par_linker;
    wasm::Engine engine;
    std::shared_ptr<ComponentCache> component_cache;
    std::shared_ptr<WorkerLimits> worker_limits;
    std::shared_ptr<std::atomic<uint64_t>> compile_count;
    std::shared_ptr<std::atomic<uint64_t>> service_counter;
    std::shared_ptr<QvShellHost> qv_shell;
    std::shared_ptr<HostShare> host_share;
    std::shared_ptr<ServicePres> pre_linked;
    size_t pre_linked_capacity = 1;
    std::shared_ptr<PoolSlots> pool_slots;
    std::shared_ptr<EngineStats> stats;
};

// What the program-family world hosts are built from.
struct WorldShare {
    wasm::Engine engine;
    std::shared_ptr<ComponentCache> component_cache;
    std::shared_ptr<std::atomic<uint64_t>> compile_count;
    std::shared_ptr<WorkerLimits> worker_limits;
    std::shared_ptr<PoolSlots> pool_slots;
    std::shared_ptr<EngineStats> stats;
    std::shared_ptr<HostShare> host_share;
};

// Called on every linker right after its WASI step, with the linker's world
// name: lets a test put a definition in the way of the next step.
using LinkerSeam = std::function<void(std::string_view world, wasm::canon::Linker&)>;

// The job-state linkers, each step wrapped in its context.
[[nodiscard]] wasm::Result<wasm::canon::Linker> link_workload_world(const wasm::Engine& engine,
                                                                    const LinkerSeam& seam = {});
[[nodiscard]] wasm::Result<wasm::canon::Linker> link_hosted_service_world(const wasm::Engine& engine,
                                                                          const LinkerSeam& seam = {});
[[nodiscard]] wasm::Result<wasm::canon::Linker> link_inference_world(const wasm::Engine& engine,
                                                                     const LinkerSeam& seam = {});
[[nodiscard]] wasm::Result<wasm::canon::Linker> link_training_world(const wasm::Engine& engine,
                                                                    const LinkerSeam& seam = {});
[[nodiscard]] wasm::Result<wasm::canon::Linker> link_machine_world(const wasm::Engine& engine,
                                                                   const LinkerSeam& seam = {});

// The program-family world hosts.
[[nodiscard]] wasm::Result<std::shared_ptr<ProgramWorldHost>>
link_program_worlds(const WorldShare& share, size_t pre_entries, ShellLimits shell, const LinkerSeam& seam = {});
[[nodiscard]] wasm::Result<wasm::canon::Linker> link_app_loop_world(const wasm::Engine& engine,
                                                                    const LinkerSeam& seam = {});
[[nodiscard]] wasm::Result<std::shared_ptr<AppWorldHost>> link_app_world(const WorldShare& share, size_t pre_entries,
                                                                         std::shared_ptr<QvShellHost> qv_shell,
                                                                         const LinkerSeam& seam = {});
[[nodiscard]] wasm::Result<std::shared_ptr<ServiceWorldHost>> link_service_worlds(const WorldShare& share,
                                                                                  size_t pre_entries,
                                                                                  std::shared_ptr<QvShellHost> qv_shell,
                                                                                  const LinkerSeam& seam = {});

// A link error that says the guest imports an interface this executor lacks
// becomes the `executor_too_old` sentence with the whole error inside; any
// other text comes back as it is.
[[nodiscard]] std::string explain_link_error(std::string_view text);

} // namespace zemlar_workload
