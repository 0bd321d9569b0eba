// A window drag over a terminal with a full history: 40 resizes of a 120x40 grid holding
// 10,000 lines of shell-like output, each timed and set against one plain copy of the
// history's cells (the least any re-wrap must do) and against a 60 Hz frame. The first
// resize after the output is shown apart: it has nothing an earlier resize learned.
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

// Shell-like lines of 0 to 200 characters; `wide_in` of every character is a wide one
// (0: none).
std::string history_text(std::mt19937& rng, int lines, int wide_in) {
    std::uniform_int_distribution<int> len(0, 200), ch('a', 'z'), prompt(0, 9);
    std::uniform_int_distribution<int> wide(0, std::max(wide_in, 1) - 1);
    std::string s;
    for (int i = 0; i < lines; ++i) {
        if (prompt(rng) == 0) s += "\x1b[1;32muser@host\x1b[0m:~$ ";
        const int n = len(rng);
        for (int k = 0; k < n; ++k) {
            if (wide_in > 0 && wide(rng) == 0) s += "\xe4\xb8\xad";
            else s.push_back(static_cast<char>(ch(rng)));
        }
        s += "\r\n";
    }
    return s;
}

struct Result {
    double per_resize_ms;
    double first_ms; // the first resize after the output, averaged over the rounds
    double worst_ms;
    double per_copy_ms;
};

Result drag(const std::string& text, int rounds, bool height_only) {
    constexpr int kResizes = 40;
    double resize_ms = 0;
    double first_ms = 0;
    double worst_ms = 0;
    double copy_ms = 0;
    for (int round = 0; round < rounds; ++round) {
        vt::Terminal term(vt::Config{.cols = 120, .rows = 40, .history = 10'000});
        term.feed(text);
        // A drag: narrower column by column, then back, with the height changing too (or the
        // height alone).
        for (int i = 0; i < kResizes; ++i) {
            const int step = i < kResizes / 2 ? i + 1 : kResizes - i - 1;
            const auto start = Clock::now();
            term.resize(static_cast<std::uint16_t>(height_only ? 120 : 120 - step), static_cast<std::uint16_t>(40 - step / 2));
            const double ms = ms_since(start);
            resize_ms += ms;
            if (i == 0) first_ms += ms;
            worst_ms = std::max(worst_ms, ms);
        }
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
    return {resize_ms / (rounds * kResizes), first_ms / rounds, worst_ms, copy_ms / (rounds * kResizes)};
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::mt19937 rng(11);
    fmt::print("40 resizes x {} rounds of a 120x40 grid with 10,000 lines of history\n", rounds);
    fmt::print("{:<22} {:>10} {:>10} {:>10} {:>10} {:>8} {:>8}\n", "history", "ms/resize", "first ms", "worst ms",
               "copy ms", "ratio", "first");
    struct Case {
        const char* name;
        int wide_in;
        bool height_only;
    };
    for (const Case& c : {Case{"ASCII", 0, false}, Case{"1 in 10 chars wide", 10, false}, Case{"ASCII, height only", 0, true}}) {
        const auto& [name, wide_in, height_only] = c;
        const Result r = drag(history_text(rng, 12'000, wide_in), rounds, height_only);
        fmt::print("{:<22} {:>10.2f} {:>10.2f} {:>10.2f} {:>10.2f} {:>7.1f}x {:>7.1f}x\n", name, r.per_resize_ms,
                   r.first_ms, r.worst_ms, r.per_copy_ms, r.per_resize_ms / r.per_copy_ms, r.first_ms / r.per_copy_ms);
    }
    fmt::print("(ratio: a resize against one plain copy of the cells; first: the first resize after the output\n"
               " against the same copy; a frame at 60 Hz is 16.7 ms)\n");
    return 0;
}
