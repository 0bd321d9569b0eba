#include "plugins/kilnor_vibes/git/credential.hpp"
#include "plugins/kilnor_vibes/git/pat.hpp"
#include "plugins/kilnor_vibes/git/remote.hpp"
#include "plugins/kilnor_vibes/plugin.hpp"

#include "plugins/kilnor/checkout.hpp"

#include "base/base64.hpp"
#include "hub/tests/support.hpp"
#include "platform/process_list.hpp"
#include "testing/git_http_server.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tallowin::plugins::kilnor_vibes;
using tallowin::plugins::kilnor::CheckoutInfo;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPushToken = "tok-Zq81-push";

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// A loopback forge, the operator's real checkout and a private runtime folder.
struct PushForge : ::testing::Test {
    testing_support::TempDir runtime{"push-runtime"};
    hub_test::EnvGuard runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
    testing_support::TempDir work{"push-checkout"};
    testing_support::GitHttpServer forge{kPushToken};
    fs::path bare = forge.create("o", "n");
    GitSettings git;
    PatSession session{forge.base_url(), kPushToken, "ann"};

    void run(const fs::path& folder, const std::vector<std::string>& args) {
        // The setup clones from the forge's folder, which the plug-in's own reads never may.
        std::vector<std::string> full = {"-c", "user.name=T", "-c", "user.email=t@example.com", "-c",
                                         "protocol.allow=always"};
        full.insert(full.end(), args.begin(), args.end());
        auto ran = tallowin::plugins::kilnor::git_run_in(folder, full, {});
        ASSERT_TRUE(ran) << ran.error();
    }
    std::string commit(const fs::path& folder, std::string_view file) {
        std::ofstream(folder / file) << file << "\n";
        run(folder, {"add", std::string(file)});
        run(folder, {"commit", "-q", "-m", std::string(file)});
        return testing_support::git_in(folder, {"rev-parse", "HEAD"});
    }
    fs::path checkout(std::string_view name) {
        const fs::path folder = work / name;
        fs::create_directories(folder);
        run(folder, {"init", "-q", "-b", "main"});
        return folder;
    }
    PatOrigin origin() {
        auto got = pat_origin(forge.base_url(), "o/n");
        EXPECT_TRUE(got) << got.error();
        return got.value_or(PatOrigin{});
    }
    CheckoutInfo info(const fs::path& folder) {
        return {"o/n", "origin", folder, testing_support::git_in(folder, {"symbolic-ref", "--short", "HEAD"}),
                testing_support::git_in(folder, {"rev-parse", "HEAD"})};
    }
};

} // namespace

TEST_F(PushForge, PushesTheBranchWithTheTokenInAPrivateFileThatIsGoneAfter) {
    const fs::path co = checkout("co");
    const std::string head = commit(co, "a.txt");
    std::mutex m;
    std::vector<std::string> seen; // what the runtime folder held while git talked to the forge
    forge.on_request([&](const testing_support::RecordedRequest&) {
        std::lock_guard lock(m);
        for (const auto& entry : fs::directory_iterator(runtime.path())) {
            const auto folder_mode = fs::status(entry.path()).permissions() & fs::perms::all;
            const auto file_mode = fs::status(entry.path() / "pat").permissions() & fs::perms::all;
            std::ifstream in(entry.path() / "pat");
            std::string content((std::istreambuf_iterator<char>(in)), {});
            seen.push_back(fmt::format("{} {:o} {:o} {}", entry.path().filename().string().substr(0, 13),
                                       static_cast<int>(folder_mode), static_cast<int>(file_mode), content));
        }
    });

    auto pushed = git_push_branch(git, co, origin(), "feat", head, session);
    ASSERT_TRUE(pushed) << pushed.error();
    EXPECT_EQ(forge.tip("o", "n", "feat"), head);
    EXPECT_GT(forge.authorized(), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::string("tallowin-git- 700 600 ") + kPushToken);
    EXPECT_TRUE(entries_of(runtime.path()).empty());
    for (const auto& request : forge.requests())
        EXPECT_EQ(request.target.find(kPushToken), std::string::npos) << request.target;
}

