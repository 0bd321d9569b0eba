#pragma once
// The agent picker ("jack into an agent"): the service's agents narrowed by a
// fuzzy filter, chosen with the keyboard or a click.

#include "views/palette/palette.hpp"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::torvane {
struct AgentSummary;
struct AgentPicker;
class TorvaneShared;
}

namespace tallowin::views::agent_picker {

// −1 when the agent does not match the filter (trimmed, ASCII lower case);
// 0 for an empty filter.
[[nodiscard]] long match_score(const torvane::AgentSummary& agent, std::string_view filter);

// (index into `agents`, score) of the agents that match, best first, ties in
// the service's order.
[[nodiscard]] std::vector<std::pair<std::size_t, long>> filtered(const std::vector<torvane::AgentSummary>& agents,
                                                                 std::string_view query);

// The description as a row shows it in `space` points.
[[nodiscard]] std::string description_text(std::string_view description, float space);

// One frame of the open picker: its fetch's answer, Escape, the window with
// the filter, the rows it finds and the keys, and Enter. The agent chosen this frame, the picker then closed.
[[nodiscard]] std::optional<torvane::AgentSummary> agent_picker_frame(torvane::AgentPicker& picker,
                                                                      torvane::TorvaneShared& shared,
                                                                      const palette::ListKeys& keys);

} // namespace tallowin::views::agent_picker
