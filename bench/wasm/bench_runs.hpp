// What the wasm benchmarks share: reading a module, running one export a few
// times in a fresh store of our engine and once more in node, each run's
// checksum held against native's.
#pragma once

#include "wasm/linker.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace wasm_bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline std::vector<uint8_t> read_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Each of `runs` runs of one export in a fresh store, in ms; nullopt (and a
// message) when one fails or disagrees with the native checksum.
inline std::optional<std::vector<double>> engine_runs(wasm::Engine& engine, const wasm::Module& module,
                                                      const char* name, int want, int runs) {
    wasm::Linker linker(engine);
    wasm::Store store(engine);
    auto inst = linker.instantiate(store, module);
    if (!inst) return std::nullopt;
    auto fn = inst->get_func(name);
    if (!fn) {
        std::fprintf(stderr, "%s: no such export\n", name);
        return std::nullopt;
    }
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        if (engine.config().consume_fuel) (void)store.set_fuel(UINT64_MAX / 2);
        auto t = Clock::now();
        auto r = fn->call(store, {});
        ms.push_back(ms_since(t));
        if (!r) {
            std::fprintf(stderr, "%s: %s\n", name, r.error().describe_full().c_str());
            return std::nullopt;
        }
        if ((*r)[0].as_i32() != want) {
            std::fprintf(stderr, "%s: checksum %d, natively %d\n", name, (*r)[0].as_i32(), want);
            return std::nullopt;
        }
    }
    return ms;
}

// What runner.mjs prints for one export under node with `flags` (its best
// time, or with mode "median" its median); nullopt (and a message) when it
// fails or disagrees with the native checksum.
inline std::optional<double> node_ms(const std::string& flags, const std::string& runner, const std::string& wasm,
                                     const std::string& name, int want, const std::string& mode = {}) {
    std::string cmd = fmt::format("node {} '{}' '{}' '{}' {} 2>/dev/null", flags, runner, wasm, name, mode);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    char line[256] = {};
    const bool got = fgets(line, sizeof line, p) != nullptr;
    const int rc = pclose(p);
    double ms = 0;
    long long sum = 0;
    if (!got || rc != 0 || std::sscanf(line, "%lf %lld", &ms, &sum) != 2) {
        std::fprintf(stderr, "%s: failed in node\n", name.c_str());
        return std::nullopt;
    }
    if (sum != want) {
        std::fprintf(stderr, "%s: checksum %lld in node, natively %d\n", name.c_str(), sum, want);
        return std::nullopt;
    }
    return ms;
}

} // namespace wasm_bench
