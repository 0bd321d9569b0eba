// Baking at the cost budget, and reading each sample document end to end.

#include "mosaikon/reply.hpp"
#include "mosaikon/tests/samples.hpp"
#include "mosaikon/timeline.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// One 512x512 sprite stepped 511 times: just under the compositing budget.
const mosaikon::ZelnDocument& budget_anim_document() {
    // The benchmark library may call a benchmark function several times while it settles on an
    // iteration count; the static makes the document once for all those calls.
    static const mosaikon::ZelnDocument doc = [] {
        std::string t = "mosaikon 1\nsize 512x512\nsprite big\n";
        std::string row;
        for (int x = 0; x < 512; ++x) row += "kK.rR"[x % 5];
        for (int y = 0; y < 512; ++y) t += row + "\n";
        t += "anim heavy\n";
        // The x offset cycles 0 to 6, so neighbouring steps never place the sprite alike: step 6
        // is at 6,0 and step 7 back at 0,0. The 511 steps cover 511 x 262,144 = 133,955,584 sprite
        // pixels.
        for (int i = 0; i < 511; ++i) t += "step big@" + std::to_string(i % 7) + ",0\n";
        return mosaikon::zeln::parse_reply(t).document;
    }();
    return doc;
}

void BM_BakeAtCostBudget(benchmark::State& state) {
    const auto& doc = budget_anim_document();
    for (auto _ : state) {
        // Index 0 is the one anim the text declares, so it has to have parsed for this to be
        // valid.
        auto baked = mosaikon::timeline::bake_anim(doc, doc.anims[0]);
        if (!baked) state.SkipWithError("the anim did not bake");
        benchmark::DoNotOptimize(baked);
    }
}

void BM_ParseAndValidateSample(benchmark::State& state) {
    auto text = mosaikon::samples::kAll[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        auto reply = mosaikon::zeln::parse_reply(text);
        benchmark::DoNotOptimize(reply);
    }
}

} // namespace

BENCHMARK(BM_BakeAtCostBudget)->Unit(benchmark::kMillisecond);
// DenseRange includes both ends, so this runs samples 0, 1 and 2; kAll needs at least three
// entries.
BENCHMARK(BM_ParseAndValidateSample)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
