#include "plugins/parlen/tests/chat_stand_in.hpp"
#include "plugins/parlen/writes.hpp"

#include "hub/client.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using namespace parlen_test;

namespace {

const std::string kRoomId = uuid(1, 5);
const std::string kRoomLabel = "# launch (channel)";
const std::string kOperatorTail =
    " It went out under the operator's name: the people there see it as them typing, not as your Daemon.";

// The id matters beyond the name: open_dm() recognises the operator's own directory record by it.
tallowin::hub::Me operator_me() {
    tallowin::hub::Me me;
    me.id = uuid(2, 1);
    me.username = "ada";
    me.display_name = "Ada L";
    return me;
}

// Sets up both the read of the room and the answer to a post in it. The default extra seats the
// operator, so a plain post adds no remark about joining; a caller that passes its own extra
// replaces that.
void launch_room(ChatStandIn& chat, const std::string& kind = "CHANNEL",
                 const std::string& extra = R"(,"joined":true)") {
    chat.by_id["/conversations/" + kRoomId] = conversation(kRoomId, kind, "launch", extra);
    chat.by_id["/conversations/" + kRoomId + "/messages"] = R"({"id":")" + uuid(3, 9) + R"("})";
}

// Capitalises only the hex letters a to f, to give the same id in another spelling: 0a1f becomes
// 0A1F.
std::string shouted_id(std::string id) {
    for (auto& c : id)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return id;
}

pp::verb::Send post_of(std::string body = "hello") {
    pp::verb::Send post;
    post.conversation = kRoomId;
    post.body = std::move(body);
    return post;
}

// The send tests all go through here, so refusals and failures get expect_clean as well as
// successes.
std::expected<std::string, std::string> sent_answer(ChatStandIn& chat, const pp::verb::Send& post) {
    auto answer = pp::send(chat.api, post, operator_me());
    expect_clean(answer.value_or(answer.error()));
    return answer;
}

// Gives the newest POST or DELETE, or null when there was none, which is how a test shows that a
// refusal sent nothing. The result points into all, which is refilled on each call, so it holds
// only until the next call with the same vector.
const testing_support::RecordedRequest* last_post(const ChatStandIn& chat,
                                                  std::vector<testing_support::RecordedRequest>& all) {
    all = chat.server.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->method == "POST" || it->method == "DELETE") return &*it;
    return nullptr;
}

} // namespace

