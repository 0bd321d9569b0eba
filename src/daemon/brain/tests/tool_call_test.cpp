#include "daemon/brain/tool_call.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace tallowin::daemon;
using base::json::Value;

namespace {

ToolCall call(ToolCall::Variant v) { return ToolCall{std::move(v)}; }

// The sentence without its " at line L column C".
std::string without_position(const std::string& message) { return message.substr(0, message.rfind(" at line ")); }

std::string read_error(std::string_view text, ToolCallSource source = ToolCallSource::Stored) {
    auto got = ToolCall::from_text(text, source);
    return got ? "(read as " + got->serialize() + ")" : without_position(got.error().message);
}

// Every variant with its fields filled in, nested calls included.
std::vector<ToolCall> one_of_each() {
    PersonalityDelta traits{0.05f, -0.08f, 1.0f, 0, 0, 0.3f, 0, 0, -0.25f, "steady"};
    UserModelDelta user{0.1f, 0, 0, -0.05f, 0, "fast replies"};
    Value args = Value::object();
    args.set("query", "is:open");
    args.set("limit", 5);
    return {
        call(ReadFile{"daemon.md", std::vector<std::string>{"a.txt", "b \"c\".txt"}}),
        call(WriteFile{"x.md", "line\n\ttabbed é", std::vector<FileWrite>{{"y.md", ""}, {"z.md", "z"}}}),
        call(DeleteFile{std::nullopt, std::vector<std::string>{"old"}}),
        call(AppendDaemonMd{"learned: \u0001 control"}),
        call(SaveMemory{"pref", "likes tabs", {"style", "editor"}}),
        call(SearchMemory{"tabs", 0}),
        call(AdjustTraits{traits}),
        call(UpdateUserModel{user}),
        call(ReflectNow{}),
        call(BrowseWeb{"https://example.com/a?b#c", "docs"}),
        call(Shell{"ls -la", std::nullopt}),
        call(RunInTab{"make", "build"}),
        call(Terminal{"cat", "input", 601, "~/src", std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}}, false,
                      "bash", "check"}),
        call(SetActivity{"thinking", "about tabs"}),
        call(Now{}),
        call(ScheduleAt{"2026-05-04T18:30:00-07:00", "tool", std::nullopt,
                        NestedToolCall(call(ScheduleEvery{30, "tool", std::nullopt, NestedToolCall(call(Now{})),
                                                          std::nullopt, 3, std::nullopt, std::nullopt})),
                        "nested twice"}),
        call(TestDestructive{"rm -rf /tmp/x", "curious"}),
        call(ScheduleEvery{4'294'967'296ULL * 10, "prompt", "check in", std::nullopt, "2027-01-01T00:00:00Z",
                           4'294'967'295u, 0, "note"}),
        call(CancelSchedule{"0f8fad5b-d9cb-469f-a165-70867728950e"}),
        call(ListSchedule{}),
        call(OpenTab{std::nullopt, "Notes", "# hi", true, std::nullopt}),
        call(Plugin{"kilnor.vibe_create", args}),
    };
}

} // namespace

TEST(ToolCall, EveryVariantReadsBackAsWritten) {
    auto calls = one_of_each();
    ASSERT_EQ(calls.size(), ToolCall::kTags.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        ASSERT_EQ(calls[i].call.index(), i);
        std::string text = calls[i].serialize();
        for (auto source : {ToolCallSource::Stored, ToolCallSource::ModelReply}) {
            auto back = ToolCall::from_text(text, source);
            ASSERT_TRUE(back) << text << ": " << back.error().message;
            EXPECT_EQ(*back, calls[i]) << text;
        }
    }
}

TEST(ToolCall, WritesEveryFieldInTableOrder) {
    EXPECT_EQ(call(ReadFile{"daemon.md", std::nullopt}).serialize(), R"({"kind":"read_file","path":"daemon.md","paths":null})");
    EXPECT_EQ(call(Now{}).serialize(), R"({"kind":"now"})");
    EXPECT_EQ(call(WriteFile{std::nullopt, std::nullopt, std::vector<FileWrite>{{"a", "b"}}}).serialize(),
              R"({"kind":"write_file","path":null,"contents":null,"files":[{"path":"a","contents":"b"}]})");
    EXPECT_EQ(call(AdjustTraits{{0.05f, 0, 0, 0, 1.0f, 0, 0, 0, 0, ""}}).serialize(),
              R"({"kind":"adjust_traits","delta":{"helpful":0.05,"blunt":0.0,"curious":0.0,"perfectionist":0.0,)"
              R"("playful":1.0,"focus":0.0,"confidence":0.0,"urgency":0.0,"frustration":0.0,"reason":""}})");
    EXPECT_EQ(call(UpdateUserModel{}).serialize(),
              R"({"kind":"update_user_model","delta":{"patience":0.0,"detail_preference":0.0,)"
              R"("exploration_vs_goal":0.0,"energy":0.0,"urgency":0.0,"reason":""}})");
    EXPECT_EQ(call(AppendDaemonMd{"a\"b\\c\nd\x1f é"}).serialize(),
              R"({"kind":"append_daemon_md","line":"a\"b\\c\nd\u001f é"})");
}

