// One pass of the Claude Code session scan over 50 live sessions whose files
// did not change, against a yardstick run in the same process: 50 `stat`
// calls of the same status files. The pass should cost a few of those.
// Usage: claude_watch_bench [passes]

#include "agents/claude/watcher.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tallowin;

constexpr int kSessions = 50;

struct Sleepers {
    std::vector<pid_t> pids;
    ~Sleepers() {
        for (pid_t pid : pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const int passes = argc > 1 ? std::atoi(argv[1]) : 200;
    const fs::path dir = fs::temp_directory_path() / ("claude-watch-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sessions");
    Sleepers sleepers;
    std::vector<fs::path> status_files;
    const auto started_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count() -
                            1000;
    for (int i = 0; i < kSessions; ++i) {
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* args[] = {program, seconds, nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, args, environ) != 0) return 1;
        sleepers.pids.push_back(pid);
        const std::string id = "session-" + std::to_string(i);
        const fs::path file = dir / "sessions" / (std::to_string(pid) + ".json");
        std::ofstream(file) << "{\"pid\":" << pid << ",\"sessionId\":\"" << id << "\",\"status\":\"idle\",\"cwd\":\"/w/"
                            << i << "\",\"startedAt\":" << started_ms << "}";
        status_files.push_back(file);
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

    std::printf("%zu sessions listed, %zu stats\n", listed / static_cast<std::size_t>(passes),
                seen / static_cast<std::size_t>(passes));
    std::printf("pass over %d unchanged sessions: %.1f us; 50 stat calls: %.1f us; ratio %.1f\n", kSessions,
                pass * 1e6, yardstick * 1e6, pass / yardstick);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
