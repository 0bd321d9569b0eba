#include "plugins/kilnor_repos/browse/common.hpp"
#include "plugins/kilnor_repos/browse/verbs.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::uint64_t kDefaultHistory = 15;
constexpr std::uint64_t kMostHistory = 50;
// How far back the forge looks for the files changed most recently.
constexpr std::string_view kChangeCommits = "40";

struct HistoryArgs {
    std::optional<std::string> ref;
    std::string limit;
    std::string repo;
};

base::Result<HistoryArgs> history_args(const KilnorApi& api, const base::json::Value& args) {
    auto ref = TALLOWIN_TRY(ref_arg(args));
    auto limit = TALLOWIN_TRY(util::args::opt_u64(args, "limit", kDefaultHistory, kMostHistory));
    auto repo = TALLOWIN_TRY(api.resolve_repo(args));
    return HistoryArgs{std::move(ref), std::to_string(std::max<std::uint64_t>(limit, 1)), std::move(repo)};
}

std::string reply_ref(std::string_view ref) {
    return base::trim(ref).empty() ? std::string("?") : util::one_line(ref, 80);
}

// A message's first line.
std::string subject(std::string_view message) {
    std::string_view line = message.substr(0, message.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(base::trim(line));
}

std::string history_error(SurfaceError error, std::string_view repo) {
    return note_error(std::move(error), fmt::format("repository `{}` (or that ref)", repo));
}

} // namespace

Answer commits(const KilnorApi& api, const base::json::Value& args) {
    auto asked = history_args(api, args);
    if (!asked) return refused(asked.error());
    auto list = get_record<records::CommitList>(
        api, git_path(asked->repo, "/commits") + query_string({{"ref", asked->ref}, {"max", asked->limit}}),
        "the commits");
    if (!list) return std::unexpected(history_error(std::move(list).error(), asked->repo));
    const std::string ref = reply_ref(list->ref);
    if (list->commits.empty()) return fmt::format("{} @ {} has no commits", asked->repo, ref);
    std::string out = fmt::format("{} @ {} ({}) — the last {}:\n", asked->repo, ref, short_sha(list->resolved_sha),
                                  counted(list->commits.size(), "commit", "commits"));
    for (const records::Commit& c : list->commits)
        out += fmt::format("- {} {} {} — {}\n", util::one_line(c.sha, 64), util::relative_age(c.committed_at, api.clock),
                           util::one_line(c.author, 40), util::one_line(subject(c.message), 100));
    return out;
}

Answer recent_changes(const KilnorApi& api, const base::json::Value& args) {
    auto asked = history_args(api, args);
    if (!asked) return refused(asked.error());
    auto list = get_record<records::RecentChanges>(
        api,
        git_path(asked->repo, "/recent-changes") +
            query_string({{"ref", asked->ref}, {"commits", std::string(kChangeCommits)}, {"limit", asked->limit}}),
        "the recent changes");
    if (!list) return std::unexpected(history_error(std::move(list).error(), asked->repo));
    const std::string ref = reply_ref(list->ref);
    if (list->changes.empty()) return fmt::format("{} @ {}: no changes in its recent commits", asked->repo, ref);
    std::string out = fmt::format("{} @ {} ({}) — files changed most recently:\n", asked->repo, ref,
                                  short_sha(list->resolved_sha));
    for (const records::RecentChange& c : list->changes) {
        out += fmt::format("- {} {} {} by {} ({})", util::one_line(c.path, 200),
                           platform::text::ascii_lower(util::one_line(c.change_kind, 12)),
                           util::relative_age(c.last_committed_at, api.clock), util::one_line(c.last_author, 40),
                           util::one_line(c.last_sha, 64));
        if (c.previous_path)
            if (const std::string_view was = base::trim(*c.previous_path); !was.empty() && was != c.path)
                out += " [was " + util::one_line(was, 120) + "]";
        if (const std::string said = subject(c.last_message); !said.empty())
            out += " — " + util::one_line(said, 80);
        out += "\n";
    }
    return out;
}

} // namespace tallowin::plugins::kilnor_repos
