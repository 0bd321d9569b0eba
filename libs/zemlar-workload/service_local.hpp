#pragma once
// `exec-local.open-service`: a machine opens a service from an image on its
// own disk. Nothing is fetched or signed: the bytes are the machine's own,
// read as its owner and checked to be a service; the service is then
// started as one opened by its digest is.

#include "zemlar-workload/charged_bodies.hpp"
#include "zemlar-workload/program_run.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace zemlar_workload {

struct RunHost;

struct LocalServiceArgs {
    std::string path; // from the disk's root when relative
    std::vector<std::string> argv;
    EnvList env;
    std::string root;
};

namespace exec_local {
[[nodiscard]] std::expected<uint32_t, std::string> open_service(RunHost& run, LocalServiceArgs args);
} // namespace exec_local

// The `exec-local` bodies with `open-service` answering from this host.
[[nodiscard]] ChargedBodies exec_local_service_bodies();

} // namespace zemlar_workload
