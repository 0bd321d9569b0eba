/*
 * Creates a repository in two stages: the arguments are checked and gathered into a JSON body, and
 * only a complete body is posted. A bad argument therefore ends the verb before the forge is
 * contacted. The answer is built from the forge's reply, with the requested slug standing in when
 * the reply has none.
 */
#include "plugins/kilnor_repos/create.hpp"

#include "plugins/kilnor_repos/browse/common.hpp"

#include <fmt/format.h>

#include <array>

namespace tallowin::plugins::kilnor_repos {
namespace {

// The accepted spellings for `visibility`; creation_body falls back to the first of them by name.
constexpr std::array<std::string_view, 3> kVisibilities{"PRIVATE", "INTERNAL", "PUBLIC"};
constexpr std::array<std::string_view, 7> kEcosystems{"NPM", "MAVEN", "CARGO", "OCI", "GO", "HOMEBREW", "ZEMLAR"};
constexpr std::size_t kRepoDescriptionChars = 2'000;
constexpr std::size_t kRepoDisplayNameChars = 200;

// The repository parser's sentence, about the argument this verb calls `slug`.
std::string about_slug(std::string sentence) {
    // The backquotes are part of the match, so the word repo elsewhere in the sentence, or inside
    // a name, stays as it is.
    util::replace_all(sentence, "`repo`", "`slug`");
    return sentence;
}

base::Result<base::json::Value> creation_body(const KilnorApi& api, const base::json::Value& args) {
    const std::string slug = TALLOWIN_TRY(util::args::req_str(args, "slug"));
    // Tested before parse_repo, which is also handed the forge's address, so a URL gets this plain
    // refusal whatever the parser would make of it.
    if (slug.find("://") != std::string::npos) return base::fail(std::string("`slug` must be owner/name, not a URL"));
    auto owner_name = kilnor::parse_repo(slug, api.meridel_url);
    if (!owner_name) return base::fail(about_slug(std::move(owner_name).error().message));
    auto description = TALLOWIN_TRY(arg_str_capped(args, "description", kRepoDescriptionChars));
    auto display_name = TALLOWIN_TRY(arg_str_capped(args, "display_name", kRepoDisplayNameChars));
    auto visibility = TALLOWIN_TRY(util::args::opt_choice(args, "visibility", kVisibilities));
    std::optional<std::string> branch = TALLOWIN_TRY(util::args::opt_str(args, "default_branch"));
    if (branch) {
        branch = TALLOWIN_TRY(validate_ref_path("default_branch", *branch));
        // With this test refs/heads/main is refused, while main goes on into the body.
        if (branch->starts_with("refs/"))
            return base::fail(std::string("`default_branch` is a branch name like main, not a ref"));
    }
    auto ecosystem = TALLOWIN_TRY(util::args::opt_choice(args, "ecosystem", kEcosystems));

    base::json::Value body = base::json::Value::object();
    // Set on every successful path: repo_create reads it back and dereferences it as a string
    // without a check.
    body.set("slug", *owner_name);
    // Sent even when not asked for, so the outcome does not hang on the forge's own default. The
    // optional fields below are left out of the body when absent.
    body.set("visibility", visibility.value_or("PRIVATE"));
    if (display_name) body.set("displayName", *display_name);
    if (description) body.set("description", *description);
    if (branch) body.set("defaultBranch", *branch);
    if (ecosystem) body.set("ecosystem", *ecosystem);
    return body;
}

} // namespace

Answer repo_create(const KilnorApi& api, const base::json::Value& args) {
    auto body = creation_body(api, args);
    if (!body) return refused(body.error());
    auto created = post_repository(api, *body);
    if (!created) return std::unexpected(note_error(std::move(created).error(), "the owner (a foundry?)"));
    // A reply without its slug still names the repository that was asked for.
    const std::string slug = given(created->slug) ? created->slug : *body->find("slug")->as_string();
    // Only the displayed slug is cut to 120 characters; the clone and web addresses are made from
    // the whole one, since a shortened address would lead nowhere.
    return fmt::format("created {} ({}, default branch {})\nid {}\nclone: {}\nweb: {}", util::one_line(slug, 120),
                       util::one_line(created->visibility, 12), util::one_line(created->default_branch, 60),
                       util::one_line(created->id, 40), api.git_url(slug), api.repository_url(slug));
}

} // namespace tallowin::plugins::kilnor_repos
