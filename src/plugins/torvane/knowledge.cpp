/*
 * Searches the knowledge stores and prints the passages found as a numbered list. knowledge_verb
 * builds the request, with resolve_store turning an optional store name into an id first, then
 * posts it and hands the parsed reply to knowledge_answer. That sizes the excerpts from the space
 * left after the header. Failures come back as sentences the caller can show as they are.
 */
#include "plugins/torvane/format.hpp"
#include "plugins/torvane/verbs.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::torvane {
namespace {

constexpr std::size_t kStoresNamed = 10;
constexpr std::size_t kStoresSearchedNamed = 6;

// Names at most kStoresNamed stores and adds no mark when more exist, so a count printed beside
// the list can be higher than the names shown.
std::string store_list_text(const std::vector<const TStore*>& stores) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < stores.size() && i < kStoresNamed; ++i) names.push_back(util::one_line(stores[i]->name, 60));
    return fmt::format("{}", fmt::join(names, ", "));
}

// An id is used as given, lowercased, without fetching the list. A name is tried whole first, then
// as a part of a name, ignoring case. With stores `Sales EU` and `Sales US`, `eu` finds the first,
// while `sales` is refused with both named; if a store `Sales` existed too, `sales` would pick it.
// Among stores with the same full name the first listed wins.
Explained<std::string> resolve_store(const TorvaneCallContext& context, std::string_view store) {
    if (util::is_uuid(store)) return util::unicode_lower(store);
    auto stores = get_or_explain(context, "/api/knowledge/stores", "the knowledge stores", &read_stores);
    if (!stores) return std::unexpected(std::move(stores).error());
    const std::string wanted = util::lower_full(base::trim(store));
    for (const TStore& s : *stores)
        if (util::lower_full(base::trim(s.name)) == wanted) return s.id.text();
    // These point into *stores, so they must not outlive it; only ids and finished texts leave the
    // function.
    std::vector<const TStore*> partial, all;
    for (const TStore& s : *stores) {
        all.push_back(&s);
        if (util::lower_full(s.name).find(wanted) != std::string::npos) partial.push_back(&s);
    }
    if (partial.size() == 1) return partial.front()->id.text();
    if (partial.size() > 1)
        return std::unexpected(fmt::format("`{}` matches {} stores — name one: {}", util::one_line(store, 60),
                                           partial.size(), store_list_text(partial)));
    if (stores->empty()) return std::unexpected(std::string("you can read no knowledge stores on this Meridel"));
    return std::unexpected(fmt::format("no knowledge store named `{}` — you can read: {}", util::one_line(store, 60),
                                       store_list_text(all)));
}

std::string hit_label(const THit& hit) {
    // The first source that is present is chosen, and only then checked for being blank: a blank
    // title gives `untitled` even if a source name exists.
    const std::optional<std::string>& source = hit.title ? hit.title : hit.source_name ? hit.source_name : hit.source_ref;
    const std::string label = util::one_line(source.value_or(""), 100);
    return label.empty() ? "untitled" : label;
}

} // namespace

std::string knowledge_answer(std::string_view query, const TSearch& search, std::uint64_t limit) {
    std::vector<std::string> searched;
    for (std::size_t i = 0; i < search.stores_searched.size() && i < kStoresSearchedNamed; ++i)
        searched.push_back(util::one_line(search.stores_searched[i], 40));
    const std::string where = searched.empty() ? std::string("your stores") : fmt::format("{}", fmt::join(searched, ", "));
    const std::string query_text = util::one_line(query, 80);
    if (search.hits.empty())
        return fmt::format("No passages for “{}” in {} — try other words, or leave out `store`.", query_text, where);
    // Hits keep the order of the reply and are not sorted here, so `best first` rests on the
    // service. The limit must be at least 1, because n divides the space below.
    const std::size_t n = std::min<std::size_t>(limit, search.hits.size());
    const std::string header = fmt::format("{} passages for “{}” from {} ({} ms), best first:", n, query_text, where,
                                           search.execution_time_ms);
    // At most half of kListBytes is charged for the header, so a long one still leaves room for
    // passages and the subtraction cannot wrap.
    const std::size_t b = kListBytes - std::min<std::size_t>(header.size(), kListBytes / 2);
    const std::size_t q = b / n;
    // Sets 120 of each share aside for what surrounds the excerpt, but never clips shorter than
    // 160. A share of 500 gives 380; a share of 200 gives 160, not 80. Comparing before
    // subtracting avoids unsigned wrap.
    const std::size_t excerpt_chars = q > 120 + 160 ? q - 120 : 160;
    std::vector<std::string> hits;
    for (std::size_t i = 0; i < n; ++i) {
        const THit& hit = search.hits[i];
        const std::string position = hit.position && hit.position_of
                                         ? fmt::format(" ({} of {})", *hit.position, *hit.position_of)
                                         : std::string();
        hits.push_back(fmt::format("{}. [{}] {}{} · score {:.2f}\n{}", i + 1, util::one_line(hit.store_name, 40),
                                   hit_label(hit), position, hit.score,
                                   util::clip(util::sanitize_untrusted(base::trim(hit.content)), excerpt_chars)));
    }
    return lines_within_budget(header, hits, n, "lower `limit` for longer passages");
}

Explained<std::string> knowledge_verb(const TorvaneCallContext& context, const request::Knowledge& args) {
    auto body = base::json::Value::object();
    body.set("graphEnrich", false);
    body.set("limit", args.limit);
    body.set("query", args.query);
    // Without a store the storeIds key is left out altogether instead of being sent as an empty
    // list.
    if (args.store) {
        auto id = resolve_store(context, *args.store);
        if (!id) return std::unexpected(std::move(id).error());
        auto ids = base::json::Value::array();
        ids.push_back(std::move(*id));
        body.set("storeIds", std::move(ids));
    }
    auto search = rest_post(context, "/api/knowledge/stores/search", body, &read_search);
    // Unlike resolve_store, which returns ready sentences, rest_post returns an error that still
    // has to be put into words.
    if (!search) return std::unexpected(network_error_text(context, search.error(), "the knowledge search"));
    return knowledge_answer(args.query, *search, args.limit);
}

} // namespace tallowin::plugins::torvane
