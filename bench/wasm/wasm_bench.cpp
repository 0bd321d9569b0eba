// Runs each kernel in our interpreter (fuel and epochs on, as kestrins run)
// and in Node.js (default tiers, and its baseline compiler alone), then prints
// the time ratios and their geometric mean, the host-call round trip and the
// instantiate time of a pre-validated module.
//   wasm_bench [kernels.wasm]

#include "wasm/linker.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

using namespace wasm;
using Clock = std::chrono::steady_clock;

namespace {

const char* kKernels[] = {"run_fib", "run_sieve", "run_matmul", "run_sha256", "run_vm", "run_memops"};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::optional<double> node_ms(const std::string& flags, const std::string& wasm, const std::string& name) {
    std::string cmd = fmt::format("node {} '{}' '{}' '{}' 2>/dev/null", flags, WASM_BENCH_RUNNER, wasm, name);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    char line[256] = {};
    bool got = fgets(line, sizeof line, p) != nullptr;
    int rc = pclose(p);
    if (!got || rc != 0) return std::nullopt;
    return std::atof(line);
}

// (module (import "env" "nop" (func)) (func (export "loop") (param i32)
//   (loop (call 0) (br_if 0 (local.tee 0 (i32.sub (local.get 0) (i32.const 1)))))))
const uint8_t kHostCallModule[] = {
    0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x60, 0x00, 0x00, 0x60, 0x01, 0x7F, 0x00,
    0x02, 0x0B, 0x01, 0x03, 'e',  'n',  'v',  0x03, 'n',  'o',  'p',  0x00, 0x00, 0x03, 0x02, 0x01, 0x01, 0x07,
    0x08, 0x01, 0x04, 'l',  'o',  'o',  'p',  0x00, 0x01, 0x0A, 0x12, 0x01, 0x10, 0x00, 0x03, 0x40, 0x10, 0x00,
    0x20, 0x00, 0x41, 0x01, 0x6B, 0x22, 0x00, 0x0D, 0x00, 0x0B, 0x0B};

} // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : WASM_BENCH_KERNELS;
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    if (bytes.empty()) {
        std::fprintf(stderr, "wasm_bench: can't read %s\n", path.c_str());
        return 1;
    }
    Engine engine(Config{.consume_fuel = true, .epoch_interruption = true});
    auto module = Module::compile(engine, bytes);
    if (!module) {
        std::fprintf(stderr, "wasm_bench: %s\n", module.error().text().c_str());
        return 1;
    }
    Linker linker(engine);
    bool node = std::system("node --version >/dev/null 2>&1") == 0;

    std::printf("%-12s %10s %10s %10s %9s %9s\n", "kernel", "ours ms", "node ms", "liftoff ms", "x node", "x liftoff");
    double log_node = 0, log_liftoff = 0;
    int n_node = 0, n_liftoff = 0;
    for (const char* name : kKernels) {
        Store store(engine);
        auto inst = linker.instantiate(store, *module);
        auto fn = inst->get_func(name);
        double best = 1e300;
        int32_t sum = 0;
        for (int i = 0; i < 3; ++i) {
            (void)store.set_fuel(UINT64_MAX / 2);
            auto t = Clock::now();
            auto r = fn->call(store, {});
            double ms = ms_since(t);
            if (!r) {
                std::fprintf(stderr, "%s: %s\n", name, r.error().describe_full().c_str());
                return 1;
            }
            sum = (*r)[0].as_i32();
            best = std::min(best, ms);
        }
        double nd_ms = 0, lo_ms = 0;
        bool nd = false, lo = false;
        if (node) {
            if (auto v = node_ms("", path, name)) nd = true, nd_ms = *v;
            if (auto v = node_ms("--liftoff --no-wasm-tier-up", path, name)) lo = true, lo_ms = *v;
        }
        std::string rn = nd ? fmt::format("{:.2f}", best / nd_ms) : "-";
        std::string rl = lo ? fmt::format("{:.2f}", best / lo_ms) : "-";
        std::printf("%-12s %10.2f %10s %10s %9s %9s   (checksum %d)\n", name, best,
                    nd ? fmt::format("{:.2f}", nd_ms).c_str() : "-", lo ? fmt::format("{:.2f}", lo_ms).c_str() : "-",
                    rn.c_str(), rl.c_str(), sum);
        if (nd) log_node += std::log(best / nd_ms), ++n_node;
        if (lo) log_liftoff += std::log(best / lo_ms), ++n_liftoff;
    }
    if (n_node) std::printf("geometric mean: %.2fx node, %.2fx node --liftoff\n", std::exp(log_node / n_node),
                            std::exp(log_liftoff / std::max(n_liftoff, 1)));
    else std::printf("node is not installed: no comparison\n");

    // Host-call round trip.
    Linker host_linker(engine);
    (void)host_linker.func_new("env", "nop", {}, [](Caller&, auto, auto) -> Result<void> { return {}; });
    auto hc = Module::compile(engine, kHostCallModule);
    if (!hc) {
        std::fprintf(stderr, "host-call module: %s\n", hc.error().text().c_str());
        return 1;
    }
    {
        Store store(engine);
        (void)store.set_fuel(UINT64_MAX / 2);
        auto inst = host_linker.instantiate(store, *hc);
        const int calls = 2'000'000;
        auto t = Clock::now();
        (void)inst->get_func("loop")->call(store, {Value::i32(calls)});
        std::printf("host call round trip: %.1f ns\n", ms_since(t) * 1e6 / calls);
    }
    // Instantiation of pre-validated modules.
    for (auto [label, m, l] : {std::tuple{"kernels", &*module, &linker}, std::tuple{"host-call", &*hc, &host_linker}}) {
        auto pre = l->instantiate_pre(*m);
        const int n = 200;
        auto t = Clock::now();
        for (int i = 0; i < n; ++i) {
            Store store(engine);
            (void)pre->instantiate(store);
        }
        std::printf("instantiate (%s, %zu bytes): %.1f us\n", label, m->info().bytes.size(), ms_since(t) * 1e3 / n);
    }
    return 0;
}
