/*
 * Turns a prepared HTTP request into a polled chat call or event stream, with retries for failed
 * statuses. CallBody and StreamSource go through the same stages: wait out a retry, prepare and
 * start the request, read the head, then read the body. Their fields record the stage reached, so
 * a poll that returns pending resumes there next time. CallBody collects the whole body and parses
 * it once; StreamSource feeds chunks to a decoder and hands out queued items one by one. The
 * http_call and http_stream functions wrap the two for callers.
 */
#include "halvane/http_call.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace halvane::detail {

namespace {

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The body is made valid UTF-8 first, so both the exchange's own hook and the general error
// receive clean text.
AiError status_error(const Exchange& ex, std::uint16_t status, const Headers& headers, std::string body) {
    body = utf8_lossy(body);
    if (ex.status_error) return ex.status_error(status, headers, std::move(body));
    return AiError::from_http_status(ex.provider, status, std::move(body));
}

// When a failed status is tried again: the statuses of the client's policy
// (and 529, the overloaded answer), while retries are left. The wait is the
// answer's Retry-After, else a growing delay with jitter; none that would end
// past the caller's deadline.
class Retry {
  public:
    // The time to send again, or nullopt when this failure is the answer.
    std::optional<std::chrono::steady_clock::time_point> after(const Exchange& ex, std::uint16_t status,
                                                               const Headers& headers) {
        const RetryPolicy& policy = ex.client->retry_policy();
        bool listed = status == 529 || std::ranges::find(policy.statuses, status) != policy.statuses.end();
        // With max_retries at 2 a request goes out at most three times; the third failure is
        // passed on as the answer.
        if (!listed || done_ >= policy.max_retries) return std::nullopt;
        auto wait = http::retry_after(headers, std::chrono::system_clock::now());
        // A Retry-After is taken as it stands, without the cap or the jitter that the computed
        // delay gets.
        if (!wait) {
            // The exponent is the number of retries already granted: a first delay of 500 ms and a
            // factor of 2 give 500, 1000, then 2000 ms, up to max_delay. Jitter turns a capped
            // 2000 into 1000 to 2000.
            double grown = static_cast<double>(policy.first_delay.count()) * std::pow(policy.factor, done_);
            double capped = std::min(grown, static_cast<double>(policy.max_delay.count()));
            // Half to all of it, so clients that failed together do not return together.
            std::uniform_real_distribution<double> jitter(0.5, 1.0);
            wait = std::chrono::milliseconds(static_cast<std::int64_t>(capped * jitter(random_)));
        }
        auto at = std::chrono::steady_clock::now() + *wait;
        // Giving up now hands the caller the real failed status instead of a wait that the
        // deadline would cut short.
        if (ex.deadline && at >= *ex.deadline) return std::nullopt;
        // Counted after the checks, so a refused retry does not use one up.
        ++done_;
        return at;
    }

  private:
    std::uint32_t done_ = 0;
    std::minstd_rand random_{std::random_device{}()};
};

// Until `at`: false and a wake planned while it is still ahead.
bool waited(const Exchange& ex, std::chrono::steady_clock::time_point at, const Waker& wake) {
    // A poll that comes too early, woken by something else, plans another wake for the same time
    // and goes on waiting.
    if (std::chrono::steady_clock::now() >= at) return true;
    ex.client->wake_at(at, wake);
    return false;
}

// For failures before a head arrived. The exchange's own hook wins over the prefixed transport
// error.
AiError send_error(const Exchange& ex, std::string_view cause) {
    if (ex.send_error) return ex.send_error(cause);
    return AiError::transport(ex.send_prefix + std::string(cause));
}

class CallBody final : public ChatCall::Body {
public:
  CallBody(Exchange ex, PollPrepare prepare, std::string body_prefix, ParseReply parse)
      : ex_(std::move(ex)), prepare_(std::move(prepare)), body_prefix_(std::move(body_prefix)),
        parse_(std::move(parse)) {}

