/*
 * Finds when a messaging call must stop waiting: the earlier of the WASI and machine deadlines,
 * less kAnswerMargin. A deadline 200 ms away leaves 150 ms; with neither set there is no bound.
 */
#include "zemlar-workload/messaging/carrier_wait.hpp"

#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"

#include "wasm/wasi/deadline.hpp"

#include <algorithm>

namespace zemlar_workload::messaging {

std::optional<WaitDeadline> carrier_bound(const RunHost& run) {
    std::optional<WaitDeadline> end = wasm::wasi::effective_deadline();
    if (run.machine && run.machine->call_deadline)
        end = end ? std::min(*end, *run.machine->call_deadline) : *run.machine->call_deadline;
    if (!end) return std::nullopt;
    return *end - kAnswerMargin;
}

} // namespace zemlar_workload::messaging
