#pragma once
// Readers for the arguments of a plug-in verb. The arguments come from the AI
// or a schedule entry and are often a little off (a number sent as text, a
// list as one comma-separated string, a choice in the wrong case), so each
// reader accepts the likely forms and otherwise answers a short sentence
// naming the argument and what was expected, which the verb returns to the
// model as it stands. A key holding null, a missing key and arguments that
// are not an object all read as absent. Returned texts are trimmed of
// Unicode white space unless a reader says otherwise.

#include "base/error.hpp"
#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::plugins::util {

// Exactly 36 bytes of hex digits (either case) with "-" at 8, 13, 18 and 23.
[[nodiscard]] bool is_uuid(std::string_view text);

namespace args {

using Json = base::json::Value;
using Choices = std::span<const std::string_view>;

// "a boolean", "a number", "a string", "a list", "an object" or "null".
[[nodiscard]] std::string_view kind_name(const Json& value);

[[nodiscard]] base::Result<std::optional<std::string>> opt_str(const Json& args, std::string_view key);
[[nodiscard]] base::Result<std::string> req_str(const Json& args, std::string_view key);
// As opt_str, refusing a text of more than `max_chars` characters.
[[nodiscard]] base::Result<std::optional<std::string>> opt_str_max(const Json& args, std::string_view key,
                                                                   std::size_t max_chars);
// As req_str, but the text comes back exactly as sent (message bodies, file contents).
[[nodiscard]] base::Result<std::string> req_raw_str(const Json& args, std::string_view key);

// A whole number ≥ 0 (also as text such as " 12 " or "+3"); absent or blank
// gives `fallback`; the answer is never above `maximum`.
[[nodiscard]] base::Result<std::uint64_t> opt_u64(const Json& args, std::string_view key, std::uint64_t fallback,
                                                  std::uint64_t maximum);

// true/false, 0/1, or the texts yes/no/true/false in any case.
[[nodiscard]] base::Result<std::optional<bool>> opt_bool(const Json& args, std::string_view key);

// The form choices are compared in: trimmed, "-" and " " as "_", ASCII lower case.
[[nodiscard]] std::string choice_key(std::string_view text);
// One of `choices`, returned as spelled there.
[[nodiscard]] base::Result<std::optional<std::string>> opt_choice(const Json& args, std::string_view key,
                                                                  Choices choices);
[[nodiscard]] base::Result<std::string> req_choice(const Json& args, std::string_view key, Choices choices);

// A UUID, returned in lower case.
[[nodiscard]] base::Result<std::optional<std::string>> opt_uuid(const Json& args, std::string_view key);
[[nodiscard]] base::Result<std::string> req_uuid(const Json& args, std::string_view key);

// A list of texts, or one text of comma-separated items; blanks are skipped.
[[nodiscard]] base::Result<std::vector<std::string>> opt_list(const Json& args, std::string_view key);

// A list of at most `most` UUIDs, lower-cased, in the order given.
[[nodiscard]] base::Result<std::vector<std::string>> uuid_list(const Json& args, std::string_view key,
                                                               std::size_t most);

} // namespace args
} // namespace tallowin::plugins::util
