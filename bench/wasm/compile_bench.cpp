// Compile speed on a large module: the interpreter's preparation alone and
// the compiled tier's whole compile (the same preparation, then machine
// code), best of several rounds, in MB of wasm a second. Ratios hold on a
// busy machine where the milliseconds don't: the compiled tier against the
// interpreter's preparation, and each against hashing the module's bytes.
// The module is one generated at build time from compile_corpus.c, or any
// file named on the command line.
//   wasm_compile_bench [module.wasm] [rounds]

#include "wasm/engine.hpp"
#include "wasm/hash.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

template <class Run>
double best_ms(int rounds, Run&& run) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        auto t = Clock::now();
        if (!run()) return -1;
        best = std::min(best, ms_since(t));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : WASM_COMPILE_CORPUS;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    if (bytes.empty()) {
        std::fprintf(stderr, "wasm_compile_bench: %s is missing or empty\n", path);
        return 1;
    }
    // The hash lives in another file, so the call stays though its result goes unused.
    const double hash = best_ms(rounds * 4, [&] {
        (void)wasm::siphash13(std::as_bytes(std::span(bytes)));
        return true;
    });
    wasm::Engine interpreter(wasm::Config{.tier = wasm::Tier::Interpreter}), compiled;
    double ms[2];
    for (int i = 0; i < 2; ++i) {
        const wasm::Engine& engine = i == 0 ? interpreter : compiled;
        ms[i] = best_ms(rounds, [&] {
            auto m = wasm::Module::compile(engine, bytes);
            if (!m) std::fprintf(stderr, "wasm_compile_bench: %s: %s\n", path, m.error().text().c_str());
            return m.has_value();
        });
        if (ms[i] < 0) return 1;
    }
    const double mb = double(bytes.size()) / 1e6;
    std::printf("compile speed of %s (%.2f MB, best of %d)\n", path, mb, rounds);
    std::printf("  interpreter's preparation: %8.2f ms %7.1f MB/s %8.1fx hashing the bytes\n", ms[0], mb / ms[0] * 1e3,
                ms[0] / hash);
    std::printf("  compiled tier, whole:      %8.2f ms %7.1f MB/s %8.1fx hashing the bytes, %.2fx the preparation\n",
                ms[1], mb / ms[1] * 1e3, ms[1] / hash, ms[1] / ms[0]);
    return 0;
}
