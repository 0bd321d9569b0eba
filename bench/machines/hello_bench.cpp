// `hello` typed into the built-in machine as a tile types it (the driver
// thread, its channels, the card read and the run by digest), from Enter to
// its output, against the same line given to the same machine booted and
// exchanged with directly, as the machine's tests do (aim: within 1.5x).

#include "machines/builtin/builtin_machine.hpp"
#include "machines/builtin_programs.hpp"
#include "machines/local_machine.hpp"

#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/program_fs.hpp"

#include "interleaved_main.hpp"
#include "repaints.hpp"

#include "base/rt.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tallowin::machines;
namespace fs = std::filesystem;
namespace zw = zemlar_workload;

constexpr std::string_view kSaid = "hello, world\r\n";
// Untimed runs first: the program's first run compiles it, and which of the
// two compiles first would otherwise decide the ratio.
constexpr int kWarmUp = 10;

fs::path bench_folder() {
    static const fs::path folder = fs::temp_directory_path() / ("hello-bench-" + std::to_string(::getpid()));
    return folder;
}

// A folder of its own for each repetition: the last one's machine may still
// hold its disk's lock while the next one opens.
fs::path fresh_folder(std::string_view kind) {
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return bench_folder() / (std::string(kind) + "-" + std::to_string(ticks));
}

using bench_machines::Repaints;

void BM_TileHelloEnterToOutput(benchmark::State& state) {
    DriverConfig config;
    config.name = "lab";
    config.machines_dir = fresh_folder("tile");
    config.source = BuiltinSource::of_this_build();
    // Shared: the machine's driver may outlive its handle by a moment.
    const auto repaints = std::make_shared<Repaints>();
    auto machine = LocalMachine::open(std::move(config), [repaints] { repaints->note(); });
    const auto wait_for = [&](LocalMachine& m, std::string& seen, std::string_view text) {
        return repaints->wait_for(m, seen, text);
    };
    std::string seen;
    if (!wait_for(*machine, seen, "lab:/home$ ")) return state.SkipWithError("the machine never came up");
    const auto hello = [&] {
        seen.clear();
        machine->write("hello\r");
        return wait_for(*machine, seen, kSaid);
    };
    for (int i = 0; i < kWarmUp; ++i)
        if (!hello()) return state.SkipWithError("hello never answered");
    for (auto _ : state) {
        if (!hello()) {
            state.SkipWithError("hello never answered");
            break;
        }
    }
}

// The machine as its tests boot it: the served programs' cards written, the
// instance exchanged with on this thread.
void BM_HarnessHello(benchmark::State& state) {
    auto engine = zw::WorkloadEngine::build(zw::EngineOptions::driver(2), base::rt::runtime());
    if (!engine) return state.SkipWithError(engine.error().text().c_str());
    const fs::path folder = fresh_folder("harness");
    fs::create_directories(folder);
    auto disk = zw::FileDisk::open(folder / "harness.disk", zw::kMachineDiskQuota);
    if (!disk) return state.SkipWithError(disk.error().text().c_str());
    std::vector<BuiltinProgram> images, served;
    for (const auto& p : builtin::programs())
        images.push_back({std::string(p.name), p.image});
    for (const auto& p : builtin::served_programs())
        served.push_back({std::string(p.name), p.image, std::string(p.world)});
    if (auto ready = ready_builtin_disk(*disk, builtin::kNameKey, "lab", images, 0); !ready)
        return state.SkipWithError(ready.error().c_str());
    auto programs = serve_programs(served, folder / kProgramKeyFile);
    if (!programs) return state.SkipWithError(programs.error().c_str());
    zw::BootContext context;
    context.programs = programs->source;
    context.install = programs->cards;
    auto machine = zw::MachineBoot::boot(*engine, {}, std::make_shared<zw::DiskNamespace>(*disk),
                                         builtin::machine_component(), 80, 24, context);
    if (!machine) return state.SkipWithError(machine.error().text().c_str());
    uint64_t since = 0;
    const std::string line = "hello\r";
    // An empty answer, or the exchange's error.
    const auto hello = [&]() -> std::string {
        std::string seen;
        std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        while (seen.find(kSaid) == std::string::npos) {
            auto frame = machine->exchange(in, since, 80, 24);
            if (!frame.result) return frame.result.error().text();
            seen.append(frame.result->output.begin(), frame.result->output.end());
            since = frame.result->cursor;
            in = {};
        }
        return {};
    };
    for (int i = 0; i < kWarmUp; ++i)
        if (auto failed = hello(); !failed.empty()) return state.SkipWithError(failed.c_str());
    for (auto _ : state)
        if (auto failed = hello(); !failed.empty()) return state.SkipWithError(failed.c_str());
}

// Short blocks of the two, interleaved, so a load that comes and goes weighs
// on both; the ratio is of their medians.
BENCHMARK(BM_TileHelloEnterToOutput)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(60)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_HarnessHello)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30)
    ->Repetitions(60)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench_machines::interleaved_main(argc, argv, {"BM_TileHelloEnterToOutput", "BM_HarnessHello", 1.5},
                                            bench_folder());
}
