#pragma once
// The application's name for the advisory file locks of libs/base.

#include "base/file_lock.hpp"

#include <cstdint>

namespace tallowin::platform {

using base::FileLock;
using base::kLockHeld;
using base::lock_held;

// This process's id.
[[nodiscard]] std::uint32_t current_pid();

} // namespace tallowin::platform
