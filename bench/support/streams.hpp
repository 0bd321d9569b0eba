#pragma once
// The kinds of output a flood benchmark sends through a terminal: plain ASCII
// lines, dense SGR colours, cursor-addressed repaints, Unicode with CJK,
// combining marks and emoji, and scroll regions under a status line.

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace tallowin::bench {

inline const std::vector<std::string> kAllStreams = {"ascii", "sgr", "repaint", "unicode", "regions"};

// At least `bytes` of one kind of output, ending after a whole line or sequence,
// so the next stream and the position request are read from a clean state.
inline std::string make_stream(const std::string& kind, std::size_t bytes) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> letter('a', 'z'), len(0, 118), colour(0, 255), row(1, 40), col(1, 110);
    const std::vector<std::string> unicode = {"\xe4\xb8\xad", "\xe6\x96\x87", "e\xcc\x81", "\xf0\x9f\x98\x80", "a", "b", " "};
    std::uniform_int_distribution<std::size_t> pick(0, unicode.size() - 1);
    std::string block;
    while (block.size() < bytes) {
        const int n = len(rng);
        if (kind == "ascii") {
            for (int i = 0; i < n; ++i) block.push_back(static_cast<char>(letter(rng)));
            block += '\n';
        } else if (kind == "sgr") {
            for (int i = 0; i < n / 4; ++i)
                block += fmt::format("\x1b[38;5;{};48;5;{};1m{}{}", colour(rng), colour(rng), static_cast<char>(letter(rng)),
                                     static_cast<char>(letter(rng)));
            block += "\x1b[0m\n";
        } else if (kind == "repaint") {
            block += fmt::format("\x1b[{};{}H", row(rng), col(rng));
            for (int i = 0; i < n / 8; ++i) block.push_back(static_cast<char>(letter(rng)));
        } else if (kind == "unicode") {
            for (int i = 0; i < n / 2; ++i) block += unicode[pick(rng)];
            block += '\n';
        } else { // scroll regions: a region in the middle scrolls while a status line stays
            block += fmt::format("\x1b[5;35r\x1b[35;1H");
            for (int i = 0; i < n; ++i) block.push_back(static_cast<char>(letter(rng)));
            block += fmt::format("\n\x1b[r\x1b[40;1Hstatus {}", n);
        }
    }
    return block;
}

} // namespace tallowin::bench
