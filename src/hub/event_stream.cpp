#include "hub/event_stream.hpp"

#include "halvane/http.hpp"
#include "hub/console_link.hpp"
#include "version.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tallowin::hub {
namespace {

constexpr auto kStreamLimit = std::chrono::seconds(1080);
constexpr std::size_t kErrorBodyBytes = 65'536;

} // namespace

// Wakes the reading thread when the transfer has news.
struct EventStreamWakeup {
    std::mutex mutex;
    std::condition_variable changed;
    bool woke = false;

    void arm() {
        std::lock_guard lock(mutex);
        woke = false;
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return woke; });
    }
};

struct EventStreamBody::Transfer {
    std::shared_ptr<halvane::http::Client> client;
    halvane::http::Exchange exchange;
    std::shared_ptr<EventStreamWakeup> wakeup = std::make_shared<EventStreamWakeup>();
    std::atomic<bool> cancelled{false};

    halvane::Waker waker() const {
        return [w = wakeup] {
            std::lock_guard lock(w->mutex);
            w->woke = true;
            w->changed.notify_all();
        };
    }
};

EventStreamBody::EventStreamBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
EventStreamBody::~EventStreamBody() = default;

EventStreamBody::Read EventStreamBody::read(std::string& out, std::string* error) {
    for (;;) {
        transfer_->wakeup->arm();
        // After arming: a cancel from now on wakes the wait below.
        if (transfer_->cancelled.load()) return Read::End;
        const auto body = transfer_->exchange.poll_body(out, transfer_->waker());
        switch (body.state) {
        case halvane::http::Exchange::Body::State::Data: return Read::Data;
        case halvane::http::Exchange::Body::State::End: return Read::End;
        case halvane::http::Exchange::Body::State::Failed:
            if (error) *error = body.error;
            return Read::Failed;
        case halvane::http::Exchange::Body::State::Pending: transfer_->wakeup->wait(); break;
        }
    }
}

void EventStreamBody::cancel() {
    transfer_->cancelled.store(true);
    transfer_->waker()();
}

namespace {

// Sends `request` and waits for its head: the body of a 2xx comes back unread,
// any other status as its error with the start of what the service said.
StreamOutcome open_stream(halvane::http::Request request, std::chrono::milliseconds limit) {
    if (auto refused = plugins::util::token_refusal(request.url))
        return std::unexpected(plugins::SurfaceError::network(*refused));
    halvane::http::ClientOptions options;
    options.connect_timeout = limit;
    options.request_timeout = limit;
    options.idle_timeout = limit;
    auto client = halvane::http::Client::create(options);
    if (!client) return std::unexpected(plugins::SurfaceError::network(client.error()));
    const bool write = !request.get;
    auto transfer = std::make_unique<EventStreamBody::Transfer>();
    transfer->client = *client;
    transfer->exchange = (*client)->start(std::move(request));
    for (;;) {
        transfer->wakeup->arm();
        auto head = transfer->exchange.poll_head(transfer->waker());
        if (head.state == halvane::http::Exchange::Head::State::Failed) {
            // The one limit covers the whole exchange: running out of it before the head is a time-out.
            if (head.error.find("timed out") != std::string::npos)
                return std::unexpected(plugins::util::timed_out_after(limit, write));
            return std::unexpected(
                plugins::util::transport_error({halvane::http::OnceFailure::Kind::Transport, head.error}));
        }
        if (head.state == halvane::http::Exchange::Head::State::Pending) {
            transfer->wakeup->wait();
            continue;
        }
        if (head.status >= 200 && head.status <= 299) break;
        // The start of the service's words goes into the error.
        halvane::http::OnceAnswer answer;
        answer.status = head.status;
        answer.headers = std::move(head.headers);
        EventStreamBody body(std::move(transfer));
        while (answer.body.size() < kErrorBodyBytes && body.read(answer.body) == EventStreamBody::Read::Data) {}
        return std::unexpected(plugins::util::status_error(answer, answer.status));
    }
    return std::make_unique<EventStreamBody>(std::move(transfer));
}

} // namespace

StreamOutcome open_event_stream(std::string url, std::string_view token, std::chrono::milliseconds limit) {
    halvane::http::Request request;
    request.url = std::move(url);
    request.get = true;
    request.headers = {{"user-agent", std::string(kUserAgent)},
                       {"accept", "text/event-stream"},
                       {"authorization", fmt::format("Bearer {}", token)}};
    return open_stream(std::move(request), limit);
}

StreamOutcome open_event_stream(std::string url, std::string_view token, const base::json::Value& body,
                                std::chrono::milliseconds limit) {
    halvane::http::Request request;
    request.url = std::move(url);
    request.body = base::json::write(body);
    request.headers = {{"user-agent", std::string(kUserAgent)},
                       {"accept", "text/event-stream"},
                       {"content-type", "application/json"},
                       {"authorization", fmt::format("Bearer {}", token)}};
    return open_stream(std::move(request), limit);
}

void open_console_stream(SharedSession session, std::string machine_id, std::int64_t since, std::uint16_t cols,
                         std::uint16_t rows, std::weak_ptr<base::Channel<StreamOutcome>> sender,
                         RepaintRequest repaint) {
    StreamOutcome outcome =
        open_event_stream(console_stream_url(*session, machine_id, since, cols, rows), session->token, kStreamLimit);
    if (auto channel = sender.lock()) (void)channel->try_send(std::move(outcome));
    if (repaint && *repaint) (*repaint)();
}

} // namespace tallowin::hub