TEST(ToolCall, TagsAreExact) {
    const std::string all22 =
        "expected one of `read_file`, `write_file`, `delete_file`, `append_daemon_md`, `save_memory`, "
        "`search_memory`, `adjust_traits`, `update_user_model`, `reflect`, `browse_web`, `shell`, `run_in_tab`, "
        "`terminal`, `set_activity`, `now`, `schedule_at`, `test_destructive`, `schedule_every`, `cancel_schedule`, "
        "`list_schedule`, `open_tab`, `plugin`";
    EXPECT_TRUE(ToolCall::from_text(R"({"why":1,"kind":"reflect"})", ToolCallSource::ModelReply)->as<ReflectNow>());
    EXPECT_EQ(read_error(R"({"kind":"Reflect"})"), "unknown variant `Reflect`, " + all22 + " in `kind`");
    EXPECT_EQ(read_error(R"({"kind":"reflect "})", ToolCallSource::ModelReply),
              "unknown variant `reflect `, " + all22 + " in `kind`");
    EXPECT_EQ(read_error(R"("now")"), "invalid type: string \"now\", expected a tagged tool call");
    EXPECT_EQ(read_error(R"({"path":"x"})"), "missing field `kind`");
    EXPECT_EQ(read_error("[]"), "missing field `kind`");
}

TEST(ToolCall, StoredContentTakesPositionsAndRefusesRepeatedKeys) {
    EXPECT_TRUE(ToolCall::from_text(R"({"kind":0,"path":"a"})", ToolCallSource::Stored)->as<ReadFile>());
    EXPECT_EQ(read_error(R"({"kind":22})"), "invalid value: integer `22`, expected variant index 0 <= i < 22 in `kind`");
    EXPECT_EQ(read_error(R"({"kind":0})", ToolCallSource::ModelReply),
              "invalid type: integer `0`, expected a variant tag in `kind`");
    EXPECT_EQ(read_error(R"({"kind":-1})"), "invalid type: integer `-1`, expected a variant tag in `kind`");
    EXPECT_EQ(read_error(R"({"kind":"shell","command":"a","command":"b"})"), "duplicate field `command`");
    EXPECT_EQ(read_error(R"({"kind":"now","kind":"now"})"), "duplicate field `kind`");

    auto reply = ToolCall::from_text(R"({"kind":"shell","command":"a","command":"b","kind":"shell"})", ToolCallSource::ModelReply);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->as<Shell>()->command, "b");
    // The nested call follows the stored rules even inside a model reply.
    auto nested = ToolCall::from_text(R"({"kind":"schedule_at","at":"x","mode":"tool","tool":{"kind":14}})",
                                      ToolCallSource::ModelReply);
    ASSERT_TRUE(nested) << nested.error().message;
    EXPECT_TRUE(nested->as<ScheduleAt>()->tool->get().as<Now>());
}

