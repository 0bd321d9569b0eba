#pragma once
// The log target of the agent-service client's callers, named once.

#include <string_view>

namespace tallowin::torvane {

inline constexpr std::string_view kTorvaneLog = "tallowin::torvane";

} // namespace tallowin::torvane
