#pragma once
// Driver threads of local machines are never waited for by the tile that let
// go of them: a closed tile's driver stops its machine, flushes the disk and
// lets go of its lock on its own. Only quitting waits, and only a little.

#include <chrono>

namespace tallowin::machines {

// One driver still running, counted for as long as the value lives.
class DriverTicket {
  public:
    DriverTicket();
    ~DriverTicket();
    DriverTicket(const DriverTicket&) = delete;
    DriverTicket& operator=(const DriverTicket&) = delete;
};

// Waits up to `patience` for every driver to end; false when some still run.
[[nodiscard]] bool wait_for_drivers(std::chrono::milliseconds patience);

} // namespace tallowin::machines
