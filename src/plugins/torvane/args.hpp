#pragma once
// The checked arguments of each verb, and the readers they share. A verb's
// arguments are read in a fixed order and the first refusal is the answer:
// nothing is sent for a call whose arguments do not read.

#include "plugins/torvane/context.hpp"

#include "base/json.hpp"
#include "torvane-sdk/records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::plugins::torvane {

struct AgentName {
    std::string name;
    std::optional<std::string> discriminator;
    friend bool operator==(const AgentName&, const AgentName&) = default;
};
// An agent by id, or by name with an optional discriminator.
using AgentRef = std::variant<torvane_sdk::Uuid, AgentName>;

enum class DecideAction : std::uint8_t { Approve, Reject, Cancel };

namespace request {
struct Agents {
    std::optional<std::string> query;
};
struct Agent {
    AgentRef agent;
};
struct Runs {
    std::optional<AgentRef> agent;
    std::uint64_t limit = 10;
    bool active = false;
};
struct Sessions {
    AgentRef agent;
    std::uint64_t limit = 10;
};
struct History {
    AgentRef agent;
    std::string session;
    std::uint64_t limit = 10;
};
struct Knowledge {
    std::string query;
    std::optional<std::string> store;
    std::uint64_t limit = 6;
};
struct Assignments {
    AgentRef agent;
    bool waiting = false;
};
struct Assignment {
    torvane_sdk::Uuid assignment;
};
struct Ask {
    AgentRef agent;
    std::string message;
    std::optional<std::string> session;
    bool new_session = false;
};
struct RunCancel {
    AgentRef agent;
    torvane_sdk::Uuid run;
};
struct Decide {
    torvane_sdk::Uuid assignment;
    DecideAction action = DecideAction::Approve;
    std::optional<std::string> reason;
};
struct Answer {
    torvane_sdk::Uuid assignment;
    torvane_sdk::Uuid question;
    std::optional<std::string> answer;
    std::vector<std::uint64_t> options;
};
} // namespace request

using TorvaneRequest =
    std::variant<request::Agents, request::Agent, request::Runs, request::Sessions, request::History,
                 request::Knowledge, request::Assignments, request::Assignment, request::Ask, request::RunCancel,
                 request::Decide, request::Answer>;

// The arguments of `verb` (one of the twelve full names), checked.
[[nodiscard]] Explained<TorvaneRequest> read_request(std::string_view verb, const base::json::Value& args);

[[nodiscard]] Explained<AgentRef> parse_agent(std::string_view text);
[[nodiscard]] Explained<std::optional<std::string>> opt_session(const base::json::Value& args);
// 8 to 128 ASCII letters, digits, "-", ".", ":" and "_", the first a letter or digit.
[[nodiscard]] bool usable_session_id(std::string_view id);
[[nodiscard]] Explained<std::vector<std::uint64_t>> option_numbers(const base::json::Value& args);
[[nodiscard]] Explained<std::string> check_max_len(std::string text, std::string_view key, std::size_t max_chars);
// "grep ×2, read": each name once, in first order, with its count past one.
[[nodiscard]] std::string name_tally(const std::vector<std::string>& names);

} // namespace tallowin::plugins::torvane
