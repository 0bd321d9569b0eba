/*
 * Follows a model reply from raw text to outcome: finding its JSON objects, choosing and reading
 * one as an envelope, turning plugin shorthand into full calls, and making buttons. Malformed
 * entries cost only themselves; some are dropped with a log line, while effects with bad values
 * also leave a sentence in `refused`. The last tests run the whole path through a real client
 * against a local HTTP server, where an answer must be queued before the question is asked.
 */
#include "daemon/brain/envelope.hpp"
#include "daemon/brain/spans.hpp"

#include "ai/roles.hpp"
#include "daemon/tests/support.hpp"
#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tallowin::daemon;
using test_support::LogCapture;
namespace ts = testing_support;

namespace {

// A span holds only offsets, so it must be applied to the same text it was found in.
std::vector<std::string> span_texts(std::string_view text) {
    std::vector<std::string> out;
    for (const Span& s : find_json_objects(text)) out.emplace_back(s.of(text));
    return out;
}

// A failed parse is recorded and an empty envelope returned, so the test goes on to its other
// checks. The streamed message is evaluated only on failure, so `error()` is not called on a good
// result.
BrainEnvelope parsed(std::string_view reply) {
    auto e = BrainEnvelope::parse(reply);
    EXPECT_TRUE(e) << e.error().message;
    return e ? std::move(*e) : BrainEnvelope{};
}

// Gives a text in either case, so a call of another type shows up as a plain mismatch.
std::string plugin_call_json(const ToolCall& call) {
    const auto* p = call.as<Plugin>();
    return p ? p->tool + " " + base::json::write(p->args) : std::string("not a plugin call");
}

TEST(JsonSpans, FindsBalancedObjectsOnBytes) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // Brackets are not tracked, so objects inside a list come out as separate spans. In the row
    // with a quoted brace, the scan starts inside the quotes and so takes the closing quote for an
    // opening one; strings are then read the wrong way round, and the last brace is swallowed by
    // one.
    const std::vector<Case> cases = {
        {R"({"body":"a}b"})", {R"({"body":"a}b"})"}},
        {R"({"body":"a\"}b"})", {R"({"body":"a\"}b"})"}},
        {"say { then {\"speak\":true}", {}},
        {"[1, 2, 3]", {}},
        {R"(x {"a":{"b":1}} y {"c":2})", {R"({"a":{"b":1}})", R"({"c":2})"}},
        // A quote outside the spans is not tracked: this "{" opens a span that never closes.
        {R"({"a":1} "{" {"c":2})", {R"({"a":1})"}},
        {R"([{"a":1},{"b":2}])", {R"({"a":1})", R"({"b":2})"}},
        {"{\"é\":\"…}\"} {", {"{\"é\":\"…}\"}"}},
    };
    for (const auto& c : cases) EXPECT_EQ(span_texts(c.text), c.want) << c.text;
}

// An object must both read without error and carry a reply key to win. Of the two tails,
// `{"speak":"yes"}` has the key but the wrong type and `{"note":1}` reads but has no key, so each
// loses to the earlier object.
TEST(BrainEnvelope, ReadsTheLastObjectThatCarriesAReply) {
    auto fenced = parsed("Here you go:\n```json\n{\"speak\":true,\"body\":\"hi\"}\n```\nbye");
    EXPECT_TRUE(fenced.speak);
    EXPECT_EQ(fenced.body, "hi");

    EXPECT_EQ(parsed(R"({"speak":true,"body":"a"} and then {"speak":true,"body":"b"})").body, "b");
    for (const char* tail : {R"({"speak":"yes"})", R"({"note":1})"}) {
        auto e = parsed(std::string(R"({"speak":true,"body":"good"} )") + tail);
        EXPECT_TRUE(e.speak) << tail;
        EXPECT_EQ(e.body, "good") << tail;
    }
    // With no object that carries a reply key, the last readable one still wins.
    EXPECT_FALSE(parsed(R"({"a":1} {"note":1})").speak);
    // A repeated key is accepted here, unlike in a schedule kind, and the later value counts.
    EXPECT_FALSE(parsed(R"({"speak":true,"speak":false})").speak);
    // Null stands for an empty list in `actions` and `effects`; for `body` it is an error, as the
    // next test shows.
    EXPECT_TRUE(parsed(R"({"actions":null,"effects":null})").actions.empty());
}

