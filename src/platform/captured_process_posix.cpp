/*
 * Starts a helper program with posix_spawnp and gives each resulting resource, the pipe ends and
 * the child itself, to an object that releases it. Starting opens the pipes, describes the child's
 * descriptors, signals and environment, spawns, and only then moves the parent's ends into the
 * result. Both output readers watch their own copy of one stop pipe, on which no byte is sent:
 * closing its write end is the signal. The child's end is observed without collecting it, so the
 * group can still be killed by number; killing must therefore come before reaping.
 */
#include "platform/captured_process.hpp"

#include "platform/child_environment.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tallowin::platform {

// The handle classes name this struct as a friend, so start_captured can fill them without public
// setters. set overwrites without closing, so the target must still be empty.
struct CapturedProcessAccess {
    static CapturedProcess process(int pid) { return CapturedProcess(pid); }
    static void set(StopSwitch& s, int fd) { s.fd_ = fd; }
    static void set(InputPipe& p, int fd) { p.fd_ = fd; }
    static void set(OutputPipe& p, int fd, int stop_fd) {
        p.fd_ = fd;
        p.stop_fd_ = stop_fd;
    }
};

namespace {

// Leaves -1 behind, so closing twice is harmless and cannot hit a number the system has since
// given to another file.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Owns one descriptor and cannot be copied, so no two objects close the same number. On an early
// return from start_captured these destructors do the clean-up.
class Fd {
public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { close_fd(fd_); }
    [[nodiscard]] int get() const { return fd_; }
    // The caller takes over closing the descriptor; the destructor then finds -1.
    int release() { return std::exchange(fd_, -1); }
    // Closes the old descriptor first, so `fd` must not be the one already held. reset(-1) simply
    // closes.
    void reset(int fd) {
        close_fd(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// Close-on-exec is set in the same call that creates the pipe, so a program spawned from another
// thread meanwhile cannot inherit an end. A stray write end would keep readers from seeing the end
// of output, or the stop switch from working.
bool open_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    return true;
}

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

StartError system_error(int code) { return {code == ENOENT, std::strerror(code)}; }

} // namespace

// Replacing a switch closes its old write end, which also raises it for the readers that were
// watching.
StopSwitch& StopSwitch::operator=(StopSwitch&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Destroying the switch raises it as well, so it must live for as long as the readers should go
// on.
StopSwitch::~StopSwitch() { close_fd(fd_); }

// Closing the write end wakes every poller of the read ends at once.
void StopSwitch::raise() { close_fd(fd_); }

OutputPipe::OutputPipe(OutputPipe&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), stop_fd_(std::exchange(other.stop_fd_, -1)) {}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        close_fd(stop_fd_);
        fd_ = std::exchange(other.fd_, -1);
        stop_fd_ = std::exchange(other.stop_fd_, -1);
    }
    return *this;
}

OutputPipe::~OutputPipe() {
    close_fd(fd_);
    close_fd(stop_fd_);
}

std::size_t OutputPipe::read(std::span<char> buffer) {
    if (fd_ < 0 || buffer.empty()) return 0;
    // The stop pipe needs no data to report: poll sets POLLHUP in revents when the write end
    // closes, even though only POLLIN was asked for.
    pollfd watched[2] = {{stop_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    while (true) {
        int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // Stop is checked before output, so once the switch is raised, bytes still waiting in the
        // pipe are not delivered.
        if (ready < 0 || watched[0].revents != 0) return 0;
        // Any event ends the wait, including a hang-up, after which read returns the remaining
        // bytes and then 0. The hang-up comes only when every holder of the write end has closed
        // it, including processes the child started.
        if (watched[1].revents != 0) break;
    }
    while (true) {
        ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return 0;
    }
}

InputPipe& InputPipe::operator=(InputPipe&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InputPipe::~InputPipe() { close(); }

void InputPipe::close() { close_fd(fd_); }

bool InputPipe::write_all(std::string_view bytes) {
    if (fd_ < 0) return false;
    // A child that stopped reading must not kill this process with SIGPIPE:
    // block it on this thread and take back one raised by our own write.
    sigset_t pipe_signal, old_mask, pending;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    ::sigpending(&pending);
    // Notes a SIGPIPE that was already waiting before our write. It is not ours to consume, and a
    // second one would merge with it.
    const bool was_pending = ::sigismember(&pending, SIGPIPE) == 1;
    bool ok = true;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // A write interrupted by a signal handler may take only part: if 4 of 10 bytes went out,
        // the loop continues with the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // errno still belongs to the failed write, because the loop breaks straight to this test. The
    // zero timeout makes sigtimedwait return at once if no signal is there.
    if (!ok && errno == EPIPE && !was_pending) {
        const timespec zero{};
        while (::sigtimedwait(&pipe_signal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    return ok;
}

// The order matters: reaping first would wait for the child to end by itself and then free the
// number that kill_group needs. A moved-from or already reaped object holds -1 and does nothing.
CapturedProcess::~CapturedProcess() {
    if (pid_ <= 0) return;
    kill_group();
    reap();
}

std::optional<std::string> signal_name(int signal) {
    // sigabbrev_np gives the name without its prefix, "KILL" for 9, and null for an unknown
    // number.
    if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
    return std::nullopt;
}

// The result has three layers: an error, an empty optional while the child runs, or its status.
std::expected<std::optional<std::uint32_t>, std::string> CapturedProcess::try_wait() const {
    auto end = try_end();
    if (!end) return std::unexpected(std::move(end.error()));
    if (!*end) return std::nullopt;
    return (*end)->status;
}

// Looks before checking the deadline, so a limit of zero still tests once. It polls every 5 ms and
// may overrun the limit by about one sleep; the steady clock keeps wall-clock changes from
// affecting it.
std::optional<std::uint32_t> CapturedProcess::wait_for(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto state = try_wait();
        if (!state) return std::nullopt;
        if (*state) return **state;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::expected<std::optional<ProcessEnd>, std::string> CapturedProcess::try_end() const {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie: its pid, which is also its group's
    // id, stays taken until reap().
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR) return std::unexpected(std::string(std::strerror(errno)));
    }
    // With WNOHANG, waitid also succeeds when nothing has ended; si_pid staying 0 is what tells
    // that case apart.
    if (info.si_pid == 0) return std::nullopt;
    if (info.si_code == CLD_EXITED) return ProcessEnd{static_cast<std::uint32_t>(info.si_status), 0};
    // Here si_status is the signal, not an exit code: SIGKILL, 9, becomes status 137. A program
    // that itself exits with 137 has the same status but signal 0.
    return ProcessEnd{static_cast<std::uint32_t>(128 + info.si_status), info.si_status};
}

void CapturedProcess::kill_group() const {
    // Essential, because kill treats such numbers specially: with -1, the second call would signal
    // every process this one may signal, and 0 would mean our own group.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL); // the child itself, whatever became of its group
}

// Blocks without a time limit, so a child that may not end by itself must be killed first.
void CapturedProcess::reap() {
    if (pid_ <= 0) return;
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The system may now reuse the number, so forgetting it turns later kill_group and reap calls
    // into no-ops.
    pid_ = -1;
}

std::expected<StartedProcess, StartError> start_captured(const CapturedCommand& command) {
    // Checked up front so that a missing folder is reported as such; from the spawn it would come
    // back as ENOENT and look like a missing program.
    if (command.working_dir && ::access(command.working_dir->c_str(), X_OK) != 0) {
        return std::unexpected(StartError{
            false, "cannot enter the working folder `" + command.working_dir->string() + "`: " + std::strerror(errno)});
    }
    Pipe out, err, stop, in;
    // errno is read while the return value is built, before the destructors close the pipes
    // already opened.
    if (!open_pipe(out) || !open_pipe(err) || !open_pipe(stop)) return std::unexpected(system_error(errno));
    if (command.stdin_pipe && !open_pipe(in)) return std::unexpected(system_error(errno));

    SpawnActions actions;
    // The copies dup2 makes lack close-on-exec, so the child keeps just its three standard streams
    // while the original pipe ends close at exec.
    if (command.stdin_pipe)
        ::posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), STDIN_FILENO);
    else
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
    // Runs in the child before exec, so a relative program path containing a '/' is resolved from
    // the new folder.
    if (command.working_dir)
        ::posix_spawn_file_actions_addchdir_np(actions.get(), command.working_dir->c_str());

    // Its own process group, so a deadline can stop what it started too; a
    // clean signal state, whatever this process blocks or ignores.
    SpawnAttributes attributes;
    // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default by name.
    // The process group of 0 set below means "use the child's own pid", which is what lets
    // kill_group address the group as -pid.
    sigset_t none, defaults;
    ::sigemptyset(&none);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
    ::posix_spawnattr_setsigmask(attributes.get(), &none);
    ::posix_spawnattr_setsigdefault(attributes.get(), &defaults);

    std::vector<std::string> argv_texts;
    argv_texts.reserve(command.args.size() + 1);
    argv_texts.push_back(command.program);
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = child_environment(command.env);
    // A name in both lists stays: with A in unset_env and A=1 in env, the child sees A=1.
    std::erase_if(env_texts, [&](const std::string& entry) {
        const std::string_view name = std::string_view(entry).substr(0, entry.find('='));
        return std::ranges::find(command.unset_env, name) != command.unset_env.end() &&
               std::ranges::none_of(command.env, [&](const auto& set) { return set.first == name; });
    });
    // Pointers are taken only after the erase, which moves strings; from here to the spawn neither
    // list of texts may change.
    std::vector<char*> argv = exec_pointers(argv_texts);
    std::vector<char*> envp = exec_pointers(env_texts);

    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, command.program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
    // posix_spawnp returns its error code directly, so rc is used here and not errno.
    if (rc != 0) return std::unexpected(system_error(rc));

    // From here this object owns the child, so any later return without handing it over kills and
    // reaps it.
    StartedProcess started{CapturedProcessAccess::process(pid), {}, {}, {}, {}};
    in.read.reset(-1); // the child holds its own copy; ours would keep the pipe open
    // Each reader gets its own copy of the stop pipe's read end, because each closes its own and
    // may do so on a different thread.
    int out_stop = ::fcntl(stop.read.get(), F_DUPFD_CLOEXEC, 0);
    int err_stop = ::fcntl(stop.read.get(), F_DUPFD_CLOEXEC, 0);
    if (out_stop < 0 || err_stop < 0) {
        // Saved first, since the close calls below may change errno.
        int code = errno;
        if (out_stop >= 0) ::close(out_stop);
        if (err_stop >= 0) ::close(err_stop);
        return std::unexpected(system_error(code)); // the process object stops and reaps the child
    }
    // The parent's ends are released only now that nothing can fail. The write ends of out and err
    // stay behind and close on return; kept open here, they would prevent readers from ever
    // reaching the end of output.
    CapturedProcessAccess::set(started.out, out.read.release(), out_stop);
    CapturedProcessAccess::set(started.err, err.read.release(), err_stop);
    CapturedProcessAccess::set(started.stop, stop.write.release());
    if (command.stdin_pipe) CapturedProcessAccess::set(started.in, in.write.release());
    return started;
}

} // namespace tallowin::platform
