#pragma once
// Small pieces the tracker's verbs and texts share.

#include "base/error.hpp"
#include "base/text.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::plugins::briskel {

// Arguments and queries quoted back in a sentence.
inline constexpr std::size_t kQuotedChars = 60;

[[nodiscard]] inline std::string trimmed(std::string_view text) { return std::string(base::trim(text)); }
[[nodiscard]] inline bool blank(std::string_view text) { return base::trim(text).empty(); }
[[nodiscard]] inline bool absent_or_blank(const std::optional<std::string>& text) { return !text || blank(*text); }

// An argument reader's sentence as the verb's answer.
[[nodiscard]] inline std::unexpected<std::string> refused(const base::Error& error) {
    return std::unexpected(error.message);
}

} // namespace tallowin::plugins::briskel