TEST_F(PushForge, AWrongTokenFailsInGitsWordsWithoutTheTokenAndAsksNobodyElse) {
    const fs::path co = checkout("co");
    const std::string head = commit(co, "a.txt");
    // Would leave a marker if git asked any other credential source.
    const fs::path marker = work / "asked";
    const fs::path asker = work.write("askpass.sh", "#!/bin/sh\necho asked > '" + marker.string() + "'\necho x\n");
    fs::permissions(asker, fs::perms::owner_all);
    const fs::path config = work.write("gitconfig", "[credential]\n\thelper = \"!f() { echo asked > '" +
                                                         marker.string() + "'; }; f\"\n");
    hub_test::EnvGuard elsewhere({{"GIT_ASKPASS", asker.string()}, {"SSH_ASKPASS", asker.string()},
                                  {"GIT_CONFIG_GLOBAL", config.string()}});
    const std::string wrong = "tok-wrong-Q7";
    const PatSession wrong_session{forge.base_url(), wrong, "ann"};

    auto pushed = git_push_branch(git, co, origin(), "feat", head, wrong_session);
    ASSERT_FALSE(pushed);
    const std::string prefix =
        fmt::format("git push of `feat` to kilnor ({}/kilnor/git/o/n.git) failed: ", forge.base_url());
    EXPECT_TRUE(pushed.error().starts_with(prefix)) << pushed.error();
    EXPECT_TRUE(pushed.error().ends_with(" — nothing was opened")) << pushed.error();
    EXPECT_EQ(pushed.error().find(wrong), std::string::npos);
    EXPECT_EQ(pushed.error().find(base::encode_base64("ann:" + wrong)), std::string::npos);
    EXPECT_EQ(forge.tip("o", "n", "feat"), "");

    // A helper scoped to another host answers nothing: git must then give up, not ask around.
    PatOrigin other = origin();
    other.host = "elsewhere.example";
    EXPECT_FALSE(git_push_branch(git, co, other, "feat", head, session));
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(entries_of(runtime.path()).empty());
}

TEST_F(PushForge, APushPastItsTimeIsStoppedAndLeavesNoToken) {
    const fs::path co = checkout("co");
    const std::string head = commit(co, "a.txt");
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    forge.on_request([&](const testing_support::RecordedRequest&) {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    });
    git.timeout = std::chrono::milliseconds(1'500);
    auto pushed = git_push_branch(git, co, origin(), "feat", head, session);
    {
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    ASSERT_FALSE(pushed);
    EXPECT_TRUE(pushed.error().contains("did not finish within")) << pushed.error();
    EXPECT_TRUE(entries_of(runtime.path()).empty());
}

TEST_F(PushForge, CredentialFoldersTakeTheNextFreeNameAndStaleOnesGo) {
    int asked = 0;
    const CredentialNames names{runtime.path(), [&] { return "cred-" + std::to_string(asked++); }};
    fs::create_directory(runtime / "cred-0");
    {
        auto credential = prepare_pat_credential("abc", names);
        ASSERT_TRUE(credential) << credential.error();
        EXPECT_EQ(credential->folder().filename(), "cred-1");
        std::ifstream in(credential->file());
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "abc");
    }
    EXPECT_FALSE(fs::exists(runtime / "cred-1"));

    for (int n = 2; n < 6; ++n) fs::create_directory(runtime / ("cred-" + std::to_string(n)));
    auto taken = prepare_pat_credential("abc", names);
    ASSERT_FALSE(taken);
    EXPECT_TRUE(taken.error().starts_with("could not prepare git's credential for kilnor: ")) << taken.error();

    // The default names differ from one call to the next.
    auto first = prepare_pat_credential("abc");
    auto second = prepare_pat_credential("abc");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->folder(), second->folder());
    EXPECT_EQ(first->folder().parent_path(), runtime.path());

    std::uint32_t dead = 4'000'000;
    while (tallowin::platform::process_alive(dead)) --dead;
    const fs::path stale = runtime / fmt::format("tallowin-git-{}-5-0", dead);
    const fs::path live = runtime / fmt::format("tallowin-git-{}-5-0", ::getpid());
    fs::create_directory(stale);
    std::ofstream(stale / "pat") << "old";
    fs::create_directory(live);
    KilnorVibesPlugin built; // the plug-in sweeps as it is made
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
}

