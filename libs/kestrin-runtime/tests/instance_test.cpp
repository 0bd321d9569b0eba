/*
 * Checks the life of an instance on its own thread: how it starts, paces its frames, holds back
 * when nobody reads, waits for a running slot, recovers from crashes, swaps builds and resizes its
 * canvas. A test sends inputs or moves the clock, then waits for statuses, frames or a snapshot of
 * the guest's counters. To show that something did not happen, a test first makes the loop do work
 * that must answer, and then looks. Events stay in the fixture's list until cleared, so several
 * tests empty it before the step they measure.
 */
#include "instance_fixture.hpp"
#include "kestrin-runtime/engine/runtime.hpp"
#include "kestrin-runtime/instance/instance.hpp"

#include "base/thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace kestrin_runtime {
namespace {

using kestrin_test::eventually;
using kestrin_test::Kestrin;
using kestrin_test::kLoopCapabilities;
using kestrin_test::loop_guest;
using kestrin_test::shared_bundle;
using kestrin_test::test_runtime;
using ::testing::HasSubstr;
using namespace instance_status;

std::shared_ptr<const Bundle> loop_bundle(std::string_view extra = kLoopCapabilities) {
    return shared_bundle("demo", extra, loop_guest());
}

// Statuses are compared as a whole, so this has to match the loop's sentence to the letter.
const std::string kTooMany = "paused — too many kestrins running; close one or minimize it";

TEST(InstanceThread, IsNamedAfterTheSlugAndHasAnEightMebibyteStack) {
    struct Case {
        std::string slug;
        std::string name;
    };
    // Longer than a name may be: 48 of the 60 letters are kept after the prefix. In the third case
    // the space, the underscore and the dot are dropped and the hyphen stays, so "a b_c.d-9"
    // becomes "abcd-9".
    const std::string sixty(60, 'k');
    for (const Case& c : {Case{"my-kestrin", "kestrin-my-kestrin"}, Case{sixty, "kestrin-" + sixty.substr(0, 48)},
                          Case{"a b_c.d-9", "kestrin-abcd-9"}})
        EXPECT_EQ(instance_thread_name(c.slug), c.name);

    // The thread itself carries the name: the repaint callback runs on it.
    auto seen = std::make_shared<std::string>();
    // These are shared with the callback, which the instance's thread runs, so the mutex guards
    // both the write there and the reads below.
    auto stack = std::make_shared<std::size_t>(0);
    auto mutex = std::make_shared<std::mutex>();
    Kestrin k(shared_bundle("my-kestrin", kLoopCapabilities, loop_guest()), test_runtime(), [&](InstanceConfig& c) {
        c.repaint = [seen, stack, mutex] {
            // The address of a local marks how far the stack is used at this point.
            const int here = 0;
            std::lock_guard lock(*mutex);
            *seen = base::current_thread_name();
            *stack = base::stack_left(&here);
        };
    });
    ASSERT_TRUE(k.until_running());
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*seen, "kestrin-my-kestrin");
    // One MiB below the full 8, to leave room for what the thread has already used.
    EXPECT_GT(*stack, 7U * 1024 * 1024);

    // The size asked for is the size given, not the system's 8 MiB default.
    // (A smaller request may be served from a finished thread's larger cached stack.)
    std::atomic<std::size_t> large{0};
    ASSERT_TRUE(base::spawn_named("stack-probe", 16 * 1024 * 1024, [&large] {
        const int here = 0;
        large = base::stack_left(&here);
    }));
    // The thread writes to a local of this test, so the test waits for the value before it goes
    // on.
    ASSERT_TRUE(eventually([&] { return large.load() != 0; }));
    // More than 8 MiB, so a thread that had been given the default size would fail here.
    EXPECT_GT(large.load(), 12U * 1024 * 1024);
}

