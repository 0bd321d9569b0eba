/*
 * Pins down the exact output of the text helpers: one-line clipping, summaries, line diffs, byte
 * clipping and the budget shared by an entry's steps. Most tests run a table of cases through one
 * function and print the case's name on failure. Diffs are first turned into marked plain text by
 * `render`, so that a whole diff compares as one string. The budget tests build on `clip_bytes`,
 * whose closing "more bytes" count must stay true even when a text is cut twice.
 */
#include "agents/activity/entry.hpp"
#include "agents/activity/text.hpp"

#include "testing/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tallowin::activity {
namespace {

using testing_support::repeat;

TEST(ActivityText, ClipLine) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // The limit includes the ellipsis, so limit 5 leaves four characters of "hello world". Some
    // literals are split, as in "\x07" "b", because a hex escape takes in every hex digit after it
    // and would swallow the next letter.
    const Case cases[] = {
        {"white space collapses", "  hello \t\n world  ", 20, "hello world"},
        {"cut inside a word", "hello world", 5, "hell…"},
        {"the blank before the cut goes", "hello world", 6, "hello…"},
        {"fits exactly", "hello world", 11, "hello world"},
        {"one more word is cut", "hello world again", 11, "hello worl…"},
        {"a long single word", "abcdefghij", 4, "abc…"},
        {"characters, not bytes", repeat("é", 10), 5, repeat("é", 4) + "…"},
        {"only white space", " \t\u3000\n", 5, ""},
        {"limit 0 with a word", "a", 0, "…"},
        {"Unicode blanks separate words", "a\u00a0\u2003b", 10, "a b"},
        {"colour sequences go whole", "\x1b[41mrun\x1b[0m Ed\x1b[31mit", 20, "run Edit"},
        {"a title sequence goes to its BEL", "a\x1b]0;owned\ab", 20, "ab"},
        {"a string sequence goes to ESC \\", "a\x1bP1;2|x\x1b\\b", 20, "ab"},
        {"the one-byte CSI and a two-byte escape", "a\u009b2Jb\x1b" "7c", 20, "abc"},
        {"a sequence cut short", "run\x1b[41", 20, "run"},
        {"a charset choice and a lone ESC", "a\x1b(Bb\x1b\u00e9", 20, "ab\u00e9"},
        {"joiners stay", "\U0001F469\u200d\U0001F467 \u0645\u200c\u06cc", 20, "\U0001F469\u200d\U0001F467 \u0645\u200c\u06cc"},
        {"controls and hiding characters dropped", "a\x07" "b\u202ec\u200bd\ufeffe", 20, "abcde"},
        {"a byte that is no character", "a\xff" "b", 20, "a\ufffdb"},
        {"escapes count for nothing", "\x1b[1m" + repeat("x", 6) + "\x1b[0m", 6, "xxxxxx"},
    };
    for (const auto& c : cases) EXPECT_EQ(clip_line(c.text, c.limit), c.expected) << c.what;
}

TEST(ActivityText, SummaryLine) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    // The mark for further lines may not push the text over its limit: "abcde" at limit 5 has no
    // room for it and stays bare. A line that was cut already ends in the ellipsis and gets no
    // second one.
    const Case cases[] = {
        {"a further line is marked", "\n\n  first line  \nsecond", 50, "first line…"},
        {"blank lines after are not", "only line\n\n \n", 50, "only line"},
        {"a cut line gets no second mark", "abcdefgh\nmore", 5, "abcd…"},
        {"a line of exactly the limit", "abcde\nmore", 5, "abcde"},
        {"no line at all", " \n\t\n", 50, ""},
        {"carriage returns end lines", "first\r\nsecond", 50, "first…"},
    };
    for (const auto& c : cases) EXPECT_EQ(summary_line(c.text, c.limit), c.expected) << c.what;
}

// Writes lines `from` to `to`, both included, each closed by a line feed, with line `at` replaced
// by `changed_at`. The callers count from 1, so the default `at` of 0 replaces nothing.
std::string numbered(std::size_t from, std::size_t to, std::string_view changed_at = "", std::size_t at = 0) {
    std::string out;
    for (std::size_t i = from; i <= to; ++i) out += (i == at ? std::string(changed_at) : "line " + std::to_string(i)) + "\n";
    return out;
}

std::string render(const std::vector<DiffLine>& diff) {
    std::string out;
    for (const auto& d : diff) {
        // Indexed by the value of `DiffKind`, so the order has to follow the enum: same, removed,
        // added, skipped.
        static constexpr const char* kMarks[] = {"  ", "- ", "+ ", "  … "};
        out += kMarks[static_cast<int>(d.kind)] + d.text + "\n";
    }
    return out;
}

