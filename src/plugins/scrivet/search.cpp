/*
 * Runs a full-text search on the wiki and prints the hits as a short list. search() checks its
 * arguments, has search_words() reduce the query to plain words, settles the space if one was
 * named, and sends one search request. Only when there are hits and no space was given does it
 * also fetch the space list, to label each hit. Hits are printed in the order the wiki sent them.
 */
#include "plugins/scrivet/helpers.hpp"
#include "plugins/scrivet/verbs.hpp"

#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <unordered_map>

namespace tallowin::plugins::scrivet {
namespace {

constexpr std::size_t kMostQueryChars = 300;
constexpr std::uint64_t kDefaultHits = 10;
// The closing note of search() spells this number out, so the two must change together.
constexpr std::uint64_t kMostHits = 25;

// Characters that are blanked out of a query. The hyphen is absent on purpose: search_words()
// strips it only at the start of a word, so "run-book" stays whole.
bool operator_character(char32_t cp) {
    switch (cp) {
    case '!': case '"': case '&': case '\'': case '(': case ')': case '*': case '+': case '/': case ':':
    case '<': case '=': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '`':
    case '{': case '|': case '}': case '~': return true;
    default: return base::is_control(cp);
    }
}

// The pieces of a text between runs of white space.
std::vector<std::string> pieces(std::string_view text) {
    std::vector<std::string> out;
    std::string piece;
    for (std::size_t at = 0; at < text.size();) {
        const auto ch = base::decode_utf8(text, at);
        if (base::is_white_space(ch.cp)) {
            if (!piece.empty()) out.push_back(std::move(piece));
            // A moved-from string has no specified content, so it is cleared before the next piece
            // is gathered.
            piece.clear();
        } else {
            piece.append(text.substr(at, ch.length));
        }
        at += ch.length;
    }
    if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

std::string joined(const std::vector<std::string>& parts) { return fmt::format("{}", fmt::join(parts, " ")); }

std::string without_marks(std::string text) {
    // After an erase the search resumes at the same index, since the rest of the text has moved up
    // to it.
    for (std::string_view tag : {"<mark>", "</mark>"})
        for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag, at)) text.erase(at, tag.size());
    return text;
}

std::string search_failure(std::string_view subject, SurfaceError error) {
    // A 500 gets its own advice, because the words themselves may have caused it and a simpler
    // query may work.
    if (error.kind == SurfaceError::Kind::Http && error.status == 500)
        return util::one_line(fmt::format("{} — scrivet could not run that search: its search index may be down (try "
                                          "again later), or the words tripped its parser (try fewer, plainer words)",
                                          error.display()),
                              600);
    return failure_about(subject, std::move(error));
}

} // namespace

// Example: `"disk full" -AND (db)` is blanked to `disk full -AND db`, the hyphen goes, AND becomes
// `and`, and the result is `disk full and db`. A query of nothing but such characters gives an
// empty string, which search() refuses.
std::string search_words(std::string_view query) {
    std::string blanked;
    for (std::size_t at = 0; at < query.size();) {
        const auto ch = base::decode_utf8(query, at);
        // A blank takes the character's place so that its neighbours stay separate words: `a:b`
        // gives `a b`, not `ab`.
        if (operator_character(ch.cp)) blanked += ' ';
        else blanked.append(query.substr(at, ch.length));
        at += ch.length;
    }
    std::vector<std::string> words;
    for (std::string& piece : pieces(blanked)) {
        const auto kept = piece.find_first_not_of('-');
        if (kept == std::string::npos) continue;
        piece.erase(0, kept);
        // Lower case turns these operators into ordinary words. The test comes after the hyphens
        // are gone, so `-NOT` is caught too; mixed case such as `Not` is left as it is.
        if (piece == "AND" || piece == "NOT" || piece == "OR" || piece == "IN") piece = platform::text::ascii_lower(piece);
        words.push_back(std::move(piece));
    }
    return joined(words);
}

