// One /proc scan happens per typed command line, so it must stay well under
// 10 ms on a busy machine. This starts ~1,000 sleepers and times a snapshot
// beside `ps -e` doing the same walk.

#include "procs/process_table.hpp"

#include <benchmark/benchmark.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kSleepers = 1000;

class Sleepers {
public:
    explicit Sleepers(int count) {
        char sleep_program[] = "sleep";
        char seconds[] = "600";
        char* argv[] = {sleep_program, seconds, nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = 0;
            if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
            pids_.push_back(pid);
        }
    }
    ~Sleepers() {
        for (pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    Sleepers(const Sleepers&) = delete;
    Sleepers& operator=(const Sleepers&) = delete;
    [[nodiscard]] std::size_t size() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

Sleepers& sleepers() {
    static Sleepers s(kSleepers);
    return s;
}

void BM_ProcessTableSnapshot(benchmark::State& state) {
    sleepers();
    std::size_t processes = 0;
    for (auto _ : state) {
        auto table = tallowin::procs::ProcessTable::snapshot();
        processes = table ? table->entries().size() : 0;
        benchmark::DoNotOptimize(processes);
    }
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessTableSnapshot)->Unit(benchmark::kMillisecond);

// `ps -e` with its output thrown away: the same walk by the standard tool.
void BM_PsE(benchmark::State& state) {
    sleepers();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char ps[] = "ps";
    char e[] = "-e";
    char* argv[] = {ps, e, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (::posix_spawnp(&pid, "ps", &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("could not start ps");
            break;
        }
        ::waitpid(pid, nullptr, 0);
    }
    ::posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_PsE)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
