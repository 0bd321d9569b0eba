#pragma once
// The exchange every HTTP back end shares, as a lazy one-shot call and as a
// lazy stream: send on the first poll, map a transport failure and a failed
// status to AiError, then hand the body to the back end's reader. Internal.

#include "halvane/http.hpp"
#include "halvane/provider.hpp"
#include "halvane/sse.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace halvane::detail {

// Turns the bytes of a successful streamed body into items.
class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;
    virtual void feed(std::string_view bytes) = 0;
    // Items from the bytes fed so far; stops once `out` holds one, so nothing
    // is read ahead of the consumer.
    virtual void drain(ItemQueue& out) = 0;
    // The body ended: the rest, with an error when the reply was cut short.
    virtual void finish(ItemQueue& out) = 0;
    // No more bytes wanted (a last line was read, or an error was produced).
    [[nodiscard]] virtual bool finished() const = 0;
    // The item for a body that could not be read.
    [[nodiscard]] virtual StreamItem read_error(std::string_view cause) const = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Exchange {
    std::shared_ptr<http::Client> client;
    std::string provider;    // "openai"
    std::string send_prefix; // "openai: " before the transport's description
    // A back end that reads its failures from the answer's headers, or names
    // transport failures by kind, replaces the shared mappings with these.
    std::function<AiError(std::uint16_t status, const Headers& headers, std::string body)> status_error;
    std::function<AiError(std::string_view cause)> send_error;
    std::function<AiError(std::string_view cause)> body_error; // a successful answer's body could not be read
    std::optional<std::chrono::steady_clock::time_point> deadline; // the caller's, when it gave one
};

// `prepare` runs on the first poll; its error ends the call before anything is sent.
using Prepare = std::function<std::expected<http::Request, AiError>()>;
// The same for a request that needs a side exchange first (credentials): it
// is polled like the call, answering nullopt while it waits (the waker will
// be called), so the caller's deadline and cancellation hold for it too.
using PollPrepare = std::function<std::optional<std::expected<http::Request, AiError>>(const Waker& wake)>;
// Reads a successful answer's whole body.
using ParseReply = std::function<ChatResult(std::string body)>;

// Server-sent events read with SseReader and mapped by `Mapper`, which has
// on_event(const SseEvent&, ItemQueue&) and on_end(ItemQueue&).
template <class Mapper>
class SseDecoder final : public StreamDecoder {
public:
    explicit SseDecoder(Mapper mapper = {}) : mapper_(std::move(mapper)) {}
    void feed(std::string_view bytes) override { reader_.feed(bytes); }
    void drain(ItemQueue& out) override {
        while (out.empty() && !finished_) {
            if (!step(out)) return;
        }
    }
    void finish(ItemQueue& out) override {
        reader_.finish();
        while (!finished_ && step(out)) {
        }
        if (!finished_) {
            mapper_.on_end(out);
            finished_ = true;
        }
    }
    [[nodiscard]] bool finished() const override { return finished_; }
    [[nodiscard]] StreamItem read_error(std::string_view cause) const override {
        return std::unexpected(AiError::transport("sse read: " + std::string(cause)));
    }
    Mapper& mapper() { return mapper_; }

private:
    // False when more bytes are needed or the body has ended.
    bool step(ItemQueue& out) {
        switch (reader_.next()) {
        case SseReader::Step::Event: mapper_.on_event(reader_.event(), out); return true;
        case SseReader::Step::Error:
            out.push_back(read_error(reader_.error()));
            finished_ = true;
            return false;
        case SseReader::Step::NeedMore:
        case SseReader::Step::End: return false;
        }
        return false;
    }
    SseReader reader_;
    Mapper mapper_;
    bool finished_ = false;
};

// The shared HTTP client of a back end, with the configured time-outs.
[[nodiscard]] std::expected<std::shared_ptr<http::Client>, AiError> make_client(const ProviderConfig& config);

[[nodiscard]] ChatCall http_call(Exchange exchange, Prepare prepare, std::string body_prefix, ParseReply parse);
[[nodiscard]] ChatCall http_call(Exchange exchange, PollPrepare prepare, std::string body_prefix, ParseReply parse);
[[nodiscard]] EventStream http_stream(Exchange exchange, http::Request request, std::unique_ptr<StreamDecoder> decoder);
// The same with the request made on the first poll (a signature made then
// stays fresh however long the stream waited).
[[nodiscard]] EventStream http_stream(Exchange exchange, PollPrepare prepare, std::unique_ptr<StreamDecoder> decoder);

} // namespace halvane::detail