// Text without a balanced object gives one fixed message, whether it has no brace or one that
// never closes. When several objects fail, the error comes from the last one, so the row with two
// objects reports `effects` and not `speak`.
TEST(BrainEnvelope, UnreadableRepliesNameTheReason) {
    struct Case {
        std::string reply;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"{speak: true}", "key must be a string at line 1 column 2"},
        {"no json here", "no JSON object"},
        {"a { b {\"speak\":true}", "no JSON object"},
        {"[1,2,3]", "no JSON object"},
        {R"({"body":null})", "invalid type: null, expected a string"},
        {R"({"speak":1})", "invalid type: integer `1`, expected a boolean"},
        {R"({"actions":{}})", "invalid type: map, expected a list"},
        {R"({"speak":"x"} {"effects":3})", "invalid type: integer `3`, expected a list"},
    };
    for (const auto& c : cases) {
        auto e = BrainEnvelope::parse(c.reply);
        ASSERT_FALSE(e) << c.reply;
        EXPECT_EQ(e.error().message, c.want) << c.reply;
    }
    // Nesting: 127 levels read, the 128th is an error and never a crash.
    const auto nested = [](std::size_t levels) {
        // The object itself is one level, so three levels give `{"a":[[]]}` with two pairs of
        // brackets.
        return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_TRUE(BrainEnvelope::parse(nested(127)));
    auto deep = BrainEnvelope::parse(nested(128));
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().message.starts_with("recursion limit exceeded at line 1 column ")) << deep.error().message;
}

// In the short form `kind` names the plugin's tool and the other members become its arguments, in
// effects and in a button's tool alike.
TEST(BrainEnvelope, PluginCallsBecomeCanonical) {
    auto e = parsed(R"({"speak":true,"effects":[{"kind":"parlen.send","text":"hi"}],)"
                    R"("actions":[{"label":"Send","kind":"affirm","tool":{"kind":"parlen.send","text":"hi"}}]})");
    ASSERT_EQ(e.effects.size(), 1u);
    EXPECT_EQ(plugin_call_json(e.effects[0]), R"(parlen.send {"text":"hi"})");
    ASSERT_EQ(e.actions.size(), 1u);
    ASSERT_TRUE(e.actions[0].tool);
    EXPECT_EQ(plugin_call_json(*e.actions[0].tool), R"(parlen.send {"text":"hi"})");

    // Explicit arguments win over loose members when they hold anything, so `a` beats `b`. An
    // empty `args` is filled from the loose members, which gives `c`.
    auto explicit_args = parsed(R"({"effects":[{"kind":"plugin","tool":"parlen.send","args":{"text":"a"},"text":"b"},)"
                                R"({"kind":"plugin","tool":"parlen.send","args":{},"text":"c"}]})");
    ASSERT_EQ(explicit_args.effects.size(), 2u);
    EXPECT_EQ(plugin_call_json(explicit_args.effects[0]), R"(parlen.send {"text":"a"})");
    EXPECT_EQ(plugin_call_json(explicit_args.effects[1]), R"(parlen.send {"text":"c"})");

    // The kind of a built-in tool must leave the value unchanged, extra members included, or it
    // would be taken for a plugin call.
    base::json::Value builtin = *base::json::parse(R"({"kind":"now","x":1})");
    const auto before = builtin;
    normalize_plugin_call(builtin);
    EXPECT_EQ(builtin, before);
}

// Of four actions only the one without a kind goes. The list `["Close","dismiss"]` is read by
// position as label and kind, and the button whose tool is plain text loses just that tool. Of the
// effects, the bare text `now` is dropped and the object stays.
TEST(BrainEnvelope, MalformedEntriesAreDroppedAlone) {
    LogCapture log;
    auto e = parsed(R"({"speak":true,"actions":[{"label":"Go","kind":"dismiss"},{"label":"NoKind"},)"
                    R"({"label":"Run","kind":"affirm","tool":"shell"},["Close","dismiss"]],)"
                    R"("effects":["now",{"kind":"now"}]})");
    ASSERT_EQ(e.actions.size(), 3u);
    EXPECT_EQ(e.actions[0].label, "Go");
    EXPECT_FALSE(e.actions[1].tool) << "a tool that does not read is dropped alone";
    EXPECT_EQ(e.actions[2].label, "Close");
    ASSERT_EQ(e.effects.size(), 1u);
    EXPECT_TRUE(e.effects[0].as<Now>());
    EXPECT_TRUE(log.has(R"(daemon envelope :: dropping malformed item (missing field `kind`) :: {"label":"NoKind"})"));
    EXPECT_EQ(log.starting_with("daemon envelope :: dropping malformed optional field (").size(), 1u);
    // Actions are logged before effects, so the second entry is the bare text from `effects`.
    const auto items = log.starting_with("daemon envelope :: dropping malformed item (");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[1].ends_with(R"() :: "now")")) << items[1];
}

