/*
 * Pins the exact text of the formatting helpers: durations, status words, agent labels and lists
 * held to a byte budget. The helpers are called directly with literals, so no server is needed.
 * Most cases sit where the wording changes.
 */
#include "plugins/torvane/format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace pt = tallowin::plugins::torvane;

TEST(TorvaneFormat, DurationsStatusWordsAndRunsInFlight) {
    // Fractions are dropped, not rounded, so 59,999 ms is still 59s. From an hour up the seconds
    // go too, and hours do not roll into days: 90,061,000 ms is 25h 01m.
    const struct {
        std::int64_t millis;
        const char* text;
    } durations[] = {{-5, "0ms"},          {999, "999ms"},         {1'000, "1s"},          {59'999, "59s"},
                     {60'000, "1m 00s"},   {65'000, "1m 05s"},     {3'599'999, "59m 59s"}, {3'600'000, "1h 00m"},
                     {90'061'000, "25h 01m"}};
    for (const auto& d : durations) EXPECT_EQ(pt::duration_text(d.millis), d.text) << d.millis;

    EXPECT_EQ(pt::status_word("IN_PROGRESS"), "in progress");
    EXPECT_EQ(pt::status_word("Cancelled"), "canceled");
    EXPECT_EQ(pt::status_word("WAITING_FOR_INPUT"), "waiting for input");
    // Nothing is left once the colour escape and blanks are stripped, and an empty word shows as a
    // question mark.
    EXPECT_EQ(pt::status_word(" \x1b[31m "), "?");

    for (const char* s : {"running", " Queued ", "PENDING", "IN_PROGRESS", "In Progress", "in-progress"})
        EXPECT_TRUE(pt::is_in_flight(s)) << s;
    for (const char* s : {"RUN", "COMPLETED", ""}) EXPECT_FALSE(pt::is_in_flight(s)) << s;

    pt::TAgent agent;
    agent.name = "Build  bot";
    agent.discriminator = "0007";
    EXPECT_EQ(pt::agent_label(agent), "Build bot#0007");
    agent.discriminator = "  ";
    EXPECT_EQ(pt::agent_label(agent), "Build bot");
}

TEST(TorvaneFormat, ListsStopAtTheFirstLineThatDoesNotFit) {
    // A line costs 101 bytes with its newline: 37 make 3,737, and a 38th would reach 3,838, past
    // 3,800.
    const std::vector<std::string> lines(100, std::string(100, 'x'));
    const std::string text = pt::lines_within_budget("", lines, 100, "narrow with `query`");
    EXPECT_EQ(text, [&] {
        std::string want;
        for (int i = 0; i < 37; ++i) want += "\n" + lines[0];
        return want + "\n(+63 more — narrow with `query`)";
    }());
    // The first line is kept even when it alone is over the budget, and a blank hint leaves just
    // the count.
    const std::string long_line(5'000, 'y');
    EXPECT_EQ(pt::lines_within_budget("h", {long_line, "z"}, 2, " "), "h\n" + long_line + "\n(+1 more)");
    EXPECT_EQ(pt::lines_within_budget("h", {"a"}, 1, "hint"), "h\na");
    // A line that would end the text at exactly 3,800 bytes does not fit; one byte shorter does.
    const std::string head(3'698, 'h');
    // With both newlines this comes to 1 + 3,698 + 1 + 101 = 3,801 bytes and is cut; the next case
    // comes to 3,800 and is kept whole.
    EXPECT_EQ(pt::lines_within_budget("", {head, std::string(101, 'l')}, 2, ""), "\n" + head + "\n(+1 more)");
    EXPECT_EQ(pt::lines_within_budget("", {head, std::string(100, 'l')}, 2, ""), "\n" + head + "\n" + std::string(100, 'l'));
}

} // namespace
