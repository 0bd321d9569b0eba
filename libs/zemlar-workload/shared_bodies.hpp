#pragma once
// The run host's bodies of the machine-world interfaces several hosts
// share: the owner's consent to keepers (`secret-keeper`), `topics`, `bus`,
// `surfaces` and the `model` chats. Every outcome the guest meets is a
// refusal value, never a trap.

#include "zemlar-workload/charged_bodies.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <string_view>

namespace zemlar_workload {

[[nodiscard]] bool has_shared_bodies(std::string_view iface);
[[nodiscard]] ChargedBodies shared_bodies(std::string_view iface);

// The WIT `refusal` record of `refusal`.
[[nodiscard]] Val refusal_val(const obrixnet::Refusal& refusal);
// An `err` result carrying the refusal that `text` describes.
[[nodiscard]] Val refused_with(std::string_view text);

// The `topics` and `bus` tables (messaging/topics_host.cpp, messaging/bus_host.cpp).
[[nodiscard]] BodyTable<RunHost> topics_bodies();
[[nodiscard]] BodyTable<RunHost> bus_bodies();

} // namespace zemlar_workload
