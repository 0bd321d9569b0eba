#include "agents/claude/shell_scan.hpp"

#include <gtest/gtest.h>

namespace tallowin::claude {
namespace {

TEST(ShellScan, FindsGitCommitsAndPushes) {
    struct Case {
        const char* line;
        bool expected;
    };
    const Case cases[] = {
        {"git commit -m 'fix'", true},
        {"git push origin main", true},
        {"git status", false},
        {"git -C repo commit -m x", true},
        {"git --git-dir .git push", true},
        {"git -c user.name=x commit", true},
        {"git --no-pager log", false},
        {"git -C", false},
        {"cd repo && git push", true},
        {"ls; git commit -am x", true},
        {"git add -A && git commit -m x", true},
        {"FOO=1 git push", true},
        {"env git push", true},
        {"nohup git push &", true},
        {"time git commit", true},
        {"/usr/bin/git commit", true},
        {"echo git commit", false},
        {"sudo git push", false},
        {"echo \"git commit\"", false},
        {"# git commit", false},
        {"git push # and more", true},
        {"cat <<EOF\ngit commit\nEOF", false},
        {"cat <<-EOF\ngit commit\n\tEOF", false},
        {"cat <<'EOF' > notes\ngit commit\nEOF\ngit push", true},
        {"cat <<EOF\ngit commit", false},
        {"git \\\npush", true},
        {"x=$(git commit)", true},
        {"echo \"$(git commit)\"", false},
        {"git '' commit", false},
        {"'git' commit", true},
        {"\"FOO=1\" git push", false},
        {"FOO=\"a b\" git push", true},
        {"git log 2>&1 | tail", false},
        {"git commit 2>&1 | tail", true},
        {"grep x <<< 'git commit'", false},
        {"command git push", true},
        {"if git push; then echo ok; fi", true},
        {"echo 'unbalanced git commit", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runs_git_commit_or_push(c.line), c.expected) << c.line;
}

TEST(ShellScan, CutsWordsAsTheShellDoes) {
    const auto commands = shell_commands("a\\ b \"c\\\"d\" 'e'f 2>&1 && g");
    ASSERT_EQ(commands.size(), 2U);
    ASSERT_EQ(commands[0].size(), 4U);
    EXPECT_EQ(commands[0][0].text, "a b");
    EXPECT_EQ(commands[0][0].quote_at, 1U);
    EXPECT_EQ(commands[0][1].text, "c\"d");
    EXPECT_EQ(commands[0][2].text, "ef");
    EXPECT_TRUE(commands[0][2].quoted);
    EXPECT_EQ(commands[0][3].text, "2>&1");
    EXPECT_FALSE(commands[0][3].quoted);
    EXPECT_EQ(commands[1][0].text, "g");
}

} // namespace
} // namespace tallowin::claude
