#include "agents/claude/transcript_items.hpp"
#include "agents/claude/transcript_line.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowin::claude {
namespace {

using activity::ActivityEvent;

TranscriptItems session_items() {
    TranscriptItems items = TranscriptItems::for_session("s1", activity::ActivitySource{activity::ClaudeSource{"s1"}});
    items.refreshed_at = activity::Time(std::chrono::milliseconds(5000));
    return items;
}

TranscriptItems helper_items() {
    return TranscriptItems::for_helper("s1", "a1", activity::ActivitySource{activity::ClaudeSource{"s1"}});
}

// One line per event: "{kind} {dedup key} [{result key}] | {text}" or "result {key} | {body}".
std::vector<std::string> described(TranscriptItems& items, const std::string& line) {
    auto parsed = base::json::parse(line);
    EXPECT_TRUE(parsed) << line;
    if (parsed) read_transcript_line(items, *parsed);
    std::vector<std::string> out;
    for (const auto& event : items.take()) {
        if (const auto* r = std::get_if<ActivityEvent::Result>(&event.value)) {
            out.push_back("result " + r->key + (r->result.failed ? " failed" : "") + " | " + r->result.text);
            continue;
        }
        const auto& e = std::get<ActivityEvent::New>(event.value);
        std::string s = std::to_string(static_cast<int>(e.kind)) + " " + e.dedup_key;
        if (e.result_key) s += " [" + *e.result_key + "]";
        out.push_back(s + " | " + e.text);
    }
    return out;
}

std::string user(const std::string& content, const std::string& more = ",\"uuid\":\"u1\"") {
    return "{\"type\":\"user\"" + more + ",\"message\":{\"role\":\"user\",\"content\":" + content + "}}";
}
std::string assistant(const std::string& content, const std::string& more = ",\"uuid\":\"r1\"") {
    return "{\"type\":\"assistant\"" + more + ",\"message\":{\"id\":\"msg_1\",\"content\":" + content + "}}";
}
std::string tool(const std::string& name, const std::string& input, const std::string& id = "\"toolu_1\"") {
    return assistant("[{\"type\":\"tool_use\",\"id\":" + id + ",\"name\":\"" + name + "\",\"input\":" + input + "}]");
}

TEST(TranscriptLine, SessionLinesBecomeEntries) {
    struct Case {
        const char* what;
        std::string line;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a typed prompt", user("\"fix the build\\nplease\""), {"0 cc/s1/u1/prompt | you asked: fix the build…"}},
        {"markup", user("\"  <command-name>/clear</command-name>\""), {}},
        {"interruption", user("\"[Request interrupted by user]\""), {}},
        {"a later text block after markup",
         user("[{\"type\":\"text\",\"text\":\"<ide>x</ide>\"},{\"type\":\"text\",\"text\":\"real words\"}]"),
         {"0 cc/s1/u1/prompt | you asked: real words"}},
        {"first text block blank",
         user("[{\"type\":\"text\",\"text\":\"   \"},{\"type\":\"text\",\"text\":\"later\"}]"),
         {}},
        {"isMeta", user("\"hi\"", ",\"uuid\":\"u1\",\"isMeta\":true"), {}},
        {"compact summary", user("\"hi\"", ",\"uuid\":\"u1\",\"isCompactSummary\":true"), {}},
        {"origin tool", user("\"hi\"", ",\"uuid\":\"u1\",\"origin\":{\"kind\":\"tool\"}"), {}},
        {"origin null", user("\"hi\"", ",\"uuid\":\"u1\",\"origin\":null"), {"0 cc/s1/u1/prompt | you asked: hi"}},
        {"sidechain", user("\"hi\"", ",\"uuid\":\"u1\",\"isSidechain\":true"), {}},
        {"result and text",
         user("[{\"type\":\"tool_result\",\"tool_use_id\":\"toolu_9\",\"content\":\"ok\",\"is_error\":true},"
              "{\"type\":\"text\",\"text\":\"and more\"}]"),
         {"result cc/s1/toolu_9 failed | ok"}},
        {"result without id",
         user("[{\"type\":\"tool_result\",\"content\":\"ok\"},{\"type\":\"text\",\"text\":\"x\"}]"),
         {}},
        {"said at 0 and 2 without uuid",
         assistant("[{\"type\":\"text\",\"text\":\"first\"},{\"type\":\"thinking\",\"thinking\":\"hm\"},"
                   "{\"type\":\"text\",\"text\":\"second\"}]",
                   ",\"timestamp\":\"2026-12-19T10:00:00.123456Z\""),
         {"1 cc/s1/t1797674400123/msg_1/0 | first", "1 cc/s1/t1797674400123/msg_1/2 | second"}},
        {"said as a string", assistant("\"done\""), {"1 cc/s1/r1/0 | done"}},
        {"blank words", assistant("\"  \\n \""), {}},
        {"no timestamp takes the round's time", assistant("\"x\"", ""), {"1 cc/s1/t5000/msg_1/0 | x"}},
        {"Bash with a description",
         tool("Bash", "{\"command\":\"make\",\"description\":\"Run the tests\"}"),
         {"2 cc/s1/use/toolu_1 [cc/s1/toolu_1] | Run the tests"}},
        {"Bash with a command",
         tool("Bash", "{\"command\":\"echo hello\"}"),
         {"2 cc/s1/use/toolu_1 [cc/s1/toolu_1] | ran echo hello"}},
        {"Bash without an object", tool("Bash", "7"), {"2 cc/s1/use/toolu_1 [cc/s1/toolu_1] | ran a command"}},
        {"Bash that commits",
         tool("Bash", "{\"command\":\"git add -A && git commit -m x\"}"),
         {"3 cc/s1/use/toolu_1 [cc/s1/toolu_1] | ran git add -A && git commit -m x"}},
        {"MultiEdit",
         tool("MultiEdit", "{\"file_path\":\"C:\\\\work\\\\src\\\\main.cpp\",\"edits\":[]}"),
         {"2 cc/s1/use/toolu_1 [cc/s1/toolu_1] | edited main.cpp"}},
        {"MultiEdit without a file", tool("MultiEdit", "{}"), {"2 cc/s1/use/toolu_1 [cc/s1/toolu_1] | edited a file"}},
        {"Read",
         tool("Read", "{\"file_path\":\"/w/src/app.cpp\"}"),
         {"2 cc/s1/use/toolu_1 [cc/s1/toolu_1] | read app.cpp"}},
        {"a prompt with escape sequences", user("\"\\u001b[41mrun\\u001b[0m now\""),
         {"0 cc/s1/u1/prompt | you asked: run now"}},
        {"a tool name with escape sequences",
         tool("Re\\u001b[31mad", "{\"file_path\":\"/w/src/app.cpp\"}"),
         {"2 cc/s1/use/toolu_1 [cc/s1/toolu_1] | read app.cpp"}},
        {"a tool use without id", tool("Read", "{\"file_path\":\"/a/b.txt\"}", "null"), {"2 cc/s1/r1/0 | read b.txt"}},
        {"a tool use without a name", assistant("[{\"type\":\"tool_use\",\"id\":\"t\",\"input\":{}}]"), {}},
        {"another type", "{\"type\":\"system\",\"message\":{\"content\":\"x\"}}", {}},
        {"no message", "{\"type\":\"user\"}", {}},
        {"not an object", "[1,2]", {}},
    };
    for (const auto& c : cases) {
        TranscriptItems items = session_items();
        EXPECT_EQ(described(items, c.line), c.expected) << c.what;
    }
}

