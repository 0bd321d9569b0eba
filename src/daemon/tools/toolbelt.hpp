#pragma once
// One tool call carried out on the caller's thread: the toolbelt picks the
// tool by the call's kind and answers with its outcome. Commands always pass
// the destructive gate when the toolbelt has one.

#include "daemon/brain/context.hpp"
#include "daemon/brain/tool_call.hpp"
#include "daemon/tools/command.hpp"
#include "daemon/tools/schedule.hpp"
#include "daemon/turn/destructive_gate.hpp"
#include "plugins/registry.hpp"
#include "plugins/util/child.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tallowin::daemon {

class Knowledge;
struct PersonaState;

struct ToolContext {
    std::optional<std::string> cwd;
    DestructiveGate* gate = nullptr; // none: the dangerous-pattern list alone
    Requester who = Requester::Operator;
    LoadedFiles* loaded_files = nullptr;
    Schedule* schedule = nullptr;
    const plugins::PluginSet* plugins = nullptr;
    bool by_operator = true; // whose entries the schedule tools add
    Knowledge* knowledge = nullptr;
    PersonaState* persona = nullptr;
    plugins::util::ChildConfiner confine; // what a plug-in call runs on its own; none: as it is
};

// A `terminal` call's request: 60 s, "sh" and stripped colours unless the call
// says otherwise; its own `cwd` with the home folder expanded, else `folder`.
[[nodiscard]] CommandRequest terminal_request(const Terminal& call, const std::optional<std::string>& folder);

class Toolbelt {
  public:
    [[nodiscard]] static ToolOutcome execute(const ToolCall& call, const ToolContext& context);
    // The `now` tool's five lines at an instant.
    [[nodiscard]] static std::string now_text(std::chrono::system_clock::time_point at);
};

} // namespace tallowin::daemon
