/*
 * Tests the conversations verb from the outside: a canned reply is queued on the fixture's server,
 * the verb is called by name with JSON arguments, and the answer and recorded requests are
 * compared. The helpers build replies in the service's key names and paste extra arguments into
 * the call. Expected texts have no final newline, although the code under test ends its lines with
 * one, because a successful answer is trimmed on its way out. A queued reply must come before the
 * call that uses it.
 */
#include "plugins/kilnor_repos/dunmark/dunmark.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using testing_support::Response;

namespace {

// Has the 8-4-4-4-12 shape that the `conversation` argument requires; a short id like "c1" is
// refused.
constexpr std::string_view kTalk = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kDunmarkPath = "/kilnor/api/repositories/o/n/dunmark";

nlohmann::json listed_conversation(int i) {
    return {{"id", "c" + std::to_string(i)}, {"status", "IDLE"}, {"title", "task " + std::to_string(i)}};
}

// Numbering starts at 1, so index 0 holds c1. The different first letters let a test count each
// list by its line prefix, "- c" or "- v". A count of 0 gives an empty array, not a missing key.
nlohmann::json dunmark_overview_json(int conversations, int vibes) {
    nlohmann::json out{{"conversations", nlohmann::json::array()}, {"vibes", nlohmann::json::array()}};
    for (int i = 1; i <= conversations; ++i)
        out["conversations"].push_back(listed_conversation(i));
    for (int i = 1; i <= vibes; ++i)
        out["vibes"].push_back({{"id", "v" + std::to_string(i)},
                                {"status", "OPEN"},
                                {"sourceBranch", "dunmark/x"},
                                {"targetBranch", "main"},
                                {"title", "vibe " + std::to_string(i)},
                                {"gateVerdict", "PASS"}});
    return out;
}

// `more` is pasted in just before the closing brace, so it has to begin with a comma, as in
// `,"limit":0`.
std::string overview_answer(kilnor_repos_test::Forge& forge, const nlohmann::json& overview,
                            const std::string& more = "") {
    forge.server.enqueue(Response::json(200, overview.dump()));
    return forge.said("kilnor.dunmark_conversations", R"({"repo":"o/n")" + more + "}");
}

std::size_t count_lines_starting(const std::string& text, std::string_view start) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size();) {
        // When no newline is left, `find` returns its largest value and `min` brings it down to
        // the text's length, so an unfinished last line is counted too. The step past it then ends
        // the loop.
        const std::size_t brk = std::min(text.find('\n', at), text.size());
        if (std::string_view(text).substr(at, brk - at).starts_with(start)) ++n;
        at = brk + 1;
    }
    return n;
}

nlohmann::json message_json(std::string role, std::string content, std::string at = "") {
    nlohmann::json m{{"role", std::move(role)}, {"content", std::move(content)}};
    // Without a time the key is left out, and the transcript then prints the speaker without an
    // age.
    if (!at.empty()) m["createdAt"] = std::move(at);
    return m;
}

std::string transcript_answer(kilnor_repos_test::Forge& forge, const nlohmann::json& detail,
                              const std::string& more = "") {
    forge.server.enqueue(Response::json(200, detail.dump()));
    return forge.said("kilnor.dunmark_conversations",
                      R"({"repo":"o/n","conversation":")" + std::string(kTalk) + "\"" + more + "}");
}

} // namespace

