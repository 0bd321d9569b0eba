// A running machine given a new grant or a new way to the internet: what the
// boot hands every part of the machine once, handed again in place.
#include "zemlar-workload/pool.hpp"

#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/shared_grant.hpp"
#include "zemlar-workload/surfaces.hpp"

namespace zemlar_workload {

void MachineInstance::apply_grant(std::shared_ptr<const Grant> grant, std::shared_ptr<HostRecord> meter) {
    RunHost& run = host();
    run.grant = GrantContext{.grant = std::move(grant), .meter = std::move(meter), .flags_taken_at = {}};
    EgressHost::revoke_sweep(run);
    if (!run.machine) return;
    MachineParts& parts = *run.machine;
    if (parts.surfaces && parts.surfaces->grants) {
        SurfacesGrantState::Snapshot now = parts.surfaces->grants->snapshot();
        now.grant = run.grant;
        parts.surfaces->grants->set(std::move(now));
    }
    const GrantSlot slot = GrantSlot::of(run.grant);
    if (parts.keeper) parts.keeper->set(slot.clone());
    if (parts.vault) parts.vault->set(slot.clone());
}

void MachineInstance::attach_network(std::shared_ptr<EgressCarrier> carrier) {
    RunHost& run = host();
    if (!run.machine) return;
    std::shared_ptr<EgressHost>& egress = run.machine->egress;
    if (!egress)
        egress = std::make_shared<EgressHost>(std::move(carrier));
    else
        egress->carrier = carrier ? std::move(carrier) : no_internet_carrier();
    wake = egress->wake;
    EgressHost::revoke_sweep(run);
}

} // namespace zemlar_workload
