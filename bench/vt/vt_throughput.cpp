// Feeds generated streams through the terminal core and through libvterm, in 8 KiB chunks
// as the pty reader delivers them, and prints MB/s for each and their ratio. The streams
// named "window ..." are the window flood's, as its pseudo-terminal hands them over.
//
//   vt_throughput [megabytes per stream, default 100; the link and mark streams are fed
//                 as many lines as the plain ones of their width] [only the streams whose name holds this]
//                 [vt: the terminal core alone, for profiles]
//
// VT_HISTORY=<lines> runs the terminal core with that much history instead of the default,
// to tell what a history too large for the cache costs each line that scrolls into it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <vterm.h>

#include "../support/streams.hpp"
#include "vt/terminal.hpp"

namespace {

constexpr int kCols = 120;
constexpr int kRows = 40;
constexpr std::size_t kChunk = 8192;

struct Stream {
    std::string name;
    std::string pattern; // repeated until the wanted size is fed
    int cols = kCols;
    // Bytes fed for each byte of the given size: the link and mark streams are fed as
    // many lines as their plain yardstick, so all three fill the history alike.
    double scale = 1;
};

double bytes_per_line(const std::string& pattern) {
    return static_cast<double>(pattern.size()) / static_cast<double>(std::count(pattern.begin(), pattern.end(), '\n'));
}

std::string plain_ascii(std::mt19937& rng) {
    std::string s;
    std::uniform_int_distribution<int> len(0, 110), ch(0x20, 0x7E);
    while (s.size() < (4u << 20)) {
        const int n = len(rng);
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(ch(rng)));
        s += "\r\n";
    }
    return s;
}

std::string dense_colour(std::mt19937& rng) {
    std::string s;
    std::uniform_int_distribution<int> kind(0, 3), c16(0, 7), c256(0, 255), word(1, 8), ch('a', 'z');
    int col = 0;
    while (s.size() < (4u << 20)) {
        switch (kind(rng)) {
        case 0: s += fmt::format("\x1b[3{}m", c16(rng)); break;
        case 1: s += fmt::format("\x1b[1;38;5;{}m", c256(rng)); break;
        case 2: s += fmt::format("\x1b[38;2;{};{};{};48;5;{}m", c256(rng), c256(rng), c256(rng), c256(rng)); break;
        default: s += "\x1b[0m"; break;
        }
        const int n = word(rng);
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(ch(rng)));
        col += n;
        if (col > 100) {
            s += "\r\n";
            col = 0;
        }
    }
    return s;
}

std::string cursor_redraws(std::mt19937& rng) {
    std::string s;
    std::uniform_int_distribution<int> ch('a', 'z'), colour(0, 7);
    while (s.size() < (4u << 20)) {
        s += "\x1b[?25l";
        for (int r = 1; r <= kRows; ++r) {
            s += fmt::format("\x1b[{};1H\x1b[3{}m", r, colour(rng));
            for (int c = 0; c < kCols - 10; ++c) s.push_back(static_cast<char>(ch(rng)));
            s += "\x1b[K";
        }
        s += "\x1b[?25h\x1b[1;1H";
    }
    return s;
}

std::string unicode(std::mt19937& rng) {
    const std::vector<std::string> pieces = {"\xe4\xb8\xad", "\xe6\x96\x87", "\xe3\x81\x82", "e\xcc\x81",
                                             "a\xcc\x88", "\xc3\xa9", "\xce\xbb", "\xd0\xb6", " ", "x"};
    std::string s;
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    int n = 0;
    while (s.size() < (4u << 20)) {
        s += pieces[pick(rng)];
        if (++n % 70 == 0) s += "\r\n";
    }
    return s;
}

std::string region_scroll(std::mt19937& rng) {
    std::string s = fmt::format("\x1b[5;{}r", kRows - 5);
    std::uniform_int_distribution<int> len(10, 100), ch(0x21, 0x7E);
    while (s.size() < (4u << 20)) {
        s += fmt::format("\x1b[{};1H\n", kRows - 5);
        const int n = len(rng);
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(ch(rng)));
    }
    return s;
}