// A schedule value the Daemon will not keep costs that one effect, with a
// sentence naming it; the speech and the other effects stay.
TEST(BrainEnvelope, BadScheduleValuesAreRefusedOneByOne) {
    struct Case {
        std::string fields;
        std::string sentence;
    };
    // Two endings separate the failures: a value that is valid JSON but not allowed gets the
    // first, and a token that JSON cannot read as a number gets the second as well.
    const std::string whole = "but it takes a whole number of 0 or more.";
    const std::string unread = ", which does not read as a number, " + whole;
    // Whole values in another notation, such as `1e2` or `-0.0`, are refused too, but the sentence
    // adds the plain digits to use. 18446744073709551616 is one more than 64 unsigned bits can
    // hold. One less fits there but exceeds the 32-bit limit of `max_runs`, so it gets a sentence
    // with that range. A token such as `1,000` must be quoted back whole, although its comma would
    // end the value in JSON.
    const std::vector<Case> cases = {
        {R"("interval_secs":-5)", "`interval_secs` is `-5`, " + whole},
        {R"("interval_secs":1.5)", "`interval_secs` is `1.5`, " + whole},
        {R"("interval_secs":1e11)",
         "`interval_secs` is `1e11`, but it takes a whole number of 0 or more, written in plain digits (100000000000)."},
        {R"("interval_secs":1e2)",
         "`interval_secs` is `1e2`, but it takes a whole number of 0 or more, written in plain digits (100)."},
        {R"("interval_secs":-0)",
         "`interval_secs` is `-0`, but it takes a whole number of 0 or more, written in plain digits (0)."},
        {R"("interval_secs":-0.0)",
         "`interval_secs` is `-0.0`, but it takes a whole number of 0 or more, written in plain digits (0)."},
        {R"("interval_secs":18446744073709551616)", "`interval_secs` is `18446744073709551616`, " + whole},
        {R"("interval_secs":{"every":60})", "`interval_secs` is an object, " + whole},
        {R"("interval_secs":[60])", "`interval_secs` is a list, " + whole},
        {R"("interval_secs":"NaN")", "`interval_secs` is the text \"NaN\", " + whole},
        {R"("interval_secs":"Infinity")", "`interval_secs` is the text \"Infinity\", " + whole},
        {R"("interval_secs":NaN)", "`interval_secs` is `NaN`" + unread},
        {R"("interval_secs":nan)", "`interval_secs` is `nan`" + unread},
        {R"("interval_secs":inf)", "`interval_secs` is `inf`" + unread},
        {R"("interval_secs":-Infinity)", "`interval_secs` is `-Infinity`" + unread},
        {R"("interval_secs":0x10)", "`interval_secs` is `0x10`" + unread},
        {R"("interval_secs":060)", "`interval_secs` is `060`" + unread},
        {R"("interval_secs":+60)", "`interval_secs` is `+60`" + unread},
        {R"("interval_secs":1e400)", "`interval_secs` is `1e400`" + unread},
        {R"("interval_secs":.5)", "`interval_secs` is `.5`" + unread},
        {R"("interval_secs":-.5)", "`interval_secs` is `-.5`" + unread},
        {R"("interval_secs":1_000)", "`interval_secs` is `1_000`" + unread},
        {R"("interval_secs":1,000)", "`interval_secs` is `1,000`" + unread},
        {R"("interval_secs":12,000,000)", "`interval_secs` is `12,000,000`" + unread},
        {R"("interval_secs": ٣٠)", "`interval_secs` is `٣٠`" + unread},
        {R"("interval_secs":３０)", "`interval_secs` is `３０`" + unread},
        {R"("interval_secs":60,"first_after_secs":-1)", "`first_after_secs` is `-1`, " + whole},
        {R"("interval_secs":60,"until":true)", "`until` is `true`, but it takes text."},
        {R"("interval_secs":60,"max_runs":18446744073709551615)",
         "`max_runs` is `18446744073709551615`, but it takes a whole number from 0 to 4294967295."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields);
        // The `now` effect stands before the bad one, so the checks below show that a refusal
        // neither removes its neighbour nor touches the speech.
        const std::string reply = R"({"speak":true,"body":"scheduled","effects":[{"kind":"now"},)"
                                  R"({"kind":"schedule_every","mode":"reminder","body":"x",)" +
                                  c.fields + "}]}";
        const auto e = parsed(reply);
        EXPECT_EQ(e.body, "scheduled");
        ASSERT_EQ(e.effects.size(), 1u);
        EXPECT_TRUE(e.effects[0].as<Now>());
        ASSERT_EQ(e.refused.size(), 1u);
        EXPECT_EQ(e.refused[0], "I did not do `schedule_every` from my reply: " + c.sentence);
    }
    // A NaN inside a text is left alone, and an entry without a kind is named plainly.
    const auto kept = parsed(R"({"speak":true,"body":"NaN 1e400","effects":[{"interval_secs":3}]})");
    EXPECT_EQ(kept.body, "NaN 1e400");
    ASSERT_EQ(kept.refused.size(), 1u);
    EXPECT_EQ(kept.refused[0], "I did not do one of the steps from my reply: missing field `kind`.");
    // An empty result means there was nothing to quote. The escaped quote tests that the scan
    // stays inside the text and leaves its `1e400` alone.
    EXPECT_FALSE(quote_unreadable_numbers(R"({"a":[1,-2.5e3,"NaN \" 1e400"]})"));
    // A list's items stay apart, and the member after an odd number is kept.
    EXPECT_EQ(quote_unreadable_numbers(R"({"a":[1,000]})"), std::optional<std::string>(R"({"a":[1,"000"]})"));
    // In an object a comma must be followed by a key, so digits after it still belong to the
    // value. In a list they start a new item, which is why the line above quotes only `000`.
    EXPECT_EQ(quote_unreadable_numbers(R"({"a":1,000,"b":2})"), std::optional<std::string>(R"({"a":"1,000","b":2})"));
}

