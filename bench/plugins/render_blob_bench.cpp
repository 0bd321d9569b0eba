// A file window of the forge's repository verbs against a yardstick run in
// the same process; compare the pair, not absolute times (aim: ≤ 3×):
//   BM_RenderBlobNearTheEnd vs BM_MemchrLines  (the same 1,000,000 bytes split at each line feed)

#include "plugins/kilnor_repos/browse/verbs.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// 20,000 lines of 49 characters and a line feed: 1,000,000 bytes.
std::string big_file() {
    std::string out;
    out.reserve(1'000'000);
    for (int i = 0; i < 20'000; ++i) {
        std::string line = "let value_" + std::to_string(i) + " = compute(";
        line.resize(49, 'x');
        out += line + "\n";
    }
    return out;
}

void BM_RenderBlobNearTheEnd(benchmark::State& state) {
    tallowin::hub::kilnor_repos::Blob blob;
    blob.path = "src/generated/table.rs";
    blob.commit_sha = "3f9a2c17aa";
    blob.size = 1'000'000;
    blob.content = big_file();
    const std::optional<std::string> ref = std::string("main");
    for (auto _ : state) {
        auto text = tallowin::plugins::kilnor_repos::render_blob(blob, "acme/web", ref, 19'000, 3'500);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_RenderBlobNearTheEnd);

void BM_MemchrLines(benchmark::State& state) {
    const std::string content = big_file();
    for (auto _ : state) {
        std::vector<std::string_view> lines;
        for (std::size_t at = 0; at < content.size();) {
            const void* end = std::memchr(content.data() + at, '\n', content.size() - at);
            const std::size_t stop =
                end ? static_cast<std::size_t>(static_cast<const char*>(end) - content.data()) : content.size();
            lines.emplace_back(content.data() + at, stop - at);
            at = stop + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_MemchrLines);

} // namespace

BENCHMARK_MAIN();
