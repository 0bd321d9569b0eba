// What the worker loop adds to a console exchange. Both run in the same
// process on one booted machine that always asks to be exchanged with again
// at once, so compare within the pair:
// - 10,000 passes of the worker loop with no input (the command wait, the
//   size read, the exchange, the state line and the flush check), the loop on
//   a thread of its own with the tile's floors at zero;
// - 10,000 bare MachineSlot::exchange calls on the same slot.
// Aim: the loop at most 1.2 times the bare exchanges (0.9 to 1.13 when
// measured on a loaded machine). Batches of 10,000 keep the look at the
// loop's progress, every 0.4 ms, a small part of what is timed.

#include "machines/machine_engine.hpp"
#include "machines/worker_loop.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/machine_instance.hpp"
#include "zemlar-workload/package.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/tests/fixture_text.hpp"

#include "wasm/component/encode.hpp"

#include "../support/ratio.hpp"
#include "../workload/bench_components.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace tallowin::machines;
namespace zw = zemlar_workload;

constexpr std::uint64_t kPasses = 10000;

// The probe machine, answering every exchange with "again at once".
std::vector<std::uint8_t> busy_machine() {
    std::string exports = zw::testing::kMachineExports;
    const std::string waits = "(i64.store (i32.const 56) (i64.const -1))";
    const auto at = exports.find(waits);
    if (at == std::string::npos) return {};
    exports.replace(at, waits.size(), "(i64.store (i32.const 56) (i64.const 0))");
    wasm::component::wit::Resolve r = zw::obrix_net().resolve;
    auto pkg = r.add("probes.wit", "package tallowin:probes;\n" + std::string(zw::testing::kProbeWorlds));
    if (!pkg) return {};
    auto image =
        wasm::component::encode_component(r, *r.select_world(*pkg, "both"), bench_workload::wat2wasm(zw::testing::core(exports)));
    return image ? *image : std::vector<std::uint8_t>{};
}

struct BenchMachine {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("exchange-loop-bench-" + std::to_string(::getpid()));
    std::optional<MachineRun> run;

    BenchMachine() {
        auto engine = MachineEngine::shared();
        auto disk = MachineDisk::open(folder / "m.disk");
        auto module = busy_machine();
        if (!engine || !disk || module.empty()) return;
        run.emplace();
        run->engine = *engine;
        run->module = std::move(module);
        run->disk = std::move(*disk);
        auto slot = boot_instance(*run, 80, 24, zemlar_workload::BootKind::Boot);
        if (!slot) {
            run.reset();
            return;
        }
        run->instance.emplace(std::move(*slot));
        run->last_flush = std::chrono::steady_clock::now();
    }
    ~BenchMachine() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

void WorkerLoopPasses(benchmark::State& state) {
    BenchMachine m;
    if (!m.run) return state.SkipWithError("the machine does not boot");
    DriverSide side{"bench", DriverChannels::make(), std::make_shared<MachineStatus>(nullptr), {}};
    side.timing.visible_floor = std::chrono::milliseconds(0);
    // One loop for the whole run, as a machine has; each iteration waits for its next batch of passes.
    std::thread loop([&] { run_machine(side, *m.run); });
    for (auto _ : state) {
        const std::uint64_t until = m.run->instance->calls() + kPasses;
        // Looked at only every 0.4 ms, so the look does not hold the slot against
        // the loop; the late look counts against the loop, never for it.
        while (m.run->instance->calls() < until) std::this_thread::sleep_for(std::chrono::microseconds(400));
    }
    side.channels->commands->close();
    loop.join();
}

void BareExchanges(benchmark::State& state) {
    BenchMachine m;
    if (!m.run) return state.SkipWithError("the machine does not boot");
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < kPasses; ++i) {
            auto frame = m.run->instance->exchange(0, {}, 80, 24);
            if (!frame) return state.SkipWithError(frame.error().text().c_str());
            benchmark::DoNotOptimize(frame->cursor);
        }
    }
}

BENCHMARK(WorkerLoopPasses)->Unit(benchmark::kMillisecond);
BENCHMARK(BareExchanges)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"WorkerLoopPasses", "BareExchanges", 1.2}});
}
