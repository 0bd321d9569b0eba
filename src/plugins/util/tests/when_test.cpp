/*
 * Checks the wording of ages and which texts count as times, against fixed instants instead of the
 * real clock. The RelativeAge tests pass seconds straight in; the When tests pass text, and text
 * that is not a time must come back folded onto one line. The last test reads microseconds and
 * then sorts whole keys. Ages round down, so several inputs sit exactly on a unit's edge, where
 * one second changes the words.
 */
#include "plugins/util/when.hpp"

#include "testing/clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace util = tallowin::plugins::util;
using namespace std::chrono;

namespace {

// 2023-11-14T22:13:20Z
constexpr std::int64_t kNow = 1'700'000'000;
const util::Clock kClock = [] { return system_clock::time_point(seconds(kNow)); };

// Positive arguments lie in the past and negative ones in the future, so -5 asks about five
// seconds from now.
std::string age_of(std::int64_t seconds_before_now) { return util::relative_age(kNow - seconds_before_now, kClock); }

} // namespace

// A month is 30 days and a year 365, so 364 days hold 12 whole months and read 12mo, not 1y.
TEST(RelativeAge, WordsTheDistanceRoundedDown) {
    constexpr std::int64_t kDay = 86'400;
    const struct {
        std::int64_t ago;
        const char* expected;
    } cases[] = {
        {0, "just now"},           {4, "just now"},          {-4, "just now"},        {5, "5s ago"},
        {59, "59s ago"},           {60, "1m ago"},           {3'599, "59m ago"},      {3'600, "1h ago"},
        {29 * kDay + 23 * 3600, "29d ago"}, {30 * kDay, "1mo ago"}, {364 * kDay, "12mo ago"}, {365 * kDay, "1y ago"},
        {-2 * 3600, "in 2h"},      {-5, "in 5s"},
    };
    for (const auto& c : cases) EXPECT_EQ(age_of(c.ago), c.expected) << c.ago;
}

// Now minus the minimum overflows and is held at the 64-bit maximum, while now minus the maximum
// still fits; hence the 54 years between the two counts.
TEST(RelativeAge, SaturatesAtTheEndsOfTheRange) {
    EXPECT_EQ(util::relative_age(std::numeric_limits<std::int64_t>::min(), kClock), "292471208677y ago");
    EXPECT_EQ(util::relative_age(std::numeric_limits<std::int64_t>::max(), kClock), "in 292471208623y");
}

TEST(RelativeAge, AClockBefore1970ReadsAsNegativeSeconds) {
    // Half a second before the epoch is second -1, not 0.
    testing_support::ManualClock early(system_clock::time_point(milliseconds(-500)));
    // With now at -1 the distance is exactly 5 seconds; with now truncated to 0 it would be 4 and
    // read "just now".
    EXPECT_EQ(util::relative_age(4, early.clock()), "in 5s");
    EXPECT_EQ(util::relative_age(-3'601, early.clock()), "1h ago");
    EXPECT_EQ(util::relative_age(3'599, early.clock()), "in 1h");
}

// The age is exactly 300 seconds, so dropping the fraction matters: with .999999999 counted, it
// would fall short of five minutes and read 4m.
TEST(When, EveryShapeOfTheSameInstantGivesTheSameAge) {
    // Five minutes before the clock: 2023-11-14T22:08:20Z.
    for (const char* text : {"2023-11-14T22:08:20Z", "2023-11-15T00:08:20+02:00", "2023-11-14T17:08:20-05:00",
                             "2023-11-14T22:08:20", "2023-11-14 22:08:20", "2023-11-14T22:08:20.999999999Z",
                             "2023-11-14T22:08:20.5", " 2023-11-14t22:08:20z ", "1699999700", "1699999700000",
                             "1699999700999", "+1699999700"})
        EXPECT_EQ(util::when(text, kClock), "5m ago") << text;
}

TEST(When, BareDatesAndUnixNumbers) {
    EXPECT_EQ(util::when("2023-11-14", kClock), "22h ago");
    EXPECT_EQ(util::when("2023-11-16", kClock), "in 1d");
    // Below 100,000,000,000 a number counts seconds: 99999999999 is year 5138.
    EXPECT_EQ(util::when("99999999999", kClock), "in 3117y");
    EXPECT_EQ(util::when("-1000", kClock), "53y ago");
    // Milliseconds round towards minus infinity: -1 ms is second -1.
    EXPECT_EQ(util::when("-100000000001", kClock), util::relative_age(-100'000'001, kClock));
}

TEST(When, WhatIsNotATimeComesBackFolded) {
    // The time-like rows each break a rule of the readers: seconds missing, a zone name, a day or
    // hour that does not exist, an offset without its colon, one more than the 64-bit maximum.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "?"},
        {"  \t", "?"},
        {"2024-01-02T10:00", "2024-01-02T10:00"},
        {"2024-01-02T10:00:00 UTC", "2024-01-02T10:00:00 UTC"},
        {"yesterday\nat noon", "yesterday at noon"},
        {"2024-02-30", "2024-02-30"},
        {"2024-01-02T24:00:00Z", "2024-01-02T24:00:00Z"},
        {"2024-01-02T10:00:00+0200", "2024-01-02T10:00:00+0200"},
        {"9223372036854775808", "9223372036854775808"},
        {"+", "+"},
        {"a very long text that is certainly not any kind of time", "a very long text that is certainly not a…"},
    };
    for (const auto& c : cases) EXPECT_EQ(util::when(c.in, kClock), c.out) << c.in;
}

TEST(MessageOrderKey, SortsByTimeWithUnreadableTimesFirstThenById) {
    EXPECT_EQ(util::date_time_micros("1970-01-01T00:00:01.0000019Z"), 1'000'001);
    EXPECT_EQ(util::date_time_micros("1970-01-01 00:00:00.25"), 250'000);
    EXPECT_EQ(util::date_time_micros("1970-01-01"), std::nullopt) << "no bare dates";
    EXPECT_EQ(util::date_time_micros("1700000000"), std::nullopt) << "no Unix numbers";

    // Ids a and b carry the same instant, so the id decides between them; the two unreadable times
    // tie as well, which puts y before z.
    std::vector<util::MessageOrderKey> keys{
        util::message_order_key("2024-01-01T10:00:00Z", "b"),
        util::message_order_key("2024-01-01T12:00:00+02:00", "a"),
        util::message_order_key("", "z"),
        util::message_order_key("2023-12-31T23:59:59.5Z", "c"),
        util::message_order_key("soon", "y"),
    };
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> ids;
    for (const auto& key : keys) ids.push_back(key.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"y", "z", "c", "a", "b"}));
}
