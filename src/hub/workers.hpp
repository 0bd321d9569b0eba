#pragma once
// One-shot hub workers: each hub job runs on a short thread of its own named
// "hub-<job>" and hands back exactly one result through a channel, then asks
// for a repaint. The window thread polls the pending reply and never waits;
// threads of their own (the machines verb, a console link) may wait with a
// limit. A caller that no longer wants the result drops its pending reply.

#include "hub/console_link.hpp"
#include "hub/net.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tallowin::hub {

struct StillWorking {};
// The channel is closed: the worker ended, after its reply or without one.
struct WorkerEnded {};
template <class T>
using Polled = std::variant<StillWorking, WorkerReply<T>, WorkerEnded>;

// What a wait can block on, whatever the reply's type.
class ReplyWaiter {
public:
    virtual ~ReplyWaiter() = default;
    // Blocks up to `limit` of real time; true once a poll would find news.
    virtual bool wait_for(std::chrono::steady_clock::duration limit) = 0;
};

// The receiving end of one worker's channel.
template <class T>
class PendingReply final : public ReplyWaiter {
public:
    explicit PendingReply(base::ChannelPtr<WorkerReply<T>> channel) : channel_(std::move(channel)) {}

    // Never waits.
    [[nodiscard]] Polled<T> poll() {
        if (held_) return take_held();
        if (auto reply = channel_->try_recv()) return std::move(*reply);
        // A reply sent just before the close is still there.
        if (channel_->closed()) {
            if (auto reply = channel_->try_recv()) return std::move(*reply);
            return WorkerEnded{};
        }
        return StillWorking{};
    }

    bool wait_for(std::chrono::steady_clock::duration limit) override {
        if (held_) return true;
        if (auto reply = channel_->recv_for(limit)) {
            held_ = std::move(*reply);
            return true;
        }
        return channel_->closed();
    }

private:
    Polled<T> take_held() {
        Polled<T> out(std::move(*held_));
        held_.reset();
        return out;
    }
    base::ChannelPtr<WorkerReply<T>> channel_;
    std::optional<WorkerReply<T>> held_;
};

// Starts a named detached thread, or says why the system would not.
using ThreadStarter = std::function<std::expected<void, std::string>(std::string name, std::function<void()> body)>;
// Detached threads with the default 2 MiB stack.
[[nodiscard]] ThreadStarter detached_threads();

// The time a wait counts in; tests pass one of their own so that the 30 s
// limits run without waiting 30 s.
class WaitClock {
public:
    virtual ~WaitClock() = default;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() const = 0;
    // Lets at most `left` of this clock pass, or less once `reply` has news.
    virtual void pass(ReplyWaiter& reply, std::chrono::steady_clock::duration left) = 0;
};

class SteadyWaitClock final : public WaitClock {
public:
    [[nodiscard]] std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::now();
    }
    void pass(ReplyWaiter& reply, std::chrono::steady_clock::duration left) override { (void)reply.wait_for(left); }
};

namespace detail {
void request_repaint(const RepaintRequest& repaint);
// Runs the job; an exception ends it as a worker that died.
void run_job(const std::function<void()>& job) noexcept;
[[nodiscard]] std::string gone_text(std::string_view who);
[[nodiscard]] std::string late_text(std::string_view who, std::chrono::seconds limit);
} // namespace detail

// Starts the job "hub-<job>" against the session current now. Without a
// session the reply holds the status text at once and no thread starts; a
// thread the system refuses gives "could not start hub-<job>: <reason>".
// `body` gets the sender, the session and the repaint request; it sends one
// message. The channel closes when the thread ends.
template <class T, class Body>
[[nodiscard]] PendingReply<T> start_worker(const HubClient& client, std::string_view job, Body body,
                                           const ThreadStarter& start = {}) {
    auto channel = base::make_channel<WorkerReply<T>>(1);
    PendingReply<T> pending(channel);
    const RepaintRequest& repaint = client.repaint();
    const auto refuse = [&](std::string text) {
        (void)channel->try_send(std::unexpected(std::move(text)));
        channel->close();
        detail::request_repaint(repaint);
    };
    SharedSession session = client.session();
    if (!session) {
        refuse(status_text(client));
        return pending;
    }
    std::string name = "hub-" + std::string(job);
    ReplySender<T> sender = channel;
    auto thread = [sender, session = std::move(session), repaint, body = std::move(body)]() mutable {
        detail::run_job([&] { body(sender, std::move(session), repaint); });
        if (auto held = sender.lock()) {
            held->close();
            detail::request_repaint(repaint);
        }
    };
    const ThreadStarter& starter = start ? start : detached_threads();
    if (auto started = starter(name, std::move(thread)); !started)
        refuse("could not start " + name + ": " + started.error());
    return pending;
}

// Waits for the reply by `clock`, at most `limit` from now: the reply, or
// "<who>: the hub did not answer within <limit>s", or "<who>: the hub worker
// stopped without answering".
template <class T>
[[nodiscard]] WorkerReply<T> await_reply(PendingReply<T>& reply, WaitClock& clock, std::string_view who,
                                         std::chrono::seconds limit) {
    const auto deadline = clock.now() + limit;
    for (;;) {
        Polled<T> polled = reply.poll();
        if (auto* got = std::get_if<WorkerReply<T>>(&polled)) return std::move(*got);
        if (std::holds_alternative<WorkerEnded>(polled)) return std::unexpected(detail::gone_text(who));
        const auto left = deadline - clock.now();
        if (left <= std::chrono::steady_clock::duration::zero()) return std::unexpected(detail::late_text(who, limit));
        clock.pass(reply, left);
    }
}

// "hub-machines": the user's machines.
[[nodiscard]] PendingReply<std::vector<Machine>> spawn_worker(const HubClient& client,
                                                              const ThreadStarter& start = {});

// "hub-console": one console exchange with a machine on another computer
// (`since` −1 when only input is sent).
[[nodiscard]] PendingReply<ConsoleFrame> spawn_console_worker(const HubClient& client, std::string machine_id,
                                                              std::string input, std::int64_t since,
                                                              std::uint16_t cols, std::uint16_t rows,
                                                              const ThreadStarter& start = {});

} // namespace tallowin::hub
