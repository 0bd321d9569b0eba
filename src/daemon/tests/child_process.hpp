#pragma once
// Forked children for the tests that need a second process on the same files
// (two windows, a kill in the middle of a save), and a one-byte pipe to pace
// them. Header-only: the test executable collects *_test.cpp files only.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/select.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tallowin::daemon::test_support {

// A child running `body`; its exit code is what `body` returns.
class Child {
  public:
    explicit Child(const std::function<int()>& body) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 99;
            try {
                code = body();
            } catch (...) {
            }
            std::_Exit(code);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            (void)::waitpid(pid_, nullptr, 0);
        }
    }

    [[nodiscard]] bool started() const { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    // The exit code, or none when it was killed by a signal or did not end
    // within the ceiling (it is killed then).
    std::optional<int> wait(std::chrono::seconds ceiling = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + ceiling;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                (void)::waitpid(pid_, &status, 0);
                reaped_ = true;
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        reaped_ = true;
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
    }

    void kill_now() {
        ::kill(pid_, SIGKILL);
        (void)::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// For a test of what a folder's mode refuses: a child run as root gives the
// tree to "nobody" and becomes it, as root passes every mode check. False
// when that failed.
inline bool become_plain_user(const std::filesystem::path& tree) {
    if (::geteuid() != 0) return true;
    constexpr uid_t kNobody = 65534;
    std::error_code ec;
    if (::chown(tree.c_str(), kNobody, kNobody) != 0) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree, ec))
        if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) return false;
    return !ec && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

// One-way signal between processes: the writer says a byte, the reader waits for it.
class Signal {
  public:
    Signal() {
        if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Signal() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void say(char byte = '1') const { (void)!::write(fds_[1], &byte, 1); }
    // The byte, or none when nothing came within the ceiling.
    [[nodiscard]] std::optional<char> hear(std::chrono::seconds ceiling = std::chrono::seconds(30)) const {
        const auto until = std::chrono::steady_clock::now() + ceiling;
        while (std::chrono::steady_clock::now() < until) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(fds_[0], &set);
            timeval tick{0, 50'000};
            if (::select(fds_[0] + 1, &set, nullptr, nullptr, &tick) > 0) {
                char byte = 0;
                if (::read(fds_[0], &byte, 1) == 1) return byte;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

  private:
    int fds_[2] = {-1, -1};
};

} // namespace tallowin::daemon::test_support
