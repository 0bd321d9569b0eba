/*
 * Checks how a tool call becomes a title and a list of detail steps. A table pairs a tool name and
 * its arguments with the expected wording, and one set of parsed arguments feeds both `title` and
 * `details`. Steps are flattened to text lines so that a whole list can be compared at once. A
 * separate test covers the size limit on edit text.
 */
#include "agents/agent_tool.hpp"

#include "agents/activity/entry.hpp"
#include "agents/tests/steps_text.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

namespace tallowin::agent_tool {
namespace {

// Empty text gives a null value without parsing, which is how a case says that the arguments were
// not JSON. Bad JSON fails the test but still returns null, as a fatal assertion cannot be used in
// a function that returns a value.
base::json::Value json(std::string_view text) {
    if (text.empty()) return {};
    auto v = base::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : base::json::Value();
}

using activity::testing::step_lines;

TEST(AgentTool, TitlesAndDetails) {
    struct Case {
        const char* name;
        const char* args; // empty: not JSON, given as null
        const char* raw;
        std::string title;
        std::vector<std::string> details;
    };
    // Raw text is shown only when the arguments are null and it is not blank. For the unlisted
    // `search`, the first text value joins the title: `a` = 5 is passed over for "later", yet a
    // blank first text leaves the bare name even though `b` holds "text".
    const Case cases[] = {
        {"", R"({"x":1})", "", "used a tool", {"arguments: code {\n  \"x\": 1\n}"}},
        {"shell", R"({"command":"  "})", "", "ran a command", {"command: code   "}},
        {"shell", "", "x y", "ran a command", {"arguments: code x y"}},
        {"shell", "", "  ", "ran a command", {}},
        {"shell", R"({"command":"make test\nmore","timeout_s":30})", "", "ran make test…",
         {"command: code make test\nmore", "time limit: text 30 seconds"}},
        {"edit_file", R"({"path":"src/lib.cpp","old":"a","new":"b","all":true})", "", "edited lib.cpp",
         {"file: code src/lib.cpp", "change: edit a → b", "note: text every place it appears"}},
        {"edit_file", "", "", "edited a file", {"change: edit  → "}},
        {"list_dir", R"({"path":"logs/"})", "", "listed logs", {"folder: code logs/"}},
        {"list_dir", R"({"path":"/"})", "", "listed /", {"folder: code /"}},
        {"read_file", R"({"offset":40,"limit":20})", "", "read a file", {"from line: text 40", "lines: text 20"}},
        {"read_file", R"({"path":"a","offset":-1,"limit":2.5})", "", "read a", {"file: code a"}},
        {"write_file", R"({"path":"out/x.txt"})", "", "wrote x.txt", {"file: code out/x.txt", "content: code "}},
        {"search", R"({"a":" ","b":"text","c":1})", "", "search", {"arguments: code {\n  \"a\": \" \",\n  \"b\": \"text\",\n  \"c\": 1\n}"}},
        {"search", R"({"b":"later","a":5,"q":"x"})", "", "search · later", {"arguments: code {\n  \"a\": 5,\n  \"b\": \"later\",\n  \"q\": \"x\"\n}"}},
        {"search", "{}", "", "search", {}},
        {"search", "[1]", "", "search", {}},
    };
    for (const auto& c : cases) {
        const auto args = json(c.args);
        EXPECT_EQ(title(c.name, args), c.title) << c.name << " " << c.args;
        EXPECT_EQ(step_lines(details(c.name, args, c.raw)), c.details) << c.name << " " << c.args;
    }
}

// The limit counts the old side alone: 20,000 bytes keep 16,384 and the note reports the other
// 3,616.
TEST(AgentTool, EditSidesAreBoundedByThemselves) {
    base::json::Value args = base::json::Value::object();
    args.set("old", std::string(20'000, 'o'));
    const auto steps = details("edit_file", args, "");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(std::get<activity::Edit>(steps[0].body).old_text, std::string(16'384, 'o') + "\n…3616 more bytes");
}

} // namespace
} // namespace tallowin::agent_tool
