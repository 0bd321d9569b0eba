#pragma once
// The life of one service on its own thread: its view of the machine's
// disk, its store and instance, the boot, then one call at a time with fresh
// fuel and a deadline each, until its handle is dropped or a call ends it.
// What the guest writes to its standard error goes to the host log, at most
// 200 lines a call, and whole to the service's log.

#include "zemlar-workload/service.hpp"

#include "wasm/wasi/deadline.hpp"

#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

inline constexpr std::string_view kServiceLog = "obrixnet::service";
inline constexpr std::string_view kServiceThreadName = "vortel-service";
inline constexpr size_t kServiceStackBytes = 8'388'608;
inline constexpr size_t kRelayedLinesPerCall = 200;
inline constexpr uint64_t kServiceResponseCap = 1'048'576;

// What the thread is handed; it owns all of it from then on.
struct ServiceThreadStart {
    std::string name;
    std::vector<std::string> argv;
    EnvList env;
    std::string root;
    std::vector<uint8_t> bytes;
    std::shared_ptr<const ServiceRunner> runner;
    PreparedService prepared;
    std::shared_ptr<MemoryLender> lender; // none: the service borrows no memory
    uint32_t boot_budget_ms = 0;
    std::promise<ServiceAnswer<void>> booted;
    base::ChannelPtr<ServiceCall> calls;
    std::shared_ptr<ServiceLog> log;
    wasm::wasi::StopFlag stop; // the opener's: the service stops with the machine that opened it
};

// Answers only through `booted`, each call's reply, the log and the host log.
void serve_loop(ServiceThreadStart start);

// One call's output: its lines to the host log, its bytes to `log`.
void relay_service_log(std::string_view name, std::string_view phase, ServiceLog& log, std::span<const uint8_t> bytes);

// Headers and body as a response's size is counted: each header's name and
// value and 4, added without overflow.
[[nodiscard]] uint64_t response_size(const HttpResponse& response);

} // namespace zemlar_workload
