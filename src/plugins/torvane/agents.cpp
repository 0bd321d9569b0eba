/*
 * Fetches the agent list, picks agents out of it by name, and renders the torvane.agents listing.
 * Name lookup goes from exact matches to an error with suggestions, so a near match is never
 * chosen on the caller's behalf. Other verbs come in through agent_id_and_label when an id and a
 * label are enough. Results are copies of the records, so they do not depend on the fetched list
 * staying alive.
 */
#include "plugins/torvane/agents.hpp"

#include "plugins/torvane/format.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::torvane {
namespace {

constexpr std::size_t kListedMatches = 8;
constexpr std::size_t kSuggestions = 5;

// Exact matching trims both sides and folds ASCII letters only, so "scout " equals "Scout" but
// accented letters must match in case. The suggestions and the query filter use util::lower_full
// instead.
bool same_ascii_fold(std::string_view a, std::string_view b) {
    return platform::text::equal_ignoring_ascii_case(base::trim(a), base::trim(b));
}

std::string ref_text(const AgentName& ref) {
    // Reduced to one line of limited length because the caller's own text is echoed inside error
    // sentences.
    std::string text = util::one_line(ref.name, 80);
    if (ref.discriminator) text += "#" + *ref.discriminator;
    return text;
}

std::string label_and_id(const TAgent& agent) { return fmt::format("{} ({})", agent_label(agent), agent.id.text()); }

// Lists at most `most` agents and gives no sign of the rest; the ambiguity message states the full
// count separately.
std::string joined_labels(const std::vector<const TAgent*>& agents, std::size_t most) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < agents.size() && i < most; ++i) parts.push_back(label_and_id(*agents[i]));
    return fmt::format("{}", fmt::join(parts, ", "));
}

// Later last run first, then a last run before none, then by lowered name.
bool agents_order(const TAgent& a, const TAgent& b) {
    // A last-run text that does not parse counts as none here, so such an agent sorts among those
    // that never ran even though agent_line still says "ran".
    const auto ta = last_run_seconds(a), tb = last_run_seconds(b);
    if (ta && tb && *ta != *tb) return *ta > *tb;
    if (ta.has_value() != tb.has_value()) return ta.has_value();
    return util::lower_full(a.name) < util::lower_full(b.name);
}

std::string agent_line(const TAgent& agent, const util::Clock& clock) {
    std::string line = fmt::format("{} · {} · {} · {}", agent.id.text(), agent_label(agent), status_word(agent.status),
                                   agent.last_execution_at ? "ran " + util::when(*agent.last_execution_at, clock)
                                                           : std::string("never ran"));
    if (const std::string about = util::one_line(agent.description, 90); !about.empty()) line += " — " + about;
    return line;
}

} // namespace

std::optional<std::int64_t> last_run_seconds(const TAgent& agent) {
    // Both an absent time and one that is not RFC 3339 give nullopt, so callers need no separate
    // error path.
    if (!agent.last_execution_at) return std::nullopt;
    auto at = base::read_rfc3339(base::trim(*agent.last_execution_at));
    if (!at) return std::nullopt;
    return at->seconds.time_since_epoch().count();
}

Explained<std::vector<TAgent>> list_agents(const TorvaneCallContext& context) {
    return get_or_explain(context, "/api/agent/agents", "the agent list", &read_agents);
}

Explained<TAgent> resolve_agent(const std::vector<TAgent>& agents, const AgentName& ref) {
    // Without a discriminator, agents sharing the name all match: "Scout" hits both Scout#1 and
    // Scout#2 and is refused as ambiguous, while "Scout#2" leaves one.
    std::vector<const TAgent*> exact;
    for (const TAgent& agent : agents)
        if (same_ascii_fold(agent.name, ref.name) &&
            (!ref.discriminator || same_ascii_fold(agent.discriminator, *ref.discriminator)))
            exact.push_back(&agent);
    if (exact.size() == 1) return *exact.front();
    if (exact.size() > 1)
        return std::unexpected(fmt::format("`{}` matches {} agents — pass name#discriminator or the id: {}",
                                           ref_text(ref), exact.size(), joined_labels(exact, kListedMatches)));
    // From here on the result is an error; this search just finds names to suggest. It looks for
    // the wanted text inside each name and ignores the discriminator, so "Scout#9" can still
    // suggest "Scout#1".
    const std::string wanted = util::lower_full(base::trim(ref.name));
    std::vector<const TAgent*> near;
    // Keeps the first five hits in list order, with no ranking by closeness.
    for (const TAgent& agent : agents)
        if (near.size() < kSuggestions && util::lower_full(agent.name).find(wanted) != std::string::npos)
            near.push_back(&agent);
    if (near.empty())
        return std::unexpected(
            fmt::format("no agent named `{}` — torvane.agents lists the ones you can reach", ref_text(ref)));
    return std::unexpected(
        fmt::format("no agent named `{}` — did you mean {}?", ref_text(ref), joined_labels(near, kSuggestions)));
}

Explained<AgentIdLabel> agent_id_and_label(const TorvaneCallContext& context, const AgentRef& ref) {
    // An id is passed through without a request, so an id that no agent has is not noticed here
    // but by whatever request uses it next.
    if (const auto* id = std::get_if<torvane_sdk::Uuid>(&ref)) return AgentIdLabel{*id, "agent " + id->text()};
    auto agents = list_agents(context);
    if (!agents) return std::unexpected(std::move(agents).error());
    auto agent = resolve_agent(*agents, std::get<AgentName>(ref));
    if (!agent) return std::unexpected(std::move(agent).error());
    return AgentIdLabel{agent->id, agent_label(*agent)};
}

Explained<std::string> agents_verb(const TorvaneCallContext& context, const request::Agents& args) {
    auto agents = list_agents(context);
    if (!agents) return std::unexpected(std::move(agents).error());
    if (agents->empty()) return "No torvane agents you can reach on this Meridel yet.";
    // A blank query becomes an empty string and lists everything, the same as no query.
    const std::string query = args.query ? util::lower_full(base::trim(*args.query)) : std::string();
    const std::string shown_query = args.query ? util::one_line(*args.query, 60) : std::string();
    std::vector<TAgent> kept;
    // The name and discriminator are joined before the search, so "scout#1" finds that one agent;
    // a hit in the description is enough too.
    for (const TAgent& agent : *agents)
        if (query.empty() || util::lower_full(agent.name + "#" + agent.discriminator).find(query) != std::string::npos ||
            util::lower_full(agent.description).find(query) != std::string::npos)
            kept.push_back(agent);
    if (kept.empty())
        return fmt::format("None of your {} agents matches `{}` — torvane.agents with no query lists them all.",
                           agents->size(), shown_query);
    // Stable, so agents that compare equal keep the order in which the service listed them.
    std::ranges::stable_sort(kept, agents_order);
    const std::string header =
        query.empty() ? fmt::format("{} agents (id · name#discriminator · status · last ran):", agents->size())
                      : fmt::format("{} of your {} agents match `{}` (id · name#discriminator · status · last ran):",
                                    kept.size(), agents->size(), shown_query);
    std::vector<std::string> lines;
    for (const TAgent& agent : kept) lines.push_back(agent_line(agent, context.clock));
    return lines_within_budget(header, lines, kept.size(), "narrow with `query`");
}

} // namespace tallowin::plugins::torvane
