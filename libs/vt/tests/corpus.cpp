/*
 * Builds named byte streams that imitate terminal programs, and corpus() returns one of each in a
 * fixed order. Every generator makes its own Gen from the same seed, so no random state passes
 * between them and a stream can be rebuilt alone. Text and escape sequences are appended to one
 * string in the order a terminal receives them, with cursor positions worked out for the grid size
 * passed in. Only the front of the ls stream depends on the machine; the rest comes from the seed
 * and the size.
 */
#include "corpus.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>

#include <fmt/format.h>

namespace vt::test {
namespace {

constexpr std::array<const char*, 24> kWords = {
    "terminal", "grid", "cursor", "the", "of", "and", "history", "scroll", "region", "line",
    "output", "program", "shell", "a", "to", "is", "selection", "width", "colour", "escape",
    "sequence", "tab", "page", "manual"};

// Draws come in sequence from one engine, so adding or removing a single draw changes what the
// stream generates after it. The library decides how uniform_int_distribution maps engine output,
// so a seed repeats with one standard library but may not with another.
struct Gen {
    std::mt19937 rng;
    explicit Gen(std::uint32_t seed) : rng(seed) {}
    // Both ends are included and lo must not exceed hi, which sets the smallest cols and rows the
    // callers can work with.
    int num(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    const char* word() { return kWords[static_cast<std::size_t>(num(0, kWords.size() - 1))]; }
    // Joins random words until one does not fit; that word is dropped, though its draw is spent.
    // With max_len 20, "terminal selection" takes 18 bytes, and "grid" would need 18 + 4 + 1 = 23,
    // so the loop ends. A max_len of 0 gives an empty string; a negative one must not be passed,
    // as the cast makes it a huge limit.
    std::string words(int max_len) {
        std::string s;
        while (true) {
            std::string w = word();
            if (s.size() + w.size() + 1 > static_cast<std::size_t>(max_len)) break;
            if (!s.empty()) s += ' ';
            s += w;
        }
        return s;
    }
};

std::string crlf(const std::string& in) {
    // What a pty's output processing does to a program's bare line feeds.
    std::string out;
    // Room for about one line feed in 16 bytes; the string still grows if there are more.
    out.reserve(in.size() + in.size() / 16);
    for (char c : in) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

} // namespace

Stream ls_color(std::uint32_t seed) {
    std::string bytes;
    // popen gives null when it cannot start the pipe, and the block is then skipped. When ls
    // itself fails, its errors are discarded and fewer or no bytes arrive. pclose runs as the
    // deleter at the end of the block.
    if (std::unique_ptr<FILE, int (*)(FILE*)> p{
            popen("ls --color=always -l /usr/bin /etc /usr/lib 2>/dev/null | head -n 3000", "r"), pclose}) {
        std::array<char, 4096> buf{};
        std::size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) bytes.append(buf.data(), n);
    }
    Gen g(seed);
    constexpr std::array<const char*, 6> kColours = {"01;34", "01;32", "01;36", "00", "40;33;01", "01;31"};
    for (int i = 0; i < 400; ++i) {
        bytes += fmt::format("-rw-r--r-- 1 user user {:>8} Jan {:>2} 12:{:02} ", g.num(0, 9'999'999), g.num(1, 31),
                             g.num(0, 59));
        // The running number makes each name distinct even when the same word is drawn again.
        bytes += fmt::format("\x1b[{}m{}_{}.txt\x1b[0m\n", kColours[static_cast<std::size_t>(g.num(0, 5))], g.word(), i);
    }
    return {"ls --color", crlf(bytes)};
}

// Needs cols of at least 20, for words(cols - 20), and rows of at least 4, for the draw from 1 to
// rows - 3.
Stream editor_session(std::uint32_t seed, int cols, int rows) {
    Gen g(seed);
    std::string s = "\x1b[?1049h\x1b[22;0;0t\x1b[?1h\x1b=\x1b[H\x1b[2J";
    auto status = [&](const std::string& text) {
        // The text is cut first because a format width pads but never shortens. The row is filled
        // to its last column, so both callers address the cursor next; printing straight on would
        // wrap at the bottom and scroll.
        s += fmt::format("\x1b[{};1H\x1b[7m{:<{}}\x1b[27m", rows, text.substr(0, static_cast<std::size_t>(cols)), cols);
    };
    auto redraw = [&] {
        s += "\x1b[?25l\x1b[H";
        // Stops before the last row, which belongs to the status line.
        for (int r = 1; r < rows; ++r) {
            s += fmt::format("\x1b[{};1H", r);
            if (g.num(0, 5) == 0) {
                s += "\x1b[34m~\x1b[39m\x1b[K";
            } else {
                s += fmt::format("\x1b[33m{:>3}\x1b[m ", r);
                s += fmt::format("\x1b[{}m{}\x1b[m", 31 + g.num(0, 6), g.word());
                // Number, word and spaces take at most 4 + 9 + 1 = 14 columns for three-digit
                // rows, so with cols - 20 more the row ends at least 6 columns short and cannot
                // wrap. The erase removes what the last frame left to the right.
                s += " " + g.words(cols - 20) + "\x1b[K";
            }
        }
        status(fmt::format("\"file.txt\" {}L, {}B", g.num(10, 999), g.num(100, 99999)));
        s += fmt::format("\x1b[{};{}H\x1b[?25h", g.num(1, rows - 1), g.num(1, cols));
    };
    for (int frame = 0; frame < 30; ++frame) {
        redraw();
        // Scroll the text area like a few Ctrl-E / Ctrl-Y and type a little.
        s += fmt::format("\x1b[1;{}r", rows - 1);
        for (int k = 0; k < 4; ++k) {
            if (g.num(0, 1)) {
                // A line feed on the region's bottom row scrolls the region up and leaves a blank
                // row for the new text. It is sent bare, as this stream does not go through
                // crlf().
                s += fmt::format("\x1b[{};1H\n{}", rows - 1, g.words(cols - 2));
            } else {
                // Reverse index on the top row is the opposite case: the region scrolls down and
                // the text fills the blank first row.
                s += fmt::format("\x1b[1;1H\x1bM{}", g.words(cols - 2));
            }
        }
        // Inserting and deleting lines happens while the region is set, so the status row is not
        // shifted.
        s += fmt::format("\x1b[{};1H\x1b[2L{}", g.num(1, rows - 3), g.words(cols - 5));
        s += fmt::format("\x1b[{};1H\x1b[M", g.num(1, rows - 2));
        // Three characters are deleted, then two blanks are opened and filled by "ab", so the tail
        // of the row ends up one cell further left.
        s += fmt::format("\x1b[{};5H\x1b[3P\x1b[2@ab", g.num(1, rows - 2));
        s += "\x1b[r";
        status("-- INSERT --");
        s += fmt::format("\x1b[{};{}H{}", g.num(1, rows - 1), g.num(1, cols / 2), g.words(cols / 3));
    }
    // Undoes the modes set at the start: cursor keys, keypad, alternate screen, then the saved
    // title.
    s += "\x1b[?1l\x1b>\x1b[?1049l\x1b[23;0;0t";
    return {"editor", s};
}

Stream monitor_updates(std::uint32_t seed, int cols, int rows) {
    Gen g(seed);
    std::string s = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
    const int meter = std::max(10, cols / 2 - 10);
    for (int frame = 0; frame < 60; ++frame) {
        for (int cpu = 0; cpu < 4 && cpu + 1 < rows; ++cpu) {
            // The bar is used cells long inside meter - 2. With 80 columns meter is 30; used = 7
            // gives 3 green, 4 red and 21 blank cells, and 7 * 100 / 30 prints as 23.3. The width
            // is the same in each frame, so a new bar covers the old one without an erase.
            const int used = g.num(0, meter - 2);
            s += fmt::format("\x1b[{};1H\x1b[1m{:>2}\x1b[0m[\x1b[32m{}\x1b[31m{}\x1b[0m{}\x1b[1m{:>5.1f}%\x1b[0m]",
                             cpu + 1, cpu, std::string(static_cast<std::size_t>(used / 2), '|'),
                             std::string(static_cast<std::size_t>(used - used / 2), '|'),
                             std::string(static_cast<std::size_t>(meter - 2 - used), ' '), used * 100.0 / meter);
        }
        // On a short grid the header moves up and may cover a meter: with 4 rows it lands on row
        // 3, over the third one.
        const int header = std::min(6, rows - 1);
        s += fmt::format("\x1b[{};1H\x1b[30;42m{:<{}}\x1b[0m", header, "  PID USER      PRI  NI  VIRT   RES  CPU% Command",
                         cols);
        for (int r = header + 1; r <= rows; ++r) {
            s += fmt::format("\x1b[{};1H", r);
            if (g.num(0, 9) == 0) s += "\x1b[7m";
            s += fmt::format("{:>5} user      20   0 {:>5}M {:>4}M {:>4.1f} {}", g.num(1, 99999), g.num(1, 999),
                             g.num(1, 999), g.num(0, 999) / 10.0, g.word());
            // The erase comes before the reset, so on highlighted rows it runs with reverse video
            // still on.
            s += "\x1b[K\x1b[0m";
        }
        // Erases five cells without moving the rest; starting no later than cols - 5 keeps all
        // five on the row.
        s += fmt::format("\x1b[{};{}H\x1b[5X", g.num(1, rows), g.num(1, cols - 5));
    }
    s += "\x1b[?25h\x1b[?1049l";
    return {"monitor", s};
}

Stream pager_session(std::uint32_t seed, int cols, int rows) {
    Gen g(seed);
    std::vector<std::string> page;
    page.push_back("LS(1)                          User Commands                          LS(1)");
    for (int i = 0; i < 300; ++i) {
        std::string line;
        if (i % 15 == 0) {
            line = fmt::format("\x1b[1m{}\x1b[0m", "DESCRIPTION");
        } else {
            line = "       ";
            for (int w = 0; w < 8; ++w) {
                const int kind = g.num(0, 7);
                if (kind == 0) line += fmt::format("\x1b[1m-{}\x1b[0m ", g.word());
                else if (kind == 1) line += fmt::format("\x1b[4m{}\x1b[24m ", g.word());
                else line += std::string(g.word()) + " ";
            }
        }
        page.push_back(line);
    }
    std::string s = "\x1b[?1049h\x1b[?1h\x1b=\r";
    // The last row is kept for the prompt. body may not exceed the 301 lines of the page, or the
    // unsigned subtraction in the jump below would wrap round.
    const int body = rows - 1;
    auto prompt = [&](const std::string& p) { s += fmt::format("\x1b[7m{}\x1b[27m\x1b[K", p); };
    std::size_t top = 0;
    // Each text line ends in a line feed, so the cursor comes to rest on the prompt's row, and the
    // prompt adds none, so nothing scrolls.
    auto full = [&] {
        s += "\x1b[H\x1b[2J";
        for (int r = 0; r < body && top + static_cast<std::size_t>(r) < page.size(); ++r)
            s += page[top + static_cast<std::size_t>(r)] + "\r\n";
        prompt(fmt::format(" Manual page ls(1) line {}", top + 1));
    };
    full();
    for (int step = 0; step < 120; ++step) {
        // Actions 0 to 5 go forward, 6 and 7 back, 8 and 9 jump. At the end of the page a forward
        // action falls through to a step back, and at the top a back action becomes a jump.
        const int action = g.num(0, 9);
        if (action < 6 && top + static_cast<std::size_t>(body) < page.size()) {
            // One line forward: erase the prompt, print the new line at the bottom, which scrolls.
            s += "\r\x1b[K";
            // The first line below those shown: with 24 rows and top 0 that is page[23], and
            // afterwards page[1] to page[23] are on screen.
            s += page[top + static_cast<std::size_t>(body)] + "\r\n";
            ++top;
            prompt(":");
        } else if (action < 8 && top > 0) {
            // One line back: reverse index at the top, then the prompt is redrawn.
            --top;
            s += "\x1b[H\x1bM" + page[top];
            // The scroll pushed the old prompt off and moved the last text line onto its row, so
            // that row is cleared first.
            s += fmt::format("\x1b[{};1H\r\x1b[K", rows);
            prompt(":");
        } else {
            // Clamped so that the last screen is full: with 24 rows the limit is 301 - 23 = 278,
            // so 270 + 20 becomes 278.
            top = std::min(page.size() - static_cast<std::size_t>(body), top + static_cast<std::size_t>(g.num(0, body)));
            full();
        }
        (void)cols;
    }
    s += "\r\x1b[K\x1b[?1l\x1b>\x1b[?1049l";
    return {"pager", s};
}

Stream shell_session(std::uint32_t seed) {
    Gen g(seed);
    std::string s;
    for (int i = 0; i < 200; ++i) {
        s += fmt::format("\x1b[1;32muser@host\x1b[0m:\x1b[1;34m~/src\x1b[0m$ ");
        switch (g.num(0, 6)) {
        // At 80 columns the longest run, 250 letters, wraps over four rows.
        case 0: s += std::string(static_cast<std::size_t>(g.num(60, 250)), static_cast<char>('a' + g.num(0, 25))) + "\r\n"; break;
        case 1:
            for (int k = 0; k < 4; ++k) s += fmt::format("{}\t{}\t{}\r\n", g.word(), g.num(0, 99999), g.word());
            break;
        case 2:
            // One # stands for 5 percent, so 50 gives 10 of 20. Each redraw has the same width,
            // and the first covers the shell prompt.
            for (int p = 0; p <= 100; p += 10) s += fmt::format("\r[{:<20}] {:>3}%", std::string(static_cast<std::size_t>(p / 5), '#'), p);
            s += "\r\n";
            break;
        // ESC ( 0 turns the letters into line-drawing characters until ESC ( B restores ASCII.
        case 3: s += "\x1b(0lqqqqk\r\nx    x\r\nmqqqqj\x1b(B\r\n"; break;
        // Mixes wide characters, an accented letter sent as one code point and one sent as a
        // letter plus U+0308.
        case 4: s += "\xe4\xb8\xad\xe6\x96\x87 \xe6\xb8\xac\xe8\xa9\xa6 caf\xc3\xa9 nai\xcc\x88ve \xc3\xb1\r\n"; break;
        case 5: s += fmt::format("\x1b[31merror\x1b[0m: {}\r\n\x1b[33mwarning\x1b[0m: {}\r\n", g.words(70), g.words(90)); break;
        default: s += g.words(200) + "\r\n"; break;
        }
    }
    return {"shell", s};
}

Stream line_editing(std::uint32_t seed, int cols) {
    Gen g(seed);
    constexpr std::array<const char*, 6> kWide = {"\xe4\xb8\xad", "\xe6\x96\x87", "\xe3\x81\x82",
                                                  "\xed\x95\x9c", "\xe5\xad\x97", "\xef\xbc\xa1"};
    std::string s;
    // Edits stay inside the line and start on a character's first cell, so no pair is
    // split or pushed past the edge (where emulators legitimately differ).
    const int room = cols - 14;
    for (int i = 0; i < 150; ++i) {
        s += "$ ";
        std::vector<int> starts; // columns where a character starts, after the prompt
        int width = 0;
        // Needs cols of at least 21, or starts stays empty and the draw from it has no range. At
        // 80 columns the text stops at 60 or 61 cells; the prompt's 2 and at most 3 * 2 inserted
        // cells bring it to 69.
        while (width < room - 6) {
            starts.push_back(2 + width);
            if (g.num(0, 2) == 0) {
                s += kWide[static_cast<std::size_t>(g.num(0, kWide.size() - 1))];
                width += 2;
            } else {
                s += static_cast<char>('a' + g.num(0, 25));
                ++width;
            }
        }
        for (int edit = 0; edit < 3; ++edit) {
            const int at = starts[static_cast<std::size_t>(g.num(0, static_cast<int>(starts.size()) - 1))];
            const int n = g.num(1, 2);
            std::string typed;
            for (int k = 0; k < n; ++k) typed += static_cast<char>('A' + g.num(0, 25));
            switch (g.num(0, 2)) {
            // Columns in starts count from 0 while CSI G counts from 1, hence at + 1.
            case 0: s += fmt::format("\x1b[{}G\x1b[{}@{}", at + 1, n, typed); break;
            case 1: s += fmt::format("\x1b[{}G\x1b[4h{}\x1b[4l", at + 1, typed); break;
            default: // inserted blanks taken away again: the line is as before
                s += fmt::format("\x1b[{}G\x1b[{}@\x1b[{}P", at + 1, n, n);
                // Goes on to the next edit of the outer loop, so starts is not shifted for a line
                // that did not change.
                continue;
            }
            // Everything from the edit on moved right by n cells.
            for (int& c : starts)
                if (c >= at) c += n;
            // With starts 2, 4, 5, at 4 and n 2, the shift gives 2, 6, 7 and the typed letters add
            // 4 and 5.
            for (int k = 0; k < n; ++k) starts.push_back(at + k);
            std::sort(starts.begin(), starts.end());
        }
        s += "\r\n";
    }
    return {"line editing", s};
}

// The generators together need cols of at least 21 and rows from 4 to 302.
std::vector<Stream> corpus(std::uint32_t seed, int cols, int rows) {
    return {ls_color(seed), editor_session(seed, cols, rows), monitor_updates(seed, cols, rows),
            pager_session(seed, cols, rows), shell_session(seed), line_editing(seed, cols)};
}

} // namespace vt::test
