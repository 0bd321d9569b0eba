// What a frame of an interactive app costs. Each pair runs in the same
// process, so compare within it:
// - a call-shaped app's frame through `app.instance.frame`, from the
//   machine's side to the app's thread and back, beside calling the same
//   app's `frame` export directly in a store of its own; aim: at most 1.5
//   times;
// - a loop app's frame, handed over through `app-loop.present`, beside a
//   ping-pong of two threads through a std::promise and std::future a
//   round; aim: at most 3 times.

#include "ping_pong.hpp"

#include "zemlar-workload/app_host.hpp"
#include "zemlar-workload/app_local.hpp"
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/image_loaders.hpp"
#include "zemlar-workload/linkers.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/prepare.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/qv_reader.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/tests/app_guests.hpp"

#include "base/rt.hpp"
#include "testing/qv_writer.hpp"

#include <tuple>

namespace {

using namespace zemlar_workload;

// A booted machine with the counter app and the loop app on its disk.
struct AppBench {
    std::shared_ptr<WorkloadEngine> engine;
    std::optional<MachineInstance> machine;

    AppBench() {
        auto e = WorkloadEngine::build(EngineOptions::driver(hardware_threads()), base::rt::runtime());
        if (!e) return;
        engine = *e;
        auto disk = FileDisk::open(std::nullopt, kMachineDiskQuota);
        if (!disk) return;
        DiskFsOpener opener(*disk, {});
        auto view = program_fs::open_for_run(opener, {}, "/");
        if (!view || !(*view)->mkdir("/", "/usr/bin")) return;
        for (auto [path, world, bytes] :
             {std::tuple{"/usr/bin/counter", "vortel-app", zemlar_workload::testing::counter_app()},
              std::tuple{"/usr/bin/loop", "vortel-app-loop", zemlar_workload::testing::loop_app()}}) {
            qv_testing::SectionSpec main;
            main.kind = 2;
            main.name = "main";
            main.raw = std::string(bytes.begin(), bytes.end());
            const auto image =
                qv_testing::ImageWriter::component().replace(129, world).clear_sections().section(main).bytes();
            if (!(*view)->write("/", path, image)) return;
        }
        WorkloadPool pool(engine, {});
        auto booted = pool.instantiate(zemlar_workload::testing::app_machine(), std::make_shared<DiskNamespace>(*disk),
                                       BootContext{}, 80, 24);
        if (booted) machine.emplace(std::move(*booted));
    }
    // Opened in a call of its own, whose frames then have no deadline.
    std::optional<uint32_t> open(std::string path, std::string mode) {
        if (!machine) return std::nullopt;
        machine->arm_call();
        auto opened = exec_local::open_app(
            machine->host(),
            {.path = std::move(path), .argv = {"app", std::move(mode)}, .env = {}, .cwd = "/", .cols = 80, .rows = 24});
        machine->host().machine->apps->call_deadline.reset();
        return opened ? std::optional<uint32_t>(*opened) : std::nullopt;
    }
};

void frames_of(benchmark::State& state, AppBench& b, std::optional<uint32_t> id) {
    if (!id) return state.SkipWithError("the app did not open");
    const std::vector<uint8_t> input = {'a'};
    for (auto _ : state) {
        auto answer = app::frame(b.machine->host(), *id, {.input = input, .dt_ms = 5, .cols = 80, .rows = 24});
        if (!answer) return state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer->output.data());
    }
}

void CallShapedFrameRoundTrip(benchmark::State& state) {
    AppBench b;
    frames_of(state, b, b.open("/usr/bin/counter", "c"));
}

void FrameExportCalledDirectly(benchmark::State& state) {
    AppBench b;
    if (!b.engine) return state.SkipWithError("no engine");
    auto pre = run_app_image(*b.engine->app_world, *qv_image_reader(b.engine->program_worlds->qv_shell->shells), zemlar_workload::testing::counter_app());
    if (!pre) return state.SkipWithError(pre.error().text().c_str());
    wasm::Store store(b.engine->app_world->engine, std::any(std::in_place_type<GuestState>));
    (void)store.set_fuel(kAppFrameFuel);
    auto instance = pre->pre.instantiate(store);
    if (!instance) return state.SkipWithError("the app did not instantiate");
    auto frame = instance->func(store, pre->frame);
    if (!frame) return state.SkipWithError("the app has no frame");
    for (auto _ : state) {
        (void)store.set_fuel(kAppFrameFuel);
        const Val args[] = {Val::bytes({'a'}), Val::u64(5), Val::u16(80), Val::u16(24)};
        auto answer = frame->call(store, args);
        if (!answer) return state.SkipWithError("the frame failed");
        benchmark::DoNotOptimize(answer->parts().size());
    }
}

void LoopAppPresentRoundTrip(benchmark::State& state) {
    AppBench b;
    frames_of(state, b, b.open("/usr/bin/loop", "p"));
}

void PromiseFuturePingPong(benchmark::State& state) { bench_workload::promise_future_ping_pong(state); }

} // namespace

BENCHMARK(CallShapedFrameRoundTrip);
BENCHMARK(FrameExportCalledDirectly);
BENCHMARK(LoopAppPresentRoundTrip);
BENCHMARK(PromiseFuturePingPong);
BENCHMARK_MAIN();
