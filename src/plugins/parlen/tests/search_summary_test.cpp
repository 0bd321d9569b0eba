#include "plugins/parlen/presence.hpp"
#include "plugins/parlen/search.hpp"
#include "plugins/parlen/summary.hpp"
#include "plugins/parlen/tests/chat_stand_in.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;
namespace util = tallowin::plugins::util;
using namespace parlen_test;

namespace {

const std::string kSearchedConv = uuid(1, 5);

// Both strings are pasted in unescaped: extra must begin with a comma, because it follows the last
// field, and preview must already be valid inside a JSON string.
std::string hit(int n, const std::string& extra = "", const std::string& preview = "found " + kHostile + "it") {
    return R"({"messageId":"m)" + std::to_string(n) +
           R"(","conversationId":"c1","conversationKind":"DM","senderDisplayName":"Ann )" + kHostile +
           R"(","preview":")" + preview + R"(","at":"soon")" + extra + "}";
}

// The text lands raw between JSON quotes, so a line break has to arrive as a backslash and an n;
// extra brings its own leading comma.
std::string summary_body(const std::string& text, const std::string& extra = "") {
    return R"({"windowStart":"a","windowEnd":"b","summaryText":")" + text + R"(","createdAt":"c")" + extra + "}";
}

// The answer, or the failure shown where the test expected one.
std::string ok(const std::expected<std::string, std::string>& out) {
    // Non-fatal, since ASSERT macros cannot be used in a function that returns a value. The
    // streamed error() is evaluated only when the check fails, which is the only time there is
    // one.
    EXPECT_TRUE(out) << out.error();
    return out.value_or("");
}

} // namespace

