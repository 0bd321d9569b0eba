#pragma once
// The background task of a started machine network: it looks the sites up
// again, every 15 s while one of them has no address and every 300 s
// otherwise, and hands the running machine a new grant when their addresses
// changed. The timer is obrix-rt's; each pass of lookups runs on a thread
// of its own, so neither a slow resolver nor a machine busy in a long export
// call ever holds up the runtime.

#include "machines/net/machine_net.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zemlar_workload {
class HeldMachine;
class HostRecord;
} // namespace zemlar_workload

namespace tallowin::machines {

inline constexpr std::chrono::seconds kSitesLookedUpSoon{15};   // while a name has no address
inline constexpr std::chrono::seconds kSitesLookedUpLater{300}; // once every name has one

// `WatchTimer` (machine_net.hpp) runs a job once a delay has passed; tests
// keep the job and run it themselves. This one is obrix-rt's timer.
[[nodiscard]] WatchTimer runtime_timer();

// Whether two lookups found the same addresses, whatever their order.
[[nodiscard]] bool same_addresses(std::vector<IpAddress> a, std::vector<IpAddress> b);

class SiteWatch : public std::enable_shared_from_this<SiteWatch> {
  public:
    struct Setup {
        std::string machine;
        std::vector<SiteEntry> entries;
        std::vector<ResolvedSite> resolved;
        std::shared_ptr<SiteRefusals> refusals;
        std::shared_ptr<zemlar_workload::HostRecord> meter;
        std::shared_ptr<const zemlar_workload::Grant> grant; // the first, generation 1
        NetSource source;
        WatchTimer timer;
        std::shared_ptr<std::atomic<bool>> running;
    };
    explicit SiteWatch(Setup setup);

    // Sets the first timer. The timer holds the watch only weakly: once its
    // handle is gone, the next wake finds nothing and the task ends.
    static void begin(const std::shared_ptr<SiteWatch>& watch);

    // The grant a boot of the machine starts with: the latest one.
    [[nodiscard]] std::shared_ptr<const zemlar_workload::Grant> grant() const;
    [[nodiscard]] const std::shared_ptr<zemlar_workload::HostRecord>& meter() const { return m_meter; }
    // The running machine later grants go to; when it holds an older grant
    // than the latest (a reboot raced a change), it is given the latest now.
    void follow(std::weak_ptr<zemlar_workload::HeldMachine> machine);

  private:
    void schedule();
    void wake();
    // One round of lookups, on its own thread; sets the next timer unless the task ended.
    void pass();
    // The grant of the next generation to the machine; false when the handle went meanwhile.
    bool publish();

    const std::string m_machine;
    const std::vector<SiteEntry> m_entries;
    std::vector<ResolvedSite> m_resolved; // touched by one pass at a time
    const std::shared_ptr<SiteRefusals> m_refusals;
    const std::shared_ptr<zemlar_workload::HostRecord> m_meter;
    const NetSource m_source;
    const WatchTimer m_timer;
    const std::shared_ptr<std::atomic<bool>> m_running;
    std::uint64_t m_generation = 1;

    mutable std::mutex m_mutex; // taken inside the machine's lock, never around it
    std::shared_ptr<const zemlar_workload::Grant> m_grant;
    std::weak_ptr<zemlar_workload::HeldMachine> m_held;
    bool m_followed = false;
};

} // namespace tallowin::machines
