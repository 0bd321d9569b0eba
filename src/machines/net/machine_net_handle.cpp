/*
 * Turns a machine's list of allowed sites into a running network: start() looks the names up, then
 * builds the first grant, the carrier and the watch, and returns them in one handle. Handle and
 * watch share a single running flag, and clearing it is how the handle's end reaches a pass of
 * lookups already under way. A boot takes attach() first and follow() once the machine exists, so
 * it begins with the latest grant and then receives later ones.
 */
#include "machines/net/machine_net_handle.hpp"

#include "machines/net/machine_net_log.hpp"
#include "machines/net/site_watch.hpp"

#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/pool.hpp"

namespace tallowin::machines {

namespace zw = zemlar_workload;

// A handle that was moved from has a null flag, so its end doesn't stop the network that its
// successor now holds.
MachineNetHandle::~MachineNetHandle() {
    if (running) running->store(false);
}

MachineNetHandle& MachineNetHandle::operator=(MachineNetHandle&& other) noexcept {
    if (this == &other) return *this;
    // The old network's flag falls before it is replaced: a pass of its lookups can keep the old
    // watch alive beyond this handle, and it stops by seeing the flag.
    if (running) running->store(false);
    running = std::move(other.running);
    egress = std::move(other.egress);
    watch = std::move(other.watch);
    return *this;
}

std::shared_ptr<const zw::Grant> MachineNetHandle::grant() const { return watch ? watch->grant() : nullptr; }

void MachineNetHandle::attach(zw::BootContext& context) const {
    if (!started() || !watch) return;
    context.grant = zw::GrantContext{.grant = watch->grant(), .meter = watch->meter(), .flags_taken_at = {}};
    context.meter = watch->meter();
    context.egress = egress;
}

void MachineNetHandle::follow(std::weak_ptr<zw::HeldMachine> machine) const {
    if (started() && watch) watch->follow(std::move(machine));
}

MachineNetHandle MachineNet::start(const std::string& machine, const std::vector<SiteEntry>& entries) {
    return start(machine, entries, NetSource::system(), LocalEgressOptions{}, runtime_timer());
}

MachineNetHandle MachineNet::start(const std::string& machine, const std::vector<SiteEntry>& entries,
                                   const NetSource& source, const LocalEgressOptions& options, WatchTimer timer) {
    MachineNetHandle handle;
    // With no entries the flag stays false, so attach() and follow() do nothing for this handle.
    if (entries.empty()) return handle;
    // One object for the carrier and the watch, so what later lookups note reaches the carrier
    // too.
    auto refusals = std::make_shared<SiteRefusals>();
    std::vector<ResolvedSite> resolved = resolve_all(entries, *refusals, source);
    const auto without = std::ranges::count_if(resolved, [](const ResolvedSite& site) { return site.addrs.empty(); });
    auto grant = std::make_shared<const zw::Grant>(grant_for_sites(1, grant_entries(entries, resolved)));
    handle.egress = std::make_shared<LocalEgress>(std::make_shared<MachineNetLog>(machine), refusals, options);
    base::log::info(kMachineNetLog, "{} :: {} site(s) allowed, {} name(s) with no address yet", machine,
                    entries.size(), without);
    // Raised before begin(), since a wake that finds the flag down ends the task.
    handle.running->store(true);
    handle.watch = std::make_shared<SiteWatch>(SiteWatch::Setup{.machine = machine,
                                                                .entries = entries,
                                                                .resolved = std::move(resolved),
                                                                .refusals = std::move(refusals),
                                                                .meter = std::make_shared<zw::HostRecord>(),
                                                                .grant = std::move(grant),
                                                                .source = source,
                                                                .timer = std::move(timer),
                                                                .running = handle.running});
    SiteWatch::begin(handle.watch);
    return handle;
}

} // namespace tallowin::machines
