/*
 * Checks which requests of the acting verbs pass and the exact sentence each refused one gets.
 * Most tests run a table of inputs, either as raw JSON through check_request or straight into the
 * text and folder checks. Several rows break two rules at once, because the order of the checks
 * decides which sentence the author sees.
 */
#include "kestrin/verbs/checks.hpp"

#include "platform/helpers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tallowin::kestrin_verbs {
namespace {

namespace fs = std::filesystem;

const std::string kTypedControl =
    "text typed into a shell can't hold a line break or a control character; you press Enter yourself";
const std::string kHiding = "that text holds characters that hide what it says";

// Turns a pass into the word "(passes)", so that one table can hold both passing and refused rows.
std::string refusal(std::string_view verb, std::string_view details) {
    auto checked = check_request(verb, details);
    return checked ? std::string("(passes)") : checked.error();
}

// Repeats a piece of text n times. The default é takes two bytes, so a limit that counted bytes
// instead of characters would refuse half the allowed length.
std::string chars(std::size_t n, std::string_view one = "é") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += one;
    return out;
}

TEST(HostVerbChecks, DetailsMustBeASmallJsonObject) {
    // 262,144 bytes of valid JSON pass the size test; one byte more is too big for any verb.
    std::string at_limit = R"({"text": "x"})";
    // JSON allows blanks after the opening brace, so the text stays valid while it grows. It
    // starts at 13 bytes and gets 262,131 spaces, which makes exactly 262,144.
    at_limit.insert(1, std::string(kMaxDetailsBytes - at_limit.size(), ' '));
    ASSERT_EQ(at_limit.size(), kMaxDetailsBytes);
    EXPECT_EQ(refusal("shell.type", at_limit), "(passes)");
    for (const char* verb : {"shell.type", "shell.open", "clipboard.write", "tile.focus"})
        EXPECT_EQ(refusal(verb, at_limit + " "), "that request is too big") << verb;
    // This isn't valid JSON, yet the refusal speaks of its size: the size test comes before any
    // complaint about the syntax.
    EXPECT_EQ(refusal("shell.type", std::string(kMaxDetailsBytes + 1, '[')), "that request is too big");

    // Empty or blank details count as an empty object, and a null argument as a missing one. An
    // empty text is refused but three spaces may be typed, and unknown keys are ignored. With both
    // a relative folder and a number as command, the folder's refusal is given, as it is checked
    // first.
    const struct {
        std::string_view verb;
        std::string_view details;
        std::string_view refusal;
    } cases[] = {
        {"shell.type", "", "say what to type, as text"},
        {"shell.type", " \n\t ", "say what to type, as text"},
        {"shell.type", "[]", "its details must be a JSON object"},
        {"shell.type", R"("text")", "its details must be a JSON object"},
        {"shell.type", "{} x", "its details aren't JSON"},
        {"shell.type", "{", "its details aren't JSON"},
        {"shell.type", R"({"text": null})", "say what to type, as text"},
        {"shell.type", R"({"text": 5})", "text must be text"},
        {"shell.type", R"({"text": ""})", "there's nothing to type"},
        {"shell.type", R"({"text": "   "})", "(passes)"},
        {"shell.type", R"({"text": "ls", "extra": [1]})", "(passes)"},
        {"clipboard.write", "{}", "say what to put on the clipboard, as text"},
        {"clipboard.write", R"({"text": ""})", "there's nothing to put on the clipboard"},
        {"clipboard.write", R"({"text": true})", "text must be text"},
        {"shell.open", R"({"cwd": 1})", "cwd must be text"},
        {"shell.open", R"({"command": {}})", "command must be text"},
        {"shell.open", R"({"cwd": "rel", "command": 1})", "the folder must be a full path, starting with / or ~"},
        {"shell.open", R"({"cwd": "/tmp", "command": "a\tb"})", kTypedControl},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.verb, c.details), c.refusal) << c.verb << " " << c.details;
}

