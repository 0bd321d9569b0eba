/*
 * Lists the readable spaces or prints the page tree of one, and resolves space names for the other
 * verbs. spaces() picks the path: no `space` gives the list, a name goes through resolve_space(),
 * an id is fetched directly, and the last two end in page_tree(). page_tree_lines() does the
 * layout on a flat list of pages and makes no request. Long output is cut at fixed counts with a
 * note of how much was left out.
 */
#include "plugins/scrivet/helpers.hpp"
#include "plugins/scrivet/verbs.hpp"

#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tallowin::plugins::scrivet {
namespace {

constexpr std::size_t kListedSpaces = 40;
constexpr std::size_t kNamedInMiss = 12;
constexpr std::size_t kTreeLines = 45;
// Deeper pages keep this indent: at two blanks a level, depth 8 and depth 11 both start after 16
// blanks.
constexpr std::size_t kDeepestIndent = 8;
constexpr std::string_view kSpaceList = "the scrivet space list";

std::string space_line(const Space& s) {
    std::string line = fmt::format("- {} — {}", space_label(s), util::display_title(s.name));
    if (const std::string v = util::one_line(s.visibility, 12); !v.empty()) line += " · " + v;
    line += fmt::format(" · {} pages", s.page_count);
    // An absent or blank role leaves the part out, so the line never ends in an empty "you:".
    if (s.my_role)
        if (const std::string role = util::one_line(*s.my_role, 12); !role.empty()) line += " · you: " + role;
    line += " · id " + util::clip_name(s.id) + "\n";
    if (s.description)
        if (const std::string d = util::one_line(*s.description, 120); !d.empty()) line += "  " + d + "\n";
    return line;
}

Answer space_list(const ScrivetConnection& c) {
    auto listed = list_spaces(c);
    if (!listed) return std::unexpected(failure_about(kSpaceList, std::move(listed).error()));
    if (listed->empty()) return std::string("You can read no scrivet spaces.");
    std::string out = fmt::format("scrivet spaces you can read ({}):\n", listed->size());
    for (std::size_t i = 0; i < std::min(listed->size(), kListedSpaces); ++i) out += space_line((*listed)[i]);
    // With 43 spaces, 40 are printed and this adds "(+3 more)".
    if (listed->size() > kListedSpaces) out += fmt::format("(+{} more)\n", listed->size() - kListedSpaces);
    return util::cap_answer(std::move(out));
}

Answer page_tree(const ScrivetConnection& c, const Space& s) {
    const std::string label = space_label(s);
    auto pages = space_pages(c, s.id);
    if (!pages) return std::unexpected(failure_about(fmt::format("space `{}`", label), std::move(pages).error()));
    std::string out = fmt::format("{} — {}", label, util::display_title(s.name));
    if (const std::string v = util::one_line(s.visibility, 12); !v.empty()) out += " · " + v;
    out += " · id " + util::clip_name(s.id) + "\n";
    if (pages->empty()) out += "(no pages yet)\n";
    else out += fmt::format("{} pages (id, title, version):\n", pages->size()) + page_tree_lines(*pages);
    return util::cap_answer(std::move(out));
}

} // namespace

