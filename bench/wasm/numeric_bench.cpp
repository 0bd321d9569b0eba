// Runs each of numeric_kernels.c's floating-point kernels natively (the
// same C compiled into this program at -O2), in our compiled tier plain and
// metered, in the build whose kernels are call-free functions of their own,
// in our interpreter and in node's baseline compiler alone, each the median
// of three runs (or --runs), every run's checksum checked against native. Prints each as
// a ratio to native and ours over node's, with their geometric means; and
// the native build without the vectoriser, as a ratio to native, and ours
// over it, the yardstick for scalar code where native packs two lanes. Run it
// on one core:
//   taskset -c 3 wasm_numeric_bench [kernel...] [--no-interpreter] [--runs N]

#include "bench_runs.hpp"
#include "numeric_kernels.hpp"

#include "wasm/jit/jit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace wasm;
using wasm_bench::Clock;
using wasm_bench::ms_since;
using wasm_bench::read_file;

#define WASM_BENCH_NUMERIC_DECLARE(name) int run_##name(void), scalar_run_##name(void);
extern "C" {
WASM_BENCH_NUMERIC_KERNELS(WASM_BENCH_NUMERIC_DECLARE)
}
#undef WASM_BENCH_NUMERIC_DECLARE

namespace {

struct Kernel {
    const char* name;
    int (*native)();
    int (*scalar)(); // the same built without the vectoriser
};
#define WASM_BENCH_NUMERIC_KERNEL(name) {"run_" #name, run_##name, scalar_run_##name},
constexpr Kernel kKernels[] = {WASM_BENCH_NUMERIC_KERNELS(WASM_BENCH_NUMERIC_KERNEL)};
#undef WASM_BENCH_NUMERIC_KERNEL
constexpr const char* kLiftoffFlags = "--liftoff --no-wasm-tier-up --no-wasm-dynamic-tiering";

double median(std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
}

// The median of `runs` of one export in a fresh store.
std::optional<double> engine_ms(Engine& engine, const Module& module, const char* name, int want, int runs) {
    auto ms = wasm_bench::engine_runs(engine, module, name, want, runs);
    if (!ms) return std::nullopt;
    return median(*ms);
}

std::optional<Module> compile(Engine& engine, const char* path) {
    auto m = Module::compile(engine, read_file(path));
    if (!m) {
        std::fprintf(stderr, "wasm_numeric_bench: %s: %s\n", path, m.error().text().c_str());
        return std::nullopt;
    }
    return std::move(*m);
}

struct Mean {
    double log_sum = 0;
    int n = 0;
    void add(double ratio) { log_sum += std::log(ratio), ++n; }
    [[nodiscard]] std::string text() const { return n ? fmt::format("{:.2f}", std::exp(log_sum / n)) : "-"; }
};

} // namespace