TEST(ActivityText, LineDiff) {
    struct Case {
        const char* what;
        std::string old_text;
        std::string new_text;
        std::string expected;
    };
    const Case cases[] = {
        {"equal texts of ten lines", numbered(1, 10), numbered(1, 10),
         "  … 7 unchanged lines\n  line 8\n  line 9\n  line 10\n"},
        {"equal texts of three lines", numbered(1, 3), numbered(1, 3), "  line 1\n  line 2\n  line 3\n"},
        {"line 20 of 40 changed", numbered(1, 40), numbered(1, 40, "new 20", 20),
         "  … 16 unchanged lines\n  line 17\n  line 18\n  line 19\n- line 20\n+ new 20\n"
         "  line 21\n  line 22\n  line 23\n  … 17 unchanged lines\n"},
        {"a head of four lines", numbered(1, 5), numbered(1, 4) + "other\n",
         "  … 1 unchanged line\n  line 2\n  line 3\n  line 4\n- line 5\n+ other\n"},
        {"CRLF equals LF", "a\r\nb\r\nc", "a\nb\nc\n", "  a\n  b\n  c\n"},
        {"a removal before an addition on a tie", "x", "y", "- x\n+ y\n"},
        {"an inserted line keeps the rest", "a\nb\nc", "a\nnew\nb\nc", "  a\n+ new\n  b\n  c\n"},
        {"from nothing", "", "a\nb", "+ a\n+ b\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(line_diff(c.old_text, c.new_text)), c.expected) << c.what;
}

TEST(ActivityText, LineDiffOfMoreThan400LinesRemovesAllThenAddsAll) {
    std::string a, b;
    for (int i = 0; i < 401; ++i) {
        a += "old " + std::to_string(i) + "\n";
        b += (i % 2 ? "old " : "new ") + std::to_string(i) + "\n";
    }
    const auto diff = line_diff(a, b);
    ASSERT_EQ(diff.size(), 802u);
    for (std::size_t i = 0; i < 401; ++i) {
        EXPECT_EQ(diff[i].kind, DiffKind::Removed);
        EXPECT_EQ(diff[401 + i].kind, DiffKind::Added);
    }
    // "old 1" is in both texts, yet it shows up as removed and again as added: past the limit no
    // lines are matched.
    EXPECT_EQ(diff[1].text, "old 1");
    EXPECT_EQ(diff[402].text, "old 1");
}

TEST(ActivityText, ClipBytes) {
    // The limit covers the kept text alone; the closing note comes on top of it.
    EXPECT_EQ(clip_bytes(std::string(40'000, 'a'), 32'768), std::string(32'768, 'a') + "\n…7232 more bytes");
    EXPECT_EQ(clip_bytes(std::string(32'768, 'a'), 32'768), std::string(32'768, 'a'));
    // A four-byte character in bytes 16,382 to 16,385 is never split.
    const std::string text = std::string(16'382, 'a') + "😀" + "bc";
    // The text has 16,388 bytes and the limit falls inside the emoji, so the cut moves back to
    // 16,382 and the note counts the whole emoji among the 6 bytes left out.
    EXPECT_EQ(clip_bytes(text, 16'384), std::string(16'382, 'a') + "\n…6 more bytes");
}

TEST(ActivityText, StepsFitTheBudget) {
    std::vector<ActivityStep> steps{
        {"first", Plain{std::string(40'000, 'a')}},
        {"second", Code{std::string(100, 'b')}},
        {"third", Plain{std::string(10, 'c')}},
        {"edit", Edit{std::string(100, 'o'), std::string(100, 'n')}},
    };
    // The first step uses up the budget of 32,768 bytes. Later texts still keep up to 64 bytes
    // each, on both sides of an edit, so no step turns up empty.
    fit_details(steps);
    EXPECT_EQ(std::get<Plain>(steps[0].body).text, std::string(32'768, 'a') + "\n…7232 more bytes");
    EXPECT_EQ(std::get<Code>(steps[1].body).text, std::string(64, 'b') + "\n…36 more bytes");
    EXPECT_EQ(std::get<Plain>(steps[2].body).text, std::string(10, 'c'));
    EXPECT_EQ(std::get<Edit>(steps[3].body).old_text, std::string(64, 'o') + "\n…36 more bytes");
    EXPECT_EQ(std::get<Edit>(steps[3].body).new_text, std::string(64, 'n') + "\n…36 more bytes");

    // An edit alone: its old side may take half, the new side what is left.
    std::vector<ActivityStep> edit{{"change", Edit{std::string(20'000, 'o'), std::string(20'000, 'n')}}};
    fit_details(edit);
    const auto& e = std::get<Edit>(edit[0].body);
    EXPECT_EQ(e.old_text, std::string(16'384, 'o') + "\n…3616 more bytes");
    // The note after the old side is paid for too: it takes 19 bytes, the ellipsis being three of
    // them, so 32,768 - 16,384 - 19 = 16,365 remain for the new side.
    EXPECT_EQ(e.new_text, std::string(16'365, 'n') + "\n…3635 more bytes");
}

} // namespace
} // namespace tallowin::activity

namespace tallowin::activity {
namespace {

// A text cut once, by a producer, keeps a truthful count when the budget cuts it again.
TEST(ActivityText, ABudgetCutOfACutTextCountsBothCuts) {
    std::vector<ActivityStep> steps{
        {"first", Code{clip_bytes(std::string(40'000, 'a'), 32'768)}},
        {"second", Code{clip_bytes(std::string(1'000, 'b'), 500)}},
    };
    // The first text is 19 bytes over the budget because of its own note, and must come out
    // unchanged instead of gaining a second note. The second holds 500 bytes and a note of 500
    // more; cut to 64 it has to say 436 + 500 = 936.
    fit_details(steps);
    EXPECT_EQ(std::get<Code>(steps[0].body).text, std::string(32'768, 'a') + "\n…7232 more bytes");
    EXPECT_EQ(std::get<Code>(steps[1].body).text, std::string(64, 'b') + "\n…936 more bytes");
}

} // namespace
} // namespace tallowin::activity
