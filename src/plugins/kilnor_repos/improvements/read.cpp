/*
 * Answers the two reading calls, the list and the single improvement. Both check their arguments
 * and resolve the repository before the first forge request, then hand the records to the
 * rendering functions. The list is fetched by status, put in order and freed of repeats before it
 * is cut to the limit, so its total counts distinct improvements.
 */
#include "plugins/kilnor_repos/browse/common.hpp"
#include "plugins/kilnor_repos/improvements/improvements.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::array<std::string_view, 5> kImprovementListStatuses{"open", "in_progress", "closed", "transferred",
                                                                   "all"};
// The forge's word for each status above but open and all.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kImprovementForgeStatuses{
    {{"in_progress", "IN_PROGRESS"}, {"closed", "CLOSED"}, {"transferred", "TRANSFERRED"}}};
constexpr std::uint64_t kDefaultImprovements = 25;
constexpr std::uint64_t kMostImprovements = 60;

// Ignores outer blanks and ASCII case, so ` open ` counts.
bool counts_as_open(const records::Improvement& item) {
    const std::string_view status = base::trim(item.status);
    return platform::text::equal_ignoring_ascii_case(status, "OPEN") ||
           platform::text::equal_ignoring_ascii_case(status, "IN_PROGRESS");
}

// The records of one status word; open is OPEN and IN_PROGRESS together.
Reply<std::vector<records::Improvement>> improvements_by_status(const KilnorApi& api, std::string_view repo,
                                                                std::string_view status) {
    if (status == "all") return list_improvements(api, repo, std::nullopt);
    for (const auto& [choice, forge_word] : kImprovementForgeStatuses)
        if (status == choice) return list_improvements(api, repo, forge_word);
    // Open takes two requests, one per forge word. If either fails its error is returned, not half
    // a list that would look complete.
    auto open = list_improvements(api, repo, "OPEN");
    if (!open) return open;
    auto started = list_improvements(api, repo, "IN_PROGRESS");
    if (!started) return started;
    open->insert(open->end(), std::make_move_iterator(started->begin()), std::make_move_iterator(started->end()));
    // A forge that ignores the query still shows only the open ones.
    std::erase_if(*open, [](const records::Improvement& item) { return !counts_as_open(item); });
    return open;
}

} // namespace

Answer improvements(const KilnorApi& api, const base::json::Value& args) {
    auto status = util::args::opt_choice(args, "status", kImprovementListStatuses);
    if (!status) return refused(status.error());
    auto limit = util::args::opt_u64(args, "limit", kDefaultImprovements, kMostImprovements);
    if (!limit) return refused(limit.error());
    auto repo = api.resolve_repo(args);
    if (!repo) return refused(repo.error());
    const std::string asked = status->value_or("open");
    // A `limit` of 0 still shows one line.
    const std::size_t shown = std::max<std::uint64_t>(*limit, 1);

    auto list = improvements_by_status(api, *repo, asked);
    if (!list) return std::unexpected(note_repository_error(*repo, std::move(list).error()));
    // `unique` drops only neighbours, so the sort must come first. An improvement that changes
    // status between the two requests can be in both replies; the stable sort keeps the OPEN copy
    // ahead, and that one stays. For example 12, 30, 12 becomes 30, 12, 12 and then 30, 12.
    std::ranges::stable_sort(*list, std::ranges::greater{}, &records::Improvement::number);
    const auto repeated = std::ranges::unique(*list, {}, &records::Improvement::number);
    list->erase(repeated.begin(), repeated.end());

    const std::string label = asked == "open" ? std::string("open (OPEN and IN_PROGRESS)") : asked;
    if (list->empty()) return fmt::format("no {} improvements in {}", label, *repo);
    std::string out =
        fmt::format("{} {} in {}, newest first:\n", counted(list->size(), "improvement", "improvements"), label, *repo);
    for (std::size_t i = 0; i < std::min(list->size(), shown); ++i)
        out += improvement_line((*list)[i], api.clock) + "\n";
    // With 27 found and 25 shown this says `+2 more`.
    if (list->size() > shown) out += fmt::format("(+{} more — raise `limit` or pick a `status`)", list->size() - shown);
    return out;
}

Answer improvement(const KilnorApi& api, const base::json::Value& args) {
    auto number = number_arg(args);
    if (!number) return refused(number.error());
    auto repo = api.resolve_repo(args);
    if (!repo) return refused(repo.error());
    // The error note needs both the repository and the number, so it is added here, where the two
    // are known.
    auto item = get_improvement(api, *repo, *number);
    if (!item) return std::unexpected(note_improvement_error(*repo, *number, std::move(item).error()));
    return improvement_view(api, *repo, *item);
}

} // namespace tallowin::plugins::kilnor_repos
