/*
 * Two layers are covered here: the plugin as its host sees it, and the step that turns a verb with
 * JSON arguments into a typed command. Plugin tests run on a signed-in fixture, or on a plugin
 * whose client source yields nothing, and check the offered verbs and the exact refusals. Dispatch
 * tests skip the server and call the command reader with a fixed clock, which makes relative times
 * predictable. Helpers unpack the resulting variant or its refusal, so each check is one
 * comparison.
 */
#include "plugins/parlen/dispatch.hpp"
#include "plugins/parlen/plugin.hpp"
#include "plugins/tests/signed_in.hpp"

#include "hub/client.hpp"
#include "platform/local_zone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace pp = tallowin::plugins::parlen;
using tallowin::plugins::ParlenPlugin;
using ParlenSignedIn = plugins_test::SignedIn<ParlenPlugin>;

namespace {

const pp::CheckClock& dispatch_clock() {
    // "Now" is midnight UTC on 2026-10-06, so a span such as 1h lands on the previous day and a
    // bare date means midnight UTC.
    static const pp::CheckClock clock{*tallowin::platform::find_zone("UTC"),
                                      std::chrono::sys_days(std::chrono::year(2026) / 10 / 6)};
    return clock;
}

base::Result<pp::ParlenCommand> command_of(std::string_view verb, const std::string& args_json) {
    auto args = base::json::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    // Arguments that fail to parse are reported above, and the call goes on with a default JSON
    // value, since dereferencing the failed result would not be valid.
    return pp::read_command(verb, args ? *args : base::json::Value(), dispatch_clock());
}

template <class V> V expect_variant(std::string_view verb, const std::string& args_json) {
    const auto command = command_of(verb, args_json);
    EXPECT_TRUE(command) << verb << " " << args_json << ": " << (command ? "" : command.error().message);
    // This check has to come before std::get, which throws when the variant holds another type.
    // Returning a default V after the recorded failure lets the remaining checks of the test run,
    // so V must be default-constructible.
    if (!command || !std::holds_alternative<V>(*command)) {
        ADD_FAILURE() << verb << " gave another command";
        return V{};
    }
    return std::get<V>(*command);
}

std::string refusal_of(std::string_view verb, const std::string& args_json) {
    const auto command = command_of(verb, args_json);
    // An accepted command becomes a text unlike any expected refusal, so it shows up as a readable
    // mismatch.
    return command ? "(accepted)" : command.error().message;
}

} // namespace

TEST(ParlenPlugin, OffersFourteenVerbsOfWhichTheLastFiveChangeThings) {
    ParlenSignedIn chat;
    const auto plugin = chat.plugin();
    EXPECT_EQ(plugin.name(), "parlen");
    const auto verbs = plugin.verbs();
    // The count must stop the test when it is wrong, because the loop below indexes `names` by the
    // position in `verbs`.
    ASSERT_EQ(verbs.size(), 14u);
    const std::vector<std::string> names{
        "parlen.conversations", "parlen.read",      "parlen.thread",  "parlen.search",   "parlen.inbox",
        "parlen.activity",      "parlen.threads",   "parlen.summary", "parlen.people",   "parlen.send",
        "parlen.react",         "parlen.mark_read", "parlen.open_dm", "parlen.summarize"};
    for (std::size_t i = 0; i < verbs.size(); ++i) {
        EXPECT_EQ(verbs[i].name, names[i]);
        // Positions 0 to 8 read; 9 to 13, from parlen.send to parlen.summarize, are marked as
        // writing. A new verb put in the middle shifts this border.
        EXPECT_EQ(verbs[i].writes, i >= 9) << verbs[i].name;
        EXPECT_FALSE(verbs[i].description.empty());
    }
    EXPECT_EQ(verbs[2].description, "A thread: its root message and every reply");
    EXPECT_EQ(verbs[4].args_schema, "{limit?}");
    EXPECT_EQ(plugin.preface(),
              "parlen: name a conversation by id, `#channel`, `space/channel`, `@person` (your DM) or exact name; "
              "several matches come back as a list — pick by id, never guess. parlen.send posts under the operator's "
              "own name.");
    EXPECT_TRUE(plugin.enabled());
}

TEST(ParlenPlugin, WithoutASessionEveryCallIsTheHubsSentence) {
    // The plugin gets its client from this function, and an empty pointer means nobody is signed
    // in.
    const ParlenPlugin off([] { return std::shared_ptr<const tallowin::hub::HubClient>(); });
    EXPECT_FALSE(off.enabled());
    EXPECT_EQ(off.surface_check(), tallowin::hub::kNoClient);
    // The session is checked before the verb and its arguments: an unknown verb with a number for
    // arguments still gets the no-client message.
    EXPECT_EQ(off.call("parlen.nope", base::json::Value(5), std::nullopt).error(), tallowin::hub::kNoClient);
}

