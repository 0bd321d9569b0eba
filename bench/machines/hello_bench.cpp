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

#include "../support/ratio.hpp"
#include "console_wait.hpp"

#include "base/rt.hpp"

#include <filesystem>
#include <string>

namespace {

using namespace tallowin::machines;
namespace fs = std::filesystem;
namespace zw = zemlar_workload;

constexpr std::string_view kSaid = "hello, world\r\n";

fs::path bench_folder() {
    static const fs::path folder = fs::temp_directory_path() / ("hello-bench-" + std::to_string(::getpid()));
    return folder;
}

using bench_machines::wait_for;

void BM_TileHelloEnterToOutput(benchmark::State& state) {
    DriverConfig config;
    config.name = "lab";
    config.machines_dir = bench_folder() / "tile";
    config.source = BuiltinSource::of_this_build();
    auto machine = LocalMachine::open(std::move(config), [] {});
    std::string seen;
    if (!wait_for(*machine, seen, "lab:/home$ ")) return state.SkipWithError("the machine never came up");
    for (auto _ : state) {
        seen.clear();
        machine->write("hello\r");
        if (!wait_for(*machine, seen, kSaid)) {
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
    auto disk = zw::FileDisk::open(bench_folder() / "harness.disk", zw::kMachineDiskQuota);
    if (!disk) return state.SkipWithError(disk.error().text().c_str());
    std::vector<BuiltinProgram> images, served;
    for (const auto& p : builtin::programs()) images.push_back({std::string(p.name), p.image});
    for (const auto& p : builtin::served_programs()) served.push_back({std::string(p.name), p.image});
    if (auto ready = ready_builtin_disk(*disk, builtin::kNameKey, "lab", images, 0); !ready)
        return state.SkipWithError(ready.error().c_str());
    auto programs = serve_programs(served);
    if (!programs) return state.SkipWithError(programs.error().c_str());
    zw::BootContext context;
    context.programs = programs->source;
    context.install = programs->cards;
    auto machine = zw::MachineBoot::boot(*engine, {}, std::make_shared<zw::DiskNamespace>(*disk),
                                         builtin::machine_component(), 80, 24, context);
    if (!machine) return state.SkipWithError(machine.error().text().c_str());
    uint64_t since = 0;
    const std::string line = "hello\r";
    for (auto _ : state) {
        std::string seen;
        std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        while (seen.find(kSaid) == std::string::npos) {
            auto frame = machine->exchange(in, since, 80, 24);
            if (!frame.result) return state.SkipWithError(frame.result.error().text().c_str());
            seen.append(frame.result->output.begin(), frame.result->output.end());
            since = frame.result->cursor;
            in = {};
        }
    }
}

BENCHMARK(BM_TileHelloEnterToOutput)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();
BENCHMARK(BM_HarnessHello)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const int rc =
        bench_support::run_with_ratios(argc, argv, {{"BM_TileHelloEnterToOutput", "BM_HarnessHello", 1.5}});
    std::error_code ignored;
    fs::remove_all(bench_folder(), ignored);
    return rc;
}
