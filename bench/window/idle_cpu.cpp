// Idle CPU of the window: starts the program (and, for comparison, xterm when
// it is installed) on the current X display, waits for it to settle, then
// reads the CPU time it uses over a quiet period.
//
//   xvfb-run -a build/dev/bench/window/window_idle_cpu build/dev/src/tallowin [seconds]

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t spawn(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// utime + stime of a process in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

double idle_percent(const std::vector<std::string>& argv, int seconds) {
    const pid_t pid = spawn(argv);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // start-up and first frames
    const long before = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long after = cpu_ticks(pid);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (before < 0 || after < 0) return -1;
    return 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "usage (with an X display): window_idle_cpu <tallowin> [seconds]\n");
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    // A fresh home, so the window opens as on a first start: one shell tile.
    std::string home = (std::filesystem::temp_directory_path() / "tallowin-idle-XXXXXX").string();
    if (!::mkdtemp(home.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("TALLOWIN_HOME", home.c_str(), 1);
    const double ours = idle_percent({argv[1]}, seconds);
    std::filesystem::remove_all(home);
    std::printf("tallowin idle: %.3f %% of one core over %d s\n", ours, seconds);
    if (std::system("command -v xterm > /dev/null 2>&1") == 0) {
        const double xterm = idle_percent({"xterm"}, seconds);
        std::printf("xterm idle:    %.3f %% of one core over %d s\n", xterm, seconds);
        if (xterm > 0) std::printf("ratio:         %.2f\n", ours / xterm);
    } else {
        std::printf("xterm is not installed; no comparison\n");
    }
    return ours < 0 ? 1 : 0;
}
