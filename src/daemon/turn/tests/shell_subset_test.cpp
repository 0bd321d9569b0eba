/*
 * Holds the command-line parser to the shell it imitates. One table of accepted lines is used
 * twice: first the parser's words are compared with the expected ones, then the same lines run
 * under dash with a stub program that logs its arguments. A row added to the table must therefore
 * be true of both, and the machine needs dash. Two further tests cover what the words alone don't
 * tell, namely pipes, redirections and patterns, and the sentences given for refused lines.
 */
#include "daemon/turn/shell_subset.hpp"

#include "daemon/tools/command.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;
using shell_subset::parse;
using Words = std::vector<std::string>;

// Given to the parser as the home and to dash as HOME, so `~` and `$HOME` expand alike in both.
// Just its text matters; no row looks inside the folder.
const fs::path kHome = "/home/ada";

struct Passing {
    std::string line;
    // One entry for each command in written order, with its own name as the first word. Operators
    // and redirections leave no words behind.
    std::vector<Words> commands;
    std::vector<Words> ran = {}; // what dash runs, when not all of them: the stub always succeeds
};

// Every command word is `stub`, so each row also runs under dash below.
const std::vector<Passing>& passing_rows() {
    // In double quotes a backslash is dropped only before a quote, a backslash, `$` or a
    // backquote, so `"a\nb"` keeps its backslash. In the row with `stub c||stub d;stub e` the
    // parser lists five commands but dash runs four: c succeeds, so d is skipped, and e runs after
    // the `;`.
    static const std::vector<Passing> rows{
        {"stub", {{"stub"}}},
        {"stub a b  c", {{"stub", "a", "b", "c"}}},
        {"stub\ta\t\tb", {{"stub", "a", "b"}}},
        {"stub 'a b' \"c d\"", {{"stub", "a b", "c d"}}},
        {"stub a'b'\"c\"d", {{"stub", "abcd"}}},
        {"stub $HOME \"$HOME\"/a x$HOME", {{"stub", "/home/ada", "/home/ada/a", "x/home/ada"}}},
        {"stub '' \"\" x''", {{"stub", "", "", "x"}}},
        {R"(stub "a\"b" "c\\d" "e\$f" "g\`h")", {{"stub", "a\"b", "c\\d", "e$f", "g`h"}}},
        {R"(stub "a\nb" "\x")", {{"stub", "a\\nb", "\\x"}}},
        {R"(stub '$HOME' '`id`' '\' '"')", {{"stub", "$HOME", "`id`", "\\", "\""}}},
        {R"(stub 'it''s' "'"'"')", {{"stub", "its", "'\""}}},
        {"stub a | stub b", {{"stub", "a"}, {"stub", "b"}}},
        {"stub a|stub b&&stub c||stub d;stub e",
         {{"stub", "a"}, {"stub", "b"}, {"stub", "c"}, {"stub", "d"}, {"stub", "e"}},
         {{"stub", "a"}, {"stub", "b"}, {"stub", "c"}, {"stub", "e"}}},
        {"stub a;", {{"stub", "a"}}},
        {"stub a ; ", {{"stub", "a"}}},
        {"stub ~ ~/x '~' \"~/y\"", {{"stub", "/home/ada", "/home/ada/x", "~", "~/y"}}},
        {"stub a 2>/dev/null", {{"stub", "a"}}},
        {"stub a > /dev/null 2>&1", {{"stub", "a"}}},
        {"stub a </dev/null b", {{"stub", "a", "b"}}},
        {"stub a#b c# '#d'", {{"stub", "a#b", "c#", "#d"}}},
        {"stub *.none 'q*' x?y [ab]none", {{"stub", "*.none", "q*", "x?y", "[ab]none"}}},
        {"stub x=1 --y=2 -z", {{"stub", "x=1", "--y=2", "-z"}}},
        {"stub ! a ] ,", {{"stub", "!", "a", "]", ","}}},
        {"stub 2 3", {{"stub", "2", "3"}}},
        {"stub HEAD~1 a~ a~b", {{"stub", "HEAD~1", "a~", "a~b"}}},
        {"stub é ü", {{"stub", "é", "ü"}}},
        {"stub -- -x %s ^ @ + :", {{"stub", "--", "-x", "%s", "^", "@", "+", ":"}}},
    };
    return rows;
}

