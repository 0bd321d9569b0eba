#include "machines/net/machine_net_handle.hpp"

#include "machines/net/machine_net_log.hpp"

#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/pool.hpp"

namespace tallowin::machines {

namespace zw = zemlar_workload;

MachineNetHandle::~MachineNetHandle() {
    if (running) running->store(false);
}

MachineNetHandle& MachineNetHandle::operator=(MachineNetHandle&& other) noexcept {
    if (this == &other) return *this;
    if (running) running->store(false);
    running = std::move(other.running);
    grant = std::move(other.grant);
    meter = std::move(other.meter);
    egress = std::move(other.egress);
    return *this;
}

void MachineNetHandle::attach(zw::BootContext& context) const {
    if (!started()) return;
    context.grant = zw::GrantContext{.grant = grant, .meter = meter, .flags_taken_at = {}};
    context.meter = meter;
    context.egress = egress;
}

MachineNetHandle MachineNet::start(const std::string& machine, const std::vector<SiteEntry>& entries) {
    return start(machine, entries, NetSource::system(), LocalEgressOptions{});
}

MachineNetHandle MachineNet::start(const std::string& machine, const std::vector<SiteEntry>& entries,
                                   const NetSource& source, const LocalEgressOptions& options) {
    MachineNetHandle handle;
    if (entries.empty()) return handle;
    auto refusals = std::make_shared<SiteRefusals>();
    const std::vector<ResolvedSite> resolved = resolve_all(entries, *refusals, source);
    const auto without = std::ranges::count_if(resolved, [](const ResolvedSite& site) { return site.addrs.empty(); });
    handle.meter = std::make_shared<zw::HostRecord>();
    handle.grant = std::make_shared<const zw::Grant>(grant_for_sites(1, grant_entries(entries, resolved)));
    handle.egress = std::make_shared<LocalEgress>(std::make_shared<MachineNetLog>(machine), std::move(refusals), options);
    base::log::info(kMachineNetLog, "{} :: {} site(s) allowed, {} name(s) with no address yet", machine,
                    entries.size(), without);
    handle.running->store(true);
    return handle;
}

} // namespace tallowin::machines
