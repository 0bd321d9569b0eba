/*
 * Looks a machine's sites up again on a timer and publishes a new grant when their addresses
 * differ. schedule(), wake() and pass() form a chain in which each step starts the next, so one
 * pass at a time touches m_resolved and m_generation, and those need no lock. m_mutex covers the
 * grant and the followed machine, which grant() and follow() use from outside the chain. The chain
 * ends when the running flag falls or the followed machine is gone.
 */
#include "machines/net/site_watch.hpp"

#include "machines/net/machine_net_log.hpp"

#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/held_machine.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/log.hpp"
#include "base/rt.hpp"
#include "base/thread.hpp"

#include <algorithm>

namespace tallowin::machines {

namespace zw = zemlar_workload;

namespace {

constexpr std::size_t kSiteLookupStack = 512 * 1024;

// A lookup that failed in any way found nothing: the stored addresses stay.
SiteLookup watched_lookup(const ResolvedSite& site, const NetSource& source) {
    // An exception leaving here would skip schedule() in pass() and so end all later lookups.
    try {
        return MachineNet::resolve_site(site.name, site.port, source);
    } catch (...) {
        return {};
    }
}

std::uint64_t held_generation(zw::MachineInstance& machine) {
    const auto& grant = machine.host().grant.grant;
    // 0 is below the first generation, 1, so a machine without a grant counts as outdated.
    return grant ? grant->generation : 0;
}

} // namespace

WatchTimer runtime_timer() {
    return [](std::chrono::seconds delay, std::function<void()> job) {
        base::rt::runtime().post_after(delay, std::move(job));
    };
}

// Takes copies, so sorting leaves the stored order alone. A resolver that only rotates its answers
// causes no new grant; a repeated address does count as a difference.
bool same_addresses(std::vector<IpAddress> a, std::vector<IpAddress> b) {
    std::ranges::sort(a);
    std::ranges::sort(b);
    return a == b;
}

SiteWatch::SiteWatch(Setup setup)
    : m_machine(std::move(setup.machine)), m_entries(std::move(setup.entries)), m_resolved(std::move(setup.resolved)),
      m_refusals(std::move(setup.refusals)), m_meter(std::move(setup.meter)), m_source(std::move(setup.source)),
      m_timer(setup.timer ? std::move(setup.timer) : runtime_timer()), m_running(std::move(setup.running)),
      m_grant(std::move(setup.grant)) {
    if (m_grant) m_generation = m_grant->generation;
}

void SiteWatch::begin(const std::shared_ptr<SiteWatch>& watch) { watch->schedule(); }

std::shared_ptr<const zw::Grant> SiteWatch::grant() const {
    std::lock_guard lock(m_mutex);
    return m_grant;
}

void SiteWatch::follow(std::weak_ptr<zw::HeldMachine> machine) {
    {
        std::lock_guard lock(m_mutex);
        m_held = machine;
        m_followed = true;
    }
    const std::shared_ptr<zw::HeldMachine> held = machine.lock();
    if (!held) return;
    // Reached without m_mutex held, because grant() takes it inside the machine's lock. If a boot
    // took generation 1 and generation 2 was stored before this call, 1 < 2 holds and the machine
    // gets 2 here.
    held->with([&](zw::MachineInstance& instance) {
        const std::shared_ptr<const zw::Grant> latest = grant();
        if (latest && held_generation(instance) < latest->generation) instance.apply_grant(latest, m_meter);
    });
}

void SiteWatch::schedule() {
    const bool waiting = std::ranges::any_of(m_resolved, [](const ResolvedSite& site) { return site.addrs.empty(); });
    m_timer(waiting ? kSitesLookedUpSoon : kSitesLookedUpLater, [weak = weak_from_this()] {
        if (auto watch = weak.lock()) watch->wake();
    });
}

void SiteWatch::wake() {
    if (!m_running->load()) return;
    {
        std::lock_guard lock(m_mutex);
        // An empty weak pointer also counts as expired, so m_followed keeps the lookups going
        // before the first follow().
        if (m_followed && m_held.expired()) return; // the machine is gone
    }
    auto started = base::spawn_named("site-lookups", kSiteLookupStack, [watch = shared_from_this()] { watch->pass(); });
    if (!started) {
        base::log::warn(kMachineNetLog, "{} :: its sites could not be looked up again: {}", m_machine, started.error());
        schedule();
    }
}

void SiteWatch::pass() {
    bool changed = false;
    for (ResolvedSite& site : m_resolved) {
        if (!m_running->load()) return;
        SiteLookup found = watched_lookup(site, m_source);
        m_refusals->note(site.name, site.port, found);
        // An empty answer keeps the old addresses, so a resolver outage doesn't take a working
        // site away.
        if (found.addrs.empty() || same_addresses(found.addrs, site.addrs)) continue;
        site.addrs = std::move(found.addrs);
        changed = true;
    }
    if (!m_running->load()) return;
    if (changed && !publish()) return;
    schedule();
}

bool SiteWatch::publish() {
    ++m_generation;
    auto next = std::make_shared<const zw::Grant>(
        MachineNet::grant_for_sites(m_generation, MachineNet::grant_entries(m_entries, m_resolved)));
    std::shared_ptr<zw::HeldMachine> held;
    {
        // m_mutex is let go before held->with() takes the machine's lock; holding it across that
        // call could deadlock with follow(), which takes the two in the other order.
        std::lock_guard lock(m_mutex);
        held = m_held.lock();
    }
    // Stored for the boots to come and applied under the machine's lock, so
    // that neither a reboot nor an export call sees half of it.
    const auto store = [&] {
        std::lock_guard lock(m_mutex);
        // The flag may have fallen during the wait for the machine's lock, so it is read once more
        // before the grant is stored.
        if (!m_running->load()) return false;
        m_grant = next;
        return true;
    };
    const bool applied = held ? held->with([&](zw::MachineInstance& instance) {
        if (!store()) return false;
        instance.apply_grant(next, m_meter);
        return true;
    })
                              : store();
    if (!applied) return false;
    base::log::info(kMachineNetLog, "{} :: its sites' addresses changed; the machine has the new ones", m_machine);
    return true;
}

} // namespace tallowin::machines
