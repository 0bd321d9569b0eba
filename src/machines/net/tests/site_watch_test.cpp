// A started machine network's task that looks the sites up again and hands
// a booted machine each new grant, with its waits held by the test; and the
// signal by which a flow tells its waiting operations that it closed.
#include "machines/net/closed_signal.hpp"
#include "machines/net/machine_net_handle.hpp"
#include "machines/net/machine_net_log.hpp"
#include "machines/net/site_watch.hpp"
#include "machines/net/tests/net_log_lines.hpp"

#include "zemlar-workload/egress/tests/fetch_guest.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/held_machine.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/tests/components.hpp"

#include "base/log.hpp"
#include "base/rt.hpp"
#include "testing/wait.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tallowin::machines {
namespace {

namespace zw = zemlar_workload;
using std::chrono::seconds;

// The task's waits, kept until the test runs them.
struct WatchWaits {
    std::mutex mutex;
    std::vector<std::pair<seconds, std::function<void()>>> set;

    WatchTimer timer() {
        return [this](seconds delay, std::function<void()> job) {
            std::lock_guard lock(mutex);
            set.emplace_back(delay, std::move(job));
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return set.size();
    }
    // Runs the latest wait's job now, then waits for the pass to set the next one.
    std::optional<seconds> run_latest() {
        std::function<void()> job;
        std::size_t before = 0;
        {
            std::lock_guard lock(mutex);
            before = set.size();
            job = set.back().second;
        }
        job();
        if (!testing_support::eventually([&] { return count() > before; })) return std::nullopt;
        std::lock_guard lock(mutex);
        return set.back().first;
    }
};

// How many times the machine was told its sites' addresses changed.
std::size_t watch_changes(net_tests::NetLogLines& log) {
    return std::size_t(
        std::ranges::count(log.taken(), "m :: its sites' addresses changed; the machine has the new ones"));
}

// Answers of a table the test changes between passes; an absent name fails.
struct WatchAnswers {
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>, std::less<>> answers;

