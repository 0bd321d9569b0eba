#pragma once
// Serving one connection of a machine's page server: one request read within
// its limits, checked, handed to the machine, its pending and streamed answers
// followed, the answer written, the connection closed. Includes asio: for the
// page server's .cpp files and tests only.

#include "zemlar-workload/machine_http/page_checks.hpp"
#include "zemlar-workload/machine_http/wire.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace zemlar_workload::machine_http {

// The machine's answer, or the error text it gave instead.
using Answer = std::expected<Response, std::string>;

// Where page requests reach the machine (holding its lock for each ask). An
// ask completes exactly once, from any thread; serving waits for it even when
// the page server drops the connection, so an ask must not hang.
class PageMachine {
  public:
    virtual ~PageMachine() = default;
    virtual void ask(Request request, std::function<void(Answer)> done) = 0;
};

struct ServeLimits {
    std::chrono::milliseconds head_time{10'000};
    std::uint64_t body_cap = 10'485'760;
    std::chrono::milliseconds body_time{30'000};
    std::chrono::milliseconds pending_budget{30'000};
    std::chrono::milliseconds stream_limit{900'000};
    std::uint64_t pending_floor_ms = 10;
    std::uint64_t stream_floor_ms = 100;
};

// How serving ended when it did not end with an answer written and closed.
struct ServeError {
    enum class Kind : std::uint8_t { unexpected_eof, write_zero, io };
    Kind kind = Kind::io;
    std::string message;
};

struct MachineHttp {
    // `read_ahead`: what the server read of the connection already, taken as
    // its first bytes; `read_to_end`: the client sent nothing after them.
    [[nodiscard]] static asio::awaitable<std::expected<void, ServeError>>
    serve(asio::ip::tcp::socket connection, std::shared_ptr<PageMachine> machine,
          std::shared_ptr<const machine_pages::PageServer> server, ServeLimits limits = {},
          std::string read_ahead = {}, bool read_to_end = false);
};

} // namespace zemlar_workload::machine_http