TEST(ParlenPlugin, ARefusedCallSendsNothing) {
    ParlenSignedIn chat;
    const std::string verb_200(200, 'v');
    // Null counts as an empty argument object, so it gets as far as the missing `conversation`,
    // whereas a number, list or string is refused by its type. Verbs are matched with their case,
    // and the 200-character one is quoted as its first 60 characters plus an ellipsis.
    struct Case {
        std::string verb;
        std::string args;
        std::string expected;
    } cases[] = {
        {"parlen.read", "5", R"(the arguments must be a JSON object like {"conversation": "#general"}, got a number)"},
        {"parlen.read", "[1]", R"(the arguments must be a JSON object like {"conversation": "#general"}, got a list)"},
        {"parlen.read", R"("x")",
         R"(the arguments must be a JSON object like {"conversation": "#general"}, got a string)"},
        {"Parlen.read", "{}", "unknown parlen tool `Parlen.read`"},
        {"parlen.read ", "{}", "unknown parlen tool `parlen.read`"},
        {verb_200, "{}", "unknown parlen tool `" + std::string(60, 'v') + "…`"},
        {"parlen.read", "null", "missing `conversation`"},
        {"parlen.send", R"({"conversation":"#general","body":"/shrug"})",
         "`body` starts with `/shrug`, which parlen runs as a slash command instead of posting it — reword the "
         "message, or pass `allow_command: true` only if the operator asked for that command"},
        {"parlen.mark_read", R"({"conversation":"#general","mentions":"maybe"})",
         "`mentions` must be true or false, got `maybe`"},
        {"parlen.react", R"({"message":"nope","emoji":":+1:"})",
         "`message` must be a UUID (8-4-4-4-12 hex), got `nope`"},
    };
    for (const auto& c : cases) {
        const auto answer = chat.call(c.verb, c.args);
        // A call that was answered gets a prefix, so its text cannot pass for the expected
        // refusal.
        EXPECT_EQ(answer ? "(answered) " + *answer : answer.error(), c.expected) << c.verb << " " << c.args;
    }
    // Checked once after the loop, this covers the whole table: each refusal came before any
    // request went out, including those for the verbs that write.
    EXPECT_TRUE(chat.server.requests().empty());
}

TEST(ParlenDispatch, ArgumentsBecomeTheCheckedCommand) {
    // No limit gives 10, and numbers outside the range are pulled to its ends instead of being
    // refused: 0 becomes 1 and 500 becomes 30.
    EXPECT_EQ(expect_variant<pp::verb::Inbox>("parlen.inbox", "null").limit, 10u);
    EXPECT_EQ(expect_variant<pp::verb::Inbox>("parlen.inbox", R"({"limit":0})").limit, 1u);
    EXPECT_EQ(expect_variant<pp::verb::Inbox>("parlen.inbox", R"({"limit":500})").limit, 30u);

    // Each verb has its own ceiling: 80 becomes 50 here, while inbox stops at 30.
    const auto threads = expect_variant<pp::verb::Threads>("parlen.threads", R"({"limit":80})");
    EXPECT_EQ(threads.limit, 50u);
    EXPECT_EQ(threads.scope, "mine");
    EXPECT_EQ(expect_variant<pp::verb::Threads>("parlen.threads", R"({"scope":" ALL "})").scope, "all");

    // Mentions are marked read unless the caller declines, and both the word "no" and the number 0
    // count as declining.
    EXPECT_TRUE(expect_variant<pp::verb::MarkRead>("parlen.mark_read", R"({"conversation":"#a"})").mentions);
    EXPECT_FALSE(
        expect_variant<pp::verb::MarkRead>("parlen.mark_read", R"({"conversation":"#a","mentions":"no"})").mentions);
    EXPECT_FALSE(
        expect_variant<pp::verb::MarkRead>("parlen.mark_read", R"({"conversation":"#a","mentions":0})").mentions);

    // A kind is trimmed and upper-cased, and a hyphen or a space between its words turns into an
    // underscore.
    for (const auto* kind : {R"("email-thread")", R"(" Email Thread ")"})
        EXPECT_EQ(
            expect_variant<pp::verb::Conversations>("parlen.conversations", std::string(R"({"kind":)") + kind + "}")
                .kind,
            "EMAIL_THREAD");
    EXPECT_EQ(expect_variant<pp::verb::Conversations>("parlen.conversations", "{}").limit, 25u);
    // 300 characters is the longest query accepted; the refusal test below uses 301.
    const std::string q300(300, 'q');
    EXPECT_EQ(expect_variant<pp::verb::Conversations>("parlen.conversations", R"({"query":")" + q300 + "\"}").query,
              q300);

    const auto read = expect_variant<pp::verb::Read>("parlen.read", R"({"conversation":" #ops ","before":"1h"})");
    EXPECT_EQ(read.conversation, "#ops");
    EXPECT_EQ(read.limit, 20u);
    // One hour back from the fixed midnight is 23:00 on the day before.
    EXPECT_EQ(read.before, "2026-10-05T23:00:00Z");

    // `has` is lower-cased and the date becomes an instant, but the cursor must come through
    // unchanged, with its +, / and = as given.
    const auto search = expect_variant<pp::verb::Search>(
        "parlen.search", R"({"query":"q","from":"@ann","has":"LINK","after":"2026-10-01","cursor":"c+/="})");
    EXPECT_EQ(search.from, "@ann");
    EXPECT_EQ(search.has, "link");
    EXPECT_EQ(search.after, "2026-10-01T00:00:00Z");
    EXPECT_EQ(search.cursor, "c+/=");

    const auto send = expect_variant<pp::verb::Send>(
        "parlen.send",
        R"({"conversation":"#a","body":"/me waves\u001b[0m","allow_command":true,"reply_to":"0F8FAD5B-D9CB-469F-A165-70867728950E"})");
    EXPECT_EQ(send.body, "/me waves");
    EXPECT_TRUE(send.cleaned);
    EXPECT_EQ(send.command, "/me");
    EXPECT_EQ(send.reply_to, "0f8fad5b-d9cb-469f-a165-70867728950e");

    // Flags also take words: "yes" reads as true.
    const auto react = expect_variant<pp::verb::React>(
        "parlen.react", R"({"message":"0f8fad5b-d9cb-469f-a165-70867728950e","emoji":":tada:","remove":"yes"})");
    EXPECT_EQ(react.emoji, ":tada:");
    EXPECT_TRUE(react.remove);
    EXPECT_EQ(expect_variant<pp::verb::OpenDm>("parlen.open_dm", R"({"person":"@bo"})").person, "@bo");
}

TEST(ParlenDispatch, TheFirstRefusalInReadingOrderIsTheAnswer) {
    const std::string bad_reply_to = "`reply_to` must be a UUID (8-4-4-4-12 hex), got `x`";
    // Several cases hold more than one problem, which fixes the order of the checks: `space` is
    // refused although the limit is -1, an empty body comes before a bad reply_to, and a bad
    // reply_to comes before both the slash-command rule and an unreadable allow_command.
    // Reordering the checks in the reader changes these answers.
    struct Case {
        std::string verb;
        std::string args;
        std::string expected;
    } cases[] = {
        {"parlen.conversations", R"({"kind":"chat"})",
         "`kind` must be one of CHANNEL, DM, GROUP, EMAIL_THREAD, VIDEO, LIVE, got `chat`"},
        {"parlen.conversations", R"({"query":")" + std::string(301, 'q') + "\"}",
         "`query` is 301 characters — keep a query under 300"},
        {"parlen.conversations", R"({"query":"q","kind":"dm","space":"#","limit":-1})",
         "`space` names nothing, got `#`"},
        {"parlen.send", R"({"conversation":"#a","body":"\u200b","reply_to":"x"})",
         "`body` is empty once control and invisible characters are removed"},
        {"parlen.send", R"({"conversation":"#a","body":"/shrug","reply_to":"x"})", bad_reply_to},
        {"parlen.send", R"({"conversation":"#a","body":"hi","reply_to":"x","allow_command":"maybe"})", bad_reply_to},
        {"parlen.people", "{}", "missing `query`"},
        {"parlen.thread", R"({"message":""})", "`message` is empty"},
        {"parlen.activity", R"({"since":"soon"})",
         "`since` must be an ISO-8601 instant (2026-10-06T09:00:00Z), a local date or time (2026-10-06, 2026-10-06 "
         "09:00) or a span back from now (30m, 24h, 7d), got `soon`"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal_of(c.verb, c.args), c.expected) << c.verb << " " << c.args;
}

TEST(ParlenDispatch, TheApiLivesUnderTheSurfaceWithoutItsTrailingSlashes) {
    // Both trailing slashes go before "/api" is added; otherwise the address would hold a run of
    // slashes.
    EXPECT_EQ(pp::parlen_api("https://h//", "t").base_url, "https://h/api");
    EXPECT_EQ(pp::parlen_api("https://h", "t").base_url, "https://h/api");
}
