// 8 MiB of 1 KB "delta" events read from memory through the forge's event
// reader and through the Dunmark's turn reader, beside halvane's line
// splitter alone over the same pieces (aim: at most 1.5×).

#include "plugins/kilnor/code/sse.hpp"
#include "plugins/kilnor/code/turn.hpp"

#include "halvane/sse.hpp"

#include "../support/ratio.hpp"

#include <string>
#include <vector>

namespace {

namespace code = tallowin::plugins::kilnor_code;

constexpr std::size_t kPiece = 16 * 1024; // what one read of a loopback body hands over

// An event is 1,007 bytes, so 8,330 of them fit below 8 MiB and give 8,388,310 bytes. Cut at 16
// KiB, that makes 512 pieces, the last holding 16,086 bytes.
std::vector<std::string> stream_pieces() {
    const std::string event = "event: delta\ndata: {\"type\":\"delta\",\"text\":\"" + std::string(960, 'x') + "\"}\n\n";
    std::string body;
    while (body.size() + event.size() < 8 * 1024 * 1024)
        body += event;
    std::vector<std::string> pieces;
    // The cuts ignore event borders: the first piece holds 16 whole events and 272 bytes of the
    // next. The readers therefore have to join lines across pieces. substr shortens the last piece
    // by itself.
    for (std::size_t at = 0; at < body.size(); at += kPiece)
        pieces.push_back(body.substr(at, kPiece));
    return pieces;
}

const std::vector<std::string>& pieces() {
    static const std::vector<std::string> all = stream_pieces();
    return all;
}

// Plays the shared pieces back as a body. The position belongs to the object, so a new one starts
// at the beginning while the pieces themselves are never changed.
class MemoryBody final : public code::ByteReader {
  public:
    Read read(std::string& out, code::ReadError&) override {
        // At the end, out is left untouched and the position stays put, so further calls return
        // End again.
        if (next_ == pieces().size()) return Read::End;
        // Appends, so text already in out is kept.
        out += pieces()[next_++];
        return Read::Data;
    }

  private:
    std::size_t next_ = 0;
};

void BM_SseReader(benchmark::State& state) {
    for (auto _ : state) {
        // A body can be played once, so each pass needs a new one, handed over to the reader.
        code::SseReader reader(std::make_unique<MemoryBody>(), code::kTurnStreamCap);
        std::size_t events = 0;
        for (;;) {
            auto next = reader.next_event();
            // An empty outer or inner result ends the loop; the count below then tells whether the
            // pass produced anything.
            if (!next || !*next) break;
            benchmark::DoNotOptimize((*next)->data.data());
            ++events;
        }
        if (events == 0) state.SkipWithError("no events");
    }
}
BENCHMARK(BM_SseReader)->Unit(benchmark::kMillisecond);

void BM_TurnStream(benchmark::State& state) {
    for (auto _ : state) {
        auto turn = code::read_turn_stream(std::make_unique<MemoryBody>());
        // The events carry 7,996,800 characters of text, and this benchmark expects the reader to
        // cut them. Raising the cap beyond that amount would turn the run into an error.
        if (!turn.text_cut) state.SkipWithError("the text did not reach its cap");
        benchmark::DoNotOptimize(turn);
    }
}
BENCHMARK(BM_TurnStream)->Unit(benchmark::kMillisecond);

void BM_LineSplitter(benchmark::State& state) {
    for (auto _ : state) {
        halvane::LineSplitter lines(halvane::LineSplitter::Endings::LineFeed);
        std::string chunk;
        std::size_t count = 0;
        for (const std::string& piece : pieces()) {
            // Refilling one buffer repeats the copy that MemoryBody::read makes, so the yardstick
            // bears that cost too.
            chunk.clear();
            chunk += piece;
            lines.feed(chunk);
            // Takes out all lines available so far before the next piece is fed.
            while (auto line = lines.next_line()) {
                benchmark::DoNotOptimize(line->data());
                ++count;
            }
        }
        // Must follow the last feed: it marks the end of input, and the loop after it collects any
        // line still held back.
        lines.finish();
        while (auto line = lines.next_line())
            ++count;
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_LineSplitter)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Both readers are held against the same splitter run, since all three go through the same
    // pieces.
    return bench_support::run_with_ratios(
        argc, argv, {{"BM_SseReader", "BM_LineSplitter", 1.5}, {"BM_TurnStream", "BM_LineSplitter", 1.5}});
}
