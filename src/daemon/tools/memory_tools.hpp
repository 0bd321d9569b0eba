#pragma once
// The tools that reach the Daemon's memory and persona: save and search
// memories, shift its traits or its picture of the operator, and add a line
// to daemon.md. Trait, user-model and daemon.md changes hold the persona
// lock throughout, so they never interleave.

#include "daemon/brain/tool_call.hpp"
#include "daemon/tools/command.hpp"

namespace tallowin::daemon {

class Knowledge;
struct PersonaState;

namespace tools {

[[nodiscard]] ToolOutcome save_memory(Knowledge* knowledge, const SaveMemory& call);
[[nodiscard]] ToolOutcome search_memory(Knowledge* knowledge, const SearchMemory& call);
[[nodiscard]] ToolOutcome adjust_traits(PersonaState* persona, const AdjustTraits& call);
[[nodiscard]] ToolOutcome update_user_model(PersonaState* persona, const UpdateUserModel& call);
[[nodiscard]] ToolOutcome append_daemon_md(PersonaState* persona, const AppendDaemonMd& call);

} // namespace tools
} // namespace tallowin::daemon
