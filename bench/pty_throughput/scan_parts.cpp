// What each part of the parsing thread's scan of a block costs: the working
// folder scan, the output id (a SHA-256 of the block) and the summary, each
// alone on the blocks the pseudo-terminal hands over, beside a memchr pass over
// the same bytes as the yardstick of a pass that touches every byte.
//
//   pty_scan_parts [megabytes a stream, default 50] [rounds, default 5]

#include "../support/streams.hpp"
#include "../support/pty_flood.hpp"

#include "pty/output_scan.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include <fmt/format.h>

namespace {

namespace bench = tallowin::bench;
namespace pty = tallowin::pty;
namespace tab = tallowin::tab;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each block is first copied into one buffer, untimed, as the reader's read()
// leaves it in the cache before the parsing thread's scan.
double rate_of(const std::string& tty, const std::function<std::size_t(std::string_view)>& part) {
    std::vector<char> block(pty::kParseBlockBytes);
    std::size_t sink = 0;
    std::chrono::steady_clock::duration took{};
    for (std::size_t at = 0; at < tty.size(); at += pty::kParseBlockBytes) {
        const std::size_t n = std::min(block.size(), tty.size() - at);
        std::memcpy(block.data(), tty.data() + at, n);
        const auto start = std::chrono::steady_clock::now();
        sink += part(std::string_view(block.data(), n));
        took += std::chrono::steady_clock::now() - start;
    }
    // Printed so that no part can be dropped as unused.
    if (sink == 1) fmt::print(" ");
    return bench::mb_per_s(tty.size(), took);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    const std::size_t rounds = std::max<std::size_t>(1, argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5);
    std::vector<std::byte> carry;
    const std::vector<std::pair<const char*, std::function<std::size_t(std::string_view)>>> parts = {
        {"memchr", [](std::string_view b) { return std::memchr(b.data(), '\x07', b.size()) ? 1u : 0u; }},
        {"folder", [&](std::string_view b) { return tab::scan_working_folder(carry, b).has_value() ? 1u : 0u; }},
        {"id", [](std::string_view b) { return tab::output_id(b).size(); }},
        {"summary", [](std::string_view b) { return tab::output_summary(b).size(); }},
        {"whole scan", [](std::string_view b) {
             static pty::Feed feed(std::make_shared<vt::Terminal>(), {});
             return feed.scan(b).output->bytes;
         }},
    };
    fmt::print("MB/s of each part of the block scan, {} MB a stream, median of {} rounds\n{:<10}", mb, rounds,
               "stream");
    for (const auto& [name, part] : parts) fmt::print(" {:>10}", name);
    fmt::print("\n");
    for (const auto& kind : bench::kAllStreams) {
        const std::string tty = bench::as_tty(bench::make_stream(kind, mb * 1'000'000));
        fmt::print("{:<10}", kind);
        for (const auto& [name, part] : parts) {
            std::vector<double> rates;
            for (std::size_t round = 0; round < rounds; ++round) rates.push_back(rate_of(tty, part));
            fmt::print(" {:>10.0f}", median(rates));
        }
        fmt::print("\n");
    }
    return 0;
}
