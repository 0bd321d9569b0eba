// Tailing an 8 MiB build-log stream from a loopback server (aim: under 100 ms)
// beside halvane's line splitter alone on the same bytes.

#include "plugins/kilnor/log_tail.hpp"

#include "halvane/sse.hpp"
#include "testing/http_server.hpp"

#include "../support/ratio.hpp"

namespace {

namespace kilnor = tallowin::plugins::kilnor;

// Makes a log stream of just over 8 MiB as ready pieces of server-sent events, then times reading
// it in two ways. One way serves the pieces over loopback HTTP and tails them to the end; the
// other feeds the same pieces straight to the line splitter. Both take them from one shared
// static, so the bytes are equal.
std::vector<std::string> log_pieces() {
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t total = 0;
    for (int sequence = 1; total < 8 * 1024 * 1024; ++sequence) {
        // The raw string needs the delimiter j because the text itself contains )" after "3 ms".
        piece += testing_support::sse_event(R"({"sequence":)" + std::to_string(sequence) +
                                                R"(,"step":"unit tests","stream":"stdout","tsMicros":1,"line":"[ RUN      ] Suite.CaseNumber)" +
                                                std::to_string(sequence) + R"j( ... ok (3 ms)"})j",
                                            "log");
        if (piece.size() >= 64 * 1024) {
            // The total grows only when a piece is handed over, so the loop can end only right
            // after that and no partial piece is lost. Pieces are cut between events, each 64 KiB
            // or slightly more.
            total += piece.size();
            pieces.push_back(std::move(piece));
            piece.clear();
        }
    }
    return pieces;
}

const std::vector<std::string>& pieces() {
    // Built once, since a benchmark function may be called several times while its iteration count
    // is being found.
    static const std::vector<std::string> p = log_pieces();
    return p;
}

void BM_TailLogStream(benchmark::State& state) {
    testing_support::HttpServer server;
    server.set_handler([](const testing_support::RecordedRequest&) { return testing_support::Response::sse(pieces()); });
    kilnor::LogTailOptions options;
    options.duration = std::chrono::seconds(60);
    options.idle = std::chrono::seconds(30);
    options.step = "tests";
    options.tail = 200;
    // Twice the stream's size, so the byte limit does not cut the tail short.
    options.max_bytes = 16 * 1024 * 1024;
    for (auto _ : state) {
        auto tail = kilnor::log_tail_thread({server.base_url(), "t"}, "o/r", "1", options);
        // Only a tail that ended because the stream closed has read everything; one stopped by a
        // limit would give too short a time.
        if (!tail || tail->end.kind != kilnor::TailEnd::Kind::Closed) state.SkipWithError("the tail did not run to the end");
        benchmark::DoNotOptimize(tail);
    }
}
BENCHMARK(BM_TailLogStream)->Unit(benchmark::kMillisecond);

void BM_LineSplitterAlone(benchmark::State& state) {
    for (auto _ : state) {
        // A new splitter per pass, so no state carries over from the last one.
        halvane::LineSplitter lines(halvane::LineSplitter::Endings::Sse);
        std::size_t count = 0;
        for (const std::string& piece : pieces()) {
            lines.feed(piece);
            while (lines.next_line()) ++count;
        }
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_LineSplitterAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratio(argc, argv, "BM_TailLogStream", "BM_LineSplitterAlone", 100.0);
}
