/*
 * These tests pin the JSON form of a saved session: the exact text written, what the reader
 * tolerates, what it refuses, and how window values are checked afterwards. Most of them pass text
 * or records through SessionState::serialize and SessionState::deserialize, whose result holds
 * either a state or an error with a message. Reading and range checking are separate steps: the
 * reader takes well-formed numbers as they come, and checked_window then decides which window
 * values are usable. The two table-driven tests hold one JSON text per case, so a new reader rule
 * usually means a new row there.
 */
#include "session/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tallowin;
using namespace tallowin::session;

namespace {

// Builds a state for the round trip with its optional parts filled in across two tabs: the shell
// tab carries the command and resume data, the other the title and the kestrin_ fields. A field
// added to the records should get a value other than its default here, or the round trip could not
// notice that it is lost.
SessionState full_state() {
    SessionState s;
    TabSnapshot shell;
    shell.cwd = "/home/me/src";
    shell.last_command = "make test";
    shell.key = "0123456789abcdef0123456789abcdef";
    shell.resume = ResumeSnapshot{"claude", "abc-1", "fix build"};
    TabSnapshot kestrin;
    kestrin.kind = TabKind::Kestrin;
    // The check mark is not ASCII, so the round trip also covers multi-byte UTF-8 text.
    kestrin.user_title = "pixels ✓";
    kestrin.kestrin_folder = "/k/demo";
    kestrin.kestrin_slug = "demo";
    kestrin.kestrin_room = "tile-5f0c2c2e-7e4a-4d7e-9a51-3f1d2f8c9b10";
    kestrin.key = "fedcba9876543210fedcba9876543210";
    s.tabs = {shell, kestrin};
    DeckSnapshot d;
    d.rows = {{1.15f, {{0, 1.0f}}}};
    d.columns = {{1, deck::Side::Right, 0.6f}};
    // Tab 1 stands in a column and among the minimized tabs at once. The round trip passes with
    // that, so the reader does not compare the deck's lists with each other. The other origin
    // form, ColumnOrigin, is covered by the exact-text test below.
    d.minimized = {{1, deck::CellOrigin{0, 1, 1.0f, 1.15f, false}}};
    d.body_weight = 2.0f;
    s.deck = d;
    s.active = 1;
    // The negative x must survive, since a window on a monitor to the left of the main one has
    // such a position.
    s.window = WindowSnapshot{{1280, 800}, Pair{-1500, 200}, true, false, 1.5f};
    s.saved_at = "2024-03-05T09:07:00.123+01:00";
    return s;
}

}  // namespace

// Compares the whole text, so member order, indentation and the choice between null and absence
// are all fixed. An unset cwd, user_title or last_command is written as null, while an unset
// resume, an empty columns list, window flags that are false and a missing saved_at leave no
// member behind.
TEST(SessionRecords, WritesTwoSpaceJsonInTableOrder) {
    SessionState s;
    TabSnapshot t;
    t.key = "k1234567";
    s.tabs = {t};
    DeckSnapshot d;
    // 1.15 has no exact float value; widened to double it would print as about 1.14999998. The
    // expected "1.15" requires the writer to use the shortest text that reads back as the same
    // float. The 0.6 below depends on the same rule.
    d.rows = {{1.15f, {{0, 1.0f}}}};
    d.minimized = {{0, deck::ColumnOrigin{deck::Side::Right, 0, 0.6f}}};
    d.body_weight = 2.0f;
    s.deck = d;
    s.active = 0;
    s.window = WindowSnapshot{{1280, 800}, std::nullopt, false, false, std::nullopt};
    // Float members keep a decimal part even when whole, so 1280 becomes 1280.0, while integers
    // such as "tab" and "active" have none.
    const std::string expected = R"({
  "version": 1,
  "tabs": [
    {
      "kind": "shell",
      "cwd": null,
      "user_title": null,
      "last_command": null,
      "key": "k1234567"
    }
  ],
  "deck": {
    "rows": [
      {
        "weight": 1.15,
        "cells": [
          {
            "tab": 0,
            "weight": 1.0
          }
        ]
      }
    ],
    "minimized": [
      {
        "tab": 0,
        "origin": {
          "kind": "column",
          "side": "right",
          "index": 0,
          "weight": 0.6
        }
      }
    ],
    "body_weight": 2.0
  },
  "active": 0,
  "window": {
    "size": [
      1280.0,
      800.0
    ]
  }
})";
    EXPECT_EQ(SessionState::serialize(s), expected);
}

TEST(SessionRecords, RoundTripsEveryRecord) {
    const SessionState s = full_state();
    auto back = SessionState::deserialize(SessionState::serialize(s));
    // Stops the test on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
}

// An unset deck is written as null, whereas an unset active, window or saved_at is left out.
TEST(SessionRecords, EmptySessionWritesNullDeckAndNoActive) {
    EXPECT_EQ(SessionState::serialize(SessionState{}), "{\n  \"version\": 1,\n  \"tabs\": [],\n  \"deck\": null\n}");
}

