#pragma once
// Windows Terminal's settings and fragments, read (never written) where they
// would be if present: below $LOCALAPPDATA and $ProgramData. On a usual Linux
// system neither is set and the default shell comes from elsewhere.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::platform {

// JSON with comments: drops `//` and `/* */` comments and trailing commas
// outside strings. Exposed for tests; parse_jsonc is what callers use.
[[nodiscard]] std::string strip_jsonc(std::string_view text);
// none when the text, once stripped, is not JSON.
[[nodiscard]] std::optional<nlohmann::json> parse_jsonc(std::string_view text);

// The profile objects of a settings file or fragment: `profiles` as an array,
// or `profiles.list`; anything else gives none.
[[nodiscard]] std::vector<nlohmann::json> profiles_of(const nlohmann::json& root);

// The first of the three settings.json files that reads and parses.
[[nodiscard]] std::optional<nlohmann::json> terminal_settings();
// The profiles of every fragment file, $ProgramData's before $LOCALAPPDATA's.
[[nodiscard]] std::vector<nlohmann::json> fragment_profiles();

// A text member of a JSON object, or none.
[[nodiscard]] std::optional<std::string_view> text_member(const nlohmann::json& object, std::string_view name);

} // namespace tallowin::platform
