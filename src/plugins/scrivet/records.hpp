#pragma once
// The wiki's replies as records: every key may be missing, a known key given
// twice or holding the wrong kind refuses the whole reply, and a record may
// also come as an array of its values in field order. Times come as text or
// as numbers and are kept as text.

#include "base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::scrivet {

struct PageSummary {
    std::string id;
    std::string space_id;
    std::optional<std::string> parent_page_id;
    std::string title;
    std::string slug;
    std::int64_t position = 0;
    std::int64_t current_version = 0;
    std::string updated_at;
    friend bool operator==(const PageSummary&, const PageSummary&) = default;
};

struct Page {
    std::string id;
    std::string space_id;
    std::optional<std::string> parent_page_id;
    std::string title;
    std::string slug;
    std::string body_markdown;
    std::int64_t current_version = 0;
    std::string created_at;
    std::string updated_at;
    friend bool operator==(const Page&, const Page&) = default;
};

struct Space {
    std::string id;
    std::string space_key;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> homepage_page_id;
    std::int64_t page_count = 0;
    std::string visibility;
    std::int64_t member_count = 0;
    std::optional<std::string> my_role;
    std::string updated_at;
    friend bool operator==(const Space&, const Space&) = default;
};

struct SearchHit {
    std::string page_id;
    std::string space_id;
    std::string title;
    std::string slug;
    std::string snippet;
    double score = 0;
    std::string updated_at;
    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// Whole JSON texts; null gives none, and only white space may follow the value.
[[nodiscard]] base::Result<std::optional<Page>> read_page(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<PageSummary>>> read_page_summaries(std::string_view text);
[[nodiscard]] base::Result<std::optional<Space>> read_space(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<Space>>> read_spaces(std::string_view text);
[[nodiscard]] base::Result<std::optional<std::vector<SearchHit>>> read_search_hits(std::string_view text);

} // namespace tallowin::plugins::scrivet