// JSON has no notation for infinity or NaN, so the writer must put a finite number in their place.
// Both come back as 0.05, the infinite row weight as well as the NaN cell weight.
TEST(SessionRecords, NonFiniteWeightsAreStoredAsTheWeightTheyCountAs) {
    SessionState s;
    s.tabs = {TabSnapshot{}};
    s.deck = DeckSnapshot{{{std::numeric_limits<float>::infinity(), {{0, std::nanf("")}}}}, {}, {}, 2.0f};
    auto back = SessionState::deserialize(SessionState::serialize(s));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->deck->rows[0].weight, 0.05f);
    EXPECT_EQ(back->deck->rows[0].cells[0].weight, 0.05f);
}

TEST(SessionRecords, ReaderAcceptsWhatTheTablesAllow) {
    struct Case {
        const char* text;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*check)(const SessionState&);
    };
    // The rows cover defaults for absent members, unknown members being skipped, null for optional
    // values, and numbers that are odd but well formed. A newer version number such as 7 is read
    // and kept, not refused.
    const Case cases[] = {
        {"{}",
         [](const SessionState& s) {
             EXPECT_EQ(s.version, 1u);
             EXPECT_TRUE(s.tabs.empty());
             EXPECT_FALSE(s.deck || s.active || s.window || s.saved_at);
         }},
        {"  {\"version\": 7, \"theme\": {\"x\": [1, 2]}, \"deck\": null}\n",
         [](const SessionState& s) { EXPECT_EQ(s.version, 7u); }},
        {R"({"tabs": [{}, {"kind": "Shell"}, {"kind": "retired"}, {"kind": "viewer", "cwd": null, "extra": 1}]})",
         [](const SessionState& s) {
             ASSERT_EQ(s.tabs.size(), 4u);
             EXPECT_EQ(s.tabs[0].kind, TabKind::Shell);
             // Kind names are case-sensitive: "Shell" is not "shell". A name the reader does not
             // know becomes Retired without failing the file, so the other tabs still load.
             EXPECT_EQ(s.tabs[1].kind, TabKind::Retired);
             EXPECT_EQ(s.tabs[2].kind, TabKind::Retired);
             EXPECT_EQ(s.tabs[3].kind, TabKind::Viewer);
         }},
        {R"({"deck": {"rows": [{"weight": 0, "cells": [{"tab": 3, "weight": -3}]}], "body_weight": null}})",
         [](const SessionState& s) {
             ASSERT_TRUE(s.deck);
             // Tab 3 is accepted although this text has no tabs, and the weight of -3 is kept. The
             // reader checks neither indexes against the tab list nor the sign of a weight.
             EXPECT_EQ(s.deck->rows[0].cells[0].tab, 3u);
             EXPECT_EQ(s.deck->rows[0].cells[0].weight, -3.0f);
             EXPECT_FALSE(s.deck->body_weight);
             EXPECT_TRUE(s.deck->columns.empty() && s.deck->minimized.empty());
         }},
        {R"({"deck": {"minimized": [{"origin": {"weight": 1, "alone": true, "row_weight": 2, "index": 0, "row": 5, "kind": "cell", "x": null}, "tab": 0}]}})",
         [](const SessionState& s) {
             // The "kind" member comes after most of the others in this text, so the reader cannot
             // depend on seeing it first when it chooses the origin type. std::get throws if it
             // picked the wrong one.
             const auto& o = std::get<deck::CellOrigin>(s.deck->minimized[0].origin);
             EXPECT_EQ(o.row, 5u);
             EXPECT_TRUE(o.alone);
         }},
        {R"({"window": {"size": [0.5, 600], "pos": null, "pixels_per_point": null}})",
         [](const SessionState& s) { EXPECT_TRUE(s.window); }},
    };
    for (const auto& c : cases) {
        auto s = SessionState::deserialize(c.text);
        ASSERT_TRUE(s) << c.text << ": " << s.error().message;
        c.check(*s);
    }
}

