#include "plugins/kilnor_repos/browse/common.hpp"
#include "plugins/kilnor_repos/browse/verbs.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <vector>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::size_t kQueryChars = 200;
constexpr std::uint64_t kDefaultRepos = 30;
constexpr std::uint64_t kMostRepos = 100;

std::string ecosystem_word(std::string_view ecosystem) {
    return platform::text::ascii_lower(util::one_line(ecosystem, 12));
}

std::string list_line(const records::Repository& r) {
    std::vector<std::string> tags{util::one_line(r.visibility, 12)};
    if (given(r.ecosystem)) tags.push_back(ecosystem_word(r.ecosystem));
    if (given(r.default_branch)) tags.push_back("default " + util::one_line(r.default_branch, 40));
    if (r.archived) tags.emplace_back("archived");
    if (r.is_mirror) tags.emplace_back("mirror");
    std::string line = fmt::format("{} ({})", util::one_line(r.slug, 120), fmt::join(tags, ", "));
    const std::string_view shown_name = base::trim(r.display_name);
    const std::size_t slash = r.slug.find('/');
    const std::string_view name_part =
        slash == std::string::npos ? std::string_view(r.slug) : std::string_view(r.slug).substr(slash + 1);
    if (!shown_name.empty() && shown_name != r.slug && shown_name != name_part)
        line += " \u201C" + util::one_line(shown_name, 60) + "\u201D";
    if (given(r.description)) line += " — " + util::one_line(base::trim(*r.description), 110);
    return line;
}

} // namespace

bool matches_query(const records::Repository& repository, std::string_view lowered_query) {
    const auto holds = [&](std::string_view text) {
        return util::lower_full(text).find(lowered_query) != std::string::npos;
    };
    return holds(repository.slug) || holds(repository.display_name) ||
           holds(repository.description.value_or(std::string()));
}

Answer repos(const KilnorApi& api, const base::json::Value& args) {
    auto foundry = foundry_arg(args);
    if (!foundry) return refused(foundry.error());
    auto query = arg_str_capped(args, "query", kQueryChars);
    if (!query) return refused(query.error());
    auto limit = util::args::opt_u64(args, "limit", kDefaultRepos, kMostRepos);
    if (!limit) return refused(limit.error());
    const std::size_t shown = std::max<std::uint64_t>(*limit, 1);

    std::string path = "/repositories";
    if (*foundry) path += "?foundry=" + util::percent_encode_segment(**foundry);
    auto list = util::required(get_json<std::vector<records::Repository>>(api, path));
    if (!list)
        return std::unexpected(note_error(std::move(list).error(), *foundry ? fmt::format("foundry `{}`", **foundry)
                                                                            : std::string("the repository list")));
    std::vector<records::Repository> kept = std::move(*list);
    // A repository is named by its slug: one without is none to show.
    std::erase_if(kept, [](const records::Repository& r) { return !given(r.slug); });
    std::string suffix;
    if (*foundry) suffix += fmt::format(" in foundry `{}`", **foundry);
    if (*query) {
        const std::string lowered = util::lower_full(**query);
        std::erase_if(kept, [&](const records::Repository& r) { return !matches_query(r, lowered); });
        suffix += fmt::format(" matching `{}`", util::one_line(**query, 60));
    }
    if (kept.empty()) return fmt::format("no repositories{} that you can see", suffix);

    std::string out = fmt::format("{}{}:\n", counted(kept.size(), "repository", "repositories"), suffix);
    for (std::size_t i = 0; i < std::min(kept.size(), shown); ++i) out += "- " + list_line(kept[i]) + "\n";
    if (kept.size() > shown)
        out += fmt::format("(+{} more — raise `limit` or filter with `query`)", kept.size() - shown);
    return out;
}

namespace {

std::string counts_text(const records::NavCounts& c) {
    std::string issues;
    if (platform::text::equal_ignoring_ascii_case(c.issues_mode, "briskel")) issues = "issues live in briskel";
    else if (c.issues_open) issues = counted(*c.issues_open, "open improvement", "open improvements");
    else issues = "improvements: ?";
    const std::string specs = counted(c.specs_needing_attention, "spec needs attention", "specs need attention");
    const std::string builds = c.has_build_system
                                   ? counted(c.builds_failed_24h, "build", "builds") + " failed in 24h"
                                   : std::string("no build pipeline");
    return fmt::format("status: {} · {} · {} · {}", counted(c.vibes_open, "open vibe", "open vibes"), issues, specs,
                       builds);
}

} // namespace

Answer repo(const KilnorApi& api, const base::json::Value& args) {
    auto slug = api.resolve_repo(args);
    if (!slug) return refused(slug.error());
    auto record = get_repository(api, *slug);
    if (!record) return std::unexpected(note_repository_error(*slug, std::move(record).error()));
    const records::Repository& r = *record;
    if (!given(r.slug)) return std::unexpected(note_repository_error(*slug, util::not_understood("it has no `slug`")));
    auto counts = get_record<records::NavCounts>(api, "/repos/" + util::encode_path(*slug) + "/nav-counts",
                                                 "the repository's counts");

    std::string out = util::one_line(r.slug, 120);
    if (const std::string_view name = base::trim(r.display_name); !name.empty() && name != r.slug)
        out += " — " + util::one_line(name, 80);
    out += "\n";
    std::vector<std::string> facts{"id " + util::one_line(r.id, 40), util::one_line(r.visibility, 12)};
    if (given(r.default_branch)) facts.push_back("default branch " + util::one_line(r.default_branch, 60));
    if (given(r.ecosystem)) facts.push_back(ecosystem_word(r.ecosystem));
    if (r.archived) facts.emplace_back("ARCHIVED");
    out += fmt::format("{}\n", fmt::join(facts, " · "));
    if (given(r.description)) out += util::one_line(base::trim(*r.description), 400) + "\n";
    if (r.is_mirror)
        out += given(r.upstream_repo_url)
                   ? "mirror of " + util::one_line(base::trim(*r.upstream_repo_url), 200) + "\n"
                   : std::string("a mirror\n");
    std::vector<std::string> ages;
    if (given(r.created_at)) ages.push_back("created " + util::when(r.created_at, api.clock));
    if (given(r.updated_at)) ages.push_back("settings updated " + util::when(r.updated_at, api.clock));
    if (!ages.empty()) out += fmt::format("{}\n", fmt::join(ages, ", "));
    out += counts ? counts_text(*counts)
                  : fmt::format("status: could not be read ({})", util::one_line(counts.error().display(), 200));
    out += "\n";
    out += "clone: " + api.git_url(r.slug) + "\n";
    out += "web: " + api.repository_url(r.slug);
    return out;
}

} // namespace tallowin::plugins::kilnor_repos
