/*
 * Pins the exact bytes of written chat lines, the text form of timestamps, the range of times that
 * can be kept, and how schedule kinds are read and written back. Most tests run a table of inputs
 * through one function and compare whole strings, error sentences included, so a change of wording
 * or member order fails here. The time tests also send each kept value through the writer and the
 * reader again.
 */
#include "daemon/brain/chat_line.hpp"
#include "daemon/brain/schedule_kind.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace tallowin::daemon;
using namespace std::chrono;

namespace {

// 2025-03-14T09:30:05Z
const sys_time<nanoseconds> kAt{seconds(1'741'944'605)};

// The body holds a line feed and non-ASCII text, so the expected lines show the first escaped and
// the second written as it is. Members not set here keep their defaults, which the first
// expectation of the chat line test relies on.
ChatMessage operator_message() {
    ChatMessage m;
    m.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    m.at = kAt;
    m.speaker = Speaker::User;
    m.body = "line one\nzweite Zeile — ok";
    return m;
}

// Gives either the serialized kind or the error message, so one table of strings can cover both
// outcomes.
std::string kind_answer(std::string_view json) {
    auto value = base::json::parse(json);
    if (!value) return value.error().message;
    auto kind = ScheduleKind::from_json(*value);
    return kind ? kind->serialize() : kind.error().message;
}

} // namespace

TEST(ChatLine, WritesSixMembersThenConsentThenUntrusted) {
    ChatMessage m = operator_message();
    EXPECT_EQ(*chat_line(m), R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","at":"2025-03-14T09:30:05Z",)"
                             R"("speaker":"User","body":"line one\nzweite Zeile — ok","trigger":null,"resolved":false})");
    m.speaker = Speaker::Daemon;
    m.trigger = "tick";
    m.resolved = true;
    m.consent = "run make";
    m.untrusted = true;
    EXPECT_EQ(*chat_line(m), R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","at":"2025-03-14T09:30:05Z",)"
                             R"("speaker":"Daemon","body":"line one\nzweite Zeile — ok","trigger":"tick",)"
                             R"("resolved":true,"consent":"run make","untrusted":true})");
}

// Fractions come in groups of three digits, using the fewest that lose nothing: 120ms takes three,
// 5us takes six and 100ns needs all nine.
TEST(ChatLine, WritesAFractionOnlyWhenThereIsOne) {
    const struct {
        nanoseconds past;
        const char* at;
    } cases[] = {
        {0ns, "2025-03-14T09:30:05Z"},
        {120ms, "2025-03-14T09:30:05.120Z"},
        {5us, "2025-03-14T09:30:05.000005Z"},
        {100ns, "2025-03-14T09:30:05.000000100Z"},
        {999'999'999ns, "2025-03-14T09:30:05.999999999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(utc_timestamp(kAt + c.past), c.at);
    // One nanosecond before the epoch belongs to the second before it, so the seconds must round
    // down and the fraction stays positive.
    EXPECT_EQ(utc_timestamp(sys_time<nanoseconds>(-1ns)), "1969-12-31T23:59:59.999999999Z");
}

TEST(Rfc3339, EveryFourDigitYearReadsAndTheClockRangeIsKept) {
    const auto on = [](int y, unsigned m, unsigned d) { return sys_seconds(sys_days(year(y) / m / d)); };
    // The first full day that signed 64-bit nanoseconds can hold; their minimum falls during
    // 1677-09-21.
    const auto first = on(1677, 9, 22);
    // The 64-bit maximum is 9'223'372'036.854775807 seconds. Stopping one whole second lower lets
    // every fraction fit, even .999999999.
    const auto last = sys_seconds(seconds(9'223'372'035));   // 2262-04-11T23:47:15Z
    const struct {
        const char* text;
        sys_seconds seconds;
        bool on_clock;
        // Times before the range clamp to the epoch, not to `first`, while times after it clamp to
        // `last`.
        sys_seconds clamped;
    } cases[] = {
        {"0000-01-01T00:00:00Z", on(0, 1, 1), false, sys_seconds{}},
        {"0000-01-01T00:00:00+01:00", on(0, 1, 1) - hours(1), false, sys_seconds{}},
        {"1677-09-21T23:59:59Z", first - seconds(1), false, sys_seconds{}},
        {"1677-09-22T00:00:00Z", first, true, first},
        {"2026-05-04T18:30:00-07:00", on(2026, 5, 5) + 90min, true, on(2026, 5, 5) + 90min},
        {"2262-04-11T23:47:15.999999999Z", last, true, last},
        {"2262-04-11T23:47:16Z", last + seconds(1), false, last},
        {"2300-01-01T00:00:00Z", on(2300, 1, 1), false, last},
        {"9999-12-31T23:59:59-23:59", on(10000, 1, 1) + hours(23) + minutes(58) + seconds(59), false, last},
    };
    for (const auto& c : cases) {
        auto read = read_rfc3339(c.text);
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(read->seconds, c.seconds) << c.text;
        auto exact = parse_rfc3339(c.text);
        EXPECT_EQ(exact.has_value(), c.on_clock) << c.text;
        if (exact) EXPECT_EQ(floor<seconds>(*exact), c.seconds) << c.text;
        else
            EXPECT_EQ(exact.error().message,
                      fmt::format("`{}` lies outside 1677-09-22T00:00:00Z to 2262-04-11T23:47:15Z, the times this "
                                  "program can keep",
                                  c.text));
        // Read without a check because clamping must succeed for every row that has a valid form.
        const auto kept = *parse_rfc3339_clamped(c.text);
        EXPECT_EQ(floor<seconds>(kept), c.clamped) << c.text;
        const auto back = parse_rfc3339(utc_timestamp(kept));
        EXPECT_TRUE(back && *back == kept) << c.text << " is written as " << utc_timestamp(kept);
    }
    // The table compares floored seconds, so this line alone proves that the nanoseconds survive.
    EXPECT_EQ(parse_rfc3339("2262-04-11T23:47:15.999999999Z")->time_since_epoch().count() % 1'000'000'000, 999'999'999);
    // A day that does not exist, a five-digit year and a missing offset are errors of form, which
    // clamping does not rescue.
    for (const char* bad : {"2026-02-30T00:00:00Z", "99999-01-01T00:00:00Z", "2026-05-04T18:30:00"}) {
        EXPECT_EQ(read_rfc3339(bad).error().message, fmt::format("`{}` is not an RFC 3339 date-time", bad));
        EXPECT_FALSE(parse_rfc3339_clamped(bad)) << bad;
    }
}

// A numeric `kind` is the position in the variant, so 1 reads as a prompt, and the nested tool
// call follows the same rule with 0 as `read_file`. Output uses the tag, puts `kind` first and
// drops unknown members. A repeated known member is an error, and tags are case-sensitive.
TEST(ScheduleKind, ReadsTheTagAnywhereAndByPosition) {
    const struct {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"({"body":"stretch","kind":"reminder"})", R"({"kind":"reminder","body":"stretch"})"},
        {R"({"kind":1,"body":"look at CI"})", R"({"kind":"prompt","body":"look at CI"})"},
        {R"({"kind":"reminder","body":"b","label":"dropped"})", R"({"kind":"reminder","body":"b"})"},
        {R"({"kind":2,"tool":{"kind":0,"path":"a"},"label":"read a"})",
         R"({"kind":"tool","tool":{"kind":"read_file","path":"a","paths":null},"label":"read a"})"},
        {R"({"kind":"Reminder","body":"b"})", "unknown variant `Reminder`, expected one of `reminder`, `prompt`, `tool` in `kind`"},
        {R"({"kind":3})", "invalid value: integer `3`, expected variant index 0 <= i < 3 in `kind`"},
        {R"({"kind":null})", "invalid type: null, expected a variant tag in `kind`"},
        {R"({"kind":"tool","tool":{"kind":"now"}})", "missing field `label`"},
        {R"({"kind":"prompt","body":"a","body":"b"})", "duplicate field `body`"},
        {R"({"body":"b"})", "missing field `kind`"},
        {R"({"kind":"tool","tool":{"kind":"terminal"},"label":"x"})", "missing field `command`"},
    };
    for (const auto& c : cases) EXPECT_EQ(kind_answer(c.json), c.expected) << c.json;
}
