// A window drag over a terminal with a full history: 40 resizes of a 120x40 grid holding
// 10,000 lines of shell-like output, each timed and set against one plain copy of the
// history's cells (the least any re-wrap must do) and against a 60 Hz frame.
//
//   vt_resize [rounds, default 5]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vt/terminal.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string history_text(std::mt19937& rng, int lines) {
    std::uniform_int_distribution<int> len(0, 200), ch('a', 'z'), kind(0, 9);
    std::string s;
    for (int i = 0; i < lines; ++i) {
        if (kind(rng) == 0) s += "\x1b[1;32muser@host\x1b[0m:~$ ";
        const int n = len(rng);
        for (int k = 0; k < n; ++k) {
            if (kind(rng) == 0) s += "\xe4\xb8\xad";
            else s.push_back(static_cast<char>(ch(rng)));
        }
        s += "\r\n";
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    constexpr int kResizes = 40;
    std::mt19937 rng(11);
    const std::string text = history_text(rng, 12'000);
    double resize_ms = 0;
    double worst_ms = 0;
    double copy_ms = 0;
    std::size_t memory = 0;
    for (int round = 0; round < rounds; ++round) {
        vt::Terminal term(vt::Config{.cols = 120, .rows = 40, .history = 10'000});
        term.feed(text);
        // A drag: narrower column by column, then back, with the height changing too.
        for (int i = 0; i < kResizes; ++i) {
            const int step = i < kResizes / 2 ? i + 1 : kResizes - i - 1;
            const auto start = Clock::now();
            term.resize(static_cast<std::uint16_t>(120 - step), static_cast<std::uint16_t>(40 - step / 4));
            const double ms = ms_since(start);
            resize_ms += ms;
            worst_ms = std::max(worst_ms, ms);
        }
        memory = term.memory_bytes();
        // Yardstick: one copy of as many cells as the history and screen hold.
        const std::size_t cells = (term.history_size() + term.rows()) * term.cols();
        std::vector<vt::Cell> from(cells), to(cells);
        const auto start = Clock::now();
        for (int i = 0; i < kResizes; ++i) {
            std::memcpy(to.data(), from.data(), cells * sizeof(vt::Cell));
            from[static_cast<std::size_t>(i)] = to[cells - 1 - static_cast<std::size_t>(i)];
        }
        copy_ms += ms_since(start);
    }
    const double per_resize = resize_ms / (rounds * kResizes);
    const double per_copy = copy_ms / (rounds * kResizes);
    fmt::print("{} resizes x {} rounds, 120x40 with 10,000 lines of history\n", kResizes, rounds);
    fmt::print("resize: {:.2f} ms each, worst {:.2f} ms; {:.1f} frames of 16.7 ms at worst\n", per_resize, worst_ms,
               worst_ms / (1000.0 / 60));
    fmt::print("plain copy of the cells: {:.2f} ms; resize / copy = {:.1f}x\n", per_copy, per_resize / per_copy);
    fmt::print("memory_bytes after: {:.1f} MB\n", static_cast<double>(memory) / (1 << 20));
    return 0;
}
