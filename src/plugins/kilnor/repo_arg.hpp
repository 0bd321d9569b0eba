#pragma once
// The `repo` argument of the forge verbs: owner/name, owner/name.git or a
// clone URL of this Meridel's forge, or nothing while the user works inside a
// checkout. URLs of any other host are refused, so a verb never acts on a
// repository elsewhere.

#include "base/error.hpp"
#include "base/json.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins {

namespace util {
// 1 to 100 bytes of ASCII letters, digits, "-", "." and "_", and not "." or "..".
[[nodiscard]] bool is_repo_segment(std::string_view text);
} // namespace util

namespace kilnor {

// The owner/name of the forge repository a working folder's git checkout
// belongs to, or the sentence saying why there is none ("… has no git remote
// on this Meridel's kilnor …"). Given by the forge tools, which run git.
using CheckoutRepo =
    std::function<base::Result<std::string>(const std::filesystem::path& folder, std::string_view forge_base)>;

// `repo` from the verb's arguments, else the checkout of `folder`.
[[nodiscard]] base::Result<std::string> resolve_repo(const base::json::Value& args,
                                                     const std::optional<std::filesystem::path>& folder,
                                                     std::string_view forge_base, const CheckoutRepo& checkout_repo);

// owner/name from owner/name, /owner/name.git/ or a URL of the forge's git area.
[[nodiscard]] base::Result<std::string> parse_repo(std::string_view text, std::string_view forge_base);

// owner/name when the URL lies in the git area of the forge at `forge_base`
// (same host and port; the scheme is not compared).
[[nodiscard]] std::optional<std::string> repo_from_forge_url(std::string_view url, std::string_view forge_base);

// The part without a final ".git" in any case.
[[nodiscard]] std::string_view strip_dot_git(std::string_view part);

} // namespace kilnor
} // namespace tallowin::plugins
