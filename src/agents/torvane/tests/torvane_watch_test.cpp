// The watcher's loop on virtual time against a loopback agent service: when
// it cycles, what it publishes for the panel and the stream, and its thread.

#include "agents/agents_watch.hpp"
#include "agents/torvane/tests/torvane_fake.hpp"
#include "agents/torvane/watch.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "testing/wait.hpp"
#include "torvane/shared.hpp"

#include <gtest/gtest.h>

namespace tallowin::agents::torvane {
namespace {

using namespace std::chrono_literals;
using test_support::FakeRun;
using test_support::FakeTorvane;
using test_support::VirtualClocks;
using test_support::fake_uuid;
using test_support::watched_agent_json;

// The address and token decide what a cycle does: an empty token makes it publish
// TorvaneNotConfigured without a request, and a changed address makes it start over with
// TorvaneLoading.
hub::TorvaneSettings watch_settings(const FakeTorvane& service, std::optional<std::string> token = "pat-1") {
    hub::TorvaneSettings s;
    s.rest = service.url();
    s.token = std::move(token);
    return s;
}

// One agent with one running run, and the watcher run on the test's thread:
// each wait is answered by `on_wait`, which may move the clock and the flags.
class TorvaneWatchTest : public ::testing::Test {
protected:
    TorvaneWatchTest() {
        service.agents({watched_agent_json(agent, "scout", "2026-05-02T09:00:00Z")});
        service.runs(agent, {{.id = run, .status = "RUNNING", .started_at = clocks.ms_ago(1min), .message = "tidy up"}});
        // Only a request for this agent's run list counts as a cycle, so a pass that ends as not
        // configured leaves no mark here. The time is noted before the clock moves, which makes
        // `cycles` hold start times even when a cycle takes 25 s.
        service.on_request([this](const testing_support::RecordedRequest& r) {
            if (FakeTorvane::path_of(r.target) == FakeTorvane::runs_path(agent)) {
                cycles.push_back(since_start());
                clocks.advance(cycle_takes);
            }
        });
        use(watch_settings(service));
    }
    // A client that cannot be built becomes null, which the watcher's cycle treats like a missing
    // token. Called from inside a wait, this takes effect in the next cycle.
    void use(const hub::TorvaneSettings& s) { torvane.replace(::tallowin::torvane::client_from_config(s).value_or(nullptr), s); }
    std::chrono::milliseconds since_start() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clocks.utc() - clocks.utc_start);
    }
    // Runs the loop until `on_wait` answers Closed; the default sleeps out every limit.
    void run_watch() {
        const WaitForWake wait = [this](std::optional<std::chrono::milliseconds> limit) {
            // Recorded before `on_wait` answers, so the number passed to it starts at 1 and the
            // generation is the one left by the cycles up to this wait.
            waits.push_back(limit);
            generations.push_back(generation());
            return on_wait(waits.size(), limit);
        };
        // The watcher keeps a reference to this temporary, which lasts long enough because the
        // loop runs inside this call. The flags are references too, so what `on_wait` writes to
        // them is seen on the loop's next pass.
        watch({.wait = wait,
               .shared = shared,
               .flags = {.panel_open = panel, .activity_open = stream, .focused = focused},
               .service = torvane,
               .repaint = [this] { ++repaints; },
               .activity_seq = seq,
               .setup = clocks.setup()});
    }
    // The loop waits without a limit only while panel and stream are both hidden; sleeping that
    // out would never end, so it closes the loop instead. A limited wait moves the virtual clock
    // by the full limit.
    Wakeup sleep_out(std::optional<std::chrono::milliseconds> limit) {
        if (!limit) return Wakeup::Closed;
        clocks.advance(*limit);
        return Wakeup::TimedOut;
    }
    std::uint64_t generation() const {
        std::lock_guard lock(shared.mutex);
        return shared.generation;
    }
    TorvaneStatus status() const {
        std::lock_guard lock(shared.mutex);
        return shared.torvane_status;
    }

    const std::string agent = fake_uuid(1);
    const std::string run = fake_uuid(1, 'b');
    VirtualClocks clocks;
    FakeTorvane service;
    ::tallowin::torvane::TorvaneShared torvane{[] {}, {}, nullptr};
    AgentsWatch shared;
    // With the panel shown, the stream hidden and the window focused, a test starts out with 20 s
    // cycles that list runs and build no activity.
    std::atomic<bool> panel{true}, stream{false}, focused{true};
    std::atomic<std::uint64_t> seq{0};
    int repaints = 0;
    std::chrono::milliseconds cycle_takes{0};
    std::vector<std::chrono::milliseconds> cycles;  // when each cycle asked for the runs
    std::vector<std::optional<std::chrono::milliseconds>> waits;
    std::vector<std::uint64_t> generations;  // at each wait
    // Each test sets this before run_watch(), since calling an empty std::function throws.
    std::function<Wakeup(std::size_t, std::optional<std::chrono::milliseconds>)> on_wait;
};

