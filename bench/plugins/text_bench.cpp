// Cleaning untrusted text runs over whole build logs, so it must keep up with
// a plain UTF-8 pass: sanitize_untrusted and one_line over a 4 MiB log with
// colour sequences, beside halvane::utf8_lossy of the same bytes (aim: at
// least 200 MB/s). The child runner's start beside platform::run_and_wait of
// `true` shows what its 5 ms poll and reader threads add.
#include "halvane/sse.hpp"
#include "platform/process.hpp"
#include "plugins/util/child.hpp"
#include "plugins/util/text.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

namespace util = tallowin::plugins::util;

const std::string& build_log() {
    static const std::string text = [] {
        std::string out;
        for (int i = 0; out.size() < 4u * 1024 * 1024; ++i) {
            out += "\x1b[32m[" + std::to_string(i % 100) + "%]\x1b[0m Building CXX object src/plugins/util/text.cpp.o\r\n";
            out += "  compiling \xC3\xA9t\xC3\xA9 \xE2\x80\x94 r\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93 in 12ms\n";
            if (i % 16 == 0) out += "\x1b]0;build " + std::to_string(i) + "\x07\x1b[1;31mwarning:\x1b[0m unused\tvariable\n";
        }
        return out;
    }();
    return text;
}

void SanitizeUntrusted(benchmark::State& state) {
    const auto& log = build_log();
    for (auto _ : state) benchmark::DoNotOptimize(util::sanitize_untrusted(log));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(SanitizeUntrusted)->Unit(benchmark::kMillisecond);

void OneLine(benchmark::State& state) {
    const auto& log = build_log();
    for (auto _ : state) benchmark::DoNotOptimize(util::one_line(log, log.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(OneLine)->Unit(benchmark::kMillisecond);

void Utf8LossyYardstick(benchmark::State& state) {
    const auto& log = build_log();
    for (auto _ : state) benchmark::DoNotOptimize(halvane::utf8_lossy(log));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(Utf8LossyYardstick)->Unit(benchmark::kMillisecond);

void RunChildTrue(benchmark::State& state) {
    for (auto _ : state) {
        auto out = util::run_child({"true", {}, {}, {}}, std::chrono::seconds(10));
        if (!out) state.SkipWithError(out.error().message.c_str());
    }
}
BENCHMARK(RunChildTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void RunAndWaitTrueYardstick(benchmark::State& state) {
    for (auto _ : state) {
        auto status = tallowin::platform::run_and_wait({"true", {}});
        if (!status) state.SkipWithError(status.error().message.c_str());
    }
}
BENCHMARK(RunAndWaitTrueYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
BENCHMARK_MAIN();
