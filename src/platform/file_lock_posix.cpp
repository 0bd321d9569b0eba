/*
 * Asks the system on each call, so a forked child gets its own id.
 */
#include "platform/file_lock.hpp"

#include <unistd.h>

namespace tallowin::platform {

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

} // namespace tallowin::platform
