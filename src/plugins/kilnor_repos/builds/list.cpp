/*
 * Lists the first page of a repository's builds, one line each, with an optional filter by state.
 * The arguments are checked before the page is asked for, so a wrong status or limit sends no such
 * request. The line of a run is put together from the label, elapsed time and duration that the
 * detail answer uses, so both show a run alike.
 */
#include "plugins/kilnor_repos/builds/verbs.hpp"

#include "plugins/kilnor_repos/browse/common.hpp"

#include "hub/kilnor_repos/records_builds.hpp"

#include <fmt/format.h>

#include <array>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::uint64_t kDefaultBuilds = 10;
constexpr std::uint64_t kMostBuilds = 30;

// A refused status is answered with these names in this order. Each one is accepted, but
// forge_state changes two of them before they are sent.
constexpr std::array<std::string_view, 10> kBuildStates{"QUEUED",   "LEASED",    "RUNNING",  "SUCCEEDED",
                                                        "SUCCESS",  "FAILED",    "CANCELED", "CANCELLED",
                                                        "CANCELING", "TIMED_OUT"};

// The forge's runs say SUCCEEDED and CANCELED; the other spellings would match nothing.
std::string forge_state(std::string state) {
    if (state == "SUCCESS") return "SUCCEEDED";
    if (state == "CANCELLED") return "CANCELED";
    return state;
}

std::string build_line(const records::BuildRun& run, const util::Clock& clock) {
    std::string line = "- " + util::one_line(run.id, 40) + " " + short_ref(run);
    if (given(run.created_at)) line += " " + util::when(base::trim(run.created_at), clock);
    if (auto seconds = build_elapsed(run, clock)) line += " (" + fmt_duration(*seconds) + ")";
    // The failed step wins over the error message. A blank step name counts as none, and the
    // message is shown in its place.
    if (given(run.failed_step_name))
        line += " — failed at `" + util::one_line(base::trim(*run.failed_step_name), 60) + "`";
    else if (given(run.error_message))
        line += " — " + util::one_line(base::trim(*run.error_message), 80);
    return line;
}

} // namespace

Answer builds(const KilnorApi& api, const base::json::Value& args) {
    auto status = util::args::opt_choice(args, "status", kBuildStates);
    if (!status) return refused(status.error());
    auto limit = util::args::opt_u64(args, "limit", kDefaultBuilds, kMostBuilds);
    if (!limit) return refused(limit.error());
    auto slug = api.resolve_repo(args);
    if (!slug) return refused(slug.error());
    // Stays empty when no status was given; the query then has no `status`, and the texts below
    // name no state.
    const std::optional<std::string> state = *status ? std::optional(forge_state(**status)) : std::nullopt;

    // A limit of 0 is raised to 1 here, while one of 100 has already come down to 30 in opt_u64.
    const std::string path = "/repos/" + util::encode_path(*slug) + "/builds" +
                             query_string({{"page", "0"},
                                           {"size", std::to_string(std::max<std::uint64_t>(*limit, 1))},
                                           {"status", state}});
    // A page that did not come is not an empty one.
    auto page = get_record<records::BuildPage>(api, path, "the builds");
    if (!page) return std::unexpected(note_repository_error(*slug, std::move(page).error()));
    const records::BuildPage listed = std::move(*page);

    const std::string state_part = state ? " (" + *state + ")" : std::string();
    if (listed.items.empty()) {
        std::string out = fmt::format("no builds{} of {}", state_part, *slug);
        // The hint needs both conditions: a filter may simply match nothing, and a total above
        // zero shows that there are builds.
        if (!state && listed.total == 0) out += " — it may have no build pipeline (kilnor.repo says)";
        return out;
    }
    const auto n = static_cast<std::int64_t>(listed.items.size());
    // The forge's total can be smaller than the page it sent: with a total of 1 and two runs this
    // gives 2, so the heading never says `2 of 1`.
    const std::int64_t t = std::max(listed.total, n);
    std::string out = fmt::format("builds{} of {} — {} of {}, newest first:\n", state_part, *slug, n, group_digits(t));
    for (const records::BuildRun& run : listed.items) out += build_line(run, api.clock) + "\n";
    // Here the total is above `n`, so `t` equals it and the difference is positive: 12,345 - 10
    // leaves 12,335.
    if (n < listed.total) out += fmt::format("(+{} more — raise `limit` or filter with `status`)", t - n);
    return out;
}

} // namespace tallowin::plugins::kilnor_repos
