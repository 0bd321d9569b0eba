// Runs the WASI probe and prints the time of a cold start (fresh engine,
// compile from bytes, instantiate, run hello world), of hello world end to end
// from a pre-instantiated component (fresh store, instantiate, run) and the
// stdout throughput of the program that writes 10 MB.
//
//   wasi_programs [hello runs, default 200]

#include "wasm/wasi/runner.hpp"

#include "base/files.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

using namespace wasm;
using namespace wasm::wasi;

struct Count final : Sink {
    size_t n = 0;
    void write(std::span<const uint8_t> b) override { n += b.size(); }
};

// One run of the probe; the bytes it wrote to stdout.
size_t run(const CommandRunner& runner, std::vector<std::string> args) {
    auto count = std::make_shared<Count>();
    WasiConfig cfg;
    cfg.args = std::move(args);
    cfg.stdout_stream = std::make_shared<SinkOutput>(count);
    RunOutcome o = runner.run(std::move(cfg));
    if (o.status != 0) {
        std::fprintf(stderr, "the probe failed: %s\n", o.error ? o.error->text().c_str() : "status not 0");
        std::exit(1);
    }
    return count->n;
}

// The probe compiled in `engine`; a failure ends the bench with its sentence.
CommandRunner compile(Engine& engine, const std::vector<uint8_t>& bytes) {
    auto runner = CommandRunner::create(engine, bytes);
    if (!runner) {
        std::fprintf(stderr, "%s\n", runner.error().text().c_str());
        std::exit(1);
    }
    return std::move(*runner);
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    const char* root = std::getenv("TALLOWIN_SOURCE_DIR");
    std::filesystem::path path = std::filesystem::path(root ? root : TALLOWIN_SOURCE_DIR_FALLBACK) /
                                 "libs/wasm/wasi/tests/fixtures/probe.wasm";
    auto bytes = base::read_file(path, 64 << 20);
    if (!bytes) {
        std::fprintf(stderr, "%s\n", bytes.error().text().c_str());
        return 1;
    }
    std::vector<uint8_t> data(bytes->begin(), bytes->end());
    using Clock = std::chrono::steady_clock;
    double cold = 1e300;
    for (int i = 0; i < 20; ++i) {
        auto t = Clock::now();
        Engine fresh;
        run(compile(fresh, data), {"probe", "hello"});
        cold = std::min(cold, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::printf("cold start of the %zu-byte C command component (compile, instantiate, run hello world): %.3f ms\n",
                data.size(), cold);

    Engine engine;
    const CommandRunner runner = compile(engine, data);

    run(runner, {"probe", "hello"}); // warm up
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i)
        run(runner, {"probe", "hello"});
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
    std::printf("hello world end to end from a pre-instantiated component: %.3f ms (%d runs)\n", ms, runs);

    start = Clock::now();
    size_t n = run(runner, {"probe", "big"});
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("stdout throughput, 10 MB program: %.1f MB/s (%zu bytes)\n", double(n) / 1e6 / secs, n);
    return 0;
}
