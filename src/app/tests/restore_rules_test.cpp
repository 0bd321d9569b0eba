/*
 * Compares what is restored from saved state with literal results: the command that resumes an
 * agent session, the text left of a saved command, tab titles, and deck rows mapped onto new tab
 * ids. Most tests walk a table and print the failing input beside the mismatch. The tests hand
 * nothing to one another, so they can run in any order. The title test is the one that touches the
 * process environment, and it puts HOME back before it ends.
 */
#include "app/restore_rules.hpp"
#include "session/records.hpp"
#include "tab/titles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tallowin;
using namespace tallowin::app;

TEST(RestoreRules, ResumeCommands) {
    struct Case {
        std::optional<std::string> last;
        const char* command;
    };
    // Accepted options are kept with their values, while the old session choice (`-c`, `-r
    // old-id`, `--resume`) is dropped and a single `--resume` with the new id goes last. One part
    // that is not accepted discards all the options, not just itself: `--fallback-model=sonnet
    // --verbose` loses `--verbose` too. A missing value, an 81-letter value and a prefix such as
    // `npx` do the same. The ideographic space U+3000 separates words like a blank.
    const Case cases[] = {
        {std::nullopt, "claude --resume abc-1"},
        {"claude", "claude --resume abc-1"},
        {"claude --model opus --verbose -c", "claude --model opus --verbose --resume abc-1"},
        {"claude -r old-id --permission-mode plan", "claude --permission-mode plan --resume abc-1"},
        {"claude --resume --ide", "claude --ide --resume abc-1"},
        {"claude --permission-mode=acceptEdits --ide", "claude --permission-mode=acceptEdits --ide --resume abc-1"},
        {"claude --model", "claude --resume abc-1"},
        {"claude --model -x", "claude --resume abc-1"},
        {"claude --fallback-model=sonnet --verbose", "claude --resume abc-1"},
        {"claude --print hello", "claude --resume abc-1"},
        {"npx claude --verbose", "claude --resume abc-1"},
        {"claude\u3000--verbose\t --effort high", "claude --verbose --effort high --resume abc-1"},
        {"claude --model " + std::string(81, 'a'), "claude --resume abc-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(resume_command(c.last, "abc-1"), c.command) << c.last.value_or("(none)");
}

TEST(RestoreRules, ResumeInputByModeAndRecord) {
    // The text follows the rules of resume_command; `run` says whether it is also started or only
    // typed.
    auto run = resume_input(ResumeMode::Run, "claude", "abc-1", "claude --verbose");
    // An assertion that stops the test, because the next lines dereference the optional.
    ASSERT_TRUE(run);
    EXPECT_EQ(run->text, "claude --verbose --resume abc-1");
    EXPECT_TRUE(run->run);
    EXPECT_FALSE(resume_input(ResumeMode::Type, "claude", "abc-1", std::nullopt)->run);
    EXPECT_FALSE(resume_input(ResumeMode::Off, "claude", "abc-1", std::nullopt));
    // The id becomes part of a command line, so an empty one, one with a dot or a blank, or one of
    // 129 characters yields no input at all. The limit lies right above the 128 accepted below.
    for (std::string id : {std::string(), std::string("a.b"), std::string("a b"), std::string(129, 'a')})
        EXPECT_FALSE(resume_input(ResumeMode::Run, "claude", id, std::nullopt)) << id;
    EXPECT_TRUE(resume_input(ResumeMode::Run, "claude", std::string(128, 'a'), std::nullopt));
    // The agent's name is compared with its case.
    EXPECT_FALSE(resume_input(ResumeMode::Run, "Claude", "abc-1", std::nullopt));
    // Skipping the agent's permission prompts is never started unattended.
    auto skip = resume_input(ResumeMode::Run, "claude", "abc-1", "claude --dangerously-skip-permissions");
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip->text, "claude --dangerously-skip-permissions --resume abc-1");
    EXPECT_FALSE(skip->run);
}

TEST(RestoreRules, ModesAndKeys) {
    // Blanks around the word and its case do not matter, and an unknown word falls back to Run.
    EXPECT_EQ(resume_mode(" ASK "), ResumeMode::Type);
    EXPECT_EQ(resume_mode("never"), ResumeMode::Off);
    EXPECT_EQ(resume_mode(""), ResumeMode::Run);
    EXPECT_EQ(resume_mode("whatever"), ResumeMode::Run);
    EXPECT_TRUE(adoptable_key("0123456789abcdef0123456789abcdef"));
    // Eight characters, the shortest key shown to pass; seven are refused below, as are 65 and any
    // key with a slash, dot or underscore.
    EXPECT_TRUE(adoptable_key("abc-DEF1"));
    for (std::string key : {std::string("abcdefg"), std::string(65, 'a'), std::string("abcd/efgh"),
                            std::string("abcd.efgh"), std::string("abcd_efgh")})
        EXPECT_FALSE(adoptable_key(key)) << key;
}

TEST(RestoreRules, EscapeResidue) {
    // These are terminal key sequences whose ESC has been lost, such as the `[A` of an arrow key,
    // alone, in a row or between blanks.
    for (const char* s : {"", "   ", "[A[B", " [200~ ", "[1;5C"}) EXPECT_TRUE(tab::is_escape_residue(s)) << s;
    // Real text after a sequence makes the whole a command, and a sequence without its final
    // letter, such as `[1;5`, is not taken for residue.
    for (const char* s : {"ls", "[A ls", "[", "[12", "[1;5"}) EXPECT_FALSE(tab::is_escape_residue(s)) << s;
}

// A saved command is typed back as text only: no control may run or change it.
TEST(RestoreRules, RestoredCommandsLoseEveryControlCharacter) {
    // Only the control itself goes: ESC is removed from `\x1b[31m`, but `[31m` stays as plain
    // text. The literals are split after `\x85` and `\x9b` because a following `b` or `c` would be
    // read as one more hex digit. The string with a NUL needs its explicit length, or it would end
    // at the NUL.
    struct Case {
        std::string saved, typed;
    } cases[] = {
        {"echo first\rtouch /tmp/x\r", "echo firsttouch /tmp/x"},
        {"ls\n", "ls"},
        {std::string("a\0b", 3), "ab"},
        {"a\x1b[31mb\x7f", "a[31mb"},
        {"a\xc2\x85" "b\xc2\x9b" "c", "abc"},      // NEL and CSI as C1 characters
        {"a\x9b" "b\x85", "ab"},               // C1 as raw bytes, not text
        {"caf\xc3\xa9 \xc2\xa0\xe2\x82\xac", "caf\xc3\xa9 \xc2\xa0\xe2\x82\xac"},  // é, no-break space, €
        {"\xf0\x9f\x98\x80 ok", "\xf0\x9f\x98\x80 ok"},
        {"\xe2\x82", ""},                       // a cut-off sequence
    };
    for (const auto& c : cases) EXPECT_EQ(tab::without_controls(c.saved), c.typed) << c.saved;
}

TEST(TabTitles, DisplayTitlesAndFolderLabels) {
    const char* old_home = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved_home = old_home ? old_home : "";
    ::setenv("HOME", "/home/me", 1);
    using tab::display_title;
    using tab::short_cwd_label;
    // A title in the first argument wins over the rest. Without one, the second argument is joined
    // to the folder label, unless it already contains the folder as a label or as a full path,
    // which would show it twice.
    const std::optional<std::string> app = "/home/me/src/app";
    EXPECT_EQ(display_title("build", "vim", app), "build");
    EXPECT_EQ(display_title("", "vim", app), "");
    EXPECT_EQ(display_title(std::nullopt, "", std::nullopt), "shell");
    EXPECT_EQ(display_title(std::nullopt, "", app), "~/\u2026/src/app");
    EXPECT_EQ(display_title(std::nullopt, "vim", app), "vim  \u00b7  ~/\u2026/src/app");
    EXPECT_EQ(display_title(std::nullopt, "~/\u2026/src/app", app), "~/\u2026/src/app");
    EXPECT_EQ(display_title(std::nullopt, "me@host: /home/me/src/app", app), "me@host: /home/me/src/app");
    EXPECT_EQ(display_title(std::nullopt, "vim", std::nullopt), "vim");
    EXPECT_EQ(short_cwd_label("/home/me"), "~");
    EXPECT_EQ(short_cwd_label("/home/me/src"), "~/src");
    // `/home/meow` starts with the text of HOME but is not inside it, so HOME must match whole
    // path parts.
    EXPECT_EQ(short_cwd_label("/home/meow/x"), "/\u2026/meow/x");
    EXPECT_EQ(short_cwd_label("/usr/local"), "/usr/local");
    EXPECT_EQ(short_cwd_label("/"), "/");
    EXPECT_EQ(short_cwd_label(""), "");
    // The pointer is only tested for null here: it tells an unset HOME from an empty one, which
    // saved_home cannot.
    if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
    else ::unsetenv("HOME");
}

TEST(TabTitles, EarlierMarker) {
    EXPECT_EQ(scrollback::earlier_marker(std::nullopt), "\x1b[0m\x1b[2m\u2500\u2500 earlier \u2500\u2500\x1b[0m\r\n");
    // The month is printed by name, the day without padding, hour and minute with two digits; the
    // year is left out.
    EXPECT_EQ(scrollback::earlier_marker(session::SavedTime{2024, 3, 5, 9, 7}),
              "\x1b[0m\x1b[2m\u2500\u2500 earlier \u00b7 Mar 5 09:07 \u2500\u2500\x1b[0m\r\n");
}

TEST(RestoreRules, SavedDeckRowsOntoTheTabsThatCameBack) {
    using session::DeckCellSnapshot;
    using session::DeckRowSnapshot;
    session::DeckSnapshot saved;
    saved.rows = {
        DeckRowSnapshot{0.7f, {DeckCellSnapshot{1, 0.5f}, DeckCellSnapshot{3, 2.0f}}},  // saved tabs that were lost
        DeckRowSnapshot{1.0f, {}},                                                       // no cells
        DeckRowSnapshot{1.5f, {DeckCellSnapshot{0, 0.25f}, DeckCellSnapshot{9, 1.0f}, DeckCellSnapshot{2, 3.0f}}},
        DeckRowSnapshot{2.0f, {DeckCellSnapshot{0, 0.8f}}},                              // tab 0 again
    };
    // The index is the saved tab's number and the value its new id, empty for a tab that did not
    // come back. Row 0 refers to tabs 1 and 3, both lost, so it vanishes. Row 2 keeps tabs 0 and 2
    // as 11 and 13 and skips 9, which lies beyond the list.
    const std::vector<std::optional<deck::TabId>> ids{11, std::nullopt, 13, std::nullopt};
    const deck::Deck mapped = mapped_deck(saved, ids);
    ASSERT_EQ(mapped.rows.size(), 2u);
    EXPECT_EQ(mapped.rows[0].weight, 1.5f);  // weights as saved, a skipped cell's share not handed out
    ASSERT_EQ(mapped.rows[0].cells.size(), 2u);
    EXPECT_EQ(mapped.rows[0].cells[0].tab, 11u);
    EXPECT_EQ(mapped.rows[0].cells[0].weight, 0.25f);
    EXPECT_EQ(mapped.rows[0].cells[1].tab, 13u);
    EXPECT_EQ(mapped.rows[0].cells[1].weight, 3.0f);
    ASSERT_EQ(mapped.rows[1].cells.size(), 1u);
    EXPECT_EQ(mapped.rows[1].cells[0].tab, 11u);  // both places of one saved tab come through

    deck::Deck synced = mapped;
    // Tab 11 stands in both rows here, which mapped_deck allows and this call resolves.
    synced.sync_with_tabs(std::vector<deck::TabId>{11, 13});
    ASSERT_EQ(synced.rows.size(), 1u);  // the first place wins, the emptied row goes
    EXPECT_EQ(synced.rows[0].cells.size(), 2u);
    EXPECT_EQ(synced.rows[0].cells[0].tab, 11u);

    // With no ids every cell is skipped, and so every row.
    EXPECT_TRUE(mapped_deck(saved, {}).rows.empty());
    EXPECT_TRUE(mapped_deck(session::DeckSnapshot{}, ids).rows.empty());
}
