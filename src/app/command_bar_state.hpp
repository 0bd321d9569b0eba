#pragma once
// The command bar's own shell and what the bar shows. Its tab is no tab of the
// tab list: it takes no number from the tabs' count and never sits in the deck.

#include "tab/tab.hpp"

#include <optional>
#include <string>

namespace tallowin::app {

struct CommandBarState {
    std::optional<tab::Tab> tab;
    bool shown = true;
    bool live = false;
    // Whether the bar's shell may be started (when the bar shows); off after a
    // start failed, so a broken shell is not retried every frame.
    bool may_start = true;
    // The folder last typed into the bar's shell.
    std::optional<std::string> folder;
};

} // namespace tallowin::app