TEST_F(TorvaneWatchTest, HiddenPanelsAskNothingUntilOneIsShown) {
    panel = false;
    on_wait = [&](std::size_t n, std::optional<std::chrono::milliseconds> limit) {
        if (n == 1) {
            EXPECT_EQ(limit, std::nullopt) << "idle: no time limit";
            EXPECT_EQ(service.total(), 0);
            // The hour spent hidden separates the start of the loop from the showing of the panel,
            // so a cycle at 1h can only come from the latter.
            clocks.advance(1h);
            panel = true;
            return Wakeup::Woken;
        }
        if (n == 2) {
            // After the 20 s the next pass finds both flags down and goes to the limitless wait
            // without a cycle, hence three waits but one entry in `cycles`.
            panel = false;  // hidden while it waits between cycles
            return sleep_out(limit);
        }
        return Wakeup::Closed;
    };
    run_watch();
    EXPECT_EQ(cycles, (std::vector<std::chrono::milliseconds>{1h})) << "at once when shown, none once hidden";
    EXPECT_EQ(waits, (std::vector<std::optional<std::chrono::milliseconds>>{std::nullopt, 20s, std::nullopt}));
}

TEST_F(TorvaneWatchTest, CyclesFollowFocusWakesAndSlowCycles) {
    on_wait = [&](std::size_t n, std::optional<std::chrono::milliseconds> limit) {
        switch (n) {
        case 1: return sleep_out(limit);
        // This sleep ends at 40 s, where the interval has become 60 s and only 20 s have gone
        // since the cycle at 20 s. The loop therefore waits another 40 s and cycles at 80 s.
        case 2: focused = false; return sleep_out(limit);  // focus lost during a 20 s wait
        case 3: return sleep_out(limit);
        // A wake clears the time of the last cycle, so the next one also starts at 80 s although
        // its 60 s have not begun to run.
        case 4: return Wakeup::Woken;  // the window's wake (several are taken as one)
        // The cycle started here runs from 80 s to 105 s. Intervals count from a cycle's start, so
        // the focused 20 s are already over and only the minimum wait of 250 ms is left, which
        // puts the last cycle at 105.25 s.
        case 5: cycle_takes = 25s; focused = true; return Wakeup::Woken;
        case 6: return sleep_out(limit);
        default: return Wakeup::Closed;
        }
    };
    run_watch();
    EXPECT_EQ(cycles, (std::vector<std::chrono::milliseconds>{0s, 20s, 80s, 80s, 80s, 80s + 25s + 250ms}));
    EXPECT_EQ(waits, (std::vector<std::optional<std::chrono::milliseconds>>{20s, 20s, 40s, 60s, 60s, 250ms, 250ms}))
        << "a 25 s cycle is followed by the next after 250 ms";
}

TEST_F(TorvaneWatchTest, PublishesWhatChangesAndEmptiesItsMemoryWithTheService) {
    FakeTorvane other;
    other.reply("/api/agent/agents", 401, "expired");
    on_wait = [&](std::size_t n, std::optional<std::chrono::milliseconds> limit) {
        // The third cycle finds no usable token and drops the kept agent list, but the watcher
        // still remembers the address.
        if (n == 2) use(watch_settings(service, ""));
        // The address is the remembered one, so no Loading comes first. The agents are listed
        // again at 60 s, although a listing otherwise serves for 300 s.
        if (n == 3) use(watch_settings(service));
        // A new address costs two publications, Loading and then the failure, which takes the
        // generation from 4 to 6.
        if (n == 5) use(watch_settings(other));
        return n <= 5 ? sleep_out(limit) : Wakeup::Closed;
    };
    run_watch();
    // Loading and the runs; the same runs again; not configured; the runs, no
    // Loading for the same address; the new address's Loading and failure.
    EXPECT_EQ(generations, (std::vector<std::uint64_t>{2, 2, 3, 4, 4, 6}));
    EXPECT_EQ(repaints, 6) << "two for each new address, none for the same runs";
    EXPECT_EQ(service.count("/api/agent/agents"), 2) << "the list was forgotten with the token";
    EXPECT_EQ(std::get<TorvaneFailed>(status()).text,
              "torvane turned the sign-in down — sign in to Obrix again in settings.");
    EXPECT_EQ(other.count("/api/agent/agents"), 1);
}

