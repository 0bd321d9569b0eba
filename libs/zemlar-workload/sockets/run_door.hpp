#pragma once
// What every run a machine starts (a program call, a worker, an app or a
// service instance) builds its own sockets host from. A run no machine
// started has an empty one: no door, so every admission is refused.

#include "vortel-kernel/sites.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace zemlar_workload {

struct RunEgress;
class TraceBuffer;

namespace sockets {

struct SocketsHost;

struct RunDoor {
    std::shared_ptr<RunEgress> egress; // the run's share of the machine's internet; none: no door
    sites::SiteList sites;             // what the machine handed the run
    std::string machine;               // the machine's name; empty: none
    std::shared_ptr<TraceBuffer> trace;
};

// A fresh host for one run: its own ports, socket count and address table.
[[nodiscard]] std::shared_ptr<SocketsHost> open_run_sockets(const RunDoor& door, std::string_view component);

} // namespace sockets
} // namespace zemlar_workload
