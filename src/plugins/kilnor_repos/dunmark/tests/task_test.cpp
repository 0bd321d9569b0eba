/*
 * Drives the `kilnor.dunmark` tool against a scripted server, then compares both the text it
 * answers and the requests the server recorded. Replies are queued before the call, in the order
 * the tool will ask for them: a new conversation takes two, the opening POST and the message
 * stream, while a given conversation takes only the stream. The recorded requests add up over the
 * life of one fixture, so a test that calls twice must index past the earlier ones. Where only the
 * wording of a turn matters, a hand-built `DunmarkTurn` goes straight to `dunmark_transcript` with
 * no server.
 */
#include "plugins/kilnor/code/turn.hpp"
#include "plugins/kilnor_repos/dunmark/dunmark.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace kr = tallowin::plugins::kilnor_repos;
namespace code = tallowin::plugins::kilnor_code;
using testing_support::Response;
using testing_support::sse_event;

namespace {

// Lower case with hex letters in it, so that upper-casing it in a later test gives a different
// spelling of the same id.
constexpr std::string_view kTaskConversation = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kOpenPath = "/kilnor/api/repositories/o/n/dunmark/conversations";

// The id goes in exactly as passed, so an expected path also pins the letter case the tool must
// use.
std::string stream_path(std::string_view id) { return kOpenPath + "/" + std::string(id) + "/messages/stream"; }

// The id is pasted into the JSON unescaped, so it must not hold quotes or backslashes.
Response opened_reply(std::string_view id = kTaskConversation) {
    return Response::json(200, R"({"id":")" + std::string(id) + R"(","status":"ACTIVE"})");
}

Response turn_reply(std::vector<std::string> events) { return Response::sse(std::move(events)); }

// The least a finished turn needs here: one piece of text, then the `done` event.
Response short_turn_reply() { return turn_reply({sse_event(R"({"text":"On it."})", "text"), sse_event("{}", "done")}); }

// {"message": …} with more keys; the message written as JSON.
std::string task_args(const std::string& message, const std::string& more = R"(,"repo":"o/n")") {
    // `dump()` escapes line feeds, quotes and control characters, so raw test messages still make
    // valid JSON. `more` is pasted as it is and must start with a comma or be empty:
    // `task_args("go", "")` gives `{"message":"go"}`, which is how a call without `repo` is made.
    return R"({"message":)" + nlohmann::json(message).dump() + more + "}";
}

// Exceptions are off, so a body that is not JSON parses to a discarded value; the comparison then
// fails as an ordinary expectation instead of throwing out of the test.
nlohmann::json posted_json(const testing_support::RecordedRequest& r) {
    return nlohmann::json::parse(r.body, nullptr, false);
}

// Keeps just the three headers whose order is under test, so others the transport adds cannot
// disturb the comparison. Names are lowered first because header names are case-insensitive.
std::vector<std::string> sent_header_order(const testing_support::RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers) {
        std::string lower;
        for (char c : name)
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "accept" || lower == "content-type" || lower == "authorization") names.push_back(lower);
    }
    return names;
}

kr::DunmarkTask task_on(std::string conversation = "C", bool opened_now = false) {
    return kr::DunmarkTask{.slug = "o/n", .conversation = std::move(conversation), .opened_now = opened_now};
}

// Folds both outcomes into one string, so a refusal and a transcript can be compared the same way.
// Only `base` is set on the api, so anything else the transcript prints from it is a default.
std::string turn_answer(const code::DunmarkTurn& turn, const kr::DunmarkTask& task = task_on()) {
    const kr::KilnorApi api{.base = "https://m.example/kilnor"};
    auto answer = kr::dunmark_transcript(turn, task, api);
    return answer ? *answer : "refused: " + answer.error();
}

} // namespace