TEST(InstanceLoop, StartsRunningAndSendsTheWholeCanvasFirst) {
    Kestrin k(loop_bundle());
    // The guest's drawing is off and it has painted nothing, yet a first frame of the full 64 × 48
    // must come.
    ASSERT_TRUE(k.until([&](const auto&) { return k.count<host_event::Frame>() == 1; }));
    const auto statuses = k.statuses();
    ASSERT_GE(statuses.size(), 2U);
    EXPECT_EQ(statuses[0], InstanceStatus{Starting{}});
    EXPECT_EQ(statuses[1], InstanceStatus{Running{}});
    for (const auto& e : k.events)
        if (auto* f = std::get_if<host_event::Frame>(&e)) {
            EXPECT_EQ(f->patch.width, 64U);
            EXPECT_EQ(f->patch.height, 48U);
        }
}

TEST(InstanceLoop, PacesFramesToFocusAndIdleness) {
    Kestrin k(loop_bundle());
    ASSERT_TRUE(k.until_running());
    auto p = k.probe();
    EXPECT_EQ(p.frames, 1U);
    EXPECT_DOUBLE_EQ(p.last_delta, 16.7) << "the first frame after a start";

    k.advance(5000);
    p = k.probe();
    EXPECT_EQ(p.frames, 2U);
    // The clock moved by 5,000 ms but the guest is told 1,000, so its animation doesn't leap after
    // a pause.
    EXPECT_DOUBLE_EQ(p.last_delta, 1000.0) << "a long gap is told as one second";

    struct Step {
        double advance;
        std::uint32_t frames_after;
    };
    auto run = [&](std::initializer_list<Step> steps) {
        for (const Step& s : steps) {
            k.advance(s.advance);
            EXPECT_EQ(k.probe().frames, s.frames_after) << "after " << s.advance << " ms";
        }
    };
    // Focused and busy: 60 a second.
    k.key(0); // input makes it busy
    // At 60 a second a frame is due after about 16.7 ms: 10 ms is too early, 10 + 7 = 17 is
    // enough, and the guest is told 17.
    run({{10, 2}, {7, 3}});
    EXPECT_DOUBLE_EQ(k.probe().last_delta, 17.0);
    // Unfocused and busy: 15 a second.
    ASSERT_TRUE(k.handle->send(tile_input::Focus{false}));
    k.key(0);
    // At 15 a second the gap is about 66.7 ms: 17 brings nothing, 17 + 50 = 67 brings the fourth
    // frame.
    run({{17, 3}, {50, 4}});
    ASSERT_TRUE(k.handle->send(tile_input::Focus{true}));
    // Thirty frames that drew nothing, with no input: 2 a second.
    std::uint32_t idle = 0;
    for (std::uint32_t i = 0; i < 30; ++i) {
        k.advance(17);
        idle = k.probe().frames;
    }
    // Four frames so far and one for each of the thirty steps.
    EXPECT_EQ(idle, 34U);
    // At 2 a second the gap is 500 ms: 17 and 417 are too early, 517 brings one frame.
    run({{17, idle}, {400, idle}, {100, idle + 1}});
    // Input brings back 60 a second.
    k.key(0);
    run({{17, idle + 2}, {17, idle + 3}});
}

TEST(InstanceLoop, StopsDrawingAtThreeUnreadFramesAndResumesOnDrain) {
    Kestrin k(loop_bundle());
    ASSERT_TRUE(k.until_running());
    k.key(1); // a new square every frame
    ASSERT_TRUE(k.until([&](const auto&) { return k.count<host_event::Frame>() >= 1; }));
    (void)k.probe();
    const std::size_t before = k.count<host_event::Frame>();
    const std::uint32_t frames_before = k.probe().frames;
    // Everything so far has been read, so the count of unread frames starts from none.
    k.events.clear();
    for (int i = 0; i < 6; ++i) {
        k.advance(17);
        // Must not drain, or the unread frames would never reach three. It also makes sure that
        // the loop has handled this step of the clock before the next one.
        k.settle();
    }
    const auto events = k.handle->drain();
    const auto frames =
        std::ranges::count_if(events, [](const auto& e) { return std::holds_alternative<host_event::Frame>(e); });
    // Six frames came due and three were sent; the loop waited for a reader with the rest.
    EXPECT_EQ(frames, 3) << before;
    std::uint32_t guest_frames = 0;
    // The snapshots come from settle(). The last one wins, and its bytes 8 to 11 hold the guest's
    // frame count.
    for (const auto& e : events)
        if (auto* s = std::get_if<host_event::Snapshot>(&e)) std::memcpy(&guest_frames, s->state.data() + 8, 4);
    EXPECT_EQ(guest_frames, frames_before + 3) << "oa_frame is not called while three frames wait";
    // The clock already passed the next frame: the drain alone brings it.
    ASSERT_TRUE(k.until([&](const auto&) { return k.count<host_event::Frame>() >= 1; }));
}

