/*
 * Runs the forge's search and prints its hits as text. Arguments are checked first: kinds_arg maps
 * the caller's words to forge kinds, and `repo`, when given, cuts those down to code and files. A
 * repository is then looked up for its id, because the search body takes an id and not a name. The
 * reply is rendered hit by hit, with highlight tags and escapes removed.
 */
#include "plugins/kilnor_repos/search.hpp"

#include "hub/kilnor_repos/records_diff.hpp"
#include "plugins/kilnor_repos/browse/common.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::size_t kSearchQueryChars = 500;
constexpr std::uint64_t kDefaultHits = 10;
constexpr std::uint64_t kMostHits = 25;
// These two kinds have names because search compares against them when `repo` narrows the request.
constexpr std::string_view kChunkKind = "kilnor.context-chunk";
constexpr std::string_view kSourceFileKind = "kilnor.source-file";

// Ties together the kind as the forge spells it, the short label printed for a hit, and the words
// a caller may use. The spellings must be lower case, since kinds_arg lowers the input before
// comparing.
struct HitKind {
    std::string_view forge;
    std::string_view label;
    std::array<std::string_view, 5> spellings;
};

constexpr std::array<HitKind, 4> kHitKinds{{
    {kChunkKind, "code", {"code", "chunk", "chunks", "context-chunk", "kilnor.context-chunk"}},
    {kSourceFileKind, "file", {"file", "files", "source", "source-file", "kilnor.source-file"}},
    {"kilnor.repository", "repo", {"repo", "repos", "repository", "repositories", "kilnor.repository"}},
    {"kilnor.package", "package", {"pkg", "package", "packages", "kilnor.package", {}}},
}};

// The forge kinds the items name, each once, in the order first named.
base::Result<std::vector<std::string_view>> kinds_arg(const base::json::Value& args) {
    std::vector<std::string_view> kinds;
    for (const std::string& item : TALLOWIN_TRY(util::args::opt_list(args, "kinds"))) {
        const std::string lowered = platform::text::ascii_lower(item);
        // An unknown word fails the whole call instead of being skipped, so a typing slip cannot
        // quietly widen or change the search.
        const auto kind = std::ranges::find_if(kHitKinds, [&](const HitKind& k) {
            return std::ranges::find(k.spellings, std::string_view(lowered)) != k.spellings.end();
        });
        if (kind == kHitKinds.end())
            return base::fail(
                fmt::format("`kinds` takes code, file, repo and package, got `{}`", util::one_line(item, 40)));
        // "code" and "chunk" name the same kind and yield one entry. The views stored are those of
        // the constant table, not of the argument strings, so they may be returned.
        if (std::ranges::find(kinds, kind->forge) == kinds.end()) kinds.push_back(kind->forge);
    }
    return kinds;
}

std::string hit_label(std::string_view kind) {
    for (const HitKind& k : kHitKinds)
        if (k.forge == kind) return std::string(k.label);
    // A kind missing from the table still gets a readable label: 7 is the length of "kilnor.", so
    // "kilnor.pipeline" would print as "pipeline".
    if (kind.starts_with("kilnor.")) kind.remove_prefix(7);
    return util::one_line(kind, 20);
}

// One line for the hit and, when there is a snippet, a second indented by two spaces; both end in
// a newline.
std::string hit_lines(const records::SearchHit& hit) {
    std::string out = "- [" + hit_label(hit.entity_kind) + "]";
    if (given(hit.repository_slug)) out += " " + util::one_line(base::trim(*hit.repository_slug), 100) + ":";
    out += " " + util::one_line(strip_highlights(hit.title), 160) + "\n";
    if (given(hit.snippet))
        out += "  " + util::one_line(strip_highlights(base::trim(*hit.snippet)), 220) + "\n";
    return out;
}

} // namespace

