#include "cli.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

using namespace tallowin;

namespace {
std::vector<std::string> argv_of(std::initializer_list<const char*> args) {
    std::vector<std::string> out{"tallowin"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}
} // namespace

TEST(Cli, FlagPrecedenceAndExactMatching) {
    EXPECT_EQ(cli::answer_flags(argv_of({"-V"}))->out, "tallowin 0.15.0\n");
    EXPECT_EQ(cli::answer_flags(argv_of({"--help", "--version"}))->out, "tallowin 0.15.0\n");
    auto jit = cli::answer_flags(argv_of({"--themes", "--check-jit"}));
    EXPECT_EQ(jit->status, 0) << jit->err;
    EXPECT_EQ(jit->out, "jit ok\n");
    EXPECT_TRUE(jit->err.empty());
    EXPECT_FALSE(cli::answer_flags(argv_of({"--Help", "-help", "--bogus"})));
    // A value taken literally: --theme --themes still lists the themes.
    EXPECT_TRUE(cli::answer_flags(argv_of({"--theme", "--themes"}))->out.starts_with("bundled themes:\n"));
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
    for (const auto& [args, want] : cases) EXPECT_EQ(cli::parse_flag_value(args, "--theme"), want);
    auto options = cli::start_options(argv_of({"--kestrin", "/k", "--theme=neonwire"}));
    EXPECT_EQ(options.kestrin, "/k");
    EXPECT_EQ(options.theme, "neonwire");
}

TEST(Cli, HelpTextShowsKeyWordsAndTheLinuxEditor) {
    auto help = cli::help_text();
    EXPECT_TRUE(help.starts_with("tallowin 0.15.0 — power-efficient terminal built for agents\n\nUSAGE:\n"));
    EXPECT_NE(help.find("  Ctrl+Shift+K command palette"), std::string::npos);
    EXPECT_NE(help.find("    Ctrl+Alt+Shift+arrows  grow / shrink it\n"), std::string::npos);
    // The keys table lines up after the chords are written out: every row's
    // meaning starts in the column of "grow / shrink it".
    const std::size_t table = help.find("the arrows steer it:\n");
    ASSERT_NE(table, std::string::npos);
    std::istringstream rows(help.substr(table + 21));
    std::vector<std::size_t> columns;
    for (std::string row; std::getline(rows, row) && !row.empty();) {
        const std::size_t gap = row.find("  ", 4);
        ASSERT_NE(gap, std::string::npos) << row;
        const std::string before = row.substr(0, row.find_first_not_of(' ', gap));
        columns.push_back(static_cast<std::size_t>(
            std::ranges::count_if(before, [](char c) { return (c & 0xC0) != 0x80; })));
    }
    ASSERT_EQ(columns.size(), 7u) << help;
    for (std::size_t c : columns) EXPECT_EQ(c, columns.front()) << help;
    EXPECT_NE(help.find("· Alt+1-9 jump to a tile"), std::string::npos) << help;
    EXPECT_TRUE(help.ends_with("editor ([app].editor, $EDITOR, then xdg-open)."));
    EXPECT_EQ(help.find("notepad"), std::string::npos);
    EXPECT_EQ(help.find("check-jit"), std::string::npos);
}

TEST(Cli, ThemeListNamesTheConfigurationFolder) {
    EXPECT_EQ(cli::theme_list(std::nullopt), "bundled themes:\n"
                                             "  · obrix\n  · obrix-magenta\n  · obrix-amber\n  · obrix-phosphor\n"
                                             "  · obrix-ice\n  · neonwire\n  · midnight\n\n"
                                             "drop your own at: ~/.config/tallowin/themes/<name>.toml\n"
                                             "then `tallowin --theme <name>` or set `theme = \"<name>\"` in "
                                             "~/.config/tallowin/config.toml\n");
    EXPECT_NE(cli::theme_list("/cfg/tallowin").find("drop your own at: /cfg/tallowin/themes/<name>.toml\n"),
              std::string::npos);
}
