#pragma once
// The agent picker's state: the agents fetched from the service in the
// background, the filter typed and the highlighted row.

#include "torvane/agent_tab.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::torvane {

class TorvaneShared;

// Room for the one answer of one fetch: the agents, or why there are none.
struct PickerMailbox {
    using Result = std::variant<std::vector<AgentSummary>, std::string>;
    std::mutex mutex;
    std::optional<Result> result;
};

struct AgentPicker {
    std::string query;
    std::vector<AgentSummary> agents;
    std::optional<std::string> error;
    std::size_t selected = 0;
    std::uint64_t generation = 0;
    bool open = false;
    bool loading = false;

    // Opens afresh and starts a fetch in place of any pending one.
    void start(TorvaneShared& shared);
    // The fetch's answer, once it is there.
    void take_result(TorvaneShared& shared);
};

// The service's agents, in its order, or the error's text; on the calling thread.
[[nodiscard]] PickerMailbox::Result fetch_agents(const torvane_sdk::TorvaneClient& client);

} // namespace tallowin::torvane
