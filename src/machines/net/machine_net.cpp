/*
 * Turns the site list of the settings into a grant with pinned addresses, and checks those
 * addresses again when a machine connects. `resolve_all` looks up each site and notes the outcome
 * in `SiteRefusals`, `grant_entries` joins the results back to the entries, and `grant_for_sites`
 * builds the grant from them. Later `check_target` classifies the granted addresses against the
 * computer's present networks and uses the noted refusals to explain a site that has none. Lookups
 * and checks may run on different threads, so the refusal table and the network cache each have
 * their own lock.
 */
#include "machines/net/machine_net.hpp"

#include "machines/net/machine_net_log.hpp"

#include "base/log.hpp"
#include "config.hpp"
#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/grant.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::machines {

namespace zw = zemlar_workload;

namespace {

// Counts accepted addresses only; refused ones do not use up a place.
constexpr std::size_t kMostAddresses = 6;
constexpr auto kNetworksFor = std::chrono::seconds(10);

std::vector<LocalNetwork> read_interfaces() {
    std::vector<LocalNetwork> out;
    for (const auto& found : platform::local_addresses()) out.push_back({found.address, found.prefix});
    return out;
}

} // namespace

void SiteRefusals::note(const std::string& name, std::uint16_t port, const SiteLookup& lookup) {
    std::lock_guard lock(m_mutex);
    // Addresses win over a class. A lookup with neither, such as a failed one, changes nothing, so
    // an earlier reason survives a resolver outage.
    if (!lookup.addrs.empty())
        m_classes.erase({name, port});
    else if (lookup.refused_class)
        m_classes.insert_or_assign({name, port}, *lookup.refused_class);
}

std::optional<AddressClass> SiteRefusals::find(const std::string& name, std::uint16_t port) const {
    std::lock_guard lock(m_mutex);
    // Spares the copy of the name that building the map key needs.
    if (m_classes.empty()) return std::nullopt;
    if (auto at = m_classes.find({name, port}); at != m_classes.end()) return at->second;
    return std::nullopt;
}

std::vector<LocalNetwork> LocalNetworkCache::get() {
    // Held while the reader runs, so callers that arrive together wait for one read instead of
    // each starting their own.
    std::lock_guard lock(m_mutex);
    const auto now = m_clock();
    // A clock that went backwards gives no elapsed time: the copy stays.
    if (m_cached && now - m_cached->second < kNetworksFor) return m_cached->first;
    // The age counts from before the read. With a read at 0 s, a call at 9.9 s gets the copy and
    // one at exactly 10 s reads again. The reader runs before the old copy is replaced, so if it
    // throws, that copy remains.
    m_cached.emplace(m_reader(), now);
    return m_cached->first;
}

std::vector<LocalNetwork> local_networks() {
    // One cache for the whole process, so all machines share the same reading.
    static LocalNetworkCache cache(read_interfaces, [] { return std::chrono::steady_clock::now(); });
    return cache.get();
}

const NetSource& NetSource::system() {
    static const NetSource source{
        .networks = local_networks,
        .resolve = [](std::string_view name, std::uint16_t port) { return platform::resolve_host(name, port); },
    };
    return source;
}

LoadedSites MachineNet::load_sites() { return load_sites_from(config::read_machine_sites()); }

LoadedSites MachineNet::load_sites_from(const base::Result<std::string>& setting) {
    if (!setting) {
        base::log::warn(kMachineNetLog, "settings :: the settings file {}; local machines get no internet",
                        setting.error().message);
        // The reason tells an unreadable file from a list that is merely empty; problems with
        // single entries are only logged and leave it unset.
        return {.entries = {}, .reason = setting.error().message};
    }
    SiteList list = site_entries(*setting);
    for (const std::string& problem : list.problems)
        base::log::warn(kMachineNetLog, "settings :: {}", clip_for_log(problem, 200));
    return {.entries = std::move(list.entries), .reason = std::nullopt};
}

SiteLookup MachineNet::resolve_site(std::string_view name, std::uint16_t port, const NetSource& source) {
    auto answers = source.resolve(name, port);
    // Neither addresses nor a class: `SiteRefusals::note` takes this as no news.
    if (!answers) return {};
    const std::vector<LocalNetwork> networks = source.networks();
    SiteLookup out;
    std::optional<AddressClass> first_class;
    for (const IpAddress& address : *answers) {
        // A refused address is skipped and does not spoil the rest. If the resolver gives A
        // (refused), B, B, C, the result is B, C and no class; if it gives only A, the result is
        // empty with the class of A.
        if (auto c = address_class_for_machine(address, networks)) {
            if (!first_class) first_class = c;
            continue;
        }
        if (std::ranges::find(out.addrs, address) == out.addrs.end()) out.addrs.push_back(address);
        if (out.addrs.size() == kMostAddresses) break;
    }
    // Set only when nothing was accepted, so a class here means that every answer was refused.
    if (out.addrs.empty()) out.refused_class = first_class;
    return out;
}

