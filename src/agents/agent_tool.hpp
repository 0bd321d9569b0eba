#pragma once
// The title and the labelled details of one tool call of an agent that runs
// inside a machine, or that the agent service asks the user to approve. Five
// tools are known by name; every other one is described by its arguments.

#include <string>
#include <string_view>
#include <vector>

namespace base::json {
class Value;
}
namespace tallowin::activity {
struct ActivityStep;
}

namespace tallowin::agent_tool {

// One line saying what the call does: "ran make", "edited lib.cpp", "used a tool".
[[nodiscard]] std::string title(std::string_view name, const base::json::Value& arguments);
// Each detail bounded by itself; `raw_arguments` is shown when the arguments
// were not JSON (given as null).
[[nodiscard]] std::vector<activity::ActivityStep> details(std::string_view name, const base::json::Value& arguments,
                                                          std::string_view raw_arguments);

} // namespace tallowin::agent_tool