TEST(HostVerbChecks, ATileIsNamedByAPlainId) {
    // The id must be written as a plain whole number: "3.0", "3e0" and "-0" are refused even
    // though their values are whole. 18446744073709551616 is one more than 64 bits can hold and is
    // refused rather than wrapped to 0.
    for (const char* id : {R"("3")", "-1", "2.5", "3.0", "3e0", "-0", "18446744073709551616", "null", "[3]"})
        EXPECT_EQ(refusal("tile.focus", fmt::format(R"({{"id": {}}})", id)), "say which tile, by the id the tile list gave")
            << id;
    EXPECT_EQ(refusal("tile.focus", "{}"), "say which tile, by the id the tile list gave");
    EXPECT_EQ(check_request("tile.focus", R"({"id": 3})"), HostRequest(TileFocus{3}));
    // The largest 64-bit id must arrive exact. Read as a double it would be rounded, as a double
    // holds only 53 significant bits.
    EXPECT_EQ(check_request("tile.focus", R"( {"id":18446744073709551615} )"),
              HostRequest(TileFocus{18'446'744'073'709'551'615ULL}));
}

TEST(HostVerbChecks, TypedTextCanNeitherPressEnterNorHide) {
    // Control characters include the tab, the escape and U+0085, not just line ends. The
    // zero-width space passes, so the hiding check covers direction marks such as U+202E and
    // U+2066 but not every invisible character. The limit is 1000 characters: a thousand é pass at
    // 2000 bytes.
    const struct {
        std::string text;
        std::string refusal; // empty: passes
    } cases[] = {
        {"a\tb", kTypedControl},
        {"a\rb", kTypedControl},
        {"ls\n", kTypedControl},
        {"a\x1b[A", kTypedControl},
        {"a\u0085", kTypedControl},
        {"rm \u202Etxt.sh", kHiding},
        {"\u2066x", kHiding},
        {"\u202E\n", kTypedControl}, // the control check comes first
        {"zero\u200Bwidth", ""},
        {chars(1000), ""},
        {chars(1001, "a"), "that's more than 1000 characters to type"},
        {chars(1001), "that's more than 1000 characters to type"},
    };
    for (const auto& c : cases) {
        const auto checked = check_typed_text(c.text);
        EXPECT_EQ(checked ? std::string() : checked.error(), c.refusal) << c.text.substr(0, 20);
        if (checked) {
            // Text that passes comes back byte for byte, with nothing trimmed or cleaned.
            EXPECT_EQ(*checked, c.text);
        }
    }
    // The same text that can't be typed goes on the clipboard, its line ends made "\n".
    EXPECT_EQ(check_request("clipboard.write", R"({"text": "a\r\nb\rc\td\n"})"), HostRequest(ClipboardWrite{"a\nb\nc\td\n"}));
}

