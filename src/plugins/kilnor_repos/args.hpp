#pragma once
// The repository verbs' arguments that name something in a repository, read
// and checked before anything is sent, each refused with one sentence that
// names the argument and quotes the value (clipped, made one line).

#include "base/error.hpp"
#include "base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_code {
struct DunmarkMessage;
}

namespace tallowin::plugins::kilnor_repos {

// A trimmed text of at most `max_chars` characters.
[[nodiscard]] base::Result<std::optional<std::string>> arg_str_capped(const base::json::Value& args,
                                                                      std::string_view key, std::size_t max_chars);
[[nodiscard]] base::Result<std::string> req_str_capped(const base::json::Value& args, std::string_view key,
                                                       std::size_t max_chars);
// `number`: 1 to 2147483647, also as text like "#44".
[[nodiscard]] base::Result<std::int64_t> number_arg(const base::json::Value& args);
// `foundry`: a foundry slug.
[[nodiscard]] base::Result<std::optional<std::string>> foundry_arg(const base::json::Value& args);
// 40 hex digits in either case.
[[nodiscard]] bool is_full_sha(std::string_view text);
// `sha`: a full commit id, in lower case.
[[nodiscard]] base::Result<std::string> sha_arg(const base::json::Value& args);
// `path`: a path inside the repository; none is its root.
[[nodiscard]] base::Result<std::optional<std::string>> path_arg(const base::json::Value& args);
// A path without "./" in front and outer slashes, refused when it steps out.
[[nodiscard]] base::Result<std::string> clean_path(std::string_view text);
// A branch, tag or full sha given under `key`, trimmed.
[[nodiscard]] base::Result<std::string> validate_ref_path(std::string_view key, std::string_view text);

// The next message in `rest` that the user or the Dunmark said something in,
// with `rest` moved past it; none when no such message is left.
[[nodiscard]] const kilnor_code::DunmarkMessage*
next_dialogue_message(std::span<const kilnor_code::DunmarkMessage>& rest);

} // namespace tallowin::plugins::kilnor_repos
