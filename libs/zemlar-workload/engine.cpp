/*
 * Builds the shared engine with its linkers, worlds, caches and counters, and keeps its epoch
 * moving. WorkloadEngine::build runs the steps that can fail first, holding their results in
 * locals, and fills the engine object once they have all succeeded. The ticker is a chain of tasks
 * on the runtime: tick advances the epoch and schedule posts the next tick, until the stop flag in
 * the shared State is seen.
 */
#include "zemlar-workload/engine.hpp"

#include "zemlar-workload/run_slots.hpp"

#include "base/rt.hpp"

#include <fmt/format.h>

#include <thread>

namespace zemlar_workload {

using Clock = std::chrono::steady_clock;

// With 16 hardware threads this gives 4 workers per call and 16 worker threads; with 2 it gives 2
// and 2.
EngineOptions EngineOptions::driver(size_t hardware) {
    EngineOptions o;
    o.workers_per_call = std::min<size_t>(4, hardware);
    o.worker_threads = hardware;
    return o;
}

// The standard lets hardware_concurrency return 0 when the count is unknown, hence the floor of 1.
size_t hardware_threads() { return std::max<size_t>(std::thread::hardware_concurrency(), 1); }

// Each posted tick holds a shared_ptr to this, so it outlives the EpochTicker while a tick is
// pending. The runtime is held by reference and must outlive those ticks.
struct EpochTicker::State {
    base::rt::Runtime& rt;
    wasm::Engine engine;
    Clock::time_point start;
    std::atomic<bool> stopped{false};
};

namespace {

// One tick, then the next one due on the grid; a late wake-up skips to the
// next grid point instead of firing the missed ticks.
void tick(const std::shared_ptr<EpochTicker::State>& s);

void schedule(const std::shared_ptr<EpochTicker::State>& s) {
    auto since = Clock::now() - s->start;
    // Whole-number division finds the grid step: 37 ms after the start gives 37 / 10 + 1 = 4, so
    // the tick is due at 40 ms, 3 ms from now. Exactly 40 ms gives 50, so the delay is above zero
    // when computed.
    auto next = (since / EpochTicker::kTick + 1) * EpochTicker::kTick;
    s->rt.post_after(next - since, [s] { tick(s); });
}

void tick(const std::shared_ptr<EpochTicker::State>& s) {
    // Returning without calling schedule is what ends the chain. Relaxed order is enough because
    // the flag publishes no other data.
    if (s->stopped.load(std::memory_order_relaxed)) return;
    s->engine.increment_epoch();
    schedule(s);
}

} // namespace

EpochTicker::EpochTicker(base::rt::Runtime& rt, wasm::Engine engine)
    : m_state(std::make_shared<State>(rt, std::move(engine), Clock::now())) {
    // The first tick is due at once.
    m_state->rt.post([s = m_state] { tick(s); });
}

// Doesn't wait for the runtime: a tick already past its check can still advance the epoch once and
// post a successor, which then sees the flag.
EpochTicker::~EpochTicker() { m_state->stopped.store(true, std::memory_order_relaxed); }

// Members are initialised in the order the class declares them, linkers before engine, so e is
// moved from after its last use. Declaring engine earlier would break this.
WorkloadEngine::WorkloadEngine(wasm::Engine e)
    : workload_linker(e), hosted_service_linker(e), inference_linker(e), training_linker(e), machine_linker(e),
      engine(std::move(e)) {}

WorkloadEngine::~WorkloadEngine() = default;

// While runtime is null, as it is until the end of build, this lets the caller through.
base::Result<void> WorkloadEngine::check_may_block(std::string_view what) const {
    if (runtime && runtime->on_worker_thread())
        return base::fail(
            fmt::format("{} was asked for on an obrix-rt worker; it blocks, so it runs on the caller's own "
                        "thread, never on the runtime's",
                        what),
            "rt_worker_blocked");
    return {};
}

base::Result<std::shared_ptr<WorkloadEngine>> WorkloadEngine::build(const EngineOptions& o, base::rt::Runtime& rt,
                                                                    const LinkerSeam& seam) {
    auto fail = [](wasm::Error e) { return std::unexpected(base::Error(chain_text(e))); };

    auto host_share = std::make_shared<HostShare>();
    std::shared_ptr<PoolSlots> pool_slots;
    if (o.pooling) pool_slots = std::make_shared<PoolSlots>(*o.pooling);
    auto worker_limits = WorkerLimits::make(o.workers_per_call, o.worker_threads, hardware_threads(), pool_slots);

    // The component model's async feature stays off: the validator refuses
    // streaming components unless asked for that feature.
    wasm::Engine engine(wasm::Config{.consume_fuel = true, .epoch_interruption = true});
    // The constructor is private, so std::make_shared can't call it.
    std::shared_ptr<WorkloadEngine> h(new WorkloadEngine(engine));

    auto workload = link_workload_world(engine, seam);
    if (!workload) return fail(workload.error());
    auto service = link_hosted_service_world(engine, seam);
    if (!service) return fail(service.error());
    auto inference = link_inference_world(engine, seam);
    if (!inference) return fail(inference.error());
    auto training = link_training_world(engine, seam);
    if (!training) return fail(training.error());
    auto machine = link_machine_world(engine, seam);
    if (!machine) return fail(machine.error());

    auto component_cache = std::make_shared<ComponentCache>(o.component_cache_entries);
    auto compile_count = std::make_shared<std::atomic<uint64_t>>(0);
    auto stats = std::make_shared<EngineStats>();
    WorldShare share{engine, component_cache, compile_count, worker_limits, pool_slots, stats, host_share};

    auto programs = link_program_worlds(share, o.program_pre_entries, o.shell_limits, seam);
    if (!programs) return fail(programs.error());
    // The app and service worlds take the shell from programs, so programs are linked first and
    // moved into h after both.
    auto apps = link_app_world(share, o.app_pre_entries, (*programs)->qv_shell, seam);
    if (!apps) return fail(apps.error());
    auto services = link_service_worlds(share, o.service_pre_entries, (*programs)->qv_shell, seam);
    if (!services) return fail(services.error());

    // Nothing below returns an error, so a failed build has started no ticker.
    h->epoch_ticker = std::make_unique<EpochTicker>(rt, engine);

    h->workload_linker = std::move(*workload);
    h->hosted_service_linker = std::move(*service);
    h->inference_linker = std::move(*inference);
    h->training_linker = std::move(*training);
    h->machine_linker = std::move(*machine);
    h->program_worlds = std::move(*programs);
    h->app_world = std::move(*apps);
    h->service_worlds = std::move(*services);
    h->worker_limits = std::move(worker_limits);
    h->host_share = std::move(host_share);
    h->component_cache = std::move(component_cache);
    h->service_probes = std::make_shared<SharedDigestList<ServiceProbe>>(o.service_probe_entries);
    h->machine_images = std::make_shared<MachineImageCache>(o.machine_image_entries);
    h->compile_count = std::move(compile_count);
    h->stats = std::move(stats);
    h->pool_slots = std::move(pool_slots);
    if (o.pooling) h->run_slots = RunSlots::make(*o.pooling);
    // Needs worker_limits already moved into h and run_slots already chosen; without pooling this
    // stores null.
    h->worker_limits->run_slots = h->run_slots;
    h->runtime = &rt;
    return h;
}

} // namespace zemlar_workload
