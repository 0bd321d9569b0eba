#pragma once
// The two instants the presence tests count from.

#include "presence/presence.hpp"

#include <chrono>

namespace tallowin::presence::test_instants {

inline const Mono t0{std::chrono::hours(1)};
inline const Utc noon{std::chrono::sys_days{std::chrono::year{2026} / 12 / 19} + std::chrono::hours(12)};

} // namespace tallowin::presence::test_instants
