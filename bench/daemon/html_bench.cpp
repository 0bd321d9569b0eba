// HTML to text of a 60 MiB page must stay linear: one lower-cased copy per
// pass, never one per element. Yardstick in the same run: `w3m -dump` of the
// same file (the ratio is what to watch, not the absolute time).
#include "base/files.hpp"
#include "daemon/tools/browse.hpp"
#include "testing/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

const std::string& page() {
    static const std::string html = [] {
        std::string out = "<html><head><title>bench &amp; page</title><style>p{color:red}</style></head><body>";
        const std::string block = "<div class=\"row\"><p>Some <b>bold</b> text &mdash; with an entity &#x41; and "
                                  "<a href=\"/x\">a link</a>.</p><script>var x = 1;</script><svg/><br></div>\n";
        while (out.size() < (60u << 20)) out += block;
        return out + "</body></html>";
    }();
    return html;
}

void HtmlToText(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(tallowin::daemon::tools::html_to_text(page()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(HtmlToText)->Unit(benchmark::kMillisecond)->Iterations(3);

void W3mDumpYardstick(benchmark::State& state) {
    testing_support::TempDir dir{"html-bench"};
    const auto file = dir.path() / "page.html";
    if (!base::write_file_atomic(file, page())) {
        state.SkipWithError("could not write the page");
        return;
    }
    const std::string command = "w3m -dump -T text/html '" + file.string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("w3m is not installed (scripts/setup installs it)");
            return;
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page().size()));
}
BENCHMARK(W3mDumpYardstick)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
