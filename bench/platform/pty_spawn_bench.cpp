// Opening a tab starts a program on a pseudo-terminal from a process that
// holds a window, a GL driver and many libraries. Its start must not copy that
// process: this times a pty start of /bin/true from a process holding 256 MiB
// beside the C library's posix_spawn (the yardstick, which copies nothing) and
// a plain fork and exec (what copying costs), all ending with the wait.

#include "platform/pty.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Memory a window's process holds, touched so that a copy would have to map it.
std::vector<char>& ballast() {
    static std::vector<char> bytes = [] {
        std::vector<char> b(256u << 20);
        std::memset(b.data(), 1, b.size());
        return b;
    }();
    return bytes;
}

char kTrue[] = "/bin/true";

void BM_PtySpawn(benchmark::State& state) {
    benchmark::DoNotOptimize(ballast().data());
    const tallowin::platform::PtyCommand command{.program = kTrue};
    for (auto _ : state) {
        auto started = tallowin::platform::PtyProcess::spawn(command, {24, 80});
        if (!started) {
            state.SkipWithError(started.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(started->child.wait());
    }
}

void BM_PosixSpawnYardstick(benchmark::State& state) {
    benchmark::DoNotOptimize(ballast().data());
    char* argv[] = {kTrue, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (::posix_spawn(&pid, kTrue, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
        ::waitpid(pid, nullptr, 0);
    }
}

void BM_ForkAndExec(benchmark::State& state) {
    benchmark::DoNotOptimize(ballast().data());
    char* argv[] = {kTrue, nullptr};
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execve(kTrue, argv, environ);
            ::_exit(127);
        }
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace

BENCHMARK(BM_PtySpawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixSpawnYardstick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForkAndExec)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
