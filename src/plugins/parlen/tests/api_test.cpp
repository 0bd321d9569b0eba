/*
 * Exercises the chat service client against a local HTTP server that plays back queued responses
 * and records the requests it gets. Tests queue a body, call the client, then check the parsed
 * result, the error text or the recorded target. Since responses are used up in order, each queue
 * has to be filled in the order of the calls that follow. Between them the tests pin down URL
 * building, id parsing, the refusal of blank or malformed bodies, and the limits on counts and
 * page sizes.
 */
#include "plugins/parlen/api.hpp"

#include "base/text.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using testing_support::Response;

namespace {

constexpr const char* kId = "6f1c2b7a-11aa-4a2b-9c3d-0123456789ab";

// The server is declared before the api because members are initialised in that order and the api
// takes its address from the server. The extra "//" makes each test start from an untidy base URL.
struct Chat {
    testing_support::HttpServer server;
    pp::ParlenApi api = pp::parlen_api(server.base_url() + "//", "chat-token");

    [[nodiscard]] std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests())
            out.push_back(r.target);
        return out;
    }
};

// Checks that the error is a decoding one and returns its text for further checks. The expectation
// is not fatal, so the text comes back even when the kind is wrong.
std::string decode_text(const tallowin::plugins::SurfaceError& e) {
    EXPECT_EQ(e.kind, tallowin::plugins::SurfaceError::Kind::Decode) << e.display();
    return e.display();
}

} // namespace

TEST(ParlenApi, TheContextEndsInApiAndEachReadSendsTheTokenToItsPath) {
    Chat chat;
    // The trailing slashes given by the fixture are gone and a single "/api" is in their place.
    EXPECT_EQ(chat.api.base_url, chat.server.base_url() + "/api");
    EXPECT_EQ(chat.api.timeouts[0], std::chrono::seconds(25));
    EXPECT_EQ(chat.api.timeouts[2], std::chrono::seconds(120));

    chat.server.enqueue(Response::json(200, R"([{"id":"c1"}])"));
    // Page 3 also shows that the page number is sent as given and that the page size is fixed at
    // 100 by the client.
    const auto page = pp::get_conversations_page(chat.api, 3);
    ASSERT_TRUE(page) << page.error().display();
    EXPECT_EQ(page->at(0).id, "c1");
    const auto sent = chat.server.requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/api/conversations?page=3&pageSize=100");
    EXPECT_EQ(sent.header("authorization"), "Bearer chat-token");
    EXPECT_EQ(sent.header("accept"), "application/json");
    EXPECT_EQ(sent.header("user-agent"), "tallowin/0.15.0");

    chat.server.enqueue(Response::json(200, "[]"));
    chat.server.enqueue(Response::json(200, R"({"id":"m"})"));
    // A braced upper-case id and a bare run of 32 digits must both reach the path in the
    // lower-case hyphenated form, so one id has one URL however it was typed.
    ASSERT_TRUE(pp::get_space_channels(chat.api, "{6F1C2B7A-11AA-4A2B-9C3D-0123456789AB}"));
    ASSERT_TRUE(pp::get_message(chat.api, "6f1c2b7a11aa4a2b9c3d0123456789ab"));
    EXPECT_EQ(chat.targets(), (std::vector<std::string>{"/api/conversations?page=3&pageSize=100",
                                                        std::string("/api/spaces/") + kId + "/channels",
                                                        std::string("/api/messages/") + kId}));
}

// The accepted spellings are bare digits, hyphenated, braced and with a urn prefix, in either case
// for the digits and with blanks around them. All of them come out as the same text.
TEST(ParlenApi, IdsTakeTheirFourFormsAndAnythingElseIsRefusedBeforeARequest) {
    for (const char* form :
         {"6f1c2b7a11aa4a2b9c3d0123456789ab", "6F1C2B7A-11AA-4A2B-9C3D-0123456789AB",
          "{6F1C2B7A-11AA-4A2B-9C3D-0123456789AB}", " urn:uuid:6f1c2b7a-11aa-4a2b-9c3d-0123456789ab "})
        EXPECT_EQ(pp::parse_id(form).value_or("refused"), kId) << form;
    // Near misses, one rule each: an upper-case urn prefix, a missing hyphen, a digit too few,
    // braces or a urn prefix without hyphens, a letter that is not hexadecimal, and an empty text.
    for (const char* bad : {"URN:UUID:6f1c2b7a-11aa-4a2b-9c3d-0123456789ab", "6f1c2b7a-11aa-4a2b-9c3d0123456789ab",
                            "6f1c2b7a-11aa-4a2b-9c3d-0123456789a", "{6f1c2b7a11aa4a2b9c3d0123456789ab}",
                            "urn:uuid:6f1c2b7a11aa4a2b9c3d0123456789ab", "6f1c2b7a-11aa-4a2b-9c3d-0123456789ag", ""}) {
        const auto got = pp::parse_id(bad);
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(decode_text(got.error()),
                  "`" + std::string(base::trim(bad)) + "` is not a parlen id (a UUID)");
    }
    // The rejected text is quoted back, but cut: 70 characters in give 60 and an ellipsis.
    EXPECT_EQ(pp::parse_id(std::string(70, 'x')).error().text,
              "`" + std::string(60, 'x') + "…` is not a parlen id (a UUID)");

    Chat chat;
    // Nothing is queued here; the point is that a bad id fails locally and the server sees no
    // request at all.
    EXPECT_FALSE(pp::get_space_channels(chat.api, "general"));
    EXPECT_FALSE(pp::get_message(chat.api, "m-1"));
    EXPECT_TRUE(chat.server.requests().empty());
}

