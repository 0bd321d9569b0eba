// What a request to a living service costs. The pair runs in the same
// process, so compare within it:
// - `svc.request` of a booted service that answers at once, from the
//   machine's side to the service's thread and back, beside a ping-pong of
//   two threads through a std::promise and std::future a round; aim: at
//   most 3 times.

#include "ping_pong.hpp"

#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/service_local.hpp"
#include "zemlar-workload/svc_host.hpp"
#include "zemlar-workload/tests/service_guests.hpp"

#include "base/rt.hpp"
#include "testing/qv_writer.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace zemlar_workload;

// A booted machine with the test service open from its disk.
struct OpenService {
    std::shared_ptr<WorkloadEngine> engine;
    std::optional<MachineInstance> machine;
    std::optional<uint32_t> id;

    OpenService() {
        auto e = WorkloadEngine::build(EngineOptions::driver(hardware_threads()), base::rt::runtime());
        if (!e) return;
        engine = *e;
        auto disk = FileDisk::open(std::nullopt, kMachineDiskQuota);
        if (!disk) return;
        const auto service = zemlar_workload::testing::test_service();
        qv_testing::SectionSpec main;
        main.kind = 2;
        main.name = "main";
        main.raw = std::string(service.begin(), service.end());
        const auto image =
            qv_testing::ImageWriter::component().replace(129, "vortel-service").clear_sections().section(main).bytes();
        DiskFsOpener opener(*disk, {});
        auto view = program_fs::open_for_run(opener, {}, "/");
        if (!view || !(*view)->mkdir("/", "/usr/bin") || !(*view)->write("/", "/usr/bin/svc", image)) return;
        WorkloadPool pool(engine, {});
        auto booted = pool.instantiate(zemlar_workload::testing::service_machine(),
                                       std::make_shared<DiskNamespace>(*disk), BootContext{}, 80, 24);
        if (!booted) return;
        machine.emplace(std::move(*booted));
        machine->arm_call();
        auto opened = exec_local::open_service(machine->host(),
                                               {.path = "/usr/bin/svc", .argv = {"svc"}, .env = {}, .root = "/srv"});
        if (opened) id = *opened;
    }
};

void ServiceRequestRoundTrip(benchmark::State& state) {
    OpenService s;
    if (!s.id) return state.SkipWithError("the service did not open");
    RunHost& host = s.machine->host();
    for (auto _ : state) {
        auto answer =
            svc::request(host, *s.id, HttpRequest{.method = "GET", .path = "/nothing", .headers = {}, .body = {}});
        if (!answer) return state.SkipWithError(answer.error().c_str());
        benchmark::DoNotOptimize(answer->status);
    }
}

void PromiseFuturePingPong(benchmark::State& state) { bench_workload::promise_future_ping_pong(state); }

} // namespace

BENCHMARK(ServiceRequestRoundTrip);
BENCHMARK(PromiseFuturePingPong);
BENCHMARK_MAIN();
