#include "plugins/kilnor/repo_arg.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kilnor = tallowin::plugins::kilnor;
using base::json::Value;

namespace {

constexpr std::string_view kBase = "https://meridel.example.com";

std::string answer(const base::Result<std::string>& result) { return result ? *result : result.error().message; }

std::string shape_error(std::string_view text) { return "`repo` must be owner/name, got `" + std::string(text) + "`"; }
std::string url_error(std::string_view text) {
    return "`repo` is a URL that is not this Meridel's kilnor (`" + std::string(text) + "`) — pass owner/name";
}

Value repo_arg(Value value) {
    Value object = Value::object();
    object.set("repo", std::move(value));
    return object;
}

} // namespace

TEST(ParseRepo, AcceptsOwnerSlashNameInItsUsualSpellings) {
    for (const char* text : {"acme/widgets", "acme/widgets.git", "acme/widgets.GIT", "/acme/widgets/", " /acme/widgets/ ",
                             "https://meridel.example.com/kilnor/git/acme/widgets.git",
                             "https://meridel.example.com/kilnor/git/acme/widgets/",
                             "https://user:secret@MERIDEL.Example.COM:443/kilnor/git/acme/widgets.git",
                             "http://meridel.example.com/kilnor/git/acme/widgets?x=1#top"})
        EXPECT_EQ(answer(kilnor::parse_repo(text, kBase)), "acme/widgets") << text;
    std::string owner100(100, 'o');
    EXPECT_EQ(answer(kilnor::parse_repo(owner100 + "/n", kBase)), owner100 + "/n");
    EXPECT_EQ(answer(kilnor::parse_repo("Acme.Co/my_repo-2", kBase)), "Acme.Co/my_repo-2");
}

TEST(ParseRepo, RefusesOtherShapes) {
    std::string owner101(101, 'o');
    for (const std::string& text : {std::string("acme"), std::string("acme/.git"), std::string("a/b/c"),
                                    std::string("acme/.."), std::string("./widgets"), std::string("a b/c"),
                                    std::string("a+b/c"), std::string("//"), owner101 + "/n"})
        EXPECT_EQ(answer(kilnor::parse_repo(text, kBase)), shape_error(text)) << text;
    std::string long_text(130, 'x');
    EXPECT_EQ(answer(kilnor::parse_repo(long_text, kBase)), shape_error(std::string(120, 'x') + "…"));
}

TEST(ParseRepo, RefusesUrlsOutsideTheForgesGitArea) {
    for (const char* text : {"https://evil.example.com/kilnor/git/acme/widgets.git",
                             "https://meridel.example.com:8443/kilnor/git/acme/widgets.git",
                             "https://meridel.example.com/kilnor/acme/widgets", // the web page
                             "https://meridel.example.com/kilnor/git/acme/widgets/extra",
                             "https://meridel.example.com/kilnor/git/acme",
                             "http://meridel.example.com:443/kilnor/git/acme/widgets", "ssh://meridel.example.com/kilnor/git/a/b"})
        EXPECT_EQ(answer(kilnor::parse_repo(text, kBase)), url_error(text)) << text;
}

TEST(ParseRepo, HonoursAPathPrefixOfTheBase) {
    for (std::string_view base : {"https://m.example.com/forge", "https://m.example.com/forge/"}) {
        EXPECT_EQ(answer(kilnor::parse_repo("https://m.example.com/forge/kilnor/git/acme/w", base)), "acme/w");
        EXPECT_EQ(answer(kilnor::parse_repo("https://m.example.com/kilnor/git/acme/w", base)),
                  url_error("https://m.example.com/kilnor/git/acme/w"));
    }
}

TEST(ResolveRepo, TakesTheArgumentOrAsksTheCheckout) {
    int asked = 0;
    kilnor::CheckoutRepo checkout = [&](const std::filesystem::path& folder, std::string_view) -> base::Result<std::string> {
        ++asked;
        if (folder == "/work/widgets") return "acme/widgets";
        return base::fail("/tmp is not inside a git checkout (fatal: not a git repository)");
    };
    EXPECT_EQ(answer(kilnor::resolve_repo(repo_arg(" acme/gadgets.git "), "/work/widgets", kBase, checkout)),
              "acme/gadgets");
    EXPECT_EQ(answer(kilnor::resolve_repo(repo_arg(5), "/work/widgets", kBase, checkout)),
              "`repo` must be a string, got a number");
    EXPECT_EQ(answer(kilnor::resolve_repo(Value::object(), std::nullopt, kBase, checkout)),
              "no `repo` given and no working directory to infer it from — pass `repo` as owner/name");
    EXPECT_EQ(asked, 0) << "no git without a folder";

    EXPECT_EQ(answer(kilnor::resolve_repo(repo_arg("  "), "/work/widgets", kBase, checkout)), "acme/widgets");
    EXPECT_EQ(answer(kilnor::resolve_repo(Value::object(), "/tmp", kBase, checkout)),
              "no `repo` given and /tmp is not inside a git checkout (fatal: not a git repository) — pass `repo` as "
              "owner/name");
    EXPECT_EQ(asked, 2);
}