TEST(ParlenSend, PostsUnderTheOperatorsNameAndSaysSo) {
    ChatStandIn chat;
    launch_room(chat);
    const auto answer = sent_answer(chat, post_of("hi @bo"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "Posted as Ada L (@ada) in " + kRoomLabel + " — conversation " + kRoomId + ", message " +
                           uuid(3, 9) + "." + kOperatorTail);
    std::vector<testing_support::RecordedRequest> all;
    const auto* post = last_post(chat, all);
    ASSERT_NE(post, nullptr);
    EXPECT_EQ(post->target, "/api/conversations/" + kRoomId + "/messages");
    // metadataJson is a string that itself holds JSON, not a nested object. Parsing the body first
    // keeps key order out of the comparison.
    EXPECT_EQ(nlohmann::json::parse(post->body),
              nlohmann::json({{"bodyText", "hi @bo"}, {"metadataJson", R"({"via":"tallowin-assistant"})"}}));
    EXPECT_EQ(post->header("content-type"), std::optional<std::string>("application/json"));
}

// Seating is read from two fields. joined decides when it is present, so false wins over a
// preference of ALL. When it is absent, a preference counts as seated, and having neither field
// means not seated. One mention takes "person", three take "people", and the note on mentions
// comes before the one on removed characters.
TEST(ParlenSend, TheAnswerTellsWhatTheRoomSaw) {
    struct Case {
        std::string room_extra;
        std::string posted; // the service's answer
        std::optional<std::string> command;
        bool cleaned;
        std::string tail;
    } cases[] = {
        {R"(,"joined":true)", R"({"id":"m","mentionUserIds":["a","b","c"]})", std::nullopt, false,
         " It @-mentions 3 people, who were notified."},
        {R"(,"joined":true)", R"({"id":"m","mentionUserIds":["a"]})", std::nullopt, true,
         " It @-mentions 1 person, who were notified. Control or invisible characters were removed from the body "
         "before sending."},
        {R"(,"joined":true)", R"({"id":"m"})", "/tldr", false,
         " parlen ran it as the `/tldr` slash command, which runs parlen's model over the room and posts the summary "
         "there — the room sees what the command made of it, not the text as typed."},
        {"", R"({"id":"m"})", std::nullopt, false,
         " They were not seated in this channel — posting joined them to it."},
        {R"(,"joined":false,"myNotificationPreference":"ALL")", R"({"id":"m"})", std::nullopt, false,
         " They were not seated in this channel — posting joined them to it."},
        {R"(,"myNotificationPreference":"ALL")", R"({"id":"m"})", std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        ChatStandIn chat;
        launch_room(chat, "CHANNEL", c.room_extra);
        // Must follow launch_room(), which puts its own answer under this key.
        chat.by_id["/conversations/" + kRoomId + "/messages"] = c.posted;
        auto post = post_of();
        // send() takes the command and the cleaned mark as given: the body stays "hello" even in
        // the /tldr case, so the remarks come from these fields and not from the text.
        post.command = c.command;
        post.cleaned = c.cleaned;
        const auto answer = sent_answer(chat, post);
        ASSERT_TRUE(answer) << answer.error();
        // The test above pins the opening and the operator's tail, so only what comes after them
        // is compared.
        EXPECT_EQ(answer->substr(answer->find(kOperatorTail) + kOperatorTail.size()), c.tail) << c.room_extra;
    }
}

// The kind is matched without regard to case, as "live" shows. The archived channel is refused
// although its kind does take posts.
TEST(ParlenSend, RoomsThatTakeNoPostAreRefusedBeforeAnything) {
    struct Case {
        std::string kind;
        std::string extra;
        std::string label;
        std::string refusal;
    } cases[] = {
        {"live", "", "launch (live room)",
         " is a live room — it keeps no transcript, and parlen takes no messages there."},
        {"EMAIL_THREAD", "", "launch (email thread)",
         " is an email thread — a post there is emailed to people outside the Meridel, and the assistant does not "
         "send email. Reply from parlen yourself."},
        {"CHANNEL", R"(,"archived":true)", kRoomLabel, " is archived — parlen takes no new messages there."},
    };
    for (const auto& c : cases) {
        ChatStandIn chat;
        launch_room(chat, c.kind, c.extra);
        const auto answer = sent_answer(chat, post_of());
        EXPECT_EQ(answer ? "(posted)" : answer.error(), c.label + c.refusal);
        std::vector<testing_support::RecordedRequest> all;
        // The refusal's wording alone would not prove that nothing went out.
        EXPECT_EQ(last_post(chat, all), nullptr);
    }
}

TEST(ParlenSend, ARepliedToMessageMustBeInTheRoomAndGoesToItsThreadsRoot) {
    {
        ChatStandIn chat;
        launch_room(chat);
        // The message lives in conversation uuid(1, 6) while the post is aimed at uuid(1, 5), so
        // send() has to look the message up and refuse before it posts.
        chat.by_id["/messages/" + uuid(3, 1)] =
            R"({"id":")" + uuid(3, 1) + R"(","conversationId":")" + uuid(1, 6) + R"("})";
        auto post = post_of();
        post.reply_to = uuid(3, 1);
        const auto answer = sent_answer(chat, post);
        EXPECT_EQ(answer ? "(posted)" : answer.error(), "message " + uuid(3, 1) + " is in conversation " + uuid(1, 6) +
                                                            ", not in " + kRoomLabel + " (" + kRoomId +
                                                            ") — nothing was sent");
        std::vector<testing_support::RecordedRequest> all;
        EXPECT_EQ(last_post(chat, all), nullptr);
    }
    {
        ChatStandIn chat;
        launch_room(chat);
        // This message is in the room, but its conversation id is spelled in capitals, so ids must
        // compare without regard to case. It also has a parent, uuid(3, 2), so the reply must go
        // under that one and not under uuid(3, 1).
        chat.by_id["/messages/" + uuid(3, 1)] = R"({"id":")" + uuid(3, 1) + R"(","conversationId":")" +
                                                shouted_id(kRoomId) + R"(","parentMessageId":")" + uuid(3, 2) + R"("})";
        auto post = post_of();
        post.reply_to = uuid(3, 1);
        const auto answer = sent_answer(chat, post);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_NE(answer->find(" It is a reply in the thread of " + uuid(3, 2) +
                               " (the message given was itself a reply, so it went to that thread's root)."),
                  std::string::npos)
            << *answer;
        std::vector<testing_support::RecordedRequest> all;
        const auto* sent_post = last_post(chat, all);
        ASSERT_NE(sent_post, nullptr);
        // The request itself must name the root, not just the answer's wording.
        EXPECT_EQ(nlohmann::json::parse(sent_post->body).at("parentMessageId"), uuid(3, 2));
    }
}

