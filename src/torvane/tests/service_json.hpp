#pragma once
// What the agent service answers, written for the loopback servers that
// stand in for it.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace tallowin::torvane::test_support {

// An agent with only the members the service always sends.
inline std::string agent_json(std::string_view id, std::string_view name, std::string_view tag,
                              std::string_view status = "ACTIVE", std::string_view description = "") {
    return fmt::format(
        R"({{"id":"{}","name":"{}","discriminator":"{}","description":"{}","status":"{}","systemPrompt":"",)"
        R"("configuration":"{{}}","temperature":0,"autoStart":false,"apiEnabled":true,"heartbeatFrequency":0,)"
        R"("maxMemoryTokens":0,"totalExecutions":0,"successfulExecutions":0,"failedExecutions":0,"successRate":0,)"
        R"("createdAt":"c","updatedAt":"u","createdBy":"cb","updatedBy":"ub","scope":"PRIVATE","publicNetworkEnabled":false}})",
        id, name, tag, description, status);
}

// One server-sent event of a chat stream.
inline std::string chat_sse(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

} // namespace tallowin::torvane::test_support
