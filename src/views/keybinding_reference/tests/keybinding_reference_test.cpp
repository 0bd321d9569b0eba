/*
 * Holds the reference list, the --help text and the command table to each other. Two tests pin the
 * order of headings and the table's ids and ends, so a change to the table can call for a change
 * here. The last one renders the help text, splits it into rows and looks there for each chord
 * that the reference shows.
 */
#include "views/commands.hpp"
#include "views/keybinding_reference/keybinding_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tallowin::app {
namespace {

TEST(KeybindingReference, HeadingsInOrder) {
    std::vector<std::string> headings;
    for (const auto& line : keybinding_reference_lines())
        if (line.kind == ReferenceLine::Kind::Heading) headings.push_back(line.text);
    // Agents and panes stand here twice because the list starts a heading at each change of group,
    // and the table comes back to both.
    EXPECT_EQ(headings, (std::vector<std::string>{"// tabs", "// deck", "// agents", "// panes", "// kestrins",
                                                  "// daemon", "// machines", "// obrix", "// agents", "// panes",
                                                  "// system", "// keyboard-only"}));
}

TEST(KeybindingReference, TablesAreComplete) {
    std::set<int> ids;
    for (const auto& c : COMMANDS) ids.insert(static_cast<int>(c.id));
    // The set drops duplicates and is sorted, so 37 ids with 0 lowest and 36 highest leave no gap
    // in between.
    EXPECT_EQ(ids.size(), 37u);
    EXPECT_EQ(*ids.begin(), 0);
    EXPECT_EQ(*ids.rbegin(), 36);
    EXPECT_EQ(COMMANDS.back().name, "Quit tallowin");
    EXPECT_EQ(COMMANDS.back().keys, "⌘Q");
    EXPECT_EQ(KEYBOARD_ONLY[9].keys, "⌘K \"local machine\"");
    // Every command line is followed by its indented help.
    const auto lines = keybinding_reference_lines();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == ReferenceLine::Kind::Command) {
            // Stops the test if a command is the last line, before the next index is read past the
            // end.
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].kind, ReferenceLine::Kind::Help);
            EXPECT_EQ(lines[i + 1].text.rfind("    ", 0), 0u);
        }
}

// --help lists each chord the reference shows, in the reference's words, on one row.
TEST(KeybindingReference, HelpListsEveryChordItShows) {
    const std::string help = cli::help_text(help_key_rows());
    std::vector<std::string> rows;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    std::size_t chords = 0;
    for (const auto& line : keybinding_reference_lines()) {
        if (line.kind != ReferenceLine::Kind::Command && line.kind != ReferenceLine::Kind::KeyboardOnly) continue;
        if (line.keys == "—") continue;
        ++chords;
        const bool listed = std::ranges::any_of(rows, [&](const std::string& row) {
            // Keys and name must share a row: four spaces, the keys, at least two spaces, and the
            // name at the very end.
            return row.starts_with("    " + line.keys + "  ") && row.ends_with("  " + line.text);
        });
        EXPECT_TRUE(listed) << line.keys << " " << line.text << "\n" << help;
    }
    // Keeps the test from passing because the loop found few or no chords to check.
    EXPECT_GT(chords, 30u);
    EXPECT_NE(help.find("Ctrl+Shift+Q"), std::string::npos);
    // Each group's heading once, however the commands of a group are spread through the table.
    std::vector<std::string> headings;
    // Exactly two leading spaces and a closing colon make a heading; chord rows start with four.
    for (const auto& row : rows)
        if (row.starts_with("  ") && !row.starts_with("   ") && row.ends_with(":")) headings.push_back(row);
    for (const auto& heading : headings)
        EXPECT_EQ(std::ranges::count(headings, heading), 1) << heading << "\n" << help;
    // These groups are named outright, since the loop above can't notice a heading that is absent
    // altogether.
    for (const char* group : {"  agents:", "  panes:", "  system:"})
        EXPECT_EQ(std::ranges::count(headings, std::string(group)), 1) << group << "\n" << help;
}

} // namespace
} // namespace tallowin::app
