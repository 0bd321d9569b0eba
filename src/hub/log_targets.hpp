#pragma once
// Log targets several of this area's files write under, named once.

#include <string_view>

namespace tallowin::hub {

inline constexpr std::string_view kHubLog = "tallowin::hub";

} // namespace tallowin::hub
