#pragma once
// A TCP server on 127.0.0.1 standing in for a granted site's far end.

#include "base/rt_asio.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zemlar_workload::testing {

// Sends back every byte it gets on the one connection it takes; keeps what it saw.
class LoopbackEchoServer {
  public:
    LoopbackEchoServer() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
        thread_ = std::jthread([this] {
            std::error_code ec;
            asio::ip::tcp::socket peer(io_);
            acceptor_.accept(peer, ec);
            std::array<uint8_t, 4096> buf{};
            while (!ec) {
                const size_t n = peer.read_some(asio::buffer(buf), ec);
                if (ec) break;
                {
                    std::lock_guard lock(mutex_);
                    seen_.append(buf.begin(), buf.begin() + ptrdiff_t(n));
                }
                asio::write(peer, asio::buffer(buf.data(), n), ec);
            }
            ended_.store(true);
        });
    }
    // A connection of its own ends an accept still waiting, so a server no
    // one reached lets its thread go too.
    ~LoopbackEchoServer() {
        std::error_code ec;
        asio::ip::tcp::socket waker(io_);
        waker.connect({asio::ip::address_v4::loopback(), port()}, ec);
        waker.close(ec);
        acceptor_.close(ec);
    }
    [[nodiscard]] uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // The machine's side closed the connection.
    [[nodiscard]] bool ended() const { return ended_.load(); }
    [[nodiscard]] std::string seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    mutable std::mutex mutex_;
    std::string seen_;
    std::atomic<bool> ended_{false};
    std::jthread thread_;
};

// Sends back every datagram it gets; keeps what it saw.
class LoopbackUdpEcho {
  public:
    LoopbackUdpEcho() : socket_(io_, {asio::ip::address_v4::loopback(), 0}) {
        thread_ = std::jthread([this] {
            std::array<uint8_t, 2048> buf{};
            for (;;) {
                std::error_code ec;
                asio::ip::udp::endpoint from;
                const size_t n = socket_.receive_from(asio::buffer(buf), from, 0, ec);
                if (ec || stopping_.load()) return;
                {
                    std::lock_guard lock(mutex_);
                    seen_.append(buf.begin(), buf.begin() + ptrdiff_t(n));
                }
                socket_.send_to(asio::buffer(buf.data(), n), from, 0, ec);
            }
        });
    }
    // A datagram of its own wakes the waiting receive to see the stop.
    ~LoopbackUdpEcho() {
        stopping_.store(true);
        std::error_code ec;
        asio::ip::udp::socket waker(io_, {asio::ip::address_v4::loopback(), 0});
        waker.send_to(asio::buffer("x", 1), socket_.local_endpoint(), 0, ec);
        thread_.join();
    }
    [[nodiscard]] uint16_t port() const { return socket_.local_endpoint().port(); }
    [[nodiscard]] std::string seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    asio::io_context io_;
    asio::ip::udp::socket socket_;
    mutable std::mutex mutex_;
    std::string seen_;
    std::atomic<bool> stopping_{false};
    std::jthread thread_;
};

} // namespace zemlar_workload::testing
