#pragma once
// The open tiles as a kestrin allowed to see them gets them: names, folders,
// kinds, and which one has the focus or sits in the tray. Never what a tile
// shows. The list is a copy; it holds nothing of the tabs.

#include "deck/layout.hpp"
#include "tab/tab.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tallowin::tab {

struct TileSummary {
    std::string title;
    std::optional<std::string> folder;
    // "shell", "machine", "viewer", "agent", "daemon" or "kestrin".
    std::string kind;
    std::uint64_t id = 0;
    bool focused = false;
    bool in_tray = false;
    friend bool operator==(const TileSummary&, const TileSummary&) = default;
};

[[nodiscard]] std::vector<TileSummary> tile_list(std::span<const Tab> tabs, std::size_t active,
                                                 const deck::Deck& deck);
// The title tile_list gives the tab, or none when no tab has the id.
[[nodiscard]] std::optional<std::string> tile_title(std::span<const Tab> tabs, std::uint64_t id);

} // namespace tallowin::tab
