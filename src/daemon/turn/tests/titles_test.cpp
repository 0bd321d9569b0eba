/*
 * Checks the wording and length limits of the texts that title and short_label build from tool
 * calls. Table-driven cases build a call, ask for its text and compare it with the exact expected
 * string, so a change of wording or of a limit shows up here as a failure. The cases sit around
 * the limits: lengths just at and just over a cut, multi-byte characters, repeated or empty paths,
 * and JSON that has to be shortened.
 */
#include "daemon/turn/titles.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

using namespace tallowin::daemon;
using Paths = std::optional<std::vector<std::string>>;

namespace {
ToolCall call(ToolCall::Variant v) { return ToolCall{std::move(v)}; }
} // namespace

TEST(Titles, NameEachKindOfCall) {
    // Sixty characters is the longest command shown uncut; the cases append one more to see the
    // "…" appear.
    std::string sixty_e(60, 'e');
    // Each "é" takes two bytes in UTF-8, so this is 120 bytes but 60 characters. A limit counted
    // in bytes would cut it halfway.
    std::string sixty_accents;
    for (int i = 0; i < 60; ++i) sixty_accents += "é";
    base::json::Value args = base::json::Value::object();
    // Too long for the 40 characters of arguments: the braces, key and colon take 10 and the
    // quoted text 52. After the key and punctuation, room for 27 letters is left, which is where
    // the expected 27 q's come from.
    args.set("query", std::string(50, 'q'));
    const struct {
        ToolCall call;
        std::string title;
    } cases[] = {
        {call(ReadFile{"a.txt", Paths{{"a.txt", "b.txt"}}}), "Read 2 files"},
        {call(ReadFile{"", Paths{{"", "x"}}}), "Read x"},
        {call(ReadFile{}), "Read (no path)"},
        {call(DeleteFile{"old", std::nullopt}), "Delete old"},
        {call(WriteFile{std::nullopt, std::nullopt, std::vector<FileWrite>{{"only.md", ""}}}), "Write only.md"},
        {call(WriteFile{"a", "x", std::vector<FileWrite>{{"a", ""}, {"a", ""}}}), "Write 3 files"},
        {call(WriteFile{}), "Write (no path)"},
        {call(SaveMemory{"pref", "b", {}}), "Save pref memory"},
        {call(SearchMemory{"tabs", 5}), "Recall: tabs"},
        {call(BrowseWeb{"https://docs.example.com/a/b?c", std::nullopt}), "Browse docs.example.com"},
        {call(BrowseWeb{"example.com/path", std::nullopt}), "Browse example.com"},
        {call(BrowseWeb{"/local/page", std::nullopt}), "Browse /local/page"},
        {call(Shell{sixty_e, std::nullopt}), "$ " + sixty_e},
        {call(Shell{sixty_e + "f", std::nullopt}), "$ " + sixty_e + "…"},
        {call(Terminal{sixty_accents}), "⌬ " + sixty_accents},
        {call(RunInTab{sixty_accents + "x", std::nullopt}), "→ " + sixty_accents + "…"},
        {call(TestDestructive{"rm -rf /", std::nullopt}), "⚖ test gate: rm -rf /"},
        {call(SetActivity{"thinking", std::nullopt}), "Look: thinking"},
        {call(ScheduleAt{"2026-05-04T18:30:00Z", "reminder"}), "Schedule reminder @ 2026-05-04T18:30:00Z"},
        {call(ScheduleEvery{30, "tool"}), "Schedule tool every 30s"},
        {call(CancelSchedule{"0f8fad5b-d9cb"}), "Cancel schedule 0f8fad5b"},
        {call(CancelSchedule{"abcde"}), "Cancel schedule abcde"},
        {call(OpenTab{"notes.md", "Notes", std::nullopt, false, std::nullopt}), "Open tab: Notes"},
        {call(OpenTab{"notes.md", std::nullopt, std::nullopt, false, std::nullopt}), "Open tab: notes.md"},
        {call(OpenTab{}), "Open tab"},
        {call(Plugin{"parlen.list", args}), R"(⌁ parlen.list {"query":")" + std::string(27, 'q') + R"(…"})"},
        {call(Now{}), "Time check"},
        {call(ReflectNow{}), "Reflect"},
        {call(ListSchedule{}), "List schedule"},
        {call(AppendDaemonMd{"x"}), "Note in daemon.md"},
        {call(AdjustTraits{}), "Adjust mood"},
        {call(UpdateUserModel{}), "Update user model"},
    };
    // The serialized call is printed on a failure, since the loop alone would not tell which case
    // broke.
    for (const auto& c : cases) EXPECT_EQ(title(c.call), c.title) << c.call.serialize();
}

// A plug-in call's arguments in its title are cut between members or after a
// word, and what is shown stays JSON: never cut inside a string or escape.
TEST(Titles, PluginArgumentsAreCutAtAMemberOrAWord) {
    struct Case {
        std::string args;
        std::string shown;
    };
    // The escaped case fits to the last character: each \" counts as two, so the text up to "then
    // a" takes the full 27 beside the key "title". The numeric array and the overlong key leave
    // nothing that can be cut as text, hence "{…}".
    for (const Case& c : std::vector<Case>{
             {R"({"repo":"acme/tool","title":"Cache"})", R"({"repo":"acme/tool","title":"Cache"})"},
             {R"({"repo":"acme/tool","title":"Cache the index of everything"})", R"({"repo":"acme/tool",…})"},
             {R"({"title":"Cache the index of everything, please now"})", R"({"title":"Cache the index of…"})"},
             {R"({"title":"a\"quoted\" word and then a great many more words"})", R"({"title":"a\"quoted\" word and then a…"})"},
             {R"({"n":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]})", "{…}"},
             {R"({"a_key_that_is_far_too_long_to_leave_room_for_anything":"x"})", "{…}"},
             {R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20])", "[…]"},
             {"null", "null"},
         }) {
        const auto args = base::json::parse(c.args);
        // Stops the test on unparsable input, because the next line dereferences args.
        ASSERT_TRUE(args) << c.args;
        EXPECT_EQ(title(call(Plugin{"kilnor.vibe_create", *args})), "⌁ kilnor.vibe_create " + c.shown) << c.args;
    }
}

TEST(Titles, ShortLabelsAreOneBoundedLine) {
    EXPECT_EQ(short_label(call(Plugin{"kilnor.\nvibe_create", {}})), "Run kilnor. vibe_create");
    // The tool name is cut to 56 characters before the label's own limit applies.
    EXPECT_EQ(short_label(call(Plugin{std::string(70, 't'), {}})), "Run " + std::string(56, 't') + "…");
    // "Save " takes 5 of the 64 characters, which leaves 59 for the kind; the word "memory" falls
    // off the end.
    EXPECT_EQ(short_label(call(SaveMemory{std::string(70, 'k'), "b", {}})),
              "Save " + std::string(59, 'k') + "…");
    // The newline and tab together become a single space.
    EXPECT_EQ(short_label(call(Shell{"echo a\n\techo b", std::nullopt})), "$ echo a echo b");
    EXPECT_EQ(short_label(call(Now{})), "Time check");
}
