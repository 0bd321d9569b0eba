// The built-in kestrins that keep their data in a room, each run as shipped
// on the runtime with a fake tile around it: what they keep, what they tell
// the room's other viewers and what they draw.
#include "kestrin/host/tests/guest_tile.hpp"

#include "base/json.hpp"
#include "kestrin-runtime/canvas/canvas.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kestrin_host_test {
namespace {

// Milliseconds since 1970: Tuesday 2023-11-14, 22:13:20 UTC. The habits and tracker tests spell
// that day out in their data, so moving this constant changes which of their days count as today,
// yesterday or still to come.
constexpr double kRoomNow = 1'700'000'000'000.0;
constexpr double kRoomDay = 24 * 3'600'000.0;

// Looks the key up in the tile's own store, so it reads what was really written and not what was
// drawn. A missing key gives a default value with no failure; text that doesn't parse to an object
// fails the test and shows the text.
base::json::Value room_value(const GuestTile& g, const std::string& key) {
    const auto it = g.tile().kv.find(key);
    if (it == g.tile().kv.end()) return {};
    auto v = base::json::parse(it->second);
    EXPECT_TRUE(v && v->is_object()) << it->second;
    return v ? *v : base::json::Value{};
}
// Keys come back in the store's own order, not sorted here. The timer test relies on that order
// being by text: a key such as done:1700000001000 stands before done:2.
std::vector<std::string> room_keys_of(const GuestTile& g, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& [k, v] : g.tile().kv)
        if (k.starts_with(prefix)) out.push_back(k);
    return out;
}
// Sorted, so a comparison with a list of names pins the exact set of fields, none missing and none
// extra, without depending on the order they were written in. Anything but an object gives an
// empty list.
std::vector<std::string> room_field_names(const base::json::Value& v) {
    std::vector<std::string> out;
    if (const auto* o = v.as_object())
        for (const auto& [k, x] : *o) out.push_back(k);
    std::ranges::sort(out);
    return out;
}
// Exactly eight digits, lower case only: 0000000a passes, 0000000A and a seven-digit id don't.
// Callers cut the prefix off first, five characters for item: and card:, six for shape:.
bool room_hex8(std::string_view s) {
    return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}
