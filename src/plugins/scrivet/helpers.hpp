#pragma once
// The wiki verbs' argument readers and the names they show.

#include "plugins/scrivet/records.hpp"

#include "base/error.hpp"
#include "base/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallowin::plugins::scrivet {

inline constexpr std::size_t kQuotedChars = 60;

struct SpaceId {
    std::string id; // lower case
};
struct SpaceName {
    std::string text; // a key or a name, trimmed
};
using SpaceRef = std::variant<SpaceId, SpaceName>;

// `space`: an id (a UUID, lowered), else a key or name of at most 100
// characters without controls.
[[nodiscard]] base::Result<std::optional<SpaceRef>> space_arg(const base::json::Value& args);
// A page id (lowered) or a link holding "/pages/{id}".
[[nodiscard]] base::Result<std::optional<std::string>> page_ref(const base::json::Value& args, std::string_view key);

// The space's key, or its name when the key is blank.
[[nodiscard]] std::string space_label(const Space& space);

} // namespace tallowin::plugins::scrivet
