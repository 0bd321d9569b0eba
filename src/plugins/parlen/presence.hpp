#pragma once
// People of the chat directory, one line each with id, @handle and name, and
// whether they are around when asked: how the AI learns whom other chat
// verbs can name.

#include "plugins/parlen/api.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace tallowin::plugins::parlen {

// People asked of the directory for a listing.
inline constexpr std::uint64_t kPeopleListed = 20;

[[nodiscard]] std::expected<std::string, std::string> people(const ParlenApi& api, std::string_view query,
                                                             bool presence);

} // namespace tallowin::plugins::parlen
