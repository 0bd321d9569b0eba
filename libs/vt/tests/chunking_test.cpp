// Output read in one piece takes the parser's and the grid's fast paths (whole escape
// sequences, runs of text); read one byte at a time it takes the general ones. Both must
// leave exactly the same terminal.
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "helpers.hpp"

namespace vt {
namespace {

const std::vector<std::string> kPieces = {
    // Text: ASCII, Latin, CJK, combining marks, emoji with joiners and selectors, a C1.
    "hello ", "x", "\xc3\xa9", "\xce\xbb", "\xe4\xb8\xad", "\xe6\x96\x87", "e\xcc\x81", "\xcc\x81", "\xcc\x88",
    "\xf0\x9f\x98\x80", "\xe2\x80\x8d", "\xef\xb8\x8f", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", "\xc2\xa0",
    "\xc2\x9b", "\xff", "\xe4\xb8", "\xf3\xa0\x80\x81",
    // Controls.
    "\r", "\n", "\r\n", "\t", "\b", "\x0e", "\x0f", "\x1b(0", "\x1b(B", "lqk", "\x1b" "7", "\x1b" "8", "\x1bM",
    "\x1b" "D", "\x1b" "E",
    // CSI: colours, cursor, erase, edit, regions, modes, queries, malformed ones.
    "\x1b[m", "\x1b[0m", "\x1b[1;31m", "\x1b[38;5;200;48;2;1;2;3m", "\x1b[4:3m", "\x1b[58;5;9m", "\x1b[7m",
    "\x1b[44m", "\x1b[H", "\x1b[5;10H", "\x1b[3;1H", "\b\b\b", "\x1b[2D", "\x1b[2A", "\x1b[3C", "\x1b[99D", "\x1b[K", "\x1b[1K",
    "\x1b[2K", "\x1b[J", "\x1b[1J", "\x1b[3X", "\x1b[2P", "\x1b[2@", "\x1b[L", "\x1b[2M", "\x1b[3;8r", "\x1b[r",
    "\x1b[S", "\x1b[2T", "\x1b[4h", "\x1b[4l", "\x1b[?7l", "\x1b[?7h", "\x1b[?6h", "\x1b[?6l", "\x1b[3b",
    "\x1b[6n", "\x1b[c", "\x1b[>c", "\x1b[?25$p", "\x1b[?1049h", "\x1b[?1049l", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32;33;34;35m",
    "\x1b[<1h", "\x1b[1<h", "\x1b[ q", "\x1b[1 2h", "\x1b[65535;65536H", "\x1b[", "\x1b[1;", "\x1b[12\x07m",
    "\x1b[3\x1b[4m",
    // Parameters of every length, with leading zeros, held at the largest value.
    "\x1b[0000000038;5;0000123m", "\x1b[12345678;9H", "\x1b[1234567;7654321H", "\x1b[38:2:1:22:233m",
    "\x1b[0002;00011H", "\x1b[999999999999999999999;1H", "\x1b[;7H", "\x1b[48;2;100;1;10m",
    // OSC: a link opened and closed, a title.
    "\x1b]8;;http://a\x1b\\", "\x1b]8;;\x1b\\", "\x1b]2;t\a",
};

std::string random_output(std::mt19937& rng, int pieces) {
    std::string s;
    std::uniform_int_distribution<std::size_t> pick(0, kPieces.size() - 1);
    for (int i = 0; i < pieces; ++i) s += kPieces[pick(rng)];
    return s;
}

// Everything a painter or a reader of the terminal can see, cell by cell.
std::string dump(Terminal& t) {
    std::string out = fmt::format("cursor {},{} history {}\n", t.cursor().row, t.cursor().col, t.history_size());
    for (int l = -static_cast<int>(t.history_size()); l < t.rows(); ++l) {
        const Line line = t.line(l);
        out += line.wrapped() ? "w|" : " |";
        for (std::uint16_t c = 0; c < line.size(); ++c) {
            const Cell& cell = line[c];
            out += fmt::format("{:x}/{}{}{}{}/{}{}{}{}/{:x}", static_cast<std::uint32_t>(cell.ch),
                               static_cast<int>(cell.fg.kind), cell.fg.r, cell.fg.g, cell.fg.b,
                               static_cast<int>(cell.bg.kind), cell.bg.r, cell.bg.g, cell.bg.b, cell.flags);
            for (char32_t z : line.zerowidth(c)) out += fmt::format("+{:x}", static_cast<std::uint32_t>(z));
            if (const Hyperlink* link = line.hyperlink(c)) out += "@" + link->uri;
            if (const auto uc = line.underline_color(c)) out += fmt::format("_{}", uc->r);
            out += ' ';
        }
        out += '\n';
    }
    for (const auto& reply : test::replies(t.take_events())) out += "reply " + reply + "\n";
    return out;
}

TEST(Chunking, WholeAndByteByByteGiveTheSameTerminal) {
    for (std::uint32_t seed = 0; seed < 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        const auto cols = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 30)(rng));
        const auto rows = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 12)(rng));
        const std::string output = random_output(rng, 400);
        Terminal whole(Config{.cols = cols, .rows = rows, .history = 50});
        Terminal bytes(Config{.cols = cols, .rows = rows, .history = 50});
        whole.feed(output);
        for (char b : output) bytes.feed(std::string_view(&b, 1));
        ASSERT_EQ(dump(whole), dump(bytes));
    }
}

