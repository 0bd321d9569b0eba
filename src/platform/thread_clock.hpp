#pragma once
// The processor time the calling thread has used, for work that paces itself
// by what it costs rather than by the wall clock (which also counts waits).

#include <cstdint>

namespace tallowin::platform {

// Nanoseconds of processor time the calling thread has used so far; 0 when
// the system cannot tell.
[[nodiscard]] std::int64_t thread_cpu_ns();

} // namespace tallowin::platform
