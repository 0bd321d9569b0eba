#pragma once
// What the tab openers share with their callers: the file a viewer tab shows,
// and the identity of a kestrin tile.

#include "base/error.hpp"
#include "tab/tab.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace tallowin::torvane {
class TorvaneShared;
}

namespace tallowin::app {

// A viewer's state for the file: a picture, markdown or text by its ending.
// Fails with "read <path>: <reason>"; a picture that cannot be decoded opens
// showing why. A picture is decoded on a worker, which calls `decoded` at the
// end; the tile shows a placeholder until then.
[[nodiscard]] base::Result<tab::ViewerState> load_viewer(const std::filesystem::path& path,
                                                         std::function<void()> decoded = {});
// A viewer of a file that could not be read, saying `why` in its tile.
[[nodiscard]] tab::ViewerState unreadable_viewer(const std::filesystem::path& path, std::string why);

// The conversation of an agent tab made from its saved fields; a saved
// session goes on with the next message.
[[nodiscard]] std::shared_ptr<torvane::TorvaneTab> conversation_for(const tab::AgentChat& chat,
                                                                    std::shared_ptr<torvane::TorvaneShared> shared);

// What a kestrin tile runs: its folder, and a module file in place of the one
// the folder's manifest names.
struct KestrinSource {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> module;

    // Whether the tab is a kestrin tile of this source (paths compared by
    // their components).
    [[nodiscard]] bool matches_tab(const tab::Tab& t) const;
};

// Paths compared component by component: repeated separators, a trailing one
// and "." pieces after the first do not count; names compare exactly.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A kestrin tile's storage room: "tile-" and a new random UUID.
[[nodiscard]] std::string new_room();

}  // namespace tallowin::app
