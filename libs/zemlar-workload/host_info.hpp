#pragma once
// What a guest learns from `host-info`: the executor's version and which of
// the things its world can have are really there on this run, so that it can
// ask instead of finding out by being refused.

#include "zemlar-workload/clocks.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct RunHost;

namespace host_info {

// "0.8.25".
[[nodiscard]] std::string_view version();

// A hosted-service run's stream link, where it has one.
struct StreamLink {
    bool body_stream = false;
};
[[nodiscard]] std::vector<std::string> service_features(const RunHost& run, std::optional<StreamLink> link = {});

// What a program-family run's answer reads of its run state.
struct ProgramRun {
    RunClocks clocks;                       // the computer's
    std::optional<uint64_t> pinned_wall_ms; // stands in for the computer's clock
    std::optional<uint64_t> worker_cap;     // none: no worker context
    bool secrets_available = false;         // a secret store that answers `available`
    std::function<bool()> owner_apps_flag;  // none: no carrier; reads the flag under its lock
};
[[nodiscard]] std::vector<std::string> program_features(const ProgramRun& run);

} // namespace host_info
} // namespace zemlar_workload
