// What one program run costs. Each pair runs in the same process, so compare
// within a pair:
// - a cached echo program run end to end on its own program thread beside
//   posix_spawn of /bin/true and its wait; aim: faster than the spawn;
// - a CPU-bound program run with a profile beside the same run without one:
//   the sampler reads the stack once every 10 ms tick; aim: at most 1.05 times.

#include "bench_components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/package.hpp"
#include "zemlar-workload/program_run.hpp"
#include "zemlar-workload/program_thread.hpp"
#include "zemlar-workload/qv_images.hpp"
#include "zemlar-workload/tests/fixture_text.hpp"

#include "base/rt.hpp"
#include "wasm/component/encode.hpp"

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace zemlar_workload;

// Programs here are components; no image reaches the reader.
struct NoImages final : QvImages {
    std::expected<std::unique_ptr<QvImage>, QvRefusal> parse(std::span<const uint8_t>) const override {
        return std::unexpected(QvRefusal{"qv_not_an_image", "no images here"});
    }
};

std::vector<uint8_t> program(const std::string& body, const std::string& imports = {}) {
    const ObrixNet& p = obrix_net();
    auto core = bench_workload::wat2wasm(testing::core(body, imports));
    if (core.empty()) return {};
    auto bytes = wasm::component::encode_component(p.resolve, *p.resolve.select_world(p.package, "vortel-program"), core);
    return bytes ? *bytes : std::vector<uint8_t>{};
}

std::vector<uint8_t> echo() {
    return program(R"(
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $out (local.get 4) (local.get 5)) (i32.const 0)))",
                   R"((import "obrix:net/program-io@0.1.0" "write-out" (func $out (param i32 i32))))");
}

// About 30 ms of counting down on this engine.
std::vector<uint8_t> busy() {
    return program(R"(
  (func $count (param $n i32) (loop $again
    (local.set $n (i32.sub (local.get $n) (i32.const 1)))
    (br_if $again (local.get $n))))
  (func (export "run") (param i32 i32 i32 i32 i32 i32 i32 i32) (result i32)
    (call $count (i32.const 30000000)) (i32.const 0)))");
}

struct Host {
    Host() {
        auto e = WorkloadEngine::build(EngineOptions::driver(hardware_threads()), base::rt::runtime());
        if (!e) return;
        engine = *e;
        host.worlds = engine->program_worlds;
        host.images = std::make_shared<NoImages>();
        host.slots = engine->run_slots;
    }
    RunReport run(const std::vector<uint8_t>& bytes, std::optional<ProfileRequest> profile = std::nullopt) {
        ProgramCall c;
        c.bytes = bytes;
        c.argv = {"/bin/bench"};
        c.stdin_bytes = {'h', 'i', '\n'};
        c.context.profile = std::move(profile);
        return on_program_thread([&] { return ProgramRun::run(host, std::move(c)); });
    }
    std::shared_ptr<WorkloadEngine> engine;
    ProgramHost host;
};

void ProgramRunCachedEcho(benchmark::State& state) {
    Host h;
    auto bytes = echo();
    if (!h.engine || bytes.empty() || !h.run(bytes).result) return state.SkipWithError("the echo program does not run");
    for (auto _ : state)
        benchmark::DoNotOptimize(h.run(bytes));
}

void PosixSpawnTrueAndWait(benchmark::State& state) {
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, arg0, nullptr, nullptr, argv, environ) != 0) return state.SkipWithError("no spawn");
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

void BusyProgram(benchmark::State& state, bool profiled) {
    Host h;
    auto bytes = busy();
    if (!h.engine || bytes.empty() || !h.run(bytes).result) return state.SkipWithError("the busy program does not run");
    std::optional<ProfileRequest> request;
    if (profiled) request = ProfileRequest{"/var/log/profile/bench", 100, ProfileWeight::Fuel};
    for (auto _ : state)
        benchmark::DoNotOptimize(h.run(bytes, request));
}

void BusyProgramUnprofiled(benchmark::State& state) { BusyProgram(state, false); }
void BusyProgramProfiled(benchmark::State& state) { BusyProgram(state, true); }

} // namespace

BENCHMARK(ProgramRunCachedEcho);
BENCHMARK(PosixSpawnTrueAndWait);
BENCHMARK(BusyProgramUnprofiled)->Unit(benchmark::kMillisecond);
BENCHMARK(BusyProgramProfiled)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
