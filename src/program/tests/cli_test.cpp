/*
 * Tests the command line's text answers: which flag wins, how a flag's value is found, and the
 * layout of the help and theme list. The calls under test take their arguments and key rows as
 * parameters and return text, so nothing is launched or captured. The help test measures columns
 * in the returned text instead of comparing it whole, which leaves the padding free to change as
 * long as the rows line up.
 */
#include "cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <vector>

using namespace tallowin;

namespace {
// Rows in the keys reference's shape: headings and chords with their words.
const std::vector<cli::KeyRow> kRows{
    {"", "tabs"},        {"⌘T", "New tab"},
    {"", "system"},      {"⌘Q", "Quit tallowin"},
    {"", "keyboard-only"}, {"⌘⌥⇧ arrows", "grow / shrink the hot tile against its neighbor"},
    {"⌘+ / ⌘- / ⌘0", "font zoom in / out / reset"},
};

std::optional<cli::Answer> answer_flags(const std::vector<std::string>& args) { return cli::answer_flags(args, kRows); }

// Puts the program name first, as in a real argv, because the parser skips the first element.
std::vector<std::string> argv_of(std::initializer_list<const char*> args) {
    std::vector<std::string> out{"tallowin"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}
} // namespace

TEST(Cli, FlagPrecedenceAndExactMatching) {
    EXPECT_EQ(answer_flags(argv_of({"-V"}))->out, "tallowin 0.15.0\n");
    // The version wins over the help although it comes second: precedence goes by flag, not by
    // position.
    EXPECT_EQ(answer_flags(argv_of({"--help", "--version"}))->out, "tallowin 0.15.0\n");
    auto jit = answer_flags(argv_of({"--themes", "--check-jit"}));
    EXPECT_EQ(jit->status, 0) << jit->err;
    EXPECT_EQ(jit->out, "jit ok\n");
    EXPECT_TRUE(jit->err.empty());
    // Flags match by exact spelling: another case, a single dash or an unknown name gives no
    // answer at all.
    EXPECT_FALSE(answer_flags(argv_of({"--Help", "-help", "--bogus"})));
    // A value taken literally: --theme --themes still lists the themes.
    EXPECT_TRUE(answer_flags(argv_of({"--theme", "--themes"}))->out.starts_with("bundled themes:\n"));
}

TEST(Cli, FlagValues) {
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {argv_of({"--theme", "a", "--theme", "b"}), "a"},
        {argv_of({"--theme=a", "--theme", "b"}), "a"},
        {argv_of({"--theme="}), ""},
        {argv_of({"--theme"}), std::nullopt},
        {argv_of({"--theme", "--themes"}), "--themes"},
        {{"--theme=x"}, std::nullopt}, // the program path is never looked at
    };
    // The first occurrence wins in either spelling. "--theme=" yields an empty string, which is
    // distinct from the nullopt of a flag with nothing after it.
    for (const auto& [args, want] : cases) EXPECT_EQ(cli::parse_flag_value(args, "--theme"), want);
    auto options = cli::start_options(argv_of({"--kestrin", "/k", "--theme=neonwire"}));
    EXPECT_EQ(options.kestrin, "/k");
    EXPECT_EQ(options.theme, "neonwire");
}

