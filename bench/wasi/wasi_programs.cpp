// Runs the WASI probe from a pre-instantiated component and prints the time of
// hello world end to end (fresh store, instantiate, run) and the stdout
// throughput of the program that writes 10 MB.
//
//   wasi_programs [hello runs, default 200]

#include "wasm/wasi/link.hpp"

#include "base/files.hpp"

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
size_t run(const Engine& engine, const canon::InstancePre& pre, std::vector<std::string> args) {
    auto count = std::make_shared<Count>();
    WasiConfig cfg;
    cfg.args = std::move(args);
    cfg.stdout_stream = std::make_shared<SinkOutput>(count);
    Store store(engine, std::any(std::in_place_type<WasiCtx>, std::move(cfg)));
    auto inst = pre.instantiate(store);
    auto fn = inst ? inst->func(store, "wasi:cli/run@0.2.12", "run") : Result<canon::Func>(std::unexpected(inst.error()));
    canon::Val out;
    if (!fn || !fn->call(store, {}, std::span(&out, 1))) {
        std::fprintf(stderr, "the probe failed\n");
        std::exit(1);
    }
    return count->n;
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
    Engine engine;
    std::vector<uint8_t> data(bytes->begin(), bytes->end());
    auto component = canon::Component::compile(engine, data);
    canon::Linker linker(engine);
    if (!component || !add_base_to_linker(linker, store_data_accessor())) {
        std::fprintf(stderr, "the probe does not compile or link\n");
        return 1;
    }
    auto pre = linker.instantiate_pre(*component);
    if (!pre) {
        std::fprintf(stderr, "%s\n", pre.error().text().c_str());
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    run(engine, *pre, {"probe", "hello"}); // warm up
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i)
        run(engine, *pre, {"probe", "hello"});
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
    std::printf("hello world end to end from a pre-instantiated component: %.3f ms (%d runs)\n", ms, runs);

    start = Clock::now();
    size_t n = run(engine, *pre, {"probe", "big"});
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("stdout throughput, 10 MB program: %.1f MB/s (%zu bytes)\n", double(n) / 1e6 / secs, n);
    return 0;
}