TEST_F(PushForge, MergeBaseFetchesTheTargetOnlyWhenTheCheckoutLacksIt) {
    // The forge's main moved on after the operator branched.
    const fs::path upstream = checkout("upstream");
    const std::string root = commit(upstream, "root.txt");
    run(upstream, {"push", "-q", bare.string(), "main"});
    const fs::path co = work / "co";
    run(work.path(), {"clone", "-q", bare.string(), co.string()});
    run(co, {"checkout", "-q", "-b", "feat"});
    const std::string head = commit(co, "feat.txt");
    const std::string moved = commit(upstream, "more.txt");
    run(upstream, {"push", "-q", bare.string(), "main"});
    const CheckoutInfo here = info(co);

    const auto present = git_fetch_for_merge_base(git, &here, {head, "feat", "main", root, "o/n"}, session);
    EXPECT_EQ(present.base, root);
    EXPECT_FALSE(present.note);
    EXPECT_EQ(forge.requests().size(), 0u);

    const auto fetched = git_fetch_for_merge_base(git, &here, {head, "feat", "main", moved, "o/n"}, session);
    EXPECT_EQ(fetched.base, root);
    EXPECT_FALSE(fetched.note) << *fetched.note;
    EXPECT_GT(forge.authorized(), 0);
    EXPECT_TRUE(entries_of(runtime.path()).empty());

    const auto none = git_fetch_for_merge_base(git, nullptr, {head, "feat", "main", moved, "o/n"}, session);
    EXPECT_EQ(none.base, moved);
    EXPECT_FALSE(none.note);

    const fs::path alone = checkout("alone");
    const std::string lonely = commit(alone, "other.txt");
    const CheckoutInfo unrelated = info(alone);
    const auto apart = git_fetch_for_merge_base(git, &unrelated, {lonely, "feat", "main", moved, "o/n"}, session);
    EXPECT_EQ(apart.base, moved);
    EXPECT_EQ(apart.note.value_or(""),
              "base: found no common history of `feat` and `main` here; used kilnor's tip of `main`");
}

TEST_F(PushForge, MergeBaseSaysWhyItCouldNotFetch) {
    const fs::path co = checkout("co");
    const std::string head = commit(co, "a.txt");
    const CheckoutInfo here = info(co);
    const std::string tip(40, 'a');
    const std::string fallback = "; used kilnor's tip of `main` — kilnor works out the live merge-base itself";

    const PatSession plain{"http://a.example", kPushToken, "ann"};
    const auto refused = git_fetch_for_merge_base(git, &here, {head, "feat", "main", tip, "o/n"}, plain);
    EXPECT_EQ(refused.base, tip);
    EXPECT_EQ(refused.note.value_or(""),
              "base: could not fetch `main` to find where `feat` forked (not pushing with the Meridel PAT: this "
              "Meridel's origin `http://a.example` is plain http, which would carry the PAT in the clear — push "
              "`o/n`'s branch yourself, then ask again)" + fallback);

    // A git that fails without a word.
    const fs::path bin = work / "bin";
    fs::create_directories(bin);
    const fs::path fake = work.write("bin/git", "#!/bin/sh\nfor a; do [ \"$a\" = fetch ] && exit 1; done\n"
                                                "exec /usr/bin/git \"$@\"\n");
    fs::permissions(fake, fs::perms::owner_all);
    hub_test::EnvGuard path("PATH", bin.string() + ":" + std::getenv("PATH"));
    const auto silent = git_fetch_for_merge_base(git, &here, {head, "feat", "main", tip, "o/n"}, session);
    EXPECT_EQ(silent.note.value_or(""), "base: could not fetch `main` to find where `feat` forked ()" + fallback);
    EXPECT_TRUE(entries_of(runtime.path()).empty());
}

TEST_F(PushForge, LocalHeadIsHeadForTheCurrentBranchElseItsRef) {
    const CheckoutInfo nowhere{"o/n", "origin", work / "no-such-folder", "feat", std::string(40, 'c')};
    EXPECT_EQ(local_branch_head(nowhere, "feat").value_or(""), std::string(40, 'c'));
    EXPECT_FALSE(local_branch_head(nowhere, "other"));

    const fs::path co = checkout("co");
    const std::string first = commit(co, "a.txt");
    run(co, {"branch", "side"});
    commit(co, "b.txt");
    EXPECT_EQ(local_branch_head(info(co), "side").value_or(""), first);
    EXPECT_FALSE(local_branch_head(info(co), "only-on-forge"));
}