// Every action here parses, and the conversion then decides whether it becomes a button. `affirm`
// without a tool, a kind in the wrong case and an unknown kind all give none.
TEST(BrainEnvelope, ButtonsFromActions) {
    struct Case {
        std::string action;
        std::optional<ActionKind> want;
    };
    const std::vector<Case> cases = {
        {R"({"label":"Run","kind":"affirm"})", std::nullopt},
        {R"({"label":"Run","kind":"affirm","tool":{"kind":"now"},"prompt":"p"})", ActionKind::Affirm},
        {R"({"label":"Run","kind":"Affirm","tool":{"kind":"now"}})", std::nullopt},
        {R"({"label":"Ask","kind":"custom","tool":{"kind":"now"}})", ActionKind::Custom},
        {R"({"label":"Close","kind":"dismiss","tool":{"kind":"now"}})", ActionKind::Dismiss},
        {R"({"label":"Huh","kind":"maybe","tool":{"kind":"now"}})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto e = parsed(R"({"actions":[)" + c.action + "]}");
        ASSERT_EQ(e.actions.size(), 1u) << c.action;
        auto button = into_proposed(std::move(e.actions[0]));
        EXPECT_EQ(button ? std::optional(button->kind) : std::nullopt, c.want) << c.action;
        if (!button) continue;
        // A dismiss button loses its tool even when the action named one; the other kinds keep
        // theirs.
        EXPECT_EQ(button->tool.has_value(), button->kind != ActionKind::Dismiss);
        EXPECT_EQ(button->prompt, "") << "only a custom button keeps a prompt, and this one has none";
        EXPECT_FALSE(button->cwd);
        // A UUID in text form has 36 characters. Position 14 holds the version digit, 4 for a
        // random one, and position 19 the variant, which is one of 8, 9, a or b.
        ASSERT_EQ(button->id.size(), 36u);
        EXPECT_EQ(button->id[14], '4');
        EXPECT_NE(std::string_view("89ab").find(button->id[19]), std::string_view::npos);
    }
}

struct BrainCall : ::testing::Test {
    // Declared before the client, so it is destroyed after it and outlives any use the client
    // makes of its address.
    ts::HttpServer server;
    std::shared_ptr<tallowin::ai::LlmClient> client;
    void SetUp() override {
        tallowin::ai::ProviderSettings s;
        s.provider = "ollama";
        s.model = "tiny";
        s.ollama_endpoint = server.base_url();
        auto built = tallowin::ai::roles::build_provider(s);
        ASSERT_TRUE(built);
        client = *built;
    }
    // Queues one reply in the shape of Ollama's chat response. The two counts return as input and
    // output tokens in the reply's usage, 11 and 3.
    void answer(std::string_view content, std::string_view model = "tiny-7b") {
        base::json::Value body = base::json::Value::object();
        body.set("model", std::string(model));
        base::json::Value message = base::json::Value::object();
        message.set("content", std::string(content));
        body.set("message", std::move(message));
        body.set("done", true);
        body.set("prompt_eval_count", 11);
        body.set("eval_count", 3);
        server.enqueue(ts::Response::json(200, base::json::write(body)));
    }
    // The requested model is `tiny`, unlike the default model in `answer`, so a test can tell
    // which of the two names reached the reply.
    BrainOutcome ask() {
        tallowin::ai::LlmRequest r;
        r.model = "tiny";
        r.messages = {{"be brief", true, tallowin::ai::LlmRequestMessage::Role::System}};
        return ask_brain(*client, r);
    }
};

// The two buttons are identical in the reply, so their ids must be made for each button and not
// derived from its content. The model name comes from the response when it has one.
TEST_F(BrainCall, SpeechButtonsAndEffects) {
    answer("Sure.\n```\n{\"speak\":true,\"body\":\"hi\",\"actions\":[{\"label\":\"A\",\"kind\":\"dismiss\"},"
           "{\"label\":\"A\",\"kind\":\"dismiss\"}],\"effects\":[{\"kind\":\"now\"}]}\n```");
    auto out = ask();
    auto* reply = std::get_if<BrainReply>(&out);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "hi");
    ASSERT_EQ(reply->actions.size(), 2u);
    EXPECT_NE(reply->actions[0].id, reply->actions[1].id);
    EXPECT_EQ(reply->effects.size(), 1u);
    EXPECT_EQ(reply->model, "tiny-7b");
    EXPECT_EQ(reply->usage, (tallowin::ai::LlmUsage{11, 3, 0, 0}));
}