  // Nullopt means still pending. A retry steps back to the prepare stage, so prepare_ runs again
  // and must be able to produce the request more than once. Transport failures are not retried;
  // just a failed status can be.
  std::optional<ChatResult> poll(const Waker& wake) override {
      if (retry_at_) {
          if (!waited(ex_, *retry_at_, wake)) return std::nullopt;
          retry_at_.reset();
      }
      if (!started_) {
          auto request = prepare_(wake);
          // Not ready yet: started_ stays false, so the next poll asks prepare_ again.
          if (!request) return std::nullopt;
          if (!*request) return std::unexpected(std::move(request->error()));
          exchange_ = ex_.client->start(std::move(**request));
          started_ = true;
      }
      // Zero stands for no accepted head yet. A status that leads to a retry is not stored, so the
      // next attempt's head is read here too.
      if (status_ == 0) {
          auto head = exchange_.poll_head(wake);
          if (head.state == http::Exchange::Head::State::Pending) return std::nullopt;
          if (head.state == http::Exchange::Head::State::Failed) return std::unexpected(send_error(ex_, head.error));
          if (!success(head.status)) {
              if ((retry_at_ = retry_.after(ex_, head.status, head.headers))) {
                  // Drops the failed answer without reading its body.
                  exchange_ = {};
                  started_ = false;
                  // Goes through the top again so that the wake for retry_at_ is planned now;
                  // returning pending without it would leave nothing to wake the call.
                  return poll(wake);
              }
          }
          // A failed status that is not retried also gets here, and its body is then read as the
          // error's text.
          status_ = head.status;
          headers_ = std::move(head.headers);
      }
      for (;;) {
          auto b = exchange_.poll_body(body_, wake);
          switch (b.state) {
          case http::Exchange::Body::State::Pending:
              return std::nullopt;
          case http::Exchange::Body::State::Data:
              // Checked as the bytes come in, so an oversized body is given up early and not
              // collected to its end.
              if (body_.size() > kMaxReadBytes)
                  return std::unexpected(AiError::transport(ex_.send_prefix + http::body_too_large()));
              continue;
          case http::Exchange::Body::State::End:
              if (!success(status_)) return std::unexpected(status_error(ex_, status_, headers_, std::move(body_)));
              return parse_(std::move(body_));
          case http::Exchange::Body::State::Failed:
              // The status says more than the broken read, so it is reported with an empty body in
              // place of the partial text.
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
    Retry retry_;
    // Set while a retry is waiting for its time.
    std::optional<std::chrono::steady_clock::time_point> retry_at_;
};

class StreamSource final : public EventStream::Source {
public:
  StreamSource(Exchange ex, PollPrepare prepare, std::unique_ptr<StreamDecoder> decoder)
      : ex_(std::move(ex)), prepare_(std::move(prepare)), decoder_(std::move(decoder)) {}

  // Works on the connection just when the queue is empty, and hands out queued items before the
  // end even if done_ is already set. Thus the last items or a final error are not lost when
  // step() closes the stream.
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

    // Advances until there is an item, the stream is done or something is pending. On a pending
    // return the waker has been passed to whatever is awaited: the retry timer, prepare_ or the
    // exchange.
    void step(const Waker& wake) {
        if (retry_at_) {
            if (!waited(ex_, *retry_at_, wake)) return;
            retry_at_.reset();
        }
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
            if (!success(head.status)) {
                if ((retry_at_ = retry_.after(ex_, head.status, head.headers))) {
                    // As in CallBody: drop the answer, go back to the prepare stage and run the
                    // step again so the retry's wake is planned.
                    exchange_ = {};
                    started_ = false;
                    return step(wake);
                }
            }
            status_ = head.status;
            headers_ = std::move(head.headers);
        }
        if (!success(status_)) {
            // Collects the failed answer's body before reporting it, over several polls if needed.
            // The size limit applies to this text; a successful stream is decoded in pieces and
            // has no total limit here.
            for (;;) {
                auto b = exchange_.poll_body(error_body_, wake);
                if (b.state == http::Exchange::Body::State::Pending) return;
                if (error_body_.size() > kMaxReadBytes) {
                    queue_.push_back(std::unexpected(AiError::transport(ex_.send_prefix + http::body_too_large())));
                    return end();
                }
                if (b.state == http::Exchange::Body::State::Data) continue;
                // A text that broke off is not shown; the status is reported without it.
                if (b.state == http::Exchange::Body::State::Failed) error_body_.clear();
                queue_.push_back(std::unexpected(status_error(ex_, status_, headers_, std::move(error_body_))));
                return end();
            }
        }
        for (;;) {
            // Takes what the decoder already has before reading more, so items from one chunk go
            // out without waiting for the network. A chunk that completes no item just leads to
            // another read.
            decoder_->drain(queue_);
            if (!queue_.empty()) break;
            if (decoder_->finished()) break;
            // Reached one round or more after the end was seen, when draining gives nothing
            // further. The decoder then adds its closing items, which poll_next still delivers
            // after end().
            if (eof_) {
                decoder_->finish(queue_);
                return end();
            }
            // An empty chunk_ lets poll_body swap buffers with the inbox instead of copying.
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
        // The break for queued items comes first in the loop, so finished() is asked again here;
        // the stream can close while those items still wait in the queue.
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
    Retry retry_;
    std::optional<std::chrono::steady_clock::time_point> retry_at_;
};

} // namespace

// Leaves ca_file empty, so these clients use the system's certificates. A setup failure comes back
// as a transport error.
std::expected<std::shared_ptr<http::Client>, AiError> make_client(const ProviderConfig& config) {
    auto client = http::Client::create({.connect_timeout = config.connect_timeout,
                                        .request_timeout = config.request_timeout,
                                        .idle_timeout = config.idle_timeout,
                                        .retry = config.retry});
    if (!client) return std::unexpected(AiError::transport(client.error()));
    return *client;
}

namespace {
// Adapts a prepare step that has its result immediately: it ignores the waker and does not report
// pending.
PollPrepare at_once(Prepare prepare) {
    return [prepare = std::move(prepare)](const Waker&) -> std::optional<std::expected<http::Request, AiError>> {
        return prepare();
    };
}
} // namespace

ChatCall http_call(Exchange exchange, Prepare prepare, std::string body_prefix, ParseReply parse) {
    return http_call(std::move(exchange), at_once(std::move(prepare)), std::move(body_prefix), std::move(parse));
}

// The returned ChatCall owns the CallBody. Nothing is prepared or sent until its first poll.
ChatCall http_call(Exchange exchange, PollPrepare prepare, std::string body_prefix, ParseReply parse) {
    return ChatCall(
        std::make_unique<CallBody>(std::move(exchange), std::move(prepare), std::move(body_prefix), std::move(parse)));
}

EventStream http_stream(Exchange exchange, PollPrepare prepare, std::unique_ptr<StreamDecoder> decoder) {
    return EventStream(std::make_unique<StreamSource>(std::move(exchange), std::move(prepare), std::move(decoder)));
}

// For a request that is known in advance; the lambda keeps the original, and each attempt receives
// its own copy to move from.
EventStream http_stream(Exchange exchange, http::Request request, std::unique_ptr<StreamDecoder> decoder) {
    // A copy each time: a retry sends the same request again.
    auto same = [request = std::move(request)]() -> std::expected<http::Request, AiError> { return request; };
    return http_stream(std::move(exchange), at_once(Prepare(std::move(same))), std::move(decoder));
}

} // namespace halvane::detail
