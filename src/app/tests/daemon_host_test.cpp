/*
 * Drives DaemonHost through its three hooks, load, save and start, with a config held in memory
 * and a quiet Daemon in place of a full one. Tests that need to look at the host in the middle of
 * a start hold the start hook on a future and release it with a promise. The hooks run partly on a
 * worker thread, so the tests poll with a time limit before they read the outcome. Saves, starts
 * and log lines are counted to show what was written or started, and how often. The last test uses
 * real config files, because there the environment plays a part.
 */
#include "app/daemon_host.hpp"

#include "app/tests/quiet_daemon.hpp"

#include "daemon/tests/support.hpp"
#include "platform/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tallowin::app {
namespace {

using daemon::test_support::LogCapture;

// A config.toml held in memory: what was saved is what the next load reads.
struct Fixture {
    // The hooks capture this, so a Fixture must stay where it is and outlive the host that uses
    // them. Each test declares it before the host, and the host is therefore destroyed first.
    Fixture() {
        file.data_dir = dir.path() / "daemon";
        file.daemon_md_path = dir.path() / "daemon.md";
        hooks.load = [this] { return file; };
        // The count goes up before the failure check, so a failed save counts too, but it leaves
        // the file as it was.
        hooks.save = [this](const daemon::DaemonConfig& c) -> base::Result<std::filesystem::path> {
            ++saves;
            if (save_fails) return base::fail("disk full.");
            file = c;
            return dir.path() / "config.toml";
        };
        hooks.start = [this](daemon::Repaint repaint, daemon::DaemonConfig config,
                             std::shared_ptr<daemon::Knowledge> memory) {
            ++starts;
            return testing::start_quiet_daemon(std::move(repaint), std::move(config), false, std::move(memory));
        };
    }
    testing_support::TempDir dir{"daemon-host"};
    daemon::DaemonConfig file;
    DaemonHostHooks hooks;
    int saves = 0;
    int starts = 0;
    bool save_fails = false;
    LogCapture log;
};

// A turn-on starts the Daemon on a worker: true once it is up.
bool comes_up(const DaemonHost& host) {
    // Ends on the first of three things: the Daemon runs, nothing is starting any more, or 30
    // seconds have passed. A start that brings no Daemon thus gives false without using up the
    // time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!host.running() && host.starting() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return host.running();
}

TEST(DaemonHost, TurningOnWhenTheSaveFailsStillStarts) {
    Fixture f;
    f.save_fails = true;
    DaemonHost host([] {}, f.hooks);
    EXPECT_FALSE(host.running());
    EXPECT_TRUE(host.set_enabled(true)) << "started with the setting in memory only";
    EXPECT_TRUE(comes_up(host));
    EXPECT_EQ(f.log.starting_with("assistant :: failed to persist [daemon] enabled=true: disk full.").size(), 1u);

    // On again while running: nothing written, nothing started.
    const int saves = f.saves, starts = f.starts;
    // Both counts are compared with copies taken just before, so the earlier failed save does not
    // matter.
    EXPECT_TRUE(host.set_enabled(true));
    EXPECT_EQ(f.saves, saves);
    EXPECT_EQ(f.starts, starts);
}

TEST(DaemonHost, AStartOnTheWorkerKeepsNoQuestionWaiting) {
    Fixture f;
    f.file.enabled = true;
    // The start hook is held here until go.set_value(). A shared_future can be copied into the
    // hook, and the time limit on its wait makes a wrong order show as a failed check and not as a
    // hang.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    bool waited_out = false;
    f.hooks.start = [&f, released, &waited_out](daemon::Repaint repaint, daemon::DaemonConfig config,
                                                std::shared_ptr<daemon::Knowledge> memory) {
        // A constructor that waited for the start would keep this waiting.
        waited_out = released.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
        ++f.starts;
        return testing::start_quiet_daemon(std::move(repaint), std::move(config), false, std::move(memory));
    };
    // Atomic because the repaint callback may be called from the worker while the test reads the
    // count.
    std::atomic<int> repaints{0};
    DaemonHost host([&repaints] { ++repaints; }, f.hooks, DaemonHost::InBackground{});
    EXPECT_FALSE(host.running()) << "while it starts the host answers as for a Daemon that is off";
    EXPECT_TRUE(host.starting());
    EXPECT_EQ(host.handle(), nullptr);
    go.set_value();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!host.running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(host.running());
    EXPECT_FALSE(host.starting());
    EXPECT_GE(repaints.load(), 1) << "the window is asked for a frame once it is up";
    EXPECT_FALSE(waited_out) << "a question waited for the start";
    EXPECT_EQ(f.starts, 1);
    EXPECT_NE(host.handle(), nullptr);
    EXPECT_EQ(host.folder(), f.file.data_dir);
}

// With [daemon] off nothing is coming up, so no tile says "starting…" while
// the worker's start only finds that out.
TEST(DaemonHost, AStartOfADaemonThatIsOffIsNotStarting) {
    Fixture f;
    std::promise<void> go;
    const std::shared_future<void> released = go.get_future().share();
    // The hook is held although it will bring nothing, so the checks below cannot depend on its
    // having returned.
    f.hooks.start = [released](daemon::Repaint, daemon::DaemonConfig, std::shared_ptr<daemon::Knowledge>) {
        (void)released.wait_for(std::chrono::seconds(30));
        return std::shared_ptr<daemon::Daemon>();
    };
    DaemonHost host([] {}, f.hooks, DaemonHost::InBackground{});
    EXPECT_FALSE(host.starting());
    EXPECT_FALSE(host.running());
    // Lets the held hook return now and not after its 30 seconds.
    go.set_value();
}

// Turning the Daemon on mid-session returns at once: its start (folder set-up,
// the chat's load, the watcher's walk) runs on a worker, what waits for the
// Daemon runs once it is up, and the end of the start is reported.
TEST(DaemonHost, TurningOnMidSessionStartsOnAWorkerAndRunsWhatWaitedOnceUp) {
    Fixture f;
    std::promise<void> go;
    const std::shared_future<void> released = go.get_future().share();
    // Written by the thread that runs the hook and read by the test, hence atomic.
    std::atomic<std::thread::id> started_on{};
    f.hooks.start = [&f, released, &started_on](daemon::Repaint repaint, daemon::DaemonConfig config,
                                                 std::shared_ptr<daemon::Knowledge> memory) {
        // As the real start: none while [daemon] is off.
        if (!config.enabled) return std::shared_ptr<daemon::Daemon>();
        // Noted after the check for enabled, as is the count of starts, so a call with the Daemon
        // off leaves no trace in either.
        started_on = std::this_thread::get_id();
        (void)released.wait_for(std::chrono::seconds(30));
        ++f.starts;
        return testing::start_quiet_daemon(std::move(repaint), std::move(config), false, std::move(memory));
    };
    std::atomic<int> repaints{0};
    DaemonHost host([&repaints] { ++repaints; }, f.hooks);
    ASSERT_FALSE(host.running());

    // Asked from another thread so that a blocking turn-on can be told apart. The hook is held for
    // up to 30 seconds, so a call that waited for it would not be ready after 20, and the check
    // fails.
    auto turned_on = std::async(std::launch::async, [&] { return host.set_enabled(true); });
    ASSERT_EQ(turned_on.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the turn-on waited for the start";
    EXPECT_TRUE(turned_on.get()) << "starting counts as on";
    // The gate is still closed here, so the save cannot have come after the start's end.
    EXPECT_TRUE(f.file.enabled) << "written before the start";
    EXPECT_TRUE(host.starting());
    EXPECT_FALSE(host.running());
    EXPECT_TRUE(host.set_enabled(true)) << "asked again while it starts";
    std::vector<std::string> ran;
    // Registered during the start, so it must be kept, not run. It gets the Daemon, or null if
    // none came.
    host.after_start([&ran](const std::shared_ptr<daemon::Daemon>& d) { ran.push_back(d ? "up" : "none"); });
    EXPECT_TRUE(ran.empty());

    go.set_value();
    ASSERT_TRUE(comes_up(host));
    EXPECT_NE(started_on.load(), std::this_thread::get_id());
    EXPECT_EQ(f.starts, 1) << "one start for both asks";
    EXPECT_EQ(ran, std::vector<std::string>{"up"});
    EXPECT_GE(repaints.load(), 1) << "the window is asked for a frame once it is up";
    EXPECT_TRUE(f.log.has("assistant :: booted mid-session"));
    // Once the Daemon is up the callback has run by the time after_start returns, so no wait is
    // needed before the next check.
    host.after_start([&ran](const std::shared_ptr<daemon::Daemon>&) { ran.push_back("at once"); });
    EXPECT_EQ(ran.back(), "at once");
}

TEST(DaemonHost, AMidSessionStartThatBringsNoDaemonIsReportedToWhatWaited) {
    Fixture f;
    f.hooks.start = [](daemon::Repaint, daemon::DaemonConfig, std::shared_ptr<daemon::Knowledge>) {
        return std::shared_ptr<daemon::Daemon>();
    };
    DaemonHost host([] {}, f.hooks);
    // True even though no Daemon will come: the answer is given before the outcome of the start is
    // known.
    ASSERT_TRUE(host.set_enabled(true));
    std::vector<bool> ran;
    host.after_start([&ran](const std::shared_ptr<daemon::Daemon>& d) { ran.push_back(d != nullptr); });
    EXPECT_FALSE(comes_up(host));
    EXPECT_FALSE(host.starting());
    EXPECT_EQ(ran, std::vector<bool>{false}) << "told that none came";
    EXPECT_EQ(f.log.count("assistant :: boot failed — check [daemon] provider config"), 1u);
    // With nothing starting there is no later moment to wait for, so the callback is called
    // straight away with null.
    host.after_start([&ran](const std::shared_ptr<daemon::Daemon>& d) { ran.push_back(d != nullptr); });
    EXPECT_EQ(ran, (std::vector<bool>{false, false})) << "at once while it is off";
}

TEST(DaemonHost, TurningOffWritesTheFileEvenWhenAlreadyOff) {
    Fixture f;
    DaemonHost host([] {}, f.hooks);
    ASSERT_FALSE(host.running());
    // Changed behind the host's back, with no save counted. The host was off already, so a
    // turn-off that compared only its own state would leave true in the file.
    f.file.enabled = true; // changed by hand since the start
    host.set_enabled(false);
    EXPECT_FALSE(f.file.enabled);
    EXPECT_EQ(f.saves, 1);

    host.set_enabled(true);
    ASSERT_TRUE(comes_up(host));
    // A weak_ptr does not keep the Daemon alive, so expired() shows whether the host let go of it.
    std::weak_ptr<daemon::Daemon> held = host.daemon();
    host.set_enabled(false);
    EXPECT_FALSE(host.running());
    EXPECT_TRUE(held.expired()) << "the host held the last reference";
}

TEST(DaemonHost, MemoriesOutliveTurningTheDaemonOffAndOn) {
    Fixture f;
    DaemonHost host([] {}, f.hooks);
    ASSERT_TRUE(host.set_enabled(true));
    ASSERT_TRUE(comes_up(host));
    // A copy of the pointer, so both calls below reach the same memory.
    auto first = host.handle()->memory;
    (void)first->remember(daemon::MemoryRecord::fresh("project", {}, "ships on Fridays", 0.8f));
    (void)first->keep_reflection({"00000000-0000-4000-8000-000000000001", {}, "a quiet day", {}, {}});
    // Drops the test's own reference. From here on the memory lasts only if something on the
    // host's side keeps it while the Daemon is off.
    first.reset();
    host.set_enabled(false);
    ASSERT_TRUE(host.set_enabled(true));
    ASSERT_TRUE(comes_up(host));
    // The start hook is handed the memory as its third argument, and the fixture passes it on. The
    // second Daemon therefore shows the one record, and the record and the reflection are still
    // queued.
    const auto& again = host.handle()->memory;
    const auto recent = again->recent(16);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].body, "ships on Fridays");
    EXPECT_EQ(again->queued(), 1u);
    EXPECT_EQ(again->reflections_queued(), 1u);
    EXPECT_EQ(f.log.count("daemon knowledge :: no [torvane].pat — memories will NOT persist this session"), 1u)
        << "said once, at the first start";
}

