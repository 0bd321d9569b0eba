#pragma once
// The start-up sequence after the logger: the --kestrin folder into its slot,
// the start-up theme, the window options, then the run loop with the
// application state until the window closes.

#include <optional>
#include <string>

namespace tallowin::app {

// Returns the exit status: 0 after a normal close, 1 when the window could not
// run (the error is logged).
int run_window(const std::optional<std::string>& theme_flag, const std::optional<std::string>& kestrin_flag);

} // namespace tallowin::app