TEST(TranscriptLine, HelpersShowToolsButNotWords) {
    TranscriptItems items = helper_items();
    EXPECT_TRUE(described(items, user("\"do the thing\"", ",\"uuid\":\"u1\",\"isSidechain\":true")).empty());
    EXPECT_TRUE(described(items, assistant("\"it is done\"")).empty());
    EXPECT_EQ(described(items, tool("Grep", "{\"pattern\":\"TODO\",\"path\":\"/w/src\"}")),
              (std::vector<std::string>{"2 cc/s1/a1/use/toolu_1 [cc/s1/a1/toolu_1] | searched for \"TODO\" in src"}));
    EXPECT_EQ(described(items, user("[{\"type\":\"tool_result\",\"tool_use_id\":\"toolu_1\",\"content\":\"3\"}]",
                                    ",\"isSidechain\":true")),
              (std::vector<std::string>{"result cc/s1/a1/toolu_1 | 3"}));
}

TEST(TranscriptLine, ResultBodiesAreBounded) {
    const auto body = [](const std::string& content) {
        TranscriptItems items = session_items();
        auto parsed =
            base::json::parse(user("[{\"type\":\"tool_result\",\"tool_use_id\":\"t\",\"content\":" + content + "}]"));
        EXPECT_TRUE(parsed);
        read_transcript_line(items, *parsed);
        auto events = items.take();
        EXPECT_EQ(events.size(), 1U);
        return std::get<ActivityEvent::Result>(events.at(0).value).result.text;
    };
    EXPECT_EQ(body("[{\"type\":\"text\",\"text\":\"a\"},{\"type\":\"image\"},{\"type\":\"text\",\"text\":\"b\"}]"),
              "a\n[a picture]\nb");
    EXPECT_EQ(body("\"" + std::string(40'000, 'x') + "\""), std::string(32'768, 'x') + "\n…7232 more bytes");
    std::string blocks = "[";
    for (int i = 0; i < 300; ++i)
        blocks += std::string(i ? "," : "") + "{\"type\":\"text\",\"text\":\"" + std::to_string(i) + "\"}";
    const std::string read = body(blocks + "]");
    EXPECT_TRUE(read.ends_with("\n255")) << read.substr(read.size() - 20);
    std::string big = "[";
    for (int i = 0; i < 3; ++i)
        big += std::string(i ? "," : "") + "{\"type\":\"text\",\"text\":\"" + std::string(20'000, 'y') + "\"}";
    const std::string cut = body(big + "]");
    EXPECT_EQ(cut, std::string(20'000, 'y') + "\n" + std::string(12'767, 'y') + "\n…more not shown");
    EXPECT_EQ(body("{\"x\":1}"), "");
}

TEST(TranscriptLine, PromptLine) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"\n\n  fix   the\tbuild \nthen test", "fix the build"},
        {"<command-name>x</command-name>", std::nullopt},
        {"  [Request interrupted by user]", std::nullopt},
        {" \r\n \n", std::nullopt},
        {"one\r\ntwo", "one"},
        {std::string(301, 'a'), std::string(299, 'a') + "…"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(prompt_line(c.text), c.expected) << c.text;
}

TEST(TranscriptLine, HumanPrompt) {
    struct Case {
        const char* line;
        bool expected;
    };
    const Case cases[] = {
        {"{}", true},
        {"3", true},
        {"{\"isMeta\":true}", false},
        {"{\"isMeta\":false}", true},
        {"{\"isCompactSummary\":true}", false},
        {"{\"origin\":null}", true},
        {"{\"origin\":\"human\"}", false},
        {"{\"origin\":{\"kind\":\"human\"}}", true},
        {"{\"origin\":{\"kind\":\"task-notification\"}}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_human_prompt(*base::json::parse(c.line)), c.expected) << c.line;
}

TEST(TranscriptItems, BoundsEntriesAndBytes) {
    TranscriptItems items = session_items();
    const auto said = [](int i, std::size_t bytes) {
        ActivityEvent::New e;
        e.text = std::string(bytes, 'w');
        e.dedup_key = "k" + std::to_string(i);
        return e;
    };
    items.backfilling = true;
    for (int i = 0; i < 100; ++i)
        items.push(said(i, 10));
    EXPECT_EQ(items.count, 40U);
    EXPECT_EQ(std::get<ActivityEvent::New>(items.entries.front().value).dedup_key, "k60");
    items.backfilling = false;
    for (int i = 100; i < 600; ++i)
        items.push(said(i, 10));
    EXPECT_EQ(items.count, kItemCap);
    for (int i = 0; i < 900; ++i)
        items.push_result({"r", {}});
    EXPECT_EQ(items.entries.size(), 2 * kItemCap + 32);
    (void)items.take();
    items.push(said(1, 3'000'000));
    EXPECT_EQ(items.count, 1U) << "a lone event stays whatever its size";
    items.push(said(2, 10));
    EXPECT_EQ(items.count, 1U);
    EXPECT_EQ(items.bytes, 12U);
}

} // namespace
} // namespace tallowin::claude