TEST(ShellSubset, ReadsTheWordsEachCommandIsGiven) {
    for (const auto& row : passing_rows()) {
        const auto line = parse(row.line, kHome);
        ASSERT_TRUE(line.has_value()) << row.line << ": " << line.error();
        std::vector<Words> got;
        for (const auto& command : *line) {
            Words words;
            // Just the text is compared, so a row says nothing about pattern marks or
            // redirections.
            for (const auto& word : command.words) words.push_back(word.text);
            got.push_back(std::move(words));
        }
        EXPECT_EQ(got, row.commands) << row.line;
    }
}

TEST(ShellSubset, KeepsPipesRedirectionsAndPatterns) {
    using R = shell_subset::Redirect;
    // A redirection without a number takes the shell's default, 1 for `>>` and 0 for `<`. Written
    // order must be kept because a shell applies them left to right: here 2 goes to /dev/null
    // first and is then pointed at wherever 1 leads.
    const auto line = parse("stub *.txt 2>/dev/null >>/dev/null <in 2>&1 | stub 'x*' && stub", kHome);
    ASSERT_TRUE(line.has_value()) << line.error();
    ASSERT_EQ(line->size(), 3u);
    // A command counts as piped on either side of a `|`, so the first two are, while the third,
    // which follows `&&`, is not.
    EXPECT_TRUE((*line)[0].piped);
    EXPECT_TRUE((*line)[1].piped);
    EXPECT_FALSE((*line)[2].piped);
    EXPECT_TRUE((*line)[0].words[1].pattern);
    EXPECT_FALSE((*line)[1].words[1].pattern) << "a quoted * is a letter";
    const std::vector<R> redirects{{2, R::Kind::Write, "/dev/null"},
                                   {1, R::Kind::Append, "/dev/null"},
                                   {0, R::Kind::Read, "in"},
                                   {2, R::Kind::Duplicate, "1"}};
    EXPECT_EQ((*line)[0].redirects, redirects);
    // The line is only parsed, so no out.txt is made.
    const auto written = parse("stub > out.txt", kHome);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ((*written)[0].redirects, (std::vector<R>{{1, R::Kind::Write, "out.txt"}}));
}

TEST(ShellSubset, RefusesWhatItDoesNotReadWithASentence) {
    struct Row {
        std::string line;
        // A piece to be found within the message, so the rest of the sentence can change without
        // touching the table.
        std::string says;
    };
    // Many of these lines mean something to a shell and are refused all the same. `$HOMES` must
    // not be read as `$HOME` followed by an S. The last row is one byte over the limit, the
    // shortest line that is too long.
    const std::vector<Row> rows{
        {"stub $HOMES", "`$`"},
        {"stub \"$HOME_X\"", "`$`"},
        {"stub \"${HOME%/}\"", "`$`"},
        {"stub $(echo ~)", "`$`"},
        {"stub `id`", "backquote"},
        {"stub \"`id`\"", "backquote"},
        {"stub a\\ b", "backslash"},
        {"\\rm -rf x", "backslash"},
        {"stub a \\\n b", "backslash"},
        {"stub a\nstub b", "line break"},
        {"stub 'a\nb'", "line break"},
        {"stub \"a\rb\"", "line break"},
        {"stub \x01", "control character"},
        {"stub a & stub b", "background"},
        {"stub a &", "background"},
        {"(stub a)", "parenthesis"},
        {"stub a; (stub b)", "parenthesis"},
        {"{ stub a; }", "brace"},
        {"stub {a,b}", "brace"},
        {"stub <<EOF", "here-document"},
        {"stub <<<x", "here-document"},
        {"stub a >| out", "`>|`"},
        {"stub a <> f", "`<>`"},
        {"stub a <&3", "`<&`"},
        {"stub a >&-", "`>&`"},
        {"stub a >& out", "`>&`"},
        {"stub a 12>/dev/null", "descriptor 12"},
        {"stub a >", "no file"},
        {"stub a > *.txt", "pattern"},
        {"> f", "no command"},
        {"stub a |& stub b", "`|&`"},
        {"stub a ;; stub b", "`;;`"},
        {"stub a &&", "ends with an operator"},
        {"stub a |", "ends with an operator"},
        {"&& stub", "begins with an operator"},
        {"; stub", "begins with an operator"},
        {"stub a || || stub b", "between two operators"},
        {"stub 'a", "never closed"},
        {"stub \"a", "never closed"},
        {"stub ~root/x", "`~name`"},
        {"stub --x=~/y", "`~` after `=`"},
        {"stub a:~/y", "`~` after `=`"},
        {"# stub", "comment"},
        {"stub #x", "comment"},
        {"", "empty"},
        {"   ", "empty"},
        {std::string(shell_subset::kMaxCommandBytes + 1, 'a'), "longer than"},
    };
    for (const auto& row : rows) {
        const auto line = parse(row.line, kHome);
        // An assertion, not an expectation, because error() may only be read when parsing failed.
        ASSERT_FALSE(line.has_value()) << row.line;
        EXPECT_NE(line.error().find(row.says), std::string::npos) << row.line << ": " << line.error();
        EXPECT_TRUE(line.error().ends_with('.')) << line.error();
    }
    EXPECT_FALSE(parse("stub ~", std::nullopt).has_value()) << "without a home folder ~ stands for nothing known";
}

