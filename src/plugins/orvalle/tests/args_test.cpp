/*
 * Pins how the plugin's argument readers treat what a model may write: lengths, times of day,
 * people, limited texts and event references. Each test feeds accepted spellings and compares the
 * values, and where a refusal has a message, compares its wording too, since that is what the
 * model gets to see. Limits are tested on both sides, with the last accepted value and the first
 * refused one.
 */
#include "plugins/orvalle/args.hpp"
#include "plugins/orvalle/tests/zones.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

using namespace orvalle_test;
namespace po = tallowin::plugins::orvalle;

namespace {

// `got` must already be trimmed and shortened as the parser would show it; this only puts the
// sentence around it.
std::string like_30m(std::string_view got) {
    return "`duration` must be a length like 30m, 1h, 1h30m or 2d, got `" + std::string(got) + "`";
}

} // namespace

TEST(OrvalleArgs, DurationsReadInMinutes) {
    struct Case {
        const char* text;
        // A bare number counts as minutes, and so does one left over after hours: "1h30" is 60 +
        // 30 = 90. "P1DT2H" is 1,440 + 120 = 1,560, and "366d" is exactly the longest length
        // allowed.
        std::int64_t minutes;
    } reads[] = {{"30m", 30},  {"90", 90},    {"1 h 30 m", 90}, {"1h30", 90},      {"2d", 2'880},
                 {"1w", 10'080}, {"PT45M", 45}, {"1H", 60},      {"P1DT2H", 1'560}, {"366d", 527'040}};
    for (const auto& c : reads)
        EXPECT_EQ(po::parse_duration(c.text), c.minutes) << c.text;
    // One character more than the 40 a message shows, so it has to come back cut and with an
    // ellipsis.
    const std::string too_long(41, '1');
    // The 20-digit number doesn't fit 64 bits and is refused as unreadable, not as too long. Blank
    // text is trimmed, so its message shows nothing between the backquotes.
    for (const std::string& text : std::vector<std::string>{"", "  ", "h", "1.5h", "1y", "1 fortnight", "1minutess",
                                                            "P1Y", "99999999999999999999m", too_long})
        EXPECT_EQ(po::parse_duration(text).error().message,
                  like_30m(text.size() > 40 ? text.substr(0, 40) + "…" : std::string(base::trim(text))))
            << text;
    for (const char* zero : {"0m", "0h0m"})
        EXPECT_EQ(po::parse_duration(zero).error().message, "`duration` must be longer than zero");
    // The last one has a number that fits 64 bits, but its product with the 10,080 minutes of a
    // week does not. It must be reported as too long and not wrap round to a small length.
    for (const char* long_one : {"366d1m", "367d", "9999999999999999w"})
        EXPECT_EQ(po::parse_duration(long_one).error().message, "`duration` is longer than 366 days");
}

TEST(OrvalleArgs, TimesOfDayNeedMinutesOrAHalfOfTheDay) {
    using std::chrono::hours;
    using std::chrono::minutes;
    using std::chrono::seconds;
    // 12am is 0 and 12pm is 12, the two hours where adding 12 for the afternoon would go wrong.
    // The .250 is read and dropped, leaving whole seconds.
    struct Case {
        const char* text;
        seconds at;
    } reads[] = {{"9am", hours(9)},        {"9 am", hours(9)},   {"12am", seconds(0)},
                 {"12pm", hours(12)},      {"noon", hours(12)},  {"12:30pm", hours(12) + minutes(30)},
                 {"9:30 p.m.", hours(21) + minutes(30)}, {"21:00", hours(21)},
                 {"09:30:15.250", hours(9) + minutes(30) + seconds(15)}, {"midnight", seconds(0)}};
    for (const auto& c : reads)
        EXPECT_EQ(po::parse_time_of_day(c.text), c.at) << c.text;
    // A lone "9" is refused because it could be morning or evening. "24:00" is no time of day
    // either; midnight is written as 00:00, 12am or the word.
    for (const char* none : {"9", "13pm", "0am", "24:00", "9:5", "9:300", "10:00:60", "10:00:00:00", "nine", ":30", "9h"})
        EXPECT_FALSE(po::parse_time_of_day(none)) << none;
}

TEST(OrvalleArgs, AttendeesAreUsernamesOrIdentityIds) {
    // Names lose their leading @ signs and their capitals before duplicates are dropped, so three
    // spellings of alice leave one entry. Text in UUID form goes to `ids`, with the same lowering
    // and merging.
    const auto people = po::attendee_list(
        args(R"({"attendees":["@alice","Alice","ALICE","0F8FAD5B-D9CB-469F-A165-70867728950E",
                              "0f8fad5b-d9cb-469f-a165-70867728950e","@@bob"]})"),
        "attendees");
    ASSERT_TRUE(people) << people.error().message;
    EXPECT_EQ(people->usernames, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(people->ids, (std::vector<std::string>{"0f8fad5b-d9cb-469f-a165-70867728950e"}));
    // One string with commas works like an array, and the blank piece between two commas is
    // skipped.
    EXPECT_EQ(po::attendee_list(args(R"({"attendees":"a, b, ,c"})"), "attendees")->usernames,
              (std::vector<std::string>{"a", "b", "c"}));

    // The same address 101 times: the expected message shows that entries are counted before
    // duplicates merge, and that the count is refused before any entry is looked at.
    std::string many = R"({"attendees":[)";
    for (int i = 0; i < 101; ++i)
        many += (i ? ",\"" : "\"") + std::string("a@b") + "\"";
    many += "]}";
    struct Case {
        std::string args;
        std::string message;
    } refusals[] = {
        {R"({"attendees":["bob","alice@example.org"]})",
         "`attendees[1]` (`alice@example.org`) is not a username — orvalle invites Meridel members by username or "
         "identity id only and ignores everything after an '@', so it would invite whoever is named `alice` here; an "
         "email address can't be invited"},
        {R"({"attendees":["@"]})", "`attendees[0]` must be a username or an identity id, got `@`"},
        {R"({"optional_attendees":"x, ann lee"})", "`optional_attendees[1]` must be a username or an identity id, got `ann lee`"},
        {many, "`attendees` has 101 people — at most 100"},
    };
    for (const auto& c : refusals) {
        // The key to read is told from the case's own JSON, so a case for the optional list must
        // contain the word "optional".
        const auto key = c.args.find("optional") != std::string::npos ? "optional_attendees" : "attendees";
        EXPECT_EQ(po::attendee_list(args(c.args), key).error().message, c.message);
    }
}

TEST(OrvalleArgs, LimitedTextsCountCharacters) {
    // 150 characters but 450 bytes, so a limit of 200 that counted bytes would refuse this text.
    std::string wide;
    for (int i = 0; i < 150; ++i)
        wide += "ẞ"; // three bytes each
    const auto at_most = [](const std::string& text, std::size_t max) {
        return po::opt_str_max(args("{\"calendar\":\"" + text + "\"}"), "calendar", max);
    };
    EXPECT_TRUE(at_most(std::string(200, 'c'), 200));
    EXPECT_EQ(at_most(std::string(201, 'c'), 200).error().message, "`calendar` is longer than 200 characters");
    EXPECT_EQ(*at_most(wide, 200), wide);
    // Blank text counts as an argument not given, which is no error.
    EXPECT_EQ(*at_most("  ", 200), std::nullopt);
}

TEST(OrvalleArgs, EventsAreNamedByIdOrOccurrence) {
    const std::string id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The text goes into the JSON without escaping, so cases here must not contain quotes or
    // backslashes.
    const auto ref = [&](const std::string& text) { return po::event_ref(args("{\"event\":\"" + text + "\"}")); };
    EXPECT_EQ(ref(id)->event_id, lower);
    EXPECT_FALSE(ref(id)->occurrence_start);
    // The part after the @ is milliseconds since 1970.
    const auto occurrence = ref(id + "@1791324000000");
    ASSERT_TRUE(occurrence);
    EXPECT_EQ(occurrence->event_id, lower);
    EXPECT_EQ(utc(*occurrence->occurrence_start), "2026-10-06T22:00:00Z");
    // A leading plus is accepted. This is the last millisecond of 2200; the number one higher is
    // among the refused ones below.
    EXPECT_EQ(utc(*ref(id + "@+7289654399999")->occurrence_start), "2200-12-31T23:59:59.999Z");
    for (const std::string& bad : {id + "@-5", id + "@7289654400000", id + "@", id + "@+", id.substr(1), id + "@1x"})
        EXPECT_EQ(ref(bad).error().message,
                  "`event` must be an event id (a UUID) or an occurrence id (`<uuid>@<millis>`) from orvalle.agenda, "
                  "got `" + bad + "`")
            << bad;
    // 36 + 1 + 90 = 127 characters, of which the message may show the first 80.
    const std::string very_long = id + "@" + std::string(90, '1');
    EXPECT_NE(ref(very_long).error().message.find("`" + very_long.substr(0, 80) + "…`"), std::string::npos);
}
