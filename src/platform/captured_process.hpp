#pragma once
// A helper program whose output is captured: it starts in a process group of
// its own with standard input from the null device (or a pipe the caller
// writes) and standard output and error on pipes, so a caller can read both,
// poll for its end and stop it together with everything it started.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::platform {

struct CapturedCommand {
    std::string program; // looked up on PATH when it has no '/'
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    std::vector<std::pair<std::string, std::string>> env; // set on top of this process's environment
    std::vector<std::string> unset_env; // inherited variables the child must not see (`env` still sets them)
    bool stdin_pipe = false; // standard input from `StartedProcess::in` instead of the null device
};

struct StartError {
    bool not_found = false; // the program does not exist (ENOENT)
    std::string reason;     // the system's sentence for the failure
};

// Raised once by the caller to make every reader of the child's pipes give up.
class StopSwitch {
public:
    StopSwitch() = default;
    StopSwitch(StopSwitch&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    StopSwitch& operator=(StopSwitch&& other) noexcept;
    ~StopSwitch();
    void raise();

private:
    friend struct CapturedProcessAccess;
    int fd_ = -1; // write end of a pipe whose read ends the readers watch
};

// The read end of one output pipe, with its own copy of the stop watch; it may
// move to a reader thread and outlive the process object.
class OutputPipe {
public:
    OutputPipe() = default;
    OutputPipe(OutputPipe&& other) noexcept;
    OutputPipe& operator=(OutputPipe&& other) noexcept;
    ~OutputPipe();

    // Waits for bytes and reads some of them (interrupted reads are retried).
    // 0 at the end of the stream, after a read error, or once the switch is raised.
    std::size_t read(std::span<char> buffer);

private:
    friend struct CapturedProcessAccess;
    int fd_ = -1;
    int stop_fd_ = -1;
};

// The write end of the child's input pipe; closing it ends the child's input.
class InputPipe {
public:
    InputPipe() = default;
    InputPipe(InputPipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InputPipe& operator=(InputPipe&& other) noexcept;
    ~InputPipe();

    // Writes all of `bytes` (blocking while the pipe is full); false when the
    // child stopped reading. Never raises SIGPIPE.
    bool write_all(std::string_view bytes);
    void close();

private:
    friend struct CapturedProcessAccess;
    int fd_ = -1;
};

// How a child ended: the status it exited with, or the signal that ended it.
struct ProcessEnd {
    std::uint32_t status = 0; // the exit status, or 128 + the signal
    int signal = 0;           // the signal that ended it; 0 when it exited
    friend bool operator==(const ProcessEnd&, const ProcessEnd&) = default;
};

// "SIGKILL" for 9 and the like; none for a number the system names no signal.
[[nodiscard]] std::optional<std::string> signal_name(int signal);

// The started child. It stays a zombie until `reap` so its group id cannot be
// reused while the group is being stopped.
class CapturedProcess {
public:
    CapturedProcess(CapturedProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    CapturedProcess& operator=(CapturedProcess&&) = delete;
    // Stops the group and reaps the child when the caller has not.
    ~CapturedProcess();

    // The exit status once the child has ended (128 + the signal when a signal
    // ended it); nothing while it runs; an error sentence when the wait fails.
    [[nodiscard]] std::expected<std::optional<std::uint32_t>, std::string> try_wait() const;
    // The same, telling a signal's end from an exit.
    [[nodiscard]] std::expected<std::optional<ProcessEnd>, std::string> try_end() const;
    // The exit status once the child has ended, looked for until `limit`;
    // nothing when it still runs then or the wait fails.
    [[nodiscard]] std::optional<std::uint32_t> wait_for(std::chrono::milliseconds limit) const;
    // Kills the child and every process of its group; failures are ignored.
    void kill_group() const;
    // Waits for the child to end and collects it.
    void reap();

private:
    friend struct CapturedProcessAccess;
    explicit CapturedProcess(int pid) : pid_(pid) {}
    int pid_ = -1;
};

struct StartedProcess {
    CapturedProcess process;
    OutputPipe out;
    OutputPipe err;
    StopSwitch stop;
    InputPipe in; // open only with `stdin_pipe`
};

[[nodiscard]] std::expected<StartedProcess, StartError> start_captured(const CapturedCommand& command);

} // namespace tallowin::platform
