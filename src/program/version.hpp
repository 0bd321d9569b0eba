#pragma once

#include <string_view>

namespace tallowin {
inline constexpr std::string_view kVersion = "0.15.0";
inline constexpr std::string_view kUserAgent = "tallowin/0.15.0";
} // namespace tallowin