// The window flood's Unicode stream: CJK, a combining mark, emoji and ASCII, picked at
// random, in lines of random length.
std::string emoji_cjk(std::mt19937& rng) {
    const std::vector<std::string> pieces = {"\xe4\xb8\xad", "\xe6\x96\x87", "e\xcc\x81", "\xf0\x9f\x98\x80", "a", "b", " "};
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> len(0, 59);
    std::string s;
    while (s.size() < (4u << 20)) {
        for (int i = len(rng); i > 0; --i) s += pieces[pick(rng)];
        s += "\r\n";
    }
    return s;
}

// The window flood's scroll-region stream: each line sets a region, scrolls it, and
// writes a status line below it.
std::string region_status(std::mt19937& rng) {
    std::uniform_int_distribution<int> len(0, 118), ch('a', 'z');
    std::string s;
    while (s.size() < (4u << 20)) {
        const int n = len(rng);
        s += fmt::format("\x1b[5;{}r\x1b[{};1H", kRows - 5, kRows - 5);
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>(ch(rng)));
        s += fmt::format("\r\n\x1b[r\x1b[{};1Hstatus {}", kRows, n);
    }
    return s;
}

// Plain letters in lines that fill the grid's width: the yardstick of the two below.
std::string full_lines(std::mt19937& rng, int cols) {
    std::string s;
    std::uniform_int_distribution<int> ch('a', 'z');
    while (s.size() < (4u << 20)) {
        for (int i = 0; i + 1 < cols; ++i) s.push_back(static_cast<char>(ch(rng)));
        s += "\r\n";
    }
    return s;
}

// Text under one open OSC 8 link, in lines that fill the grid's width.
std::string open_link(std::mt19937& rng, int cols) {
    std::string s = "\x1b]8;id=doc;https://example.com/docs/terminal/hyperlinks\x1b\\";
    std::uniform_int_distribution<int> ch('a', 'z');
    while (s.size() < (4u << 20)) {
        for (int i = 0; i + 1 < cols; ++i) s.push_back(static_cast<char>(ch(rng)));
        s += "\r\n";
    }
    return s + "\x1b]8;;\x1b\\";
}

// A combining mark on every cell, in lines that fill the grid's width.
std::string marked_cells(std::mt19937& rng, int cols) {
    std::string s;
    std::uniform_int_distribution<int> ch('a', 'z');
    while (s.size() < (4u << 20)) {
        for (int i = 0; i + 1 < cols; ++i) {
            s.push_back(static_cast<char>(ch(rng)));
            s += "\xcc\x81";
        }
        s += "\r\n";
    }
    return s;
}

// A stream of the window flood as the pseudo-terminal hands it over: "\n" goes out as "\r\n".
std::string window_stream(const std::string& kind) {
    std::string tty;
    for (const char c : tallowin::bench::make_stream(kind, 4u << 20)) {
        if (c == '\n') tty += '\r';
        tty += c;
    }
    return tty;
}

