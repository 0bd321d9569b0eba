#pragma once
// A service a machine keeps open: a `vortel-service` component booted once
// on a "vortel-service" thread of its own, then sent one request or tick at a
// time over a channel with room for one message, each answered on a one-shot
// reply. A service that fails ends only itself; its log stays to be drained.

#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/run_identity.hpp"
#include "zemlar-workload/sockets/run_door.hpp"

#include "base/channel.hpp"
#include "obrixnet-wire/exec_error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zemlar_workload {

namespace logging {
class MachineRate;
}
struct ExecLocalHost;
struct MachineServices;
struct MemoryLender;
struct SecretRun;
struct ServiceWorldHost;
class ServiceLog;
class TraceBuffer;
class WorkloadEngine;

// How a call of a service failed: an `exec_*` failure, which ends the
// service, or the guest's own refusal, which leaves it alive.
struct ServiceFailure {
    std::variant<obrixnet::ExecError, std::string> what;

    [[nodiscard]] static ServiceFailure guest(std::string text) { return {std::move(text)}; }
    // What a boot or a call answers when its machine is let go, whichever
    // thread sees the halt first.
    [[nodiscard]] static ServiceFailure halted();
    [[nodiscard]] bool is_guest() const { return std::holds_alternative<std::string>(what); }
};
// "svc_err: <text>" for the guest's own refusal, else the failure's text.
[[nodiscard]] std::string svc_error_text(const ServiceFailure& failure);

template <class T> using ServiceAnswer = std::expected<T, ServiceFailure>;

struct ServiceCall {
    struct Request {
        HttpRequest request;
        std::promise<ServiceAnswer<HttpResponse>> reply;
        uint32_t budget_ms = 0;
    };
    struct Tick {
        uint64_t now_ms = 0;
        std::promise<ServiceAnswer<uint64_t>> reply; // the milliseconds until the next tick is wanted
        uint32_t budget_ms = 0;
    };
    std::variant<Request, Tick> call;
};

// What a machine's services run with, shared by every service it opens.
struct ServiceRunner {
    std::shared_ptr<const ServiceWorldHost> worlds;
    std::shared_ptr<const ExecLocalHost> local; // the disk, the image reader, the run slots and the secrets store
};
// None when the engine runs no services or the machine has no program host.
[[nodiscard]] std::shared_ptr<const ServiceRunner> service_runner(const WorkloadEngine& engine,
                                                                  std::shared_ptr<const ExecLocalHost> local);

// What an open settled before the service starts.
struct PreparedService {
    RunFiles files;                     // whom its writes count as
    std::shared_ptr<SecretRun> secrets; // none: the computer keeps no secrets
    std::shared_ptr<TraceBuffer> trace;
    sockets::RunDoor door; // what the instance's sockets host is built from
    std::shared_ptr<logging::MachineRate> log_rate; // the machine's minute
};

struct ServiceStart {
    std::vector<uint8_t> bytes;
    std::vector<std::string> argv;
    EnvList env;
    std::string root; // the folder of the machine's disk that is the service's "/"
    sites::SiteList sites; // the internet names the machine lets it reach
};

inline constexpr uint32_t kServiceBootBudgetMs = 10'000;
inline constexpr uint32_t kServiceCallBudgetMs = 5'000;
inline constexpr uint32_t kServiceMinCallBudgetMs = 50;
inline constexpr uint32_t kServiceBudgetMarginMs = 20;
inline constexpr uint64_t kServiceFuel = 2'000'000'000;
inline constexpr uint64_t kServiceMemoryBytes = 134'217'728;

// The time `boot` may take: what is left of the export call less 20 ms, at
// most 10 s; 10 s without a deadline.
[[nodiscard]] uint32_t boot_budget_ms(std::optional<std::chrono::steady_clock::time_point> deadline,
                                      std::chrono::steady_clock::time_point now);
// The time a request or tick may take: what is left less 20 ms, within 50 ms
// and 5 s; 5 s without a deadline.
[[nodiscard]] uint32_t call_budget_ms(std::optional<std::chrono::steady_clock::time_point> deadline,
                                      std::chrono::steady_clock::time_point now);

class ServiceInstance {
  public:
    ServiceInstance(std::string name, base::ChannelPtr<ServiceCall> calls, std::shared_ptr<ServiceLog> log);
    // Closes the channel: the service's thread ends once it sees it.
    ~ServiceInstance();
    ServiceInstance(const ServiceInstance&) = delete;
    ServiceInstance& operator=(const ServiceInstance&) = delete;

    // Boots the service on a thread of its own and enters it in the table of
    // `services`, taking the context the open prepared there; the new id,
    // or the failure's text with nothing entered.
    [[nodiscard]] static std::expected<uint32_t, std::string> spawn(MachineServices& services, ServiceStart start);

    std::string name;
    base::ChannelPtr<ServiceCall> calls;
    std::shared_ptr<ServiceLog> log;
    bool ended = false;
};

} // namespace zemlar_workload
