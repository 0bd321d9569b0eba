// Where a flood through a terminal tab loses time, stage by stage: `cat` of a
// stream into a 120 x 40 pseudo-terminal, drained by
//   read loop   a plain read() loop, the kernel's ceiling and the yardstick;
//   hand-off    the tab's reader thread and its hand-off to the parsing thread,
//               which only counts the bytes;
//   parser      the same, the parsing thread feeding the terminal core;
//   tab         a whole terminal tab at its first 100 x 30: folder scan,
//               output events, the grid's lock and a window thread taking the
//               reports once a frame;
// and the terminal core alone on the bytes the pseudo-terminal hands over, and
// the scan the tab's parsing thread makes of each block before it parses it
// (its working folder and output event) alone.
// The stages take turns for a few rounds and each is shown against the read
// loop of its own round, so load from other work weighs on both alike.
//
//   pty_stages [megabytes a stream, default 50] [rounds, default 5] [streams, default sgr,repaint,ascii,unicode]

#include "../support/streams.hpp"
#include "../support/pty_flood.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include <fmt/format.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace pty = tallowin::pty;
using tallowin::bench::mb_per_s;

constexpr std::uint16_t kCols = 120;
constexpr std::uint16_t kRows = 40;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

tallowin::platform::ShellCommand cat_of(const fs::path& file) { return {"/bin/cat", {file.string()}, false}; }

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

double read_loop(const fs::path& file, std::size_t bytes) {
    const auto start = Clock::now();
    auto p = tallowin::platform::PtyProcess::spawn({"/bin/cat", {file.string()}, {}, {}}, {kRows, kCols});
    if (!p) fail(p.error().message);
    std::vector<std::byte> buffer(pty::kParseBlockBytes);
    while (true) {
        auto n = p->reader.read(buffer);
        if (!n || *n == 0) break;
    }
    return mb_per_s(bytes, Clock::now() - start);
}

// A local session whose parsing thread hands each block to `consume`; timed
// until the session reports that all it read was consumed.
double session(const fs::path& file, std::size_t bytes, const std::function<void(std::string_view)>& consume) {
    std::mutex mutex;
    std::condition_variable wake;
    bool closed = false;
    const auto start = Clock::now();
    auto s = pty::LocalSession::spawn(
        cat_of(file), std::nullopt, {kRows, kCols},
        [&] {
            std::lock_guard lock(mutex);
            closed = true;
            wake.notify_one();
        },
        [&](std::string_view block, pty::OutputScan) {
            consume(block);
            return true;
        });
    if (!s) fail(s.error().message);
    std::unique_lock lock(mutex);
    wake.wait(lock, [&] { return closed && (*s)->closed_notice(); });
    return mb_per_s(bytes, Clock::now() - start);
}

double hand_off(const fs::path& file, std::size_t bytes) {
    std::size_t seen = 0;
    const double rate = session(file, bytes, [&](std::string_view block) { seen += block.size(); });
    return seen > 0 ? rate : 0;
}

double parser(const fs::path& file, std::size_t bytes) {
    vt::Terminal term(vt::Config{.cols = kCols, .rows = kRows, .history = pty::kHistoryLines});
    return session(file, bytes, [&](std::string_view block) {
        term.feed(block);
        (void)term.take_events();
    });
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    const std::size_t rounds = std::max<std::size_t>(1, argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5);
    const std::vector<std::string> streams = split(argc > 3 ? argv[3] : "sgr,repaint,ascii,unicode");
    const std::size_t bytes = mb * 1'000'000;
    const std::vector<std::pair<std::string, double (*)(const fs::path&, std::size_t)>> stages = {
        {"hand-off", hand_off}, {"parser", parser}, {"tab", tallowin::bench::through_a_tab}};

    fmt::print("cat of {} MB a stream into {} x {}, MB/s, median of {} rounds; each stage as a share of the read "
               "loop of its round\n{:<10} {:>10} {:>10} {:>10}",
               mb, kCols, kRows, rounds, "stream", "read loop", "core", "scan");
    for (const auto& [name, run] : stages) fmt::print(" {:>16}", name);
    fmt::print("\n");
    for (const auto& kind : streams) {
        if (std::find(tallowin::bench::kAllStreams.begin(), tallowin::bench::kAllStreams.end(), kind) ==
            tallowin::bench::kAllStreams.end())
            fail("no stream named " + kind + "; there are ascii, sgr, repaint, unicode and regions");
        const std::string text = tallowin::bench::make_stream(kind, bytes);
        const fs::path file = fs::temp_directory_path() / fmt::format("tallowin-stages-{}-{}", ::getpid(), kind);
        std::ofstream(file, std::ios::binary) << text;
        std::vector<double> loops;
        std::map<std::string, std::vector<double>> rates, shares;
        for (std::size_t round = 0; round < rounds; ++round) {
            const double loop = read_loop(file, text.size());
            loops.push_back(loop);
            for (const auto& [name, run] : stages) {
                const double rate = run(file, text.size());
                rates[name].push_back(rate);
                shares[name].push_back(100 * rate / loop);
            }
        }
        const double core = tallowin::bench::core_alone(text, kCols, kRows);
        const double scan = tallowin::bench::scan_alone(text);
        fs::remove(file);
        fmt::print("{:<10} {:>10.1f} {:>10.1f} {:>10.1f}", kind, median(loops), core, scan);
        for (const auto& [name, run] : stages)
            fmt::print(" {:>8.1f} ({:>3.0f}%)", median(rates[name]), median(shares[name]));
        fmt::print("\n");
        std::fflush(stdout);
    }
    return 0;
}
