#pragma once
// The request imports (`text_prompt`, `host_call`, `ai`), which leave a
// request in the outbox and answer its id at once, and the realtime imports
// (`realtime_subscribe`, `realtime_publish`), which talk to the host's rooms.

#include "kestrin-runtime/linker.hpp"

#include <vector>

namespace kestrin_runtime {

// Puts this family's bodies into `bodies`, by import name.
void add_service_bodies(HostBodies& bodies);

// Takes the open request `id` of class `kind` out of `pending`; false when it
// is not open, or open for another class (which stays open).
[[nodiscard]] bool close_request(HostState& state, RequestClass kind, std::uint32_t id);

// The instance's topics, lowest subscription id first.
[[nodiscard]] std::vector<std::string> subscribed_topics(const HostState& state);

// Tells the host every topic subscribed so far; from then on each new one at once.
void announce_subscriptions(HostState& state);

} // namespace kestrin_runtime
