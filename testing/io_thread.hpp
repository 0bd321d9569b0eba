#pragma once
// An io_context served on a thread of its own, for loopback sites in tests.
// The site that holds one stops it first and declares it first: its sockets
// must go while their io_context still stands, and no handler may run while
// the site's other members go.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>

namespace testing_support {

class IoThread {
  public:
    IoThread() : m_thread([this] { m_io.run(); }) {}
    ~IoThread() { stop(); }
    IoThread(const IoThread&) = delete;
    IoThread& operator=(const IoThread&) = delete;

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

} // namespace testing_support