// A list that did not come is not an empty list: a blank body, null or a
// 204 where one belongs is refused, never read as "none".
TEST(ParlenApi, BlankBodiesAreNoListsNorMessagesAndHtmlIsNamed) {
    Chat chat;
    // The four blank bodies serve the calls for spaces, conversations, threads and one message.
    // The 204 then goes to the second conversations call and the null to the messages call.
    for (int i = 0; i < 4; ++i)
        chat.server.enqueue(Response::json(200, " \n"));
    chat.server.enqueue(Response::text(204, ""));
    chat.server.enqueue(Response::json(200, "null"));
    const auto spaces = pp::get_spaces(chat.api);
    const auto listed = pp::get_conversations_page(chat.api, 0);
    const auto threads = pp::get_threads(chat.api, "all", std::nullopt, 5);
    const auto message = pp::get_message(chat.api, kId);
    const auto no_content = pp::get_conversations_page(chat.api, 0);
    const auto null = pp::get_messages(chat.api, "/conversations/x/messages");
    // Six different causes have to end in the same sentence, so callers see one wording for an
    // answer that is empty.
    for (const auto* error : {&spaces.error(), &listed.error(), &threads.error(), &message.error(),
                              &no_content.error(), &null.error()})
        EXPECT_EQ(decode_text(*error),
                  "the service answered something tallowin does not understand for this call: it is empty");

    chat.server.enqueue(Response::json(200, ""));
    EXPECT_FALSE(pp::get_conversation(chat.api, kId));
    chat.server.enqueue(Response::json(200, "null"));
    // Unlike the list reads above, this one takes null as a success whose value tests false;
    // value() would throw if the call had failed.
    EXPECT_FALSE(pp::get_conversations(chat.api, "/spaces/x/channels").value());

    const std::string page =
        "<html><head><title>Sign in</title></head><body>" + std::string(400, 'p') + "</body></html>";
    // The same page is sent under two content types. Declared as HTML it is named as such, and
    // declared as JSON it is reported only as not being JSON.
    chat.server.enqueue(Response::text(200, page, "text/html; charset=utf-8"));
    chat.server.enqueue(Response::json(200, page));
    // A valid array with a second one after it must fail as a whole, not be read up to the first
    // closing bracket.
    chat.server.enqueue(Response::json(200, R"([{"id":"a"}] [])"));
    EXPECT_EQ(
        decode_text(pp::get_spaces(chat.api).error()),
        "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel");
    const auto as_json = decode_text(pp::get_spaces(chat.api).error());
    EXPECT_TRUE(as_json.ends_with(": it is not JSON")) << as_json;
    EXPECT_TRUE(decode_text(pp::get_conversations_page(chat.api, 1).error()).ends_with(": it is not JSON"));
}

TEST(ParlenApi, CountersAndTheThreadsPath) {
    Chat chat;
    struct Case {
        const char* body;
        std::int64_t count;
    };
    for (const auto& [body, count] : {Case{R"({"count":7})", 7}, Case{R"({"count":-3})", -3}}) {
        chat.server.enqueue(Response::json(200, body));
        // The fallback 99 matches neither expected count, so a failed read can't pass for a good
        // one. The negative count is handed on unchanged.
        EXPECT_EQ(pp::get_count(chat.api, "/threads/unread-count").value_or(99), count) << body;
    }
    // A count that did not come is not 0 unread.
    for (const char* bad : {R"({"count":1.5})", R"({"count":"7"})", R"({"count":1,"count":1})", "{}",
                            R"({"count":null})", "null", ""}) {
        chat.server.enqueue(Response::json(200, bad));
        const auto got = pp::get_count(chat.api, "/mailbox/unread");
        ASSERT_FALSE(got) << bad;
        // Called for the check on the error kind inside it; the text is not needed here.
        decode_text(got.error());
    }
    chat.server.enqueue(Response::json(404, R"({"message":"no mailbox","code":"not_found"})"));
    const auto mailbox = pp::mailbox_unread(chat.api);
    ASSERT_FALSE(mailbox);
    // The mailbox helper gives a ready sentence instead of an error object, so the start of that
    // sentence is compared directly.
    EXPECT_TRUE(mailbox.error().starts_with("parlen's mailbox was not found, or you have no access to it (HTTP 404"))
        << mailbox.error();
    chat.server.enqueue(Response::json(200, R"({"count":4})"));
    EXPECT_EQ(pp::thread_list_unread(chat.api).value_or(0), 4);
    EXPECT_EQ(chat.server.requests().back().target, "/api/threads/unread-count");

    // The cursor is percent-encoded, with the space as %20 and the slash as %2F, and it is left
    // out of the query when there is none. A limit of 0 is raised to 1.
    EXPECT_EQ(pp::threads_path("mine", "a b/c", 20), "/threads?scope=mine&cursor=a%20b%2Fc&limit=20");
    EXPECT_EQ(pp::threads_path("mine", std::nullopt, 20), "/threads?scope=mine&limit=20");
    EXPECT_EQ(pp::threads_path("all", std::nullopt, 0), "/threads?scope=all&limit=1");
    chat.server.enqueue(Response::json(200, R"({"items":[{"parent":{"id":"m"},"conversationId":"c"}],"nextCursor":"n2"})"));
    // Asks for 500 so that the upper bound shows in the recorded target, which carries limit=100.
    const auto threads = pp::get_threads(chat.api, "mine", "a b/c", 500);
    ASSERT_TRUE(threads) << threads.error().display();
    EXPECT_EQ(threads->next_cursor, std::optional<std::string>("n2"));
    EXPECT_EQ(chat.server.requests().back().target, "/api/threads?scope=mine&cursor=a%20b%2Fc&limit=100");
}
