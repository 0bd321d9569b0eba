// One refresh of the resume list: 20 terminal tabs, each a real shell with a
// Claude Code session under it, among about 1,000 real processes. Aim: under
// 10 ms. Yardstick in the same run: `ps -eo pid,ppid,lstart` over the same
// /proc, the cost of one plain listing of the processes.

#include "session/resume_list.hpp"

#include "base/log.hpp"

#include "../support/ratio.hpp"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this. It is passed on so that children inherit the
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tallowin;

constexpr int kTabs = 20;
// Counts direct children, the 20 shells among them. Each shell also starts a sleep of its own, so
// about 1,020 processes come from here.
constexpr int kProcesses = 1000;

// Takes argv by value because the pointer array refers to the strings' own writable buffers, which
// must last until posix_spawn returns. posix_spawn does not search PATH, so argv[0] has to be a
// full path.
pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

struct World {
    fs::path claude = fs::temp_directory_path() / ("tallowin-resume-bench-" + std::to_string(::getpid()));
    std::vector<pid_t> children;
    std::vector<session::ResumeTab> tabs;
    session::ResumeScanSource source = session::ResumeScanSource::system();

    World() {
        base::log::set_filter("warn");
        fs::create_directories(claude / "sessions");
        // The trailing ":" gives the shell something to do after sleep, so it cannot simply
        // replace itself with sleep. The session lookup needs a child process under each shell.
        // The shells come first in children, so index i is also tab i.
        for (int i = 0; i < kTabs; ++i) children.push_back(spawn({"/bin/sh", "-c", "/bin/sleep 600; :"}));
        while (static_cast<int>(children.size()) < kProcesses) children.push_back(spawn({"/bin/sleep", "600"}));
        // posix_spawn returns before a shell has started its sleep, and the snapshot below must
        // already contain both.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto table = procs::ProcessTable::snapshot();
        for (int i = 0; i < kTabs; ++i) {
            const auto shell = static_cast<std::uint32_t>(children[static_cast<std::size_t>(i)]);
            tabs.push_back({static_cast<std::uint64_t>(i + 1), true, shell, std::nullopt});
            // The shell's child plays the session: its pid names the file. For tab 0 the file
            // holds session id "s0", and the tab itself has id 1.
            for (const auto& [pid, entry] : table->entries())
                if (entry.parent_pid == shell)
                    std::ofstream(claude / "sessions" / (std::to_string(pid) + ".json"))
                        << R"({"sessionId":"s)" << i << R"(","kind":"interactive"})";
        }
        source.claude_dir = [this] { return claude; };
    }
    ~World() {
        for (pid_t pid : children) ::kill(pid, SIGKILL);
        // Collects each killed child, which would otherwise stay in the process table as a zombie.
        for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
        fs::remove_all(claude);
    }
};

// Built on first use and shared by both benchmarks, so the processes are started once however
// often the library calls them.
World& world() {
    static World w;
    return w;
}

void BM_ResumeRefresh(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        // A new map each round, so no round profits from entries found by the one before.
        session::ResumeMap entries;
        session::refresh_resume(entries, w.tabs, w.source);
        // Guards the figure: a refresh that misses even one of the 20 tabs reports an error, not a
        // fast time.
        if (entries.size() != kTabs) state.SkipWithError("not every tab found its session");
        benchmark::DoNotOptimize(entries);
    }
}
BENCHMARK(BM_ResumeRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_YardstickPsListing(benchmark::State& state) {
    (void)world();
    for (auto _ : state) {
        // popen runs the command through a shell, so starting that shell and ps is part of the
        // yardstick.
        FILE* ps = ::popen("ps -eo pid,ppid,lstart", "r");
        char buffer[4096];
        std::size_t bytes = 0;
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, ps)) bytes += n;
        ::pclose(ps);
        benchmark::DoNotOptimize(bytes);
    }
}
// Real time is needed because ps works in another process, whose CPU time would not show up here.
BENCHMARK(BM_YardstickPsListing)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratio(argc, argv, "BM_ResumeRefresh", "BM_YardstickPsListing", 10);
}
