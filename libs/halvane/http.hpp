#pragma once
// The HTTP client the providers share: libcurl's multi interface on one
// thread of its own ("tallowin-http") per client. HTTP/1.1 and HTTP/2 over
// TLS with the system's certificates.
//
// Why a thread and not the obrix-rt workers: a curl multi handle must be
// driven by one thread at a time, and curl_multi_poll + curl_multi_wakeup give
// an idle-free loop without gluing every socket into asio. Bodies are handed
// to the consumer as raw bytes; parsing runs on the consumer's thread, so the
// I/O thread only copies. A consumer that falls behind pauses its transfer
// (curl stops reading the socket) instead of buffering without bound.
//
// Shared with the pixel-art model client, which reaches a local server
// through it; curl is not included here.

#include "halvane/provider.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane::http {

// A response head line "Name: value" as its name and its value without the
// blanks and line end around it; nothing for a status line or a blank line.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> header_field(std::string_view line);

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds request_timeout{300'000}; // a whole one-shot exchange
    std::chrono::milliseconds idle_timeout{120'000};    // a stream that sends nothing for this long
    std::string ca_file; // extra trust for tests; empty = system certificates
    RetryPolicy retry;   // what the calls on this client retry, and how long they wait
};

struct Request {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // sent in this order
    std::string body;                                         // POSTed as it stands
    bool get = false;                                         // a GET without a body instead
    bool put = false;                                         // a PUT of the body instead
    bool del = false;                                         // a DELETE without a body instead (perform_once)
    // Runs as long as bytes keep coming: the idle limit instead of the whole-request one.
    bool stream = false;
    // Overrides the client's connect limit (services on the local link answer at once or never).
    std::optional<std::chrono::milliseconds> connect_timeout;
};

// The transport's words for a body past kMaxReadBytes.
[[nodiscard]] std::string body_too_large();

// How long an answer's "Retry-After" asks to wait (delay seconds or an HTTP
// date, counted from `now`); nullopt without a readable one.
[[nodiscard]] std::optional<std::chrono::milliseconds>
retry_after(const std::vector<std::pair<std::string, std::string>>& headers, std::chrono::system_clock::time_point now);

struct Transfer; // shared between the curl thread and the consumer

// One request in flight. Dropping it abandons the transfer; a connection with
// an unfinished body is closed rather than reused.
class Exchange {
public:
    struct Head {
        enum class State : std::uint8_t { Pending, Ready, Failed };
        State state = State::Pending;
        std::uint16_t status = 0;
        std::vector<std::pair<std::string, std::string>> headers; // names as sent, in order
        std::string error; // the transport's description, when Failed
    };
    struct Body {
        enum class State : std::uint8_t { Pending, Data, End, Failed };
        State state = State::Pending;
        std::string error;
    };

    Exchange() = default;
    Exchange(std::shared_ptr<class Client> client, std::shared_ptr<Transfer> transfer);
    Exchange(Exchange&&) noexcept;
    Exchange& operator=(Exchange&&) noexcept;
    ~Exchange();

    [[nodiscard]] Head poll_head(const Waker& wake);
    // Appends the bytes that arrived to `out` (State::Data).
    [[nodiscard]] Body poll_body(std::string& out, const Waker& wake);

private:
    void release();
    std::shared_ptr<class Client> client_;
    std::shared_ptr<Transfer> transfer_;
};

// One whole exchange read by polling, for short side requests such as
// fetching credentials inside a call: it obeys the call's waker, and dropping
// it abandons the exchange.
class Fetch {
  public:
    struct Answer {
        std::uint16_t status = 0;
        std::string body;
    };
    explicit Fetch(Exchange exchange) : exchange_(std::move(exchange)) {}
    // The answer or the transport's error; nullopt while it is not ready.
    [[nodiscard]] std::optional<std::expected<Answer, std::string>> poll(const Waker& wake);

  private:
    Exchange exchange_;
    Answer answer_;
    bool head_ = false;
};

class Client : public std::enable_shared_from_this<Client> {
public:
    // Fails with the reason when curl cannot be set up.
    [[nodiscard]] static std::expected<std::shared_ptr<Client>, std::string> create(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends now; the caller decides when (providers wait for the first poll).
    [[nodiscard]] Exchange start(Request request);
    // Calls `wake` once, on the client's thread, at `when` (a call waiting to retry).
    void wake_at(std::chrono::steady_clock::time_point when, Waker wake);
    [[nodiscard]] const RetryPolicy& retry_policy() const { return options_.retry; }

    struct Engine;

private:
    explicit Client(ClientOptions options);
    friend class Exchange;
    ClientOptions options_;
    // Shared with the curl thread, which may outlive the client when a waker
    // running on it drops the last reference.
    std::shared_ptr<Engine> engine_;
};

} // namespace halvane::http