TEST(KilnorDunmark, ANewTaskOpensAConversationTitledByTheMessageThenPostsItToTheStream) {
    kilnor_repos_test::Forge forge;
    // Leading blanks, an inner line feed and a long tail in one message: the title must tidy and
    // shorten these while the posted content keeps them.
    const std::string message = "  \tfix the flaky test\n" + std::string(300, 'x');
    forge.server.enqueue(opened_reply());
    // The second event carries no event name, only a `type` in its data, and its text must still
    // be joined to the first.
    forge.server.enqueue(turn_reply({sse_event(R"({"text":"Looking "})", "text"),
                                     sse_event(R"({"type":"delta","text":"at it."})"), sse_event("{}", "done")}));
    EXPECT_EQ(forge.said("kilnor.dunmark", task_args(message)),
              "the Dunmark on o/n (conversation " + std::string(kTaskConversation) + ", new):\nLooking at it.");

    const auto sent = forge.server.requests();
    // Must be an ASSERT: the lines below index into `sent`, which would be out of range if a
    // request were absent.
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, kOpenPath);
    // The title has its outer blanks trimmed and the line feed turned into a space, then is cut at
    // 80 characters: `fix the flaky test ` is 19, 61 x's follow, and the ellipsis comes on top.
    EXPECT_EQ(posted_json(sent[0]), (nlohmann::json{{"title", "fix the flaky test " + std::string(61, 'x') + "…"}}));
    EXPECT_EQ(sent[0].header("accept"), std::optional<std::string>("application/json"));
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[1].target, stream_path(kTaskConversation));
    // Leading blanks, tabs and line feeds go as they were given.
    EXPECT_EQ(posted_json(sent[1]), (nlohmann::json{{"content", message}}));
    EXPECT_EQ(sent_header_order(sent[1]), (std::vector<std::string>{"accept", "content-type", "authorization"}));
    EXPECT_EQ(sent[1].header("accept"), std::optional<std::string>("text/event-stream"));
    EXPECT_EQ(sent[1].header("content-type"), std::optional<std::string>("application/json"));
    for (const auto& r : sent)
        EXPECT_EQ(r.header("authorization"), std::optional<std::string>("Bearer meridel-token"));
}

TEST(KilnorDunmark, AGivenConversationOrTitleIsUsedAsAsked) {
    kilnor_repos_test::Forge forge;
    std::string upper(kTaskConversation);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the stream reply is queued, because a given conversation must not cause an opening
    // request.
    forge.server.enqueue(short_turn_reply());
    EXPECT_EQ(forge.said("kilnor.dunmark", task_args("go on", R"(,"repo":"o/n","conversation":")" + upper + "\"")),
              "the Dunmark on o/n (conversation " + std::string(kTaskConversation) + "):\nOn it.");
    ASSERT_EQ(forge.server.requests().size(), 1U);
    // The id was given in upper case, yet the path and the answer carry it in lower case. An id
    // that comes back from the forge is treated differently, as the second half shows.
    EXPECT_EQ(forge.server.requests()[0].target, stream_path(kTaskConversation));

    // A blank conversation opens one; the title is trimmed; an id with blanks
    // around it is used as the forge wrote it.
    const std::string written = "7C9E6679-7425-40DE-944B-E07FC1F90AE7";
    forge.server.enqueue(Response::json(200, R"({"id":"  )" + written + R"( "})"));
    forge.server.enqueue(short_turn_reply());
    EXPECT_EQ(forge.said("kilnor.dunmark", task_args("go", R"(,"repo":"o/n","conversation":" ","title":" Fix CI ")")),
              "the Dunmark on o/n (conversation " + written + ", new):\nOn it.");
    const auto sent = forge.server.requests();
    // Three in total: the first call's single request is still at index 0, so this call's opening
    // and stream are at 1 and 2.
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(posted_json(sent[1]), (nlohmann::json{{"title", "Fix CI"}}));
    EXPECT_EQ(sent[2].target, stream_path(written));
}

