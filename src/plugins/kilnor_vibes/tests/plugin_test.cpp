/*
 * Checks the plug-in's outer face and the small text helpers its verbs share. The verb table, the
 * refusal of unknown names and the signed-out answer go through a plug-in object, while clipping,
 * vibe ids, comment threads and labels are called as plain functions. Most cases are tables of
 * input and exact output, so a changed word in a message fails here. No reply is queued in this
 * file, because none of these paths needs the server to answer.
 */
#include "plugins/kilnor_vibes/ids.hpp"
#include "plugins/kilnor_vibes/texts.hpp"
#include "plugins/kilnor_vibes/tests/forge_fixture.hpp"

#include "hub/client.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace tallowin::plugins::kilnor_vibes;
using vibes_test::Forge;

namespace {

// Lower case is the form vibe_argument returns. The hex letters in it make the upper-case twin
// further down a different string.
constexpr const char* kPluginVibeId = "3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f";

base::json::Value plugin_json_of(const std::string& text) { return base::json::parse(text).value(); }

// Folds the id or the refusal into one string for the table. The arguments must be valid JSON, as
// the parse result is taken unchecked.
std::string plugin_read_vibe(const std::string& args) {
    auto id = vibe_argument(plugin_json_of(args));
    return id ? *id : "FAILED: " + id.error().message;
}

} // namespace

TEST(KilnorVibesPlugin, OffersItsBuiltVerbsInTableOrderUnderTheForgeName) {
    Forge forge;
    const auto plugin = forge.vibes();
    EXPECT_EQ(plugin.name(), "kilnor");
    std::vector<std::string> names;
    std::vector<std::string> writes;
    // Both lists are compared in order, so a new verb must be added at its place in the table. The
    // first ten verbs are reads; the fifteen from kilnor.vibe_create on are flagged as writes.
    for (const auto& verb : plugin.verbs()) {
        names.push_back(verb.name);
        if (verb.writes) writes.push_back(verb.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "kilnor.vibes", "kilnor.vibe", "kilnor.vibe_diff", "kilnor.vibe_conflicts",
                         "kilnor.vibe_sessions", "kilnor.quorvel", "kilnor.quorvel_log", "kilnor.quorvel_settings",
                         "kilnor.ic_budget", "kilnor.vibe_chains", "kilnor.vibe_create", "kilnor.vibe_edit_file",
                         "kilnor.vibe_author", "kilnor.vibe_steer", "kilnor.vibe_update", "kilnor.vibe_close",
                         "kilnor.vibe_merge", "kilnor.vibe_review", "kilnor.vibe_comment",
                         "kilnor.vibe_resolve_conflicts", "kilnor.vibe_revert", "kilnor.assay", "kilnor.quorvel_fixes",
                         "kilnor.quorvel_configure", "kilnor.vibe_chain"}));
    EXPECT_EQ(writes, (std::vector<std::string>{"kilnor.vibe_create", "kilnor.vibe_edit_file", "kilnor.vibe_author",
                                                "kilnor.vibe_steer", "kilnor.vibe_update", "kilnor.vibe_close",
                                                "kilnor.vibe_merge", "kilnor.vibe_review", "kilnor.vibe_comment",
                                                "kilnor.vibe_resolve_conflicts", "kilnor.vibe_revert", "kilnor.assay",
                                                "kilnor.quorvel_fixes", "kilnor.quorvel_configure",
                                                "kilnor.vibe_chain"}));
    EXPECT_TRUE(plugin.preface()->starts_with("kilnor: kilnor.vibe_create opens a vibe"));
    EXPECT_TRUE(plugin.enabled());
}

