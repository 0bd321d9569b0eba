// A kill -9 storm of two hundred kills over the built-in machine's writes:
// its shell run in a process of its own, lines typed and acknowledged, the
// process killed at random moments and started again. Every line
// acknowledged a second or more before a kill must be on the disk after it.
// Prints the figures every 25 kills and at the end; exits 1 on any fault.
//
//   kill_storm_bench [kills] [longest life in ms] [seed]

#include "machines/tests/storm/kill_storm.hpp"

#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using namespace tallowin::machines::storm;

void print(const StormFigures& f, double seconds) {
    fmt::print("{} in {:.0f} s\n", described(f), seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const testing_support::TempDir dir("kill-storm-bench");
    StormPlan plan{.host = MACHINE_CONSOLE_HOST, .folder = dir / "machines"};
    plan.seed = std::random_device{}();
    if (argc > 1) plan.kills = std::atoi(argv[1]);
    if (argc > 2) plan.longest_life = std::chrono::milliseconds(std::atoi(argv[2]));
    if (argc > 3) plan.seed = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
    fmt::print("seed {}, {} kills, lives of up to {} ms\n", plan.seed, plan.kills, plan.longest_life.count());
    const auto started = Clock::now();
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    const StormFigures figures = run_storm(plan, [&](const StormFigures& f) {
        if (f.kills % 25 == 0 && f.kills < plan.kills) print(f, seconds());
    });
    print(figures, seconds());
    for (const auto& fault : figures.faults)
        fmt::print("fault: {}\n", fault);
    return figures.faults.empty() && figures.due_kept == figures.due ? 0 : 1;
}
