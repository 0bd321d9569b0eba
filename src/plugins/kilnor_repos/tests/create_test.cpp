/*
 * Runs kilnor.repo_create against a fake server and checks both sides of it: the request that goes
 * out and the sentence that comes back. Arguments are judged first, and a refused one leaves the
 * server without a request. Accepted ones become a single POST with a normalised JSON body, and
 * the reply is turned into a short report with clone and web addresses. A reply has to be queued
 * before the call that is to receive it.
 */
#include "plugins/kilnor_repos/create.hpp"
#include "plugins/kilnor_repos/tests/forge_fixture.hpp"

#include "base/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using CreateForge = kilnor_repos_test::Forge;
using testing_support::Response;

namespace {

// Both bodies are parsed so that spacing cannot make them differ. A parse failure is reported
// right here, because two broken texts would both become a default value and might compare equal.
base::json::Value created_json(const std::string& text) {
    auto value = base::json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : base::json::Value();
}

} // namespace

TEST(KilnorRepoCreate, EveryArgumentIsCheckedBeforeTheRequest) {
    struct Case {
        std::string args;
        std::string refusal;
    };
    const std::vector<Case> cases{
        {"{}", "missing `slug`"},
        {R"({"slug":"https://h/acme/web"})", "`slug` must be owner/name, not a URL"},
        {R"({"slug":"acme"})", "`slug` must be owner/name, got `acme`"},
        {R"({"slug":"acme/web","visibility":"secret"})",
         "`visibility` must be one of PRIVATE, INTERNAL, PUBLIC, got `secret`"},
        {R"({"slug":"acme/web","ecosystem":"pip"})",
         "`ecosystem` must be one of NPM, MAVEN, CARGO, OCI, GO, HOMEBREW, ZEMLAR, got `pip`"},
        {R"({"slug":"acme/web","default_branch":"refs/heads/main"})",
         "`default_branch` is a branch name like main, not a ref"},
        {R"({"slug":"acme/web","default_branch":"a..b"})", "`default_branch` is not a branch, tag or sha: `a..b`"},
        {R"({"slug":"acme/web","description":")" + std::string(2'001, 'd') + "\"}",
         "`description` is too long (2001 characters; at most 2000)"},
        {R"({"slug":"acme/web","display_name":")" + std::string(201, 'n') + "\"}",
         "`display_name` is too long (201 characters; at most 200)"},
    };
    // One forge serves the whole table without a queued reply, so the check after the loop covers
    // the cases together.
    CreateForge forge;
    for (const Case& c : cases)
        EXPECT_EQ(forge.said("kilnor.repo_create", c.args), c.refusal) << c.args;
    EXPECT_TRUE(forge.server.requests().empty());
}

TEST(KilnorRepoCreate, TheBodyCarriesTheChoicesPrivateUnlessAsked) {
    const std::string long_description(2'000, 'd');
    struct Case {
        std::string args;
        std::string body;
    };
    // Optional choices that are not given stay out of the body, except visibility. In the second
    // case outer blanks and `.git` are dropped, the fixed choices become upper case, and a
    // description of exactly 2,000 characters still passes.
    const std::vector<Case> cases{
        {R"({"slug":"acme/web"})", R"({"slug":"acme/web","visibility":"PRIVATE"})"},
        {R"({"slug":" acme/web.git ","visibility":" Public ","ecosystem":"zemlar","default_branch":"main",)"
         R"("display_name":" Web ","description":")" +
             long_description + "\"}",
         R"({"slug":"acme/web","visibility":"PUBLIC","displayName":"Web","description":")" + long_description +
             R"(","defaultBranch":"main","ecosystem":"ZEMLAR"})"},
    };
    for (const Case& c : cases) {
        CreateForge forge;
        forge.server.enqueue(Response::json(201, R"({"slug":"acme/web"})"));
        ASSERT_TRUE(forge.ask("kilnor.repo_create", c.args)) << c.args;
        const auto sent = forge.only_request();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/kilnor/api/repositories");
        EXPECT_EQ(created_json(sent.body), created_json(c.body)) << c.args;
    }
}

TEST(KilnorRepoCreate, TheAnswerNamesTheNewRepositoryAndItsAddresses) {
    CreateForge forge;
    forge.server.enqueue(
        Response::json(201, R"({"id":"r-77","slug":"acme/web","visibility":"PRIVATE","defaultBranch":"main"})"));
    EXPECT_EQ(forge.said("kilnor.repo_create", R"({"slug":"acme/web"})"),
              "created acme/web (PRIVATE, default branch main)\n"
              "id r-77\n"
              "clone: " +
                  forge.base() +
                  "/git/acme/web.git\n"
                  "web: " +
                  forge.base() + "/repositories/acme/web");
    // A reply without a slug: the one that was sent.
    forge.server.enqueue(
        Response::json(201, R"({"id":5,"slug":"  ","visibility":"INTERNAL","defaultBranch":"trunk"})"));
    // A slug of blanks counts as absent, and the addresses follow the fallback too. A numeric id
    // is printed just like a string one.
    EXPECT_EQ(forge.said("kilnor.repo_create", R"({"slug":"acme/site"})"),
              "created acme/site (INTERNAL, default branch trunk)\n"
              "id 5\n"
              "clone: " +
                  forge.base() +
                  "/git/acme/site.git\n"
                  "web: " +
                  forge.base() + "/repositories/acme/site");
    forge.server.enqueue(Response::json(404, R"({"message":"no such foundry"})"));
    EXPECT_EQ(forge.said("kilnor.repo_create", R"({"slug":"nobody/web"})"),
              "the owner (a foundry?) was not found, or you have no access to it (HTTP 404: no such foundry)");
    // A body of null is treated as empty. The status was 201, so the repository may exist, and the
    // answer warns against simply repeating the call.
    forge.server.enqueue(Response::json(201, "null"));
    EXPECT_EQ(forge.said("kilnor.repo_create", R"({"slug":"acme/web"})"),
              "kilnor answered the create with an empty body — the server may still have done it; check "
              "before trying again");
}
