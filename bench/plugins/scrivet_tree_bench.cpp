// The wiki's page tree of a 20,000-page space built and walked (aim: under
// 20 ms) beside a stable sort of the same pages by position and title.

#include "plugins/scrivet/verbs.hpp"

#include "../support/ratio.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace {

namespace ps = tallowin::plugins::scrivet;

// Ten roots, each page's parent an earlier page, titles and positions mixed.
const std::vector<ps::PageSummary>& pages() {
    static const std::vector<ps::PageSummary> p = [] {
        std::vector<ps::PageSummary> out;
        for (int i = 0; i < 20'000; ++i) {
            ps::PageSummary page;
            page.id = "page-" + std::to_string(i);
            if (i >= 10) page.parent_page_id = "page-" + std::to_string((i * 7919) % i);
            page.title = "Title " + std::to_string((i * 31) % 997);
            page.position = (i * 13) % 50;
            page.current_version = i % 9;
            page.updated_at = "2026-10-06T16:00:00Z";
            out.push_back(std::move(page));
        }
        return out;
    }();
    return p;
}

void BM_PageTree(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ps::page_tree_lines(pages()));
}
BENCHMARK(BM_PageTree)->Unit(benchmark::kMillisecond);

void BM_StableSortAlone(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<const ps::PageSummary*> order;
        for (const auto& p : pages()) order.push_back(&p);
        std::ranges::stable_sort(order, [](const ps::PageSummary* a, const ps::PageSummary* b) {
            return a->position != b->position ? a->position < b->position : a->title < b->title;
        });
        benchmark::DoNotOptimize(order);
    }
}
BENCHMARK(BM_StableSortAlone)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench_support::run_with_ratio(argc, argv, "BM_PageTree", "BM_StableSortAlone", 20.0);
}
