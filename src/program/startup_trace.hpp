#pragma once
// The start-up trace: one debug line per phase with the milliseconds since
// launch, so the budget before the first frame can be seen and kept.

#include <string_view>

namespace tallowin::startup_trace {

// Marks the launch; only the first call counts, so main makes it first.
void mark_launch();
// Milliseconds since the launch (since the first call when nothing marked it).
[[nodiscard]] double since_launch_ms();
// Logs "startup :: <phase> at <ms> ms (<ms> ms of processor time)" at debug level. The first phase is
// preceded by the processor time the program took before main: loading and
// linking its libraries, which the milliseconds since main leave out.
void phase(std::string_view what);

} // namespace tallowin::startup_trace
