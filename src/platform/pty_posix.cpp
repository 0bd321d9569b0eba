#include "platform/pty.hpp"

#include "platform/child_environment.hpp"
#include "platform/shell.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace tallowin::platform {

namespace detail {

// The master side. Closing the last copy hangs the terminal up.
struct PtyFd {
    int fd;
    explicit PtyFd(int f) : fd(f) {}
    PtyFd(const PtyFd&) = delete;
    PtyFd& operator=(const PtyFd&) = delete;
    ~PtyFd() { ::close(fd); }
};

// Wakes the reader when the program has ended or the window side let go.
// The eventfd is never drained: once raised it stays raised.
struct PtySignal {
    int event_fd;
    std::atomic<bool> child_gone{false};
    std::atomic<bool> released{false};
    explicit PtySignal(int f) : event_fd(f) {}
    PtySignal(const PtySignal&) = delete;
    PtySignal& operator=(const PtySignal&) = delete;
    ~PtySignal() { ::close(event_fd); }
    void raise() const {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(event_fd, &one, sizeof one);
    }
};

// The window side's hold on the terminal (writer and master).
struct PtyOwner {
    std::shared_ptr<PtyFd> fd;
    std::shared_ptr<PtySignal> signal;
    PtyOwner(std::shared_ptr<PtyFd> f, std::shared_ptr<PtySignal> s) : fd(std::move(f)), signal(std::move(s)) {}
    PtyOwner(const PtyOwner&) = delete;
    PtyOwner& operator=(const PtyOwner&) = delete;
    ~PtyOwner() {
        signal->released = true;
        signal->raise();
    }
};

} // namespace detail

