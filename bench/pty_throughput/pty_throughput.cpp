// Prints MB/s of `cat FILE` four ways: into /dev/null; read straight from a
// pseudo-terminal by a plain read() loop (the kernel's own limit, the
// yardstick); through a terminal tab (pseudo-terminal, reader thread, parsing
// thread with folder scan and output events, a window thread pumping per
// repaint);
// and the same bytes fed to the terminal core alone in 64 KiB blocks. The read
// loop and the tab take turns for a few rounds and the medians are compared, so
// a burst of other work on the machine weighs on both alike.
//
//   pty_throughput [megabytes, default 200] [rounds, default 3]

#include "../support/pty_flood.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include <fmt/format.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using tallowin::bench::core_alone;
using tallowin::bench::mb_per_s;
using tallowin::bench::through_a_tab;

// Lines like a build log: plain text with some colour.
std::string make_text(std::size_t bytes) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> len(0, 110), ch(0x20, 0x7E), colour(0, 9);
    std::string block;
    while (block.size() < (4u << 20)) {
        if (colour(rng) == 0) block += fmt::format("\x1b[3{}m", colour(rng) % 8);
        const int n = len(rng);
        for (int i = 0; i < n; ++i)
            block.push_back(static_cast<char>(ch(rng)));
        if (colour(rng) == 1) block += "\x1b[0m";
        block += '\n';
    }
    std::string out;
    out.reserve(bytes);
    while (out.size() < bytes)
        out.append(block, 0, std::min(block.size(), bytes - out.size()));
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double raw_cat(const fs::path& file, std::size_t bytes) {
    const auto start = Clock::now();
    const std::string command = "cat '" + file.string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "cat failed\n");
    return mb_per_s(bytes, Clock::now() - start);
}

double pty_alone(const fs::path& file, std::size_t bytes) {
    const auto start = Clock::now();
    auto p = tallowin::platform::PtyProcess::spawn({"/bin/cat", {file.string()}, {}, {}}, {30, 100});
    if (!p) {
        std::fprintf(stderr, "%s\n", p.error().message.c_str());
        std::exit(1);
    }
    std::vector<std::byte> buffer(tallowin::pty::kParseBlockBytes);
    while (true) {
        auto n = p->reader.read(buffer);
        if (!n || *n == 0) break;
    }
    return mb_per_s(bytes, Clock::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const std::size_t rounds = std::max<std::size_t>(1, argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3);
    const std::size_t bytes = mb * 1'000'000;
    const fs::path file = fs::temp_directory_path() / fmt::format("tallowin-pty-bench-{}.txt", ::getpid());
    const std::string text = make_text(bytes);
    std::ofstream(file, std::ios::binary) << text;

    const double raw = raw_cat(file, bytes);
    std::vector<double> pty, tab, ratio;
    for (std::size_t i = 0; i < rounds; ++i) {
        pty.push_back(pty_alone(file, bytes));
        tab.push_back(through_a_tab(file, bytes));
        ratio.push_back(tab.back() / pty.back());
    }
    const double core = core_alone(text, 100, 30);
    fs::remove(file);

    fmt::print("cat of {} MB, median of {} rounds\n", mb, rounds);
    fmt::print("  cat > /dev/null          {:8.1f} MB/s\n", raw);
    fmt::print("  pseudo-terminal alone    {:8.1f} MB/s\n", median(pty));
    fmt::print("  terminal core alone      {:8.1f} MB/s\n", core);
    fmt::print("  through a terminal tab   {:8.1f} MB/s  ({:.0f} % of the plain read loop in the same round, {:.0f} % of "
               "the slower of the two)\n",
               median(tab), 100 * median(ratio), 100 * median(tab) / std::min(median(pty), core));
    return 0;
}
