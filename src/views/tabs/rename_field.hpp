#pragma once
// The field a pending tab rename is edited in. The tabs sidebar and its rail
// show it with the salt "rename_s", the tab strip with "rename_h"; the text is
// the App's pending rename, edited in place.

#include "ui/input.hpp"

#include <cstdint>
#include <string>

namespace tallowin::app {

enum class RenameRequest : std::uint8_t { None, Commit, Cancel };

// Which key wins when Enter and Escape come in one frame: the sidebar and
// rail cancel, the strip commits.
enum class RenameKeys : std::uint8_t { EscapeFirst, EnterFirst };

// Draws the field for one frame (it takes the keyboard while shown) and says
// what this frame's Enter or Escape asks for.
RenameRequest tab_rename_field_ui(const InputFrame& input, std::uint64_t tab_id, std::string& text, float width,
                                  const char* salt = "rename_s", RenameKeys keys = RenameKeys::EscapeFirst);

// The request of this frame's key presses alone (no drawing).
[[nodiscard]] RenameRequest rename_keys(const InputFrame& input, RenameKeys keys);

}  // namespace tallowin::app
