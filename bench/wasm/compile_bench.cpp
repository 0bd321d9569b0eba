// Compile speed on a large module: the interpreter's preparation alone and
// the compiled tier's whole compile (its own preparation, which leaves out
// the passes only the interpreter gains from, then machine code), in MB of
// function code a second (the bodies in the code section, without the
// module's other sections). The two take turns within each round, in
// alternating order, so that a machine growing busier or quieter over the
// run slows both alike; each reports its best and median round, and the
// ratio between them is the median of the rounds' own ratios, which holds
// on a busy machine where the milliseconds don't. Hashing the module's
// bytes, timed in the same rounds, is the yardstick for both.
// The module is one generated at build time from compile_corpus.c, or any
// file named on the command line. Last, the machine code's size plain and
// metered (fuel and epochs).
//   wasm_compile_bench [module.wasm] [rounds]

#include "wasm/engine.hpp"
#include "wasm/hash.hpp"
#include "wasm/jit/jit.hpp"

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

double median(std::vector<double> v) {
    std::ranges::sort(v);
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Samples {
    std::vector<double> ms;
    [[nodiscard]] double best() const { return std::ranges::min(ms); }
    [[nodiscard]] double mid() const { return median(ms); }
};

// Bytes of machine code the compiled tier makes of `bytes` under `config`, or 0.
size_t machine_code_bytes(const wasm::Config& config, const std::vector<uint8_t>& bytes) {
    const wasm::Engine engine(config);
    auto m = wasm::Module::compile(engine, bytes);
    if (!m) return 0;
    std::pair<size_t, size_t> code{};
    (void)wasm::jit::save_code(*m->data(), &code);
    return code.second;
}

} // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : WASM_COMPILE_CORPUS;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    if (bytes.empty()) {
        std::fprintf(stderr, "wasm_compile_bench: %s is missing or empty\n", path);
        return 1;
    }
    const wasm::Engine engines[2] = {wasm::Engine(wasm::Config{.tier = wasm::Tier::Interpreter}), wasm::Engine()};
    size_t code_bytes = 0;
    auto compile = [&](int tier) {
        auto t = Clock::now();
        auto m = wasm::Module::compile(engines[tier], bytes);
        const double ms = ms_since(t);
        if (!m) std::fprintf(stderr, "wasm_compile_bench: %s: %s\n", path, m.error().text().c_str());
        else code_bytes = m->data()->info.code_bytes();
        return m ? ms : -1.0;
    };
    // Hashing is quick: the best of a few passes a round stands for the round.
    auto hash = [&] {
        double best = 1e300;
        for (int i = 0; i < 4; ++i) {
            auto t = Clock::now();
            // The hash lives in another file, so the call stays though its result goes unused.
            (void)wasm::siphash13(std::as_bytes(std::span(bytes)));
            best = std::min(best, ms_since(t));
        }
        return best;
    };
    // A round first that counts for nothing: the allocator and caches settle.
    if (compile(0) < 0 || compile(1) < 0) return 1;
    Samples tiers[2], hashing;
    std::vector<double> ratios, machine;
    for (int r = 0; r < rounds; ++r) {
        double ms[2];
        hashing.ms.push_back(hash());
        for (int k = 0; k < 2; ++k) {
            const int tier = (r + k) % 2;
            ms[tier] = compile(tier);
            if (ms[tier] < 0) return 1;
            tiers[tier].ms.push_back(ms[tier]);
        }
        ratios.push_back(ms[1] / ms[0]);
        machine.push_back(ms[1] - ms[0]);
    }
    const double mb = double(code_bytes) / 1e6, hash_ms = hashing.best();
    std::printf("compile speed of %s (%.2f MB of function code in %.2f MB, %d rounds, the tiers in turn)\n", path,
                mb, double(bytes.size()) / 1e6, rounds);
    std::printf("  %-26s %9s %6s | %9s %6s | %s\n", "", "best ms", "MB/s", "median ms", "MB/s", "median over hashing");
    const char* names[2] = {"interpreter's preparation:", "compiled tier, whole:     "};
    for (int tier = 0; tier < 2; ++tier)
        std::printf("  %s %9.2f %6.1f | %9.2f %6.1f | %8.1fx\n", names[tier], tiers[tier].best(),
                    mb / tiers[tier].best() * 1e3, tiers[tier].mid(), mb / tiers[tier].mid() * 1e3,
                    tiers[tier].mid() / hash_ms);
    std::printf("  compiled tier over the preparation: %.2fx (median of the rounds), beyond the preparation %.2f ms "
                "(%.1f MB/s)\n",
                median(ratios), median(machine), mb / median(machine) * 1e3);
    const size_t plain = machine_code_bytes(wasm::Config{}, bytes);
    const size_t metered = machine_code_bytes(wasm::Config{.consume_fuel = true, .epoch_interruption = true}, bytes);
    if (plain != 0)
        std::printf("  machine code: plain %.3f MB (%.1f bytes a byte of function code), metered %.3f MB (%.2fx plain)\n",
                    double(plain) / 1e6, double(plain) / double(code_bytes), double(metered) / 1e6,
                    double(metered) / double(plain));
    return 0;
}
