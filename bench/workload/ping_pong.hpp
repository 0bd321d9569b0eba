#pragma once
// The yardstick of a hand-over to another thread and back: a ping-pong of
// two threads through a std::promise and std::future a round.

#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <thread>

namespace bench_workload {

// One round: the other thread answers `reply`, then waits for the next round.
struct PingRound {
    std::promise<void> reply;
    std::future<std::shared_ptr<PingRound>> next;
};

inline void promise_future_ping_pong(benchmark::State& state) {
    std::promise<std::shared_ptr<PingRound>> to_other;
    std::thread other([first = to_other.get_future()]() mutable {
        std::future<std::shared_ptr<PingRound>> at = std::move(first);
        while (auto round = at.get()) {
            at = std::move(round->next);
            round->reply.set_value();
        }
    });
    for (auto _ : state) {
        auto round = std::make_shared<PingRound>();
        std::promise<std::shared_ptr<PingRound>> after;
        round->next = after.get_future();
        auto answered = round->reply.get_future();
        to_other.set_value(std::move(round));
        to_other = std::move(after);
        answered.wait();
    }
    to_other.set_value(nullptr);
    other.join();
}

} // namespace bench_workload
