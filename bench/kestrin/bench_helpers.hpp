#pragma once
// What the kestrin benchmarks share: modules from WebAssembly text and a stopwatch.

#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kestrin_bench {

// The module of `text`, built with wat2wasm in `dir`; the run ends when it doesn't build.
inline std::vector<std::uint8_t> wat(const testing_support::TempDir& dir, const std::string& text) {
    const auto in = dir.write("m.wat", text);
    const auto out = dir / "m.wasm";
    const std::string command = fmt::format("wat2wasm '{}' -o '{}'", in.string(), out.string());
    if (std::system(command.c_str()) != 0) {
        fmt::print(stderr, "wat2wasm failed\n");
        std::exit(1);
    }
    std::ifstream f(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

template <class F> double seconds(F run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The fastest of `runs` runs, in milliseconds.
template <class F> double best_ms(int runs, F run) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

} // namespace kestrin_bench