double run(const std::string& pattern, std::size_t total, const std::function<void(const char*, std::size_t)>& feed) {
    const auto start = std::chrono::steady_clock::now();
    std::size_t fed = 0;
    std::size_t pos = 0;
    while (fed < total) {
        const std::size_t n = std::min({kChunk, pattern.size() - pos, total - fed});
        feed(pattern.data() + pos, n);
        fed += n;
        pos += n;
        if (pos == pattern.size()) pos = 0;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(total) / (1024.0 * 1024.0) / secs;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const std::size_t total = megabytes << 20;
    std::mt19937 rng(7);
    std::vector<Stream> streams = {
        {"plain ASCII", plain_ascii(rng)},     {"dense SGR colour", dense_colour(rng)},
        {"cursor redraws", cursor_redraws(rng)}, {"wide/combining", unicode(rng)},
        {"region scrolling", region_scroll(rng)},
    };
    streams.push_back({"emoji/CJK/marks", emoji_cjk(rng)});
    streams.push_back({"region+status", region_status(rng)});
    for (const auto& kind : tallowin::bench::kAllStreams) streams.push_back({"window " + kind, window_stream(kind)});
    // Links and marks against plain lines of the same width: "full, N" is the yardstick.
    for (const int cols : {80, 200, 2'000}) {
        streams.push_back({fmt::format("full, {}", cols), full_lines(rng, cols), cols});
        const double plain = bytes_per_line(streams.back().pattern);
        for (auto [name, pattern] : {std::pair{"open link", open_link(rng, cols)}, {"marks", marked_cells(rng, cols)}}) {
            const double scale = bytes_per_line(pattern) / plain;
            streams.push_back({fmt::format("{}, {}", name, cols), std::move(pattern), cols, scale});
        }
    }
    fmt::print("{} MB per stream, {}x{} grid unless the name says the width, {} byte chunks\n", megabytes, kCols, kRows,
               kChunk);
    fmt::print("{:<18} {:>12} {:>14} {:>8}\n", "stream", "vt MB/s", "libvterm MB/s", "ratio");
    const std::string only = argc > 2 ? argv[2] : "";
    const bool core_only = argc > 3 && std::string_view(argv[3]) == "vt";
    const char* history_text = std::getenv("VT_HISTORY");
    const std::size_t history = history_text && *history_text ? std::strtoul(history_text, nullptr, 10)
                                                               : vt::limits::kDefaultHistory;
    for (const auto& stream : streams) {
        if (!only.empty() && stream.name.find(only) == std::string::npos) continue;
        vt::Terminal term(
            vt::Config{.cols = static_cast<std::uint16_t>(stream.cols), .rows = kRows, .history = history});
        const auto fed = static_cast<std::size_t>(static_cast<double>(total) * stream.scale);
        const double ours = run(stream.pattern, fed, [&](const char* p, std::size_t n) {
            term.feed(std::string_view(p, n));
            (void)term.take_events();
        });
        if (core_only) {
            fmt::print("{:<18} {:>12.1f}\n", stream.name, ours);
            std::fflush(stdout);
            continue;
        }
        VTerm* vterm = vterm_new(kRows, stream.cols);
        vterm_set_utf8(vterm, 1);
        VTermScreen* screen = vterm_obtain_screen(vterm);
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        const double theirs = run(stream.pattern, fed, [&](const char* p, std::size_t n) {
            vterm_input_write(vterm, p, n);
        });
        vterm_free(vterm);
        fmt::print("{:<18} {:>12.1f} {:>14.1f} {:>7.2f}x\n", stream.name, ours, theirs, ours / theirs);
        std::fflush(stdout);
    }
    // A line of a width under a link or with a mark per cell, against a plain line of it:
    // the three fed by turns, five times, each at its best, so a busy machine's slow
    // moments fall on none of them in particular.
    const auto line_rate = [&](const Stream& stream) {
        vt::Terminal term(
            vt::Config{.cols = static_cast<std::uint16_t>(stream.cols), .rows = kRows, .history = history});
        const auto fed = static_cast<std::size_t>(static_cast<double>(total) * stream.scale / 5);
        const double rate = run(stream.pattern, fed, [&](const char* p, std::size_t n) {
            term.feed(std::string_view(p, n));
            (void)term.take_events();
        });
        const auto lines = static_cast<double>(std::count(stream.pattern.begin(), stream.pattern.end(), '\n'));
        return rate * lines / (static_cast<double>(stream.pattern.size()) / (1024.0 * 1024.0));
    };
    const auto find = [&](const std::string& name) -> const Stream* {
        for (const auto& s : streams)
            if (s.name == name && (only.empty() || name.find(only) != std::string::npos)) return &s;
        return nullptr;
    };
    for (const int cols : {80, 200, 2'000}) {
        const Stream* plain = find(fmt::format("full, {}", cols));
        const Stream* link = find(fmt::format("open link, {}", cols));
        const Stream* marks = find(fmt::format("marks, {}", cols));
        if (!plain || !link || !marks) continue;
        double full = 0, linked = 0, marked = 0;
        for (int round = 0; round < 5; ++round) {
            full = std::max(full, line_rate(*plain));
            linked = std::max(linked, line_rate(*link));
            marked = std::max(marked, line_rate(*marks));
        }
        fmt::print("time per line at {} columns, against plain (best of 5 by turns): link {:.2f}x, one mark per cell "
                   "{:.2f}x\n",
                   cols, full / linked, full / marked);
    }
    return 0;
}