// The words dash hands a program for the same text: a stub records each call
// as one record of its arguments, so the parser's words are checked against
// the shell that runs them, not against what the parser's author believes.
TEST(ShellSubset, ItsWordsAreTheWordsDashGivesTheProgram) {
    testing_support::TempDir dir("shell-subset");
    const fs::path bin = dir.path() / "bin";
    const fs::path empty = dir.path() / "empty"; // no file matches a pattern here
    fs::create_directories(bin);
    fs::create_directories(empty);
    // Each call writes its argument count, then each argument after a 0x1F byte, then a closing
    // 0x1E: `stub a b` gives 2, a, b. An empty argument still leaves an empty field, which the row
    // with `''` depends on.
    const fs::path stub = dir.write("bin/stub", "#!/bin/sh\n"
                                                "sep=$(printf '\\037')\n"
                                                "record=\"$#\"\n"
                                                "for a in \"$@\"; do record=\"$record$sep$a\"; done\n"
                                                "printf '%s\\036' \"$record\" >> \"$STUB_LOG\"\n");
    // Without the execute permission dash could not run the stub by name.
    fs::permissions(stub, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    for (const auto& row : passing_rows()) {
        const fs::path log = dir.path() / "log";
        // The stub appends, so records left from the previous row would be counted in this one.
        fs::remove(log);
        CommandRequest request;
        request.command = row.line;
        request.shell = "dash";
        // Run in the empty folder, `*.none` and `x?y` match nothing and dash passes them on as
        // written, which is what the table expects.
        request.cwd = empty.string();
        // The stub's folder comes first in PATH, so that `stub` finds this one before any other.
        request.env = {{"STUB_LOG", log.string()},
                       {"HOME", kHome.string()},
                       {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
        const ToolOutcome outcome = run_command(request);
        ASSERT_TRUE(outcome.ok) << row.line << "\n" << outcome.text;
        const std::string recorded = dir.read("log");
        std::vector<Words> calls;
        for (std::size_t at = 0; at < recorded.size();) {
            const std::size_t end = recorded.find('\x1e', at);
            ASSERT_NE(end, std::string::npos) << recorded;
            Words fields;
            std::size_t from = at;
            while (true) {
                const std::size_t sep = recorded.find('\x1f', from);
                // A separator beyond this record's end belongs to the next call. With records 1, a
                // and 1, b, the search from `a` starts at byte 2 and finds byte 5, past the end at
                // byte 3, so `a` is the last field.
                if (sep == std::string::npos || sep > end) {
                    fields.push_back(recorded.substr(from, end - from));
                    break;
                }
                fields.push_back(recorded.substr(from, sep - from));
                from = sep + 1;
            }
            // The count the shell gave must match the fields split here; an argument holding a
            // separator byte would show up as a mismatch.
            ASSERT_EQ(std::to_string(fields.size() - 1), fields[0]) << row.line;
            // The count has done its work and gives its place to the command word, so the record
            // has the shape of a table row.
            fields[0] = "stub";
            calls.push_back(std::move(fields));
            at = end + 1;
        }
        // The commands of a pipeline run at once: their records come in any order.
        std::vector<Words> want = row.ran.empty() ? row.commands : row.ran;
        // Sorting also gives up the order of commands joined by `&&` or `;`; the parser's own
        // order is checked in the first test.
        std::ranges::sort(calls);
        std::ranges::sort(want);
        EXPECT_EQ(calls, want) << row.line;
    }
}

} // namespace
} // namespace tallowin::daemon
