// Event-stream decoding beside plain zlib crc32 over the same bytes (the
// floor: every frame is checksummed twice), and the time to sign a request.
#include "halvane/eventstream.hpp"
#include "halvane/sigv4.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

namespace {

// Built on first use and shared by the decoder and the checksum, so both work on identical bytes.
// Both fetch it before their timed loops.
const std::string& frames() {
    static const std::string bytes = [] {
        std::string out;
        std::size_t i = 0;
        // Stops after the first frame that reaches 16,777,216 bytes, so the total can run over by
        // part of a frame.
        while (out.size() < (16u << 20)) {
            // The token number runs from 0 to 999 and starts again, so payloads differ and their
            // length varies by up to two digits.
            out += halvane::aws::encode_event(
                {{":message-type", "event"}, {":event-type", "contentBlockDelta"}, {":content-type", "application/json"}},
                R"({"contentBlockIndex":0,"delta":{"text":"token )" + std::to_string(i++ % 1000) +
                    R"( and more"},"p":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"})");
        }
        return out;
    }();
    return bytes;
}

void BM_EventStreamDecode(benchmark::State& state) {
    const std::string& bytes = frames();
    for (auto _ : state) {
        halvane::aws::EventStreamDecoder d;
        std::size_t n = 0;
        // Feeds 64 KiB at a time, and the last piece may be shorter. Frames don't line up with
        // these cuts, so a frame can begin in one piece and end in the next. The decoder therefore
        // has to live for the whole pass, and next() is asked until it no longer gives a message.
        for (std::size_t i = 0; i < bytes.size(); i += 64 * 1024) {
            d.feed(std::string_view(bytes).substr(i, 64 * 1024));
            while (d.next() == halvane::aws::EventStreamDecoder::Step::Message) ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// One checksum over the whole buffer in a single call; about 16 MiB fits easily in zlib's 32-bit
// length.
void BM_ZlibCrc32(benchmark::State& state) {
    const std::string& bytes = frames();
    for (auto _ : state)
        benchmark::DoNotOptimize(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Credentials, body and time are fixed before the loop. The headers are made anew each time so
// that every signing starts from the same two; making them is part of the figure.
void BM_SigV4Sign(benchmark::State& state) {
    const std::string body(2048, 'x');
    const halvane::aws::Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "session-token"};
    const auto now = std::chrono::system_clock::now();
    for (auto _ : state) {
        halvane::aws::Headers headers{{"content-type", "application/json"}, {"accept", "application/json"}};
        halvane::aws::sign("POST", "https://bedrock-runtime.us-east-1.amazonaws.com/model/anthropic.claude%3A0/converse",
                           headers, body, creds, {"us-east-1", "bedrock"}, now);
        benchmark::DoNotOptimize(headers);
    }
}

BENCHMARK(BM_EventStreamDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SigV4Sign)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
