#pragma once
// A benchmark's main that also prints how a measured run compares with the
// yardstick timed in the same process, so a loaded machine moves both.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench_support {

class RatioReporter final : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const std::string& name = run.run_name.function_name;
            const double ms = run.GetAdjustedRealTime() * factor(run.time_unit);
            // With repetitions, their median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_.insert(name);
                real_ms_[name] = ms;
            } else if (run.run_type == Run::RT_Iteration && !medians_.contains(name)) {
                real_ms_[name] = ms;
            }
        }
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
    std::set<std::string> medians_;
};

// Runs every benchmark (none when the arguments are not understood) and
// answers each one's real time in milliseconds.
inline std::optional<std::map<std::string, double>> run_all(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return std::nullopt;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.real_ms();
}

// Runs every benchmark, then "<measured> / <yardstick> = <ratio>× (aim: <aim> ms, here <time> ms)".
inline int run_with_ratio(int argc, char** argv, const char* measured, const char* yardstick, double aim_ms) {
    const auto times = run_all(argc, argv);
    if (!times) return 1;
    const auto m = times->find(measured), y = times->find(yardstick);
    if (m == times->end() || y == times->end() || y->second <= 0) {
        std::printf("ratio: %s or %s did not run\n", measured, yardstick);
        return 0;
    }
    std::printf("ratio: %s / %s = %.2fx (aim: under %.0f ms; here %.2f ms against %.2f ms)\n", measured, yardstick,
                m->second / y->second, aim_ms, m->second, y->second);
    return 0;
}

struct RatioPair {
    const char* measured;
    const char* yardstick;
    double aim; // at most this many times the yardstick
};

// Runs every benchmark, then "ratio: <measured> / <yardstick> = <r>x (aim: at most <aim>x)" a pair.
inline int run_with_ratios(int argc, char** argv, std::initializer_list<RatioPair> pairs) {
    const auto times = run_all(argc, argv);
    if (!times) return 1;
    for (const auto& pair : pairs) {
        const auto m = times->find(pair.measured), y = times->find(pair.yardstick);
        if (m == times->end() || y == times->end() || y->second <= 0) continue;
        std::printf("ratio: %s / %s = %.2fx (aim: at most %.2fx)\n", pair.measured, pair.yardstick,
                    m->second / y->second, pair.aim);
    }
    return 0;
}

} // namespace bench_support
