#include "zemlar-workload/sockets/run_door.hpp"

#include "zemlar-workload/egress/names.hpp"

namespace zemlar_workload::sockets {

std::shared_ptr<SocketsHost> open_run_sockets(const RunDoor& door, std::string_view component) {
    // The network is the door's: a run without one reaches nothing whatever its sites say.
    const bool network = bool(door.egress);
    return std::make_shared<SocketsHost>(
        SocketsHost::create(door.egress, door.sites, network, door.machine, door.trace, component));
}

} // namespace zemlar_workload::sockets
