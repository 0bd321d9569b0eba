// The destructive-command gate runs before every command the Daemon starts.
// Without a model a check should stay under 20 µs and a cache hit under 2 µs;
// the yardstick, run beside them, is a plain std::string::find of every
// dangerous fragment over the lowered command.
#include "daemon/turn/destructive_gate.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

using namespace tallowin::daemon;

// Builds the 10,000 commands on the first call and returns the same list afterwards; callers fetch
// it before their timed loops, so building it is not measured. Shapes are taken in turn and the
// index fills the placeholder: i = 11 picks shape 1 and gives "cargo build --release -p crate11".
const std::vector<std::string>& commands() {
    static const std::vector<std::string> all = [] {
        const std::array<std::string_view, 10> shapes{
            "git status --short",        "cargo build --release -p crate{}",  "rm -rf build/{} && make -j4",
            "ls -la src/{}",             "git push origin feature-{}",        "docker rm -f web{}",
            "find . -name '*.o' -delete", "grep -rn TODO src/{} | head -20",   "kubectl get pods -n team{}",
            "npm test -- --grep case{}"};
        std::vector<std::string> out;
        for (int i = 0; i < 10'000; ++i) {
            std::string c(shapes[static_cast<std::size_t>(i) % shapes.size()]);
            // Shapes without a placeholder pass through unchanged; calling replace at npos would
            // throw.
            if (auto at = c.find("{}"); at != std::string::npos) c.replace(at, 2, std::to_string(i));
            out.push_back(std::move(c));
        }
        return out;
    }();
    return all;
}

// Sets only the protected roots and the home folder, leaving other settings at their defaults. The
// paths are fixed text, so they do not vary with the user running the benchmark.
DestructiveGate::Settings no_model() {
    DestructiveGate::Settings s;
    ProtectedRoots roots;
    roots.start_folder = "/home/me/src/project";
    roots.config_folder = "/home/me/.config/tallowin";
    roots.daemon_folder = "/home/me/.local/share/tallowin/daemon";
    s.protected_roots = roots;
    s.home = "/home/me";
    return s;
}

void CheckWithoutModel(benchmark::State& state) {
    const auto& all = commands();
    const std::optional<std::filesystem::path> cwd = std::filesystem::path("/home/me/src/project");
    std::size_t i = 0;
    for (auto _ : state) {
        // A fresh gate per pass keeps every check a miss.
        state.PauseTiming();
        DestructiveGate gate(no_model());
        state.ResumeTiming();
        // One iteration is a pass over all 10,000 commands, so 20 µs per check shows up as 200 ms
        // per iteration.
        for (const auto& c : all) benchmark::DoNotOptimize(gate.check(c, cwd, Requester::Operator));
        i += all.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(i));
}
BENCHMARK(CheckWithoutModel)->Unit(benchmark::kMillisecond);

// Primes the gate with one untimed call, then repeats it with the same command, folder and
// requester.
void CacheHit(benchmark::State& state) {
    DestructiveGate gate(no_model());
    const std::string command = "shutdown -h now";
    (void)gate.check(command, std::nullopt, Requester::Operator);
    for (auto _ : state) benchmark::DoNotOptimize(gate.check(command, std::nullopt, Requester::Operator));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CacheHit);

void YardstickFind(benchmark::State& state) {
    static constexpr std::array<std::string_view, 8> kFragments{"rm -rf /", "shutdown", "sudo ", "mkfs",
                                                                "git push", "docker rm", "format c:", "reboot"};
    const auto& all = commands();
    std::size_t i = 0;
    for (auto _ : state) {
        for (const auto& c : all) {
            // The shared list is const, so each command is lowered in a copy, which counts towards
            // the measured time. Fragments must be lower case to match.
            std::string lowered = c;
            for (char& ch : lowered)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            bool hit = false;
            // The |= does not short-circuit: all eight searches run even after a hit, 80,000 per
            // pass.
            for (auto f : kFragments) hit |= lowered.find(f) != std::string::npos;
            benchmark::DoNotOptimize(hit);
        }
        i += all.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(i));
}
BENCHMARK(YardstickFind)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
