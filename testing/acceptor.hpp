#pragma once
// The connection handling both loopback servers share: accept on a thread of
// its own, serve each connection on another, count them, and on destruction
// wake every thread, shut the open sockets down and join. Internal.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testing_support::detail {

class Acceptor {
public:
    // Serves one connection; the Acceptor closes `fd` when it returns.
    // `stop_fd` becomes readable when the server stops.
    using Serve = std::function<void(int fd, int number, int stop_fd)>;

    // Takes ownership of the listening socket.
    Acceptor(int listen_fd, Serve serve);
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    [[nodiscard]] int accepted() const;
    [[nodiscard]] int open() const;
    bool wait_for_closed(int count, std::chrono::milliseconds timeout);
    // Calls `fn(fd)` for every open connection, under the lock.
    void for_each_open(const std::function<void(int)>& fn) const;

private:
    void accept_loop();
    void serve_one(int fd, int number);

    int listen_fd_;
    int stop_fd_;
    Serve serve_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<int> live_;
    int accepted_ = 0;
    int closed_ = 0;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace testing_support::detail