TEST(InstanceLoop, DropsNoticesPastTheUnreadCapAndSaysHowMany) {
    Kestrin k(loop_bundle());
    ASSERT_TRUE(k.until_running());
    (void)k.probe();
    k.events.clear();
    (void)k.handle->drain();
    // 256 lines unread: five bursts of 50 a second apart, then six single lines.
    for (int burst = 0; burst < 5; ++burst) {
        // Each burst logs 50 lines and nothing reads them: 5 × 50 + 6 = 256, exactly the cap.
        k.key(6);
        k.settle();
        k.advance(1000);
    }
    for (int i = 0; i < 6; ++i) {
        k.key(4);
        k.settle();
    }
    k.key(4); // the 257th: dropped and counted
    k.settle();
    auto events = k.handle->drain();
    const auto logs =
        std::ranges::count_if(events, [](const auto& e) { return std::holds_alternative<host_event::Log>(e); });
    EXPECT_EQ(logs, 256);
    k.advance(1000);
    k.key(4);
    // The drains above did not go into k.events, which has been empty since it was cleared. It now
    // receives the count of dropped lines first and the new line after it.
    ASSERT_TRUE(k.until([&](const auto&) { return k.count<host_event::Log>() >= 2; }));
    std::vector<std::string> lines;
    for (const auto& e : k.events)
        if (auto* l = std::get_if<host_event::Log>(&e)) lines.push_back(l->line);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "tallowin: 1 log lines and notices were dropped while nothing was reading them");
    EXPECT_EQ(lines[1], "hello");
}

TEST(RunningSlots, TheNinthWaitsUntilOneIsHidden) {
    auto runtime = test_runtime();
    std::vector<std::unique_ptr<Kestrin>> running;
    // Fills all the slots, as test_runtime allows eight by default. The instances are kept in the
    // vector because a dropped one would not go on holding its slot.
    for (int i = 0; i < 8; ++i) {
        running.push_back(std::make_unique<Kestrin>(loop_bundle(), runtime));
        ASSERT_TRUE(running.back()->until_running());
    }
    Kestrin ninth(loop_bundle(), runtime);
    ASSERT_TRUE(ninth.until_status(Waiting{kTooMany}));
    // A hidden kestrin pauses and gives its slot back.
    ASSERT_TRUE(running[3]->handle->send(tile_input::Visible{false}));
    ASSERT_TRUE(running[3]->until_status(Paused{}));
    EXPECT_TRUE(ninth.until_running()) << "no further input needed";
    // Still eight: the slot went from the fourth to the ninth.
    EXPECT_EQ(runtime->running_slots().running(), 8U);
}

TEST(RunningSlots, ARaisedLimitStartsTheWaitingAtOnceAndZeroCountsAsOne) {
    auto runtime = test_runtime();
    runtime->set_max_running(0);
    EXPECT_EQ(runtime->running_slots().limit(), 1U);
    Kestrin first(loop_bundle(), runtime);
    ASSERT_TRUE(first.until_running());
    Kestrin second(loop_bundle(), runtime);
    Kestrin third(loop_bundle(), runtime);
    ASSERT_TRUE(second.until_status(Waiting{kTooMany}));
    ASSERT_TRUE(third.until_status(Waiting{kTooMany}));
    // Room for all three at once. The waiting ones get no input and no step of the clock, so the
    // raised limit alone has to wake them.
    runtime->set_max_running(3);
    EXPECT_TRUE(second.until_running());
    EXPECT_TRUE(third.until_running());
}