// Hands every message tile `from` published since `seen` to tile `to`.
void room_forward(GuestTile& from, std::size_t& seen, GuestTile& to) {
    // The caller owns `seen` and passes it again, so a later call hands over just what is new: in
    // the board test the first call takes message 0 and the second takes 1 and 2. A refused
    // message ends this helper, not the calling test, as googletest's ASSERT macros return from
    // the function they stand in.
    for (; seen < from.tile().published.size(); ++seen)
        ASSERT_EQ(to.realtime(1, from.tile().published[seen].second), std::nullopt);
}
// Answers the newest prompt with `text` and draws twice (the change, then its effect).
void room_answer_prompt(GuestTile& g, std::string_view text) {
    // Answered prompts stay in the list, so the newest is the last one. That is what lets a test
    // answer two questions in a row: the two frames after the first answer give the program time
    // to ask the second, which is then at the back.
    ASSERT_FALSE(g.tile().prompts.empty());
    ASSERT_EQ(g.answer_prompt(g.tile().prompts.back().id, true, text), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
}
// The fake tile comes in by value, so two tiles made from one FakeTile start with equal stores and
// then change apart. Whatever one of them writes reaches the other through room_forward alone.
GuestTile room_tile(std::string_view slug, FakeTile tile, double now = kRoomNow) {
    return GuestTile(slug, std::nullopt, now, std::move(tile));
}

// Follows one item the whole way: the press asks a question, the answer becomes an entry in a's
// store, the entry goes out as one message, and b, given that message, ends up with the same store
// and draws the item without having been pressed.
TEST(TodoProgram, AddsAnItemThatTheRoomsOtherTileShows) {
    GuestTile a("todo"), b("todo");
    ASSERT_TRUE(a.started() && b.started()) << a.start_error() << b.start_error();
    ASSERT_EQ(a.frame(), std::nullopt);
    ASSERT_EQ(b.frame(), std::nullopt);
    ASSERT_TRUE(a.press_text("Add"));
    ASSERT_EQ(a.frame(), std::nullopt);
    room_answer_prompt(a, "buy milk\nand bread");
    const auto items = room_keys_of(a, "item:");
    ASSERT_EQ(items.size(), 1U);
    EXPECT_TRUE(room_hex8(std::string_view(items[0]).substr(5))) << items[0];
    const auto v = room_value(a, items[0]);
    // The line break in the answer has become a space, as an item is one line. A new item starts
    // with d at 0, which is what the count "1 left" is made from.
    EXPECT_EQ(room_field_names(v), (std::vector<std::string>{"c", "d", "o", "t", "u"}));
    EXPECT_EQ(*v.find("t")->as_string(), "buy milk and bread");
    EXPECT_EQ(*v.find("d")->as_f64(), 0);
    EXPECT_TRUE(a.drew("buy milk and bread") && a.drew("1 left"));
    ASSERT_EQ(a.tile().published.size(), 1U);
    // In the format string a doubled brace stands for one, so the expected start is
    // {"op":"put","id":"item:…". Just the start is compared, since the rest carries the entry's
    // value with its times and owner.
    EXPECT_TRUE(a.tile().published[0].second.starts_with(fmt::format(R"({{"op":"put","id":"{}")", items[0])));

    std::size_t seen = 0;
    room_forward(a, seen, b);
    ASSERT_EQ(b.frame(), std::nullopt);
    EXPECT_TRUE(b.drew("buy milk and bread"));
    // Compares whole stores, key and text: b must keep the entry exactly as a wrote it, not a
    // version of its own with other times or another owner.
    EXPECT_EQ(b.tile().kv, a.tile().kv);

    // Too long for one entry: refused, nothing kept or told.
    ASSERT_TRUE(a.press_text("Add"));
    ASSERT_EQ(a.frame(), std::nullopt);
    room_answer_prompt(a, std::string(201, 'x'));
    EXPECT_TRUE(a.drew("That's too much to keep in one entry."));
    EXPECT_EQ(room_keys_of(a, "item:").size(), 1U);
    EXPECT_EQ(a.tile().published.size(), 1U);
}

// The list is ordered by two rules at once: items not done stand before done ones, and within each
// group the lower c comes first. The ids run in another order (done, open, open, done), so a list
// drawn simply in key order would fail.
TEST(TodoProgram, ShowsNotDoneFirstLeavesRemovalMarksAndClearsOldOnes) {
    FakeTile tile;
    tile.kv["item:00000001"] = R"({"t":"done early","d":1,"c":1,"u":1,"o":"aaaaaaaa"})";
    tile.kv["item:00000002"] = R"({"t":"open late","d":0,"c":30,"u":30,"o":"aaaaaaaa"})";
    tile.kv["item:00000003"] = R"({"t":"open early","d":0,"c":20,"u":20,"o":"aaaaaaaa","z":"kept"})";
    tile.kv["item:00000004"] = R"({"t":"done late","d":1,"c":40,"u":40,"o":"aaaaaaaa"})";
    // Two removal marks either side of the age at which they are dropped. The first was made 31
    // days before kRoomNow and must be gone after opening, the second 29 days before and must
    // stay. The cast to a whole number keeps the time in the JSON free of a fraction or exponent.
    tile.kv["item:0000000a"] = fmt::format(R"({{"x":1,"u":{},"o":"bbbbbbbb"}})", std::int64_t(kRoomNow - 31 * kRoomDay));
    tile.kv["item:0000000b"] = fmt::format(R"({{"x":1,"u":{},"o":"bbbbbbbb"}})", std::int64_t(kRoomNow - 29 * kRoomDay));
    // An entry whose id isn't eight hex digits is left out of the list and of the count: "2 left"
    // comes from items 2 and 3 alone.
    tile.kv["item:not-hex"] = R"({"t":"wrong id","d":0,"c":1,"u":1,"o":"aaaaaaaa"})";
    auto g = room_tile("todo", tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    std::vector<double> rows;
    for (std::string_view t : {"open early", "open late", "done early", "done late"}) {
        const DrawnText* d = g.find_drawn(t);
        ASSERT_NE(d, nullptr) << t;
        rows.push_back(d->y);
    }
    EXPECT_TRUE(std::ranges::is_sorted(rows));
    EXPECT_FALSE(g.drew("wrong id"));
    EXPECT_TRUE(g.drew("2 left"));
    EXPECT_FALSE(g.tile().kv.contains("item:0000000a"));
    EXPECT_TRUE(g.tile().kv.contains("item:0000000b"));

    // Ticking keeps what this kestrin doesn't know.
    ASSERT_TRUE(g.press_text("open early"));
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    auto v = room_value(g, "item:00000003");
    EXPECT_EQ(*v.find("d")->as_f64(), 1);
    EXPECT_EQ(*v.find("z")->as_string(), "kept");
    EXPECT_TRUE(g.drew("1 left"));

    // Removing leaves only the mark in the item's place.
    const DrawnText* row = g.find_drawn("open late");
    ASSERT_NE(row, nullptr);
    // Presses by position: x is 720 - 20 - 40 = 660, near the right end of the row, and y is taken
    // from the row's own text, so the press lands on this item and not on a neighbour, wherever
    // the ticking before it moved the rows.
    ASSERT_EQ(g.press(720 - 20 - 40, row->y - 4), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    v = room_value(g, "item:00000002");
    // The text and the done state are gone and x marks the removal. The key stays, which lets a
    // tile that still holds the item learn that it was removed; the 29-day-old mark above shows
    // that such marks are kept for a while.
    EXPECT_EQ(room_field_names(v), (std::vector<std::string>{"o", "u", "x"}));
    EXPECT_FALSE(g.drew("open late"));
    EXPECT_TRUE(g.drew("0 left"));
}

// Both tiles tick the same item before either hears of the other, b with its clock 500 ms ahead.
// Messages then cross in both directions, so a must take b's entry over its own and b must turn
// a's down, whatever order they arrive in.
TEST(TodoProgram, BothTilesSettleOnTheLaterChange) {
    FakeTile tile;
    tile.kv["item:0000000c"] = R"({"t":"shared","d":0,"c":1,"u":1,"o":"aaaaaaaa"})";
    auto a = room_tile("todo", tile), b = room_tile("todo", tile, kRoomNow + 500);
    ASSERT_TRUE(a.started() && b.started());
    for (GuestTile* g : {&a, &b}) {
        ASSERT_EQ(g->frame(), std::nullopt);
        ASSERT_TRUE(g->press_text("shared"));
        ASSERT_EQ(g->frame(), std::nullopt);
    }
    // Copied before any message is passed on. Read afterwards, it could already be a's entry, and
    // the comparison would no longer say whose change won.
    const std::string later = b.tile().kv["item:0000000c"];
    std::size_t seen_a = 0, seen_b = 0;
    room_forward(a, seen_a, b);
    room_forward(b, seen_b, a);
    ASSERT_EQ(a.frame(), std::nullopt);
    EXPECT_EQ(a.tile().kv["item:0000000c"], later);
    EXPECT_EQ(b.tile().kv["item:0000000c"], later);
}

// Builds an entry as plain text: notes_entry("old", 1) gives {"t":"old","c":1}. Nothing is
// escaped, so `t` must hold no quotes or line breaks, and `extra` is pasted after c and has to
// bring its own leading comma.
std::string notes_entry(std::string_view t, double c, std::string_view extra = "") {
    return fmt::format(R"({{"t":"{}","c":{}{}}})", t, std::int64_t(c), extra);
}

// The times are picked so that each rule shows. The pinned note was made nine days ago, longest of
// the three, and still comes first. The edited note was made eight days ago but changed two hours
// ago, so it stands before the one made yesterday; sorting by c alone would swap those two.
TEST(NotesProgram, ShowsPinnedFirstThenTheNewestChangeWithItsAge) {
    FakeTile tile;
    tile.kv["note:old-pinned"] = notes_entry("pinned one", kRoomNow - 9 * kRoomDay, R"(,"p":1)");
    tile.kv["note:edited"] = notes_entry("edited lately", kRoomNow - 8 * kRoomDay, fmt::format(R"(,"e":{})", std::int64_t(kRoomNow - 2 * 3'600'000.0)));
    tile.kv["note:made"] = notes_entry("made yesterday", kRoomNow - kRoomDay, R"(,"z":"kept")");
    tile.kv["note:empty"] = notes_entry("  ", kRoomNow);
    tile.kv["note:Bad"] = notes_entry("bad id", kRoomNow);
    auto g = room_tile("notes", tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    std::vector<double> across;
    // Notes stand side by side on the wall, so their order is read from x here, where the list
    // programs are checked by y.
    for (std::string_view t : {"pinned one", "edited lately", "made yesterday"}) {
        const DrawnText* d = g.find_drawn(t);
        ASSERT_NE(d, nullptr) << t;
        across.push_back(d->x);
    }
    EXPECT_TRUE(std::ranges::is_sorted(across));
    EXPECT_TRUE(g.drew("2 h ago") && g.drew("1 d ago"));
    EXPECT_FALSE(g.drew("bad id"));

    // Writing a note again keeps when it was made and what isn't ours.
    ASSERT_TRUE(g.press_text("made yesterday"));
    ASSERT_EQ(g.frame(), std::nullopt);
    // The prompt opens with the note's present text in it, so a person edits the note and doesn't
    // start from nothing.
    ASSERT_EQ(g.tile().prompts.back().details, "made yesterday");
    room_answer_prompt(g, "made yesterday\nsecond line");
    const auto v = room_value(g, "note:made");
    EXPECT_EQ(*v.find("t")->as_string(), "made yesterday\nsecond line");
    EXPECT_EQ(*v.find("c")->as_f64(), kRoomNow - kRoomDay);
    EXPECT_EQ(*v.find("e")->as_f64(), *v.find("u")->as_f64());
    EXPECT_EQ(*v.find("z")->as_string(), "kept");
    EXPECT_TRUE(g.drew("second line"));
}

// Each case sets up one reason to refuse, with the first as the counterpart that goes through. A
// refusal must show its own sentence and tell the room nothing, whatever the reason.
TEST(NotesProgram, RefusesWhatItCannotKeepInItsOwnWords) {
    struct Case {
        std::string_view name;
        int notes;
        bool writable, mangles;
        std::string words, refusal; // empty refusal: kept
    };
    // The wall's bound is tried on both sides: with 255 notes one more makes 256 and is kept, with
    // 256 the next is refused. The text of 601 characters is one past its bound of 600.
    const std::vector<Case> cases{
        {"kept", 255, true, false, "a new note", ""},
        {"full", 256, true, false, "one too many", "The wall is full: 256 notes. Remove one to make room."},
        {"long", 0, true, false, std::string(601, 'x'), "A note holds at most 600 characters."},
        {"read-only", 0, false, false, "a new note", "You can look here, but not change things."},
        {"not saved", 0, true, true, "a new note", "That couldn't be saved."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTile tile;
        for (int i = 0; i < c.notes; ++i) tile.kv[fmt::format("note:n{}", i)] = notes_entry("old", 1);
        tile.kv_writable = c.writable;
        tile.kv_mangles = c.mangles;
        auto g = room_tile("notes", tile);
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_TRUE(g.press_text("Add"));
        ASSERT_EQ(g.frame(), std::nullopt);
        room_answer_prompt(g, c.words);
        if (c.refusal.empty()) {
            EXPECT_EQ(room_keys_of(g, "note:").size(), std::size_t(c.notes) + 1);
            EXPECT_EQ(g.tile().published.size(), 1U);
            continue;
        }
        EXPECT_TRUE(g.drew(c.refusal));
        // Where the store mangles what it is given, a key does turn up, hence the one extra. The
        // message to the room must still not go out, or other viewers would be shown a note that
        // this tile says wasn't saved.
        EXPECT_EQ(room_keys_of(g, "note:").size(), std::size_t(c.notes) + (c.mangles ? 1 : 0));
        EXPECT_TRUE(g.tile().published.empty());
    }
}

// The same dates are opened twice at the same instant, first by the tile's default calendar and
// then five hours west of it. Days left are counted from the calendar day of the person looking,
// so the second tile must give other numbers.
TEST(CountdownProgram, CountsFromThePersonsDayAndListsOneTimeDatesGoneByUnderPast) {
    // 2025-02-01 03:00 UTC: still 31 January five hours west.
    constexpr double kFirstOfFebruary = 1'738'378'800'000.0;
    struct Case {
        std::string_view entry, shown, when, left; // empty shown: not listed
        bool past = false;
    };
    // A yearly date (r is 1) moves to its next occurrence. 29 February has none in 2025 and falls
    // on the 28th, 27 days after 1 February; 15 January has gone by, so it becomes 2026-01-15, 334
    // + 14 = 348 days on. A date without r stays where it is and goes under Past once over.
    const std::vector<Case> cases{
        {R"({"t":"Leap birthday","d":"2024-02-29","r":1,"c":1})", "Leap birthday", "2025-02-28", "in 27 days"},
        {R"({"t":"Gone by this year","d":"1990-01-15","r":1,"c":2})", "Gone by this year", "2026-01-15", "in 348 days"},
        {R"({"t":"New year","d":"2025-01-01","c":3})", "New year", "2025-01-01", "31 days ago", true},
        {R"({"t":"Today's","d":"2025-02-01","r":0,"c":4})", "Today's", "2025-02-01", "today"},
        {R"({"d":"2025-03-01","c":5})", "Untitled", "2025-03-01", "in 28 days"},
        {R"({"t":"Not a day","d":"2025-02-30","c":6})", "", "", ""},
        {R"({"t":"No day","c":7})", "", "", ""},
    };
    FakeTile tile;
    for (std::size_t i = 0; i < cases.size(); ++i) tile.kv[fmt::format("date:d{}", i)] = std::string(cases[i].entry);
    GuestTile g("countdown", std::nullopt, kFirstOfFebruary, tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    const DrawnText* past = g.find_drawn("Past");
    ASSERT_NE(past, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Entries that must not be listed have no text to look for; they are checked by their
        // titles after the loop. 30 February and an entry with no day at all are both left out,
        // while a missing title just reads "Untitled".
        if (c.shown.empty()) {
            continue;
        }
        const DrawnText* row = g.find_drawn(c.shown);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(g.drew(c.when) && g.drew(c.left));
        // Both sides are compared, so a past date standing above the heading fails, and so does a
        // coming one standing below it.
        EXPECT_EQ(row->y > past->y, c.past);
    }
    EXPECT_FALSE(g.drew("Not a day") || g.drew("No day"));
    // The nearest day comes first. "Today's" has the later c of the two, 4 against 1, so an order
    // by when they were added would fail here.
    EXPECT_LT(g.find_drawn("Today's")->y, g.find_drawn("Leap birthday")->y);

    // At -300 minutes the same instant is 31 January, 22:00. 1 February turns from "today" into
    // "tomorrow", and the leap birthday from 27 days away into 28.
    GuestTile west("countdown", "tz:-300", kFirstOfFebruary, tile);
    ASSERT_TRUE(west.started()) << west.start_error();
    ASSERT_EQ(west.frame(), std::nullopt);
    EXPECT_TRUE(west.drew("tomorrow") && west.drew("in 28 days"));
}

// Two questions make one date, and nothing is written before both have good answers: a month 13 or
// a word in place of the day leaves no entry, although the title had been given.
TEST(CountdownProgram, AddsADateAskedForAsTitleThenDay) {
    struct Case {
        std::string_view day;
        bool kept;
    };
    for (const Case& c : {Case{"2025-12-31", true}, Case{"2025-13-01", false}, Case{"tomorrow", false}}) {
        SCOPED_TRACE(c.day);
        GuestTile g("countdown");
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        ASSERT_TRUE(g.press_text("Add"));
        ASSERT_EQ(g.frame(), std::nullopt);
        room_answer_prompt(g, "Year's end");
        // Two prompts in the list show that the title's answer led to the question for the day.
        // Without this check the next answer could go to the first question again.
        ASSERT_EQ(g.tile().prompts.size(), 2U);
        room_answer_prompt(g, c.day);
        const auto dates = room_keys_of(g, "date:");
        if (!c.kept) {
            EXPECT_TRUE(dates.empty());
            // The example is a day to come: the end of the tile's year (2023).
            EXPECT_TRUE(g.drew("That isn't a date: write it as YYYY-MM-DD, say 2023-12-31."));
            continue;
        }
        ASSERT_EQ(dates.size(), 1U);
        const auto v = room_value(g, dates[0]);
        EXPECT_EQ(*v.find("t")->as_string(), "Year's end");
        EXPECT_EQ(*v.find("d")->as_string(), c.day);
        // A date added this way is for one time; r is written as 0, not left out.
        EXPECT_EQ(*v.find("r")->as_f64(), 0);
        EXPECT_TRUE(g.drew("Year's end"));
    }
}

TEST(HabitsProgram, CountsValidDaysOnceAndStreaksEndingTodayOrYesterday) {
    // kRoomNow is Tuesday 2023-11-14 in the tile's calendar.
    struct Case {
        std::string_view days, total, streak;
    };
    // The total counts distinct valid days, even those to come: the first case has a repeat and
    // the word "bad" and makes 2. The streak runs back from today or, when today isn't ticked,
    // from yesterday: 12 and 13 November make 2 on the 14th, but 12 November alone makes 0. A
    // missing 12th cuts 11, 13, 14 down to 2.
    const std::vector<Case> cases{
        {"20240101 20240102 bad 20240102", "2 in all", "0 days in a row"},
        {"20231112 20231113", "2 in all", "2 days in a row"},
        {"20231112 20231113 20231114", "3 in all", "3 days in a row"},
        {"20231111 20231113 20231114", "3 in all", "2 days in a row"},
        {"20231112 20230230 2023111 20231199", "1 in all", "0 days in a row"},
        {"", "0 in all", "0 days in a row"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        FakeTile tile;
        tile.kv["habit:h1"] = fmt::format(R"({{"n":"Walk","d":"{}","c":1}})", c.days);
        auto g = room_tile("habits", tile);
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        EXPECT_TRUE(g.drew(c.total));
        EXPECT_TRUE(g.drew(c.streak));
        // The count stands clear of Delete (70 wide for 11-pixel text), the streak of the week.
        const DrawnText* total = g.find_drawn(c.total);
        const DrawnText* del = g.find_drawn("Delete");
        ASSERT_TRUE(total && del);
        // Checks the layout by numbers, as the fake tile records where text starts but not where
        // it ends. The count, taken as 70 wide, must stop at least 4 before Delete, and the
        // streak, given 110, must stop before Monday's column.
        EXPECT_LE(total->x + 70, del->x - 4);
        EXPECT_LE(g.find_drawn(c.streak)->x + 110, g.find_drawn("Mon")->x);
    }
    // An empty list says so, with no week over the sentence.
    auto empty = room_tile("habits", FakeTile{});
    ASSERT_TRUE(empty.started());
    ASSERT_EQ(empty.frame(), std::nullopt);
    EXPECT_TRUE(empty.drew("No habits yet. Add something to do every day."));
    EXPECT_FALSE(empty.drew("Mon"));
}

// The kept days are out of order, hold one day twice and include tomorrow, the 15th. Ticking today
// must write them back sorted and without the repeat, and must not lose the 15th or the unknown
// field z.
TEST(HabitsProgram, TicksTodayInOrderAndRefusesAThirteenthHabit) {
    FakeTile tile;
    tile.kv["habit:h1"] = R"({"n":"Walk","d":"20231115 20231113 20231113","c":1,"z":"kept"})";
    auto g = room_tile("habits", tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    // Tuesday's box in the first row: the week stands left of the count, Delete right of it.
    ASSERT_EQ(g.press(282 + 38 + 10, 64 + 20 + 12), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    auto v = room_value(g, "habit:h1");
    EXPECT_EQ(*v.find("d")->as_string(), "20231113 20231114 20231115");
    EXPECT_EQ(*v.find("z")->as_string(), "kept");
    // The streak is the 13th and the 14th. The 15th is kept but lies after today, so it adds
    // nothing to the run.
    EXPECT_TRUE(g.drew("2 days in a row"));
    // A second press on the same box takes the tick back. The 14th goes and both of its neighbours
    // stay.
    ASSERT_EQ(g.press(282 + 38 + 10, 64 + 20 + 12), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    EXPECT_EQ(*room_value(g, "habit:h1").find("d")->as_string(), "20231113 20231115");

    FakeTile full;
    // Twelve habits, H0 to H11, with no field for days at all; such an entry is still listed. H11
    // being drawn shows that the last of the twelve has its row.
    for (int i = 0; i < 12; ++i) full.kv[fmt::format("habit:h{}", i)] = fmt::format(R"({{"n":"H{}","c":{}}})", i, i);
    auto f = room_tile("habits", full);
    ASSERT_TRUE(f.started()) << f.start_error();
    ASSERT_EQ(f.frame(), std::nullopt);
    EXPECT_TRUE(f.drew("H11"));
    ASSERT_TRUE(f.press_text("Add"));
    ASSERT_EQ(f.frame(), std::nullopt);
    room_answer_prompt(f, "One more");
    EXPECT_TRUE(f.drew("This mini-app can't keep any more here."));
    EXPECT_EQ(room_keys_of(f, "habit:").size(), 12U);
}

// A name past 40 characters is refused with its bound, however far past the field it goes.
TEST(HabitsProgram, RefusesANameOverFortyCharactersSayingSo) {
    struct Case {
        std::string name;
        bool kept;
    };
    // The bound is tried on its edge, 40 kept and 41 refused, and then far past it at 300. The
    // refusal must name the bound in each case, so the sentence is expected exactly when nothing
    // is kept.
    for (const Case& c : {Case{std::string(40, 'w'), true}, Case{std::string(41, 'w'), false},
                          Case{std::string(300, 'w'), false}}) {
        SCOPED_TRACE(c.name.size());
        FakeTile tile;
        auto g = room_tile("habits", tile);
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        // Beside the title, where a tile narrower than the canvas shows it.
        ASSERT_NE(g.find_drawn("Add"), nullptr);
        EXPECT_LT(g.find_drawn("Add")->x, 200);
        ASSERT_TRUE(g.press_text("Add"));
        ASSERT_EQ(g.frame(), std::nullopt);
        room_answer_prompt(g, c.name);
        EXPECT_EQ(g.drew("A habit's name is at most 40 characters."), !c.kept);
        EXPECT_EQ(room_keys_of(g, "habit:").size(), c.kept ? 1U : 0U);
    }
}

// The entry can have been written by anyone in the room, so each field is judged alone: a bad one
// falls back to its default (25 minutes, "Focus", Ready) and the good ones beside it still count.
TEST(TimerProgram, ReadsItsEntryWithTheDefaultsWhereFieldsAreMissingOrWrong) {
    struct Case {
        std::string entry;
        std::string_view clock, name, state;
    };
    // A running timer needs its end: s 1 without e is Ready, yet keeps its length of one minute
    // and its name. A paused one shows what is left, r, and not its length l: 90,000 ms is 01:30.
    // With an end 3,723 s away the clock reads 1:02:03, the hour shown once there is one. The
    // unknown state 7, the length 5 and the empty name all fall back.
    const std::vector<Case> cases{
        {"", "25:00", "Focus", "Ready"},
        {R"({"s":0})", "25:00", "Focus", "Ready"},
        {R"({"s":1,"l":60000,"n":"Tea"})", "01:00", "Tea", "Ready"},
        {R"({"s":2,"r":90000,"l":600000})", "01:30", "Focus", "Paused"},
        {R"({"s":7,"l":5,"n":""})", "25:00", "Focus", "Ready"},
        {fmt::format(R"({{"s":1,"e":{},"l":7200000}})", std::int64_t(kRoomNow + 3'723'000)), "1:02:03", "Focus", "Running"},
        {fmt::format(R"({{"s":3,"e":{}}})", std::int64_t(kRoomNow - 1000)), "00:00", "Focus", "Done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        FakeTile tile;
        if (!c.entry.empty()) tile.kv["timer"] = c.entry;
        // The tile's first frame moves its clock on a little; started a second early.
        auto g = room_tile("timer", tile, kRoomNow - 16);
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        EXPECT_TRUE(g.drew(c.clock));
        EXPECT_TRUE(g.drew(c.name));
        EXPECT_TRUE(g.drew(c.state));
        // Opening the program makes no sound, not even on a timer that is already done: the chime
        // belongs to reaching the end while looking on, not to the state.
        EXPECT_EQ(g.tile().tones, 0);
    }
}

// Tile a gets to zero by its own clock; b never does and learns of it from a's messages. Both must
// end with the same store and one chime each.
TEST(TimerProgram, ReachingZeroWritesTheRunDownKeepsTheLatestThreeAndChimesOnEveryScreen) {
    FakeTile tile;
    tile.kv["timer"] = fmt::format(R"({{"s":1,"e":{},"l":60000,"n":"Tea"}})", std::int64_t(kRoomNow + 1000));
    for (int i = 1; i <= 3; ++i) tile.kv[fmt::format("done:{}", i)] = fmt::format(R"({{"n":"Old {}","l":60000,"e":{}}})", i, i);
    auto a = room_tile("timer", tile), b = room_tile("timer", tile);
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_EQ(a.frame(), std::nullopt);
    ASSERT_EQ(b.frame(), std::nullopt);
    EXPECT_TRUE(a.drew("00:01") && a.drew("Running"));
    EXPECT_EQ(a.tile().tones, 0);

    ASSERT_EQ(a.frame(1500), std::nullopt);
    ASSERT_EQ(a.frame(), std::nullopt);
    const std::string run = fmt::format("done:{}", std::int64_t(kRoomNow + 1000));
    // The new run takes its key from the time it ended, so the same run has the same key on
    // whichever screen writes it down. With it there are four, and done:1, the one with the
    // earliest end, is dropped to get back to three.
    EXPECT_EQ(room_keys_of(a, "done:"), (std::vector<std::string>{run, "done:2", "done:3"}));
    const auto v = room_value(a, run);
    EXPECT_EQ(*v.find("n")->as_string(), "Tea");
    EXPECT_EQ(*v.find("l")->as_f64(), 60000);
    EXPECT_EQ(*room_value(a, "timer").find("s")->as_f64(), 3);
    EXPECT_EQ(a.tile().tones, 1);
    EXPECT_TRUE(a.drew("Done") && a.drew("00:00"));
    // Four more seconds past the end add no second chime: the sound goes with the change to Done,
    // not with each frame drawn after it.
    ASSERT_EQ(a.frame(4000), std::nullopt);
    EXPECT_EQ(a.tile().tones, 1);

    // The other screen hears of it from the room before its own clock gets there.
    std::size_t seen = 0;
    room_forward(a, seen, b);
    ASSERT_EQ(b.frame(), std::nullopt);
    // One chime, although b's own clock is still short of the end. The stores being equal also
    // shows that b has dropped done:1 as a did.
    EXPECT_EQ(b.tile().tones, 1);
    EXPECT_EQ(b.tile().kv, a.tile().kv);
}

TEST(TimerProgram, StartsPausesAndResumesForTheWholeRoom) {
    auto g = room_tile("timer", FakeTile{});
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_TRUE(g.press_text("Start"));
    ASSERT_EQ(g.frame(), std::nullopt);
    auto v = room_value(g, "timer");
    EXPECT_EQ(*v.find("s")->as_f64(), 1);
    const double end = *v.find("e")->as_f64();
    // What is stored is the moment of the end, not a count that goes down: the time of the press
    // plus 25 minutes, 1,500,000 ms. Any viewer can then work out the time left from its own
    // clock, without further messages.
    EXPECT_EQ(end, *v.find("u")->as_f64() + 1'500'000);
    ASSERT_EQ(g.frame(60'000), std::nullopt);
    ASSERT_TRUE(g.press_text("Pause"));
    ASSERT_EQ(g.frame(), std::nullopt);
    v = room_value(g, "timer");
    EXPECT_EQ(*v.find("s")->as_f64(), 2);
    // A minute gone leaves 24 minutes, 1,440,000 ms. The 100 ms of slack take in the short frames
    // drawn between Start and Pause, which move the clock on as well.
    EXPECT_NEAR(*v.find("r")->as_f64(), 1'440'000, 100);
    ASSERT_EQ(g.frame(), std::nullopt);
    EXPECT_TRUE(g.drew("24:00") && g.drew("Resume"));
    // One message for Start and one for Pause. The minute of running in between told the room
    // nothing.
    ASSERT_EQ(g.tile().published.size(), 2U);

    FakeTile looking;
    looking.kv_writable = false;
    auto r = room_tile("timer", looking);
    ASSERT_TRUE(r.started());
    ASSERT_EQ(r.frame(), std::nullopt);
    ASSERT_TRUE(r.press_text("Start"));
    ASSERT_EQ(r.frame(), std::nullopt);
    ASSERT_EQ(r.frame(), std::nullopt);
    // For a viewer who may not write, Start stays pressable but gives the reason, and the clock
    // stays Ready: the program must not show a state that the room doesn't have.
    EXPECT_TRUE(r.drew("You can look here, but not change things."));
    EXPECT_TRUE(r.drew("Ready"));
}

TEST(LinksProgram, OpensOnlyPlainHttpsAddressesAndListsReadOnesLast) {
    struct Case {
        std::string url, shown;
        bool opens;
    };
    const std::vector<Case> cases{
        {"https://example.org/a/b", "example.org/a/b", true},
        {"http://x.org", "This link can't be opened", false},
        {"https://u@h.org/p", "This link can't be opened", false},
        {"https://h.org/with space", "This link can't be opened", false},
        {"https://" + std::string(493, 'a'), "This link can't be opened", false},
        {"javascript:alert(1)", "This link can't be opened", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 40));
        FakeTile tile;
        tile.kv["link:l1"] = fmt::format(R"({{"url":"{}","c":5}})", c.url);
        tile.kv["link:l2"] = R"({"url":"https://read.org","t":"Read already","d":1,"c":9})";
        auto g = room_tile("links", tile);
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        const DrawnText* row = g.find_drawn(c.shown);
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(g.drew("Read already") && g.drew("Read"));
        // The read link was added later, 9 against 5, and still comes below: being read counts
        // before age.
        EXPECT_LT(row->y, g.find_drawn("Read already")->y);
        ASSERT_EQ(g.press(row->x + 4, row->y - 8), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
        // The press goes to the row itself in every case. For a refused address the list of opened
        // ones must stay empty, so the row isn't just worded differently, it does nothing.
        EXPECT_EQ(g.tile().opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    }
}

TEST(LinksProgram, KeepsAnAddressOnceAndMarksItRead) {
    auto g = room_tile("links", FakeTile{});
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    // The second round gives the same address with another title. It must leave one entry, and the
    // title in it must still be "A post": a repeat doesn't write over what is there.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(g.press_text("Add"));
        ASSERT_EQ(g.frame(), std::nullopt);
        room_answer_prompt(g, "https://example.org/post");
        room_answer_prompt(g, i == 0 ? "A post" : "Again");
    }
    const auto keys = room_keys_of(g, "link:");
    ASSERT_EQ(keys.size(), 1U);
    EXPECT_TRUE(g.drew("That link is already here."));
    auto v = room_value(g, keys[0]);
    EXPECT_EQ(*v.find("t")->as_string(), "A post");
    EXPECT_EQ(*v.find("d")->as_f64(), 0);
    ASSERT_TRUE(g.press_text("Mark read"));
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    EXPECT_EQ(*room_value(g, keys[0]).find("d")->as_f64(), 1);
    EXPECT_TRUE(g.drew("To read"));
}

// A balance as split draws it beside a name: the text drawn on the name's line.
std::string split_balance(const GuestTile& g, std::string_view name) {
    // The fake tile records loose texts, not rows, so the balance is found by place: same y as the
    // name, to its right, and left of x 270 so that text further across isn't taken for it. The
    // bracketed answers make a failed comparison say which of the two was missing.
    const DrawnText* row = g.find_drawn(name);
    if (!row) return "(no row)";
    for (const auto& d : g.tile().drawn)
        if (d.y == row->y && d.x > row->x && d.x < 270 && d.text != name) return d.text;
    return "(no balance)";
}

// Amounts are whole cents. The base data is one dinner of 1000 that Ann paid, with an empty f,
// which shares it among everyone; each case but the first adds something and states the balances
// that must come out.
TEST(SplitProgram, SharesToTheCentCountsPaymentsAndThoseWhoLeft) {
    FakeTile tile;
    tile.kv["person:a"] = R"({"n":"Ann","c":1})";
    tile.kv["person:b"] = R"({"n":"Bob","c":2})";
    tile.kv["person:c"] = R"({"n":"Cy","c":3})";
    tile.kv["cost:k1"] = R"({"t":"Dinner","a":1000,"p":"a","f":"","x":0,"c":10})";
    struct Case {
        std::string_view name, extra_key, extra;
        std::vector<std::pair<std::string_view, std::string_view>> balances;
    };
    // 1000 by three is 333 with 1 over, and the first person takes the odd cent: Ann has paid 1000
    // for a share of 334, so +6.66. Her payment of 500 to Bob adds 5.00 to her and takes 5.00 from
    // him. A taxi of 300 for three, paid by someone gone, costs each 1.00 and leaves +3.00 under
    // "someone who left". Entries with a zero or fractional amount, or a payment to two, change
    // nothing.
    const std::vector<Case> cases{
        {"even shares, a first", "", "", {{"Ann", "+6.66"}, {"Bob", "-3.33"}, {"Cy", "-3.33"}}},
        {"payment", "cost:k2", R"({"t":"","a":500,"p":"a","f":"b","x":1,"c":11})",
         {{"Ann", "+11.66"}, {"Bob", "-8.33"}, {"Cy", "-3.33"}}},
        {"paid by one who left", "cost:k2", R"({"t":"Taxi","a":300,"p":"gone","f":"a b c","c":11})",
         {{"Ann", "+5.66"}, {"Bob", "-4.33"}, {"Cy", "-4.33"}, {"someone who left", "+3.00"}}},
        // Eight people share 1000: 125 each; the ninth is ignored.
        {"a ninth person", "person:z", R"({"n":"Late","c":99})", {{"Ann", "+8.75"}, {"P4", "-1.25"}}},
        {"no amount", "cost:k2", R"({"t":"Free","a":0,"p":"b","f":"","c":11})", {{"Ann", "+6.66"}, {"Bob", "-3.33"}}},
        {"cents as a fraction", "cost:k2", R"({"t":"Odd","a":2.5,"p":"b","f":"","c":11})", {{"Bob", "-3.33"}}},
        {"a payment to two", "cost:k2", R"({"t":"Odd","a":100,"p":"gone","f":"a b","x":1,"c":11})", {{"Bob", "-3.33"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTile t = tile;
        // P0 to P4 have c from 4 to 8, which with the first three makes eight. Late has c 99 and
        // comes ninth, so the order by c decides who is left out.
        if (c.name == "a ninth person")
            for (int i = 0; i < 5; ++i) t.kv[fmt::format("person:p{}", i)] = fmt::format(R"({{"n":"P{}","c":{}}})", i, 4 + i);
        if (!c.extra_key.empty()) t.kv[std::string(c.extra_key)] = std::string(c.extra);
        auto g = room_tile("split", t);
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        for (const auto& [name, balance] : c.balances) EXPECT_EQ(split_balance(g, name), balance) << name;
        EXPECT_FALSE(g.drew("Late"));
        EXPECT_EQ(g.drew("Free") || g.drew("Odd"), false);
        if (c.name != "paid by one who left") {
            EXPECT_FALSE(g.drew("someone who left"));
        }
    }
}

TEST(SplitProgram, AddsPeopleOnceByNameAndACostPaidByThePickedOne) {
    auto g = room_tile("split", FakeTile{});
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    // The third name repeats the first and must be refused, leaving two people.
    for (std::string_view name : {"Ann", "Bob", "Ann"}) {
        ASSERT_TRUE(g.press_text("Add person"));
        ASSERT_EQ(g.frame(), std::nullopt);
        room_answer_prompt(g, name);
    }
    EXPECT_EQ(room_keys_of(g, "person:").size(), 2U);
    EXPECT_TRUE(g.drew("Someone here already has that name."));
    // Pressing a name picks who pays. The cost added next must carry Bob's id in p, which is
    // checked below by following that id back to the entry with his name.
    ASSERT_TRUE(g.press_text("Bob"));
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_TRUE(g.press_text("Add cost"));
    ASSERT_EQ(g.frame(), std::nullopt);
    room_answer_prompt(g, "Lunch");
    room_answer_prompt(g, "12.5");
    const auto costs = room_keys_of(g, "cost:");
    ASSERT_EQ(costs.size(), 1U);
    const auto v = room_value(g, costs[0]);
    // 12.5 is kept as 1250 cents, with f empty for everyone. Half is 625, so Bob, who paid, stands
    // at +6.25 and Ann at -6.25.
    EXPECT_EQ(*v.find("a")->as_f64(), 1250);
    EXPECT_EQ(*v.find("f")->as_string(), "");
    EXPECT_EQ(*v.find("t")->as_string(), "Lunch");
    EXPECT_EQ(*room_value(g, "person:" + *v.find("p")->as_string()).find("n")->as_string(), "Bob");
    EXPECT_EQ(split_balance(g, "Bob"), "+6.25");
    EXPECT_EQ(split_balance(g, "Ann"), "-6.25");

    ASSERT_TRUE(g.press_text("Add cost"));
    ASSERT_EQ(g.frame(), std::nullopt);
    room_answer_prompt(g, "Bad");
    room_answer_prompt(g, "twelve");
    EXPECT_TRUE(g.drew("Write the amount as a number"));
    EXPECT_EQ(room_keys_of(g, "cost:").size(), 1U);
    // Each refusal says what was wrong with the amount.
    const std::pair<const char*, const char*> refused[] = {
        {"0.001", "Amounts go to the cent"},
        {"1000000000000", "That amount is too large"},
        {"0.00", "The amount is zero"},
    };
    for (const auto& [amount, said] : refused) {
        ASSERT_TRUE(g.press_text("Add cost"));
        ASSERT_EQ(g.frame(), std::nullopt);
        room_answer_prompt(g, "Odd");
        room_answer_prompt(g, amount);
        EXPECT_TRUE(g.drew(said)) << amount;
    }
    ASSERT_TRUE(g.press_text("Add cost"));
    ASSERT_EQ(g.frame(), std::nullopt);
    room_answer_prompt(g, "Big");
    // Three decimals are fine when the last is a zero, since the amount still comes out in whole
    // cents; 0.001 above doesn't. The two costs are Lunch and this one, which also shows that none
    // of the four refused amounts left an entry.
    room_answer_prompt(g, "99999999999.990");
    EXPECT_EQ(room_keys_of(g, "cost:").size(), 2U);
}

// One card is added, moved and removed on a, with b told of it in two goes: first the new card,
// then the move and the removal together.
TEST(BoardProgram, AddsACardThatTheRoomsOtherTileShowsAndMovesIt) {
    GuestTile a("board"), b("board");
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_EQ(a.frame(), std::nullopt);
    ASSERT_EQ(b.frame(), std::nullopt);
    ASSERT_TRUE(a.press_text("Add"));
    ASSERT_EQ(a.frame(), std::nullopt);
    room_answer_prompt(a, "Write the release notes");
    const auto cards = room_keys_of(a, "card:");
    ASSERT_EQ(cards.size(), 1U);
    EXPECT_TRUE(room_hex8(std::string_view(cards[0]).substr(5)));
    auto v = room_value(a, cards[0]);
    // A new card has no p: it has no place of its own in the column until it is given one.
    EXPECT_EQ(room_field_names(v), (std::vector<std::string>{"c", "o", "s", "t", "u"}));
    ASSERT_EQ(a.tile().published.size(), 1U);
    EXPECT_TRUE(a.tile().published[0].second.starts_with(fmt::format(R"({{"op":"put","id":"{}")", cards[0])));
    std::size_t seen = 0;
    room_forward(a, seen, b);
    ASSERT_EQ(b.frame(), std::nullopt);
    EXPECT_TRUE(b.drew("Write the release notes"));

    // Moved to Doing, then removed: both tiles follow.
    ASSERT_TRUE(a.press_text(">"));
    ASSERT_EQ(a.frame(), std::nullopt);
    EXPECT_EQ(*room_value(a, cards[0]).find("s")->as_f64(), 1);
    ASSERT_EQ(a.frame(), std::nullopt);
    EXPECT_TRUE(a.drew("Doing  1"));
    const DrawnText* card = a.find_drawn("Write the release notes");
    ASSERT_NE(card, nullptr);
    // Presses near the card's right edge, 218 - 12 - 10 - 20 = 176 right of where its text starts
    // and 14 below, which is where the card is removed.
    ASSERT_EQ(a.press(card->x + 218 - 12 - 10 - 20, card->y + 14), std::nullopt);
    ASSERT_EQ(a.frame(), std::nullopt);
    ASSERT_EQ(a.frame(), std::nullopt);
    EXPECT_TRUE(a.tile().kv.empty());
    ASSERT_EQ(a.tile().published.size(), 3U);
    EXPECT_TRUE(a.tile().published[2].second.starts_with(fmt::format(R"({{"op":"del","id":"{}","u":)", cards[0])));
    room_forward(a, seen, b);
    ASSERT_EQ(b.frame(), std::nullopt);
    EXPECT_FALSE(b.drew("Write the release notes"));
    EXPECT_TRUE(b.tile().kv.empty());
}

// Cards with a place come first, by that place: 1, 2.5, 9. Those without follow by age, c 1 before
// c 5. The odd card has column 7, which doesn't exist, and has to land in the first column, not
// vanish.
TEST(BoardProgram, PlacesCardsByColumnAndPositionAndRefusesTheTwoHundredFiftyFirst) {
    FakeTile tile;
    tile.kv["card:c1"] = R"({"t":"no place, old","s":0,"c":1})";
    tile.kv["card:c2"] = R"({"t":"place 2.5","s":0,"p":2.5,"c":9})";
    tile.kv["card:c3"] = R"({"t":"place 1","s":0,"p":1,"c":8})";
    tile.kv["card:c4"] = R"({"t":"no place, new","s":0,"c":5})";
    tile.kv["card:c5"] = R"({"t":"odd column","s":7,"c":0,"p":9})";
    tile.kv["card:c6"] = R"({"s":2,"c":1})";
    tile.kv["card:c7"] = fmt::format(R"({{"t":"{}","s":1,"c":1}})", std::string(200, 'w'));
    auto g = room_tile("board", tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    std::vector<double> rows;
    for (std::string_view t : {"place 1", "place 2.5", "odd column", "no place, old", "no place, new"}) {
        const DrawnText* d = g.find_drawn(t);
        ASSERT_NE(d, nullptr) << t;
        EXPECT_LT(d->x, 250) << t;
        rows.push_back(d->y);
    }
    EXPECT_TRUE(std::ranges::is_sorted(rows));
    EXPECT_TRUE(g.drew("Untitled card") && g.drew("Done  1"));
    const DrawnText* long_card = g.find_drawn("www");
    ASSERT_NE(long_card, nullptr);
    // The card keeps its 200 letters but draws at most 143 bytes, 140 of the text and three more.
    // It is looked up by its first letters because its drawn text isn't the stored one.
    EXPECT_LE(long_card->text.size(), 140U + 3);

    FakeTile full;
    for (int i = 0; i < 250; ++i) full.kv[fmt::format("card:k{}", i)] = fmt::format(R"({{"t":"card {}","c":{}}})", i, i);
    auto f = room_tile("board", full);
    ASSERT_TRUE(f.started());
    ASSERT_EQ(f.frame(), std::nullopt);
    ASSERT_TRUE(f.press_text("Add"));
    ASSERT_EQ(f.frame(), std::nullopt);
    room_answer_prompt(f, "one more");
    EXPECT_TRUE(f.drew("The board is full: 250 cards. Remove one to make room."));
    EXPECT_EQ(room_keys_of(f, "card:").size(), 250U);
}

// Another viewer's change to an entry that is no mark: the board is read and drawn again whole.
void whiteboard_room_touched(GuestTile& g) {
    // The stamp is one more than the entries there are, so each call makes a key not used before
    // and the store must grow by exactly one. Were the key to repeat, the entry would be replaced
    // and the size check would fail.
    const std::size_t stamp = g.tile().kv.size() + 1;
    const std::string put =
        fmt::format(R"({{"op":"put","id":"other:{:08x}","v":{{"n":1,"u":{},"o":"bbbbbbbb"}}}})", stamp, stamp);
    ASSERT_EQ(g.realtime(1, put), std::nullopt);
    ASSERT_EQ(g.tile().kv.size(), stamp);
}

// The calls of the frames `act` asks for, recorded.
template <typename Act> std::vector<RecordedCall> whiteboard_recorded(GuestTile& g, Act act) {
    // Clears first, so a call returns what `act` drew and nothing older. The recording also stays
    // in the tile until the next call, and the test that compares pixels reads it from there. A
    // failed ASSERT inside `act` leaves just the lambda, so recording is still switched off.
    g.tile().recorded.clear();
    g.tile().record = true;
    act();
    g.tile().record = false;
    return g.tile().recorded;
}

// The path points drawn on the board (below the toolbar) by `calls`.
std::pair<int, int> board_points(const std::vector<RecordedCall>& calls) {
    int moves = 0, lines = 0;
    // The toolbar takes the top 48 rows, so a point belongs to the board when its y is 48 or more.
    // Calls with fewer than two arguments have no y to judge by and are passed over.
    for (const auto& c : calls)
        if (c.args.size() >= 2 && c.args[1] >= 48) {
            moves += c.name == "move_to";
            lines += c.name == "line_to";
        }
    return {moves, lines};
}

// The path drawing calls on the board of the frame that draws it whole.
std::pair<int, int> whiteboard_strokes(GuestTile& g) {
    // The change from the room comes inside the recording, right before the frame: a frame with
    // nothing new would not show the marks again, and the counts would say nothing about them.
    return board_points(whiteboard_recorded(g, [&] {
        whiteboard_room_touched(g);
        EXPECT_EQ(g.frame(), std::nullopt);
    }));
}

// A mark in any other form than the expected one must draw nothing at all, hence 0 and 0, and not
// as much of it as could be read.
TEST(WhiteboardProgram, DrawsOnlyMarksWrittenInTheirOneForm) {
    std::string oval_points, pen_points;
    for (int i = 0; i < 600; ++i) oval_points += fmt::format("{}{} {}", i ? " " : "", 300 + i % 50, 100 + i % 30);
    struct Case {
        std::string_view name, kind;
        std::string points;
        int moves, lines;
    };
    // The counts also show how shapes are drawn. A box is one start and three lines, with its
    // closing side not a line_to. The oval of 600 points is thinned to 40, a start and 39 lines. A
    // straight pen stroke drops its middle point, while a pen held on one spot keeps a line of no
    // length, so the dot isn't lost.
    const std::vector<Case> cases{
        {"a line", "line", "10 10 20 20", 1, 1},
        {"an odd count", "line", "10 10 20", 0, 0},
        {"past 8192", "line", "10 10 8193 20", 0, 0},
        {"not whole", "line", "10 10 1.5 20", 0, 0},
        {"two spaces", "line", "10  10 20 20", 0, 0},
        {"a negative", "line", "10 -10 20 20", 0, 0},
        {"a line of three points", "line", "1 1 2 2 3 3", 0, 0},
        {"a box", "rect", "10 10 50 10 50 40 10 40", 1, 3},
        {"a box of three corners", "rect", "10 10 50 10 50 40", 0, 0},
        {"an oval of 600 points", "ell", oval_points, 1, 39},
        {"an oval of 7 points", "ell", "1 1 2 2 3 3 4 4 5 5 6 6 7 7", 0, 0},
        {"a pen of three points", "pen", "5 5 9 6 7 9", 1, 2},
        {"a straight pen of three points", "pen", "5 5 6 6 7 7", 1, 1},
        {"a pen on one spot", "pen", "5 5 5 5 5 5", 1, 1},
        {"an unknown kind", "blob", "10 10 20 20", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTile tile;
        tile.kv["shape:0000000a"] =
            fmt::format(R"({{"k":"{}","c":2,"w":1,"t":1,"p":"{}","u":1,"o":"aaaaaaaa"}})", c.kind, c.points);
        // A removal mark stands beside each case and must add nothing to the counts.
        tile.kv["shape:0000000b"] = R"({"x":1,"u":2,"o":"aaaaaaaa"})";
        auto g = room_tile("whiteboard", tile);
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        EXPECT_EQ(whiteboard_strokes(g), std::make_pair(c.moves, c.lines));
    }
}

// Pen marks the board may draw with fewer points than it keeps: spirals of
// short steps, a straight stroke of many points, a stroke that doubles back.
std::vector<std::vector<std::pair<int, int>>> whiteboard_pen_marks() {
    std::vector<std::vector<std::pair<int, int>>> marks;
    for (int m = 0; m < 6; ++m) {
        std::vector<std::pair<int, int>> p;
        const double cx = 60 + m * 110, cy = 120 + (m % 2) * 150;
        for (int i = 0; i < 600; ++i) {
            const double r = 2 + i * 0.08, a = i * 0.2;
            p.emplace_back(int(cx + r * std::cos(a)), int(cy + r * std::sin(a)));
        }
        marks.push_back(std::move(p));
    }
    std::vector<std::pair<int, int>> straight, back;
    for (int i = 0; i < 300; ++i) straight.emplace_back(20 + i * 2, 20 + i);
    for (int i = 0; i < 200; ++i) back.emplace_back(100 + (i < 100 ? i : 200 - i) * 3, 300);
    marks.push_back(std::move(straight));
    marks.push_back(std::move(back));
    return marks;
}

TEST(WhiteboardProgram, DrawsPenMarksWithFewerPointsAndTheSamePixels) {
    const auto marks = whiteboard_pen_marks();
    FakeTile tile;
    std::size_t kept = 0;
    for (std::size_t m = 0; m < marks.size(); ++m) {
        std::string points;
        for (const auto& [x, y] : marks[m]) points += fmt::format("{}{} {}", points.empty() ? "" : " ", x, y);
        kept += marks[m].size();
        // Here t rises with m, so the marks are drawn in the order of `marks`. The pixel
        // comparison below counts on that when it pairs the n-th stroke with the n-th mark.
        tile.kv[fmt::format("shape:{:08x}", m + 1)] = fmt::format(
            R"({{"k":"pen","c":{},"w":{},"t":{},"p":"{}","u":1,"o":"aaaaaaaa"}})", m % 6, m % 3, m + 1, points);
    }
    auto g = room_tile("whiteboard", tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    const auto [moves, lines] = whiteboard_strokes(g);
    EXPECT_EQ(moves, int(marks.size()));
    // The marks keep 4100 points in all, 6 x 600 + 300 + 200, so fewer than 3075 lines may be
    // drawn. This makes sure that points really are left out, as the pixels alone would also agree
    // if none were.
    EXPECT_LT(lines, int(kept * 3 / 4));

    // The board as drawn, beside every kept point stroked in the same ink.
    kestrin_runtime::Canvas drawn(720, 420), full(720, 420);
    drawn.clear(0, 0, 0);
    full.clear(0, 0, 0);
    std::size_t next = 0;
    bool on_board = false;
    for (const RecordedCall& c : g.tile().recorded) {
        const auto at = [&](std::size_t i) { return i < c.args.size() ? c.args[i] : 0.0; };
        if (c.name == "set_stroke") {
            drawn.set_stroke(at(0), at(1), at(2), at(3));
            full.set_stroke(at(0), at(1), at(2), at(3));
        } else if (c.name == "set_line_width") {
            drawn.set_line_width(at(0));
            full.set_line_width(at(0));
        } else if (c.name == "begin_path") {
            drawn.begin_path();
            // A path counts as the toolbar's until its first point proves to be on the board.
            // Strokes of the toolbar are skipped on both canvases and don't use up a mark.
            on_board = false;
        } else if (c.name == "move_to") {
            drawn.move_to(at(0), at(1));
            on_board = at(1) >= 48;
        } else if (c.name == "line_to") {
            drawn.line_to(at(0), at(1));
        } else if (c.name == "stroke" && on_board) {
            drawn.stroke();
            ASSERT_LT(next, marks.size());
            full.begin_path();
            // Marks are kept with y counted from the top of the board, so the toolbar's 48 is
            // added back for the canvas.
            full.move_to(marks[next][0].first, marks[next][0].second + 48);
            for (const auto& [x, y] : marks[next]) full.line_to(x, y + 48);
            full.stroke();
            ++next;
        }
    }
    EXPECT_EQ(next, marks.size());
    int worst = 0;
    for (std::size_t i = 0; i < full.pixels().size(); ++i)
        worst = std::max(worst, std::abs(int(full.pixels()[i]) - int(drawn.pixels()[i])));
    EXPECT_LE(worst, 32); // an edge moved by an eighth of a pixel at most
}

// A line keeps just the two ends of the drag: (100, 100) and (200, 150) become "100 52 200 102",
// with 48 taken off each y and the middle point dropped.
TEST(WhiteboardProgram, ADraggedLineIsKeptAndToldAndUndoLeavesAMark) {
    auto g = room_tile("whiteboard", FakeTile{});
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_TRUE(g.press_text("Line"));
    ASSERT_EQ(g.frame(), std::nullopt);
    ASSERT_EQ(g.drag({{100, 100}, {150, 120}, {200, 150}}), std::nullopt);
    ASSERT_EQ(g.frame(), std::nullopt);
    const auto marks = room_keys_of(g, "shape:");
    ASSERT_EQ(marks.size(), 1U);
    EXPECT_TRUE(room_hex8(std::string_view(marks[0]).substr(6)));
    auto v = room_value(g, marks[0]);
    EXPECT_EQ(room_field_names(v), (std::vector<std::string>{"c", "k", "o", "p", "t", "u", "w"}));
    EXPECT_EQ(*v.find("k")->as_string(), "line");
    EXPECT_EQ(*v.find("p")->as_string(), "100 52 200 102");
    ASSERT_EQ(g.tile().published.size(), 1U);
    EXPECT_EQ(whiteboard_strokes(g), std::make_pair(1, 1));

    ASSERT_TRUE(g.press_text("Undo"));
    ASSERT_EQ(g.frame(), std::nullopt);
    v = room_value(g, marks[0]);
    // Undo replaces the mark's entry with a removal mark under the same key. That is why the count
    // of shape: keys is still 1 at the end, with nothing drawn.
    EXPECT_EQ(room_field_names(v), (std::vector<std::string>{"o", "u", "x"}));
    EXPECT_EQ(whiteboard_strokes(g), std::make_pair(0, 0));
    // A press on the toolbar draws nothing.
    ASSERT_EQ(g.drag({{100, 20}, {300, 30}}), std::nullopt);
    // This drag runs from y 20 to 30, inside the toolbar. Still one key means it made no mark of
    // its own.
    EXPECT_EQ(room_keys_of(g, "shape:").size(), 1U);
}

// A board of pen marks and one of each shape, as another viewer left it.
FakeTile whiteboard_of_every_kind() {
    FakeTile tile;
    const auto marks = whiteboard_pen_marks();
    for (std::size_t m = 0; m < marks.size(); ++m) {
        std::string points;
        for (const auto& [x, y] : marks[m]) points += fmt::format("{}{} {}", points.empty() ? "" : " ", x, y);
        tile.kv[fmt::format("shape:{:08x}", m + 1)] = fmt::format(
            R"({{"k":"pen","c":{},"w":{},"t":{},"p":"{}","u":1,"o":"aaaaaaaa"}})", m % 6, m % 3, m + 1, points);
    }
    tile.kv["shape:00000100"] = R"({"k":"line","c":1,"w":2,"t":100,"p":"10 10 700 360","u":1,"o":"aaaaaaaa"})";
    tile.kv["shape:00000101"] = R"({"k":"rect","c":3,"w":0,"t":101,"p":"50 50 300 50 300 200 50 200","u":1,"o":"aaaaaaaa"})";
    tile.kv["shape:00000102"] =
        R"({"k":"ell","c":4,"w":1,"t":102,"p":"400 100 500 150 400 200 300 150 400 100 500 150 400 200 300 150","u":1,"o":"aaaaaaaa"})";
    return tile;
}

// The largest difference of a channel between two canvases of one size, from row `first_row` down.
int worst_difference(const kestrin_runtime::Canvas& a, const kestrin_runtime::Canvas& b, std::size_t first_row = 0) {
    int worst = 0;
    // Pixels lie row by row, 720 wide with four bytes each, so row 48 starts at byte 48 x 720 x 4
    // = 138,240. Both canvases have to be 720 wide and equally large, as `b` is read at the
    // indexes of `a`.
    for (std::size_t i = first_row * 720 * 4; i < a.pixels().size(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels()[i]) - int(b.pixels()[i])));
    return worst;
}

// The program leaves the board standing on the canvas and redraws parts of it. That is right only
// if the canvas, after any of these partial draws, looks just like a board drawn whole, which is
// what the three comparisons and the counts check.
TEST(WhiteboardProgram, KeepsItsBoardOnTheCanvasAndShowsWhatAWholeDrawShows) {
    auto g = room_tile("whiteboard", whiteboard_of_every_kind());
    ASSERT_TRUE(g.started()) << g.start_error();
    const auto first = whiteboard_recorded(g, [&] { ASSERT_EQ(g.frame(), std::nullopt); });
    ASSERT_GT(board_points(first).second, 1000);

    // The toolbar's presses draw the toolbar again, and not one mark.
    const auto toolbar = whiteboard_recorded(g, [&] {
        for (const char* label : {"Line", "Medium", "Pen"}) {
            ASSERT_TRUE(g.press_text(label)) << label;
            ASSERT_EQ(g.frame(), std::nullopt);
        }
        // x is 12 + 248 + 10 + 56 + 8 = 334: past the four tools, 62 apart, and past two inks, 28
        // apart. Pen was the last tool pressed, so the drag further down draws with it.
        ASSERT_EQ(g.press(12 + 4 * 62 + 10 + 2 * 28 + 8, 20), std::nullopt); // the third ink
        ASSERT_EQ(g.frame(), std::nullopt);
    });
    EXPECT_EQ(board_points(toolbar), std::make_pair(0, 0));
    EXPECT_FALSE(toolbar.empty());

    // What the canvas kept is what drawing everything again gives.
    kestrin_runtime::Canvas kept(720, 420), whole(720, 420);
    auto shown = first;
    // Replayed in the order they were drawn, the whole board first and the toolbar's redraws on
    // top, the calls give what a canvas that is never cleared in between would show.
    shown.insert(shown.end(), toolbar.begin(), toolbar.end());
    replay(kept, shown);
    replay(whole, whiteboard_recorded(g, [&] {
                      whiteboard_room_touched(g);
                      ASSERT_EQ(g.frame(), std::nullopt);
                  }));
    EXPECT_EQ(worst_difference(kept, whole), 0);

    // A pen's drag draws its own points over the board, and its release the board again.
    ASSERT_EQ(g.pointer(0, 100, 200), std::nullopt);
    for (int x = 101; x < 160; ++x) {
        const auto drag = whiteboard_recorded(g, [&] {
            ASSERT_EQ(g.pointer(2, x, 200 + x % 5), std::nullopt);
            ASSERT_EQ(g.frame(), std::nullopt);
        });
        // Each frame of the drag holds one path, the pen's own, from its start to the present
        // point: one line at x 101, 59 at x 159. The eleven marks below aren't drawn again, or the
        // counts would be in the thousands.
        ASSERT_EQ(board_points(drag), std::make_pair(1, x - 100)) << x;
    }
    const auto released = whiteboard_recorded(g, [&] {
        ASSERT_EQ(g.pointer(1, 160, 200), std::nullopt);
        ASSERT_EQ(g.frame(), std::nullopt);
    });
    EXPECT_GT(board_points(released).second, board_points(first).second);
    EXPECT_EQ(room_keys_of(g, "shape:").size(), 12U);

    // Marks read again keep what was read of them: the board is what a viewer opening it now sees.
    auto fresh = room_tile("whiteboard", g.tile());
    ASSERT_TRUE(fresh.started()) << fresh.start_error();
    kestrin_runtime::Canvas after(720, 420), opened(720, 420);
    // Just the release is replayed, onto an empty canvas, so it must contain the whole board by
    // itself. The comparison starts at row 48 because the toolbars may differ: the new tile opens
    // with its own choice of tool and ink.
    replay(after, released);
    replay(opened, whiteboard_recorded(fresh, [&] { ASSERT_EQ(fresh.frame(), std::nullopt); }));
    EXPECT_EQ(worst_difference(after, opened, 48), 0);
}

// Counts the filled circles in the one frame drawn after a key press, which the chart draws one to
// a shown point. The recording is cleared first, so circles of an earlier frame aren't counted.
int tracker_dots(GuestTile& g) {
    g.tile().recorded.clear();
    g.tile().record = true;
    EXPECT_EQ(g.key(65), std::nullopt);
    EXPECT_EQ(g.frame(), std::nullopt);
    g.tile().record = false;
    return int(std::ranges::count(g.tile().recorded, std::string_view("fill_circle"), &RecordedCall::name));
}

TEST(TrackerProgram, ReadsValuesAsTextOrNumbersAndKeepsOneADay) {
    struct Case {
        std::string_view name, v;
        int dots;
    };
    const std::vector<Case> cases{
        {"text", R"("12.5")", 2},     {"a bare number", "12.5", 2}, {"a negative", R"("-3")", 2},
        {"a comma", R"("12,5")", 1},  {"an exponent", R"("1e3")", 1}, {"too big", "100000000000", 1},
        {"not a number", R"("abc")", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTile tile;
        tile.kv["series:s1"] = R"({"n":"Weight","unit":"kg","c":1})";
        // The value is pasted in as it stands, so the cases meant as text bring their own quotes
        // and the others arrive as JSON numbers.
        tile.kv["point:a"] = fmt::format(R"({{"s":"s1","d":"2023-11-10","v":{},"c":1}})", c.v);
        tile.kv["point:b"] = R"({"s":"s1","d":"2023-11-14","v":"70","c":5})";
        tile.kv["point:c"] = R"({"s":"s1","d":"2023-11-14","v":"71.5","c":9})";
        tile.kv["point:d"] = R"({"s":"other","d":"2023-11-12","v":"1","c":9})";
        tile.kv["point:e"] = R"({"s":"s1","d":"2023-02-30","v":"1","c":9})";
        auto g = room_tile("tracker", tile);
        ASSERT_TRUE(g.started()) << g.start_error();
        ASSERT_EQ(g.frame(), std::nullopt);
        EXPECT_TRUE(g.drew("71.5 kg") && g.drew("2023-11-14"));
        EXPECT_EQ(tracker_dots(g), c.dots);
    }
}

TEST(TrackerProgram, WritesTodaysValueOnceAndRefusesTheTwoHundredFirstPoint) {
    FakeTile tile;
    tile.kv["series:s1"] = R"({"n":"Pages","c":1})";
    auto g = room_tile("tracker", tile);
    ASSERT_TRUE(g.started()) << g.start_error();
    ASSERT_EQ(g.frame(), std::nullopt);
    // The complaint about a bad value goes once a good one is given.
    ASSERT_TRUE(g.press_text("Add value"));
    ASSERT_EQ(g.frame(), std::nullopt);
    room_answer_prompt(g, "lots");
    EXPECT_TRUE(g.drew("Write a number, say 12.5."));
    // Two values on the same day must end in one entry with the later value, so the second answer
    // writes over the first and doesn't add a point. It is kept as text, "12.25", the way it was
    // typed.
    for (std::string_view v : {"12", "12.25"}) {
        ASSERT_TRUE(g.press_text("Add value"));
        ASSERT_EQ(g.frame(), std::nullopt);
        room_answer_prompt(g, v);
    }
    EXPECT_FALSE(g.drew("Write a number, say 12.5."));
    const auto keys = room_keys_of(g, "point:");
    ASSERT_EQ(keys.size(), 1U);
    const auto v = room_value(g, keys[0]);
    EXPECT_EQ(*v.find("v")->as_string(), "12.25");
    EXPECT_EQ(*v.find("d")->as_string(), "2023-11-14");
    EXPECT_EQ(*v.find("s")->as_string(), "s1");
    EXPECT_TRUE(g.drew("12.25"));

    // `tile` still holds the series alone, since g was given a copy. The points run over 28 days a
    // month from January to August, 200 different valid days, none of them today. Today's value
    // would therefore be a new one, the 201st, and not a replacement.
    for (int i = 0; i < 200; ++i)
        tile.kv[fmt::format("point:p{}", i)] =
            fmt::format(R"({{"s":"s1","d":"2023-{:02}-{:02}","v":"1","c":1}})", 1 + i / 28, 1 + i % 28);
    auto full = room_tile("tracker", tile);
    ASSERT_TRUE(full.started());
    ASSERT_EQ(full.frame(), std::nullopt);
    ASSERT_TRUE(full.press_text("Add value"));
    ASSERT_EQ(full.frame(), std::nullopt);
    room_answer_prompt(full, "5");
    EXPECT_TRUE(full.drew("This mini-app can't keep any more here."));
    EXPECT_EQ(room_keys_of(full, "point:").size(), 200U);
}

} // namespace
} // namespace kestrin_host_test
