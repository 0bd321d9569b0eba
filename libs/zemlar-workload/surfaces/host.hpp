#pragma once
// The host side of `surfaces`: `reach`, `call`, `open`, a stream's `next`
// and its drop, for the machine itself (its kernel) and for the programs,
// apps and services it runs, which act under what their image declares.

#include "zemlar-workload/charged_bodies.hpp"

#include "wasm/error.hpp"

#include <memory>
#include <string>
#include <vector>

namespace wasm::canon {
class Linker;
}

namespace zemlar_workload {

struct OwnerMethod;
struct SurfacesRun;

// The machine world's bodies.
[[nodiscard]] ChargedBodies machine_surfaces_bodies();
// The program worlds' bodies; a run given no view of the machine's link
// hears it is signed in to nobody's apps.
[[nodiscard]] wasm::Result<void> bind_program_surfaces(wasm::canon::Linker& linker);

namespace surfaces {

// A program run's own view of the machine's link, asking as `program`: its
// counts start at 0 and nothing sets them back during the run.
[[nodiscard]] std::shared_ptr<SurfacesRun> for_program_run(const SurfacesRun& machine, std::string program,
                                                           bool in_look);
// The calls the program's image declares: the only ones it may make.
void declare_calls(SurfacesRun& run, const std::vector<OwnerMethod>& methods);

} // namespace surfaces
} // namespace zemlar_workload
