#pragma once
// The machine network of local machines: the site list of the settings,
// the lookups that pin each site's public addresses into the machine's
// grant, and the check every connection of a machine makes first.

#include "machines/net/address_class.hpp"
#include "machines/site_entries.hpp"

#include "base/error.hpp"
#include "zemlar-workload/egress/error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload {
struct EgressTarget;
struct Grant;
} // namespace zemlar_workload

namespace tallowin::machines {

struct MachineNetHandle;
struct LocalEgressOptions;

using WatchTimer = std::function<void(std::chrono::seconds delay, std::function<void()> job)>;

// What one lookup of a site found: the addresses a machine may reach (at
// most six, the resolver's order) and, when there are none, the class of
// the first address that was set aside.
struct SiteLookup {
    std::vector<IpAddress> addrs;
    std::optional<AddressClass> refused_class;
};

// Why a (name, port) has no address a machine may reach, shared between the
// lookups and the machine's connections.
class SiteRefusals {
  public:
    // Found addresses clear the entry, a class sets it, a failed lookup leaves it.
    void note(const std::string& name, std::uint16_t port, const SiteLookup& lookup);
    [[nodiscard]] std::optional<AddressClass> find(const std::string& name, std::uint16_t port) const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::uint16_t>, AddressClass> m_classes;
};

// Where lookups and checks learn about the network; tests give their own.
struct NetSource {
    std::function<std::vector<LocalNetwork>()> networks;
    std::function<std::expected<std::vector<IpAddress>, std::string>(std::string_view, std::uint16_t)> resolve;
    // This computer's interfaces (read at most every 10 s) and the system resolver.
    [[nodiscard]] static const NetSource& system();
};

// This computer's networks as last read; read again once 10 s have passed.
class LocalNetworkCache {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Reader = std::function<std::vector<LocalNetwork>()>;
    LocalNetworkCache(Reader reader, Clock clock) : m_reader(std::move(reader)), m_clock(std::move(clock)) {}
    [[nodiscard]] std::vector<LocalNetwork> get();

  private:
    std::mutex m_mutex;
    Reader m_reader;
    Clock m_clock;
    std::optional<std::pair<std::vector<LocalNetwork>, std::chrono::steady_clock::time_point>> m_cached;
};

[[nodiscard]] std::vector<LocalNetwork> local_networks();

// One entry of the site list with the addresses its (name, port) has now.
struct GrantRecord {
    std::string name;
    std::uint16_t port = 443;
    bool udp = false;
    std::vector<IpAddress> addrs;
};

struct ResolvedSite {
    std::string name;
    std::uint16_t port = 443;
    std::vector<IpAddress> addrs; // empty: no address yet
};

// The settings' site list, or why the settings file could not be read.
struct LoadedSites {
    std::vector<SiteEntry> entries;
    std::optional<std::string> reason;
};

struct MachineNet {
    // Never fails: an entry it cannot use gives a problem and is left out.
    [[nodiscard]] static SiteList site_entries(std::string_view text);
    // Reads [app] machine_sites and warns of every problem and of a broken file.
    [[nodiscard]] static LoadedSites load_sites();
    [[nodiscard]] static LoadedSites load_sites_from(const base::Result<std::string>& setting);

    // Blocks for the lookup; a failure finds nothing and no class.
    [[nodiscard]] static SiteLookup resolve_site(std::string_view name, std::uint16_t port,
                                                 const NetSource& source = NetSource::system());
    // The addresses a connection may try, in the grant's order, or why not.
    [[nodiscard]] static std::expected<std::vector<IpAddress>, zemlar_workload::EgressError>
    check_target(const SiteRefusals& refusals, const zemlar_workload::EgressTarget& target,
                 const std::vector<LocalNetwork>& networks);

    [[nodiscard]] static std::vector<GrantRecord> grant_entries(const std::vector<SiteEntry>& entries,
                                                                const std::vector<ResolvedSite>& resolved);
    [[nodiscard]] static zemlar_workload::Grant grant_for_sites(std::uint64_t generation,
                                                                const std::vector<GrantRecord>& records);
    // Looks every site up now (blocking) and makes the grant of generation 1
    // and the machine's carrier, which the boot attaches, and starts the task
    // that looks them up again; nothing without entries.
    [[nodiscard]] static MachineNetHandle start(const std::string& machine, const std::vector<SiteEntry>& entries);
    // `timer` sets the waits between the lookups that follow.
    [[nodiscard]] static MachineNetHandle start(const std::string& machine, const std::vector<SiteEntry>& entries,
                                                const NetSource& source, const LocalEgressOptions& options,
                                                WatchTimer timer);
    // Each distinct (name, port) once, looked up now.
    [[nodiscard]] static std::vector<ResolvedSite> resolve_all(const std::vector<SiteEntry>& entries,
                                                               SiteRefusals& refusals, const NetSource& source);
};

} // namespace tallowin::machines
