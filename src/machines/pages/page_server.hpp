#pragma once
// A machine's pages on the loopback address: a port the system picks and a
// 64-hex key, both new at every start, at most 64 connections served at once,
// each by the page layer, asking the machine one request at a time. A
// connection is served once its whole request head is in; idle and slow ones
// are closed soon and never hold the server's room.
// Dropping the handle stops it: every connection closes, and requests that
// wait for the machine are dropped with them.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace zemlar_workload::machine_http {
class PageMachine;
}

namespace tallowin::machines::machine_pages {

inline constexpr int kMostPageClients = 64;

class PageServer {
  public:
    struct Running;
    explicit PageServer(std::unique_ptr<Running> running);
    PageServer(PageServer&&) noexcept;
    PageServer& operator=(PageServer&&) noexcept;
    ~PageServer();

    [[nodiscard]] std::uint16_t port() const;
    [[nodiscard]] const std::string& key() const;
    // "http://127.0.0.1:<port>/?tallowin_key=<key>": what the owner's browser opens.
    [[nodiscard]] std::string address() const;
    // "http://127.0.0.1:<port>/": the pages as the screen names them, never with the key.
    [[nodiscard]] std::string page() const;

  private:
    std::unique_ptr<Running> m_running;
};

// The sentence when the listener cannot be bound or the key not drawn.
[[nodiscard]] std::expected<PageServer, std::string>
start(std::shared_ptr<zemlar_workload::machine_http::PageMachine> machine);

} // namespace tallowin::machines::machine_pages
