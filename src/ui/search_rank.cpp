/*
 * Scores entries against a typed query and returns the matches in display order, each with its
 * index in the list as given. The query is normalised once, each entry is scored by score(), which
 * adds the singular forms for commands, and the matches are then sorted. The switcher has its own
 * loop and comparator because its order also depends on the closed and active flags.
 */
#include "ui/search_rank.hpp"

#include "ui/fuzzy.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace tallowin::search {
namespace {

enum class List : std::uint8_t { Commands, Agents, Switcher };

std::int32_t clamp32(long v) {
    return static_cast<std::int32_t>(
        std::clamp<long>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The score of one entry for the query as typed, none when it does not match. `query` is normalised.
std::optional<std::int32_t> score_as_typed(List list, const std::string& query, std::string_view first,
                                           std::string_view second) {
    // An empty query matches every entry equally, so the list shows whole and in its own order
    // within the switcher's groups.
    if (query.empty()) return 0;
    const std::string a = platform::text::ascii_lower(first);
    const std::string b = platform::text::ascii_lower(second);
    const long s1 = text::fuzzy_score(a, query);
    const long s2 = text::fuzzy_score(b, query);
    long base = 0;
    // A negative score means no match. It must not be halved: -1 / 2 is 0 in integer division,
    // which would pass as a match.
    if (list == List::Commands) base = s2 >= 0 ? std::max(s1, s2 / 2) : s1;
    else base = std::max(s1, s2);
    if (base < 0) return std::nullopt;
    // Bonuses come after the rejection above, so they only reorder matches. A first text that
    // starts with the query also contains it and gains 80.
    if (a.find(query) != std::string::npos) base += 50;
    if (a.starts_with(query)) base += 30;
    if (list == List::Switcher && b.find(query) != std::string::npos) base += 20;
    return clamp32(base);
}

// In the palette a plural also finds what its singular names ("agents" the
// agent panel): an entry scores the better of the two.
std::optional<std::int32_t> score(List list, const std::string& query, std::string_view first,
                                  std::string_view second) {
    auto s = score_as_typed(list, query, first, second);
    // Shorter words are left alone: "tabs" also tries "tab", but "gas" does not try "ga".
    if (list != List::Commands || query.size() < 4 || !query.ends_with('s')) return s;
    for (const std::size_t cut : {1, 2}) {
        // "branches" tries "branche" and then "branch"; "agents" stops after "agent".
        if (cut == 2 && !query.ends_with("es")) break;
        const auto singular = score_as_typed(list, query.substr(0, query.size() - cut), first, second);
        if (singular && (!s || *singular > *s)) s = singular;
    }
    return s;
}

std::vector<Match> by_score(List list, std::string_view query, std::span<const Texts> entries) {
    const std::string q = normalize_query(query);
    std::vector<Match> out;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (auto s = score(list, q, entries[i].first, entries[i].second)) out.push_back({i, *s});
    std::stable_sort(out.begin(), out.end(), [](const Match& x, const Match& y) { return x.score > y.score; });
    return out;
}

} // namespace

std::string normalize_query(std::string_view query) { return platform::text::ascii_lower(base::trim(query)); }

std::vector<Match> rank_commands(std::string_view query, std::span<const Texts> entries) {
    return by_score(List::Commands, query, entries);
}

std::vector<Match> rank_agents(std::string_view query, std::span<const Texts> entries) {
    return by_score(List::Agents, query, entries);
}

std::vector<Match> rank_switcher(std::string_view query, std::span<const SwitcherTexts> entries) {
    const std::string q = normalize_query(query);
    std::vector<Match> out;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (auto s = score(List::Switcher, q, entries[i].first, entries[i].second)) out.push_back({i, *s});
    // Open or closed outranks any score, so a weak match among open tabs still stands above a
    // perfect closed one.
    std::stable_sort(out.begin(), out.end(), [&](const Match& x, const Match& y) {
        const SwitcherTexts& a = entries[x.index];
        const SwitcherTexts& b = entries[y.index];
        if (a.closed != b.closed) return !a.closed;
        if (x.score != y.score) return x.score > y.score;
        if (a.active != b.active) return !a.active;
        return x.index < y.index;
    });
    return out;
}

std::size_t step_selection(std::size_t selection, std::size_t count, int step) {
    if (count == 0) return selection;
    // The list may have shrunk since the selection was made: 7 of 3 entries becomes 2, and a step
    // down then wraps to 0.
    selection = std::min(selection, count - 1);
    if (step > 0) return selection + 1 == count ? 0 : selection + 1;
    if (step < 0) return selection == 0 ? count - 1 : selection - 1;
    return selection;
}

} // namespace tallowin::search
