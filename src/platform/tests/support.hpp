/*
 * Each guard takes its resource in the constructor and gives it back in the destructor, so a test
 * that leaves early at a failed ASSERT still cleans up. Copying is deleted, since two owners would
 * clean up twice. Log lines can arrive from other threads and are kept under a mutex; the other
 * types have no lock. The environment belongs to the whole process, so its guards have to nest.
 */
#pragma once
// Test support for the platform tests: a temporary folder, scoped environment
// variables, captured log lines, and a program on a real pseudo-terminal.
// Header-only: the application's test executable collects *_test.cpp files only.

#include "base/log.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tallowin::platform::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tallowin-test-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern
        // holds the real name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // Resolves links, so that a comparison with a resolved path still holds when the system's
        // temporary folder is itself a link.
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload does not report a failed removal by throwing, which in a
        // destructor would end the process.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Writes a file, making its folders; mode 0755 makes it executable.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view content,
                                std::filesystem::perms mode = std::filesystem::perms(0644)) const {
        // Pass a relative path: joining an absolute one would discard path_ and write outside the
        // folder.
        auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary and closes at the end of this statement. A program still open
        // for writing could not be executed on Linux.
        std::ofstream(file, std::ios::binary) << content;
        std::filesystem::permissions(file, mode);
        return file;
    }
    std::filesystem::path write_program(const std::filesystem::path& relative,
                                        std::string_view script = "#!/bin/sh\nexit 0\n") const {
        return write(relative, script, std::filesystem::perms(0755));
    }

private:
    std::filesystem::path path_;
};

// Sets (or, given none, unsets) a variable for the life of the guard.
class EnvVar {
public:
    EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        // Copied into a string because the pointer from getenv may not survive the setenv below.
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        // An empty string sets an empty variable, which is not the same as unsetting it with
        // nullopt.
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ~EnvVar() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Every record logged under `target` while the capture lives, "LEVEL message".
class LogCapture {
public:
    explicit LogCapture(std::string target = "tallowin::platform") : shared_(std::make_shared<Shared>()) {
        // The listener holds its own reference to the shared lines, so a call still running while
        // the capture is destroyed writes to live memory.
        id_ = base::log::add_listener([shared = shared_, target](base::log::Level level, std::string_view t,
                                                                 std::string_view message) {
            if (t != target) return;
            std::lock_guard lock(shared->mutex);
            shared->lines.push_back(std::string(base::log::level_name(level)) + " " + std::string(message));
        });
    }
    ~LogCapture() { base::log::remove_listener(id_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    [[nodiscard]] std::vector<std::string> lines() const {
        // Returns a copy made under the lock, so a caller can go through it while more lines
        // arrive.
        std::lock_guard lock(shared_->mutex);
        return shared_->lines;
    }

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Shared> shared_;
    int id_ = 0;
};

// A program started on a new pseudo-terminal; killed and reaped at the end.
class ForkedPtyChild {
public:
    ForkedPtyChild(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        // Both arrays are built before the fork, since the child of a threaded process should
        // allocate nothing before exec. They borrow the strings of argv and env, which outlive the
        // call. argv[0] must be a path, as execve does not search PATH.
        std::vector<char*> args, vars;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) vars.push_back(const_cast<char*>(e.c_str()));
        vars.push_back(nullptr);
        winsize size{30, 100, 0, 0};
        pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
        // In the child, execve returns only on failure. _exit then leaves without running the exit
        // handlers inherited from the test process.
        if (pid_ == 0) {
            ::execve(args[0], args.data(), vars.data());
            ::_exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("forkpty failed");
    }
    // A failed forkpty throws in the constructor, so this never runs with pid_ at -1, which kill
    // would take as every process it may signal. SIGKILL cannot be ignored, so the wait ends.
    ~ForkedPtyChild() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(master_);
    }
    ForkedPtyChild(const ForkedPtyChild&) = delete;
    ForkedPtyChild& operator=(const ForkedPtyChild&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    void write(std::string_view bytes) const {
        while (!bytes.empty()) {
            ssize_t n = ::write(master_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            // The terminal may accept only part of the bytes; the loop goes on with the rest.
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Reads until `needle` appears after `from` in all output so far; false on timeout.
    bool read_until(std::string_view needle, std::size_t from = 0,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Searches the collected output rather than the last chunk, so a needle split over two
        // reads is still found. Passing output().size() as `from` skips what came earlier.
        while (output_.find(needle, from) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{master_, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the loop, where the deadline decides.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            ssize_t n = ::read(master_, buffer, sizeof buffer);
            // On Linux, reading the master fails once the program's side is closed, so a program
            // that has exited ends the wait early.
            if (n <= 0) return false;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    [[nodiscard]] const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string output_;
};

// Polls `ready` until it holds or the timeout passes; the ceiling is
// generous, so that a loaded machine is slow, not red.
template <class Pred>
bool eventually(Pred ready, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A last look, for a condition that came true during the final sleep; even a zero timeout
    // checks once.
    return ready();
}

} // namespace tallowin::platform::testing
