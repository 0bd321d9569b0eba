/*
 * Checks the text shown for a session's tool calls, from single cleaned strings up to whole lists
 * of detail steps. Raw text is stripped of terminal controls, collapsed and clipped; a tool's
 * input gives a short label, and the label gives a phrase. The detail tests flatten steps into
 * lines for comparison, and look into the edit step itself where its exact cut matters. Large
 * inputs check that the number of edits, the size of their text and the JSON preview stay bounded.
 */
#include "agents/claude_text.hpp"

#include "agents/activity/entry.hpp"
#include "agents/tests/steps_text.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

namespace tallowin::claude {
namespace {

// Text that does not parse marks the test as failed and carries on with a null value, so the
// remaining cases still run.
base::json::Value json(std::string_view text) {
    auto v = base::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : base::json::Value();
}

TEST(ClaudeText, ClipCollapseAndTextOf) {
    EXPECT_EQ(clip("abcdef", 3), "ab…");
    EXPECT_EQ(clip("abcdef", 6), "abcdef");
    EXPECT_EQ(clip("ééééé", 4), "ééé…");
    EXPECT_EQ(collapse_ws("\ta  \nb\u3000"), "a b");
    // What a terminal would act on is left out with its parameters; what it
    // would show stays, a joined emoji whole.
    using namespace std::string_literals;
    // Some literals are split because a hex escape takes in every hex digit after it: "\x07b"
    // would be one character. The `s` suffix keeps the bytes after the embedded NUL. A sequence
    // that never ends swallows the rest of the text, but a line break ends an unfinished `[`
    // sequence and still counts as a blank. An invalid byte becomes the replacement character.
    const std::pair<std::string, std::string> lines[] = {
        {"\x1b[1;31mred\x1b[0m", "red"},
        {"a\x1b]0;title\x07" "b", "ab"},
        {"a\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "alink"},
        {"\xc2\x9b" "31mx\xc2\x9d" "2;t\xc2\x9c" "y", "xy"},
        {"\x1b" "7saved\x1b" "8", "saved"},
        {"\x1b[", ""},
        {"\x1b]52;c;unended", ""},
        {"a\x1b[1\nb", "a b"},
        {"\xe2\x80\xaetxt.exe\xe2\x81\xa6x\xe2\x81\xa9", "txt.exex"},
        {"nul\x00" "bell\x07" "del\x7f"s, "nulbelldel"},
        {"\xff", "\xef\xbf\xbd"},
        {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 \xe4\xb8\xad", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 \xe4\xb8\xad"},
    };
    for (const auto& [raw, shown] : lines) EXPECT_EQ(collapse_ws(raw), shown) << raw;
    const auto blank = json(R"("   ")");
    const auto five = json("5");
    const auto title = json(R"("  long   title ")");
    // Blank text, a value that is not text and a missing value all give none, so callers can fall
    // back the same way.
    EXPECT_EQ(text_of(&blank, 6), std::nullopt);
    EXPECT_EQ(text_of(&five, 6), std::nullopt);
    EXPECT_EQ(text_of(nullptr, 6), std::nullopt);
    // Blanks collapse before the cut: "long title" has ten characters, and a limit of 6 keeps
    // five, the blank included, plus the ellipsis.
    EXPECT_EQ(text_of(&title, 6), "long …");
}

TEST(ClaudeText, ToolLabelsAndPhrases) {
    struct Case {
        const char* tool;
        std::string input;
        std::string label;
        std::string phrase;
    };
    // A label falls back to the tool's name when the input gives nothing usable, such as a URL
    // without a host. Paths split at backslashes too, a command gives its first line that is not
    // blank, and a host loses its user and port but keeps IPv6 brackets. Seventy characters of
    // command become 59 and an ellipsis. An `mcp__` name is reordered only when it has both a
    // server and a tool part.
    const Case cases[] = {
        {"Read", R"({"file_path":"C:\\work\\src\\main.cpp"})", "main.cpp", "read main.cpp"},
        {"Read", "{}", "Read", "read Read"},
        {"Grep", R"({"pattern":"TODO","path":"src/lib"})", "\"TODO\" in lib", "searched for \"TODO\" in lib"},
        {"Grep", R"({"pattern":"TODO"})", "\"TODO\"", "searched for \"TODO\""},
        {"Bash", R"({"description":"  Run   the tests "})", "Run the tests", "Run the tests"},
        {"Bash", R"({"command":"\r\n  cd src\r\n  ls"})", "cd src", "cd src"},
        {"Bash", R"({"command":")" + std::string(70, 'x') + R"("})", std::string(59, 'x') + "…",
         std::string(59, 'x') + "…"},
        {"WebFetch", R"({"url":"https://u@h.example:8080/p?q"})", "h.example", "fetched h.example"},
        {"WebFetch", R"({"url":"http://[::1]:8080/x"})", "[::1]", "fetched [::1]"},
        {"WebFetch", R"({"url":"file:///x"})", "WebFetch", "fetched WebFetch"},
        {"SendMessage", R"({"summary":" ","to":"team"})", "messaging team", "messaging team"},
        {"TodoWrite", "null", "updating its plan", "updating its plan"},
        {"mcp__tracker__create_issue", "{}", "create_issue · tracker", "create_issue · tracker"},
        {"mcp__tracker", "{}", "mcp__tracker", "mcp__tracker"},
        {"Task", R"({"description":"Explore the code"})", "Explore the code", "started a helper: Explore the code"},
        {"NotebookEdit", R"({"file_path":"/n/a.ipynb"})", "a.ipynb", "edited a.ipynb"},
    };
    for (const auto& c : cases) {
        const std::string label = tool_label(c.tool, json(c.input));
        EXPECT_EQ(label, c.label) << c.tool << " " << c.input;
        // The phrase is made from the label just computed, so a wrong label can fail both checks.
        EXPECT_EQ(tool_phrase(c.tool, label), c.phrase) << c.tool << " " << c.input;
    }
    // Without a label the phrase keeps just its verb, and an empty label counts as none. A name
    // with no phrase of its own is returned as it is.
    EXPECT_EQ(tool_phrase("Read", std::nullopt), "read");
    EXPECT_EQ(tool_phrase("Task", std::nullopt), "started a helper");
    EXPECT_EQ(tool_phrase("Task", std::string()), "started a helper");
    EXPECT_EQ(tool_phrase("mcp__tracker__create_issue", std::nullopt), "create_issue · tracker");
    EXPECT_EQ(tool_phrase("Other", std::nullopt), "Other");
    // `size` counts bytes: 79 letters and the three bytes of the ellipsis, which is 80 characters.
    EXPECT_EQ(tool_label("Read", json(R"({"file_path":")" + std::string(100, 'f') + R"("})")).size(), 79u + 3);
}

using activity::testing::step_lines;

using Lines = std::vector<std::string>;

TEST(ClaudeText, ToolUseDetails) {
    struct Case {
        const char* tool;
        std::string input;
        Lines expected;
    };
    // Fields of the wrong type are left out, not converted: "true" as text is not a flag, and 1e3
    // is not taken as a line number. An empty field gives way to its alternative, `glob` to `type`
    // and `message` to `content`. If no known field yields a step, the input is shown as JSON,
    // except that an empty or null one shows nothing; edits and writes still show their empty
    // text.
    const Case cases[] = {
        {"Edit", "{}", {"change: edit  → "}},
        {"Edit", R"({"file_path":"a.cpp","old_string":"x","new_string":"y","replace_all":true})",
         {"file: code a.cpp", "change: edit x → y", "note: text every place it appears"}},
        {"Write", R"("just a string")", {"content: code "}},
        {"Read", R"({"limit":20})", {"lines: text the first 20"}},
        {"Read", R"({"offset":0,"limit":5})", {"lines: text 5 lines from line 0"}},
        {"Read", R"({"file_path":"a","offset":-3})", {"file: code a"}},
        {"Read", R"({"file_path":"a","offset":2.5})", {"file: code a"}},
        {"Read", R"({"file_path":"a","offset":1e3})", {"file: code a"}},
        {"Read", R"({"offset":40})", {"lines: text from line 40"}},
        {"Bash", R"({"command":"ls","description":"   ","run_in_background":"true"})", {"command: code ls"}},
        {"Bash", R"({"command":"ls","description":" list ","run_in_background":true})",
         {"command: code ls", "why: text list", "note: text it runs in the background"}},
        {"Grep", R"({"pattern":"p","glob":"","type":"cpp","output_mode":"content"})",
         {"pattern: code p", "files: code cpp", "shows: text content"}},
        {"SendMessage", R"({"to":"team","message":"","content":"hi"})", {"to: code team", "message: text hi"}},
        {"mcp__tracker__create_issue", R"({"title":"x"})",
         {"tool: text create_issue, from tracker", "arguments: code {\n  \"title\": \"x\"\n}"}},
        {"mcp__tracker", R"({"title":"x"})", {"arguments: code {\n  \"title\": \"x\"\n}"}},
        {"Unlisted", "null", {}},
        {"Unlisted", "{}", {}},
        {"Unlisted", R"({"b":1,"a":[]})", {"arguments: code {\n  \"a\": [],\n  \"b\": 1\n}"}},
        {"Read", R"({"other":1})", {"arguments: code {\n  \"other\": 1\n}"}},
        {"TodoWrite", R"({"todos":[{"status":"completed","content":" done  it "},{"status":"in_progress","content":"b"},{"content":"c"},7]})",
         {"plan: text [x] done it\n[…] b\n[ ] c\n[ ] "}},
        {"TodoWrite", R"({"todos":"no"})", {"arguments: code {\n  \"todos\": \"no\"\n}"}},
        {"AskUserQuestion",
         R"({"questions":[{"question":"Which?","options":[{"label":"A","description":"first"},{"label":"B"}]},{"question":"Sure?"}]})",
         {"questions: text Which?\n  · A — first\n  · B\n\nSure?"}},
    };
    for (const auto& c : cases) EXPECT_EQ(step_lines(tool_use_details(c.tool, json(c.input))), c.expected) << c.tool << " " << c.input;
}

TEST(ClaudeText, SeveralEdits) {
    std::string small = R"({"edits":[)";
    // The comma goes before every item but the first, as JSON allows none at the end.
    for (int i = 0; i < 60; ++i) small += std::string(i ? "," : "") + R"({"old_string":"a","new_string":"b"})";
    small += "]}";
    const auto d = step_lines(tool_use_details("MultiEdit", json(small)));
    // Fifty edits and one closing note make 51 steps. The numbering still counts all 60, and the
    // note reports the remaining 10.
    ASSERT_EQ(d.size(), 51u);
    EXPECT_EQ(d[0], "change 1 of 60: edit a → b");
    EXPECT_EQ(d[49], "change 50 of 60: edit a → b");
    EXPECT_EQ(d[50], "note: text 10 more changes not shown");

    // Here size, not count, ends the list: the first of three edits is shown with its old side cut
    // to 16,384 of 40,000 bytes, leaving 23,616, and the other two are only counted in the note.
    const std::string side(40'000, 's');
    std::string big = R"({"edits":[)";
    for (int i = 0; i < 3; ++i)
        big += std::string(i ? "," : "") + R"({"old_string":")" + side + R"(","new_string":")" + side + R"("})";
    big += "]}";
    const auto steps = tool_use_details("MultiEdit", json(big));
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(std::get<activity::Edit>(steps[0].body).old_text, std::string(16'384, 's') + "\n…23616 more bytes");
    EXPECT_EQ(step_lines(steps)[1], "note: text 2 more changes not shown");
}

TEST(ClaudeText, JsonPreview) {
    EXPECT_EQ(json_preview(json(R"({"b":1,"a":[]})")), "{\n  \"a\": [],\n  \"b\": 1\n}");
    // Keys are sorted at each level, quotes inside text stay escaped, and an empty object stays on
    // one line.
    EXPECT_EQ(json_preview(json(R"({"z":{"y":2,"x":"\"q\""},"e":{}})")),
              "{\n  \"e\": {},\n  \"z\": {\n    \"x\": \"\\\"q\\\"\",\n    \"y\": 2\n  }\n}");
    base::json::Value many = base::json::Value::array();
    // About 119,000 bytes once laid out, far past the cap. The two-byte "é" makes bytes and
    // characters differ, so the bounds below hold for bytes.
    for (int i = 0; i < 10'000; ++i) many.push_back("é" + std::to_string(i));
    const std::string cut = json_preview(many);
    ASSERT_TRUE(cut.ends_with("\n…more not shown"));
    // The closing note comes on top of the 32,768-byte cap. The lower bound makes sure that the
    // preview uses nearly all of its room and does not stop early.
    EXPECT_LE(cut.size(), 32'768 + std::string_view("\n…more not shown").size());
    EXPECT_GT(cut.size(), 32'700u);
}

} // namespace
} // namespace tallowin::claude