TEST(ParlenSend, APostThatTimesOutMayStillHaveGoneOut) {
    ChatStandIn chat;
    launch_room(chat);
    auto slow = Response::json(200, R"({"id":"m"})");
    // The reply's head comes after 2 s, far beyond the 150 ms limit set below, so the client gives
    // up without knowing whether the post was taken.
    slow.head_delay = std::chrono::seconds(2);
    chat.replies["/conversations/" + kRoomId + "/messages"] = slow;
    // Only the post's limit is short: the conversation's read still answers.
    chat.api.timeouts[1] = std::chrono::milliseconds(150);
    const auto answer = sent_answer(chat, post_of());
    ASSERT_FALSE(answer) << *answer;
    EXPECT_TRUE(answer.error().ends_with(" — the server may still have done it; check before trying again"))
        << answer.error();
}

TEST(ParlenReact, AddsAndRemovesTheOperatorsReaction) {
    const std::string message = uuid(3, 4);
    ChatStandIn chat;
    // Adding posts to this path with the emoji in the body. Removing deletes a longer path that
    // ends in the emoji, percent-encoded: the colon is %3A and the plus is %2B. An empty object
    // and an empty body both count as done.
    chat.by_id["/messages/" + message + "/reactions"] = "{}";
    chat.by_id["/messages/" + message + "/reactions/%3A%2B1%3A"] = "";
    std::vector<testing_support::RecordedRequest> all;

    const auto added = pp::react(chat.api, {message, ":+1:", false}, operator_me());
    EXPECT_EQ(added.value_or(added.error()), "Reacted :+1: to message " + message + " as Ada L.");
    const auto* add = last_post(chat, all);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->method, "POST");
    EXPECT_EQ(nlohmann::json::parse(add->body), nlohmann::json({{"emoji", ":+1:"}}));

    const auto removed = pp::react(chat.api, {message, ":+1:", true}, operator_me());
    EXPECT_EQ(removed.value_or(removed.error()), "Removed Ada L's :+1: reaction from message " + message + ".");
    // This refills all, so add must not be used from here on.
    const auto* remove = last_post(chat, all);
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(remove->method, "DELETE");
    EXPECT_EQ(remove->target, "/api/messages/" + message + "/reactions/%3A%2B1%3A");

    const auto gone = pp::react(chat.api, {uuid(3, 5), ":x:", false}, operator_me());
    EXPECT_EQ(gone ? *gone : gone.error(), "message " + uuid(3, 5) +
                                               " was not found, or you have no access to it (HTTP 404: not found "
                                               "(not_found))");
}

