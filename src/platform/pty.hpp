#pragma once
// A pseudo-terminal with a program started on its child side (forkpty). The
// master side is split into the parts each thread owns: the reader (output),
// the writer (input), the master (resize) and the child (wait). Dropping the
// writer and the master stops the reader, which releases the last master fd:
// the terminal hangs up and the program gets SIGHUP.

#include "base/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tallowin::platform {

struct PtySize {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    friend bool operator==(const PtySize&, const PtySize&) = default;
};

struct PtyCommand {
    std::string program; // a path, or a name looked up on PATH
    std::vector<std::string> args;
    // Set on top of this process's environment.
    std::vector<std::pair<std::string, std::string>> env;
    // The child's working folder; none keeps this process's.
    std::optional<std::filesystem::path> cwd;
};

namespace detail {
struct PtyFd;
struct PtySignal;
struct PtyOwner;
} // namespace detail

// Output of the program. Blocking; used by one thread.
class PtyReader {
public:
    // Bytes read, or 0 at the end: the program's side closed, the program ended
    // (after what it wrote has been read), or the writer and master were dropped.
    [[nodiscard]] base::Result<std::size_t> read(std::span<std::byte> buffer);
    // The same, but none when no byte came within `wait`.
    [[nodiscard]] base::Result<std::optional<std::size_t>> read_for(std::span<std::byte> buffer,
                                                                    std::chrono::microseconds wait);

private:
    [[nodiscard]] base::Result<std::optional<std::size_t>>
    read_until(std::span<std::byte> buffer, std::optional<std::chrono::steady_clock::time_point> deadline);
    friend struct PtyProcess;
    PtyReader(std::shared_ptr<detail::PtyFd> fd, std::shared_ptr<detail::PtySignal> signal)
        : fd_(std::move(fd)), signal_(std::move(signal)) {}
    std::shared_ptr<detail::PtyFd> fd_;
    std::shared_ptr<detail::PtySignal> signal_;
};

// Input of the program. Never blocks.
class PtyWriter {
public:
    // Bytes the terminal accepted now: fewer than given (maybe 0) when its input
    // buffer is full because the program is not reading. An error once the
    // program's side of the terminal is closed.
    [[nodiscard]] base::Result<std::size_t> write_some(std::span<const std::byte> bytes);
    [[nodiscard]] base::Result<std::size_t> write_some(std::string_view bytes) {
        return write_some(std::as_bytes(std::span(bytes.data(), bytes.size())));
    }

private:
    friend struct PtyProcess;
    explicit PtyWriter(std::shared_ptr<detail::PtyOwner> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<detail::PtyOwner> owner_;
};

// The terminal's size.
class PtyMaster {
public:
    [[nodiscard]] base::Result<void> resize(PtySize size);
    [[nodiscard]] base::Result<PtySize> size() const;
    // Whether typed input is shown: false while a program reads a password
    // (canonical input with echo off). A line editor in raw mode echoes by
    // itself and counts as shown. True when it cannot be told.
    [[nodiscard]] bool echo_on() const;

private:
    friend struct PtyProcess;
    explicit PtyMaster(std::shared_ptr<detail::PtyOwner> owner) : owner_(std::move(owner)) {}
    std::shared_ptr<detail::PtyOwner> owner_;
};

// The started program. `wait` blocks until it ends; the reader then ends once
// it has read what is left.
class PtyChild {
public:
    [[nodiscard]] std::uint32_t pid() const { return pid_; }
    // The exit status (128 + the signal when a signal ended it).
    [[nodiscard]] base::Result<int> wait();

private:
    friend struct PtyProcess;
    PtyChild(std::uint32_t pid, std::shared_ptr<detail::PtySignal> signal) : pid_(pid), signal_(std::move(signal)) {}
    std::uint32_t pid_ = 0;
    bool waited_ = false;
    // Not the terminal itself: a waiter holding it would keep the terminal open
    // and so the program alive.
    std::shared_ptr<detail::PtySignal> signal_;
};

// What spawning gives: each part goes to its owner.
struct PtyProcess {
    PtyReader reader;
    PtyWriter writer;
    PtyMaster master;
    PtyChild child;

    // Opens a pseudo-terminal of `size` and starts the command on it as the
    // leader of a new session with the terminal as its controlling terminal.
    [[nodiscard]] static base::Result<PtyProcess> spawn(const PtyCommand& command, PtySize size);
};

} // namespace tallowin::platform
