// One pass of the Claude Code session scan over 50 live sessions whose files
// did not change, against a yardstick run in the same process: 50 `stat`
// calls of the same status files. The pass should cost a few of those.
// Usage: claude_watch_bench [passes]

#include "agents/claude/watcher.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tallowin;

// Times repeated scans by one `ClaudeWatcher` over a temporary directory in which each session
// file is named after a live child process. An untimed first scan has to list every session; the
// timed scans then reuse that watcher and the same `now`. The `stat` loop runs as many passes over
// the same files, and both times are divided by the pass count before they are compared. The
// children stay alive until `main` returns.
constexpr int kSessions = 50;

// Owns the children: every return from `main` after its construction kills and reaps whatever was
// spawned so far, leaving no zombies behind.
struct Sleepers {
    std::vector<pid_t> pids;
    ~Sleepers() {
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// A sleeper dies with the bench, however the bench ends, and holds none of
// its caller's descriptors: a crash must not leave 50 children on a pipe.
pid_t spawn_sleeper() {
    // Read before the fork, so that the child has a value to compare `getppid` with.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died between the fork and the `prctl` would never trigger the death signal; a
    // changed parent pid reveals that case.
    if (::getppid() != parent) ::_exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    // Standard input, output and error must point at /dev/null before `closefrom(3)` closes
    // everything above them.
    for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
    ::closefrom(3);
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
}

std::optional<int> parse_passes(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number: "12x" stops early, "0" and "-3" are below 1, and a value
    // too large for an `int` sets `ec`.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    std::optional<int> parsed = 200;
    // The assignment runs only with exactly one argument; with none, `parsed` keeps its 200.
    if (argc > 2 || (argc == 2 && !(parsed = parse_passes(argv[1])))) {
        std::fprintf(stderr, "usage: claude_watch_bench [passes], where passes is a whole number of at least 1\n");
        return 2;
    }
    const int passes = *parsed;
    const fs::path dir = fs::temp_directory_path() / ("claude-watch-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sessions");
    Sleepers sleepers;
    std::vector<fs::path> status_files;
    const auto started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count() -
                            1000;
    for (int i = 0; i < kSessions; ++i) {
        const pid_t pid = spawn_sleeper();
        // A failed fork must not reach `pids`: `kill(-1, SIGKILL)` would signal every process this
        // user may signal.
        if (pid < 0) return 1;
        sleepers.pids.push_back(pid);
        const std::string id = "session-" + std::to_string(i);
        const fs::path file = dir / "sessions" / (std::to_string(pid) + ".json");
        std::ofstream(file) << "{\"pid\":" << pid << ",\"sessionId\":\"" << id << "\",\"status\":\"idle\",\"cwd\":\"/w/"
                            << i << "\",\"startedAt\":" << started_ms << "}";
        status_files.push_back(file);
        // The folder name is the session's `cwd` with its slashes turned into dashes: session 7
        // has "/w/7" and lands in "projects/-w-7/session-7.jsonl".
        const fs::path transcript = dir / "projects" / ("-w-" + std::to_string(i)) / (id + ".jsonl");
        fs::create_directories(transcript.parent_path());
        std::ofstream(transcript) << "{\"type\":\"user\",\"message\":{\"content\":\"hello\"}}\n";
    }

    claude::ClaudeWatcher watcher(dir, claude::system_processes());
    const auto now = std::chrono::time_point_cast<activity::Duration>(std::chrono::system_clock::now());
    if (watcher.scan(false, now).sessions.size() != kSessions) {
        std::fprintf(stderr, "the first pass did not list every session\n");
        return 1;
    }
    const auto pass_start = std::chrono::steady_clock::now();
    std::size_t listed = 0;
    for (int i = 0; i < passes; ++i) listed += watcher.scan(false, now).sessions.size(); // within the 30 s of listing
    const double pass = seconds_since(pass_start) / passes;

    const auto stat_start = std::chrono::steady_clock::now();
    std::size_t seen = 0;
    for (int i = 0; i < passes; ++i)
        for (const auto& file : status_files) {
            struct stat st {};
            seen += ::stat(file.c_str(), &st) == 0 ? 1 : 0;
        }
    const double yardstick = seconds_since(stat_start) / passes;

    // The totals are divided as whole numbers, so one missing session in 200 passes already shows:
    // 9,999 / 200 prints 49.
    std::printf("%zu sessions listed, %zu stats\n", listed / static_cast<std::size_t>(passes),
                seen / static_cast<std::size_t>(passes));
    std::printf("pass over %d unchanged sessions: %.1f us; 50 stat calls: %.1f us; ratio %.1f\n", kSessions,
                pass * 1e6, yardstick * 1e6, pass / yardstick);
    // With an error code, a failed removal does not throw and cannot turn a finished run into a
    // crash.
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
