#include "halvane/provider.hpp"

#include "base/log.hpp"

#include <condition_variable>
#include <mutex>

namespace halvane {

namespace {

// Lets a plain thread sleep until a waker fires.
class Parker {
public:
    Waker waker() {
        return [state = state_] {
            std::lock_guard lock(state->mu);
            state->woken = true;
            state->cv.notify_one();
        };
    }
    void park() {
        std::unique_lock lock(state_->mu);
        state_->cv.wait(lock, [&] { return state_->woken; });
        state_->woken = false;
    }

private:
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool woken = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class ReadyBody final : public ChatCall::Body {
public:
    explicit ReadyBody(ChatResult r) : result_(std::move(r)) {}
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
    Parker parker;
    Waker wake = parker.waker();
    for (;;) {
        if (auto r = poll(wake)) return std::move(*r);
        parker.park();
    }
}

EventStream::EventStream(std::unique_ptr<Source> source) : source_(std::move(source)) {}
EventStream::EventStream(EventStream&&) noexcept = default;
EventStream& EventStream::operator=(EventStream&&) noexcept = default;
EventStream::~EventStream() = default;

EventStream EventStream::failed(AiError error) { return EventStream(std::make_unique<FailedSource>(std::move(error))); }

EventStream::Poll EventStream::poll_next(const Waker& wake) {
    if (ended_ || !source_) return Poll::end();
    Poll p = source_->poll_next(wake);
    if (p.state == Poll::State::End || (p.state == Poll::State::Ready && !p.item->has_value())) {
        ended_ = true;
        source_.reset(); // closes the connection now, not when the stream object goes
        if (p.state == Poll::State::End) return Poll::end();
    }
    return p;
}

std::optional<StreamItem> EventStream::next() {
    Parker parker;
    Waker wake = parker.waker();
    for (;;) {
        Poll p = poll_next(wake);
        if (p.state == Poll::State::Ready) return std::move(p.item);
        if (p.state == Poll::State::End) return std::nullopt;
        parker.park();
    }
}

} // namespace halvane
