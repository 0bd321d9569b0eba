// What the window thread pays for keeping the session on disk: the session
// fingerprint runs every frame, and the periodic scrollback save renders every
// shell with new output (compression and writing run on the saver's worker).

#include "scrollback/files.hpp"
#include "scrollback/render.hpp"
#include "session/hasher.hpp"
#include "vt/terminal.hpp"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<vt::Terminal> busy_terminal(int lines) {
    auto term = std::make_unique<vt::Terminal>(vt::Config{.cols = 120, .rows = 40, .history = 10'000});
    std::string out;
    for (int i = 0; i < lines; ++i) {
        out += "\x1b[1;34m~/src/app\x1b[0m $ ls -la build/output/file_" + std::to_string(i) +
               ".o  \x1b[32m-rw-r--r--\x1b[0m 1 me me 4096 Mar  5 09:07 some more text here\r\n";
    }
    term->feed(out);
    return term;
}

void BM_RenderOneTab10kLines(benchmark::State& state) {
    auto term = busy_terminal(10'000);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = tallowin::scrollback::render(*term, 10'000);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderOneTab10kLines)->Unit(benchmark::kMillisecond);

// The periodic save's window-thread part for 10 tabs of 10,000 lines each.
void BM_RenderTenTabs10kLines(benchmark::State& state) {
    std::vector<std::unique_ptr<vt::Terminal>> terms;
    for (int i = 0; i < 10; ++i) terms.push_back(busy_terminal(10'000));
    for (auto _ : state)
        for (auto& t : terms) benchmark::DoNotOptimize(tallowin::scrollback::render(*t, 10'000));
}
BENCHMARK(BM_RenderTenTabs10kLines)->Unit(benchmark::kMillisecond);

// The worker's part for one tab: zstd level 3.
void BM_CompressOneTab(benchmark::State& state) {
    auto term = busy_terminal(10'000);
    const std::string text = tallowin::scrollback::render(*term, 10'000);
    std::string out(ZSTD_compressBound(text.size()), '\0');
    for (auto _ : state) benchmark::DoNotOptimize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
}
BENCHMARK(BM_CompressOneTab)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
