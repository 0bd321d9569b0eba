#pragma once
// The host state of one run of a job world (`workload`, `service`,
// `inference-workload`, `train-workload` or `machine`): every host function
// of the run reaches it through the store it is called in. The run's owner
// makes it when the run (for a machine, the boot) begins; one guest call
// uses it at a time, so nothing here takes a lock. Its caps are counters
// that start at zero and only grow here. `RunHost{.clocks = ...}` gives a
// run its own clocks.

#include "zemlar-workload/call_stats.hpp"
#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/kv.hpp"
#include "zemlar-workload/trace/buffer.hpp"

#include "wasm/wasi/context.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace zemlar_workload {

class MailBackEnd;
class FabricBackEnd;
struct InferState;
struct MachineParts;
namespace model {
struct TrainState;
}

struct RunHost {
    wasm::wasi::WasiCtx wasi{wasm::wasi::WasiConfig{}};
    RunClocks clocks;
    MonotonicInstant started = clocks.monotonic(); // the zero of clock.now-ms

    // Guest logging.
    uint32_t log_calls = 0; // at most 1,001
    uint64_t log_bytes = 0; // the guest's own bytes passed on, saturating
    bool log_budget_warned = false;
    // The machine's minute, never reset between export calls and shared with
    // the runs it starts.
    std::shared_ptr<logging::MachineRate> log_rate = std::make_shared<logging::MachineRate>();

    // Kept by the owner between export calls.
    uint64_t fuel_used = 0;
    uint64_t peak_memory_bytes = 0; // 0 where nothing meters memory

    // The current export call is a look: it changes nothing the machine
    // reports about itself.
    bool in_look = false;

    uint32_t kv_calls = 0;
    std::shared_ptr<KvNamespace> kv; // none on a run without one
    uint32_t mail_sends = 0;
    uint32_t fabric_fetches = 0;

    // What the run may spend and the meter it spends into: none on a run no
    // machine started.
    GrantContext grant;
    std::shared_ptr<MailBackEnd> mailbox;  // shared by the machine's runs; none: no mailbox
    std::shared_ptr<FabricBackEnd> fabric; // likewise
    std::string fabric_apex;               // the network's own domain, fetched without the fabric rung
    std::shared_ptr<InferState> infer;     // none on a computer without a model
    // None on a computer without a trainer.
    std::shared_ptr<model::TrainState> train;

    std::shared_ptr<TraceBuffer> trace; // the machine's; none on a run that is not traced
    TraceStats stats{.created = started};

    // A machine's own hosts, back ends and statistics; none on a run that is no machine.
    std::shared_ptr<MachineParts> machine;
};

} // namespace zemlar_workload
