// Reading a JSON-mode drawing reply into a document, against a plain parse of
// the same bytes by nlohmann (the yardstick: reading should stay within twice it).

#include "mosaikon/llm/json_reply.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// Only the rows grow with size; the anim, its two steps and the tween stay fixed. The rows take
// size * (size + 3) - 1 bytes with quotes and commas: 647 for 24, 263,679 for 512.
std::string drawing_reply(int size) {
    std::string row;
    for (int x = 0; x < size; ++x) row += "kKgG."[x % 5];
    std::string t = R"({"sprites":[{"name":"body","rows":[)";
    // The comma goes before every row but the first, since JSON allows none after the last.
    for (int y = 0; y < size; ++y) t += (y ? ",\"" : "\"") + row + "\"";
    t += R"(]}],"anims":[{"name":"idle","mode":"loop","each_ms":120,"steps":[{"sprite":"body"},)"
         R"({"sprite":"body","dy":-1,"ops":["lit"]}],"tweens":[{"sprite":"body","effect":"bob"}]}]})";
    return t;
}

// Times both stages, the JSON read into its own structure and that structure turned into a
// document. BM_JsonReplyReadOnly times the first alone, so the difference between them is the
// conversion.
void BM_JsonReplyToDocument(benchmark::State& state) {
    const auto size = static_cast<int>(state.range(0));
    const std::string text = drawing_reply(size);
    const auto palette = mosaikon::palette::aurora();
    for (auto _ : state) {
        auto doc = mosaikon::llm::json_doc_from_json(text);
        // The canvas is given the same size as the rows, so the sprite fills it exactly.
        auto converted = doc->to_document(palette, static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size));
        benchmark::DoNotOptimize(converted);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonReplyToDocument)->Arg(24)->Arg(512);

void BM_JsonReplyReadOnly(benchmark::State& state) {
    const std::string text = drawing_reply(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(mosaikon::llm::json_doc_from_json(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonReplyReadOnly)->Arg(24)->Arg(512);

// Takes the same text and sizes as the two benchmarks above, so times and bytes per second compare
// directly at each size.
void BM_JsonReplyYardstickNlohmann(benchmark::State& state) {
    const std::string text = drawing_reply(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonReplyYardstickNlohmann)->Arg(24)->Arg(512);

} // namespace