TEST_F(TorvaneWatchTest, AFinishedRunGivesOneNoticeAndTheStreamItsEntries) {
    service.runtime(agent, R"({"mode":"MACHINE","machine":{"serviceId":"m","label":"desk"}})");
    service.active(agent, run, R"([{"type":"tool_approval_required","toolName":"rm","metadata":{"approvalId":"a1"}}])");
    on_wait = [&](std::size_t n, std::optional<std::chrono::milliseconds> limit) {
        if (n == 1) {
            EXPECT_EQ(service.count(FakeTorvane::runtime_path(agent)) + service.count(FakeTorvane::active_path(agent)), 0)
                << "no activity work while the stream is hidden";
            stream = true;
            // Woken starts the second cycle at the same virtual time. It is the first to build
            // activity and yields the start and approval entries.
            return Wakeup::Woken;
        }
        if (n == 2)
            service.runs(agent, {{.id = run, .status = "COMPLETED", .started_at = clocks.ms_ago(1min),
                                  .completed_at = clocks.ms_ago(1s), .message = "tidy up"}});
        // The third cycle sees the run finished and the fourth sees it finished again; the repeat
        // must add neither a notice nor an entry.
        return n <= 3 ? sleep_out(limit) : Wakeup::Closed;
    };
    run_watch();
    {
        std::lock_guard lock(shared.mutex);
        ASSERT_EQ(shared.notices.size(), 1u);
        EXPECT_EQ(shared.notices[0], (AgentNotice{.kind = AgentNotice::kRunEnded, .name = "scout", .text = "scout", .flag = true}));
        std::vector<std::string> texts;
        for (const auto& e : shared.activity.entries()) texts.push_back(e->text);
        // The finish is collected one cycle after the approval request, yet stands before it: its
        // completed_at lies one second before the time of the cycle that found the approval.
        EXPECT_EQ(texts, (std::vector<std::string>{"started: tidy up", "finished", "is waiting for you to allow rm"}));
        EXPECT_EQ(std::get<activity::TorvaneSource>(shared.activity.entries()[0]->source.value).machine,
                  std::optional<std::string>("desk"));
    }
    EXPECT_EQ(seq.load(), 3u);
    EXPECT_EQ(service.count(FakeTorvane::active_path(agent)), 1) << "a finished run has no steps to ask for";
}

TEST(TorvaneWatchThread, WakesAreTakenTogetherAndDroppingTheWatcherEndsIt) {
    auto channel = base::make_channel<int>(4);
    const WaitForWake wait = channel_waiter(channel);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(channel->try_send(i), base::SendResult::Sent);
    // The first message ends the wait and the waiter then empties the channel; one left behind
    // would make the next wait return Woken.
    EXPECT_EQ(wait(1s), Wakeup::Woken);
    EXPECT_EQ(wait(1ms), Wakeup::TimedOut) << "three wakes, one cycle";

    FakeTorvane service;
    service.agents({});
    // The links only refer to this object, so the thread's body holds a copy of the shared pointer
    // to keep it alive.
    auto torvane = std::make_shared<::tallowin::torvane::TorvaneShared>(
        [] {}, watch_settings(service), ::tallowin::torvane::client_from_config(watch_settings(service)).value_or(nullptr));
    AgentsWatch shared;
    std::atomic<bool> panel{true}, stream{false}, focused{true};
    std::atomic<std::uint64_t> seq{0};
    std::atomic<int> repaints{0};
    // The thread uses the locals above by reference. `running` is declared after them, so it is
    // destroyed first and joins the thread while they still exist.
    auto running = start_watcher([channel] { channel->close(); }, torvane,
                                 {.wait = wait,
                                  .shared = shared,
                                  .flags = {.panel_open = panel, .activity_open = stream, .focused = focused},
                                  .service = *torvane,
                                  .repaint = [&] { ++repaints; },
                                  .activity_seq = seq,
                                  .setup = {}});
    ASSERT_NE(running, nullptr);
    EXPECT_TRUE(testing_support::eventually([&] { return repaints.load() == 2; })) << "Loading, then no runs";
    // Closing the channel ends the watcher's wait, up to 20 s long, with Closed, and the join
    // follows; after this line the thread no longer touches `shared`.
    running.reset();
    EXPECT_TRUE(channel->closed());
    std::lock_guard lock(shared.mutex);
    EXPECT_EQ(std::get<TorvaneRuns>(shared.torvane_status).runs.size(), 0u);
}

TEST(TorvaneWatchThread, AThreadThatCannotStartIsLoggedAndLeftOut) {
    std::vector<std::string> warnings;
    std::mutex mutex;
    const int listener = base::log::add_listener([&](base::log::Level level, std::string_view target, std::string_view text) {
        std::lock_guard lock(mutex);
        // The listener also hears other log lines, so level and target are both checked before the
        // count of one warning can mean anything.
        if (level == base::log::Level::Warn && target == "tallowin::agents::service") warnings.emplace_back(text);
    });
    AgentsWatch shared;
    std::atomic<bool> flag{false};
    std::atomic<std::uint64_t> seq{0};
    ::tallowin::torvane::TorvaneShared torvane{[] {}, {}, nullptr};
    bool closed = false;
    auto running = start_watcher(
        [&] { closed = true; }, nullptr,
        {.wait = [](auto) { return Wakeup::Closed; },
         .shared = shared,
         .flags = {.panel_open = flag, .activity_open = flag, .focused = flag},
         .service = torvane,
         .repaint = {},
         .activity_seq = seq,
         .setup = {}},
        [](std::string, std::function<void(std::stop_token)>) -> std::jthread {
            // start_watcher catches std::system_error, and the message of this error code forms
            // the end of the expected warning.
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    // The listener holds references to `warnings` and `mutex`, so it has to go before they do.
    base::log::remove_listener(listener);
    EXPECT_EQ(running, nullptr);
    std::lock_guard lock(mutex);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "agents :: could not start the torvane watcher: Resource temporarily unavailable");
}

} // namespace
} // namespace tallowin::agents::torvane