TEST(KilnorDunmarkConversations, TheOverviewListsConversationsAndVibesWithWhatIsKnownOfEach) {
    kilnor_repos_test::Forge forge;
    // Twelve conversations are two more than the default limit of 10, which gives the "+2 more"
    // line; two vibes stay under it and get none.
    nlohmann::json overview = dunmark_overview_json(12, 2);
    overview["activeConversationId"] = "c2";
    overview["conversations"][0].erase("title");
    // A blank agent name must read as none at all, so c1 shows no "answered by".
    overview["conversations"][0]["agentDisplayName"] = " ";
    // The line break has to come out as a space, or the entry would spill onto a second line.
    overview["conversations"][1]["agentDisplayName"] = "Reviewer\nbot";
    overview["conversations"][1]["activeVibeId"] = "v1";
    // The expected "1h ago" depends on the fixture's clock standing one hour after this time.
    overview["conversations"][1]["updatedAt"] = "2026-12-01T11:00:00Z";
    const std::string text = overview_answer(forge, overview);
    EXPECT_EQ(text.substr(0, text.find("- c3 ")),
              "the Dunmark's conversations on o/n (12):\n"
              "- c1 IDLE — (untitled)\n"
              "- c2 IDLE — task 2 (active), answered by Reviewer bot, working vibe v1, 1h ago\n");
    EXPECT_EQ(count_lines_starting(text, "- c"), 10U) << text;
    // One search string spans the end of the first list and the whole second one, so it also
    // checks their order and that nothing stands between them.
    EXPECT_NE(text.find("- c10 IDLE — task 10\n(+2 more — raise `limit`)\n"
                        "vibes the Dunmark opened (2):\n"
                        "- v1 OPEN dunmark/x → main — vibe 1 (gate PASS)\n"
                        "- v2 OPEN dunmark/x → main — vibe 2 (gate PASS)"),
              std::string::npos)
        << text;
    ASSERT_EQ(forge.server.requests().size(), 1U);
    EXPECT_EQ(forge.server.requests()[0].target, kDunmarkPath + "/overview");
    EXPECT_EQ(forge.server.requests()[0].method, "GET");

    EXPECT_EQ(overview_answer(forge, dunmark_overview_json(0, 2)), "the Dunmark has no conversations on o/n\n"
                                                                   "vibes the Dunmark opened (2):\n"
                                                                   "- v1 OPEN dunmark/x → main — vibe 1 (gate PASS)\n"
                                                                   "- v2 OPEN dunmark/x → main — vibe 2 (gate PASS)");
    // An empty object has neither list: both read as empty, and the vibes heading is gone.
    EXPECT_EQ(overview_answer(forge, nlohmann::json::object()), "the Dunmark has no conversations on o/n");
}

TEST(KilnorDunmarkConversations, TheLimitAppliesToEachList) {
    struct Case {
        std::string more;
        std::size_t lines;
    };
    // A limit of 0 is raised to 1, 100 is lowered to 30, and a number written as a string is
    // accepted.
    for (const Case& c : std::vector<Case>{{R"(,"limit":0)", 1}, {R"(,"limit":100)", 30}, {R"(,"limit":"5")", 5}}) {
        kilnor_repos_test::Forge forge;
        const std::string text = overview_answer(forge, dunmark_overview_json(40, 40), c.more);
        EXPECT_EQ(count_lines_starting(text, "- c"), c.lines) << c.more << "\n" << text;
        EXPECT_EQ(count_lines_starting(text, "- v"), c.lines) << c.more;
        // The last line belongs to the vibes, with 39, 10 and 35 left over. Even 30 lines of each
        // list come to roughly 2,200 characters, below the 4,000 at which an answer is clipped and
        // this ending would be lost.
        EXPECT_TRUE(text.ends_with(fmt::format("(+{} more — raise `limit`)", 40 - c.lines))) << text;
    }
    kilnor_repos_test::Forge forge;
    EXPECT_EQ(forge.said("kilnor.dunmark_conversations", R"({"repo":"o/n","limit":-1})"),
              "`limit` must be a whole number ≥ 0, got -1");
    EXPECT_EQ(forge.said("kilnor.dunmark_conversations", R"({"repo":"o/n","conversation":"c1"})"),
              "`conversation` must be a UUID (8-4-4-4-12 hex), got `c1`");
    // No reply was queued for these two calls, and none is needed: bad arguments are refused
    // before any request goes out.
    EXPECT_TRUE(forge.server.requests().empty());
}

TEST(KilnorDunmarkConversations, AnOverviewThatDoesNotReadIsOneSentence) {
    struct Case {
        Response reply;
        std::string refusal;
    };
    const std::string empty = "kilnor answered the Dunmark's overview with an empty body";
    // A body of `null` and a body of no bytes must give the same sentence. The last two replies
    // are valid in status but not in shape: one repeats a key, the other has an object in place of
    // a list.
    const std::vector<Case> cases{
        {Response::json(200, "null"), empty},
        {Response::json(200, ""), empty},
        {Response::json(404, R"({"message":"no such repository"})"),
         "repository `o/n` was not found, or you have no access to it (HTTP 404: no such repository)"},
        {Response::json(200, R"({"vibes":[],"vibes":[]})"), "the service answered something tallowin does not understand for this call: it gives `vibes` twice"},
        {Response::json(200, R"({"conversations":{}})"),
         "the service answered something tallowin does not understand for this call: `conversations` is an object where a list belongs"},
    };
    for (const Case& c : cases) {
        kilnor_repos_test::Forge forge;
        forge.server.enqueue(c.reply);
        // `ask` keeps success and failure apart, so a refusal text returned as a normal answer
        // would fail the test. Only the start is compared, which leaves room for further words
        // after it.
        const auto answer = forge.ask("kilnor.dunmark_conversations", R"({"repo":"o/n"})");
        ASSERT_FALSE(answer) << c.refusal;
        EXPECT_TRUE(answer.error().starts_with(c.refusal)) << answer.error();
    }
}