int main(int argc, char** argv) {
    bool interpreter = true;
    // Runs of each, three unless --runs says: a loaded machine wants more.
    int runs = 3;
    std::vector<std::string_view> only;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--no-interpreter") interpreter = false;
        else if (std::string_view(argv[i]) == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else only.emplace_back(argv[i]);
    }
    Engine plain;
    Engine metered(Config{.consume_fuel = true, .epoch_interruption = true});
    Engine interpreted(Config{.tier = Tier::Interpreter});
    auto inlined = compile(plain, NUMERIC_KERNELS);
    auto inlined_metered = compile(metered, NUMERIC_KERNELS);
    auto alone = compile(plain, NUMERIC_KERNELS_ALONE);
    auto inlined_interpreted = compile(interpreted, NUMERIC_KERNELS);
    if (!inlined || !inlined_metered || !alone || !inlined_interpreted) return 1;
    const bool node = std::system("node --version >/dev/null 2>&1") == 0;
    if (!node) std::printf("node: skipped, it is not installed\n");

    std::printf("%-16s %9s | %7s %7s %7s %7s %7s | %9s %9s | %7s %11s\n", "x native", "native ms", "ours", "alone",
                "metered", "interp", "liftoff", "ours/lift", "met/plain", "scalar", "ours/scalar");
    Mean ours_mean, alone_mean, metered_mean, interp_mean, liftoff_mean, over_liftoff, metering, scalar_mean,
        over_scalar;
    for (const Kernel& k : kKernels) {
        if (!only.empty() && std::ranges::find(only, std::string_view(k.name)) == only.end()) continue;
        std::vector<double> native_ms;
        int want = 0;
        for (int i = 0; i < runs; ++i) {
            auto t = Clock::now();
            want = k.native();
            native_ms.push_back(ms_since(t));
        }
        const double native = median(native_ms);
        std::vector<double> scalar_ms;
        for (int i = 0; i < runs; ++i) {
            auto t = Clock::now();
            const int got = k.scalar();
            scalar_ms.push_back(ms_since(t));
            if (got != want) {
                std::fprintf(stderr, "wasm_numeric_bench: %s's scalar native build disagreed with the other\n", k.name);
                return 1;
            }
        }
        const double scalar = median(scalar_ms);
        auto ours = engine_ms(plain, *inlined, k.name, want, runs);
        auto by_itself = engine_ms(plain, *alone, k.name, want, runs);
        auto met = engine_ms(metered, *inlined_metered, k.name, want, runs);
        std::optional<double> interp = interpreter ? engine_ms(interpreted, *inlined_interpreted, k.name, want, runs) : 0.0;
        std::optional<double> lift =
            node ? wasm_bench::node_ms(kLiftoffFlags, WASM_BENCH_RUNNER, NUMERIC_KERNELS, k.name, want, "median") : 0.0;
        if (!ours || !by_itself || !met || !interp || !lift) {
            std::fprintf(stderr, "wasm_numeric_bench: %s failed or disagreed with its native run\n", k.name);
            return 1;
        }
        const auto cell = [&](double ms) { return ms > 0 ? fmt::format("{:.2f}", ms / native) : std::string("-"); };
        std::printf("%-16s %9.1f | %7.2f %7.2f %7.2f %7s %7s | %9s %9.2f | %7.2f %11.2f\n", k.name + 4, native,
                    *ours / native, *by_itself / native, *met / native, cell(*interp).c_str(), cell(*lift).c_str(),
                    *lift > 0 ? fmt::format("{:.2f}", *ours / *lift).c_str() : "-", *met / *ours, scalar / native,
                    *ours / scalar);
        scalar_mean.add(scalar / native);
        over_scalar.add(*ours / scalar);
        ours_mean.add(*ours / native);
        alone_mean.add(*by_itself / native);
        metered_mean.add(*met / native);
        metering.add(*met / *ours);
        if (*interp > 0) interp_mean.add(*interp / native);
        if (*lift > 0) liftoff_mean.add(*lift / native), over_liftoff.add(*ours / *lift);
    }
    std::printf("geometric mean (%d): ours %sx native, alone %sx, metered %sx (%sx plain), interpreter %sx, "
                "node --liftoff %sx; ours %sx liftoff's time; native scalar %sx, ours %sx it\n",
                ours_mean.n, ours_mean.text().c_str(), alone_mean.text().c_str(), metered_mean.text().c_str(),
                metering.text().c_str(), interp_mean.text().c_str(), liftoff_mean.text().c_str(),
                over_liftoff.text().c_str(), scalar_mean.text().c_str(), over_scalar.text().c_str());
    // Metered machine code as the runs left it: the module's own and the
    // copies testing every charge its runs made as their fuel ran short.
    const auto code_bytes = [](const Module& m) {
        std::pair<size_t, size_t> at{};
        (void)jit::save_code(*m.data(), &at);
        return at.second;
    };
    const size_t plain_code = code_bytes(*inlined), metered_code = code_bytes(*inlined_metered),
                 made = jit::careful_bytes(*inlined_metered->data());
    std::printf("machine code: plain %.1f KB, metered %.1f KB and %.1f KB its runs made (%.2fx plain)\n",
                double(plain_code) / 1e3, double(metered_code) / 1e3, double(made) / 1e3,
                double(metered_code + made) / double(plain_code));
    return 0;
}
