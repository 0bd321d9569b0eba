#pragma once
// `exec-local.open-app`: a machine opens an app from an image on its own
// disk. Nothing is fetched or signed: the bytes are read as the app's writer
// would read them and checked to be an app; the app then starts as one
// opened by its digest does.

#include "zemlar-workload/charged_bodies.hpp"
#include "zemlar-workload/program_run.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zemlar_workload {

struct RunHost;

struct LocalAppArgs {
    std::string path; // from `cwd` when relative
    std::vector<std::string> argv;
    EnvList env;
    std::string cwd;
    uint16_t cols = 0;
    uint16_t rows = 0;
};

namespace exec_local {
[[nodiscard]] std::expected<uint32_t, std::string> open_app(RunHost& run, LocalAppArgs args);
} // namespace exec_local

// `bodies` (the `exec-local` ones) with `open-app` answering from this host.
[[nodiscard]] ChargedBodies with_local_app_opens(ChargedBodies bodies);

} // namespace zemlar_workload
