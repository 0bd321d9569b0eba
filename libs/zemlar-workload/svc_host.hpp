#pragma once
// The machine's side of `svc`: a service opened by its digest, checked and
// booted; requests and ticks carried to its thread with a budget from the
// export call's deadline; its log drained; its handle dropped. Every failure
// is a sentence for the machine, never a trap of the machine.

#include "zemlar-workload/charged_bodies.hpp"
#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/run_identity.hpp"
#include "zemlar-workload/service.hpp"
#include "zemlar-workload/trace_event.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct MachineServices;
struct RunHost;

inline constexpr uint32_t kServiceOpensPerCall = 2;
inline constexpr uint32_t kLiveServices = 4;
inline constexpr uint64_t kServiceRequestBodyCap = 1'048'576;

namespace services {
// The machine's service host; none when this computer starts no services for it.
[[nodiscard]] MachineServices* of(RunHost& run);
// Counts the open against the export call, then the services still alive;
// the refusal's text.
[[nodiscard]] std::optional<std::string> admit_open(MachineServices& services);
// The steps both opens share once the component's bytes are in hand: who
// the service writes as and keeps secrets as, staged, then the start.
struct Settled {
    RunFiles files;
    SecretIdentityOf secrets;
};
[[nodiscard]] std::expected<uint32_t, std::string> start(RunHost& run, MachineServices& services, Settled settled,
                                                         ServiceStart start);
} // namespace services

namespace svc {

struct OpenArgs {
    std::string digest;
    std::string kid;
    std::vector<uint8_t> signature;
    std::vector<std::string> argv;
    EnvList env;
    std::string root;
};

[[nodiscard]] std::expected<uint32_t, std::string> open(RunHost& run, OpenArgs args);
[[nodiscard]] std::expected<HttpResponse, std::string> request(RunHost& run, uint32_t id, HttpRequest req);
[[nodiscard]] std::expected<uint64_t, std::string> tick(RunHost& run, uint32_t id, uint64_t now_ms);
[[nodiscard]] std::vector<std::string> drain_log(RunHost& run, uint32_t id);
void drop(RunHost& run, uint32_t id);

// The bodies of `svc` for the machine world.
[[nodiscard]] ChargedBodies bodies();

} // namespace svc

namespace trace {
// The `svc.req` event of one request; none for a quick answer below 400.
[[nodiscard]] std::optional<TraceEvent> svc_request_event(std::string_view path, uint64_t ms,
                                                          const std::expected<HttpResponse, std::string>& result);
} // namespace trace

} // namespace zemlar_workload
