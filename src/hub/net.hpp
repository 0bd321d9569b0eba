#pragma once
// The hub client's short REST workers for the machine side of the Meridel and
// the user's share of the network, and the readiness probe that finds surfaces
// which answer although the app catalog does not list them. Each worker is
// the body of a thread of its own: one exchange, one message, one repaint.

#include "base/channel.hpp"
#include "hub/client.hpp"
#include "hub/records.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::hub {

// The decoded reply, or the sentence why there is none.
template <class T>
using WorkerReply = std::expected<T, std::string>;

// The sending end of a worker's one-message channel. The starter keeps the
// channel; once it lets go (a newer request replaced it) the message is
// dropped without a word.
template <class T>
using ReplySender = std::weak_ptr<base::Channel<WorkerReply<T>>>;

// "hub-devices": the devices a machine can be made on.
void fetch_eligible_devices(ReplySender<std::vector<EligibleDevice>> sender, SharedSession session,
                            RepaintRequest repaint);
// "hub-machines": the user's machines on the Meridel.
void fetch_machines(ReplySender<std::vector<Machine>> sender, SharedSession session, RepaintRequest repaint);
// "hub-machine-create": makes a machine on a device; neither value is checked here.
void create_machine(ReplySender<Machine> sender, std::string label, std::string device_id, SharedSession session,
                    RepaintRequest repaint);
// "hub-net": what the user's devices gave the network, from the hub itself.
void fetch_net_contribution(ReplySender<Contribution> sender, SharedSession session, RepaintRequest repaint);

// True when "{base}/{surface}/actuator/health/readiness" answers status "up"
// (in any case); every failure is false. Sends no token, logs nothing.
[[nodiscard]] bool probe_readiness(std::string_view base, std::string_view surface);

// Where the session's Meridel serves `surface`: its routed address, else the
// surface as a path under the Meridel's address.
[[nodiscard]] std::string surface_base_url(const HubClient* client, const HubSession& session,
                                           std::string_view surface);
[[nodiscard]] std::string surface_base_url(const HubSession& session, std::string_view surface);

} // namespace tallowin::hub
