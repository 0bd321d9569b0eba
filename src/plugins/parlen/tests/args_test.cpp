/*
 * Checks how JSON tool arguments become names, limits, cursors, emoji, message bodies and points
 * in time, or a refusal. Tests walk tables of inputs, build an argument object with `parlen_args`
 * or `with_text`, and flatten results through `outcome`, so values and refusals compare as plain
 * strings. Refusals are compared whole, so rewording one breaks its rows. A fixed now and named
 * zones keep the time results independent of the machine.
 */
#include "plugins/parlen/args.hpp"

#include "platform/local_zone.hpp"

#include <gtest/gtest.h>

#include <date/tz.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using namespace std::chrono;

namespace {

// Bad JSON fails the test without stopping it; the caller then gets a default `Value` instead of
// reading a failed result.
base::json::Value parlen_args(const std::string& text) {
    auto parsed = base::json::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : base::json::Value();
}

// Sets the member directly, so tabs, escape bytes and backslashes in a test value need no JSON
// escaping.
base::json::Value with_text(std::string_view key, std::string value) {
    auto args = base::json::Value::object();
    args.set(std::string(key), std::move(value));
    return args;
}

// The result's value, or its refusal with a mark that it was one.
template <class T> std::string outcome(const base::Result<T>& r) {
    if (!r) return "refused: " + r.error().message;
    // An absent optional prints as `(absent)` to tell it from an empty string. `if constexpr` is
    // needed because `std::to_string` does not compile for text.
    if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return r->value_or("(absent)");
    else if constexpr (std::is_same_v<T, std::string>)
        return *r;
    else
        return std::to_string(*r);
}

const date::time_zone& parlen_zone(std::string_view name) {
    const auto* zone = tallowin::platform::find_zone(name);
    if (zone == nullptr) throw std::runtime_error("the zone database has no " + std::string(name));
    return *zone;
}

// 2026-10-06T12:00:00Z.
const auto kParlenArgsNow = sys_days(year(2026) / October / 6) + hours(12);

} // namespace