// SGR sequences read whole are applied straight from the bytes when they are plain; read
// one byte at a time they go through the parameter list. Each starts from a pen with
// attributes, colours and an underline colour set, so that resets show.
TEST(Chunking, SgrReadWholeSetsThePenAsReadByteByByte) {
    const std::string many_params = [] {
        std::string s = "\x1b[";
        for (int i = 0; i < 40; ++i) s += i % 2 ? "3;" : "4;";
        return s + "9m";
    }();
    const std::vector<std::string> cases = {
        "\x1b[m", "\x1b[0m", "\x1b[000m", "\x1b[;1m", "\x1b[1;m", "\x1b[1;;2m", "\x1b[0;4m", "\x1b[4;0;4m",
        "\x1b[1;2;3;4;5;6;7;8;9m", "\x1b[21m", "\x1b[22m", "\x1b[23;24;25;27;28;29m", "\x1b[53m", "\x1b[55m",
        "\x1b[30m", "\x1b[37;47m", "\x1b[39;49m", "\x1b[90;107m", "\x1b[97;100m", "\x1b[38m", "\x1b[0001m",
        "\x1b[1000m", "\x1b[99m", "\x1b[10m", "\x1b[38;5;0m", "\x1b[38;5;255m", "\x1b[38;5;256m", "\x1b[38;5m",
        "\x1b[38;5;m", "\x1b[48;5;17;1m", "\x1b[38;2;1;2;3m", "\x1b[38;2;010;020;030m", "\x1b[48;2;255;255;256m",
        "\x1b[38;2;1;2m", "\x1b[38;6;1m", "\x1b[38;5;9;0m", "\x1b[38;2;1;2;3;48;5;4;1m", "\x1b[58;5;3m", "\x1b[59m",
        "\x1b[4:3m", "\x1b[38:5:3m", "\x1b[1:2m", "\x1b[?1m", "\x1b[>4;2m", "\x1b[1 m", "\x1b[1\x0bm", "\x1b[3\x1b[4m",
        "\x1b[1;31\x18m", many_params,
    };
    const std::string before = "\x1b[1;3;4;7;38;2;9;8;7;48;5;100;58;5;12m";
    for (const auto& sgr : cases) {
        SCOPED_TRACE(testing::PrintToString(sgr));
        const std::string output = before + sgr + "x\x1b[4mu";
        Terminal whole(Config{.cols = 10, .rows = 2});
        Terminal bytes(Config{.cols = 10, .rows = 2});
        whole.feed(output);
        for (char b : output) bytes.feed(std::string_view(&b, 1));
        ASSERT_EQ(dump(whole), dump(bytes));
    }
}

// Cursor positions read whole are taken eight bytes at a time when both numbers have one to
// three digits; read one byte at a time they go through the parameter list. Each is read
// with text after it and at the end of the output, plain and in origin mode.
TEST(Chunking, CursorPositionsReadWholeLandAsReadByteByByte) {
    const std::vector<std::string> cases = {
        "\x1b[5;10H", "\x1b[1;1H", "\x1b[0;0H", "\x1b[9;0H", "\x1b[007;012H", "\x1b[12;30H", "\x1b[99;999H",
        "\x1b[1234;5H", "\x1b[5;1234H", "\x1b[5H", "\x1b[H", "\x1b[;5H", "\x1b[5;H", "\x1b[5;6;7H", "\x1b[5;6f",
        "\x1b[?5;6H", "\x1b[5;6 H", "\x1b[5:6H", "\x1b[5;6\x08H", "\x1b[5;6\x1b[2;3H", "\x1b[5;6m", "\x1b[3;4;5m",
    };
    for (const std::string setup : {"", "\x1b[3;8r\x1b[?6h"}) {
        for (const auto& cup : cases) {
            for (const std::string after : {"Hi there, 12345678H", ""}) {
                SCOPED_TRACE(testing::PrintToString(setup + cup + after));
                const std::string output = setup + "\x1b[2;2Hab" + cup + after;
                Terminal whole(Config{.cols = 20, .rows = 10});
                Terminal bytes(Config{.cols = 20, .rows = 10});
                whole.feed(output);
                for (char b : output) bytes.feed(std::string_view(&b, 1));
                ASSERT_EQ(dump(whole), dump(bytes));
            }
        }
    }
}

TEST(Chunking, LettersEachWithAMarkReadInOnePieceAsByteByByte) {
    // Long runs of a letter and a two-byte character after it, read five at a time when
    // whole: marks of U+0300 to U+036F (both lead bytes), the letters from U+0370 on that
    // share their lead byte, and now and then a second mark, a control or a wide character.
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> letter(0x20, 0x7E), second(0x80, 0xBF), odd(0, 40);
        std::string output;
        for (int i = 0; i < 3000; ++i) {
            output += static_cast<char>(letter(rng));
            output += static_cast<char>(odd(rng) % 2 ? 0xCC : 0xCD);
            output += static_cast<char>(second(rng));
            switch (odd(rng)) {
            case 0: output += "\xcc\x88"; break;
            case 1: output += "\r\n"; break;
            case 2: output += "\xe4\xb8\xad"; break;
            case 3: output += "\x1b[1;32m"; break;
            default: break;
            }
        }
        const auto cols = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 300)(rng));
        Terminal whole(Config{.cols = cols, .rows = 6, .history = 40});
        Terminal bytes(Config{.cols = cols, .rows = 6, .history = 40});
        whole.feed(output);
        for (char b : output) bytes.feed(std::string_view(&b, 1));
        ASSERT_EQ(dump(whole), dump(bytes));
    }
}

} // namespace
} // namespace vt
