/*
 * Drives deferred chats and streams for a caller that polls or a thread that blocks. The blocking
 * calls are loops over the polling ones: poll, sleep until the waker fires, poll again. Both
 * wrappers own the object doing the work and destroy it once it delivers a final result, so it is
 * not polled again.
 */
#include "halvane/provider.hpp"

#include "base/log.hpp"

#include <condition_variable>
#include <mutex>

namespace halvane {

namespace detail {
// `woken` remembers a wake that comes before the thread sleeps: a waker fired between the poll and
// park() makes park() return at once instead of being lost.
struct ParkState {
    std::mutex mu;
    std::condition_variable cv;
    bool woken = false;

    void wake() {
        std::lock_guard lock(mu);
        woken = true;
        cv.notify_one();
    }
    void park() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return woken; });
        // Cleared under the lock, so several wakes before one park() count as one and the next
        // park() waits for a new one.
        woken = false;
    }
};
} // namespace detail

namespace {

class ReadyBody final : public ChatCall::Body {
public:
    explicit ReadyBody(ChatResult r) : result_(std::move(r)) {}
    // Moves the result out, so it can answer only once; ChatCall::poll drops the body right after.
    std::optional<ChatResult> poll(const Waker&) override { return std::move(result_); }

private:
    ChatResult result_;
};

class FailedSource final : public EventStream::Source {
public:
    explicit FailedSource(AiError e) : error_(std::move(e)) {}
    EventStream::Poll poll_next(const Waker&) override {
        return EventStream::Poll::ready(std::unexpected(std::move(error_)));
    }

private:
    AiError error_;
};

} // namespace

ChatCall::ChatCall(std::unique_ptr<Body> body) : body_(std::move(body)) {}
ChatCall::ChatCall(ChatCall&&) noexcept = default;
ChatCall& ChatCall::operator=(ChatCall&&) noexcept = default;
ChatCall::~ChatCall() = default;

ChatCall ChatCall::ready(ChatResult result) { return ChatCall(std::make_unique<ReadyBody>(std::move(result))); }

std::optional<ChatResult> ChatCall::poll(const Waker& wake) {
    TALLOWIN_ASSERT(!finished_ && body_);
    auto r = body_->poll(wake);
    if (r) {
        finished_ = true;
        body_.reset(); // lets go of the connection at once
    }
    return r;
}

ChatResult ChatCall::wait() {
    auto parking = std::make_shared<detail::ParkState>();
    // The waker shares ownership of the parking state, since another thread may still fire it
    // after wait() has returned.
    Waker wake = [parking] { parking->wake(); };
    for (;;) {
        if (auto r = poll(wake)) return std::move(*r);
        parking->park();
    }
}

EventStream::EventStream(std::unique_ptr<Source> source) : source_(std::move(source)) {}
EventStream::EventStream(EventStream&&) noexcept = default;
EventStream& EventStream::operator=(EventStream&&) noexcept = default;
EventStream::~EventStream() = default;

EventStream EventStream::failed(AiError error) { return EventStream(std::make_unique<FailedSource>(std::move(error))); }

EventStream::Poll EventStream::poll_next(const Waker& wake) {
    // A moved-from stream has no source and reads as ended.
    if (ended_ || !source_) return Poll::end();
    Poll p = source_->poll_next(wake);
    if (p.state == Poll::State::End || (p.state == Poll::State::Ready && !p.item->has_value())) {
        ended_ = true;
        source_.reset(); // closes the connection now, not when the stream object goes
        if (p.state == Poll::State::End) return Poll::end();
    }
    return p;
}

struct EventStream::Parking : detail::ParkState {};

std::optional<StreamItem> EventStream::next() {
    if (!parking_) {
        parking_ = std::make_shared<Parking>();
        // Captures the shared state, not `this`: the stream may be moved while its source still
        // holds the waker.
        parked_waker_ = [parking = parking_] { parking->wake(); };
    }
    for (;;) {
        Poll p = poll_next(parked_waker_);
        if (p.state == Poll::State::Ready) return std::move(p.item);
        if (p.state == Poll::State::End) return std::nullopt;
        parking_->park();
    }
}

} // namespace halvane
