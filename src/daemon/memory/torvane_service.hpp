#pragma once
// The Daemon's long-term memory on the agent service: its knowledge-store
// calls made with the agent-service client.

#include "daemon/memory/service.hpp"

#include <memory>

namespace torvane_sdk {
class TorvaneClient;
}

namespace tallowin::hub {
struct TorvaneSettings;
}

namespace tallowin::torvane {

// Each call runs under the time limit it is given; an error's message is the
// client error's display text, with the code kTimedOut when the limit ran out.
[[nodiscard]] std::shared_ptr<daemon::KnowledgeService> knowledge_service(const torvane_sdk::TorvaneClient& client);

// The service at the configured REST address with the configured token;
// none without a token, since nothing may be kept there anonymously.
[[nodiscard]] std::shared_ptr<daemon::KnowledgeService> knowledge_service(const hub::TorvaneSettings& settings);

} // namespace tallowin::torvane