TEST(Cli, HelpTextShowsKeyWordsAndTheLinuxEditor) {
    auto help = cli::help_text(kRows);
    EXPECT_TRUE(help.starts_with("tallowin 0.15.0 — power-efficient terminal built for agents\n\nUSAGE:\n"));
    // The usage rows line up with one another; the palette's row with the keys table.
    const auto column_after = [&](std::string_view start) -> std::size_t {
        // Searching from the newline ties the match to the start of a row. Zero means the row or
        // its gap wasn't found, which is why the callers also expect the column to be above zero.
        const auto at = help.find("\n" + std::string(start));
        if (at == std::string::npos) return 0;
        const auto line = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
        // The search begins at the last character of start, so the row's own indent is passed over
        // and a trailing space in start can be the first of the gap. For "  tallowin " that is
        // index 10.
        const auto gap = line.find("  ", start.size() - 1);
        return gap == std::string::npos ? 0 : line.find_first_not_of(' ', gap);
    };
    const std::size_t usage = column_after("  tallowin --kestrin <folder>");
    EXPECT_GT(usage, 0u) << help;
    for (const char* row : {"  tallowin ", "  tallowin --theme", "  tallowin --themes", "  tallowin --help"})
        EXPECT_EQ(column_after(row), usage) << row << "\n" << help;
    // The palette row is indented by two and the keys rows by four, so equal columns mean that the
    // padding makes up the difference.
    EXPECT_EQ(column_after("  Ctrl+Shift+K"), column_after("    Ctrl+Shift+T")) << help;
    EXPECT_GT(column_after("    Ctrl+Shift+T"), 0u) << help;
    // Each row in the words it was given, its chord written out as this platform writes it.
    const std::size_t table = help.find("\n  tabs:\n");
    ASSERT_NE(table, std::string::npos) << help;
    const auto has_row = [&](std::string_view chord, std::string_view what) {
        std::istringstream lines(help.substr(table));
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("    " + std::string(chord) + "  ") || !line.ends_with(what)) continue;
            // What is left between chord and meaning must be spaces alone. The lengths can't go
            // below zero: the line has two spaces after the chord, and none of the meanings holds
            // two in a row.
            const std::string between = line.substr(4 + chord.size(), line.size() - 4 - chord.size() - what.size());
            if (between.find_first_not_of(' ') == std::string::npos) return true;
        }
        return false;
    };
    const std::pair<std::string_view, std::string_view> shown[] = {
        {"Ctrl+Shift+T", "New tab"},
        {"Ctrl+Shift+Q", "Quit tallowin"},
        {"Ctrl+Alt+Shift+arrows", "grow / shrink the hot tile against its neighbor"},
        {"Ctrl++ / Ctrl+- / Ctrl+0", "font zoom in / out / reset"},
    };
    for (const auto& [chord, what] : shown) EXPECT_TRUE(has_row(chord, what)) << chord << "\n" << help;
    for (const char* heading : {"\n  tabs:\n", "\n  system:\n", "\n  keyboard-only:\n"})
        EXPECT_NE(help.find(heading), std::string::npos) << heading;
    // The keys table lines up after the chords are written out: every row's
    // meaning starts in one column.
    std::istringstream rows(help.substr(table + 1));
    std::vector<std::size_t> columns;
    // The table ends at the first empty line, so text after it isn't measured.
    for (std::string row; std::getline(rows, row) && !row.empty();) {
        if (!row.starts_with("    ")) continue;  // a heading
        const std::size_t gap = row.find("  ", 4);
        ASSERT_NE(gap, std::string::npos) << row;
        const std::string before = row.substr(0, row.find_first_not_of(' ', gap));
        // Counts characters, not bytes, by leaving out UTF-8 continuation bytes (top bits 10): a
        // "⌘" is three bytes but counts once.
        columns.push_back(static_cast<std::size_t>(
            std::ranges::count_if(before, [](char c) { return (c & 0xC0) != 0x80; })));
    }
    // Four of the seven rows in kRows have a chord; the other three are headings.
    ASSERT_EQ(columns.size(), 4u) << help;
    for (std::size_t c : columns) EXPECT_EQ(c, columns.front()) << help;
    EXPECT_TRUE(help.ends_with("editor ([app].editor, $EDITOR, then xdg-open)."));
    EXPECT_EQ(help.find("notepad"), std::string::npos);
    // --check-jit is answered as a flag but is kept out of the help.
    EXPECT_EQ(help.find("check-jit"), std::string::npos);
}

TEST(Cli, ThemeListNamesTheConfigurationFolder) {
    EXPECT_EQ(cli::theme_list(std::nullopt), "bundled themes:\n"
                                             "  · obrix\n  · obrix-magenta\n  · obrix-amber\n  · obrix-phosphor\n"
                                             "  · obrix-ice\n  · neonwire\n  · midnight\n\n"
                                             "drop your own at: ~/.config/tallowin/themes/<name>.toml\n"
                                             "then `tallowin --theme <name>` or set `theme = \"<name>\"` in "
                                             "~/.config/tallowin/config.toml\n");
    // A known folder replaces the "~/.config/tallowin" that stands in the text when there is none.
    EXPECT_NE(cli::theme_list("/cfg/tallowin").find("drop your own at: /cfg/tallowin/themes/<name>.toml\n"),
              std::string::npos);
}
