#include "plugins/kilnor_vibes/change/change_verbs.hpp"

#include "plugins/kilnor_vibes/ids.hpp"
#include "plugins/kilnor_vibes/texts.hpp"

// The record tables: a unity batch may hold the reader's body, which then needs them.
#include "plugins/kilnor/vibes/records_json.hpp"
#include "plugins/kilnor/vibes/request.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace tallowin::plugins::kilnor_vibes {
namespace {

using util::one_line;

constexpr std::size_t kNamedBlockers = 6;

// The forge's name for a strategy written in any case, with any separators.
std::optional<std::string_view> strategy_named(std::string_view text) {
    std::string kept;
    for (const char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) != 0)
            kept.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (kept == "ff" || kept == "fastforward") return "FAST_FORWARD";
    if (kept == "squash") return "SQUASH";
    if (kept == "merge" || kept == "mergecommit") return "MERGE_COMMIT";
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& items, std::size_t most, std::size_t chars,
                   std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size() && i < most; ++i) {
        if (i > 0) out += separator;
        out += one_line(items[i], chars);
    }
    return out;
}

} // namespace

Answer vibe_merge(const VerbCall& call, const Json& args) {
    auto id = vibe_argument(args);
    if (!id) return refused(id.error());
    auto given = util::args::opt_str(args, "strategy");
    if (!given) return refused(given.error());
    std::optional<std::string_view> strategy;
    if (*given && !(*given)->empty()) {
        strategy = strategy_named(**given);
        if (!strategy)
            return std::unexpected(fmt::format("`strategy` must be fast_forward, squash or merge_commit, got `{}`",
                                               one_line(**given, 40)));
    }
    const std::string subject = vibe_subject(*id);
    const std::string path = "/vibes/" + id_path(*id);
    auto gate = kilnor_get<kilnor_code::Mergeability>(call.api, path + "/mergeability");
    if (!gate) return failed_call(subject, std::move(gate).error());
    const auto& allowed = gate->allowed_strategies;
    if (strategy && !allowed.empty() && std::ranges::none_of(allowed, [&](const std::string& a) {
            return platform::text::equal_ignoring_ascii_case(a, *strategy);
        }))
        return std::unexpected(
            fmt::format("`strategy` {} is not allowed by this repository's merge policy (allowed: {}; default {})",
                        *strategy, joined(allowed, allowed.size(), 20, ", "), one_line(gate->default_strategy, 20)));

    Json body = Json::object();
    if (strategy) body.set("strategy", std::string(*strategy));
    auto merged = strategy ? kilnor_send_json<Vibe>(call.api, path + "/merge", body, call.api.long_timeout)
                           : kilnor_call<Vibe>(call.api, path + "/merge", call.api.long_timeout);
    if (!merged) {
        SurfaceError error = std::move(merged).error();
        const bool conflict = error.kind == SurfaceError::Kind::Http && error.status == 409;
        std::string text = util::explain_failure(subject, std::move(error));
        if (conflict && !gate->blockers.empty())
            text += " — the gate's blockers: " + joined(gate->blockers, kNamedBlockers, 80, "; ");
        return std::unexpected(std::move(text));
    }
    return fmt::format("merged vibe {} — \"{}\" into `{}` with {} (commit {}). kilnor starts the target's builds now.",
                       merged->id, one_line(merged->title, 160), one_line(merged->target_branch, 80),
                       merged->merge_strategy ? one_line(*merged->merge_strategy, 20) : "the default strategy",
                       merged->merge_commit_sha ? short_sha(*merged->merge_commit_sha) : "?");
}

} // namespace tallowin::plugins::kilnor_vibes
