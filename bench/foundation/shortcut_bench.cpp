// display_shortcut runs for every label every frame; the common label has no
// glyph and must come back without a copy or an allocation.
#include "../support/counting_alloc.hpp"
#include "keys.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

void DisplayShortcutNoGlyph(benchmark::State& state) {
    const std::string label = "esc to close · open the command palette to reopen it — ↵ runs";
    std::size_t before = bench_support::allocations();
    for (auto _ : state) benchmark::DoNotOptimize(tallowin::keys::display_shortcut(label).view().data());
    std::size_t allocations = bench_support::allocations() - before;
    state.counters["allocations"] = static_cast<double>(allocations);
    if (allocations != 0) state.SkipWithError("the no-glyph path allocated");
}
BENCHMARK(DisplayShortcutNoGlyph);

void DisplayShortcutRewrite(benchmark::State& state) {
    const std::string label = "esc to close · ⌘K to reopen the palette · ⌘⌥⇧ arrows grow it";
    for (auto _ : state) benchmark::DoNotOptimize(tallowin::keys::display_shortcut(label));
}
BENCHMARK(DisplayShortcutRewrite);

} // namespace