TEST(KilnorDunmarkConversations, ATranscriptShowsTheLatestSpokenMessages) {
    nlohmann::json detail{{"id", kTalk},
                          {"status", "ACTIVE"},
                          {"title", "Fix CI"},
                          {"activeVibeId", "v9"},
                          {"messages", nlohmann::json::array()}};
    // Each round adds three messages: a spoken one, a tool's and a blank one. Round i therefore
    // has its spoken message at index 3 × (i − 1), and odd rounds are the user's. Only 25 of the
    // 76 messages count as spoken, since the null one added after the loop does not count either.
    for (int i = 1; i <= 25; ++i) {
        detail["messages"].push_back(message_json(i % 2 ? "USER" : "ASSISTANT", "turn " + std::to_string(i)));
        detail["messages"].push_back(message_json("TOOL", "ran a tool"));
        detail["messages"].push_back(message_json("assistant", " \n "));
    }
    detail["messages"].push_back(nlohmann::json{{"role", "ASSISTANT"}, {"content", nullptr}});
    detail["messages"][0] = message_json(" User ", "first");
    // Index 72 is round 25 and index 69 below is round 24, the two newest spoken messages. Each
    // text is one character over its cap, 400 for the user and 900 for the Dunmark, so each must
    // lose exactly one character and gain "…".
    detail["messages"][72] = message_json(" User ", std::string(401, 'u'), "2026-12-01T11:58:00Z");
    detail["messages"][69] = message_json("ASSISTANT", std::string(901, 'a'));
    kilnor_repos_test::Forge forge;
    // With a limit of 10, turns 16 to 25 are shown, oldest first, and the 15 before them are only
    // counted.
    EXPECT_EQ(transcript_answer(forge, detail, R"(,"limit":10)"),
              "Dunmark conversation " + std::string(kTalk) +
                  " on o/n — Fix CI (ACTIVE)\n"
                  "working vibe: v9\n"
                  "(15 earlier messages not shown — raise `limit`)\n"
                  "[Dunmark] turn 16\n[you] turn 17\n[Dunmark] turn 18\n[you] turn 19\n[Dunmark] turn 20\n"
                  "[you] turn 21\n[Dunmark] turn 22\n[you] turn 23\n[Dunmark] " +
                  std::string(900, 'a') +
                  "…\n"
                  "[you (2m ago)] " +
                  std::string(400, 'u') + "…");
    ASSERT_EQ(forge.server.requests().size(), 1U);
    EXPECT_EQ(forge.server.requests()[0].target, kDunmarkPath + "/conversations/" + std::string(kTalk));
}

TEST(KilnorDunmarkConversations, ATranscriptWithNothingSpokenOrThatDoesNotReadSaysSo) {
    kilnor_repos_test::Forge forge;
    // None of these counts as spoken: a tool's message, a blank one from the user and a system
    // one. The header must still appear, with "(untitled)" for the missing title.
    const nlohmann::json quiet{
        {"id", kTalk},
        {"status", "IDLE"},
        {"messages", {message_json("TOOL", "ran"), message_json("USER", "  "), message_json("SYSTEM", "hello")}}};
    EXPECT_EQ(transcript_answer(forge, quiet),
              "Dunmark conversation " + std::string(kTalk) + " on o/n — (untitled) (IDLE)\n(no messages yet)");

    const std::string subject = "Dunmark conversation " + std::string(kTalk) + " in repository `o/n`";
    forge.server.enqueue(Response::json(404, R"({"message":"gone"})"));
    EXPECT_EQ(
        forge.said("kilnor.dunmark_conversations", R"({"repo":"o/n","conversation":")" + std::string(kTalk) + "\"}"),
        subject + " was not found, or you have no access to it (HTTP 404: gone)");
    // A null JSON value is sent as the body `null`, which has to be reported as an empty body, not
    // as an empty conversation.
    EXPECT_EQ(transcript_answer(forge, nullptr), "kilnor answered the conversation with an empty body");
}
