#pragma once
// A call the operator approved with a click runs without any further hold.
// The window thread only queues: the kinds that touch the Daemon's own state
// are done on the spot, slow ones go to a named worker thread, and every
// result goes back to the brain as a follow-up that starts a fresh chain.

#include "daemon/turn/effect_handles.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tallowin::daemon {

// Returns at once; `folder` is the clicked button's working folder.
void run_approved_call(const EffectHandles& handles, ToolCall call, std::optional<std::string> folder);

// Sets the activity word the views show; a blank word changes nothing. A
// detail, when given, is trimmed and always replaces the current one.
void show_activity(SharedView& view, std::string_view word, std::optional<std::string_view> detail = std::nullopt);

// What the views show while a tab is queued: the purpose, the path, or that a tab is shared.
[[nodiscard]] std::string open_tab_status(const OpenTab& call);

} // namespace tallowin::daemon
