#pragma once
// What opening one of a machine's TCP connections or UDP flows starts from:
// the site, the addresses the check let through, the machine's log.

#include "machines/net/address_class.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tallowin::machines {

class MachineNetLog;

struct FlowPlan {
    std::string name;
    std::uint16_t port = 0;
    std::vector<IpAddress> addresses; // in the grant's order, at most six
    std::shared_ptr<MachineNetLog> log;
    // Longer than a flow's own cap is cut to it.
    std::chrono::nanoseconds allowance = std::chrono::seconds(10);
    // Set when the caller stopped waiting: the attempts end without a line.
    std::shared_ptr<std::atomic<bool>> abandoned;
};

} // namespace tallowin::machines