TEST(HostVerbChecks, ClipboardText) {
    // A "\r\n" pair becomes one line end and a lone "\r" another, so "\r\r\n" gives two. Blank
    // text is kept as it is.
    const struct {
        std::string text;
        std::string result; // or the refusal
        bool passes;
    } cases[] = {
        {"a\r\nb\rc", "a\nb\nc", true},
        {"\r\r\n", "\n\n", true},
        {"   ", "   ", true},
        {"a\x07", "that text holds control characters", false},
        {"a\u009b", "that text holds control characters", false},
        {"x\u202Dy", kHiding, false},
        {chars(16'384), chars(16'384), true},
        {chars(16'385, "a"), "that's more than 16384 characters", false},
        // Counted once its line ends are one character each.
        {chars(8'192, "\r\n"), chars(8'192, "\n"), true},
    };
    for (const auto& c : cases) {
        const auto checked = check_clipboard_text(c.text);
        EXPECT_EQ(checked.has_value(), c.passes) << c.text.substr(0, 20);
        // One column holds either the text or the refusal, so the check of passes above is what
        // tells a pass from a refusal here.
        EXPECT_EQ(checked ? *checked : checked.error(), c.result) << c.text.substr(0, 20);
    }
}

std::optional<fs::path> test_home() { return fs::path("/home/someone"); }
std::optional<fs::path> no_home() { return std::nullopt; }

TEST(HostVerbChecks, FoldersAreFullLocalPathsThatStayPut) {
    // Outer blanks are trimmed and a backslash counts as a slash, so "/\srv" is refused like
    // "//srv". Only a bare "~" or one followed by a slash means home; "~x" is refused. A part that
    // is exactly ".." is refused, even in "/a/.." which stays inside the root, while "..c" and "."
    // are kept. A slash and 4095 letters make the full 4096 characters; one more is refused.
    const struct {
        std::string text;
        std::string result; // the path, or the refusal
        bool passes;
    } cases[] = {
        {"~", "/home/someone", true},
        {"  ~  ", "/home/someone", true},
        {"~/x", "/home/someone/x", true},
        {"~\\x", "/home/someone/x", true},
        {"~//x/y", "/home/someone/x/y", true},
        {"~x", "the folder must be a full path, starting with / or ~", false},
        {"x/y", "the folder must be a full path, starting with / or ~", false},
        {"C:/x", "the folder must be a full path, starting with / or ~", false},
        {"//srv/x", "that isn't a folder on this computer", false},
        {"\\\\srv\\x", "that isn't a folder on this computer", false},
        {"/\\srv", "that isn't a folder on this computer", false},
        {"/a/../b", "the folder can't climb out with ..", false},
        {"/a/..", "the folder can't climb out with ..", false},
        {"~/..", "the folder can't climb out with ..", false},
        {"/a/./b/..c", "/a/./b/..c", true},
        {"/no/such/folder", "/no/such/folder", true},
        {"/a\tb", "that isn't a folder tallowin can open", false},
        {"/a\u202Eb", "that isn't a folder tallowin can open", false},
        {"/" + chars(4095), "/" + chars(4095), true},
        {"/" + chars(4096), "that isn't a folder tallowin can open", false},
    };
    for (const auto& c : cases) {
        const auto checked = check_folder(c.text, test_home);
        EXPECT_EQ(checked.has_value(), c.passes) << c.text.substr(0, 20);
        // Compares the text of the path, so a tidied form such as "/a/b/..c" for "/a/./b/..c"
        // would fail.
        EXPECT_EQ(checked ? checked->string() : checked.error(), c.result) << c.text.substr(0, 20);
    }
    // A missing home folder refuses only folders that start from it; "/x" still passes with the
    // same lookup.
    EXPECT_EQ(check_folder("~/x", no_home).error(), "there's no home folder to start from");
    EXPECT_TRUE(check_folder("/x", no_home));
}

TEST(HostVerbChecks, ShellOpenFolderAndCommand) {
    // check_request takes no home lookup, so here "~" has to be compared with the real home
    // folder.
    const auto home = platform::home_env();
    ASSERT_TRUE(home);
    // Both arguments are optional, so empty details make a valid request. A blank folder or
    // command counts as not given, but a command with words in it keeps its leading spaces.
    const struct {
        std::string details;
        std::optional<fs::path> cwd;
        std::optional<std::string> command;
    } cases[] = {
        {"", std::nullopt, std::nullopt},
        {R"({"cwd": "   ", "command": "  "})", std::nullopt, std::nullopt},
        {R"({"cwd": null, "command": null})", std::nullopt, std::nullopt},
        {R"({"cwd": "~/src", "command": "  make test"})", *home / "src", "  make test"},
        {R"({"cwd": "/tmp"})", fs::path("/tmp"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_request("shell.open", c.details), HostRequest(ShellOpen{c.cwd, c.command})) << c.details;
    // The first refusal wins: a refused folder leaves the command unread.
    EXPECT_EQ(refusal("shell.open", R"({"cwd": "/a/../b", "command": "a\nb"})"), "the folder can't climb out with ..");
}

} // namespace
} // namespace tallowin::kestrin_verbs