std::string strip_highlights(std::string_view text) {
    // The order matters. Real mark tags go first, so a tag the text holds in escaped form is
    // decoded afterwards and survives as text. The ampersand comes last: decoded earlier, it could
    // form a new escape that a later step would decode a second time.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kSteps{{
        {"<mark>", ""},
        {"</mark>", ""},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&#x27;", "'"},
        {"&amp;", "&"},
    }};
    std::string out(text);
    for (const auto& [from, to] : kSteps) util::replace_all(out, from, to);
    return out;
}

// Searches everywhere unless `repo` is given; it does not fall back to the checkout, as the tools
// that call resolve_repo can.
Answer search(const KilnorApi& api, const base::json::Value& args) {
    auto query = req_str_capped(args, "query", kSearchQueryChars);
    if (!query) return refused(query.error());
    auto kinds = kinds_arg(args);
    if (!kinds) return refused(kinds.error());
    auto limit = util::args::opt_u64(args, "limit", kDefaultHits, kMostHits);
    if (!limit) return refused(limit.error());
    auto given_repo = util::args::opt_str(args, "repo");
    if (!given_repo) return refused(given_repo.error());
    std::optional<std::string> repo;
    bool narrowed = false;
    if (*given_repo) {
        auto parsed = kilnor::parse_repo(**given_repo, api.meridel_url);
        if (!parsed) return refused(parsed.error());
        repo = std::move(*parsed);
        // Kinds the caller named are filtered: code and repo leaves code and sets `narrowed`,
        // while repo and package leaves nothing and is refused. With no kinds named there is
        // nothing to drop, and `narrowed` stays false.
        if (!kinds->empty()) {
            const std::size_t named = kinds->size();
            std::erase_if(*kinds, [](std::string_view k) { return k != kChunkKind && k != kSourceFileKind; });
            if (kinds->empty())
                return std::unexpected(std::string("`repo` narrows a search to code and files — leave `repo` out to "
                                                   "search repositories or packages"));
            narrowed = kinds->size() < named;
        }
    }

    base::json::Value body = base::json::Value::object();
    body.set("query", *query);
    // A limit of 0 is raised to 1.
    body.set("limit", std::max<std::uint64_t>(*limit, 1));
    // When no kinds were named the member is left out, rather than sent as an empty list.
    if (!kinds->empty()) {
        base::json::Value list = base::json::Value::array();
        for (std::string_view k : *kinds) list.push_back(k);
        body.set("kinds", std::move(list));
    }
    if (repo) {
        auto repository = get_repository(api, *repo);
        if (!repository) return std::unexpected(note_repository_error(*repo, std::move(repository).error()));
        const std::string_view id = base::trim(repository->id);
        // Stops here if the id is blank or malformed, so the search is never sent with a
        // repository filter that names nothing.
        if (!util::is_uuid(id))
            return std::unexpected(fmt::format("kilnor did not say which repository `{}` is (no id came back)", *repo));
        body.set("repositoryId", id);
    }

    // Uses the read time limit although a body is sent, since a search changes nothing.
    auto request = util::build_request(false, api.url("/kilnor/search"), api.token, api.read_timeout);
    request.json_body(body);
    // Results that did not come are not "no hits".
    auto found = util::present(util::read_with(request.send(), &records::read_forge_record<records::SearchResults>),
                               "kilnor answered the search with an empty body");
    if (!found) return std::unexpected(note_error(std::move(found).error(), "the search"));
    const std::vector<records::SearchHit>& hits = found->hits;

    const std::string scope = repo ? " in " + *repo : std::string();
    const std::string asked = util::one_line(*query, 80);
    std::string text;
    if (hits.empty()) text = fmt::format("no hits for `{}`{}", asked, scope);
    else {
        text = fmt::format("{} for `{}`{}:\n", counted(hits.size(), "hit", "hits"), asked, scope);
        for (const records::SearchHit& hit : hits) text += hit_lines(hit);
    }
    // Tells the caller which hits were left out, so their absence is not read as "none exist". A
    // hit list already ends in a newline, so the note is set off by a blank line.
    if (narrowed) text += "\n(`repo` narrows to code and files, so repository and package hits were not searched)";
    return text;
}

} // namespace tallowin::plugins::kilnor_repos
