/*
 * Pins the exact text that the display helpers produce for ages, counts, budgets and shortened
 * strings. The cases sit on the edges where a unit changes, a rounding tie falls or a string just
 * fits, so a change to a threshold or a rounding mode shows up here.
 */
#include "ui/display.hpp"

#include <gtest/gtest.h>

namespace tallowin {
namespace {

TEST(DisplayHelpers, FormatAge) {
    using namespace std::chrono;
    // Ten million seconds is more than the longest age below, 30 days or 2,592,000 s, so now - age
    // stays after the clock's epoch.
    const ui::Clock::time_point now = ui::Clock::time_point(seconds(10'000'000));
    // Ages are cut down, not rounded: 1900 ms is 1s and 3599 s is 59m. A time in the future, here
    // -5 s, shows as 0s.
    const std::pair<milliseconds, const char*> cases[] = {
        {seconds(0), "0s"},       {seconds(59), "59s"},       {seconds(60), "1m"},
        {seconds(3599), "59m"},   {seconds(3600), "1h"},      {seconds(86399), "23h"},
        {seconds(86400), "1d"},   {hours(24 * 30), "30d"},    {seconds(-5), "0s"},
        {milliseconds(1900), "1s"},
    };
    for (auto [age, want] : cases) EXPECT_EQ(ui::format_age(now - age, now), want) << age.count();
    EXPECT_EQ(ui::format_age(std::nullopt, now), "");
}

TEST(DisplayHelpers, CompactCount) {
    // Shortening starts at 10000. The unit is chosen before rounding, so 999999 becomes 1000.0k
    // and not 1.0M. 10.25 and 10.75 are exact in binary, so these ties go to the even digit: 10.2
    // and 10.8.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},          {9999, "9999"},       {10000, "10.0k"},  {12345, "12.3k"},
        {10250, "10.2k"},  {10750, "10.8k"},     {999999, "1000.0k"}, {1000000, "1.0M"},
        {2345678, "2.3M"},
    };
    for (auto [n, want] : cases) EXPECT_EQ(theme::compact_count(n), want) << n;
}

TEST(DisplayHelpers, BudgetSummary) {
    // A limit of zero or below is left out along with its slash, separately for the count and the
    // money.
    EXPECT_EQ(budget::summary_text({0.42, 0, 3, 0}), "3·hr · $0.42");
    EXPECT_EQ(budget::summary_text({0.42, 5, 3, 20}), "3/20·hr · $0.42/$5.00");
    EXPECT_EQ(budget::summary_text({0, -1, 0, 0}), "0·hr · $0.00");
    EXPECT_EQ(budget::summary_text({0.125, 0, 0, 0}), "0·hr · $0.12");  // half to even
    EXPECT_EQ(budget::summary_text({0.42, 5, 3, 20, true}), "3/20·hr · $0.42/$5.00 · priced as the dearest known model");
}

TEST(DisplayHelpers, TruncateChars) {
    // The limit counts characters, not bytes, and includes the ellipsis: 4 leaves three letters of
    // falcon.
    const std::tuple<const char*, std::size_t, const char*> cases[] = {
        {"falcon", 4, "fal…"}, {"falcon", 6, "falcon"}, {"falcon", 1, "…"},
        {"falcon", 0, ""},     {"жёлтый", 3, "жё…"},     {"", 2, ""},
    };
    for (auto [text, n, want] : cases) EXPECT_EQ(ui::truncate_chars(text, n), want) << text << " " << n;
}

TEST(DisplayHelpers, TruncateToWidth) {
    // Every character is 10 wide, the ellipsis too.
    const ui::Measure measure = [](std::string_view s) { return 10.0f * static_cast<float>(ui::char_count(s)); };
    EXPECT_EQ(ui::truncate_to_width(measure, "abcdef", 60), "abcdef");  // fits exactly
    EXPECT_EQ(ui::truncate_to_width(measure, "abcdef", 0), "");
    // At 59 five characters would fit, but the ellipsis takes one of those places, leaving four
    // letters.
    EXPECT_EQ(ui::truncate_to_width(measure, "abcdef", 59), "abcd…");
    EXPECT_EQ(ui::truncate_to_width(measure, "abcdef", 10), "…");
    EXPECT_EQ(ui::truncate_to_width(measure, "abcdef", 9), "");
    EXPECT_EQ(ui::truncate_to_width(measure, "äöüßéè", 35), "äö…");
}

} // namespace
} // namespace tallowin
