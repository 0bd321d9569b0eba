#pragma once
// The application the window runs until the application state takes over:
// it installs the look, answers snapshot requests and shows the terminal.

#include "app/snapshot.hpp"
#include "app/window.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace tallowin::app {

class HostApp final : public WindowApp {
public:
    explicit HostApp(Frame& creation);
    void update(Frame& frame) override;

private:
    std::optional<SnapshotWatcher> snapshot_;
};

// The start-up sequence after the logger: the --kestrin folder into its slot,
// the start-up theme, the window options, then the run loop until the window
// closes. Returns the exit status: 0 after a normal close, 1 when the window
// could not run (the error is logged).
int run_window(const std::optional<std::string>& theme_flag, const std::optional<std::string>& kestrin_flag);

} // namespace tallowin::app
