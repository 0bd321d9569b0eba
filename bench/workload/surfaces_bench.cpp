// What carrying an app's stream of answers costs. Both run in the same
// process, so compare the pair:
// - 64 MiB of answer messages in 64 KiB pieces from an instant carrier,
//   through the stream task (re-checks, the owner meter, the 1 MiB queue
//   bound) and `next` on the guest's thread, beside the same pieces handed
//   from one thread to another through a std::deque under a std::mutex;
//   aim: at most 2 times.

#include "deque_hand_over.hpp"

#include "zemlar-workload/surfaces/carrier.hpp"
#include "zemlar-workload/surfaces/tasks.hpp"

#include <benchmark/benchmark.h>

#include <thread>

namespace {

using namespace zemlar_workload;

constexpr size_t kStreamBytes = size_t(64) << 20;
constexpr size_t kPiece = 65'536;

// Answers every `next` at once: `pieces` messages of 64 KiB, then the end.
class InstantSource final : public AnswerSource {
  public:
    explicit InstantSource(size_t pieces) : m_left(pieces), m_piece(kPiece, 'a') {}
    void next(std::function<void(StreamAnswer)> done) override {
        if (m_left == 0) return done(std::optional<std::vector<uint8_t>>());
        --m_left;
        done(std::optional<std::vector<uint8_t>>(m_piece));
    }

  private:
    size_t m_left;
    std::vector<uint8_t> m_piece;
};

struct NotesOnly final : SurfaceCarrier {
    std::vector<OwnerAppEntry> catalog(const Grant&) override {
        return {{.surface = "notes", .scopes = {"notes.read"}, .reading_by_suffix = false, .reading_all = false}};
    }
    Pending<CallAnswer> call(SurfaceRequest) override {
        return Pending<CallAnswer>::spawn([](Completer<CallAnswer>& done) { done.complete(std::vector<uint8_t>{}); });
    }
    Pending<OpenAnswer> open(SurfaceRequest) override {
        return Pending<OpenAnswer>::spawn(
            [](Completer<OpenAnswer>& done) { done.complete(std::make_unique<InstantSource>(0)); });
    }
};

SurfacesRun signed_in_run(const std::shared_ptr<NotesOnly>& carrier) {
    Grant g{.label = "box", .owner_id = "u-1", .owner = {.name = "ann@m", .kind = "person"}, .is_signed = true};
    g.rungs.push_back(Rung{.name = "owner", .budget = {}});
    g.owner_apps = {{.surface = "notes", .scopes = {"notes.read"}}};
    SurfacesRun run;
    run.grants = std::make_shared<SurfacesGrantState>();
    run.link = std::make_shared<OwnerLink>(run.grants);
    run.grants->set(
        {.grant = {.grant = std::make_shared<const Grant>(std::move(g)), .meter = std::make_shared<HostRecord>()},
         .carrier = carrier,
         .apps = {}});
    return run;
}

void PumpStreamAndNext(benchmark::State& state) {
    auto carrier = std::make_shared<NotesOnly>();
    SurfacesRun run = signed_in_run(carrier);
    for (auto _ : state) {
        SurfaceStreamEntry entry;
        entry.surface = "notes";
        entry.scope = "notes.read";
        entry.carrier = carrier;
        surfaces::StreamPumpStart start{.source = std::make_unique<InstantSource>(kStreamBytes / kPiece),
                                        .stream = entry.state,
                                        .check = {},
                                        .checked = {},
                                        .slot = OwnerLink::take_slot(run.link, nullptr).value(),
                                        .deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10)};
        start.checked.surface = entry.surface;
        start.checked.scope = entry.scope;
        start.checked.carrier = carrier;
        start.check.grants = run.grants;
        auto handles = surfaces::pump_stream(std::move(start));
        entry.wake = std::move(handles.wake);
        entry.cancel = std::move(handles.cancel);
        run.streams.entries.emplace(1, std::move(entry));
        size_t bytes = 0;
        for (;;) {
            auto item = surfaces::stream_next(run, 1);
            if (!item || item->kind == StreamItem::Kind::End) break;
            if (item->kind == StreamItem::Kind::Pending)
                std::this_thread::yield();
            else
                bytes += item->message.size();
        }
        if (bytes != kStreamBytes) state.SkipWithError("the stream lost messages");
        benchmark::DoNotOptimize(bytes);
        run.streams.remove(1);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamBytes));
}

// One piece a lock, as `next` takes them.
void DequeBetweenThreads(benchmark::State& state) {
    const std::vector<uint8_t> piece(kPiece, 'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(bench_workload::deque_hand_over(piece, kStreamBytes / kPiece, 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kStreamBytes));
}

BENCHMARK(PumpStreamAndNext)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DequeBetweenThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
BENCHMARK_MAIN();