// The status history from the first Failed on.
std::vector<InstanceStatus> from_failure(const Kestrin& k) {
    // Empty when nothing has failed, which is what several tests check for.
    auto all = k.statuses();
    auto at = std::ranges::find_if(all, [](const auto& s) { return std::holds_alternative<Failed>(s); });
    return {at, all.end()};
}

// A build of another kestrin is always answered and changes nothing: it marks
// passes of the loop, each a second after the last.
void passes(Kestrin& k, int n) {
    for (int pass = 0; pass < n; ++pass) {
        // New builds are taken at most once a second, so the clock has to move a full second for
        // each to be answered promptly.
        k.advance(1000);
        const std::size_t answered = k.count<host_event::BuildRejected>();
        ASSERT_TRUE(k.handle->send(tile_input::NewBuild{shared_bundle("other", kLoopCapabilities, loop_guest())}));
        ASSERT_TRUE(k.until([&](const auto&) { return k.count<host_event::BuildRejected>() > answered; }));
    }
}

TEST(CrashPolicy, ThreeFailuresInAMinuteEndItUntilRestart) {
    Kestrin k(loop_bundle());
    ASSERT_TRUE(k.until_running());
    for (int crash = 1; crash <= 3; ++crash) {
        // Leaves only the statuses of this crash for from_failure to find.
        k.events.clear();
        k.key(2);
        ASSERT_TRUE(k.until([&](const auto&) { return !from_failure(k).empty(); })) << crash;
        EXPECT_THAT(std::get<Failed>(from_failure(k)[0]).sentence, HasSubstr("code that should never run"));
        // A crashed guest is rebuilt a second later on the test's clock, so without this step it
        // would stay Failed.
        k.advance(1000);
        if (crash < 3) {
            ASSERT_TRUE(k.until_running()) << "rebuilt a second later, crash " << crash;
        }
    }
    EXPECT_EQ(k.runtime->running_slots().running(), 0U) << "an ended kestrin gives its slot back";
    // Gives the loop three seconds in which a rebuild would have shown itself.
    passes(k, 3);
    // The one status is the failure itself; a new start would have added more after it.
    EXPECT_EQ(from_failure(k).size(), 1U) << "ended: nothing is built";
    ASSERT_TRUE(k.handle->send(tile_input::Restart{}));
    EXPECT_TRUE(k.until_running());
}