    void set(const std::string& name, std::vector<std::string> addresses) {
        std::lock_guard lock(mutex);
        if (addresses.empty())
            answers.erase(name);
        else
            answers[name] = std::move(addresses);
    }
    static NetSource source(const std::shared_ptr<WatchAnswers>& table) {
        return {.networks = [] { return std::vector<LocalNetwork>{}; },
                .resolve = [table](std::string_view name,
                                   std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
                    std::lock_guard lock(table->mutex);
                    auto at = table->answers.find(name);
                    if (at == table->answers.end()) return std::unexpected(std::string("offline"));
                    std::vector<IpAddress> out;
                    for (const auto& text : at->second) out.push_back(*platform::parse_ip(text));
                    return out;
                }};
    }
};

// The egress guest booted as the driver boots it, held as the driver holds it.
std::shared_ptr<zw::HeldMachine> boot_watched_machine(const zw::BootContext& context) {
    auto engine = zw::WorkloadEngine::build(zw::EngineOptions::driver(2), base::rt::runtime());
    if (!engine) return nullptr;
    const auto image = zw::testing::component(
        "egress-guest", zw::testing::core(zw::testing::kFetcherBody + zw::testing::kHandleOnly, zw::testing::kFetcherImports),
        zw::testing::kEgressGuestWorld);
    auto machine = zw::MachineBoot::boot(*engine, {.deadline_ms = 20'000}, nullptr, image, 80, 24, context);
    if (!machine) return nullptr;
    return std::make_shared<zw::HeldMachine>(std::move(*machine));
}

std::shared_ptr<zw::HeldMachine> boot_watched_machine(const MachineNetHandle& handle) {
    zw::BootContext context;
    handle.attach(context);
    return boot_watched_machine(context);
}

// The machine's grant: its generation and the addresses of its first site.
std::pair<std::uint64_t, std::vector<std::string>> held_grant(zw::HeldMachine& held) {
    return held.with([](zw::MachineInstance& m) {
        const auto& grant = m.host().grant.grant;
        return std::pair{grant->generation, grant->sites.at(0).addresses};
    });
}

TEST(MachineSiteWatch, LooksAgainSoonWhileANameHasNoAddressAndGivesTheMachineOnlyNewAddresses) {
    net_tests::NetLogLines log;
    WatchWaits waits;
    auto table = std::make_shared<WatchAnswers>();
    table->set("example.com", {"93.184.216.34", "2606:2800:220:1::946"});
    table->set("lan.example", {"192.168.1.10"});
    const auto sites = MachineNet::site_entries("example.com lan.example").entries;
    const MachineNetHandle handle = MachineNet::start("m", sites, WatchAnswers::source(table), {}, waits.timer());
    zw::BootContext before_changes;
    handle.attach(before_changes);
    auto machine = boot_watched_machine(handle);
    ASSERT_TRUE(machine);
    handle.follow(machine);
    ASSERT_EQ(waits.count(), 1u);
    EXPECT_EQ(waits.set[0].first, seconds(15)); // lan.example has no public address

    struct Row {
        const char* what;
        std::vector<std::string> example, lan;
        std::uint64_t generation;
        std::vector<std::string> granted;
        seconds next;
    };
    const std::vector<std::string> first{"93.184.216.34", "2606:2800:220:1::946"};
    const Row rows[] = {
        {"the same addresses in another order", {"2606:2800:220:1::946", "93.184.216.34"}, {"192.168.1.10"}, 1, first,
         seconds(15)},
        {"the computer offline", {}, {}, 1, first, seconds(15)},
        {"a new address", {"93.184.216.35"}, {"192.168.1.10"}, 2, {"93.184.216.35"}, seconds(15)},
        {"the last name's first public address", {"93.184.216.35"}, {"81.2.69.10"}, 3, {"93.184.216.35"},
         seconds(300)},
    };
    for (const Row& row : rows) {
        table->set("example.com", row.example);
        table->set("lan.example", row.lan);
        EXPECT_EQ(waits.run_latest(), row.next) << row.what;
        EXPECT_EQ(held_grant(*machine), std::pair(row.generation, row.granted)) << row.what;
        EXPECT_EQ(handle.grant()->generation, row.generation) << row.what;
        EXPECT_EQ(watch_changes(log), row.generation - 1) << row.what;
    }
    EXPECT_EQ(handle.grant()->sites.at(1).addresses, std::vector<std::string>{"81.2.69.10"});

    // A machine rebooted on a grant older than the latest is given the latest.
    auto rebooted = boot_watched_machine(before_changes);
    ASSERT_TRUE(rebooted);
    EXPECT_EQ(held_grant(*rebooted).first, 1u);
    handle.follow(rebooted);
    EXPECT_EQ(held_grant(*rebooted), std::pair(std::uint64_t(3), std::vector<std::string>{"93.184.216.35"}));
}

// Lets a lookup through only when the test opens the gate.
struct WatchGate {
    std::mutex mutex;
    std::condition_variable changed;
    int lookups = 0;
    bool armed = false; // lookups from now on wait for the gate
    bool open = false;
};

TEST(MachineSiteWatch, AHandleDroppedWhileItsTaskSleepsOrLooksUpEndsTheTaskAndAppliesNothing) {
    net_tests::NetLogLines log;
    WatchWaits waits;
    auto gate = std::make_shared<WatchGate>();
    const NetSource gated{
        .networks = [] { return std::vector<LocalNetwork>{}; },
        .resolve = [gate](std::string_view, std::uint16_t) -> std::expected<std::vector<IpAddress>, std::string> {
            std::unique_lock lock(gate->mutex);
            ++gate->lookups;
            gate->changed.notify_all();
            if (gate->armed) gate->changed.wait(lock, [&] { return gate->open; });
            return std::vector{*platform::parse_ip(gate->armed ? "93.184.216.35" : "93.184.216.34")};
        }};
    const auto sites = MachineNet::site_entries("example.com").entries;

    // Asleep: the timer holds the task only weakly, so its wake finds nothing.
    {
        MachineNetHandle asleep = MachineNet::start("m", sites, gated, {}, waits.timer());
        const std::weak_ptr<SiteWatch> task = asleep.watch;
        asleep = MachineNetHandle{};
        EXPECT_TRUE(task.expired());
        ASSERT_EQ(waits.count(), 1u);
        EXPECT_EQ(waits.set[0].first, seconds(300));
        waits.set[0].second();
        EXPECT_EQ(gate->lookups, 1);
    }

    // Looking up: the lookup finishes and its new address is thrown away.
    MachineNetHandle handle = MachineNet::start("m", sites, gated, {}, waits.timer());
    auto machine = boot_watched_machine(handle);
    ASSERT_TRUE(machine);
    handle.follow(machine);
    const std::weak_ptr<SiteWatch> task = handle.watch;
    {
        std::lock_guard lock(gate->mutex);
        gate->armed = true;
    }
    waits.set.back().second();
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, seconds(30), [&] { return gate->lookups == 3; }));
    }
    handle = MachineNetHandle{};
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    EXPECT_TRUE(testing_support::eventually([&] { return task.expired(); }));
    EXPECT_EQ(held_grant(*machine), std::pair(std::uint64_t(1), std::vector<std::string>{"93.184.216.34"}));
    EXPECT_EQ(waits.count(), 2u); // no further wait was set
    EXPECT_EQ(watch_changes(log), 0u);
}

TEST(MachineClosedSignal, WaitersWakeWhenTheFlowClosesOrItsSenderGoesAndLateOnesAtOnce) {
    const auto now_plus = [](int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); };
    std::optional<ClosedSignal> flow;
    flow.emplace();
    const ClosedSignal::Receiver half = flow->receiver();
    EXPECT_FALSE(half.closed());
    EXPECT_FALSE(ClosedSignal::wait_closed_until(half, now_plus(1)));

    int woken = 0, left = 0;
    auto waiting = ClosedSignal::wait_closed(half, [&] { ++woken; });
    {
        auto gave_up = ClosedSignal::wait_closed(half, [&] { ++left; }); // its operation finished first
    }
    std::jthread blocked([&] { EXPECT_TRUE(ClosedSignal::wait_closed_until(half, now_plus(30'000))); });
    flow->close();
    flow->close();
    blocked.join();
    EXPECT_TRUE(half.closed());
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(left, 0);
    auto late = ClosedSignal::wait_closed(flow->receiver(), [&] { ++woken; });
    EXPECT_EQ(woken, 2);

    // A flow that is dropped without closing counts as closed too.
    ClosedSignal dropped;
    const ClosedSignal::Receiver orphan = dropped.receiver();
    auto orphaned = ClosedSignal::wait_closed(orphan, [&] { ++woken; });
    { ClosedSignal gone = std::move(dropped); }
    EXPECT_TRUE(orphan.closed());
    EXPECT_EQ(woken, 3);
}

} // namespace
} // namespace tallowin::machines
