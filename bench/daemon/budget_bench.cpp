// The budget is asked before every brain call and shown by the views every
// frame they are open: a check and a booking with 20 calls in the hour should
// cost well under a microsecond, and with 10,000 calls (a runaway loop) no
// more than a few pushes and pops on a plain deque, the yardstick run beside
// it. Bookings here have no ledger, so the disk write (measured on its own)
// does not hide the logic. Loading [daemon] from a 100 KiB config.toml should
// cost little more than toml++ parsing the same text.
#include "daemon/budget.hpp"
#include "daemon/config.hpp"
#include "testing/temp_dir.hpp"

#include "base/files.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <toml++/toml.h>

#include <deque>

namespace {

using namespace tallowin::daemon;
using std::chrono::steady_clock;

// A monotonic clock that moves one hour / calls per booking, so the window
// holds `calls` instants once it is full.
struct SteppingClock {
    steady_clock::time_point now{std::chrono::hours(1000)};
    steady_clock::duration step;
};

std::shared_ptr<Budget> in_memory_budget(const testing_support::TempDir& dir, SteppingClock& clock) {
    // A folder under a plain file cannot be made: the budget keeps no ledger.
    (void)dir.write("blocker", "");
    return Budget::open(dir / "blocker/daemon", 0, 0,
                        BudgetClocks{[&clock] { return clock.now; }, [] { return std::chrono::system_clock::now(); }});
}

void CheckAndRecord(benchmark::State& state) {
    testing_support::TempDir dir("budget-bench");
    const auto calls = static_cast<std::int64_t>(state.range(0));
    SteppingClock clock{.step = std::chrono::nanoseconds(std::chrono::hours(1)) / calls};
    auto budget = in_memory_budget(dir, clock);
    for (std::int64_t i = 0; i < calls; ++i) {
        clock.now += clock.step;
        budget->record_call();
    }
    for (auto _ : state) {
        clock.now += clock.step;
        benchmark::DoNotOptimize(budget->check(CallKind::Ambient));
        budget->record_call();
    }
    state.counters["window"] = benchmark::Counter(budget->tally().calls_last_hour, benchmark::Counter::kAvgThreads);
}
BENCHMARK(CheckAndRecord)->Arg(20)->Arg(10'000);

void DequeYardstick(benchmark::State& state) {
    const auto calls = static_cast<std::int64_t>(state.range(0));
    std::deque<steady_clock::time_point> window;
    steady_clock::time_point now{std::chrono::hours(1000)};
    const auto step = std::chrono::nanoseconds(std::chrono::hours(1)) / calls;
    for (std::int64_t i = 0; i < calls; ++i)
        window.push_back(now += step);
    for (auto _ : state) {
        now += step;
        while (!window.empty() && now - window.front() > std::chrono::hours(1))
            window.pop_front();
        window.push_back(now);
        benchmark::DoNotOptimize(window.size());
    }
}
BENCHMARK(DequeYardstick)->Arg(20)->Arg(10'000);

void RecordWithLedger(benchmark::State& state) {
    testing_support::TempDir dir("budget-bench");
    auto budget = Budget::open(dir / "daemon", 0, 0);
    for (auto _ : state)
        budget->record_call();
}
BENCHMARK(RecordWithLedger)->Unit(benchmark::kMicrosecond);

// About 100 KiB: a full [daemon] table among many other sections.
std::string big_config() {
    std::string text = R"([daemon]
enabled = true
provider = "anthropic"
gate_timeout_ms = 1500
watch_paths = ["~/src", "/srv/www"]
watch_ignore = ["vendor", "tmp"]
temperature = 0.7
daily_cost_budget_usd = 3.5
knowledge_store = "mine"
)";
    for (int i = 0; text.size() < 100 * 1024; ++i)
        text += fmt::format("\n[plugins.p{}]\nenabled = true\nbase_url = \"https://example.com/{}\"\nlimit = {}\n"
                            "tags = [\"a\", \"b\", \"c\"]\n",
                            i, i, i);
    return text;
}

void DaemonConfigLoad(benchmark::State& state) {
    testing_support::TempDir dir("config-bench");
    dir.write("config.toml", big_config());
    for (auto _ : state)
        benchmark::DoNotOptimize(DaemonConfig::load_from(dir.path()));
}
BENCHMARK(DaemonConfigLoad)->Unit(benchmark::kMicrosecond);

void TomlParseYardstick(benchmark::State& state) {
    testing_support::TempDir dir("config-bench");
    const auto file = dir.write("config.toml", big_config());
    for (auto _ : state) {
        auto text = base::read_file(file);
        if (!text) {
            state.SkipWithError(text.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(toml::parse(*text));
    }
}
BENCHMARK(TomlParseYardstick)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
