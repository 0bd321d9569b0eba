// Idle CPU of the window: starts the program (and, for comparison, xterm when
// it is installed) on the current X display, waits for it to settle, then
// reads the CPU time it uses over a quiet period: with the default panels,
// and again with the dock hidden. The quiet period begins once the meters'
// charts are full (their window is three minutes): a chart still filling draws
// only its newest part, and a window left open is idle with full charts.
//
//   xvfb-run -a build/dev/bench/window/window_idle_cpu build/dev/src/tallowin [seconds, 20 by default]
//
// IDLE_SETTLE=<seconds> waits that long before the quiet period instead (190 by default).

#include "../support/child.hpp"
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using tallowin::bench::spawn;
using tallowin::bench::stop;

// CPU time of all threads of a process in nanoseconds (the scheduler's own
// count, finer than the clock ticks of /proc/<pid>/stat); -1 when it is gone.
long long cpu_ns(pid_t pid) {
    std::error_code ec;
    long long total = 0;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) {
            total += ns;
            any = true;
        }
    }
    return any ? total : -1;
}

// Seconds from the start to the quiet period: the charts' three minutes and
// the start's own frames.
int settle_seconds() {
    const char* set = std::getenv("IDLE_SETTLE");
    return set && std::atoi(set) > 0 ? std::atoi(set) : 190;
}

// CPU nanoseconds used over `seconds` once started and settled; -1 when unreadable.
long long idle_cpu_ns(const std::vector<std::string>& argv, int seconds, int settle) {
    const pid_t pid = spawn(argv);
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    const long long before = cpu_ns(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long long after = cpu_ns(pid);
    // The window answers SIGTERM by asking whether to quit; the question has
    // no one to answer it here, so the kill follows.
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    if (before < 0 || after < 0) return -1;
    return after - before;
}

void print(const char* label, long long ns, int seconds) {
    std::printf("%-14s %.4f %% of one core over %d s (%lld us of CPU)\n", label,
                100.0 * static_cast<double>(ns) / 1e9 / seconds, seconds, ns / 1000);
}

// A fresh home past the first start's greeting, with the given [app] lines.
std::string home_with(const std::string& app_lines) {
    std::string home = (std::filesystem::temp_directory_path() / "tallowin-idle-XXXXXX").string();
    if (!::mkdtemp(home.data())) return {};
    const auto config = std::filesystem::path(home) / "config" / "tallowin";
    std::filesystem::create_directories(config);
    std::ofstream(config / "config.toml") << "[app]\nonboarded = true\n" << app_lines;
    return home;
}

// The program idle in a home with `app_lines`; -1 when unreadable.
long long idle_in(const char* binary, const std::string& app_lines, int seconds) {
    const std::string home = home_with(app_lines);
    if (home.empty()) return -1;
    ::setenv("TALLOWIN_HOME", home.c_str(), 1);
    const long long ns = idle_cpu_ns({binary}, seconds, settle_seconds());
    std::filesystem::remove_all(home);
    return ns;
}

double percent(long long ns, int seconds) { return 100.0 * static_cast<double>(ns) / 1e9 / seconds; }

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage (with an X display): window_idle_cpu <tallowin> [seconds]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
    if (seconds < 1) {
        std::fprintf(stderr, "window_idle_cpu: the seconds must be a whole number of at least 1\n");
        return 2;
    }
    // Both terminals run the same quiet shell: start-up files that keep working
    // in the background (a prompt hook, a version manager) print, and printing
    // is not idling.
    ::setenv("SHELL", "/bin/sh", 1);
    ::unsetenv("ENV");
    // The default panels shown unfolded (as a user who opened them has them),
    // against the same window with the dock, and so its meters, hidden.
    const long long ours =
        idle_in(argv[1], "agents_collapsed = false\ndock_collapsed = false\ncommand_bar = true\n", seconds);
    print("tallowin idle:", ours, seconds);
    const long long hidden = idle_in(argv[1],
                                     "agents_collapsed = false\ncommand_bar = true\nactivity_panel = false\n"
                                     "metrics_panel = false\n",
                                     seconds);
    print("dock hidden:", hidden, seconds);
    if (ours >= 0 && hidden >= 0)
        std::printf("dock's cost:    %.4f %% of one core (aim: at most 0.2 %% in all, 0.1 %% above hidden)\n",
                    percent(ours, seconds) - percent(hidden, seconds));
    if (std::system("command -v xterm > /dev/null 2>&1") == 0) {
        const long long xterm = idle_cpu_ns({"xterm"}, seconds, 5);  // nothing of its own fills in
        print("xterm idle:", xterm, seconds);
        if (xterm > 0 && ours >= 0) std::printf("ratio:         %.2f\n", static_cast<double>(ours) / static_cast<double>(xterm));
        else if (xterm == 0 && ours == 0) std::printf("ratio:         both used no CPU at all\n");
    } else {
        std::printf("xterm is not installed; no comparison\n");
    }
    return ours < 0 || hidden < 0 ? 1 : 0;
}