namespace {

// After the program ends, output still on its way through the terminal is
// awaited this long; a background job that keeps the terminal open does not
// keep the session alive.
constexpr int kDrainAfterExitMs = 100;

std::string errno_text(int err) { return std::strerror(err); }

struct OwnedFd {
    int fd = -1;
    OwnedFd() = default;
    explicit OwnedFd(int f) : fd(f) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// What the child reports through its error pipe when it cannot exec.
struct ChildFailure {
    enum Stage : int { Terminal, Folder, Exec } stage;
    int err;
};

[[noreturn]] void child_failed(int error_pipe, ChildFailure::Stage stage, int err) {
    ChildFailure failure{stage, err};
    [[maybe_unused]] auto n = ::write(error_pipe, &failure, sizeof failure);
    ::_exit(127);
}

// Between fork and exec only async-signal-safe calls: the parent has threads.
[[noreturn]] void run_child(int slave, int error_pipe, const char* cwd, const char* path, char* const* argv,
                            char* const* envp) {
    auto fail = [&](int err) { child_failed(error_pipe, ChildFailure::Terminal, err); };
    sigset_t all;
    ::sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    if (::setsid() < 0) fail(errno);
    if (::ioctl(slave, TIOCSCTTY, 0) < 0) fail(errno);
    for (int target = 0; target <= 2; ++target)
        if (::dup2(slave, target) < 0) fail(errno);
    if (slave > 2) ::close(slave);
    // Whatever else this process has open stays out of the program.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    if (cwd != nullptr && ::chdir(cwd) < 0) child_failed(error_pipe, ChildFailure::Folder, errno);
    ::execve(path, argv, envp);
    child_failed(error_pipe, ChildFailure::Exec, errno);
}

} // namespace

base::Result<PtyProcess> PtyProcess::spawn(const PtyCommand& command, PtySize size) {
    std::string path = command.program;
    if (path.find('/') == std::string::npos) {
        auto found = find_on_path(path);
        if (!found) return base::fail("could not start `" + command.program + "`: it is not on PATH");
        path = *found;
    }
    std::vector<std::string> arg_texts{command.program};
    arg_texts.insert(arg_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = child_environment(command.env);
    std::vector<char*> argv = exec_pointers(arg_texts);
    std::vector<char*> envp = exec_pointers(env_texts);
    std::string cwd = command.cwd ? command.cwd->string() : std::string();

    // forkpty's steps by hand, so both sides are close-on-exec from the start and
    // no other program started meanwhile can keep this terminal open.
    OwnedFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.fd < 0) return base::fail("could not open a pseudo-terminal: " + errno_text(errno));
    if (::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0)
        return base::fail("could not open a pseudo-terminal: " + errno_text(errno));
    char slave_name[128];
    if (::ptsname_r(master.fd, slave_name, sizeof slave_name) != 0)
        return base::fail("could not open a pseudo-terminal: " + errno_text(errno));
    OwnedFd slave(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (slave.fd < 0) return base::fail("could not open a pseudo-terminal: " + errno_text(errno));
    winsize ws{size.rows, size.cols, 0, 0};
    if (::ioctl(master.fd, TIOCSWINSZ, &ws) != 0)
        return base::fail("could not size the pseudo-terminal: " + errno_text(errno));
    OwnedFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (event.fd < 0) return base::fail("could not make a wake-up handle: " + errno_text(errno));

    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) return base::fail("could not make a pipe: " + errno_text(errno));
    OwnedFd error_read(error_pipe[0]);
    OwnedFd error_write(error_pipe[1]);

    pid_t pid = ::fork();
    if (pid < 0) return base::fail("could not start `" + command.program + "`: " + errno_text(errno));
    if (pid == 0)
        run_child(slave.fd, error_write.fd, command.cwd ? cwd.c_str() : nullptr, path.c_str(), argv.data(),
                  envp.data());

    ::close(error_write.release());
    ::close(slave.release());
    ChildFailure failure{};
    ssize_t n;
    do {
        n = ::read(error_read.fd, &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof failure)) {
        ::waitpid(pid, nullptr, 0);
        switch (failure.stage) {
        case ChildFailure::Terminal:
            return base::fail("could not attach `" + command.program + "` to its terminal: " + errno_text(failure.err));
        case ChildFailure::Folder: return base::fail("could not enter `" + cwd + "`: " + errno_text(failure.err));
        case ChildFailure::Exec: break;
        }
        return base::fail("could not start `" + command.program + "`: " + errno_text(failure.err));
    }
    ::fcntl(master.fd, F_SETFL, ::fcntl(master.fd, F_GETFL) | O_NONBLOCK);

    auto fd = std::make_shared<detail::PtyFd>(master.release());
    auto signal = std::make_shared<detail::PtySignal>(event.release());
    auto owner = std::make_shared<detail::PtyOwner>(fd, signal);
    return PtyProcess{PtyReader(fd, signal), PtyWriter(owner), PtyMaster(owner),
                      PtyChild(static_cast<std::uint32_t>(pid), signal)};
}

base::Result<std::size_t> PtyReader::read(std::span<std::byte> buffer) {
    auto n = TALLOWIN_TRY(read_until(buffer, std::nullopt));
    return n.value_or(0);
}

base::Result<std::optional<std::size_t>> PtyReader::read_for(std::span<std::byte> buffer,
                                                             std::chrono::microseconds wait) {
    return read_until(buffer, std::chrono::steady_clock::now() + wait);
}

base::Result<std::optional<std::size_t>>
PtyReader::read_until(std::span<std::byte> buffer, std::optional<std::chrono::steady_clock::time_point> deadline) {
    auto read_now = [&]() -> std::optional<base::Result<std::optional<std::size_t>>> {
        ssize_t n = ::read(fd_->fd, buffer.data(), buffer.size());
        if (n > 0) return std::optional(static_cast<std::size_t>(n));
        // EIO: every copy of the program's side is closed, the usual end.
        if (n == 0 || errno == EIO) return std::optional(std::size_t(0));
        if (errno == EAGAIN || errno == EINTR) return std::nullopt;
        return base::fail(errno_text(errno));
    };
    // What is left of the wait, capped; none waits for ever.
    auto left = [&](std::optional<std::chrono::nanoseconds> cap) -> std::optional<std::chrono::nanoseconds> {
        if (!deadline) return cap;
        auto ns = std::max(std::chrono::nanoseconds(*deadline - std::chrono::steady_clock::now()),
                           std::chrono::nanoseconds(0));
        return cap ? std::min(ns, *cap) : ns;
    };
    auto wait_ready = [](pollfd* fds, nfds_t n, std::optional<std::chrono::nanoseconds> wait) {
        if (!wait) return ::ppoll(fds, n, nullptr, nullptr);
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(*wait);
        const timespec ts{static_cast<time_t>(s.count()), static_cast<long>((*wait - s).count())};
        return ::ppoll(fds, n, &ts, nullptr);
    };
    const std::chrono::nanoseconds drain = std::chrono::milliseconds(kDrainAfterExitMs);
    while (true) {
        if (signal_->released) return std::optional(std::size_t(0));
        if (signal_->child_gone) {
            pollfd p{fd_->fd, POLLIN, 0};
            const auto wait = left(drain);
            const int ready = wait_ready(&p, 1, wait);
            if (ready == 0 && *wait < drain) return std::optional<std::size_t>();
            if (ready <= 0) return std::optional(std::size_t(0));
            if (auto r = read_now()) return *r;
            continue;
        }
        // Output waiting is read at once; poll only when there is none.
        if (auto r = read_now()) return *r;
        const auto wait = left(std::nullopt);
        if (wait && wait->count() == 0) return std::optional<std::size_t>();
        pollfd fds[2] = {{fd_->fd, POLLIN, 0}, {signal_->event_fd, POLLIN, 0}};
        if (wait_ready(fds, 2, wait) < 0) {
            if (errno == EINTR) continue;
            return base::fail(errno_text(errno));
        }
        if (fds[0].revents != 0)
            if (auto r = read_now()) return *r;
    }
}

base::Result<std::size_t> PtyWriter::write_some(std::span<const std::byte> bytes) {
    if (bytes.empty()) return std::size_t(0);
    // Linux accepts bytes for a terminal whose program side is closed; they
    // would be lost, so say so as the read side does.
    pollfd p{owner_->fd->fd, 0, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0) return base::fail(errno_text(EIO));
    while (true) {
        ssize_t n = ::write(owner_->fd->fd, bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return std::size_t(0);
        return base::fail(errno_text(errno));
    }
}

base::Result<void> PtyMaster::resize(PtySize size) {
    winsize ws{size.rows, size.cols, 0, 0};
    if (::ioctl(owner_->fd->fd, TIOCSWINSZ, &ws) != 0) return base::fail(errno_text(errno));
    return {};
}

base::Result<PtySize> PtyMaster::size() const {
    winsize ws{};
    if (::ioctl(owner_->fd->fd, TIOCGWINSZ, &ws) != 0) return base::fail(errno_text(errno));
    return PtySize{ws.ws_row, ws.ws_col};
}

bool PtyMaster::echo_on() const {
    termios t{};
    if (::tcgetattr(owner_->fd->fd, &t) != 0) return true;
    // Line editors (readline, zle) turn echo off too but leave canonical mode
    // and echo what is typed themselves; a password reader keeps canonical mode.
    return (t.c_lflag & ECHO) != 0 || (t.c_lflag & ICANON) == 0;
}

base::Result<int> PtyChild::wait() {
    if (waited_) return base::fail("the program was already waited for");
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    } while (r < 0 && errno == EINTR);
    waited_ = true;
    signal_->child_gone = true;
    signal_->raise();
    if (r < 0) return base::fail(errno_text(errno));
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

} // namespace tallowin::platform
