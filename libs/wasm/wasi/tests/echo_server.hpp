/*
 * Binds a loopback listener in the constructor, then hands one accepted client to a background
 * thread that echoes until the connection ends. The port is known before the thread starts, so a
 * test may connect as soon as the constructor returns.
 */
#pragma once
// A real loopback TCP echo server for one connection: sends back what it reads
// until the peer closes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

namespace wasm::wasi::test_support {

class EchoServer {
public:
    EchoServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // The bind asked for port 0, so the kernel chose a free one; getsockname reads it back in
        // network byte order.
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        ::listen(m_fd, 4);
        m_thread = std::thread([this] {
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            char buf[4096];
            ssize_t n;
            while ((n = ::recv(c, buf, sizeof buf, 0)) > 0)
                ::send(c, buf, size_t(n), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    // Shutting the listener down wakes a thread still blocked in accept. A connected client must
    // close or shut down its side first, or join waits on recv.
    ~EchoServer() {
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    // The thread captures this, so the object must stay at one address.
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;
    [[nodiscard]] uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

} // namespace wasm::wasi::test_support
