#pragma once
// A benchmark's main that also prints how a measured run compares with the
// yardstick timed in the same process, so a loaded machine moves both.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

class RatioReporter final : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                real_ms_[run.run_name.function_name] = run.GetAdjustedRealTime() * factor(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    [[nodiscard]] const std::map<std::string, double>& real_ms() const { return real_ms_; }

private:
    static double factor(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kNanosecond: return 1e-6;
        case benchmark::kMicrosecond: return 1e-3;
        case benchmark::kMillisecond: return 1.0;
        case benchmark::kSecond: return 1e3;
        }
        return 1.0;
    }
    std::map<std::string, double> real_ms_;
};

// Runs every benchmark, then "<measured> / <yardstick> = <ratio>× (aim: <aim> ms, here <time> ms)".
inline int run_with_ratio(int argc, char** argv, const char* measured, const char* yardstick, double aim_ms) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto& times = reporter.real_ms();
    const auto m = times.find(measured), y = times.find(yardstick);
    if (m == times.end() || y == times.end() || y->second <= 0) {
        std::printf("ratio: %s or %s did not run\n", measured, yardstick);
        return 0;
    }
    std::printf("ratio: %s / %s = %.2fx (aim: under %.0f ms; here %.2f ms against %.2f ms)\n", measured, yardstick,
                m->second / y->second, aim_ms, m->second, y->second);
    return 0;
}

} // namespace bench_support
