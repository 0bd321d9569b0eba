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

// Opens the window with the start-up options and runs it until it closes.
// Returns the process exit status: 0 after a normal close, 1 when the window
// could not run (the error is logged).
int run_window();

} // namespace tallowin::app
