// What running a program from a machine's disk costs. Each pair runs in the
// same process, so compare within a pair:
// - `exec-local.run` of a small cached image on the machine's disk beside
//   ProgramRun::run of the same bytes on a program thread; aim: at most 1.2
//   times;
// - a 16 MiB image read through the machine's disk beside base::read_file
//   of the same bytes in a file; aim: at most 2 times.

#include "bench_components.hpp"

#include "zemlar-workload/disk_images.hpp"
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/exec_local.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/package.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/tests/fixture_text.hpp"

#include "base/files.hpp"
#include "base/rt.hpp"
#include "testing/qv_writer.hpp"
#include "wasm/component/encode.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace zemlar_workload;
using Bytes = std::vector<uint8_t>;

// 16 shifted left by 20 is 16,777,216 bytes. Both read benchmarks take their size from here, so a
// change keeps the pair comparable.
constexpr size_t kBigImageBytes = size_t(16) << 20;

// Builds the image in three layers: a core module from text, a component around it for the
// `vortel-program` world, then an image with one section named `main`. The guest's `run` passes
// its parameters 4 and 5 straight to `write-out` and returns 0. An empty result means a layer
// failed, which DiskMachine's constructor turns into `ready == false`.
Bytes echo_image() {
    const ObrixNet& p = obrix_net();
    auto core = bench_workload::wat2wasm(
        testing::core(R"(
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $out (local.get 4) (local.get 5)) (i32.const 0)))",
                      R"((import "obrix:net/program-io@0.1.0" "write-out" (func $out (param i32 i32))))"));
    if (core.empty()) return {};
    auto component =
        wasm::component::encode_component(p.resolve, *p.resolve.select_world(p.package, "vortel-program"), core);
    if (!component) return {};
    return qv_testing::ImageWriter::component()
        .replace(129, "vortel-program")
        .clear_sections()
        .section({.kind = 2, .name = "main", .raw = std::string(component->begin(), component->end())})
        .bytes();
}

// A machine's disk in memory holding `bytes` at /usr/bin/bench, and a run
// host that runs programs from it.
struct DiskMachine {
    // Every early return leaves `ready` false, and `run.machine` is filled in only after the image
    // is stored. Callers must therefore check `ready` before they call run_once or reach through
    // `run.machine`.
    explicit DiskMachine(const Bytes& bytes) {
        auto e = WorkloadEngine::build(EngineOptions::driver(hardware_threads()), base::rt::runtime());
        if (!e || bytes.empty()) return;
        engine = *e;
        DiskFsOpener opener(disk, {});
        auto view = program_fs::open_for_run(opener, {}, "/");
        if (!view || !(*view)->mkdir("/", "/usr/bin") || !(*view)->write("/", "/usr/bin/bench", bytes)) return;
        run.machine = std::make_shared<MachineParts>();
        run.machine->exec.emplace();
        // The namespace wraps the same `disk` the opener wrote to, so a run finds the file stored
        // above.
        run.machine->exec->local = exec_local_host(*engine, std::make_shared<DiskNamespace>(disk));
        ready = true;
    }
    std::expected<Outcome, std::string> run_once() {
        run.machine->exec->runs_this_call = 0; // every exchange starts its count afresh
        return exec_local::run(
            run, {.path = "/usr/bin/bench", .argv = {"bench"}, .env = {}, .stdin_bytes = {'h', 'i', '\n'}, .cwd = "/"});
    }
    std::shared_ptr<WorkloadEngine> engine;
    std::shared_ptr<FileDisk> disk = *FileDisk::open(std::nullopt, kMachineDiskQuota);
    RunHost run;
    bool ready = false;
};

// The run in the check happens before the timed loop, so it proves the image works and also takes
// the first-use costs out of the measurement.
void ExecLocalRunCachedImage(benchmark::State& state) {
    DiskMachine m(echo_image());
    if (!m.ready || !m.run_once()) return state.SkipWithError("the image does not run from the disk");
    for (auto _ : state)
        benchmark::DoNotOptimize(m.run_once());
}

void ProgramRunSameImage(benchmark::State& state) {
    const Bytes bytes = echo_image();
    DiskMachine m(bytes);
    if (!m.ready) return state.SkipWithError("no engine");
    // Borrowed from inside `m`, so `m` must outlive each call of `once`. Taking the host from a
    // DiskMachine gives this side the same kind of setup as the disk side; only the way the bytes
    // arrive differs.
    const ProgramHost& host = m.run.machine->exec->local->programs;
    auto once = [&] {
        // The call is moved into ProgramRun::run, so each round has to build a new one.
        ProgramCall c;
        c.bytes = bytes;
        c.argv = {"bench"};
        c.stdin_bytes = {'h', 'i', '\n'};
        return on_program_thread([&] { return ProgramRun::run(host, std::move(c)); });
    };
    if (!once().result) return state.SkipWithError("the image does not run");
    for (auto _ : state)
        benchmark::DoNotOptimize(once());
}

void ImageReadThroughTheDisk(benchmark::State& state) {
    auto disk = *FileDisk::open(std::nullopt, kMachineDiskQuota);
    {
        // The inner scope ends the writing view and its opener before timing starts.
        DiskFsOpener opener(disk, {});
        auto view = program_fs::open_for_run(opener, {}, "/");
        // 0x5a is the character 'Z', so this content equals what ImageReadFromAFile writes to its
        // file.
        if (!view || !(*view)->write("/", "/big", Bytes(kBigImageBytes, 0x5a)))
            return state.SkipWithError("the image cannot be written");
    }
    for (auto _ : state) {
        // A new opener for each read keeps state held in an opener from carrying over to the next
        // round. Its construction is part of the measured time.
        DiskFsOpener opener(disk, {});
        benchmark::DoNotOptimize(exec_local::read_image(opener, nullptr, std::nullopt, "/", "/big"));
    }
}

void ImageReadFromAFile(benchmark::State& state) {
    // The process id in the name keeps two benchmark processes running at once from writing and
    // removing each other's file.
    const auto path = std::filesystem::temp_directory_path() / ("exec-local-bench-" + std::to_string(::getpid()));
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the first read.
    std::ofstream(path, std::ios::binary) << std::string(kBigImageBytes, 'Z');
    for (auto _ : state)
        benchmark::DoNotOptimize(base::read_file(path));
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(ExecLocalRunCachedImage);
BENCHMARK(ProgramRunSameImage);
// The unit changes only how the time is printed.
BENCHMARK(ImageReadThroughTheDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(ImageReadFromAFile)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
