#pragma once
// Marking one conversation read for the operator and, unless told not to,
// clearing their unread @-mentions there, at most 50 a call. A change the
// Daemon confirms before calling.

#include "plugins/parlen/api.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace tallowin::plugins::parlen {

inline constexpr std::size_t kMentionsClearedAtOnce = 50;

[[nodiscard]] std::expected<std::string, std::string> mark_read(const ParlenApi& api, std::string_view conversation,
                                                                bool mentions);

} // namespace tallowin::plugins::parlen