TEST(ParlenSearch, HitsAreListedBestFirstWithTheirMarksAndACursor) {
    ChatStandIn chat;
    const std::string path = "/search/messages?q=plan";
    chat.by_id[path] = R"({"items":[],"nextCursor":"c"})";
    EXPECT_EQ(ok(pp::search(chat.api, {.query = "plan"})), "Nothing matched \"plan\".");
    // A search that answered nothing did not find nothing.
    for (const auto* empty : {"null", "", "{}", "[]"}) {
        // An items list that is there but empty, as above, is a true zero result. None of these
        // bodies holds such a list, so each has to be an error and not "no matches".
        chat.by_id[path] = empty;
        const auto refused = pp::search(chat.api, {.query = "plan"});
        ASSERT_FALSE(refused) << empty;
        EXPECT_TRUE(refused.error().starts_with(
            "the service answered something tallowin does not understand for this call: "))
            << refused.error();
    }
    // A non-blank parent marks a thread reply, and the direction is trimmed. Without nextCursor
    // the answer ends at the last hit.
    chat.by_id[path] = R"({"items":[)" + hit(1, R"(,"parentMessageId":"p","emailDirection":" inbound ")") + "]}";
    const auto one = ok(pp::search(chat.api, {.query = "plan"}));
    expect_clean(one);
    EXPECT_EQ(one, "1 match for \"plan\", best first:\n- m1 in DM (c1) · Ann, soon · thread reply · email inbound: "
                   "found it");

    // The same page as a positional array: hits first, cursor second. Blank values count as
    // absent, so there is no thread mark and no More line. The direction is cut after 8
    // characters: inbound fits, outbound-copy becomes "outbound…".
    chat.by_id[path] =
        R"([[)" + hit(1, R"(,"parentMessageId":" ","emailDirection":"outbound-copy")") + "," + hit(2) + R"(],"  "])";
    const auto two = ok(pp::search(chat.api, {.query = "plan"}));
    EXPECT_EQ(two, "2 matches for \"plan\", best first:\n- m1 in DM (c1) · Ann, soon · email outbound…: found it\n"
                   "- m2 in DM (c1) · Ann, soon: found it");

    std::vector<std::string> hits;
    for (int i = 0; i < 40; ++i)
        hits.push_back(hit(i, "", std::string(190, 'x')));
    chat.by_id[path] = R"({"items":)" + json_list(hits) + R"(,"nextCursor":"next"})";
    const auto many = ok(pp::search(chat.api, {.query = "plan"}));
    EXPECT_LE(util::char_count(many), 3'800u + 100);
    // Each hit takes one line. There is one newline before each hit, one before the count of those
    // left out and one before the More line, so 17 newlines would mean 15 hits shown and (+25
    // more).
    const auto shown = std::ranges::count(many, '\n') - 2;
    EXPECT_TRUE(many.ends_with("\n(+" + std::to_string(40 - shown) +
                               " more)\nMore: parlen.search with the same arguments and cursor: \"next\""))
        << many.substr(many.size() - 200);
}

TEST(ParlenSearch, ArgumentsGoIntoTheQueryInTheirOrderAndResolveFirst) {
    ChatStandIn chat;
    chat.by_id["/conversations/" + kSearchedConv] = conversation(kSearchedConv, "CHANNEL", "general");
    const auto person = uuid(2, 3);
    chat.directory = R"({"content":[)" + user(person, "bo", "Bo") + "]}";
    const std::string query(300, 'z');
    const auto sent = "/search/messages?q=" + query + "%20%C3%A9&in=" + kSearchedConv + "&kind=EMAIL_THREAD&from=" + person +
                      "&has=link&before=2026-02-01T00%3A00%3A00Z&after=2026-01-01T00%3A00%3A00Z&cursor=k";
    chat.by_id[sent] = R"({"items":[]})";
    const auto out = pp::search(chat.api, {.query = query + " é",
                                           .conversation = kSearchedConv,
                                           .from = "@bo",
                                           .kind = "email thread",
                                           .has = "link",
                                           .after = "2026-01-01T00:00:00Z",
                                           .before = "2026-02-01T00:00:00Z",
                                           .cursor = "k"});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, "Nothing matched \"" + std::string(80, 'z') + "…\".");
    // The search is the last request, so no lookup came after it.
    EXPECT_EQ(chat.targets().back(), "/api" + sent);

    // A name that cannot be resolved must stop the call early: one directory lookup is added, and
    // the search count stays at the 1 from above.
    const auto before = chat.targets().size();
    chat.directory = R"({"content":[]})";
    const auto nobody = pp::search(chat.api, {.query = "x", .from = "nobody"});
    ASSERT_FALSE(nobody);
    EXPECT_TRUE(nobody.error().starts_with("nobody with the username or name `nobody`")) << nobody.error();
    EXPECT_EQ(chat.count_of("/search/"), 1u);
    EXPECT_EQ(chat.targets().size(), before + 1);

    // Two spaces each hold a channel called general, so the name alone cannot choose and the call
    // refuses to pick one.
    chat.space_count = 2;
    chat.channels[1] = {conversation(uuid(1, 11), "CHANNEL", "general")};
    chat.channels[2] = {conversation(uuid(1, 12), "CHANNEL", "general")};
    const auto several = pp::search(chat.api, {.query = "x", .conversation = "general"});
    ASSERT_FALSE(several);
    EXPECT_TRUE(several.error().starts_with("`general` matches 2 conversations, so nothing was done"))
        << several.error();
    EXPECT_EQ(chat.count_of("/search/"), 1u);

    chat.replies["/search/messages?q=x"] = Response::json(404, R"({"message":"gone"})");
    EXPECT_TRUE(pp::search(chat.api, {.query = "x"})
                    .error()
                    .starts_with("parlen's search was not found, or you have no access to it (HTTP 404"));
}

