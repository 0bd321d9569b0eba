#pragma once
// What the agents panel shows of the agent service: its recent runs, or why
// there are none.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tallowin::agents {

enum class RunStatus : std::uint8_t { Pending, Running, Completed, Failed, Cancelled, Unknown };

struct TorvaneRun {
    std::string agent_name;
    std::string session_id;
    std::string message;
    std::optional<std::string> error_message;
    std::array<std::uint8_t, 16> agent_id{};
    std::array<std::uint8_t, 16> run_id{};
    std::int64_t tokens = 0;
    std::optional<std::chrono::sys_time<std::chrono::milliseconds>> started_at;
    std::optional<std::chrono::sys_time<std::chrono::milliseconds>> completed_at;
    std::int32_t turn_count = 0;
    RunStatus status = RunStatus::Unknown;
    friend bool operator==(const TorvaneRun&, const TorvaneRun&) = default;
};

struct TorvaneNotConfigured {
    friend bool operator==(const TorvaneNotConfigured&, const TorvaneNotConfigured&) = default;
};
struct TorvaneLoading {
    friend bool operator==(const TorvaneLoading&, const TorvaneLoading&) = default;
};
struct TorvaneRuns {
    std::vector<TorvaneRun> runs;
    friend bool operator==(const TorvaneRuns&, const TorvaneRuns&) = default;
};
struct TorvaneFailed {
    std::string text;
    friend bool operator==(const TorvaneFailed&, const TorvaneFailed&) = default;
};
// No client or token; the first listing after a change of address; the runs;
// or the one sentence that says why the service cannot be asked.
using TorvaneStatus = std::variant<TorvaneNotConfigured, TorvaneLoading, TorvaneRuns, TorvaneFailed>;

} // namespace tallowin::agents
