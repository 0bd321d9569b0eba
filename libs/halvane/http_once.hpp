#pragma once
// One blocking exchange on a curl easy handle of its own, for callers on a
// worker thread that want the whole answer at once (the hosted REST calls).
// It takes the streaming client's Request; nothing is shared or kept between
// calls, so two threads never wait for each other here.
//
// Every status is an answer. A 2xx body longer than `max_body` fails as too
// large; of any other status only the first `max_error_body` bytes are read.
// Redirects are followed up to `max_redirects`, never from https to another
// scheme; curl drops the authorization header when a redirect leaves the
// first scheme, host or port.

#include "halvane/http.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace halvane::http {

struct OnceLimits {
    std::chrono::milliseconds timeout{25'000}; // the whole exchange, connecting included
    std::size_t max_body = 4u << 20;
    std::size_t max_error_body = 64u << 10;
    long max_redirects = 0;
    std::string user_agent;
    std::string ca_file; // extra trust for tests; empty = system certificates
    // For tests, like `ca_file`: "host:port:address:port" sends a name's
    // connections to a loopback server while the name is still the one checked.
    std::vector<std::string> connect_to;
    // Asked to stop, the exchange ends within about a second as a transport failure.
    std::stop_token stop;
    // Asks for the body as it is ("accept-encoding: identity") and undoes a
    // compression the server applied all the same; off, the bytes are as sent.
    bool plain_body = false;
};

struct OnceFailure {
    enum class Kind : std::uint8_t { Transport, TimedOut, TooLarge };
    Kind kind = Kind::Transport;
    std::string text; // the transport's description
};

struct OnceAnswer {
    std::uint16_t status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // of the final answer, names as sent
    std::string body;
    // Set when the body stopped early (time limit, cut connection, too large);
    // `body` holds what came before.
    std::optional<OnceFailure> body_failure;
};

// The answer, or the failure that came before any answer.
[[nodiscard]] std::expected<OnceAnswer, OnceFailure> perform_once(const Request& request, const OnceLimits& limits);

} // namespace halvane::http
