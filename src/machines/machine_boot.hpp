#pragma once
// The body of a local machine's driver thread: the start guard, the
// component to boot, the start marker, the disk, the boot and the notices
// that say what the machine can reach; then the worker loop, and a last
// flush when the tile lets go.

#include "machines/local_machine.hpp"

#include "base/error.hpp"

#include <string>
#include <vector>

namespace tallowin::machines {

struct DriverSide;
struct SiteList;

// Returns when the tile let go of the machine.
void boot_machine(const DriverConfig& config, const DriverSide& side);

// The sites of local machines in the settings, or why the settings file could not be read.
[[nodiscard]] base::Result<SiteList> local_machine_sites();

// What the machine may reach, as the console tells it: `sites` is the
// settings' site list, or why the settings file could not be read.
[[nodiscard]] std::string internet_sentence(const base::Result<SiteList>& sites);

} // namespace tallowin::machines
