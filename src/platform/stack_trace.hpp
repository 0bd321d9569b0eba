#pragma once
// The calling thread's stack, one frame a line, for log lines that ask for it.

#include <string>

namespace tallowin::platform {

[[nodiscard]] std::string stack_trace();

} // namespace tallowin::platform