// Length is counted in characters: 200 `n` plus `é`, two bytes in UTF-8, make 201, not 202. A name
// of just marks and blanks is refused, but a leading `#` before text is kept.
TEST(ParlenArgs, NamesAreBoundedOneLineAndNameSomething) {
    const std::string long_name(200, 'n');
    struct Case {
        std::string value;
        std::string expected;
    } cases[] = {
        {"#", "refused: `conversation` names nothing, got `#`"},
        {"@", "refused: `conversation` names nothing, got `@`"},
        {" / ", "refused: `conversation` names nothing, got ` / `"},
        {"#@/", "refused: `conversation` names nothing, got `#@/`"},
        {"# design", "# design"},
        {"#general", "#general"},
        {long_name, long_name},
        {long_name + "é", "refused: `conversation` is 201 characters — a name or id is at most 200"},
        {"a\tb", "refused: `conversation` must be one line of text"},
        {"a\u0085b", "refused: `conversation` must be one line of text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(pp::check_name("conversation", c.value)), c.expected) << c.value;
    // `name_arg` trims its value and refuses a missing member, while `opt_name_arg` takes a blank
    // one as absent. A lone `@` is refused even where the name is optional.
    EXPECT_EQ(outcome(pp::name_arg(parlen_args("{}"), "conversation")), "refused: missing `conversation`");
    EXPECT_EQ(outcome(pp::name_arg(parlen_args(R"({"conversation":"  #ops  "})"), "conversation")), "#ops");
    EXPECT_EQ(outcome(pp::opt_name_arg(parlen_args(R"({"space":"  "})"), "space")), "(absent)");
    EXPECT_EQ(outcome(pp::opt_name_arg(parlen_args(R"({"space":"@"})"), "space")),
              "refused: `space` names nothing, got `@`");
}

// The default is 25 and the maximum 100. Zero is raised to 1 and 1000 lowered to 100, but negative
// and fractional numbers are refused. Digits in a string count as a number, and `Limit` is not
// `limit`, so it leaves the default.
TEST(ParlenArgs, LimitsLieBetweenOneAndTheMaximum) {
    struct Case {
        std::string args;
        std::string expected;
    } cases[] = {
        {"{}", "25"},
        {R"({"limit":"40"})", "40"},
        {R"({"limit":0})", "1"},
        {R"({"limit":1000})", "100"},
        {R"({"Limit":7})", "25"},
        {R"({"limit":-3})", "refused: `limit` must be a whole number ≥ 0, got -3"},
        {R"({"limit":2.5})", "refused: `limit` must be a whole number ≥ 0, got 2.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(pp::limit_arg(parlen_args(c.args), 25, 100)), c.expected) << c.args;
}

// An accepted cursor comes back unchanged. Blanks and non-ASCII text are refused, 512 characters
// is the longest accepted, and the refusal does not echo the value.
TEST(ParlenArgs, CursorsAreKeptAsGivenOrRefused) {
    const std::string refused = "refused: `cursor` must be the cursor a previous parlen.search answered with, as given";
    const std::string base64 = "eyJwIjoyfQ+/a=.b:c-_";
    struct Case {
        std::string cursor;
        std::string expected;
    } cases[] = {
        {base64, base64},
        {"ab cd", refused},
        {"abé", refused},
        {std::string(512, 'c'), std::string(512, 'c')},
        {std::string(513, 'c'), refused},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(pp::cursor_arg(with_text("cursor", c.cursor))), c.expected) << c.cursor;
    EXPECT_EQ(outcome(pp::cursor_arg(parlen_args("{}"))), "(absent)");
}

TEST(ParlenArgs, AnEmojiIsOneEmojiOrAShortcode) {
    const std::string flag = "\U0001F1E9\U0001F1EA"; // two regional indicators: four UTF-16 units
    std::string units_64, units_65;
    for (int i = 0; i < 32; ++i)
        units_64 += "\U0001F600";
    // Each U+1F600 takes two UTF-16 units, so 32 of them make 64, the longest accepted, and the
    // extra `a` makes 65.
    units_65 = units_64 + "a";
    struct Case {
        std::string emoji;
        std::string expected;
    } cases[] = {
        {":tada:", ":tada:"},
        {" :+1: ", ":+1:"},
        {flag, flag},
        {units_64, units_64},
        {units_65, "refused: `emoji` is too long — one emoji, or a :shortcode:"},
        {".", "refused: `emoji` must be one emoji or a :shortcode:, got `.`"},
        {"..", "refused: `emoji` must be one emoji or a :shortcode:, got `..`"},
        {"a/b", "refused: `emoji` must be one emoji or a :shortcode:, got `a/b`"},
        {"a\\b", "refused: `emoji` must be one emoji or a :shortcode:, got `a\\b`"},
        {":a b:", "refused: `emoji` must be one emoji or a :shortcode:, got `:a b:`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(pp::check_emoji(with_text("emoji", c.emoji))), c.expected) << c.emoji;
}

// Converting line endings and trimming leave `cleaned` false; removing a colour escape or a
// direction override sets it. Length is checked before trimming: `x` with 19,999 spaces is 20,000
// characters and shrinks to `x`, while one more space is refused although it would trim to the
// same text.
TEST(ParlenArgs, TheBodyIsCleanedAndSaysSo) {
    struct Case {
        std::string body;
        std::string expected;
        bool cleaned;
    } cases[] = {
        {"\u200b", "refused: `body` is empty once control and invisible characters are removed", false},
        {"line one\r\nline two\rthree", "line one\nline two\nthree", false},
        {"  padded  ", "padded", false},
        {"red \x1b[31mtext", "red text", true},
        {"hidden\u202eword", "hiddenword", true},
        {"x" + std::string(19'999, ' '), "x", false},
        {"x" + std::string(20'000, ' '), "refused: `body` is 20001 characters — a message is at most 20000", false},
    };
    for (const auto& c : cases) {
        const auto body = pp::body_arg(with_text("body", c.body));
        // `body_arg` yields a struct that `outcome` cannot print. The failure message is cut to 40
        // bytes because some rows are 20,000 long.
        EXPECT_EQ(body ? body->text : "refused: " + body.error().message, c.expected) << c.body.substr(0, 40);
        if (body) {
            EXPECT_EQ(body->cleaned, c.cleaned) << c.body;
        }
    }
    EXPECT_EQ(pp::body_arg(parlen_args(R"({"body":"   "})")).error().message, "`body` is empty");
}

// Berlin is two hours ahead of UTC on this date, so local 09:00 is 07:00Z and a bare date is local
// midnight, 22:00Z the day before. Spans count back from the fixed noon: two weeks give 22
// September. 3650 days is the longest accepted, and a count too large for 64 bits is refused, not
// wrapped.
TEST(ParlenArgs, PointsInTimeAreInstantsLocalTimesOrSpans) {
    const pp::CheckClock clock{parlen_zone("Europe/Berlin"), kParlenArgsNow};
    const std::string refused_tail =
        " must be an ISO-8601 instant (2026-10-06T09:00:00Z), a local date or time (2026-10-06, 2026-10-06 09:00) or "
        "a span back from now (30m, 24h, 7d), got `";
    struct Case {
        std::string value;
        std::string expected;
    } cases[] = {
        {"2026-10-06T09:00:00+02:00", "2026-10-06T07:00:00Z"},
        {"2026-10-06 09:00:00.5z", "2026-10-06T09:00:00.500Z"},
        {"2026-10-06T09:00", "2026-10-06T07:00:00Z"},
        {"2026-10-06 09:00:30.25", "2026-10-06T07:00:30.250Z"},
        {"2026-10-06", "2026-10-05T22:00:00Z"},
        {"24h", "2026-10-05T12:00:00Z"},
        {"24 h", "2026-10-05T12:00:00Z"},
        {"24hrs", "2026-10-05T12:00:00Z"},
        {"24h ago", "2026-10-05T12:00:00Z"},
        {"0m", "2026-10-06T12:00:00Z"},
        {"2 weeks", "2026-09-22T12:00:00Z"},
        {"3650d", "2016-10-08T12:00:00Z"},
        {"3651d", "refused: `since`" + refused_tail + "3651d`"},
        {"99999999999999999999s", "refused: `since`" + refused_tail + "99999999999999999999s`"},
        {"24H", "refused: `since`" + refused_tail + "24H`"},
        {"24 hours", "refused: `since`" + refused_tail + "24 hours`"},
        {"h", "refused: `since`" + refused_tail + "h`"},
        {"2026-02-30", "refused: `since`" + refused_tail + "2026-02-30`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(pp::time_arg(with_text("since", c.value), "since", clock)), c.expected) << c.value;
    EXPECT_EQ(outcome(pp::time_arg(parlen_args("{}"), "since", clock)), "(absent)");
}

// Both skipped times become 03:00 PDT, the first time after the gap; adding the skipped hour would
// have made 02:30 into 03:30. On 1 November 01:30 comes first at UTC-7 (08:30Z), then at UTC-8
// (09:30Z), and the first is taken.
TEST(ParlenArgs, LocalTimesInAClockChangeMoveOnOrTakeTheEarlier) {
    const pp::CheckClock clock{parlen_zone("America/Los_Angeles"), kParlenArgsNow};
    struct Case {
        std::string local;
        std::string expected;
    } cases[] = {
        {"2026-03-08 02:30", "2026-03-08T10:00:00Z"}, // skipped: 03:00 PDT
        {"2026-03-08 02:00", "2026-03-08T10:00:00Z"}, // skipped; 02:30 is too, 03:00 is not
        {"2026-11-01 01:30", "2026-11-01T08:30:00Z"}, // shown twice: the PDT one
        {"2026-07-01 12:00", "2026-07-01T19:00:00Z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(pp::time_arg(with_text("before", c.local), "before", clock)), c.expected) << c.local;
}

TEST(ParlenArgs, ALocalTimeNoMoveCanPlaceIsNone) {
    // A zone that skips a whole day: Samoa went from 2011-12-29 to 2011-12-31.
    const auto& apia = parlen_zone("Pacific/Apia");
    // Noon on the 30th is twelve hours from the nearest local time that exists, so the result is
    // empty instead of a time on another day. Noon on the 31st shows that the zone itself works.
    EXPECT_FALSE(pp::local_to_instant(apia, local_days(year(2011) / December / 30) + hours(12)));
    EXPECT_TRUE(pp::local_to_instant(apia, local_days(year(2011) / December / 31) + hours(12)));
}
