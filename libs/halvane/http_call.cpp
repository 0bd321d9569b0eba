#include "halvane/http_call.hpp"

namespace halvane::detail {

namespace {

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

AiError status_error(const Exchange& ex, std::uint16_t status, const Headers& headers, std::string body) {
    body = utf8_lossy(body);
    if (ex.status_error) return ex.status_error(status, headers, std::move(body));
    return AiError::from_http_status(ex.provider, status, std::move(body));
}

AiError send_error(const Exchange& ex, std::string_view cause) {
    if (ex.send_error) return ex.send_error(cause);
    return AiError::transport(ex.send_prefix + std::string(cause));
}

class CallBody final : public ChatCall::Body {
public:
    CallBody(Exchange ex, PollPrepare prepare, std::string body_prefix, ParseReply parse)
        : ex_(std::move(ex)), prepare_(std::move(prepare)), body_prefix_(std::move(body_prefix)),
          parse_(std::move(parse)) {}

    std::optional<ChatResult> poll(const Waker& wake) override {
        if (!started_) {
            auto request = prepare_(wake);
            if (!request) return std::nullopt;
            if (!*request) return std::unexpected(std::move(request->error()));
            exchange_ = ex_.client->start(std::move(**request));
            started_ = true;
        }
        if (status_ == 0) {
            auto head = exchange_.poll_head(wake);
            if (head.state == http::Exchange::Head::State::Pending) return std::nullopt;
            if (head.state == http::Exchange::Head::State::Failed)
                return std::unexpected(send_error(ex_, head.error));
            status_ = head.status;
            headers_ = std::move(head.headers);
        }
        for (;;) {
            auto b = exchange_.poll_body(body_, wake);
            switch (b.state) {
            case http::Exchange::Body::State::Pending: return std::nullopt;
            case http::Exchange::Body::State::Data:
                if (body_.size() > kMaxReadBytes) return std::unexpected(AiError::transport(ex_.send_prefix + http::body_too_large()));
                continue;
            case http::Exchange::Body::State::End:
                if (!success(status_)) return std::unexpected(status_error(ex_, status_, headers_, std::move(body_)));
                return parse_(std::move(body_));
            case http::Exchange::Body::State::Failed:
                if (!success(status_)) return std::unexpected(status_error(ex_, status_, headers_, ""));
                if (ex_.body_error) return std::unexpected(ex_.body_error(b.error));
                return std::unexpected(AiError::transport(body_prefix_ + b.error));
            }
        }
    }

private:
    Exchange ex_;
    PollPrepare prepare_;
    std::string body_prefix_;
    ParseReply parse_;
    bool started_ = false;
    http::Exchange exchange_;
    std::uint16_t status_ = 0;
    Headers headers_;
    std::string body_;
};

class StreamSource final : public EventStream::Source {
public:
    StreamSource(Exchange ex, PollPrepare prepare, std::unique_ptr<StreamDecoder> decoder)
        : ex_(std::move(ex)), prepare_(std::move(prepare)), decoder_(std::move(decoder)) {}

    EventStream::Poll poll_next(const Waker& wake) override {
        if (queue_.empty() && !done_) step(wake);
        if (!queue_.empty()) {
            return EventStream::Poll::ready(queue_.take_front());
        }
        return done_ ? EventStream::Poll::end() : EventStream::Poll::pending();
    }

private:
    void end() {
        done_ = true;
        exchange_ = {}; // an unfinished body closes its connection here
    }

    void step(const Waker& wake) {
        if (!started_) {
            auto request = prepare_(wake);
            if (!request) return;
            started_ = true;
            if (!*request) {
                queue_.push_back(std::unexpected(std::move(request->error())));
                return end();
            }
            (*request)->stream = true;
            exchange_ = ex_.client->start(std::move(**request));
        }
        if (status_ == 0) {
            auto head = exchange_.poll_head(wake);
            if (head.state == http::Exchange::Head::State::Pending) return;
            if (head.state == http::Exchange::Head::State::Failed) {
                queue_.push_back(std::unexpected(send_error(ex_, head.error)));
                return end();
            }
            status_ = head.status;
            headers_ = std::move(head.headers);
        }
        if (!success(status_)) {
            for (;;) {
                auto b = exchange_.poll_body(error_body_, wake);
                if (b.state == http::Exchange::Body::State::Pending) return;
                if (error_body_.size() > kMaxReadBytes) {
                    queue_.push_back(std::unexpected(AiError::transport(ex_.send_prefix + http::body_too_large())));
                    return end();
                }
                if (b.state == http::Exchange::Body::State::Data) continue;
                if (b.state == http::Exchange::Body::State::Failed) error_body_.clear();
                queue_.push_back(std::unexpected(status_error(ex_, status_, headers_, std::move(error_body_))));
                return end();
            }
        }
        for (;;) {
            decoder_->drain(queue_);
            if (!queue_.empty()) break;
            if (decoder_->finished()) break;
            if (eof_) {
                decoder_->finish(queue_);
                return end();
            }
            chunk_.clear();
            auto b = exchange_.poll_body(chunk_, wake);
            switch (b.state) {
            case http::Exchange::Body::State::Pending: return;
            case http::Exchange::Body::State::Data: decoder_->feed(chunk_); break;
            case http::Exchange::Body::State::End: eof_ = true; break;
            case http::Exchange::Body::State::Failed:
                queue_.push_back(decoder_->read_error(b.error));
                return end();
            }
        }
        if (decoder_->finished()) end();
    }

    Exchange ex_;
    PollPrepare prepare_;
    std::unique_ptr<StreamDecoder> decoder_;
    ItemQueue queue_;
    http::Exchange exchange_;
    std::string chunk_;
    std::string error_body_;
    Headers headers_;
    std::uint16_t status_ = 0;
    bool started_ = false;
    bool eof_ = false;
    bool done_ = false;
};

} // namespace

std::expected<std::shared_ptr<http::Client>, AiError> make_client(const ProviderConfig& config) {
    auto client = http::Client::create({.connect_timeout = config.connect_timeout,
                                        .request_timeout = config.request_timeout,
                                        .idle_timeout = config.idle_timeout});
    if (!client) return std::unexpected(AiError::transport(client.error()));
    return *client;
}

namespace {
PollPrepare at_once(Prepare prepare) {
    return [prepare = std::move(prepare)](const Waker&) -> std::optional<std::expected<http::Request, AiError>> {
        return prepare();
    };
}
} // namespace

ChatCall http_call(Exchange exchange, Prepare prepare, std::string body_prefix, ParseReply parse) {
    return http_call(std::move(exchange), at_once(std::move(prepare)), std::move(body_prefix), std::move(parse));
}

ChatCall http_call(Exchange exchange, PollPrepare prepare, std::string body_prefix, ParseReply parse) {
    return ChatCall(
        std::make_unique<CallBody>(std::move(exchange), std::move(prepare), std::move(body_prefix), std::move(parse)));
}

EventStream http_stream(Exchange exchange, PollPrepare prepare, std::unique_ptr<StreamDecoder> decoder) {
    return EventStream(std::make_unique<StreamSource>(std::move(exchange), std::move(prepare), std::move(decoder)));
}

EventStream http_stream(Exchange exchange, http::Request request, std::unique_ptr<StreamDecoder> decoder) {
    auto once = [request = std::move(request)]() mutable -> std::expected<http::Request, AiError> {
        return std::move(request);
    };
    return http_stream(std::move(exchange), at_once(Prepare(std::move(once))), std::move(decoder));
}

} // namespace halvane::detail