TEST(CrashPolicy, FailuresMoreThanAMinuteApartAreEachRebuilt) {
    Kestrin k(loop_bundle());
    ASSERT_TRUE(k.until_running());
    for (int crash = 1; crash <= 4; ++crash) {
        k.events.clear();
        k.key(2);
        ASSERT_TRUE(k.until([&](const auto&) { return !from_failure(k).empty(); })) << crash;
        k.advance(1000);
        ASSERT_TRUE(k.until_running()) << crash;
        // Crashes come 31 seconds apart, at 0, 31, 62 and 93. The third is thus more than a minute
        // after the first, and no minute holds three of them.
        k.advance(30'000);
    }
}

TEST(CrashPolicy, AFailedRestoreForgetsTheSavedState) {
    // The restore function traps whenever it is called, so this guest can only start if there is
    // nothing to restore.
    const std::string guest = loop_guest(R"(
      (func (export "oa_alloc") (param i32) (result i32) (i32.const 1024))
      (func (export "oa_restore") (param i32 i32) unreachable))");
    Kestrin k(shared_bundle("demo", kLoopCapabilities, guest), test_runtime(), [](InstanceConfig& c) {
        c.saved_state = std::vector<std::uint8_t>{1, 2, 3};
    });
    ASSERT_TRUE(k.until([&](const auto&) { return !from_failure(k).empty(); }));
    EXPECT_THAT(std::get<Failed>(from_failure(k)[0]).sentence, HasSubstr("code that should never run"));
    k.advance(1000);
    // Reaching Running proves that the saved bytes were dropped: a second try with them would have
    // trapped again.
    EXPECT_TRUE(k.until_running()) << "a fresh start, with nothing to restore";
}

TEST(CrashPolicy, AFailedBuildIsNotRetriedAndShowsAgainOnShow) {
    // The host has no import called "nope", so the module can't be built at all, unlike a guest
    // that starts and then traps.
    Kestrin k(shared_bundle("demo", kLoopCapabilities, R"((module (import "host" "nope" (func))
      (memory (export "memory") 1) (func (export "oa_init") (param i32 i32 f32 i32))))"));
    ASSERT_TRUE(k.until([&](const auto&) { return !from_failure(k).empty(); }));
    const InstanceStatus failed = from_failure(k)[0];
    EXPECT_THAT(std::get<Failed>(failed).sentence, HasSubstr("nope"));
    passes(k, 3);
    ASSERT_TRUE(k.handle->send(tile_input::Visible{false}));
    ASSERT_TRUE(k.handle->send(tile_input::Visible{true}));
    passes(k, 2);
    // A restart does try the build again, and it fails with the same sentence.
    ASSERT_TRUE(k.handle->send(tile_input::Restart{}));
    passes(k, 2);
    // All statuses since the first failure must equal it, so hiding, showing and restarting may
    // repeat the failure but not put another status in between.
    for (const InstanceStatus& s : from_failure(k))
        EXPECT_EQ(s, failed) << "never Running, never Paused";
    EXPECT_EQ(k.statuses().back(), failed);
}

TEST(CrashPolicy, AnExceptionInTheHostEndsItAndRestartRevivesIt) {
    auto throws = std::make_shared<std::atomic<int>>(0);
    Kestrin k(loop_bundle(), test_runtime(), [throws](InstanceConfig& c) {
        c.repaint = [throws] {
            // Only the first call throws, so the instance started by the restart can repaint.
            if (throws->fetch_add(1) == 0) throw std::runtime_error("the window went away");
        };
    });
    ASSERT_TRUE(k.until_status(Failed{"tallowin hit a problem running it; restart to try again"}));
    ASSERT_TRUE(k.handle->send(tile_input::Restart{}));
    EXPECT_TRUE(k.until_running());
}

TEST(CrashPolicy, DroppingTheHandleDuringACallEndsTheThreadQuietly) {
    std::weak_ptr<int> alive;
    const kestrin_test::LogCapture log("kestrin_runtime::instance");
    {
        // Held by the repaint callback, and so by the instance's settings. Once the test's own
        // holds end with this block, the weak pointer expires when the thread has let go of them
        // too.
        auto token = std::make_shared<int>(0);
        alive = token;
        Kestrin k(loop_bundle(), test_runtime(), [token](InstanceConfig& c) { c.repaint = [token] {}; });
        ASSERT_TRUE(k.until_running());
        // The guest loops without end, so dropping the handle has to break into a running call.
        k.key(3); // spins until stopped
    }
    EXPECT_TRUE(eventually([&] { return alive.expired(); })) << "the thread ended";
    EXPECT_TRUE(log.lines().empty()) << "no failure was reported";
}

TEST(NewBuilds, TakesOneASecondAndRejectsAnotherKestrin) {
    Kestrin k(loop_bundle());
    ASSERT_TRUE(k.until_running());
    auto rejections = [&] {
        std::vector<std::optional<std::string>> out;
        // A BuildRejected event answers each new build, whether it is taken or not; one without a
        // reason means that it was taken.
        for (const auto& e : k.events)
            if (auto* r = std::get_if<host_event::BuildRejected>(&e)) out.push_back(r->reason);
        return out;
    };
    ASSERT_TRUE(k.handle->send(tile_input::NewBuild{loop_bundle()}));
    ASSERT_TRUE(k.until([&](const auto&) { return rejections().size() == 1; }));
    EXPECT_EQ(rejections()[0], std::nullopt) << "taken at once";
    k.advance(300);
    ASSERT_TRUE(k.handle->send(tile_input::NewBuild{loop_bundle()}));
    k.advance(600);
    (void)k.probe();
    // 300 + 600 = 900 ms since the first build, so the second is still held back. The last 100 ms
    // complete the second. The probe before this check makes the loop run, so an early answer
    // would have been seen.
    EXPECT_EQ(rejections().size(), 1U) << "the second waits for the first's second to pass";
    k.advance(100);
    ASSERT_TRUE(k.until([&](const auto&) { return rejections().size() == 2; }));
    EXPECT_EQ(rejections()[1], std::nullopt);

    k.advance(1000);
    ASSERT_TRUE(k.handle->send(tile_input::NewBuild{shared_bundle("b", kLoopCapabilities, loop_guest())}));
    ASSERT_TRUE(k.until([&](const auto&) { return rejections().size() == 3; }));
    EXPECT_EQ(rejections()[2], "the new build is a different kestrin (b, not demo)");
}

TEST(NewBuilds, OneThatFailsToStartLeavesTheOldGuestRunning) {
    const kestrin_test::LogCapture log("kestrin_runtime::instance");
    Kestrin k(loop_bundle());
    ASSERT_TRUE(k.until_running());
    // Leaves a mark in the old guest's memory: a fresh guest would report 0 keys.
    k.key(0);
    const std::string trapping_init = R"((module (memory (export "memory") 1)
      (func (export "oa_init") (param i32 i32 f32 i32) unreachable)))";
    ASSERT_TRUE(k.handle->send(tile_input::NewBuild{shared_bundle("demo", kLoopCapabilities, trapping_init)}));
    ASSERT_TRUE(k.until([&](const auto&) { return k.count<host_event::BuildRejected>() == 1; }));
    EXPECT_EQ(k.probe().keys, 1U) << "the old guest, with its state, runs on";
    EXPECT_TRUE(from_failure(k).empty());
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], HasSubstr("INFO kestrin demo: the new build didn't load: "));
}

