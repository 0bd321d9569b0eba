#pragma once
// An asio io_context served on a thread of its own, for the loopback sites of
// the machine network's tests.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>

namespace tallowin::machines::net_tests {

class IoThread {
  public:
    IoThread() : m_thread([this] { m_io.run(); }) {}
    ~IoThread() { stop(); }
    // Before the sockets it serves go: a socket must go before the io_context
    // it was made on, and while no thread runs its handlers.
    void stop() {
        m_work.reset();
        m_io.stop();
        if (m_thread.joinable()) m_thread.join();
    }
    asio::io_context& io() { return m_io; }

  private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_work = asio::make_work_guard(m_io);
    std::thread m_thread;
};

} // namespace tallowin::machines::net_tests