// Walks the tree depth first with its own stack, so deep nesting cannot exhaust the call stack.
// The sets and maps hold views and pointers into `pages`, which must stay unchanged until the
// function returns.
std::string page_tree_lines(const std::vector<PageSummary>& pages) {
    std::unordered_set<std::string_view> ids;
    for (const PageSummary& p : pages) ids.insert(p.id);
    std::unordered_map<std::string_view, std::vector<const PageSummary*>> children;
    std::vector<const PageSummary*> roots;
    for (const PageSummary& p : pages) {
        // A page becomes a root if it has no parent, names itself, or names a parent that is not
        // in the list; otherwise it would have nowhere to hang.
        if (p.parent_page_id && ids.contains(*p.parent_page_id) && *p.parent_page_id != p.id)
            children[*p.parent_page_id].push_back(&p);
        else
            roots.push_back(&p);
    }
    const auto order = [](std::vector<const PageSummary*>& list) {
        // Position decides, then title; the stable sort keeps the reply's order for pages equal in
        // both.
        std::ranges::stable_sort(list, [](const PageSummary* a, const PageSummary* b) {
            if (a->position != b->position) return a->position < b->position;
            return a->title < b->title;
        });
    };
    order(roots);
    for (auto& [parent, list] : children) order(list);

    std::vector<std::pair<const PageSummary*, std::size_t>> stack;
    // Pushed in reverse because the stack hands out the last entry first, so the first root is
    // printed first.
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, 0);
    std::unordered_set<std::string_view> visited;
    std::size_t next_unvisited = 0; // pages whose parents form a loop are reached from here
    std::size_t written = 0;
    std::string out;
    for (;;) {
        std::pair<const PageSummary*, std::size_t> top;
        if (!stack.empty()) {
            top = stack.back();
            stack.pop_back();
        } else {
            while (next_unvisited < pages.size() && visited.contains(pages[next_unvisited].id)) ++next_unvisited;
            // The stack is empty and every page has been seen.
            if (next_unvisited == pages.size()) break;
            // What remains are pages in a parent loop and those below one. If A and B name each
            // other, neither is a root: whichever comes first in `pages` is printed at depth 0,
            // the other under it.
            top = {&pages[next_unvisited], 0};
        }
        const auto [page, depth] = top;
        // Stops a loop from running forever when it returns to its start, and skips a second entry
        // with the same id.
        if (!visited.insert(page->id).second) continue;
        // Past the limit the walk goes on without printing, because the closing note needs the
        // full count.
        if (written < kTreeLines) {
            out += std::string(2 * std::min(depth, kDeepestIndent), ' ');
            out += fmt::format("- {} {} (v{}", util::clip_name(page->id), util::display_title(page->title),
                               page->current_version);
            if (!base::trim(page->updated_at).empty()) out += ", " + util::when(page->updated_at);
            out += ")\n";
            ++written;
        }
        if (const auto found = children.find(page->id); found != children.end())
            for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) stack.emplace_back(*it, depth + 1);
    }
    // `visited` counts distinct ids: 60 of them give 45 lines and "+15 more".
    if (written < visited.size())
        out += fmt::format("(+{} more — search within the space with scrivet.search)\n", visited.size() - written);
    return out;
}

// Tries the exact key, then the key in any case, then the name in any case, and stops at the first
// stage that matches. An exact key thus wins even if another space differs from it only in case.
std::expected<Space, std::string> resolve_space(const ScrivetConnection& c, std::string_view given) {
    auto listed = list_spaces(c);
    if (!listed) return std::unexpected(failure_about(kSpaceList, std::move(listed).error()));
    const std::string_view wanted = base::trim(given);
    for (const Space& s : *listed)
        if (s.space_key == wanted) return s;
    std::vector<const Space*> found;
    for (const Space& s : *listed)
        if (platform::text::equal_ignoring_ascii_case(s.space_key, wanted)) found.push_back(&s);
    // Names are tried only when no key matched, so a space called like another one's key cannot
    // make that key ambiguous.
    if (found.empty())
        for (const Space& s : *listed)
            if (platform::text::equal_ignoring_ascii_case(base::trim(s.name), wanted)) found.push_back(&s);
    // `found` points into the local list, so the space is returned as a copy.
    if (found.size() == 1) return *found.front();
    const std::string shown = util::one_line(wanted, kQuotedChars);
    // Several matches are never settled by guessing; the answer lists each with its id, so the
    // next call can be exact.
    if (found.size() > 1) {
        std::vector<std::string> named;
        for (const Space* s : found) named.push_back(fmt::format("{} ({})", space_label(*s), s->id));
        return std::unexpected(fmt::format("`{}` names {} spaces — pass one's key or id: {}", shown, found.size(),
                                           fmt::join(named, ", ")));
    }
    if (listed->empty())
        return std::unexpected(fmt::format("no scrivet space `{}` that you can read — you can read no spaces", shown));
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < std::min(listed->size(), kNamedInMiss); ++i) labels.push_back(space_label((*listed)[i]));
    std::string yours = fmt::format("{}", fmt::join(labels, ", "));
    if (listed->size() > kNamedInMiss) yours += fmt::format(" (+{} more)", listed->size() - kNamedInMiss);
    return std::unexpected(fmt::format("no scrivet space `{}` that you can read — yours: {}", shown, yours));
}

Answer spaces(const ScrivetConnection& c, const base::json::Value& args) {
    auto space = space_arg(args);
    if (!space) return std::unexpected(space.error().message);
    if (!*space) return space_list(c);
    if (const auto* name = std::get_if<SpaceName>(&**space)) {
        auto resolved = resolve_space(c, name->text);
        if (!resolved) return std::unexpected(std::move(resolved).error());
        return page_tree(c, *resolved);
    }
    const std::string& id = std::get<SpaceId>(**space).id;
    // Fetched even though the id is known, because the tree's heading needs the space's key, name
    // and visibility.
    auto one = space_by_id(c, id);
    if (!one) return std::unexpected(failure_about(fmt::format("space {}", id), std::move(one).error()));
    return page_tree(c, *one);
}

} // namespace tallowin::plugins::scrivet