// A reaction is reported made only when the whole reply says so.
TEST(ParlenReact, AReactionIsMadeOnlyWhenItsWholeReplySaysSo) {
    const std::string message = uuid(3, 4);
    const std::string tail = " — the server may still have done it; check before trying again";
    const std::string cut = "network: the reply was cut short: the connection ended before all of it came" + tail;
    const std::string page = "<!DOCTYPE html><html><head><title>Sign in</title></head></html>";
    // A good status is not enough: a 200 that carries HTML or a 201 that breaks off is a failure,
    // while a 204 with no body is a success. A cut reply, a 5xx and a timeout carry the tail,
    // since the change may have been made; the HTML page does not.
    struct Case {
        std::string name;
        Response reply;
        std::string said; // "" for made
    } cases[] = {
        {"a sign-in page", Response::text(200, page, "text/html"),
         "the server answered with an HTML page, not JSON — that surface may not be mounted on this Meridel"},
        {"a reset after the head", Response::json(200, "").cut_short(), cut},
        {"half a body", Response::json(201, R"({"emoji":":+)").cut_short(), cut},
        {"a 500", Response::json(500, R"({"message":"boom"})"), "HTTP 500: boom" + tail},
        {"a 502", Response::text(502, "Bad gateway"), "HTTP 502: Bad gateway" + tail},
        {"a body that never came", Response::json(201, "").with_chunk("{}", std::chrono::seconds(20)),
         "network: timed out after 0.3 s" + tail},
        {"a 204", Response::text(204, ""), ""},
        {"a 201 with a record", Response::json(201, R"({"emoji":":+1:","count":1})"), ""},
    };
    for (const auto& c : cases)
        for (bool remove : {false, true}) {
            SCOPED_TRACE(c.name + (remove ? " (removing)" : " (adding)"));
            ChatStandIn chat;
            // In the case whose chunk comes after 20 s the head is not delayed, so this limit has
            // to cover the body as well. The message words 300 ms as 0.3 s.
            chat.api.timeouts[1] = std::chrono::milliseconds(300);
            chat.replies[remove ? "/messages/" + message + "/reactions/%3A%2B1%3A" : "/messages/" + message + "/reactions"] =
                c.reply;
            const auto answer = pp::react(chat.api, {message, ":+1:", remove}, operator_me());
            if (c.said.empty()) {
                EXPECT_TRUE(answer) << answer.error();
                continue;
            }
            ASSERT_FALSE(answer) << *answer;
            EXPECT_EQ(answer.error(), c.said);
        }
}

TEST(ParlenOpenDm, OpensTheDmWithAMemberOfTheMeridel) {
    // The second record has the operator's id, uuid(2, 1), so it opens notes-to-self although its
    // username is ann and not ada: the id decides, not the name. An inMeridel of false refuses,
    // while leaving the field out does not. The first record's username is cut before its @ to
    // give @ann.
    struct Case {
        std::string person; // the directory's record
        std::string expected;
    } cases[] = {
        {R"({"id":")" + uuid(2, 7) + R"(","username":"ann@example.com","displayName":"Ann","inMeridel":false})",
         "refused: @ann is not in this Meridel, so they could never open the conversation — invite them to the "
         "Meridel first"},
        {R"({"id":")" + uuid(2, 1) + R"(","username":"ann","displayName":"Ada L"})",
         "Opened your notes-to-self — conversation " + uuid(1, 8) + ". Post there with parlen.send {conversation: \"" +
             uuid(1, 8) + "\", body}; read it with parlen.read."},
        {R"({"id":")" + uuid(2, 7) + R"(","username":"ann","displayName":"Ann )" + kHostile + R"("})",
         "Opened the DM with Ann (@ann) — conversation " + uuid(1, 8) +
             ". Post there with parlen.send {conversation: "
             "\"" +
             uuid(1, 8) + "\", body}; read it with parlen.read."},
    };
    for (const auto& c : cases) {
        ChatStandIn chat;
        chat.directory = R"({"content":[)" + c.person + R"(],"totalElements":1,"last":true})";
        chat.by_id["/conversations/dm"] = conversation(uuid(1, 8), "DM", "Ann");
        const auto answer = pp::open_dm(chat.api, "@ann", operator_me());
        expect_clean(answer.value_or(answer.error()));
        // The prefix keeps a refusal apart from an answer, and the check below uses it to tell
        // which cases must have sent no request.
        EXPECT_EQ(answer ? *answer : "refused: " + answer.error(), c.expected);
        std::vector<testing_support::RecordedRequest> all;
        const auto* opened = last_post(chat, all);
        if (c.expected.starts_with("refused")) {
            EXPECT_EQ(opened, nullptr);
            continue;
        }
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->target, "/api/conversations/dm");
        // The DM is opened by the id found in the directory, not by the name that was typed.
        EXPECT_EQ(nlohmann::json::parse(opened->body).at("identityId"),
                  nlohmann::json::parse(c.person).at("id").get<std::string>());
    }
}

TEST(ParlenWrites, EveryChangeWaitsTheSecondLimitAndMayStillHaveHappened) {
    const std::string message = uuid(3, 4);
    const std::string person = R"({"id":")" + uuid(2, 7) + R"(","username":"ann","displayName":"Ann"})";
    struct Case {
        std::string slow_path; // after "/api"
        std::function<std::expected<std::string, std::string>(const pp::ParlenApi&)> change;
    } cases[] = {
        {"/messages/" + message + "/reactions",
         [&](const pp::ParlenApi& api) {
             return pp::react(api, {message, ":+1:", false}, operator_me());
         }},
        {"/messages/" + message + "/reactions/%3A%2B1%3A",
         [&](const pp::ParlenApi& api) {
             return pp::react(api, {message, ":+1:", true}, operator_me());
         }},
        {"/conversations/dm", [](const pp::ParlenApi& api) { return pp::open_dm(api, "@ann", operator_me()); }},
    };
    for (const auto& c : cases) {
        ChatStandIn chat;
        chat.directory = R"({"content":[)" + person + R"(],"totalElements":1,"last":true})";
        auto slow = Response::json(200, "{}");
        // Only the second limit set below is shorter than these 2 s. A change that waited on the
        // first (25 s) or the third (120 s) would get its reply and not end in the timeout
        // warning. The delay sits on the changing path alone, so a lookup cannot be what times
        // out.
        slow.head_delay = std::chrono::seconds(2);
        chat.replies[c.slow_path] = slow;
        // Reads keep their own limit: the directory still answers.
        chat.api.timeouts = {std::chrono::seconds(25), std::chrono::milliseconds(150), std::chrono::seconds(120)};
        const auto answer = c.change(chat.api);
        ASSERT_FALSE(answer) << c.slow_path << ": " << *answer;
        EXPECT_TRUE(answer.error().ends_with(" — the server may still have done it; check before trying again"))
            << answer.error();
    }
}
