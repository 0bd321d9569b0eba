#pragma once
// Pieces the browsing verbs share: the `ref` argument, how a commit and a
// ref are shown in a head line, and counts with their nouns.

#include "plugins/kilnor_repos/api.hpp"
#include "plugins/kilnor_repos/args.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"
#include "rest/path_encode.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::kilnor_repos {

// A reader's sentence as the verb's answer.
[[nodiscard]] inline std::unexpected<std::string> refused(const base::Error& error) {
    return std::unexpected(error.message);
}

// `ref`, blank as not given, checked as a branch, tag or full sha.
[[nodiscard]] inline base::Result<std::optional<std::string>> ref_arg(const base::json::Value& args) {
    auto ref = TALLOWIN_TRY(util::args::opt_str(args, "ref"));
    if (!ref) return std::nullopt;
    return validate_ref_path("ref", *ref);
}

// Whether a service text holds more than white space.
[[nodiscard]] inline bool given(std::string_view text) { return !base::trim(text).empty(); }
[[nodiscard]] inline bool given(const std::string& text) { return given(std::string_view(text)); }
[[nodiscard]] inline bool given(const std::optional<std::string>& text) { return text && given(*text); }

// A commit in a head line or list: its first 7 characters.
[[nodiscard]] inline std::string short_sha(std::string_view sha) {
    return std::string(base::first_chars(base::trim(sha), 7));
}

// The ref a call asked for, or the default branch it got.
[[nodiscard]] inline std::string ref_shown(const std::optional<std::string>& ref) {
    return ref ? util::one_line(*ref, 80) : std::string("the default branch");
}

// "1 entry", "1,234 entries".
[[nodiscard]] inline std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    const auto shown = static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
    return group_digits(shown) + " " + std::string(n == 1 ? one : many);
}

// A forge path in a request: the repository's, then the verb's.
[[nodiscard]] inline std::string git_path(std::string_view repo, std::string_view tail) {
    return "/git/" + util::encode_path(repo) + std::string(tail);
}

} // namespace tallowin::plugins::kilnor_repos
