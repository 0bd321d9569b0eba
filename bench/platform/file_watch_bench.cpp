// The recursive folder watcher on a tree of 50,000 folders: the time until
// every folder is watched, and the CPU it uses while nothing changes for 10 s.
// The yardstick is `inotifywait -r -m` (inotify-tools) on the same tree, run
// and measured the same way, so the ratios hold on any machine.

#include "platform/file_watch.hpp"
#include "../support/child.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Builds a tree of folders under the temp directory, then measures two watchers on it in turn: the
// in-process one first, then an inotifywait child. Each run takes the wall time until the watches
// stand, then lets the tree rest for kIdle and takes the CPU time used by the process that holds
// the watches. Both runs fill the same Result, so main can print them as rows and divide them. The
// tree must exist before either run and is removed after both.
constexpr int kTop = 50;
constexpr int kPerTop = 1000;
constexpr auto kIdle = 10s;

// User and system CPU of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
    // The second field, the program name in parentheses, may itself hold spaces or ')', so the
    // fields are counted from the last ')'. Skipping ") " lands on field 3, which is why the loop
    // starts at 3. A process that is gone gives an empty text and so 0.
    std::ifstream in(fmt::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // The kernel counts in clock ticks, over all threads of the process: 250 user and 50 system
    // ticks at 100 per second give 3.0 s.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void make_tree(const fs::path& root) {
    // 50 × 1000 makes the 50,000 leaf folders; the 50 parents and the root come on top, created
    // along with their first child.
    for (int a = 0; a < kTop; ++a)
        for (int b = 0; b < kPerTop; ++b) fs::create_directories(root / fmt::format("a{}", a) / fmt::format("b{}", b));
}

struct Result {
    double watch_seconds = 0;
    double idle_cpu_seconds = 0;
};

Result ours(const fs::path& root) {
    auto watch = tallowin::platform::FileWatch::create(400ms);
    if (!watch) throw std::runtime_error(watch.error().message);
    const auto start = Clock::now();
    if (auto watched = watch->watch(root); !watched) throw std::runtime_error(watched.error().message);
    Result r;
    r.watch_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The watcher stays in scope through the sleep, so its idle cost lands in this process's own
    // CPU time. Taking the difference leaves out the cost of setting up the watches.
    const double before = cpu_seconds(::getpid());
    std::this_thread::sleep_for(kIdle);
    r.idle_cpu_seconds = cpu_seconds(::getpid()) - before;
    return r;
}

Result inotifywait(const fs::path& root, const fs::path& log) {
    const auto start = Clock::now();
    // It says "Watches established." once every folder is watched.
    const pid_t pid = tallowin::bench::spawn({"inotifywait", "-r", "-m", root.string()}, log);
    // The limit counts from the start of the child, not from the first look at its log.
    const auto deadline = start + 300s;
    for (;;) {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("Watches established.") != std::string::npos) break;
        if (Clock::now() > deadline) {
            // The child has to be stopped before the throw, since nothing further up knows its
            // pid.
            tallowin::bench::stop(pid);
            throw std::runtime_error("inotifywait did not finish watching within 300 s: " + text);
        }
        // The polling step bounds how finely the yardstick is timed: the end is seen about 2 ms
        // late at worst, plus the reading of the log.
        std::this_thread::sleep_for(2ms);
    }
    Result r;
    r.watch_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(kIdle);
    r.idle_cpu_seconds = cpu_seconds(pid) - before;
    tallowin::bench::stop(pid);
    return r;
}

} // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / fmt::format("tallowin-watch-bench-{}", ::getpid());
    const fs::path root = dir / "tree";
    std::printf("making %d folders…\n", kTop * kPerTop);
    make_tree(root);
    int status = 0;
    try {
        const Result mine = ours(root);
        // The log lies beside the tree, not in it, so writing it raises no events in the watched
        // folders.
        const Result yard = inotifywait(root, dir / "inotifywait.log");
        std::printf("%-22s %12s %16s\n", "", "watch (s)", "idle CPU (s/10s)");
        std::printf("%-22s %12.3f %16.4f\n", "tallowin file watch", mine.watch_seconds, mine.idle_cpu_seconds);
        std::printf("%-22s %12.3f %16.4f\n", "inotifywait -r -m", yard.watch_seconds, yard.idle_cpu_seconds);
        if (yard.watch_seconds > 0)
            std::printf("watch time ratio (ours / inotifywait): %.2f\n", mine.watch_seconds / yard.watch_seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "file watch bench: %s\n", e.what());
        status = 1;
    }
    // Runs after a failure too, because the catch only records the status.
    fs::remove_all(dir);
    return status;
}
