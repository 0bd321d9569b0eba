/*
 * Maps the wiki's JSON replies onto the structs of records.hpp. Each Record specialization ties
 * JSON keys to members, and the read_ functions at the end run them through json::from_text. The
 * time fields share StringOrNumber, which turns text or numbers into text. The specializations
 * must stay above the readers, since a template has to be specialized before its first use.
 */
#include "plugins/scrivet/records.hpp"

#include "base/json.hpp"

#include <cmath>
#include <limits>

namespace json = base::json;
using json::Default;
using json::field;
using json::field_with;
namespace ps = tallowin::plugins::scrivet;

namespace {

// A time as the wiki writes it: text as sent, a number as its whole decimal
// (cut toward zero and held to 64 bits), anything else as no time.
struct StringOrNumber {
    static constexpr std::string_view expected = "a string or a number";
    // Never refuses a value: it returns true for all kinds, so an odd time cannot spoil an
    // otherwise good reply.
    static bool read(const json::Value& v, std::string& out, json::Reader&) {
        if (const std::string* s = v.as_string()) {
            // Whole numbers that fit 64 bits are printed exactly, without a detour through double,
            // which would round large ones.
            out = *s;
        } else if (const auto whole = v.kind() == json::Kind::Integer ? v.as_i64() : std::nullopt) {
            out = std::to_string(*whole);
        } else if (v.is_number()) {
            // Fractions come here, and integers for which as_i64() has no value: 1.9 becomes "1",
            // -1.9 becomes "-1".
            const double d = std::trunc(*v.as_f64());
            // This is 2^63, one above the largest std::int64_t. The bounds are tested before the
            // cast because casting a double outside the range is undefined. The top test is >=
            // since 2^63 itself does not fit, the lower one is < since -2^63 does.
            constexpr double kTop = 9223372036854775808.0;
            const std::int64_t held = std::isnan(d)     ? 0
                                      : d >= kTop       ? std::numeric_limits<std::int64_t>::max()
                                      : d < -kTop       ? std::numeric_limits<std::int64_t>::min()
                                                        : static_cast<std::int64_t>(d);
            out = std::to_string(held);
        } else {
            // Null, a boolean, an array or an object leaves an empty string, which the listings
            // take as no time to show.
            out.clear();
        }
        return true;
    }
    // Writes text whatever was read, so a time that came as the number 5 goes out as "5".
    static void write(json::Writer& w, const std::string& s) { w.string(s); }
};

} // namespace

template <>
struct base::json::Record<ps::PageSummary> {
    using P = ps::PageSummary;
    static constexpr std::string_view name = "PageSummary";
    // The order matters as well as the keys, because a record given as an array is matched by
    // position: put new fields where the wiki puts them.
    static constexpr auto fields = std::tuple{
        field("id", &P::id),
        field("spaceId", &P::space_id, Default),
        field("parentPageId", &P::parent_page_id),
        field("title", &P::title, Default),
        field("slug", &P::slug, Default),
        field("position", &P::position, Default),
        field("currentVersion", &P::current_version, Default),
        field_with<StringOrNumber>("updatedAt", &P::updated_at, Default),
    };
};

template <>
struct base::json::Record<ps::Page> {
    using P = ps::Page;
    static constexpr std::string_view name = "Page";
    static constexpr auto fields = std::tuple{
        field("id", &P::id),
        field("spaceId", &P::space_id, Default),
        field("parentPageId", &P::parent_page_id),
        field("title", &P::title, Default),
        field("slug", &P::slug, Default),
        field("bodyMarkdown", &P::body_markdown, Default),
        field("currentVersion", &P::current_version, Default),
        field_with<StringOrNumber>("createdAt", &P::created_at, Default),
        field_with<StringOrNumber>("updatedAt", &P::updated_at, Default),
    };
};

template <>
struct base::json::Record<ps::Space> {
    using S = ps::Space;
    static constexpr std::string_view name = "Space";
    // Description, homepage and role are optional members, so their absence stays distinct from an
    // empty text.
    static constexpr auto fields = std::tuple{
        field("id", &S::id),
        field("spaceKey", &S::space_key, Default),
        field("name", &S::name, Default),
        field("description", &S::description),
        field("homepagePageId", &S::homepage_page_id),
        field("pageCount", &S::page_count, Default),
        field("visibility", &S::visibility, Default),
        field("memberCount", &S::member_count, Default),
        field("myRole", &S::my_role),
        field_with<StringOrNumber>("updatedAt", &S::updated_at, Default),
    };
};

template <>
struct base::json::Record<ps::SearchHit> {
    using H = ps::SearchHit;
    static constexpr std::string_view name = "SearchHit";
    static constexpr auto fields = std::tuple{
        field("pageId", &H::page_id),
        field("spaceId", &H::space_id, Default),
        field("title", &H::title, Default),
        field("slug", &H::slug, Default),
        field("snippet", &H::snippet, Default),
        field("score", &H::score, Default),
        field_with<StringOrNumber>("updatedAt", &H::updated_at, Default),
    };
};

namespace tallowin::plugins::scrivet {

// This reader and those below have three outcomes: an error, an empty optional for null, or the
// value. For lists, null and `[]` therefore stay apart, and callers must check both layers.
base::Result<std::optional<Page>> read_page(std::string_view text) { return json::from_text<std::optional<Page>>(text); }
base::Result<std::optional<std::vector<PageSummary>>> read_page_summaries(std::string_view text) {
    return json::from_text<std::optional<std::vector<PageSummary>>>(text);
}
base::Result<std::optional<Space>> read_space(std::string_view text) {
    return json::from_text<std::optional<Space>>(text);
}
base::Result<std::optional<std::vector<Space>>> read_spaces(std::string_view text) {
    return json::from_text<std::optional<std::vector<Space>>>(text);
}
base::Result<std::optional<std::vector<SearchHit>>> read_search_hits(std::string_view text) {
    return json::from_text<std::optional<std::vector<SearchHit>>>(text);
}

} // namespace tallowin::plugins::scrivet