std::expected<std::vector<IpAddress>, zw::EgressError>
MachineNet::check_target(const SiteRefusals& refusals, const zw::EgressTarget& target,
                         const std::vector<LocalNetwork>& networks) {
    const std::optional<AddressClass> noted = refusals.find(target.name, target.port);
    std::vector<IpAddress> parsed;
    // Text that does not parse as an address is dropped without a word; if none parses, the target
    // counts as having no address.
    for (const std::string& text : target.addresses)
        if (auto address = platform::parse_ip(text)) parsed.push_back(*address);
    if (parsed.empty()) {
        // With no address to classify, the class noted by the last telling lookup decides between
        // a refusal and a site that cannot be found yet.
        if (noted)
            return std::unexpected(zw::EgressError{zw::EgressErrorKind::Refused, refusal_sentence(target.name, *noted)});
        return std::unexpected(zw::EgressError{
            zw::EgressErrorKind::Unreachable,
            fmt::format("{} has no public address this computer can find yet (is it online?)", target.name)});
    }
    std::vector<IpAddress> out;
    std::optional<AddressClass> first_class;
    // Classified again although the lookup did so, because this computer may have joined other
    // networks since the grant was made.
    for (const IpAddress& address : parsed) {
        if (auto c = address_class_for_machine(address, networks)) {
            if (!first_class) first_class = c;
            continue;
        }
        out.push_back(address);
        if (out.size() == kMostAddresses) break;
    }
    // `first_class` holds a value here: `parsed` was not empty, and an address that was not kept
    // must have had a class.
    if (out.empty())
        return std::unexpected(zw::EgressError{zw::EgressErrorKind::Refused, refusal_sentence(target.name, *first_class)});
    return out;
}

std::vector<ResolvedSite> MachineNet::resolve_all(const std::vector<SiteEntry>& entries, SiteRefusals& refusals,
                                                  const NetSource& source) {
    std::vector<ResolvedSite> out;
    for (const SiteEntry& entry : entries) {
        // Entries that differ only in `udp` share one lookup, and so the same addresses.
        const bool seen = std::ranges::any_of(
            out, [&](const ResolvedSite& site) { return site.name == entry.name && site.port == entry.port; });
        if (seen) continue;
        SiteLookup lookup = resolve_site(entry.name, entry.port, source);
        // Must come before the move below: with its addresses moved away, the lookup would no
        // longer clear an old refusal.
        refusals.note(entry.name, entry.port, lookup);
        out.push_back({entry.name, entry.port, std::move(lookup.addrs)});
    }
    return out;
}

std::vector<GrantRecord> MachineNet::grant_entries(const std::vector<SiteEntry>& entries,
                                                   const std::vector<ResolvedSite>& resolved) {
    std::vector<GrantRecord> out;
    for (const SiteEntry& entry : entries) {
        GrantRecord record{entry.name, entry.port, entry.udp, {}};
        auto at = std::ranges::find_if(
            resolved, [&](const ResolvedSite& site) { return site.name == entry.name && site.port == entry.port; });
        // An entry without a resolved site still gets its record, with no addresses, so the site
        // stays in the grant.
        if (at != resolved.end()) record.addrs = at->addrs;
        out.push_back(std::move(record));
    }
    return out;
}

zw::Grant MachineNet::grant_for_sites(std::uint64_t generation, const std::vector<GrantRecord>& records) {
    zw::Grant grant;
    for (zw::Rung& rung : zw::Grant::open_budgets()) {
        // The first rung of each name is kept and later ones with that name are dropped.
        if (std::ranges::any_of(grant.rungs, [&](const zw::Rung& kept) { return kept.name == rung.name; })) continue;
        if (rung.name == "egress") rung.budget.concurrent = 16;
        grant.rungs.push_back(std::move(rung));
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number;
    // it becomes 0 instead.
    const std::uint64_t now_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    for (const GrantRecord& record : records) {
        std::vector<std::string> kinds =
            record.udp ? std::vector<std::string>{"udp"} : std::vector<std::string>{"fetch", "tcp"};
        auto at = std::ranges::find_if(grant.sites, [&](const zw::GrantedSite& site) {
            return site.name == record.name && site.port == record.port;
        });
        // Entries for the same name and port become one site with the kinds of both: a plain and a
        // `udp` entry for port 443 give `fetch`, `tcp`, `udp`. The addresses of the later record
        // are not added, which loses nothing for records from `grant_entries`, where both carry
        // the same ones.
        if (at != grant.sites.end()) {
            for (std::string& kind : kinds)
                if (std::ranges::find(at->kinds, kind) == at->kinds.end()) at->kinds.push_back(std::move(kind));
            continue;
        }
        zw::GrantedSite site{record.name, record.port, std::move(kinds), {}, now_ms};
        for (const IpAddress& address : record.addrs) site.addresses.push_back(platform::ip_text(address));
        grant.sites.push_back(std::move(site));
    }
    grant.generation = generation;
    grant.grid = zw::GrantGrid{};
    grant.is_signed = true;
    return grant;
}

} // namespace tallowin::machines
