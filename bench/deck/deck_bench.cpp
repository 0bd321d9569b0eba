// The deck is laid out afresh every frame and a drag aims at it every frame
// while it lasts: both must stay far below a frame's budget for large decks.

#include "deck/layout.hpp"

#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

namespace {

using tallowin::deck::Deck;
using tallowin::deck::Rect;
using tallowin::deck::Side;
using tallowin::deck::TabId;

Deck big_deck(std::int64_t tiles) {
    std::vector<TabId> ids(static_cast<std::size_t>(tiles));
    std::iota(ids.begin(), ids.end(), TabId{1});
    Deck deck = Deck::preset_layout(tallowin::deck::kPresetEven, ids);
    // A couple of side columns so the width split runs too.
    deck.toggle_column(ids.front());
    deck.toggle_column(ids.back());
    return deck;
}

void BM_LayoutCells(benchmark::State& state) {
    const Deck deck = big_deck(state.range(0));
    const Rect area{0, 0, 2560, 1400};
    for (auto _ : state) benchmark::DoNotOptimize(deck.layout_cells(area));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LayoutCells)->Arg(4)->Arg(16)->Arg(64)->Arg(256);

void BM_AimADrag(benchmark::State& state) {
    const Deck deck = big_deck(state.range(0));
    const Rect area{0, 0, 2560, 1400};
    for (auto _ : state) {
        const auto rows = deck.laid_out_rows(deck.layout_cells(area));
        benchmark::DoNotOptimize(tallowin::deck::move_target_at(rows, 1300.0f, 700.0f, 1));
        benchmark::DoNotOptimize(deck.column_tile_at(area, {10.0f, 10.0f}, 2));
    }
}
BENCHMARK(BM_AimADrag)->Arg(16)->Arg(64)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