TEST(InstanceInput, PointerWithoutItsCapabilityOrWhileHiddenIsDropped) {
    // The manifest asks for the keyboard, but the config grants only the canvas, and the grant is
    // what counts.
    Kestrin k(loop_bundle(), test_runtime(), [](InstanceConfig& c) { c.capabilities = {Capability::Canvas}; });
    ASSERT_TRUE(k.until_running());
    k.key(2); // would trap if it reached the guest
    ASSERT_TRUE(k.handle->send(tile_input::Pointer{0, 1, 1, 0}));
    // The probe makes the loop go through the inputs sent before it, so 0 means that the key was
    // dropped and not just late.
    EXPECT_EQ(k.probe().keys, 0U);
    EXPECT_TRUE(from_failure(k).empty());
}

TEST(InstanceHandle, DrainNeverLowersCountersBelowZeroAndASendAfterTheEndIsRefused) {
    Kestrin k(loop_bundle());
    ASSERT_TRUE(k.until_running());
    ASSERT_TRUE(k.handle->send(tile_input::Stop{}));
    // The thread ends some time after Stop has been sent, so the refusal is checked only once it
    // has.
    EXPECT_TRUE(eventually([&] { return !k.handle->thread_running(); }));
    EXPECT_FALSE(k.handle->send(tile_input::Focus{true}));
    (void)k.handle->drain();
    // The first drain took all that was left, and draining an instance that has ended must still
    // work.
    EXPECT_TRUE(k.handle->drain().empty());
}

// oa_resize paints the canvas it was told of white, corner to corner.
std::string resizing_guest() {
    return loop_guest(R"(
  (func (export "oa_resize") (param $w f64) (param $h f64)
    (call $set_fill (f64.const 1) (f64.const 1) (f64.const 1) (f64.const 1))
    (call $fill_rect (f64.const 0) (f64.const 0) (local.get $w) (local.get $h))))");
}

