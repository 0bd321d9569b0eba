#pragma once
// The wiki's four verbs and what they share.

#include "plugins/scrivet/connection.hpp"
#include "plugins/scrivet/records.hpp"

#include "base/json.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tallowin::plugins::scrivet {

using Answer = std::expected<std::string, std::string>;

[[nodiscard]] Answer page(const ScrivetConnection& c, const base::json::Value& args);
[[nodiscard]] Answer page_write(const ScrivetConnection& c, const base::json::Value& args);
[[nodiscard]] Answer search(const ScrivetConnection& c, const base::json::Value& args);
[[nodiscard]] Answer spaces(const ScrivetConnection& c, const base::json::Value& args);
[[nodiscard]] Answer dispatch(const ScrivetConnection& c, std::string_view verb, const base::json::Value& args);

// The one space a typed key or name stands for, or the sentence why not.
[[nodiscard]] std::expected<Space, std::string> resolve_space(const ScrivetConnection& c, std::string_view wanted);

// The plain words the wiki's search takes.
[[nodiscard]] std::string search_words(std::string_view query);

// The page tree's lines under its header, 45 pages at most.
[[nodiscard]] std::string page_tree_lines(const std::vector<PageSummary>& pages);

} // namespace tallowin::plugins::scrivet
