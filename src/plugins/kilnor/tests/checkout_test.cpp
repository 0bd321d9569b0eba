#include "plugins/kilnor/checkout.hpp"
#include "plugins/kilnor/plugin_common.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tallowin::plugins::kilnor;

namespace {

constexpr const char* kCheckoutForge = "https://m.example/";

// A real checkout in a folder of its own.
struct Checkout : ::testing::Test {
    testing_support::TempDir dir{"kilnor-checkout"};

    void git(const std::vector<std::string>& args) {
        auto ran = git_run_in(dir.path(), args);
        ASSERT_TRUE(ran) << ran.error();
    }
    void commit() {
        dir.write("a.txt", "a\n");
        git({"add", "a.txt"});
        git({"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "one"});
    }
    void SetUp() override { git({"init", "-q", "-b", "main"}); }
};

} // namespace

TEST_F(Checkout, NamesTheForgeRemoteOriginFirstAndSaysWhenThereIsNone) {
    auto none = read_checkout(dir.path(), kCheckoutForge);
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().ends_with(" has no git remote on this Meridel's kilnor "
                                       "(https://m.example/kilnor/git/<owner>/<name>; it has no remotes)"))
        << none.error();

    git({"remote", "add", "up", "https://elsewhere.example/o/n.git"});
    git({"remote", "add", "fork", "https://m.example/kilnor/git/me/n.git"});
    git({"remote", "add", "origin", "https://m.example/kilnor/git/acme/tool"});
    auto info = read_checkout(dir.path(), kCheckoutForge);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->repository, "acme/tool");
    EXPECT_EQ(info->remote, "origin");
    EXPECT_EQ(info->branch, "main");
    EXPECT_EQ(info->head, std::nullopt); // no commit yet

    // The repository both forge plug-ins infer `repo` from.
    EXPECT_EQ(checkout_repository()(dir.path(), kCheckoutForge), "acme/tool");

    git({"remote", "remove", "origin"});
    EXPECT_EQ(read_checkout(dir.path(), kCheckoutForge)->repository, "me/n");
    git({"remote", "remove", "fork"});
    auto elsewhere = read_checkout(dir.path(), kCheckoutForge);
    ASSERT_FALSE(elsewhere);
    EXPECT_TRUE(elsewhere.error().ends_with("; its remotes: up)")) << elsewhere.error();
}

TEST_F(Checkout, ADetachedHeadHasNoBranchAndGitsSilenceIsWorded) {
    git({"remote", "add", "origin", "https://m.example/kilnor/git/acme/tool.git"});
    commit();
    auto head = git_run_in(dir.path(), {"rev-parse", "HEAD"});
    ASSERT_TRUE(head);
    git({"checkout", "-q", "--detach"});
    auto info = read_checkout(dir.path(), kCheckoutForge);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->branch, std::nullopt);
    EXPECT_EQ(info->head, *head);

    EXPECT_EQ(git_run_in(dir.path(), {"diff", "--quiet", "--no-index", "a.txt", "/dev/null"}).error(),
              "git diff --quiet --no-index a.txt /dev/null failed (exit code: 1)");
    EXPECT_TRUE(is_ancestor(dir.path(), *head, *head));
    std::string upper = *head;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_ancestor(dir.path(), upper, *head));
    EXPECT_FALSE(is_ancestor(dir.path(), head->substr(0, 7), *head));
    EXPECT_FALSE(is_ancestor(dir.path(), std::string(40, 'f'), *head));
}
