// display_shortcut runs for every label every frame; the common label has no
// glyph and must come back without a copy or an allocation.
#include "keys.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::size_t> g_allocations{0};
}

// Counting replacements of the global allocator; GCC cannot see that they pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void DisplayShortcutNoGlyph(benchmark::State& state) {
    const std::string label = "esc to close · open the command palette to reopen it — ↵ runs";
    std::size_t before = g_allocations.load();
    for (auto _ : state) benchmark::DoNotOptimize(tallowin::keys::display_shortcut(label).view().data());
    std::size_t allocations = g_allocations.load() - before;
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
