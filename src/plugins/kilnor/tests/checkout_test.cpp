/*
 * Runs read_checkout, is_ancestor and checkout_repository against a real repository that git makes
 * in a temporary folder. SetUp leaves an empty repository on main, and each test adds the remotes
 * and commits it needs. The remotes are only recorded as URLs and nothing is fetched from them.
 * The last test passes in confiners that record or refuse commands, to show that git runs through
 * them.
 */
#include "plugins/kilnor/checkout.hpp"
#include "plugins/kilnor/plugin_common.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <vector>

using namespace tallowin::plugins::kilnor;

namespace {

constexpr const char* kCheckoutForge = "https://m.example/";

// A real checkout in a folder of its own.
struct Checkout : ::testing::Test {
    testing_support::TempDir dir{"kilnor-checkout"};

    // A failed ASSERT_TRUE returns from this helper only; the test that called it carries on with
    // the failure recorded.
    void git(const std::vector<std::string>& args) {
        auto ran = git_run_in(dir.path(), args, {});
        ASSERT_TRUE(ran) << ran.error();
    }
    void commit() {
        dir.write("a.txt", "a\n");
        git({"add", "a.txt"});
        // The identity is given on the command line, so the commit works where git has no user
        // configured.
        git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "one"});
    }
    // Naming the branch keeps the test independent of the machine's init.defaultBranch setting.
    void SetUp() override { git({"init", "-q", "-b", "main"}); }
};

} // namespace

TEST_F(Checkout, NamesTheForgeRemoteOriginFirstAndSaysWhenThereIsNone) {
    auto none = read_checkout(dir.path(), kCheckoutForge, {});
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().ends_with(" has no git remote on this Meridel's kilnor "
                                       "(https://m.example/kilnor/git/<owner>/<name>; it has no remotes)"))
        << none.error();

    git({"remote", "add", "up", "https://elsewhere.example/o/n.git"});
    git({"remote", "add", "fork", "https://m.example/kilnor/git/me/n.git"});
    // origin is added last, after another remote on the same forge, so getting acme/tool shows
    // that the name decides and not the order of adding. Its URL has no ".git" while fork's has
    // one, and both give a bare name.
    git({"remote", "add", "origin", "https://m.example/kilnor/git/acme/tool"});
    auto info = read_checkout(dir.path(), kCheckoutForge, {});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->repository, "acme/tool");
    EXPECT_EQ(info->remote, "origin");
    EXPECT_EQ(info->branch, "main");
    EXPECT_EQ(info->head, std::nullopt); // no commit yet

    // The repository both forge plug-ins infer `repo` from.
    EXPECT_EQ(checkout_repository({})(dir.path(), kCheckoutForge), "acme/tool");

    git({"remote", "remove", "origin"});
    EXPECT_EQ(read_checkout(dir.path(), kCheckoutForge, {})->repository, "me/n");
    git({"remote", "remove", "fork"});
    auto elsewhere = read_checkout(dir.path(), kCheckoutForge, {});
    ASSERT_FALSE(elsewhere);
    // The remaining remote is on another host, so it is not used, but the error names it.
    EXPECT_TRUE(elsewhere.error().ends_with("; its remotes: up)")) << elsewhere.error();
}

TEST_F(Checkout, ADetachedHeadHasNoBranchAndGitsSilenceIsWorded) {
    git({"remote", "add", "origin", "https://m.example/kilnor/git/acme/tool.git"});
    commit();
    auto head = git_run_in(dir.path(), {"rev-parse", "HEAD"}, {});
    ASSERT_TRUE(head);
    git({"checkout", "-q", "--detach"});
    auto info = read_checkout(dir.path(), kCheckoutForge, {});
    ASSERT_TRUE(info) << info.error();
    // A detached HEAD points straight at a commit, so there is no branch name to give although the
    // head is known.
    EXPECT_EQ(info->branch, std::nullopt);
    EXPECT_EQ(info->head, *head);

    // With --quiet git prints nothing and exits with 1 when the files differ, so the error is made
    // from the command and the exit code.
    EXPECT_EQ(git_run_in(dir.path(), {"diff", "--quiet", "--no-index", "a.txt", "/dev/null"}, {}).error(),
              "git diff --quiet --no-index a.txt /dev/null failed (exit code: 1)");
    EXPECT_TRUE(is_ancestor(*info, *head, *head));
    std::string upper = *head;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The hash may be in upper case but must be whole: the first 7 characters are refused though
    // they come from a real commit, and forty times "f" is whole but names no commit here.
    EXPECT_TRUE(is_ancestor(*info, upper, *head));
    EXPECT_FALSE(is_ancestor(*info, head->substr(0, 7), *head));
    EXPECT_FALSE(is_ancestor(*info, std::string(40, 'f'), *head));
}

TEST_F(Checkout, EveryGitOfACheckoutRunsThroughItsConfiner) {
    git({"remote", "add", "origin", "https://m.example/kilnor/git/acme/tool.git"});
    commit();
    std::vector<std::string> seen;
    const tallowin::plugins::util::ChildConfiner passing = [&](const tallowin::plugins::util::ChildCommand& command) {
        // The git subcommand is the third argument; two others stand before it.
        seen.push_back(command.args.size() > 2 ? command.args[2] : std::string());
        EXPECT_EQ(command.working_dir, dir.path());
        return std::expected<tallowin::plugins::util::ChildCommand, std::string>(command);
    };
    auto info = read_checkout(dir.path(), kCheckoutForge, passing);
    ASSERT_TRUE(info) << info.error();
    ASSERT_TRUE(info->head);
    EXPECT_TRUE(is_ancestor(*info, *info->head, *info->head));
    // The first four come from read_checkout. merge-base comes from is_ancestor, which is handed
    // no confiner here, so the checkout info must carry it.
    EXPECT_EQ(seen, (std::vector<std::string>{"rev-parse", "remote", "symbolic-ref", "rev-parse", "merge-base"}));
    EXPECT_EQ(checkout_repository(passing)(dir.path(), kCheckoutForge), "acme/tool");

    // Where the command cannot be confined, git does not run and the reason is said.
    const tallowin::plugins::util::ChildConfiner refusing = [](const tallowin::plugins::util::ChildCommand&) {
        return std::expected<tallowin::plugins::util::ChildCommand, std::string>(
            std::unexpected(std::string("no sandbox can be made: bwrap is not installed")));
    };
    auto refused = read_checkout(dir.path(), kCheckoutForge, refusing);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().ends_with("is not inside a git checkout (no sandbox can be made: bwrap is not installed)"))
        << refused.error();
}
