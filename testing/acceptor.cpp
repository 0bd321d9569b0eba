/*
 * Accepts connections on one thread and serves each on another until the destructor stops them. An
 * eventfd carries the stop signal: it is polled beside the listening socket and handed to each
 * serve call. `mu_` guards the live descriptors, both counters and the growing thread list, and
 * `cv_` is notified when a counter moves.
 */
#include "testing/acceptor.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace testing_support::detail {

Acceptor::Acceptor(int listen_fd, Serve serve) : listen_fd_(listen_fd), serve_(std::move(serve)) {
    std::signal(SIGPIPE, SIG_IGN); // a client that hangs up must not kill the test
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) {
        std::perror("testing_support: eventfd");
        std::abort();
    }
    // Started last, because accept_loop polls `stop_fd_` at once.
    acceptor_ = std::thread([this] { accept_loop(); });
}

Acceptor::~Acceptor() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(stop_fd_, &one, sizeof one);
    // Joining the acceptor first fixes `threads_`, so it can be walked without the lock. The lock
    // must be free by then, as serve_one takes it to finish.
    acceptor_.join();
    {
        std::lock_guard lock(mu_);
        for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
    }
    // No new thread can start now that the acceptor is gone.
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
    ::close(stop_fd_);
}

void Acceptor::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before accepting, so a pending connection is not taken once stopping has begun.
        if (fds[1].revents != 0) return;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mu_);
        int number = ++accepted_;
        // Recorded before its thread starts, so serve_one always finds the descriptor to erase.
        live_.push_back(fd);
        cv_.notify_all();
        threads_.emplace_back([this, fd, number] { serve_one(fd, number); });
    }
}

void Acceptor::serve_one(int fd, int number) {
    serve_(fd, number, stop_fd_);
    std::lock_guard lock(mu_);
    live_.erase(std::remove(live_.begin(), live_.end(), fd), live_.end());
    // Closed under the lock, so the destructor never shuts down a number the
    // kernel has already handed to someone else.
    ::close(fd);
    ++closed_;
    cv_.notify_all();
}

int Acceptor::accepted() const {
    std::lock_guard lock(mu_);
    return accepted_;
}

int Acceptor::open() const {
    std::lock_guard lock(mu_);
    return accepted_ - closed_;
}

bool Acceptor::wait_for_closed(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return closed_ >= count; });
}

void Acceptor::for_each_open(const std::function<void(int)>& fn) const {
    std::lock_guard lock(mu_);
    for (int fd : live_) fn(fd);
}

} // namespace testing_support::detail