Answer search(const ScrivetConnection& c, const base::json::Value& args) {
    // Only the check matters here, the value is dropped. It refuses a missing query, which the
    // double dereferences below rely on; the next call adds the length limit.
    if (auto given = util::args::req_str(args, "query"); !given) return std::unexpected(given.error().message);
    auto query = util::args::opt_str_max(args, "query", kMostQueryChars);
    if (!query) return std::unexpected(query.error().message);
    auto space = space_arg(args);
    if (!space) return std::unexpected(space.error().message);
    auto limit = util::args::opt_u64(args, "limit", kDefaultHits, kMostHits);
    if (!limit) return std::unexpected(limit.error().message);
    // A limit of 0 is raised to 1, so the request never asks for zero hits.
    const std::uint64_t wanted = std::max<std::uint64_t>(*limit, 1);

    const std::string words = search_words(**query);
    if (words.empty())
        return std::unexpected(fmt::format("`query` has no searchable words (`{}`) — scrivet search takes plain words",
                                           util::one_line(**query, kQuotedChars)));
    // Compared with the query after its white space is collapsed, so `a  b` does not count as
    // reworded while `a:b` does.
    const bool reworded = words != joined(pieces(**query));

    std::optional<std::string> space_id, label;
    if (*space) {
        if (const auto* name = std::get_if<SpaceName>(&**space)) {
            auto resolved = resolve_space(c, name->text);
            if (!resolved) return std::unexpected(std::move(resolved).error());
            space_id = resolved->id;
            label = space_label(*resolved);
        } else {
            // An id is used without a lookup, so it also serves as the label.
            space_id = label = std::get<SpaceId>(**space).id;
        }
    }
    const std::string subject = label ? fmt::format("space `{}`", *label) : std::string("scrivet search");
    std::string path = "/api/search?q=" + util::url_encode(words);
    if (space_id) path += "&spaceId=" + util::url_encode(*space_id);
    path += fmt::format("&limit={}", wanted);
    auto hits = search_pages(c, path);
    if (!hits) return std::unexpected(search_failure(subject, std::move(hits).error()));

    const std::string shown = util::one_line(words, 80);
    const std::string note = reworded ? " (as plain words)" : "";
    const std::string in = label ? " in " + util::one_line(*label, kQuotedChars) : std::string();
    if (hits->empty()) return util::cap_answer(fmt::format("scrivet — no pages match \"{}\"{}{}.", shown, note, in));

    std::unordered_map<std::string, std::string> labels;
    // The labels are a nicety: if the list cannot be read, the hits are still printed, just
    // without their space. With a space given the heading already names it.
    if (!*space)
        if (auto listed = list_spaces(c))
            for (const Space& s : *listed) labels[platform::text::ascii_lower(s.id)] = space_label(s);
    std::string out = fmt::format("scrivet — {} {} \"{}\"{}{}, best first (pass a page id to scrivet.page):\n",
                                  hits->size(), hits->size() == 1 ? "page matches" : "pages match", shown, note, in);
    for (const SearchHit& hit : *hits) {
        out += fmt::format("- {} {}", util::clip_name(hit.page_id), util::display_title(hit.title));
        std::vector<std::string> parts;
        // Both sides are put in lower case, so ids that differ only in case still meet.
        if (const auto found = labels.find(platform::text::ascii_lower(base::trim(hit.space_id))); found != labels.end())
            parts.push_back(found->second);
        if (!base::trim(hit.updated_at).empty()) parts.push_back("updated " + util::when(hit.updated_at));
        if (!parts.empty()) out += fmt::format(" — {}", fmt::join(parts, " · "));
        out += "\n";
        // The marks go first, so they do not use up the 200 characters.
        if (const std::string snippet = util::one_line(without_marks(hit.snippet), 200); !snippet.empty())
            out += "  " + snippet + "\n";
    }
    // A full list may have been cut: 10 hits at a limit of 10 bring the note, 9 do not.
    if (hits->size() >= wanted)
        out += "(that is the limit — there may be more; narrow the query or raise limit, at most 25)\n";
    return util::cap_answer(std::move(out));
}

} // namespace tallowin::plugins::scrivet
