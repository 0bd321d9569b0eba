/*
 * Tests how a machine opens apps, feeds them frames and loses them, and what it answers when time,
 * fuel, slots, memory or permission runs out. The first tests call the budget, admission and log
 * functions on their own. The rest boot a machine over a disk with three small images and reach
 * its apps either by console exchanges through the guest or straight through the host bodies,
 * where a call is armed first and given its deadline after. Each app has a thread of its own, so
 * closing one frees its place at once while the end of its thread must be waited for.
 */
#include "zemlar-workload/app.hpp"

#include "app_guests.hpp"
#include "ed25519_signer.hpp"
#include "halt_or_overrun.hpp"
#include "log_records.hpp"

#include "zemlar-workload/app_host.hpp"
#include "zemlar-workload/app_local.hpp"
#include "zemlar-workload/app_thread.hpp"
#include "zemlar-workload/call_books.hpp"
#include "zemlar-workload/disk_program_fs.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/grant.hpp"
#include "zemlar-workload/guest_error.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/linkers.hpp"
#include "zemlar-workload/local_source.hpp"
#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/machine_instance.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/program_fs.hpp"
#include "zemlar-workload/program_run.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/run_slots.hpp"
#include "zemlar-workload/service.hpp"
#include "zemlar-workload/signatures.hpp"

#include "base/rt.hpp"
#include "base/sha256.hpp"
#include "testing/qv_writer.hpp"
#include "testing/wait.hpp"
#include "wasm/wasi/deadline.hpp"

#include <gtest/gtest.h>

#include <future>

