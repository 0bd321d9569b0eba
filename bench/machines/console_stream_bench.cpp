// A 16 MiB console event stream of 4 KiB frames read through the remote
// console's reader (lines, fields, JSON, base64) beside the SSE line splitter
// alone over the same bytes, both fed 8,192 bytes at a time. The reader also
// parses each frame's JSON and decodes its base64 (about 590 MB/s, 10 to 11x the
// splitter, when measured; aim: at least 200 MB/s, at most 14x).

#include "machines/remote/stream_reader.hpp"

#include "halvane/sse.hpp"
#include "halvane/types.hpp"

#include "../support/ratio.hpp"

#include <string>

namespace {

constexpr std::size_t kStreamBytes = 16u << 20;
constexpr std::size_t kFrameBytes = 4096;
constexpr std::size_t kRead = 8192;

const std::string& stream() {
    static const std::string bytes = [] {
        std::string frame_output;
        for (std::size_t i = 0; i < kFrameBytes; ++i)
            frame_output += static_cast<char>(' ' + i % 90);
        const std::string encoded = halvane::base64_encode(frame_output);
        std::string out;
        for (std::int64_t cursor = 0; out.size() < kStreamBytes; cursor += kFrameBytes)
            out += "event: frame\ndata: {\"output\":\"" + encoded + "\",\"cursor\":" + std::to_string(cursor) +
                   ",\"state\":\"ok\"}\n\n";
        return out;
    }();
    return bytes;
}

void BM_ConsoleStreamReader(benchmark::State& state) {
    const std::string& bytes = stream();
    for (auto _ : state) {
        tallowin::machines::ConsoleEventParser parser;
        std::size_t output = 0;
        const tallowin::machines::ConsoleEventParser::Sink sink =
            [&](tallowin::machines::ConsoleEventParser::Event&& e) {
                auto item = tallowin::machines::stream_item_of(e);
                if (auto* f = std::get_if<tallowin::machines::StreamFrame>(&item)) output += f->frame.output.size();
                return true;
            };
        for (std::size_t at = 0; at < bytes.size(); at += kRead)
            (void)parser.feed(std::string_view(bytes).substr(at, kRead), sink);
        (void)parser.finish(sink);
        benchmark::DoNotOptimize(output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ConsoleStreamReader)->Unit(benchmark::kMillisecond);

void BM_SseLineSplitter(benchmark::State& state) {
    const std::string& bytes = stream();
    for (auto _ : state) {
        halvane::LineSplitter lines(halvane::LineSplitter::Endings::Sse);
        std::size_t count = 0;
        for (std::size_t at = 0; at < bytes.size(); at += kRead) {
            lines.feed(std::string_view(bytes).substr(at, kRead));
            while (auto line = lines.next_line())
                count += line->size();
        }
        lines.finish();
        while (auto line = lines.next_line())
            count += line->size();
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SseLineSplitter)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratios(argc, argv, {{"BM_ConsoleStreamReader", "BM_SseLineSplitter", 14.0}});
}