// With `speak` false the body and buttons are discarded even if the model filled them in, but the
// effects still have to be carried out by the caller.
TEST_F(BrainCall, SilenceKeepsTheEffectsOnly) {
    answer(R"({"speak":false,"body":"x","actions":[{"label":"Go","kind":"dismiss"}],"effects":[{"kind":"now"}]})", "");
    auto out = ask();
    auto* reply = std::get_if<BrainReply>(&out);
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->speak);
    EXPECT_EQ(reply->body, "");
    EXPECT_TRUE(reply->actions.empty());
    EXPECT_EQ(reply->effects.size(), 1u);
    EXPECT_EQ(reply->model, "tiny") << "no model in the answer: the requested one";

    // Content of white space alone counts as silence; it does not become a parse failure for
    // lacking JSON.
    answer(" \n\t ");
    EXPECT_TRUE(std::holds_alternative<BrainSilent>(ask()));
}

TEST_F(BrainCall, FailuresAreOneLine) {
    // The head is 200 bytes, cut back to a character boundary ("é" is two bytes).
    const std::string reply = "{speak: true} " + std::string(185, 'x') + "é tail";
    answer(reply);
    auto out = ask();
    auto* failed = std::get_if<BrainFailed>(&out);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text,
              "brain parse: key must be a string at line 1 column 2; head: {speak: true} " + std::string(185, 'x'));

    // The call's own error passes unchanged (the server answers 404 when nothing is scripted).
    out = ask();
    // Fetched again because the assignment replaced the variant's content; the earlier pointer
    // does not speak for the new outcome.
    failed = std::get_if<BrainFailed>(&out);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->text, "HTTP 404: no scripted response\n");
}

} // namespace