TEST(DaemonHost, AmbientIsWrittenOnlyWhenItChanges) {
    Fixture f;
    DaemonHost host([] {}, f.hooks);
    // The file already has ambient off, so this asks for no change and must not save.
    host.persist_ambient(false);
    EXPECT_EQ(f.saves, 0);
    host.persist_ambient(true);
    EXPECT_EQ(f.saves, 1);
    EXPECT_TRUE(f.file.ambient_enabled);
    EXPECT_TRUE(f.log.has("assistant :: ambient triggers enabled"));
}

// A switch a variable set for this run stays out of config.toml when the
// other switch is written; a switch the user flips is theirs to keep.
TEST(DaemonHost, AVariableSetForOneRunIsNotWrittenWithTheOtherSwitch) {
    struct Case {
        const char* variable;
        void (*act)(DaemonHost&);
        bool enabled, ambient; // in the file afterwards
    };
    const Case cases[] = {
        {"TALLOWIN_DAEMON_AMBIENT", [](DaemonHost& h) { (void)h.set_enabled(true); }, true, false},
        {"TALLOWIN_DAEMON_ENABLED", [](DaemonHost& h) { h.persist_ambient(true); }, false, true},
        // Flipped by the user: written, though the variable already said so.
        {"TALLOWIN_DAEMON_AMBIENT", [](DaemonHost& h) { h.persist_ambient(true); }, false, true},
        {"TALLOWIN_DAEMON_ENABLED", [](DaemonHost& h) { (void)h.set_enabled(true); }, true, false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that what one case saved is not loaded by the next.
        testing_support::TempDir dir{"daemon-host-env"};
        (void)dir.write("config.toml", "[daemon]\nenabled = false\nambient_enabled = false\n");
        DaemonHostHooks hooks;
        hooks.load = [&dir] { return daemon::DaemonConfig::load_from(dir.path()); };
        hooks.save = [&dir](const daemon::DaemonConfig& config) { return config.save_to(dir / "config.toml"); };
        // Brings no Daemon, since only the saved file is looked at.
        hooks.start = [](daemon::Repaint, daemon::DaemonConfig, std::shared_ptr<daemon::Knowledge>) { return std::shared_ptr<daemon::Daemon>(); };
        {
            // Declared before the host, so the variable is in place when the host loads its config
            // and stays until the host is gone.
            platform::testing::EnvVar set(c.variable, "1");
            DaemonHost host([] {}, hooks);
            c.act(host);
        }
        // Read after the inner scope has closed, so the values come from the file and not from the
        // variable. In the first case the file must say enabled true and ambient false, though
        // ambient was on for the run.
        const auto saved = daemon::DaemonConfig::load_from(dir.path());
        EXPECT_EQ(saved.enabled, c.enabled) << c.variable;
        EXPECT_EQ(saved.ambient_enabled, c.ambient) << c.variable;
    }
}

} // namespace
} // namespace tallowin::app