TEST(ParlenSummary, TheLatestOrAFreshSummaryIsWorded) {
    ChatStandIn chat;
    chat.by_id["/conversations/" + kSearchedConv] = conversation(kSearchedConv, "CHANNEL", "general");
    const auto latest = "/conversations/" + kSearchedConv + "/summary/latest";
    // An empty body here means that no summary exists yet and is a success, unlike in search,
    // where it is an error.
    chat.by_id[latest] = "";
    EXPECT_EQ(ok(pp::summary(chat.api, kSearchedConv)),
              "No catch-up summary yet for # general (channel) (" + kSearchedConv +
                  "). parlen.summarize writes one — it runs parlen's model, so it asks first.");

    // The text is cut at 3,000 characters plus an ellipsis. A count of 1 takes the singular, and a
    // blank modelId leaves out the "by" part.
    chat.by_id[latest] = summary_body(std::string(5'000, 's') + kHostile, R"(,"messageCountInWindow":1,"modelId":" ")");
    const auto cut = ok(pp::summary(chat.api, kSearchedConv));
    expect_clean(cut);
    EXPECT_EQ(cut, "The latest catch-up for # general (channel) (" + kSearchedConv +
                       ") — 1 message, from a to b, written c:\n" + std::string(3'000, 's') + "…");

    // A count of 0 is still stated, and line breaks inside the text are kept.
    chat.by_id[latest] = summary_body("line 1\\nline 2 " + kHostile, R"(,"modelId":"m-1","messageCountInWindow":0)");
    EXPECT_TRUE(
        ok(pp::summary(chat.api, kSearchedConv)).ends_with("— 0 messages, from a to b, written c by m-1:\nline 1\nline 2 "));

    chat.replies["/conversations/" + kSearchedConv + "/summary/generate"] = Response::json(200, summary_body(" "));
    EXPECT_TRUE(ok(pp::summarize(chat.api, kSearchedConv)).starts_with("A fresh catch-up for # general"));
    EXPECT_TRUE(ok(pp::summarize(chat.api, kSearchedConv)).ends_with(":\n(empty)"));
    // The last request is the second summarize's post. It carries an empty JSON object, not an
    // empty body.
    const auto post = chat.server.requests().back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.body, "{}");
    EXPECT_EQ(post.header("authorization"), "Bearer t");
}

TEST(ParlenSummary, FailuresNameTheConversationAndATimeOutMayHaveWorked) {
    ChatStandIn chat;
    chat.by_id["/conversations/" + kSearchedConv] = conversation(kSearchedConv, "CHANNEL", "general");
    EXPECT_TRUE(pp::summary(chat.api, kSearchedConv)
                    .error()
                    .starts_with("conversation # general (" + kSearchedConv +
                                 ") was not found, or you have no access to it (HTTP 404"));

    auto slow = Response::json(200, summary_body("late"));
    slow.head_delay = std::chrono::seconds(3);
    chat.replies["/conversations/" + kSearchedConv + "/summary/generate"] = slow;
    // summarize waits on the third limit, and 300 ms runs out long before the 3 s delay. The
    // outcome is then unknown, and the message has to say so.
    chat.api.timeouts[2] = std::chrono::milliseconds(300);
    const auto timed_out = pp::summarize(chat.api, kSearchedConv);
    ASSERT_FALSE(timed_out);
    EXPECT_TRUE(timed_out.error().ends_with(" — the server may still have done it; check before trying again"))
        << timed_out.error();
}

TEST(ParlenSummary, APartialSearchPutsItsNoteBeforeTheText) {
    // Built by hand, so no service is needed. The last field says how far the name search got and
    // brings up the note.
    pp::ResolvedConversation found{pp::Conversation{.id = kSearchedConv, .kind = "DM", .name = "Bo"}, std::nullopt,
                                   "the first 40 spaces"};
    pp::Summary s{.summary_text = "text", .message_count_in_window = 2};
    const auto out = pp::summary_text(found, s, false);
    EXPECT_NE(out.find(":\n(Found by name, but the first 40 spaces were searched"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(" to be sure.)\ntext"));
}

TEST(ParlenPresence, PeopleAreListedWithTheirMarksAndPresence) {
    ChatStandIn chat;
    chat.directory = R"({"content":[]})";
    EXPECT_EQ(ok(pp::people(chat.api, "@ann", true)), "Nobody in the directory matches \"@ann\".");
    // The @ is dropped from the query but kept in the answer's echo. With nobody found, no
    // presence request follows.
    EXPECT_EQ(chat.targets(), (std::vector<std::string>{"/api/users?query=ann&size=20"}));

    const auto a = uuid(2, 1), b = uuid(2, 2), c = uuid(2, 3);
    // The directory spells this id in capitals. The presence request uses the form from uuid(),
    // and the listing keeps the directory's spelling.
    std::string upper_b = b;
    std::ranges::transform(upper_b, upper_b.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
    // A handle ends before the first @ inside it, so "@x" leaves a bare @. The total of -3 is not
    // used; the 4 records are counted instead. The id that is no UUID is listed but left out of
    // the presence request.
    chat.directory = R"({"content":[)" + user(a, "ann@corp", "Ann " + kHostile) + "," + R"({"id":")" + upper_b +
                     R"(","username":"bo","displayName":"Bo","inMeridel":false,"kind":"HUMAN"},)" + R"({"id":")" + c +
                     R"(","username":"@x","displayName":"Bot","kind":"service_AGENT"},)" +
                     user("not-a-uuid", "zed", "Zed") + R"(],"totalElements":-3})";
    // Rows may be objects or positional arrays and are matched to people by trimmed id, not by
    // position. For the repeated id the first row wins: offline, not online. An empty status reads
    // as unknown, with the status text quoted after it.
    chat.by_id["/presence?ids=" + a + "&ids=" + b + "&ids=" + c] =
        R"([{"identityId":" )" + b + R"( ","status":"OFFLINE","lastSeenAt":"2026-01-01T00:00:00Z"},)" +
        R"({"identityId":")" + b + R"(","status":"ONLINE"},)" + R"([")" + a + R"(","","in a meeting )" + kHostile +
        R"(",null],)" + R"({"identityId":")" + c + R"(","status":"Lunching"}])";
    const auto out = ok(pp::people(chat.api, "ann", true));
    expect_clean(out);
    EXPECT_EQ(out, "4 people matching \"ann\" (id, @handle, name):\n- " + a +
                       " @ann — Ann · presence unknown (\"in a meeting\")\n- " + upper_b +
                       " @bo — Bo · not in this "
                       "Meridel · offline, last seen " +
                       util::when("2026-01-01T00:00:00Z") + "\n- " + c +
                       " @ — Bot · service_agent · lunching\n- not-a-uuid @zed — Zed");

    // An entry in replies wins over one in by_id for the same target. When presence cannot be
    // read, the people are still listed and the reason goes under the heading.
    chat.replies["/presence?ids=" + a + "&ids=" + b + "&ids=" + c] =
        Response::text(200, "<!doctype html><p>hi</p>", "text/html");
    const auto html = ok(pp::people(chat.api, "ann", true));
    EXPECT_TRUE(html.starts_with("4 people matching \"ann\" (id, @handle, name):\n(presence could not be read: "
                                 "the server answered with an HTML page, not JSON"))
        << html;
    EXPECT_TRUE(html.ends_with("@zed — Zed"));
    EXPECT_EQ(html.find(" · lunching"), std::string::npos);

    std::vector<std::string> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back(user("u" + std::to_string(i), "u", "U"));
    // A full page of 20 out of 57 leaves 37 to mention.
    chat.directory = R"({"content":)" + json_list(twenty) + R"(,"totalElements":57})";
    const auto before = chat.targets().size();
    const auto page = ok(pp::people(chat.api, "u", true));
    EXPECT_TRUE(page.starts_with("57 people matching \"u\""));
    EXPECT_TRUE(page.ends_with("\n- u19 @u — U\n(+37 more — narrow the query)")) << page;
    EXPECT_EQ(chat.targets().size(), before + 1); // no id reads as a UUID: no presence request

    // Without the directory there is nothing to list, so this fails the whole call, unlike a
    // presence failure.
    chat.replies["/users?query=u&size=20"] = Response::json(404, "{}");
    EXPECT_TRUE(pp::people(chat.api, "u", false).error().starts_with("the people directory was not found"));
}