// One bad member fails the whole read; there is no partly filled state. This holds for wrong
// types, missing required members, repeated members and text after the closing brace.
TEST(SessionRecords, ReaderRejectsTheWholeFileNamingTheMember) {
    struct Case {
        const char* text;
        const char* names;  // a part the sentence must hold
    };
    // Null is accepted only where a member is optional: "version", "tabs", "rows" and "cells"
    // refuse it, while the deck itself may be null. An unknown origin kind or side is an error
    // too, unlike an unknown tab kind.
    const Case cases[] = {
        {R"({"tabs": [], "tabs": []})", "duplicate field `tabs`"},
        {R"({"version": -1})", "version"},
        {R"({"version": 1.5})", "version"},
        {R"({"version": null})", "version"},
        {R"({"tabs": null})", "tabs"},
        {R"({} x)", "trailing"},
        {R"({"tabs": [{"kind": 3}]})", "kind"},
        {R"({"tabs": [{"cwd": 5}]})", "cwd"},
        {R"({"tabs": [{"resume": {"agent": "claude"}}]})", "missing field `session_id`"},
        {R"({"tabs": [{"key": "a", "key": "b"}]})", "duplicate field `key`"},
        {R"({"window": {"pos": [1, 2]}, "tabs": [{}]})", "missing field `size`"},
        {R"({"window": {"size": [1, 2, 3]}})", "size"},
        {R"({"window": {"size": [1, 2], "maximized": 1}})", "maximized"},
        {R"({"active": -2})", "active"},
        {R"({"deck": {"rows": null}})", "rows"},
        {R"({"deck": {"rows": [{"cells": []}]}})", "missing field `weight`"},
        {R"({"deck": {"rows": [{"weight": 1, "cells": null}]}})", "cells"},
        {R"({"deck": {"rows": [{"weight": 1, "cells": [{"tab": 0}]}]}})", "missing field `weight`"},
        {R"({"deck": {"rows": [{"weight": "1", "cells": []}]}})", "weight"},
        {R"({"deck": {"rows": [{"weight": 1, "cells": [{"tab": 1.5, "weight": 1}]}]}})", "tab"},
        {R"({"deck": {"columns": [{"tab": 0, "side": "up", "weight": 1}]}})", "up"},
        {R"({"deck": {"columns": {}}})", "columns"},
        {R"({"deck": {"minimized": [{"tab": 0}]}})", "missing field `origin`"},
        {R"({"deck": {"minimized": [{"tab": 0, "origin": "cell"}]}})", "origin"},
        {R"({"deck": {"minimized": [{"tab": 0, "origin": {"row": 0}}]}})", "missing field `kind`"},
        {R"({"deck": {"minimized": [{"tab": 0, "origin": {"kind": "cell", "kind": "cell"}}]}})",
         "duplicate field `kind`"},
        {R"({"deck": {"minimized": [{"tab": 0, "origin": {"kind": "row"}}]}})", "row"},
        {R"({"deck": {"minimized": [{"tab": 0, "origin": {"kind": 1}}]}})", "kind"},
        {R"({"deck": {"minimized": [{"tab": 0, "origin": {"kind": "column", "side": "left", "index": 0}}]}})",
         "missing field `weight`"},
        {R"({"deck": {"minimized": [{"tab": 0, "origin": {"kind": "cell", "row": -1, "index": 0, "weight": 1, "row_weight": 1, "alone": false}}]}})",
         "row"},
        {R"({"deck": {"minimized": [{"tab": 0, "origin": {"kind": "cell", "row": 0, "index": 0, "weight": 1, "row_weight": 1, "alone": 0}}]}})",
         "alone"},
        {R"({"deck": {"minimized": [{"tab": 0, "origin": {"kind": "column", "side": "left", "index": 0, "weight": 1, "index": 1}}]}})",
         "duplicate field `index`"},
    };
    for (const auto& c : cases) {
        auto s = SessionState::deserialize(c.text);
        ASSERT_FALSE(s) << c.text;
        EXPECT_NE(s.error().message.find(c.names), std::string::npos) << c.text << " → " << s.error().message;
        // The message must also give the position, whichever rule the text broke.
        EXPECT_NE(s.error().message.find(" at line "), std::string::npos) << s.error().message;
    }
}

// Covers the three outcomes of checked_window: the whole window is refused, a size is clamped, or
// a single optional value is dropped while the rest stays.
TEST(SessionRecords, WindowChecks) {
    const auto check = [](WindowSnapshot w) { return checked_window(w); };
    // A width of 0.5 or NaN refuses the window, although the reader accepts a size of [0.5, 600].
    EXPECT_FALSE(check({{0.5f, 600}}));
    EXPECT_FALSE(check({{std::nanf(""), 600}}));
    // The width of 100000 is cut to 16384 and the height of 100 raised to 240. The far-off
    // position and the scale of 0.2 are dropped instead of being moved to a limit.
    auto w = check({{100000, 100}, Pair{1000000, 0}, false, false, 0.2f});
    ASSERT_TRUE(w);
    EXPECT_EQ(w->size, (Pair{16384, 240}));
    EXPECT_FALSE(w->pos);
    EXPECT_FALSE(w->pixels_per_point);
    // The width of 300 rises to the minimum of 400, while the height of 600 is in range and stays.
    w = check({{300, 600}, Pair{-1500, 200}, true, true, 16.0f});
    EXPECT_EQ(w->size, (Pair{400, 600}));
    EXPECT_EQ(w->pos, (Pair{-1500, 200}));
    EXPECT_EQ(w->pixels_per_point, 16.0f);
    EXPECT_TRUE(w->maximized && w->fullscreen);
    // Both ends of the scale range count as valid: 0.25 here and 16 above are kept, 0.2 and 17 are
    // dropped.
    EXPECT_EQ(check({{800, 600}, std::nullopt, false, false, 0.25f})->pixels_per_point, 0.25f);
    EXPECT_FALSE(check({{800, 600}, std::nullopt, false, false, 17.0f})->pixels_per_point);
}