namespace zemlar_workload {
namespace {

using AppBytes = std::vector<uint8_t>;
using AppTestClock = std::chrono::steady_clock;

// A QV image of `world` whose entry is `component`.
AppBytes app_image_of(const AppBytes& component, std::string_view world) {
    // The component's bytes go in unchanged as the only section, so two images of one component
    // differ just in the world they name.
    return qv_testing::ImageWriter::component()
        .replace(129, std::string(world))
        .memory(1, 1, 0)
        .clear_sections()
        .section({.kind = 2, .name = "main", .raw = std::string(component.begin(), component.end())})
        .bytes();
}

std::string app_text_of(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// ---- budgets ---------------------------------------------------------------

TEST(AppBudgets, AFramesTimeAndTicksComeFromWhatIsLeftOfTheExportCall) {
    // One `now` serves both the deadlines and the budget calls, so the results are exact and no
    // time passes between them.
    const auto now = AppTestClock::now();
    struct Case {
        std::optional<int64_t> left_ms;
        uint32_t frame;
        uint32_t boot;
    };
    // Both budgets keep 20 ms of the call back and stop at zero: 30 ms left gives 10, while 5 ms
    // left or a deadline already passed gives 0. With 5,000 ms left the frame is cut to its cap of
    // 1,000 but the boot gets 4,980, since its cap is 10,000. Without a deadline each gets its
    // cap.
    for (const auto& c : std::vector<Case>{{std::nullopt, 1'000, 10'000},
                                           {30, 10, 10},
                                           {5, 0, 0},
                                           {-5, 0, 0},
                                           {520, 500, 500},
                                           {5'000, 1'000, 4'980}}) {
        // An empty deadline stands for a call without a time limit, which is a different case from
        // one with no time left.
        std::optional<AppTestClock::time_point> deadline;
        if (c.left_ms) deadline = now + std::chrono::milliseconds(*c.left_ms);
        EXPECT_EQ(frame_budget_ms(deadline, now), c.frame) << c.left_ms.value_or(-1);
        EXPECT_EQ(boot_budget_ms(deadline, now), c.boot) << c.left_ms.value_or(-1);
    }
    // The expected ticks are the wait divided by ten, rounded down, and at least one: 19 gives 1,
    // 25 gives 2, and a wait of 0 still gives 1.
    for (auto [wait, ticks] :
         std::vector<std::pair<uint32_t, uint64_t>>{{0, 1}, {19, 1}, {20, 2}, {25, 2}, {1'000, 100}})
        EXPECT_EQ(frame_epoch_ticks(wait), ticks) << wait;
}

TEST(AppAccel, OnlyTheExactNameAndValueOneAskForTheGraphicsCard) {
    struct Case {
        EnvList env;
        bool asked;
    };
    // Each row changes one thing, either the value or the case of the name, so loose parsing of
    // truthy words or of numbers such as `01` would show here.
    for (const auto& c : std::vector<Case>{{{{"VORTEL_ACCEL", "1"}}, true},
                                           {{{"VORTEL_ACCEL", "true"}}, false},
                                           {{{"VORTEL_ACCEL", "yes"}}, false},
                                           {{{"VORTEL_ACCEL", "01"}}, false},
                                           {{{"VORTEL_ACCEL", ""}}, false},
                                           {{{"vortel_accel", "1"}}, false}})
        EXPECT_EQ(accel_request(c.env, nullptr, nullptr, std::nullopt, {}).asked, c.asked) << c.env[0].first;
}

TEST(AppSlots, SixteenAppsFillTheComputerAndADroppedSlotIsTakenAgain) {
    // The count is shared by every slot taken on it; a slot adds one when taken and gives it back
    // when destroyed, so the vector's size and the count move together.
    auto open = std::make_shared<std::atomic<uint64_t>>(0);
    std::vector<AppSlot> held;
    for (int i = 0; i < 16; ++i) {
        auto slot = AppSlot::take(open);
        ASSERT_TRUE(slot) << i;
        // The slot is moved into the vector, which leaves the local one without a claim; if both
        // gave the place back, the count would be too low after the loop.
        held.push_back(std::move(*slot));
    }
    EXPECT_FALSE(AppSlot::take(open));
    held.pop_back();
    EXPECT_EQ(open->load(), 15u);
    EXPECT_TRUE(AppSlot::take(open));
    EXPECT_EQ(open->load(), 15u); // the slot taken there was dropped with its temporary
}

TEST(AppAdmission, OpensAreCountedPerCallAndCappedByTheGrantAndTheGauge) {
    // Builds a signed grant with one `app` rung, or with no rung at all when no number is given.
    auto signed_with = [](std::optional<uint32_t> concurrent) {
        Grant g;
        g.is_signed = true;
        if (concurrent) g.rungs.push_back(Rung{.name = "app", .budget = {.concurrent = *concurrent}});
        return g;
    };
    struct Case {
        std::string_view what;
        std::optional<Grant> grant;
        size_t live;
        std::string refusal; // empty: admitted
    };
    // The limit on live apps is 4 without a grant or with a `concurrent` of 0, and otherwise the
    // granted number, but at most 8. So 12 still admits with seven live and refuses with eight.
    const std::vector<Case> cases = {
        {"no grant, three live", std::nullopt, 3, ""},
        {"no grant, four live", std::nullopt, 4, "exec_call_cap: at most 4 apps run at once on this machine"},
        {"concurrent 3, three live", signed_with(3), 3, "exec_call_cap: at most 3 apps run at once on this machine"},
        {"concurrent 12, seven live", signed_with(12), 7, ""},
        {"concurrent 12, eight live", signed_with(12), 8, "exec_call_cap: at most 8 apps run at once on this machine"},
        {"concurrent 0, four live", signed_with(0), 4, "exec_call_cap: at most 4 apps run at once on this machine"},
    };
    for (const auto& c : cases) {
        // Every case gets new books, so the opens counted for one case can't use up the per-call
        // allowance of the next.
        MachineApps apps = MachineApps::make(nullptr);
        // Null entries are enough here, because admission goes by how many apps are in the table
        // and doesn't look into them.
        for (uint32_t id = 1; id <= c.live; ++id)
            apps.apps[id] = nullptr;
        auto refused = apps::admit_open(apps, c.grant ? &*c.grant : nullptr);
        EXPECT_EQ(refused.value_or(""), c.refusal) << c.what;
        EXPECT_EQ(apps.opens_refused, c.refusal.empty() ? 0u : 1u) << c.what;
    }

    MachineApps apps = MachineApps::make(nullptr);
    // The two values sit on either side of the memory limit: the lower one is the last that admits
    // an app, and one byte more is refused. The table of apps is empty, so the live limit plays no
    // part.
    apps.lender->in_use = 241'591'910;
    EXPECT_FALSE(apps::admit_open(apps, nullptr));
    apps.lender->in_use = 241'591'911;
    EXPECT_EQ(apps::admit_open(apps, nullptr).value_or(""),
              "exec_call_cap: this computer has no room for another app right now");
    // That refusal still used the second open of the call.
    apps.lender->in_use = 0;
    // Memory is free again, so this refusal comes from the count of opens alone: one admitted, one
    // refused for memory, and this is the third.
    EXPECT_EQ(apps::admit_open(apps, nullptr).value_or(""), "exec_call_cap: at most 2 apps open per console exchange");
    // Both refusals are counted, whatever their cause.
    EXPECT_EQ(apps.opens_refused, 2u);
}

TEST(AppLog, AGuestsTextIsOneEscapedDebugRecordAndNothingIsLoggedForNone) {
    // The capture must exist before the first call, or the check that empty text writes nothing
    // would prove nothing.
    testing::LogRecords records{std::string(kAppLog)};
    app_log::guest_text({});
    EXPECT_TRUE(records.take().empty());
    // Holds the three kinds of byte that could spoil a log: an escape sequence for a terminal, a
    // line break that would split the record, and 0xff, which is never valid UTF-8. The first two
    // come out as visible escapes and the last as the replacement character.
    const std::string written = "frame\x1b[2J\n\xff";
    app_log::guest_text({reinterpret_cast<const uint8_t*>(written.data()), written.size()});
    EXPECT_EQ(records.take(), (std::vector<std::pair<base::log::Level, std::string>>{
                                  {base::log::Level::Debug, "frame\\u{1b}[2J\\n\uFFFD"}}));
}

TEST(AppLoopPresent, PresentOffALoopAppsThreadFails) {
    auto engine = WorkloadEngine::build(EngineOptions::driver(1), base::rt::runtime());
    ASSERT_TRUE(engine) << engine.error().text();
    // The store carries an ordinary GuestState and no loop app's thread stands behind it, which is
    // the situation the call must refuse.
    wasm::Store store((*engine)->app_world->engine, std::any(std::in_place_type<GuestState>));
    // A well-formed frame of no output, zero and none, so that the refusal can't be blamed on the
    // argument.
    const auto frame =
        wasm::canon::Val::record({wasm::canon::Val::bytes({}), wasm::canon::Val::u64(0), wasm::canon::Val::none()});
    auto tick = app_loop::present(store, frame);
    ASSERT_FALSE(tick);
    EXPECT_NE(tick.error().text().find("app-loop.present was called off a loop app's thread"), std::string::npos)
        << tick.error().text();
}

// ---- apps of a booted machine ---------------------------------------------

class AppMachine : public ::testing::Test {
  protected:
    // Virtual so that a derived fixture can choose another engine; SetUp runs after construction
    // and therefore calls the override.
    virtual EngineOptions engine_options() const { return EngineOptions::driver(2); }
    // The order matters: the engine is needed for the pool, and the machine must be booted before
    // its host can be given the component source. A fatal failure here makes GoogleTest skip the
    // test body, so tests may use `machine` without checking it.
    void SetUp() override {
        auto e = WorkloadEngine::build(engine_options(), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        engine = *e;
        put("/usr/bin", "/usr/bin/counter", app_image_of(counter, "vortel-app"));
        put("/usr/bin", "/usr/bin/loop", app_image_of(loop, "vortel-app-loop"));
        // The tool has the same component as the counter under another world, so a refusal to open
        // it can only come from the world its image names.
        put("/usr/bin", "/usr/bin/tool", app_image_of(counter, "vortel-program"));
        // The source is given the public half of `signer`, the key that signs the opens by digest
        // further down.
        source = std::make_shared<LocalProgramSource>(LocalKey(signer.verifying()));
        source->install(base::hex(base::sha256(counter)), counter);
        source->install(base::hex(base::sha256(loop)), loop);
        WorkloadPool pool(engine, {});
        auto booted =
            pool.instantiate(testing::app_machine(), std::make_shared<DiskNamespace>(disk), BootContext{}, 80, 24);
        ASSERT_TRUE(booted) << testing::boot_failure_text(booted.error());
        machine.emplace(std::move(*booted));
        set_component_source(machine->host(), source);
    }
    // Writes one file through a program's view of the disk. The result of mkdir is dropped on
    // purpose: the folder is the same for all three images, so it is already there from the second
    // call on.
    void put(std::string_view folder, std::string_view path, std::span<const uint8_t> bytes) {
        DiskFsOpener opener(disk, {});
        auto view = program_fs::open_for_run(opener, {}, "/");
        ASSERT_TRUE(view) << view.error().text();
        (void)(*view)->mkdir("/", folder);
        ASSERT_TRUE((*view)->write("/", path, bytes));
    }
    // One console exchange with the test guest, whose first letter is the command: `d` opens from
    // the disk, `o` opens by digest, `f` runs a frame with the rest as input, `x` closes. A frame
    // is answered with the app's output, then `w` and its wake time, then `x` and the exit code if
    // it ended.
    std::string exchange(std::string_view input) { return testing::console_reply(*machine, input); }
    // Lays out the guest's `o` command: mode, length of the key id, length of the signature, then
    // the id, the signature and the digest in hex. Each length is a single byte; the digest needs
    // none because it runs to the end.
    std::string open_by_digest_exchange(const AppBytes& app, char mode) {
        const auto signature = signer.sign(signature::workload_message(base::sha256(app)));
        std::string input = "o";
        input.push_back(mode);
        input.push_back(char(kLocalKeyId.size()));
        input.push_back(char(signature.size()));
        input.append(kLocalKeyId);
        input.append(signature.begin(), signature.end());
        input.append(base::hex(base::sha256(app)));
        return exchange(input);
    }
    RunHost& host() { return machine->host(); }
    MachineApps& apps() { return *host().machine->apps; }
    // An open from the disk straight through the host body, in an armed call.
    std::expected<uint32_t, std::string> open_local(std::string mode = "c", std::string path = "/usr/bin/counter",
                                                    EnvList env = {}) {
        // Arming starts a new call and with it a new count of opens, so tests may use this helper
        // any number of times without meeting the limit of two per call. A test that wants its own
        // deadline sets it after this, not before.
        machine->arm_call();
        return exec_local::open_app(host(), {.path = std::move(path),
                                             .argv = {"app", std::move(mode)},
                                             .env = std::move(env),
                                             .cwd = "/usr",
                                             .cols = 80,
                                             .rows = 24});
    }
    // The digest asked for and the app the signature is made for are separate arguments, so a test
    // can let them disagree.
    std::expected<uint32_t, std::string> open_digest(std::string digest, const AppBytes& signed_for) {
        machine->arm_call();
        return app::open(host(), {.digest = std::move(digest),
                                  .kid = std::string(kLocalKeyId),
                                  .signature = signer.sign(signature::workload_message(base::sha256(signed_for))),
                                  .argv = {"app", "c"},
                                  .env = {},
                                  .cwd = "/",
                                  .cols = 80,
                                  .rows = 24});
    }
    // Does not arm a call: frames run in the call of the last open, or in one the test has armed
    // itself, and share its deadline and fuel.
    std::expected<app::Frame, std::string> frame(uint32_t id, std::string_view input, uint64_t dt_ms = 5) {
        return app::frame(host(), id, {.input = {input.begin(), input.end()}, .dt_ms = dt_ms, .cols = 80, .rows = 24});
    }
    // Counts places taken on the whole computer, which are given back as soon as an app is
    // dropped. The thread count below falls later, when the thread has really ended, so tests poll
    // for it.
    uint64_t open_on_computer() const { return engine->app_world->apps_running->load(); }
    uint64_t threads_running() const { return engine->app_world->app_counter->load(); }

    testing::Ed25519Signer signer;
    AppBytes counter = testing::counter_app();
    AppBytes loop = testing::loop_app();
    std::shared_ptr<FileDisk> disk = *FileDisk::open(std::nullopt, kMachineDiskQuota);
    std::shared_ptr<LocalProgramSource> source;
    std::shared_ptr<WorkloadEngine> engine;
    // Declared last and so destroyed first, while the fixture still holds the engine, the source
    // and the disk.
    std::optional<MachineInstance> machine;
};

TEST_F(AppMachine, AMachinesGuestOpensAppsFromItsDiskAndByDigestAndTheirFramesReachTheExchange) {
    // The counter puts the number of its frame before the input, so the leading 1, 2 and 3 show
    // that one instance lives on from exchange to exchange.
    EXPECT_EQ(exchange("dc/usr/bin/counter"), "ok");
    EXPECT_EQ(exchange("fab"), "1ab wn");
    EXPECT_EQ(exchange("fw"), "2w wM");
    EXPECT_EQ(exchange("fq"), "3q wnx7");
    EXPECT_EQ(exchange("f"), "4 wn"); // a call-shaped app answers on after its exit
    EXPECT_EQ(exchange("x"), "ok");
    // Waits for the counter's thread to go before the next app is opened, so the second half
    // starts from an idle computer.
    EXPECT_TRUE(testing_support::eventually([&] { return threads_running() == 0; }));

    EXPECT_EQ(open_by_digest_exchange(loop, 'p'), "ok");
    EXPECT_EQ(exchange("fhi"), "boothi wn"); // what the boot showed opens the first answer
    EXPECT_EQ(exchange("fz"), "z wn");
    EXPECT_EQ(exchange("fq"), "q wnx3");
    // The loop app ended with the frame before. Whether the next frame finds the thread gone or
    // sees it stop without an answer depends on timing, so either text is right; after that the
    // app is out of the table.
    const std::string after = exchange("f");
    EXPECT_TRUE(after == "exec_trap: the app's thread has gone" ||
                after == "exec_trap: the app stopped without answering")
        << after;
    EXPECT_NE(exchange("f").find("is not an app of this machine"), std::string::npos);

    EXPECT_EQ(exchange("dcbin/counter"), "ok"); // from the cwd
    // The count starts at 1 again, which shows a new instance and not the counter that was closed
    // above.
    EXPECT_EQ(exchange("f"), "1 wn");
    EXPECT_EQ(exchange("dc/usr/bin/tool"), "exec_unsupported_world: /usr/bin/tool is a program, not an app");
    // The app was found and started, but refused its own boot; its words reach the guest
    // unchanged.
    EXPECT_EQ(exchange("dr/usr/bin/counter"), "bad boot");
}

TEST_F(AppMachine, AFailingFrameEndsTheAppAndNeverTheMachine) {
    // `t` makes the app trap and `b` makes it spin until its time is over, the two ways a frame
    // can fail by the app's own doing.
    for (std::string_view fatal : {"t", "b"}) {
        auto id = open_local();
        ASSERT_TRUE(id) << id.error();
        ASSERT_TRUE(frame(*id, "a"));
        // Set after the open, which armed the call. With the 20 ms that are kept back, 220 ms
        // leave the spinning frame about 200, so the test stays short.
        apps().call_deadline = AppTestClock::now() + std::chrono::milliseconds(220);
        auto failed = frame(*id, fatal);
        ASSERT_FALSE(failed) << fatal;
        // Only the start of the text is compared: 9 characters for `exec_trap`, 14 for
        // `exec_deadline:`. What follows can carry details of the failure.
        EXPECT_EQ(failed.error().substr(0, fatal == "t" ? 9 : 14), fatal == "t" ? "exec_trap" : "exec_deadline:")
            << failed.error();
        // The failed app has already left the table, so its id is now unknown rather than failing
        // in the same way again.
        EXPECT_EQ(frame(*id, "a").error(), fmt::format("exec_trap: {} is not an app of this machine", *id));
        EXPECT_TRUE(apps().apps.empty());
    }
    EXPECT_TRUE(testing_support::eventually([&] { return open_on_computer() == 0 && threads_running() == 0; }));
    EXPECT_EQ(exchange("dc/usr/bin/counter"), "ok"); // the machine lives on
    EXPECT_EQ(exchange("fa"), "1a wn");
}

// The holder letting go of the machine (its tile closing, the program
// quitting) in the middle of an app's frame ends the exchange and the app's
// thread at once. The call and the frame are given 90 s, far past the
// test's waits, so nothing but the halt can end them in time.
TEST_F(AppMachine, LettingGoOfTheMachineEndsAFrameAndItsAppAtOnce) {
    // Captures the guest's log from the start, so the line that tells of the spinning frame can't
    // be missed.
    testing::LogRecords guest{std::string(logging::kGuestTarget)};
    auto halt = std::make_shared<std::atomic<bool>>(false);
    machine->halt = halt;
    machine->deadline_ms = 90'000;
    apps().longest_frame_ms = 90'000;
    ASSERT_EQ(exchange("dc/usr/bin/counter"), "ok");
    ASSERT_EQ(threads_running(), 1u);

    // The exchange blocks until the frame is over, so it runs on another thread while this one
    // waits for the app's log line and then halts. Halting earlier could stop the exchange before
    // the frame had begun, which is not the case under test.
    auto spun = std::async(std::launch::async, [&] { return exchange("fb"); });
    const auto spinning = [&] { return guest.take_holding("spinning"); };
    ASSERT_TRUE(testing_support::eventually(spinning)) << "the app never began its frame";
    halt->store(true);
    // Thirty seconds are well below the 90 s limits, so an answer within them can only be due to
    // the halt. If this fails, the future's destructor still waits for the exchange, and the test
    // ends late.
    ASSERT_EQ(spun.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the exchange waited out the app's frame";
    EXPECT_EQ(spun.get(), "failed: " + GuestError::trapped(std::string(kHaltedText)).text());
    EXPECT_TRUE(testing_support::eventually([&] { return threads_running() == 0 && open_on_computer() == 0; }))
        << "the app's thread went on with its frame";
}

// Letting go of the machine while an app boots or runs a frame ends the open
// or the frame in the halt's words, whether the waiting call or the app's own
// thread sees the halt first. Neither ends of itself within the test's waits.
TEST_F(AppMachine, AnOpenOrAFrameLetGoOfEndsInTheHaltsWords) {
    testing::LogRecords guest{std::string(logging::kGuestTarget)};
    machine->deadline_ms = 90'000;
    apps().longest_frame_ms = 90'000;
    const auto spinning = [&] { return guest.take_holding("spinning"); };
    struct Case {
        std::string_view what;
        std::string mode;
        std::string_view frame; // empty: the boot spins
    };
    // Mode `s` spins while booting, so the open itself never returns; mode `c` boots normally and
    // spins in frame `b`.
    for (const auto& c : {Case{"an open", "s", ""}, Case{"a frame", "c", "b"}}) {
        // Each case needs its own flag, since the one used before stays set and would stop the
        // next open at once.
        auto halt = std::make_shared<std::atomic<bool>>(false);
        auto called = std::async(std::launch::async, [&]() -> std::string {
            // These calls don't go through an exchange, so `machine->halt` isn't used. The scope
            // puts the halt in force for the calling thread, and it must be built on that thread
            // and outlive both calls.
            const wasm::wasi::StopScope stop(halt);
            auto id = open_local(c.mode);
            if (!id) return id.error();
            // `opened` and `framed` match no expected text, so a call that wrongly succeeds fails
            // the comparison below.
            if (c.frame.empty()) return "opened";
            auto framed = frame(*id, c.frame);
            return framed ? "framed" : framed.error();
        });
        ASSERT_TRUE(testing_support::eventually(spinning)) << c.what << ": the app never began to spin";
        halt->store(true);
        ASSERT_EQ(called.wait_for(std::chrono::seconds(30)), std::future_status::ready) << c.what;
        EXPECT_EQ(called.get(), "guest trapped: the machine was stopped by its holder") << c.what;
        EXPECT_TRUE(apps().apps.empty()) << c.what;
        EXPECT_TRUE(testing_support::eventually([&] { return threads_running() == 0 && open_on_computer() == 0; }))
            << c.what << ": the app's thread went on";
    }
}

// A frame the halt stopped is told as the halt's and one that ran past its
// time as a deadline, whichever thread answers first.
TEST_F(AppMachine, AHaltedFrameIsToldAsTheHaltAndAnOverrunAsItsDeadline) {
    testing::LogRecords guest{std::string(logging::kGuestTarget)};
    machine->deadline_ms = 90'000;
    apps().longest_frame_ms = 90'000;
    // The helper runs `call` once to be halted and once to overrun, and compares the words of
    // each. `began` tells it that the app is spinning, and `settled` that nothing of the run is
    // left.
    testing::expect_halt_or_overrun_words({
        .call = [&](bool halted) -> std::string {
            (void)guest.take();
            // A new app for every run, because the stopped frame ends the one before. Old log
            // records are thrown away first, or `began` could take an earlier run's line for this
            // one's.
            auto id = open_local();
            if (!id) return id.error();
            // Only the overrun gets a short deadline. The halted run keeps the 90 s set above, so
            // time can't end it first.
            if (!halted) apps().call_deadline = AppTestClock::now() + std::chrono::milliseconds(220);
            auto framed = frame(*id, "b");
            return framed ? "framed" : framed.error();
        },
        .began = [&] { return guest.take_holding("spinning"); },
        .halted_words = "guest trapped: the machine was stopped by its holder",
        .overrun_words = "exec_deadline: the program ran past the deadline of the call that started it",
        .settled = [&] { return threads_running() == 0 && open_on_computer() == 0; },
    });
}

TEST_F(AppMachine, TicksFoldIntoTheNextFrameWhenTheCallHasNoFuelOrTimeLeft) {
    auto id = open_local();
    ASSERT_TRUE(id) << id.error();
    machine->arm_call();
    // Leaves plenty of time, so that the frames skipped below are skipped for lack of fuel alone.
    apps().call_deadline = AppTestClock::now() + std::chrono::seconds(20);
    ASSERT_EQ(app_text_of(frame(*id, "a")->output), "1a");
    // One unit less than a frame needs. The call has already run a frame, so this one is not run
    // but kept: the input `k` and its 7 ms wait for the next, and the answer is empty with a wake
    // of 0.
    apps().frame_fuel = kAppFrameFuel - 1;
    auto folded = frame(*id, "k", 7);
    ASSERT_TRUE(folded) << folded.error();
    EXPECT_TRUE(folded->output.empty());
    EXPECT_EQ(folded->wake_ms, 0u);
    EXPECT_FALSE(folded->exit);
    // A fold past 65,536 carried bytes drops its input and keeps its time.
    EXPECT_TRUE(frame(*id, std::string(65'536, 'y'), 3));
    EXPECT_EQ(apps().frames_skipped, 2u);

    // With fuel again, the kept input comes before the new one, so the app sees `kc`. The number
    // is 2 and not 4, because the app never saw the two folded ticks.
    apps().frame_fuel = MachineApps::kCallFuel;
    auto runs = frame(*id, "c", 5);
    ASSERT_TRUE(runs) << runs.error();
    EXPECT_EQ(app_text_of(runs->output), "2kc");
    EXPECT_EQ(runs->wake_ms, 15u); // 7 + 3 + 5

    // The first frame of a call runs even with 10 ms left.
    machine->arm_call();
    apps().call_deadline = AppTestClock::now() + std::chrono::milliseconds(10);
    auto first = frame(*id, "d");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(app_text_of(first->output), "3d");
    // Counts the frames that ran, `a`, `c` and `d`. Folded ones are counted apart, and arming a
    // call does not reset the number.
    EXPECT_EQ(apps().frames, 3u);
}

TEST_F(AppMachine, LoopAppsEndInTheirOwnWords) {
    struct Case {
        char mode;
        std::string_view frame_input;
        std::string opened;
        std::string answer;
    };
    // Modes `o` and `x` end on their own with codes 0 and 5, `e` fails while booting, and `p`
    // waits for a frame that makes it fail or trap. An error after the boot becomes output with
    // exit code 1, with its line breaks written for a terminal.
    const std::vector<Case> cases = {
        {'o', "", "ok", " w0x0"},      {'e', "", "bad disk", ""},
        {'x', "", "ok", "bye w0x5"},   {'p', "e", "ok", "boot\r\nbad\r\ndisk\r\n w0x1"},
        {'p', "t", "ok", "exec_trap"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exchange(std::string("d") + c.mode + "/usr/bin/loop"), c.opened) << c.mode;
        // An empty answer marks an open that failed, so there is no app to run a frame or to
        // close.
        if (c.answer.empty()) continue;
        const std::string answer = exchange("f" + std::string(c.frame_input));
        // Only the beginning is compared, because a trap's text goes on after `exec_trap`.
        EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << c.mode << c.frame_input;
        // Closing is answered with `ok` even when the app has already ended or trapped.
        EXPECT_EQ(exchange("x"), "ok");
    }
    EXPECT_TRUE(testing_support::eventually([&] { return open_on_computer() == 0 && threads_running() == 0; }));
}

TEST_F(AppMachine, ALoopAppClosedWhileParkedIsGoneAndGivesItsSlotsBack) {
    EXPECT_EQ(exchange("dp/usr/bin/loop"), "ok");
    // Once it has answered, the loop app is parked on its thread waiting for the next frame;
    // closing it has to wake that thread.
    EXPECT_EQ(exchange("fa"), "boota wn");
    EXPECT_EQ(open_on_computer(), 1u);
    EXPECT_EQ(threads_running(), 1u);
    EXPECT_EQ(exchange("x"), "ok");
    EXPECT_EQ(open_on_computer(), 0u); // at once
    EXPECT_TRUE(testing_support::eventually([&] { return threads_running() == 0; }));
}

TEST_F(AppMachine, TheComputersSeventeenthAppIsRefusedUntilOneIsDropped) {
    // Pretends that 15 apps of other machines are open, so a single real one fills the computer's
    // 16 places. This machine's own limit of 4 is far off and can't be the cause of the refusal.
    engine->app_world->apps_running->store(15);
    auto id = open_local();
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(open_local().error(), "exec_call_cap: this computer has no room for another app right now");
    // The refusal is entered both in the books of the call and in the machine's statistics.
    EXPECT_EQ(apps().opens_refused, 1u);
    EXPECT_EQ(host().machine->app_stats.refused, 1u);
    app::drop(host(), *id);
    EXPECT_TRUE(open_local());
    // Takes the pretended 15 off again, so that only the app still open is counted when the
    // fixture is torn down.
    engine->app_world->apps_running->fetch_sub(15);
}

TEST_F(AppMachine, WhatIsNoAppOrNotTheFetchedAppStartsNothing) {
    struct Case {
        std::string_view what;
        std::string digest;
        std::string refusal;
    };
    const std::string digest = base::hex(base::sha256(counter));
    // Files the loop app under a digest that isn't its own, so that a fetch succeeds and the check
    // of the bytes has to fail.
    source->install(std::string(64, 'a'), loop);
    // The second digest is in capitals while the source has it in small letters. That it gets as
    // far as the mismatch shows that the case of the digits makes no difference to the lookup.
    const std::vector<Case> cases = {
        {"65 digits", digest + "0", "exec_unknown_image: \"" + digest + "0\" is not an app digest"},
        {"bytes of another app", std::string(64, 'A'), "exec_unknown_image: the fetched app does not match its digest"},
    };
    for (const auto& c : cases) {
        auto opened = open_digest(c.digest, counter);
        ASSERT_FALSE(opened) << c.what;
        EXPECT_EQ(opened.error(), c.refusal) << c.what;
    }
    // The same signature with the right digest opens, so the refusals above come from the digest
    // and not from the signing.
    EXPECT_TRUE(open_digest(digest, counter));
    EXPECT_EQ(open_local("c", "/usr/bin/tool").error(),
              "exec_unsupported_world: /usr/bin/tool is a program, not an app");
    EXPECT_EQ(open_local("r").error(), "bad boot");
    // Of the five opens only this good one left an app. The refused ones gave back any place on
    // the computer they had taken.
    EXPECT_EQ(apps().apps.size(), 1u);
    EXPECT_EQ(open_on_computer(), 1u);
}

TEST_F(AppMachine, TheHostsVariablesNeverReachTheAppAndItsMemoryStopsAt512MiB) {
    // Two of the variables have the host's prefix and one, `A`, is the app's own. The answer `1`
    // to `v` fits with `A` alone getting through.
    auto id = open_local("c", "/usr/bin/counter", {{"VORTEL_BUILDS", "1"}, {"VORTEL_PROGRAM", "notes"}, {"A", "1"}});
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(app_text_of(frame(*id, "v")->output), "1");
    // The two frames ask for memory in turn, and the first request is granted and the second
    // denied. The denied one still answers, so reaching the limit is something the app can handle
    // and not a trap.
    EXPECT_EQ(app_text_of(frame(*id, "G")->output), "+");
    EXPECT_EQ(app_text_of(frame(*id, "g")->output), "-");
}

TEST_F(AppMachine, AThirdOpenOfAnExchangeIsRefusedAndCounted) {
    // Armed once for all three opens. The helper open_local arms a call each time and would never
    // reach the limit.
    machine->arm_call();
    auto open = [&] {
        return exec_local::open_app(
            host(), {.path = "/usr/bin/counter", .argv = {"app"}, .env = {}, .cwd = "/", .cols = 80, .rows = 24});
    };
    ASSERT_TRUE(open());
    ASSERT_TRUE(open());
    // Two apps are live here and four would be allowed, so it is the count per exchange that
    // refuses.
    EXPECT_EQ(open().error(), "exec_call_cap: at most 2 apps open per console exchange");
    EXPECT_EQ(host().machine->app_stats.refused, 1u);
}

TEST_F(AppMachine, AGrantWithoutAppsClosesTheAppAtItsNextFrameAndEveryOpenIsTraced) {
    auto id = open_local();
    ASSERT_TRUE(id) << id.error();
    (void)host().trace->drain(100);
    // Puts a signed grant without an `app` rung in place while the app is running. The trace was
    // emptied just before, so the first open isn't among the events read at the end.
    host().grant.grant = std::make_shared<const Grant>(
        Grant{.label = "m", .rungs = {{.name = "exec", .budget = {}}}, .is_signed = true});
    EXPECT_EQ(frame(*id, "a").error(), "exec_refused: this machine may not run apps");
    EXPECT_TRUE(apps().apps.empty());
    // The same words again, though the app is gone: permission is checked before the id is looked
    // up.
    EXPECT_EQ(frame(*id, "a").error(), "exec_refused: this machine may not run apps");
    EXPECT_EQ(open_local().error(), "exec_refused: this machine may not run apps");
    EXPECT_EQ(apps().opens_this_call, 0u); // refused before admission counts it
    EXPECT_TRUE(testing_support::eventually([&] { return open_on_computer() == 0 && threads_running() == 0; }));

    // Without a grant apps are allowed again, which gives the trace one good open beside the
    // refused one.
    host().grant.grant = nullptr;
    ASSERT_TRUE(open_local("c", "/usr/bin/counter"));
    auto events = host().trace->drain(100);
    // Just the two opens; the refused frames between them leave no event.
    ASSERT_EQ(events.size(), 2u);
    // Looks the field up by name, so the order of an event's fields doesn't matter.
    auto verdict = [](const TraceEvent& e) {
        for (const auto& [name, value] : e.fields)
            if (name == "verdict") return value;
        return std::string("none");
    };
    EXPECT_EQ(events[0].kind, "app.open");
    EXPECT_EQ(verdict(events[0]), "exec_refused");
    EXPECT_EQ(verdict(events[1]), "ok");
}

// The same booted machine on an engine with two run slots, few enough for a test to use them all.
class AppMachineWithSlots : public AppMachine {
  protected:
    EngineOptions engine_options() const override {
        EngineOptions o = EngineOptions::driver(2);
        o.pooling = 2;
        return o;
    }
};

TEST_F(AppMachineWithSlots, AnAppHoldsARunSlotForItsLifeAndOneThatGetsNoneNeverBoots) {
    RunSlots& slots = *engine->run_slots;
    auto id = open_local();
    ASSERT_TRUE(id) << id.error();
    // One of two slots is in use by the app. The booted machine holds none, since both are free
    // again once the app has gone.
    EXPECT_EQ(slots.free_now(), 1u);
    ASSERT_TRUE(frame(*id, "a"));
    // A frame takes no slot of its own; it runs in the one its app has held since the open.
    EXPECT_EQ(slots.free_now(), 1u);
    app::drop(host(), *id);
    // Polled because the slot comes back when the app's thread ends, which may be after the drop
    // returns.
    EXPECT_TRUE(testing_support::eventually([&] { return slots.free_now() == 2; }));

    // Both slots stay taken until the test ends, so the open below can only wait.
    auto taken = slots.try_acquire();
    auto also = slots.try_acquire();
    ASSERT_TRUE(taken && also);
    machine->arm_call();
    apps().call_deadline = AppTestClock::now() + std::chrono::milliseconds(120);
    EXPECT_EQ(exec_local::open_app(
                  host(), {.path = "/usr/bin/counter", .argv = {"app"}, .env = {}, .cwd = "/", .cols = 80, .rows = 24})
                  .error(),
              "exec_deadline: the app could not start in time: this computer is running as many programs as it can "
              "at once");
    EXPECT_TRUE(apps().apps.empty());
    // The wait that failed gave back the app's place on the computer as well, or busy times would
    // slowly use up all 16.
    EXPECT_EQ(open_on_computer(), 0u);
}

// Waiting for a run slot on a busy computer ends the same two ways.
TEST_F(AppMachineWithSlots, AHaltWhileWaitingForARunSlotIsToldAsTheHaltAndAnOverrunAsItsDeadline) {
    machine->deadline_ms = 90'000;
    // Keeps the run slots busy for the whole test, so in both runs the open ends while waiting and
    // no app is started.
    const testing::BusySlots busy(*engine->run_slots);
    testing::expect_halt_or_overrun_words({
        .call = [&](bool halted) -> std::string {
            // Armed anew for each run, which also clears the count of opens; the short deadline is
            // set after it and only for the overrun.
            machine->arm_call();
            if (!halted) apps().call_deadline = AppTestClock::now() + std::chrono::milliseconds(120);
            auto id = exec_local::open_app(
                host(), {.path = "/usr/bin/counter", .argv = {"app"}, .env = {}, .cwd = "/", .cols = 80, .rows = 24});
            return id ? "opened" : id.error();
        },
        .began = [] { return true; },
        .halted_words = "guest trapped: the machine was stopped by its holder",
        .overrun_words = "exec_deadline: the app could not start in time: this computer is running as many programs "
                         "as it can at once",
        .settled = [&] { return threads_running() == 0 && open_on_computer() == 0; },
    });
}

} // namespace
} // namespace zemlar_workload
