#pragma once
// The data of a program's, app's, service's or worker's store: what the
// host functions of the program-family worlds reach through the store.

#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/logging.hpp"

#include "wasm/canon/linker.hpp"
#include "wasm/wasi/context.hpp"
#include "wasm/wasi/streams.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zemlar_workload {

// An instance's counters shared with whoever reports on it: the running
// value and the one it had when the current call began.
struct GuestCounters {
    std::atomic<uint64_t> running{0};
    std::atomic<uint64_t> at_call_start{0};
};

struct SecretsAccess;
struct AccelState;
struct SurfacesState;
struct SurfacesRun;
struct SecretRun;
struct RunTracer;
class Workers;
struct KeeperRun;
class TraceBuffer;
namespace sockets {
struct SocketsHost;
}
struct VaultAccess;

struct GuestState {
    wasm::wasi::WasiCtx wasi{wasm::wasi::WasiConfig{}};
    std::shared_ptr<wasm::wasi::GuestOutput> output = std::make_shared<wasm::wasi::GuestOutput>();
    // The folder the guest was started in: every `program-fs` path is taken
    // from it, and the guest cannot change it.
    std::string cwd = "/";
    MonotonicInstant started = std::chrono::steady_clock::now(); // the zero of clock.now-ms
    logging::GuestLog log;
    uint32_t calls_this_call = 0; // the per-call counter
    std::shared_ptr<GuestCounters> counters = std::make_shared<GuestCounters>();
    // What a program run settled before its entry: none where nothing was.
    std::shared_ptr<const SecretsAccess> secrets; // none: the guest keeps no secrets
    std::shared_ptr<const AccelState> accel;
    std::shared_ptr<const SurfacesState> surfaces;
    std::shared_ptr<SurfacesRun> owner_apps; // none: the run reaches none of the owner's apps
    std::shared_ptr<SecretRun> secret_run; // none: a host without a secret store
    std::shared_ptr<const KeeperRun> keeper_run; // none: the run asks no keeper
    std::shared_ptr<const VaultAccess> vault;    // none: the run reaches no vault
    std::shared_ptr<Workers> workers; // none: the component does not import workers
    std::shared_ptr<RunTracer> tracer; // none: a run that is not traced
    std::shared_ptr<sockets::SocketsHost> sockets; // none: made empty (no door) at the first socket call

    // Before each call into a living app or service instance: empty output
    // buffers with the mark clear, per-call counters (its log's too) at 0.
    [[nodiscard]] std::shared_ptr<GuestCounters> begin_call();
};

// What the store of a living app or service starts from.
struct LivingGuest {
    const std::vector<std::string>& argv;
    const std::vector<std::pair<std::string, std::string>>& env; // without the host's variables
    std::string cwd;
    std::shared_ptr<void> accel_link;
    std::span<const uint8_t> bytes;
    std::shared_ptr<SecretRun> secrets;
    std::shared_ptr<TraceBuffer> trace;             // none: not traced
    std::string source;                             // its events' source: "app:<name>", "svc:<name>"
    std::shared_ptr<logging::MachineRate> log_rate; // the machine's minute; none: one of its own
};
// Its arguments, environment and folder, its output piped to the store's
// buffers, the graphics card as its environment asks, its secrets, tracer and
// log.
[[nodiscard]] GuestState living_guest_state(const LivingGuest& guest);

// Binds `program-io` on a program-family linker: both functions write into
// the store's GuestOutput and never fail.
[[nodiscard]] wasm::Result<void> bind_program_io(wasm::canon::Linker& linker);
// `wall-clock` of the program worlds: this computer's clock.
[[nodiscard]] wasm::Result<void> bind_program_wall_clock(wasm::canon::Linker& linker);
// `clock` of the program worlds: this computer's monotonic clock from the run's start.
[[nodiscard]] wasm::Result<void> bind_program_clock(wasm::canon::Linker& linker);
// `logging` of the program worlds: this computer's log, within the run's
// caps and the minute of the machine that started it.
[[nodiscard]] wasm::Result<void> bind_program_logging(wasm::canon::Linker& linker);

} // namespace zemlar_workload