TEST(ToolCall, FieldsTakeOnlyTheirOwnJsonType) {
    const struct {
        const char* text;
        const char* expected; // the read value (as written back) or the error sentence
    } cases[] = {
        {R"({"kind":"search_memory","query":"q"})", R"({"kind":"search_memory","query":"q","k":5})"},
        {R"({"kind":"search_memory","query":"q","k":0})", R"({"kind":"search_memory","query":"q","k":0})"},
        {R"({"kind":"search_memory","query":"q","k":-1})", "invalid value: integer `-1`, expected u64 in `k`"},
        {R"({"kind":"search_memory","query":"q","k":2.5})", "invalid type: floating point `2.5`, expected u64 in `k`"},
        {R"({"kind":"search_memory","query":"q","k":"3"})", "invalid type: string \"3\", expected u64 in `k`"},
        {R"({"kind":"search_memory","query":"q","k":null})", "invalid type: null, expected u64 in `k`"},
        {R"({"kind":"terminal","command":"c","timeout_secs":0})", R"({"kind":"terminal","command":"c","stdin":null,"timeout_secs":0,"cwd":null,"env":null,"strip_ansi":null,"shell":null,"purpose":null})"},
        {R"({"kind":"terminal","command":"c","timeout_secs":601,"timeout":5})", R"({"kind":"terminal","command":"c","stdin":null,"timeout_secs":601,"cwd":null,"env":null,"strip_ansi":null,"shell":null,"purpose":null})"},
        {R"({"kind":"terminal","command":"c","timeout_secs":30.0})", "invalid type: floating point `30.0`, expected u64 in `timeout_secs`"},
        {R"({"kind":"terminal","command":"c","env":{"A":"1","A":"2"}})", R"({"kind":"terminal","command":"c","stdin":null,"timeout_secs":null,"cwd":null,"env":{"A":"2"},"strip_ansi":null,"shell":null,"purpose":null})"},
        {R"({"kind":"terminal","command":"c","env":{"A":1}})", "invalid type: integer `1`, expected a string in `env.A`"},
        {R"({"kind":"schedule_every","interval_secs":5,"mode":"m","max_runs":4294967295})", R"({"kind":"schedule_every","interval_secs":5,"mode":"m","body":null,"tool":null,"until":null,"max_runs":4294967295,"first_after_secs":null,"note":null})"},
        {R"({"kind":"schedule_every","interval_secs":5,"mode":"m","max_runs":4294967296})", "invalid value: integer `4294967296`, expected u32 in `max_runs`"},
        {R"({"kind":"schedule_every"})", "missing field `interval_secs`"},
        {R"({"kind":"schedule_at","mode":"m"})", "missing field `at`"},
        {R"({"kind":"schedule_at","at":"a","mode":"tool","tool":{"kind":"terminal"}})", "missing field `command`"},
        {R"({"kind":"write_file","files":[{"path":"a"}]})", "missing field `contents`"},
        {R"({"kind":"save_memory","memory_kind":"PREF","body":"b"})", R"({"kind":"save_memory","memory_kind":"PREF","body":"b","tags":[]})"},
        {R"({"kind":"save_memory","memory_kind":"p","body":"b","tags":null})", "invalid type: null, expected a sequence in `tags`"},
        {R"({"kind":"save_memory","memory_kind":"p"})", "missing field `body`"},
        {R"({"kind":"append_daemon_md","line":null,"mood":"x"})", "invalid type: null, expected a string in `line`"},
        {R"({"kind":"read_file","path":null,"paths":null})", R"({"kind":"read_file","path":null,"paths":null})"},
        {R"({"kind":"open_tab"})", R"({"kind":"open_tab","path":null,"title":null,"contents":null,"focus":false,"purpose":null})"},
        {R"({"kind":"open_tab","focus":null})", "invalid type: null, expected a boolean in `focus`"},
        {R"({"kind":"plugin","tool":"a.b"})", R"({"kind":"plugin","tool":"a.b","args":null})"},
        {R"({"kind":"plugin","args":{}})", "missing field `tool`"},
        {R"({"kind":"cancel_schedule","id":7})", "invalid type: integer `7`, expected a string in `id`"},
        {R"({"kind":"adjust_traits","delta":{"helpful":null,"reason":"r"}})", R"({"kind":"adjust_traits","delta":{"helpful":0.0,"blunt":0.0,"curious":0.0,"perfectionist":0.0,"playful":0.0,"focus":0.0,"confidence":0.0,"urgency":0.0,"frustration":0.0,"reason":"r"}})"},
        {R"({"kind":"adjust_traits","delta":{"focus":0.1,"reason":null}})", "invalid type: null, expected a string in `delta.reason`"},
        {R"({"kind":"adjust_traits","delta":[0.1,0,0,0,0,0,0,0,-0.1,"why"]})", R"({"kind":"adjust_traits","delta":{"helpful":0.1,"blunt":0.0,"curious":0.0,"perfectionist":0.0,"playful":0.0,"focus":0.0,"confidence":0.0,"urgency":0.0,"frustration":-0.1,"reason":"why"}})"},
        {R"(["shell","ls"])", R"({"kind":"shell","command":"ls","purpose":null})"},
        {R"(["shell"])", "invalid length 0, expected struct Shell with 2 elements"},
        {R"(["now",1])", "invalid length 1, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        auto got = ToolCall::from_text(c.text, ToolCallSource::Stored);
        EXPECT_EQ(got ? got->serialize() : without_position(got.error().message), c.expected) << c.text;
    }
}
