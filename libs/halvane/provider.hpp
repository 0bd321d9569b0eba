#pragma once
// The provider interface every back end implements, with its configuration
// and the two kinds of call it returns.
//
// Calls are lazy: `chat` and `chat_stream` only prepare; nothing is sent until
// the call or stream is first polled (or waited on). Dropping a call or a
// stream abandons it and closes its connection.
//
// Two ways to drive them:
//   - from a plain thread, block: `call.wait()`, `stream.next()`;
//   - from asynchronous code, poll with a waker: a Pending result promises one
//     call of the waker (from any thread) when polling again can progress.
//     The waker must not drop the call or stream inline.

#include "halvane/error.hpp"
#include "halvane/types.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvane {

using Waker = std::function<void()>;

// The most a provider holds of one answer body or one streamed line; more
// ends the call with a transport error naming this limit.
inline constexpr std::size_t kMaxReadBytes = std::size_t{16} << 20;
using ChatResult = std::expected<ChatReply, AiError>;
using StreamItem = std::expected<StreamEvent, AiError>;

// Items waiting for a stream's consumer. A vector that is reset once drained,
// so a stream that hands out one item at a time allocates nothing here.
class ItemQueue {
public:
    void push_back(StreamItem item) { items_.push_back(std::move(item)); }
    [[nodiscard]] bool empty() const { return head_ == items_.size(); }
    [[nodiscard]] std::size_t size() const { return items_.size() - head_; }
    [[nodiscard]] const StreamItem& back() const { return items_.back(); }
    [[nodiscard]] StreamItem take_front() {
        StreamItem item = std::move(items_[head_++]);
        if (head_ == items_.size()) {
            items_.clear();
            head_ = 0;
        }
        return item;
    }
    [[nodiscard]] auto begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
    [[nodiscard]] auto end() const { return items_.end(); }

private:
    std::vector<StreamItem> items_;
    std::size_t head_ = 0;
};

// The deferred result of a one-shot chat.
class ChatCall {
public:
    class Body {
    public:
        virtual ~Body() = default;
        // The result, or nullopt while it is not ready (the waker will be called).
        virtual std::optional<ChatResult> poll(const Waker& wake) = 0;
    };

    explicit ChatCall(std::unique_ptr<Body> body);
    ChatCall(ChatCall&&) noexcept;
    ChatCall& operator=(ChatCall&&) noexcept;
    ~ChatCall();

    [[nodiscard]] static ChatCall ready(ChatResult result);

    // Polling after the result was handed out is a programming error.
    [[nodiscard]] std::optional<ChatResult> poll(const Waker& wake);
    // Blocks the calling thread until the call ends.
    [[nodiscard]] ChatResult wait();

private:
    std::unique_ptr<Body> body_;
    bool finished_ = false;
};

// The items of a streamed chat: events, then at most one error, then the end.
class EventStream {
public:
    struct Poll {
        enum class State : std::uint8_t { Pending, Ready, End };
        State state = State::Pending;
        std::optional<StreamItem> item; // set when Ready

        [[nodiscard]] static Poll pending() { return {}; }
        [[nodiscard]] static Poll end() { return {State::End, std::nullopt}; }
        [[nodiscard]] static Poll ready(StreamItem item) { return {State::Ready, std::move(item)}; }
    };

    class Source {
    public:
        virtual ~Source() = default;
        virtual Poll poll_next(const Waker& wake) = 0;
    };

    explicit EventStream(std::unique_ptr<Source> source);
    EventStream(EventStream&&) noexcept;
    EventStream& operator=(EventStream&&) noexcept;
    ~EventStream();

    // A stream whose only item is `error`.
    [[nodiscard]] static EventStream failed(AiError error);

    // After the end, or after an error item, every poll gives the end.
    [[nodiscard]] Poll poll_next(const Waker& wake);
    // Blocks until the next item; nullopt at the end.
    [[nodiscard]] std::optional<StreamItem> next();

    struct Parking; // lets next() sleep until a waker fires

private:
    std::unique_ptr<Source> source_;
    bool ended_ = false;
    std::shared_ptr<Parking> parking_; // made by the first next(), then reused
    Waker parked_waker_;
};

struct ProviderCredentials {
    struct None {};
    struct ApiKey {
        std::string key;
    };
    struct Aws {
        std::string region;
        std::optional<std::string> access_key;
        std::optional<std::string> secret_key;
        std::optional<std::string> session_token;
        bool use_default_provider = false; // the AWS default credential chain
    };
    std::variant<None, ApiKey, Aws> value;

    [[nodiscard]] static ProviderCredentials none() { return {None{}}; }
    [[nodiscard]] static ProviderCredentials api_key(std::string key) { return {ApiKey{std::move(key)}}; }
};

struct RetryPolicy {
    std::vector<std::uint16_t> statuses{429, 500, 502, 503, 504};
    std::uint32_t max_retries = 3;
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds max_delay{30000};
    double factor = 2.0;
};

struct ProviderConfig {
    std::string model;                  // used when a request names none
    std::optional<std::string> base_url; // the endpoint root
    ProviderCredentials credentials;
    RetryPolicy retry;
    std::chrono::milliseconds connect_timeout{30'000};
    std::chrono::milliseconds request_timeout{300'000}; // connect to the end of the body of a one-shot call
    // A stream has no whole-request limit: it ends when nothing arrives for this long.
    std::chrono::milliseconds idle_timeout{120'000};
    std::vector<std::pair<std::string, std::string>> extra_headers;
    double default_temperature = 0.7;
    std::uint32_t default_max_tokens = 4096;

    ProviderConfig(std::string model_, ProviderCredentials credentials_)
        : model(std::move(model_)), credentials(std::move(credentials_)) {}
};

class ChatProvider {
public:
    virtual ~ChatProvider() = default;
    // The short lower-case name the provider uses in its errors.
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Small capability codes; 2 means the provider's models read pictures.
    [[nodiscard]] virtual std::span<const std::uint8_t> capabilities() const = 0;
    [[nodiscard]] virtual ChatCall chat(ChatRequest request) const = 0;
    [[nodiscard]] virtual EventStream chat_stream(ChatRequest request) const = 0;
};

} // namespace halvane