TEST(KilnorVibesPlugin, RefusesNamesOutsideItsTableAndAnswersSignedOutWithTheHubsSentence) {
    Forge forge;
    // Names match exactly: a capital, a trailing blank or a shortened name is unknown. Each is
    // refused before any request leaves, as the empty request list shows.
    for (const std::string verb : {"kilnor.Vibe", "kilnor.vibe ", "kilnor.vib", "kilnor.repo"})
        EXPECT_EQ(forge.ask(verb, R"({"vibe":"x"})").error(), "unknown tool `" + verb + "`");
    EXPECT_TRUE(forge.server.requests().empty());

    // A factory that yields a null client stands for being signed out. The plug-in then reports
    // itself disabled, and a call still returns the hub's sentence instead of using the pointer.
    const KilnorVibesPlugin off([] { return std::shared_ptr<const tallowin::hub::HubClient>(); });
    EXPECT_FALSE(off.enabled());
    EXPECT_EQ(off.call("kilnor.vibe", plugin_json_of(R"({"vibe":"x"})"), std::nullopt).error(), tallowin::hub::kNoClient);
}

TEST(KilnorVibesPlugin, CommonExitClipsLongSuccessesByCharactersAndPassesFailuresWhole) {
    const std::string three_byte = "€";
    std::string thousands;
    for (int i = 0; i < 6'000; ++i) thousands += three_byte;
    EXPECT_EQ(*clip_answer(std::string(6'000, 'a')), std::string(6'000, 'a'));
    // 6,000 euro signs take 18,000 bytes but are 6,000 characters, so they pass whole. Counting
    // bytes would clip them.
    EXPECT_EQ(*clip_answer(thousands), thousands);
    // One character over the limit cuts the text to 5,930, which leaves 70 for the note. The note
    // takes 52, so the clipped answer stays under 6,000.
    EXPECT_EQ(*clip_answer(std::string(6'001, 'a')),
              std::string(5'930, 'a') + "\n… (clipped at 6000 characters — narrow the request)");
    const std::string long_failure(9'000, 'x');
    EXPECT_EQ(clip_answer(std::unexpected(long_failure)).error(), long_failure);
}

TEST(KilnorVibesPlugin, VibeArgumentTakesAnIdOrAPageLinkInAnyCase) {
    const std::string lower = kPluginVibeId;
    const std::string upper = "3F2A9C1E-7B4D-4E8A-9C2F-1A2B3C4D5E6F";
    struct Case {
        std::string args;
        std::string expected;
    };
    // Blanks around the id are trimmed and upper case is lowered; from a link, the part after
    // /vibes/ is taken up to a query or fragment. A null `vibe` gives way to `id`, but an empty
    // one does not. Errors speak of `vibe` even when `id` was given. Of the malformed ids, one is
    // a character short and the last has the right length with a digit in place of a hyphen.
    for (const Case& c : std::vector<Case>{
             {R"({"vibe":"  )" + upper + R"(  "})", lower},
             {R"({"vibe":"https://m.example/kilnor/repositories/o/n/vibes/)" + upper + R"(?tab=files"})", lower},
             {R"({"vibe":"https://m.example/vibes/)" + lower + R"(#c1"})", lower},
             {R"({"id":")" + lower + R"("})", lower},
             {R"({"vibe":null,"id":")" + lower + R"("})", lower},
             {R"({"vibe":"","id":")" + lower + R"("})", "FAILED: `vibe` is empty"},
             {R"({"id":""})", "FAILED: `vibe` is empty"},
             {R"({"id":5})", "FAILED: `vibe` must be a string, got a number"},
             {"{}", "FAILED: missing `vibe`"},
             {"[1]", "FAILED: missing `vibe`"},
             {R"({"vibe":"abc"})", "FAILED: `vibe` must be a vibe id (a UUID — kilnor.vibes lists them), got `abc`"},
             {R"({"vibe":"/vibes/)" + lower.substr(1) + R"("})",
              "FAILED: `vibe` must be a vibe id (a UUID — kilnor.vibes lists them), got `/vibes/" + lower.substr(1) +
                  "`"},
             {R"({"vibe":"3f2a9c1e-7b4d04e8a-9c2f-1a2b3c4d5e6f"})",
              "FAILED: `vibe` must be a vibe id (a UUID — kilnor.vibes lists them), got "
              "`3f2a9c1e-7b4d04e8a-9c2f-1a2b3c4d5e6f`"},
         })
        EXPECT_EQ(plugin_read_vibe(c.args), c.expected) << c.args;
}

TEST(KilnorVibesPlugin, ThreadRootFollowsParentsInAnyCaseButNotPastAGapOr31Links) {
    using tallowin::plugins::kilnor_code::Comment;
    // Ids and parent links differ in case on purpose: C leads to B, which is stored as "b", and
    // that leads to "a", stored as "A".
    std::vector<Comment> thread{{.id = "A"}, {.id = "b", .parent_comment_id = "a"}, {.id = "c", .parent_comment_id = "B"}};
    ASSERT_NE(comment_thread_root(thread, "C"), nullptr);
    EXPECT_EQ(comment_thread_root(thread, "C")->id, "A");
    EXPECT_EQ(comment_thread_root(thread, "a")->id, "A");
    EXPECT_EQ(comment_thread_root(thread, "d"), nullptr);
    thread.push_back({.id = "e", .parent_comment_id = "gone"});
    // A parent that is not in the list yields null, not the last comment reached, so callers must
    // check before using the result.
    EXPECT_EQ(comment_thread_root(thread, "e"), nullptr);

    // Builds links + 1 comments, r0 to the last, each answering the one before. Starting from the
    // last, the walk needs exactly `links` steps to reach r0.
    const auto chain = [](int links) {
        std::vector<Comment> comments{{.id = "r0"}};
        for (int i = 1; i <= links; ++i)
            comments.push_back({.id = "r" + std::to_string(i), .parent_comment_id = "r" + std::to_string(i - 1)});
        return comments;
    };
    // 31 links is the longest walk that still finds its root; one more gives null. The bound also
    // ends a walk through comments that point at each other.
    const auto thirty_one = chain(31);
    EXPECT_EQ(comment_thread_root(thirty_one, "r31")->id, "r0");
    const auto thirty_two = chain(32);
    EXPECT_EQ(comment_thread_root(thirty_two, "r32"), nullptr);
}

TEST(KilnorVibesPlugin, SmallTextsOfLinesTokensCallsAndAuthors) {
    EXPECT_EQ(line_range(12, 15), "12-15");
    EXPECT_EQ(line_range(12, 12), "12");
    // An end before the start is ignored and the start stands alone.
    EXPECT_EQ(line_range(12, 3), "12");
    struct Tokens {
        std::int64_t count;
        std::string text;
    };
    // Thousands are cut towards zero, so 1,999 is 1k and -1,500 is -1k, while millions are rounded
    // to one decimal. The smallest 64-bit value has no positive counterpart in its type, so plain
    // negation would overflow; its .775808 rounds to .8.
    for (const Tokens& t : std::vector<Tokens>{{999, "999"},
                                               {1'000, "1k"},
                                               {1'999, "1k"},
                                               {999'999, "999k"},
                                               {1'000'000, "1.0M"},
                                               {2'345'678, "2.3M"},
                                               {-1'000, "-1k"},
                                               {-1'500, "-1k"},
                                               {std::numeric_limits<std::int64_t>::min(), "-9223372036854.8M"}})
        EXPECT_EQ(token_count(t.count), t.text) << t.count;
    EXPECT_EQ(verdict_phrase(std::nullopt, 0.9), "no call yet");
    EXPECT_EQ(verdict_phrase("approve", std::nullopt), "approve");
    EXPECT_EQ(verdict_phrase("approve", 0.8765), "approve (0.88)");
    // Mixed case, used both as the caller and inside the reference. With an empty caller id the
    // reference must not become "you"; its last part is then cut to eight characters.
    const std::string me = "0f8fad5b-D9CB-469f-a165-70867728950e";
    EXPECT_EQ(author_label("urn:t:user:" + me, me), "you");
    EXPECT_EQ(author_label("urn:t:user:" + me, ""), "urn:t:user:0f8fad5b");
    EXPECT_EQ(author_label("plain", me), "plain");
    // Slashes at the end of the base and around the slug are dropped, so the link has no doubled
    // ones.
    EXPECT_EQ(vibe_web_link("https://m.example//", "/o/n/", "v"), "https://m.example/kilnor/repositories/o/n/vibes/v");
}