// One fixture serves the whole table with no reply queued, so the empty request list at the end
// covers the cases together.
TEST(KilnorDunmark, ArgumentsAreRefusedBeforeAnythingIsSent) {
    struct Case {
        std::string args;
        std::string refusal;
    };
    // The refusals tell apart a message that was blank from the start and one that becomes empty
    // only after its invisible characters are taken out. The length cases sit one past their
    // limits, 20,001 and 121, to pin the exact bounds.
    const std::vector<Case> cases{
        {R"({"repo":"o/n"})", "missing `message`"},
        {R"({"repo":"o/n","message":42})", "`message` must be a string, got a number"},
        {task_args(" \n "), "`message` is empty"},
        {task_args(std::string(20'001, 'm')), "`message` is too long (20001 characters; at most 20000)"},
        {task_args("\u202e\u200b"), "`message` is empty once its control and invisible characters are removed"},
        {task_args("go", R"(,"repo":"o/n","conversation":"42")"),
         "`conversation` must be a UUID (8-4-4-4-12 hex), got `42`"},
        {task_args("go", R"(,"repo":"o/n","conversation":42)"), "`conversation` must be a string, got a number"},
        {task_args("go", R"(,"repo":"o/n","title":")" + std::string(121, 't') + "\""),
         "`title` is too long (121 characters; at most 120)"},
        {task_args("go", ""), "no `repo` given and no working directory to infer it from — pass `repo` as owner/name"},
    };
    kilnor_repos_test::Forge forge;
    for (const Case& c : cases)
        EXPECT_EQ(forge.said("kilnor.dunmark", c.args), c.refusal) << c.args;
    EXPECT_TRUE(forge.server.requests().empty());

    // The longest message goes.
    forge.server.enqueue(opened_reply());
    // Exactly 20,000 characters is accepted, the other side of the bound refused above; two
    // requests show that the conversation was opened and the message posted.
    forge.server.enqueue(short_turn_reply());
    EXPECT_TRUE(forge.ask("kilnor.dunmark", task_args(std::string(20'000, 'm'))));
    EXPECT_EQ(forge.server.requests().size(), 2U);
}

TEST(KilnorDunmark, HiddenCharactersAreTakenOutOfTheMessageAndTheAnswerSaysSo) {
    kilnor_repos_test::Forge forge;
    forge.server.enqueue(opened_reply());
    forge.server.enqueue(short_turn_reply());
    // Holds a direction override and a terminal colour sequence. The sequence must go as a whole,
    // all five characters of `ESC[31m`, or `[31m` would be left in the text.
    EXPECT_EQ(forge.said("kilnor.dunmark", task_args("  rename \u202efdp.exe\x1b[31m\tnow\nplease")),
              "the Dunmark on o/n (conversation " + std::string(kTaskConversation) +
                  ", new):\n(control or invisible characters were removed from your message)\nOn it.");
    const auto sent = forge.server.requests();
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(posted_json(sent[0]), (nlohmann::json{{"title", "rename fdp.exe now please"}}));
    // Tab, line feed and leading blanks survive in the content, while the title above has them
    // folded into single spaces or trimmed.
    EXPECT_EQ(posted_json(sent[1]), (nlohmann::json{{"content", "  rename fdp.exe\tnow\nplease"}}));
}

TEST(KilnorDunmark, OpeningFailuresNameThePushAccessTheDunmarkNeeds) {
    // Two different refusals: `no_id` is for an `id` that is there but unusable, such as the
    // string `17` or the number 17; `no_record` is for a reply without an `id` key at all.
    const std::string no_id = "kilnor opened a Dunmark conversation but did not say which (no id came back)";
    const std::string no_record = "the service answered something tallowin does not understand for this call: it has "
                                  "no `id` — the server may still have done it; check before trying again";
    struct Case {
        Response reply;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {Response::json(200, "{}"), no_record},
        {Response::json(200, R"({"error":"busy"})"), no_record},
        {Response::json(200, R"({"id":"17"})"), no_id},
        {Response::json(200, R"({"id":17})"), no_id},
        {Response::json(200, ""), "kilnor answered the new conversation with an empty body — the server may "
                                  "still have done it; check before trying again"},
        {Response::json(404, R"({"message":"no push"})"),
         "repository `o/n` (the Dunmark needs push access) was not found, or you have no access to it (HTTP 404: no "
         "push)"},
        {Response::json(403, R"({"message":"read only"})"), "HTTP 403: read only"},
        {Response::text(200, "<html><title>Sign in</title></html>", "text/html"),
         "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel"},
    };
    // A new fixture for each case keeps the count below at one: after a failed opening, the
    // message must not be posted anywhere.
    for (const Case& c : cases) {
        kilnor_repos_test::Forge forge;
        forge.server.enqueue(c.reply);
        EXPECT_EQ(forge.said("kilnor.dunmark", task_args("go")), c.refusal);
        EXPECT_EQ(forge.server.requests().size(), 1U) << c.refusal;
    }
}

TEST(KilnorDunmark, AMessageTheForgeRefusesNamesTheConversationToComeBackTo) {
    const std::string c(kTaskConversation);
    struct Case {
        Response reply;
        std::string refusal;
    };
    // The conversation id is added at the end even when the message already names it, so the 404
    // text holds it twice.
    const std::vector<Case> cases{
        {Response::json(404, R"({"message":"gone"})"),
         "Dunmark conversation " + c +
             " in repository `o/n` was not found, or you have no access to it (HTTP 404: "
             "gone) (conversation " +
             c + ")"},
        {Response::json(500, R"({"message":"agent pool down"})"), "HTTP 500: agent pool down (conversation " + c + ")"},
    };
    for (const Case& k : cases) {
        kilnor_repos_test::Forge forge;
        forge.server.enqueue(k.reply);
        EXPECT_EQ(forge.said("kilnor.dunmark", task_args("go", R"(,"repo":"o/n","conversation":")" + c + "\"")),
                  k.refusal);
    }

    // A conversation this call opened is named too.
    kilnor_repos_test::Forge forge;
    // Far below the 30 s head delay set further down, so the call gives up while still waiting for
    // the stream's first bytes and the test stays short.
    forge.settings.dunmark_timeout = std::chrono::milliseconds(1'000);
    forge.server.enqueue(opened_reply());
    Response silent = short_turn_reply();
    silent.head_delay = std::chrono::seconds(30);
    forge.server.enqueue(silent);
    // The opening succeeded before the timeout, so the caller has to learn the new id from the
    // refusal; otherwise the conversation would be lost to them.
    const std::string late = forge.said("kilnor.dunmark", task_args("go"));
    EXPECT_EQ(late, "network: timed out after 1 s — the server may still have done it; check before trying again "
                    "(conversation " + c + ")");
}

TEST(KilnorDunmark, ATurnHeldPastTheLimitSaysItMayStillBeRunning) {
    kilnor_repos_test::Forge forge;
    forge.settings.dunmark_timeout = std::chrono::seconds(2);
    forge.server.enqueue(opened_reply());
    // The first chunk arrives at once and the next only after 30 s, well past the 2 s limit.
    // Unlike a stream that never starts, this is an answer and not a refusal: the text received so
    // far is kept and a note follows it.
    Response held = turn_reply({sse_event(R"({"text":"Half"})", "text")});
    held.with_chunk(sse_event(R"({"text":" done"})", "text"), std::chrono::seconds(30));
    forge.server.enqueue(held);
    EXPECT_EQ(forge.said("kilnor.dunmark", task_args("go")),
              "the Dunmark on o/n (conversation " + std::string(kTaskConversation) +
                  ", new):\nHalf\n(the turn ran out of time before the Dunmark finished — the turn may still be "
                  "running on kilnor after 2s; check kilnor.dunmark_conversations before asking again)");

    // `turn_answer` sets no timeout on its api, so the note shows the default limit, 4m40s, where
    // the call above shows its own 2s. The direct transcript also ends in a line feed, which the
    // text from `said` does not.
    code::DunmarkTurn production;
    production.stopped = "the turn ran out of time before the Dunmark finished";
    EXPECT_EQ(turn_answer(production, kr::DunmarkTask{.slug = "o/n", .conversation = "C"}),
              "the Dunmark on o/n (conversation C):\n(no reply text)\n(the turn ran out of time before the Dunmark "
              "finished — the turn may still be running on kilnor after 4m40s; check kilnor.dunmark_conversations "
              "before asking again)\n");
}

TEST(KilnorDunmark, AStreamedTurnShowsItsReplyVibeToolsAndTokens) {
    kilnor_repos_test::Forge forge;
    // Tool `a` starts and gets no end event, yet is not listed as failed; only `b`, with `ok`
    // false, is. The text after `done` must be dropped. The blank in the vibe id is kept in the
    // text but becomes `%20` in the address, and the absent output count shows as 0.
    forge.server.enqueue(turn_reply({
        sse_event(R"({"text":"Opened a vibe."})", "text"),
        sse_event(R"({"vibeId":"v 1","branch":"dunmark/fix","title":"Fix\nflaky test"})", "vibe"),
        sse_event(R"({"tool":"a"})", "tool_start"),
        sse_event(R"({"tool":"b"})", "tool_start"),
        sse_event(R"({"tool":"b","ok":false})", "tool_end"),
        sse_event(R"({"inputTokens":1234567})", "usage"),
        sse_event("{}", "done"),
        sse_event(R"({"text":"after the end"})", "text"),
    }));
    EXPECT_EQ(forge.said("kilnor.dunmark",
                         task_args("go", R"(,"repo":"o/n","conversation":")" + std::string(kTaskConversation) + "\"")),
              "the Dunmark on o/n (conversation " + std::string(kTaskConversation) +
                  "):\nOpened a vibe.\n"
                  "working vibe: v 1 on branch dunmark/fix — Fix flaky test\n"
                  "web: " +
                  forge.base() +
                  "/repositories/o/n/vibes/v%201\n"
                  "tools: a, b (failed: b)\n"
                  "tokens: 1,234,567 in, 0 out (kilnor's budget)");
}

TEST(KilnorDunmarkText, EachPieceOfATurnHasItsLine) {
    const std::string head = "the Dunmark on o/n (conversation C):\n";
    // With an error and nothing else to show, the turn becomes a refusal. The error wins over
    // `stopped`, which is not mentioned, and its line feed is folded into a space.
    code::DunmarkTurn only_error;
    only_error.error = "model\nunavailable";
    only_error.stopped = "the stream broke: reset";
    EXPECT_EQ(turn_answer(only_error), "refused: the Dunmark stopped: model unavailable (conversation C)");

    // Outer blanks are trimmed before counting, so 2,801 characters remain and the last gives way
    // to the ellipsis.
    code::DunmarkTurn long_reply;
    long_reply.text = "  " + std::string(2'801, 'r') + "\n";
    EXPECT_EQ(turn_answer(long_reply),
              head + std::string(2'800, 'r') + "…\n(reply clipped — read it all with kilnor.dunmark_conversations)\n");
    // A short reply still gets the clipped note when `text_cut` says that text was dropped
    // earlier.
    code::DunmarkTurn capped;
    capped.text = "short";
    capped.text_cut = true;
    EXPECT_EQ(turn_answer(capped), head + "short\n(reply clipped — read it all with kilnor.dunmark_conversations)\n");
    // Exactly at the limit: no ellipsis and no note.
    code::DunmarkTurn exact;
    exact.text = std::string(2'800, 'r');
    EXPECT_EQ(turn_answer(exact), head + std::string(2'800, 'r') + "\n");

    // The field being set is what marks the turn as handed over; its blank value only turns the
    // instance into `?`.
    code::DunmarkTurn handed;
    handed.dispatched = " ";
    EXPECT_EQ(turn_answer(handed, task_on("C", true)),
              "the Dunmark on o/n (conversation C, new):\n(no reply text)\n"
              "this conversation is answered by a torvane agent — the turn was handed to it (instance ?); its reply "
              "lands in the conversation later: kilnor.dunmark_conversations {\"repo\": \"o/n\", \"conversation\": "
              "\"C\"}\n");

    // Having text makes this an answer with the error as its last line. As above, the error
    // replaces the `stopped` note, and a failed tool brings no tools line when `tools` is empty.
    code::DunmarkTurn text_then_error;
    text_then_error.text = "Tried.";
    text_then_error.error = "the Dunmark reported an error";
    text_then_error.stopped = "the stream passed its size cap and was cut";
    text_then_error.failed_tools = {"lint"};
    EXPECT_EQ(turn_answer(text_then_error), head + "Tried.\nit stopped with an error: the Dunmark reported an error\n");

    // A vibe without text is also enough to avoid a refusal. This pins the order too: vibe,
    // address, tokens, then the error.
    code::DunmarkTurn vibe_then_error;
    vibe_then_error.vibe = code::TurnVibe{"v1", "b", "t"};
    vibe_then_error.error = "quota";
    vibe_then_error.output_tokens = 12;
    EXPECT_EQ(turn_answer(vibe_then_error),
              head + "(no reply text)\nworking vibe: v1 on branch b — t\n"
                     "web: https://m.example/kilnor/repositories/o/n/vibes/v1\n"
                     "tokens: 0 in, 12 out (kilnor's budget)\nit stopped with an error: quota\n");

    // The terminal title sequence goes from its escape to its closing bell, including the words
    // between them. With neither `error` nor `stopped` set, no note is added.
    code::DunmarkTurn closed_early;
    closed_early.text = "\x1b]0;owned\x07partial";
    EXPECT_EQ(turn_answer(closed_early), head + "partial\n");
}
