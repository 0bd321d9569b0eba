// What carrying a model's answer costs. Both run in the same process, so
// compare the pair:
// - 64 MiB of answer text in 64 KiB pieces from an instant stream, through
//   the chat pump and `poll` (at most 256 events a poll) on the polling
//   thread, beside the same pieces handed from one thread to another through
//   a std::deque under a std::mutex; aim: at most 2 times.

#include "deque_hand_over.hpp"

#include "zemlar-workload/model/pump.hpp"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace zemlar_workload;

constexpr size_t kAnswerBytes = size_t(64) << 20;
constexpr size_t kPiece = 65'536;

// Gives `pieces` texts of 64 KiB at once, then the turn's `done`.
class InstantStream final : public model::AnswerStream {
  public:
    explicit InstantStream(size_t pieces) : m_left(pieces), m_piece(kPiece, 'a') {}
    void next(std::function<void(std::optional<ChatEvent>)> answer) override {
        if (m_left == 0) {
            answer(ChatEvent{.kind = ChatEvent::Kind::Done, .text = {}, .call = {}, .finish = {.reason = "stop"}});
            return;
        }
        --m_left;
        answer(ChatEvent{.kind = ChatEvent::Kind::Text, .text = m_piece, .call = {}, .finish = {}});
    }

  private:
    size_t m_left;
    std::string m_piece;
};

void PumpAndPoll(benchmark::State& state) {
    for (auto _ : state) {
        auto queue = std::make_shared<ChatQueue>();
        auto stop = model::ChatPump::start({.stream = std::make_shared<InstantStream>(kAnswerBytes / kPiece),
                                            .queue = queue,
                                            .model = "device/m",
                                            .guard = nullptr,
                                            .limit = model::kAnswerLimit});
        size_t bytes = 0;
        for (bool done = false; !done;) {
            for (auto& e : queue->take(256)) {
                bytes += e.text.size();
                done = done || e.kind == ChatEvent::Kind::Done;
            }
            if (!done) std::this_thread::yield();
        }
        benchmark::DoNotOptimize(bytes);
        stop();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAnswerBytes));
}

void DequeBetweenThreads(benchmark::State& state) {
    const std::string piece(kPiece, 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(bench_workload::deque_hand_over(piece, kAnswerBytes / kPiece, 256));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kAnswerBytes));
}

BENCHMARK(PumpAndPoll)->Unit(benchmark::kMillisecond);
BENCHMARK(DequeBetweenThreads)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
