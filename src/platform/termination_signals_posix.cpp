/*
 * Turns a signal into an ordinary call on an ordinary thread. note_signal writes the signal's
 * number as one byte into a pipe, and the reader thread, blocked on the other end, turns the byte
 * back into a name and calls on_signal. Set-up runs pipe, process-wide descriptor, thread,
 * handlers, so that a reader exists before the first byte can be written. An early return from
 * install() drops Impl, whose destructor undoes just the steps that were reached.
 */
#include "platform/termination_signals.hpp"

#include "base/thread.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace tallowin::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};

// The pipe's write end, for the signal handler: a handler can reach nothing
// but process-wide state, and writing one byte is all it does.
std::atomic<int> g_wake_fd{-1};

// The interrupted code may be between a failed call and its look at errno, so write() must not
// leave its own value there.
extern "C" void note_signal(int signal) {
    const int saved_errno = errno;
    if (const int fd = g_wake_fd.load(); fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved_errno;
}

std::string_view signal_name(int signal) { return signal == SIGTERM ? "SIGTERM" : "SIGHUP"; }

struct Pipe {
    int read_fd = -1, write_fd = -1;
    ~Pipe() {
        if (read_fd >= 0) ::close(read_fd);
        if (write_fd >= 0) ::close(write_fd);
    }
};

} // namespace

struct TerminationSignals::Impl {
    Pipe pipe;
    // Entry i holds the former action of kSignals[i]. If the second sigaction fails, installed is
    // 1 and only SIGTERM is put back.
    struct sigaction before[std::size(kSignals)] = {};
    std::size_t installed = 0;
    bool owns_wake_fd = false;
    std::jthread reader;

    ~Impl() {
        for (std::size_t i = 0; i < installed; ++i) ::sigaction(kSignals[i], &before[i], nullptr);
        // Left alone when install() lost the claim, as the descriptor then belongs to another
        // instance.
        if (owns_wake_fd) g_wake_fd.store(-1);
        if (reader.joinable()) {
            const unsigned char stop = 0;  // no signal is numbered 0
            while (::write(pipe.write_fd, &stop, 1) < 0 && errno == EINTR) {
            }
            // Joined here, before the members go, because the thread reads from a descriptor that
            // ~Pipe closes.
            reader.join();
        }
    }
};

TerminationSignals::TerminationSignals(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TerminationSignals::~TerminationSignals() = default;

base::Result<std::unique_ptr<TerminationSignals>> TerminationSignals::install(Handler on_signal) {
    auto impl = std::make_unique<Impl>();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return base::fail(std::string("the signal pipe could not be made: ") + std::strerror(errno));
    impl->pipe.read_fd = fds[0];
    impl->pipe.write_fd = fds[1];
    // A full pipe drops the byte instead of blocking the handler.
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    int none = -1;
    if (!g_wake_fd.compare_exchange_strong(none, fds[1]))
        return base::fail("termination signals are already being watched");
    impl->owns_wake_fd = true;

    try {
        impl->reader = base::spawn_named("signals", [fd = fds[0], on_signal = std::move(on_signal)](std::stop_token) {
            for (;;) {
                unsigned char byte = 0;
                const ssize_t n = ::read(fd, &byte, 1);
                if (n < 0 && errno == EINTR) continue;
                // Byte 0 is the stop mark from ~Impl; a closed pipe or a read error ends the
                // thread too.
                if (n != 1 || byte == 0) return;
                on_signal(signal_name(byte));
            }
        });
    } catch (const std::system_error& e) {
        return base::fail(std::string("the signal thread could not be started: ") + e.what());
    }

    struct sigaction action = {};
    action.sa_handler = note_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        if (::sigaction(signal, &action, &impl->before[impl->installed]) != 0)
            return base::fail(std::string("the handler of ") + std::string(signal_name(signal)) +
                              " could not be set: " + std::strerror(errno));
        ++impl->installed;
    }
    return std::make_unique<TerminationSignals>(std::move(impl));
}

} // namespace tallowin::platform
