#pragma once
// A Claude Code folder of a test's own, and live processes for its status
// files to name: `sleep` children that end when the test lets them go.

#include "platform/tests/support.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace tallowin::claude::testing {

// A `sleep 600` child; killed and reaped by `end` or at the latest when dropped.
class SleepChild {
public:
    SleepChild() {
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char* argv[] = {program, seconds, nullptr};
        if (::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~SleepChild() { end(); }
    SleepChild(const SleepChild&) = delete;
    SleepChild& operator=(const SleepChild&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

inline std::int64_t ms_of(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

class ClaudeFolder {
public:
    [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }

    // "sessions/{pid}.json" with the fields given, written as JSON members.
    std::filesystem::path status(pid_t pid, const std::string& id, const std::string& status,
                                 const std::string& more = {}) const {
        return dir_.write("sessions/" + std::to_string(pid) + ".json",
                          "{\"pid\":" + std::to_string(pid) + ",\"sessionId\":\"" + id + "\",\"status\":\"" + status +
                              "\"" + more + "}");
    }
    // Appends whole lines to a file below the folder, making its folders.
    std::filesystem::path append(const std::filesystem::path& relative, const std::string& lines) const {
        const auto file = path() / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::app) << lines;
        return file;
    }

private:
    platform::testing::TempDir dir_;
};

// A transcript line of a prompt the person typed.
inline std::string prompt_line(const std::string& words) {
    return "{\"type\":\"user\",\"timestamp\":\"2026-12-19T10:00:00Z\",\"message\":{\"role\":\"user\",\"content\":\"" +
           words + "\"}}\n";
}

} // namespace tallowin::claude::testing