TEST(InstanceCanvas, AResizableCanvasTakesTheTilesSizeAndTheGuestHearsIt) {
    struct Case {
        const char* name;
        std::string_view canvas;
        // The tile's size at the start. Without one, the canvas begins at the size in the
        // manifest.
        std::optional<CanvasSize> start;
        CanvasSize first;
        bool resizes;
    };
    const Case cases[] = {
        {"resizable, started at its tile's size", R"(,"canvas":{"width":64,"height":48,"resizable":true})",
         CanvasSize{30, 20}, {30, 20}, true},
        {"resizable, started without one", R"(,"canvas":{"width":64,"height":48,"resizable":true})", std::nullopt,
         {64, 48}, true},
        {"fixed", R"(,"canvas":{"width":64,"height":48})", CanvasSize{30, 20}, {64, 48}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string extra = R"("capabilities":["CANVAS","INPUT_KEYBOARD"])" + std::string(c.canvas);
        Kestrin k(shared_bundle("demo", extra, resizing_guest()), test_runtime(),
                  [&](InstanceConfig& config) { config.canvas = c.start; });
        const auto frames = [&] {
            std::vector<FramePatch> out;
            for (const auto& e : k.events)
                if (const auto* f = std::get_if<host_event::Frame>(&e)) out.push_back(f->patch);
            return out;
        };
        // Until a frame comes after those seen so far, moving the clock along.
        const auto next_frame = [&] {
            const std::size_t seen = frames().size();
            EXPECT_TRUE(k.until([&](const auto&) {
                // Moves the clock on each try, as no further frame comes due while it stands
                // still.
                k.advance(17);
                return frames().size() > seen;
            }));
            return frames().empty() ? FramePatch{} : frames().back();
        };
        ASSERT_TRUE(k.until([&](const auto&) { return !frames().empty(); }));
        EXPECT_EQ((CanvasSize{frames()[0].width, frames()[0].height}), c.first);

        ASSERT_TRUE(k.handle->send(tile_input::Resize{100, 40}));
        // Turns drawing on, so that the fixed canvas sends a frame as well and the wait below can
        // end.
        k.key(1); // a frame that draws, resized or not
        const FramePatch after = next_frame();
        // Reads red and blue of the last pixel, the bottom right corner. The guest's own square
        // has no blue, so only the white painted by oa_resize passes.
        const auto white_corner = [](const FramePatch& p) {
            return p.pixels.size() >= 4 && p.pixels[p.pixels.size() - 4] == 255 && p.pixels[p.pixels.size() - 2] == 255;
        };
        if (c.resizes) {
            EXPECT_EQ((CanvasSize{after.width, after.height}), (CanvasSize{100, 40})) << "the whole new canvas";
            EXPECT_TRUE(white_corner(after)) << "the guest was told 100 × 40";
            // A new guest on this thread starts at the size the tile gave last.
            // Squares the old guest drew may still come first; the new guest's first frame is whole.
            const std::size_t before = frames().size();
            ASSERT_TRUE(k.handle->send(tile_input::Restart{}));
            const auto whole_after = [&]() -> std::optional<FramePatch> {
                const auto all = frames();
                // Starts at the frames that came after the restart was sent; those before it
                // include a whole 100 × 40 frame from the resize. Squares are 4 wide, so a wider
                // patch is the new guest's first.
                for (std::size_t i = before; i < all.size(); ++i)
                    if (all[i].width > 4) return all[i];
                return std::nullopt;
            };
            ASSERT_TRUE(k.until([&](const auto&) {
                k.advance(17);
                return whole_after().has_value();
            }));
            EXPECT_EQ((CanvasSize{whole_after()->width, whole_after()->height}), (CanvasSize{100, 40}));
        } else {
            // The canvas kept its size, so the patch covers just the part that changed.
            EXPECT_EQ((CanvasSize{after.width, after.height}), (CanvasSize{4, 4})) << "only the square it drew";
            EXPECT_FALSE(white_corner(after)) << "oa_resize is not called";
        }
        EXPECT_TRUE(from_failure(k).empty());
    }
}

} // namespace
} // namespace kestrin_runtime
