// Readings folded into histories, rates and rows, and the sampler thread's pace.

#include "metrics/fold.hpp"
#include "metrics/sampler_thread.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace tallowin::metrics {
namespace {

using namespace std::chrono_literals;
// Checks the path from raw readings to published state, then the thread that drives it. The first
// tests call the history and rate functions directly, the next ones go through Folder, which folds
// a sample at a chosen second and builds the state a reader would get. The thread tests swap the
// real sampler for a Recorder and look at when it was called. Those run in real time, so their
// checks on spacing are lower bounds, which a slow machine does not break.
constexpr std::uint64_t kOneGiB = 1ull << 30;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The state starts empty and the first fold fills it, which is why building from it straight
// afterwards is valid. Times are seconds from one fixed base, so fractions such as 2.5 can be used
// and nothing here has to wait.
struct Folder {
    std::optional<SamplerState> state;
    SteadyClock::time_point base = SteadyClock::now();
    MeterState fold(const MeterSample& s, double at) {
        fold_sample(state, s, base + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(at)));
        return build_state(*state);
    }
};

// A single lane named as the Linux sampler names its disk total, with counters that are not taken
// to wrap at 32 bits.
IoCounters disk(std::uint64_t read, std::uint64_t write = 0) { return {{{"_Total", read, write}}, false}; }

// Age and count both limit a history. With a point a second up to 299, those from 89 on are within
// 210 s: 211 points. At four a second that span would hold 841, so the limit of 240 applies.
TEST(MeterHistory, KeepsThreeAndAHalfMinutesOrTheLast240Points) {
    struct Row {
        double step;
        int points;
        std::size_t kept;
    };
    for (const Row row : {Row{1.0, 300, 211}, Row{0.25, 1200, 240}}) {
        MeterHistory h;
        for (int i = 0; i < row.points; ++i) history_push(h, i * row.step, 1.0f);
        EXPECT_EQ(h.points.size(), row.kept) << "a point every " << row.step << " s";
    }
    MeterHistory h;
    history_push(h, 5, 1);
    history_push(h, 4, 2);   // older than the newest: ignored
    history_push(h, 5, 3);   // the same time: kept
    history_push(h, 6, kNaN);
    history_push(h, std::numeric_limits<double>::infinity(), 1);
    // Left are the two points at time 5. The older one, the value that is not a number and the
    // infinite time were each ignored without disturbing them.
    ASSERT_EQ(h.points.size(), 2u);
    EXPECT_FLOAT_EQ(h.points[1].value, 3);
}

// Each row feeds two readings to a new tracker, the first at 10 s. The plain case gains 4,000
// bytes in 2 s, so 2,000 a second. The wrapped one has 296 bytes left before 4,294,967,296 and 200
// after it, so 496. Going from 1000 back to 10 is no wrap: it would mean almost 4.3 GB in one
// second.
TEST(CounterRates, TableOfReadings) {
    struct Row {
        const char* what;
        IoCounters first;
        double gap;
        IoCounters second;
        std::optional<double> read_rate;
    };
    const Row rows[] = {
        {"1,000 then 5,000 bytes 2 s later", disk(1000), 2, disk(5000), 2000},
        {"readings 25 s apart", disk(1000), 25, disk(5000), std::nullopt},
        {"a 32-bit counter that wrapped", {{{"_Total", 4'294'967'000, 0}}, true}, 1, {{{"_Total", 200, 0}}, true}, 496},
        {"a 32-bit counter that went back", {{{"_Total", 1000, 0}}, true}, 1, {{{"_Total", 10, 0}}, true}, 0},
        {"a counter that went back", disk(1000), 1, disk(10), 0},
        {"a counter faster than any disk", disk(0), 1, disk(300'000'000'000ull), 0},
        {"an interface new in this reading", {{{"1", 5, 5}}, false}, 1, {{{"2", 50, 50}}, false}, std::nullopt},
        {"every lane rejected", {{{"1", 50, 50}}, false}, 1, {{{"1", 5, 5}}, false}, std::nullopt},
    };
    for (const auto& row : rows) {
        RateTracker t;
        // The first reading has nothing to be compared with, so no rate can come of it.
        EXPECT_FALSE(counter_rates(t, 10, row.first)) << row.what;
        const auto r = counter_rates(t, 10 + row.gap, row.second);
        if (!row.read_rate) {
            EXPECT_FALSE(r) << row.what;
            continue;
        }
        // A lane rejected on its own leaves the write lane (0 → 0) to carry the rate.
        ASSERT_TRUE(r) << row.what;
        EXPECT_DOUBLE_EQ(r->first, *row.read_rate) << row.what;
    }
}

// One sample is changed step by step, so fields left alone are folded again with their old values.
// Out-of-range readings are clamped: 9 GiB used of 8 becomes 8 GiB and 100 %, and a processor
// total of 120 becomes 100.
TEST(FoldSample, MemoryProcessorAndProcess) {
    Folder f;
    MeterSample s;
    s.memory = MemoryReading{.used = 9 * kOneGiB, .total = 8 * kOneGiB, .swap_used = 1, .swap_total = 2};
    s.cpu = CpuReading{.cores = std::vector<float>(8, 10.0f), .total = 120};
    s.process = ProcessCost{.cpu_seconds = 10.0, .memory = 42};
    auto m = f.fold(s, 0);
    ASSERT_TRUE(m.memory);
    EXPECT_FLOAT_EQ(m.memory->history.back().value, 100);
    EXPECT_EQ(m.memory->used, 8 * kOneGiB);
    ASSERT_TRUE(m.cpu);
    EXPECT_FLOAT_EQ(m.cpu->history.back().value, 100);
    ASSERT_TRUE(m.app);
    EXPECT_TRUE(m.app->share.empty()); // one reading makes no share
    EXPECT_EQ(m.app->memory, 42u);

    s.memory = MemoryReading{}; // a total of 0 changes nothing
    s.cpu = CpuReading{.cores = {kNaN, 50}, .total = kNaN};
    s.process->cpu_seconds = 10.5;
    m = f.fold(s, 1);
    EXPECT_EQ(m.memory->used, 8 * kOneGiB);
    EXPECT_EQ(m.cpu->history.size(), 1u);                  // no point for a total that is not a number
    // A core that is not a number becomes 0 rather than being dropped, so the other cores keep
    // their places.
    EXPECT_EQ(m.cpu->cores, (std::vector<float>{0, 50})); // but the cores are replaced
    ASSERT_EQ(m.app->share.size(), 1u);
    // 0.5 s of processor time in 1 s. The share is of one processor; it is not divided by the
    // number of cores.
    EXPECT_FLOAT_EQ(m.app->share.back().value, 50);

    s.process->cpu_seconds = 9.0; // went back: no point, and the new previous reading
    EXPECT_EQ(f.fold(s, 2).app->share.size(), 1u);
    s.process->cpu_seconds = 9.5;
    // 9.5 less 9.0 over 1 s. Had 10.5 been kept as the previous reading, this would still look
    // like going back and give no point.
    EXPECT_FLOAT_EQ(f.fold(s, 3).app->share.back().value, 50);

    MeterSample earlier; // a sample before the last accepted one is dropped
    earlier.process = ProcessCost{.cpu_seconds = 100, .memory = 7};
    EXPECT_EQ(f.fold(earlier, 2.5).app->memory, 42u);
    // The folds at 0, 1, 2 and 3 s count, the late one does not. The memory of 42 above shows that
    // none of its values got in either.
    EXPECT_EQ(f.state->samples, 4u);
}

TEST(FoldSample, FirstMemoryWithATotalOfZeroLeavesItAbsent) {
    Folder f;
    MeterSample s;
    s.memory = MemoryReading{};
    // With no earlier reading to keep, a total of 0 leaves memory absent instead of showing an
    // empty meter.
    EXPECT_FALSE(f.fold(s, 0).memory);
}

TEST(FoldSample, GpuViews) {
    Folder f;
    MeterSample s;
    s.gpu = GpuAdapters{{GpuAdapter{.name = "a", .utilisation = 30}, GpuAdapter{.name = "b", .utilisation = 30}}};
    auto m = f.fold(s, 0);
    ASSERT_TRUE(std::holds_alternative<GpuBusiest>(m.gpu));
    // On equal load the later adapter wins, and the other one is counted in others.
    EXPECT_EQ(std::get<GpuBusiest>(m.gpu).adapter.name, "b");
    EXPECT_EQ(std::get<GpuBusiest>(m.gpu).others, 1u);

    s.gpu = GpuNotYet{};
    m = f.fold(s, 1);
    ASSERT_TRUE(std::holds_alternative<GpuBusiest>(m.gpu)); // kept
    // No reading yet means no new point, so the history doesn't gain a false repeat or a zero.
    EXPECT_EQ(std::get<GpuBusiest>(m.gpu).history.size(), 1u);

    s.gpu = GpuAdapters{{GpuAdapter{.utilisation = kNaN}, GpuAdapter{.utilisation = kNaN}}};
    m = f.fold(s, 2);
    ASSERT_TRUE(std::holds_alternative<GpuUnreadable>(m.gpu));
    EXPECT_EQ(std::get<GpuUnreadable>(m.gpu).message, "can't be read on this computer");
    // The old points go with the view, so an adapter that can be read again later starts a new
    // history.
    EXPECT_TRUE(f.state->gpu.points.empty());
}

TEST(FoldSample, DriveRowsSortWithoutCaseAndDropEmptyVolumes) {
    Folder f;
    MeterSample s;
    s.drives = std::vector<DriveReading>{
        {.label = "B (/mnt/b)", .root = "/mnt/b", .mount = "/mnt/b", .total_bytes = 10, .available_bytes = 4},
        {.label = "A (/Mnt/a)", .root = "/Mnt/a", .mount = "/Mnt/a", .total_bytes = 10, .available_bytes = 20},
        {.label = "Z (/z)", .root = "/z", .mount = "/z", .total_bytes = 0},
        {.label = "", .root = "/mnt/c", .mount = "/mnt/c", .total_bytes = 5, .available_bytes = 5},
    };
    auto m = f.fold(s, 0);
    ASSERT_EQ(m.drives.size(), 3u);
    EXPECT_EQ(m.drives[0].mount, "/Mnt/a");
    // 10 less 20 would wrap round to a huge number in unsigned arithmetic, so used stops at 0.
    EXPECT_EQ(m.drives[0].used, 0u); // more available than the total
    EXPECT_EQ(m.drives[1].mount, "/mnt/b");
    EXPECT_EQ(m.drives[1].used, 6u);
    // A drive with an empty label is named by its path. The row for /z is gone, since its total is
    // 0.
    EXPECT_EQ(m.drives[2].name, "/mnt/c");
    s.drives.reset(); // a sample without a drive list keeps the rows
    EXPECT_EQ(f.fold(s, 1).drives.size(), 3u);
}

// A gap of 30 s gives no rate, but its reading becomes the new starting point: 5000 at 31 s and
// 6000 at 32 s give a point again. At 251 s the limit lies at 41 s, so the points from 1 s and 32
// s are dropped.
TEST(FoldSample, RatesAfterALongGapAreAbsentAndTheOldPointsGo) {
    Folder f;
    MeterSample s;
    s.disk = disk(0);
    s.process = ProcessCost{.cpu_seconds = 1, .memory = 1};
    f.fold(s, 0);
    s.disk = disk(1000);
    s.process->cpu_seconds = 1.5;
    auto m = f.fold(s, 1);
    ASSERT_TRUE(m.disk);
    EXPECT_EQ(m.disk->read.size(), 1u);
    EXPECT_EQ(m.app->share.size(), 1u);
    // Parked for a long while: the first readings after it give no rate.
    s.disk = disk(5000);
    s.process->cpu_seconds = 2;
    m = f.fold(s, 31);
    EXPECT_EQ(m.disk->read.size(), 1u);
    EXPECT_EQ(m.app->share.size(), 1u);
    s.disk = disk(6000);
    m = f.fold(s, 32);
    EXPECT_EQ(m.disk->read.size(), 2u);
    s.disk = disk(7000);
    m = f.fold(s, 250);
    s.disk = disk(8000);
    m = f.fold(s, 251);
    EXPECT_EQ(m.disk->read.size(), 1u); // older than 210 s behind the newest point
}

// A sampler that records when it was asked, for the thread's pace.
struct Recorder {
    // Guards the times and the open count, which the sampler thread writes while the test reads
    // them. A Recorder must be declared before the MeterHandle, so that the thread has been joined
    // by the time it is destroyed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SteadyClock::time_point> at;
    int opened = 0;

    OpenSampler opener() {
        return [this]() -> SampleFn {
            {
                std::lock_guard lock(mutex);
                ++opened;
            }
            return [this](SteadyClock::time_point now) {
                std::lock_guard lock(mutex);
                at.push_back(now);
                changed.notify_all();
                // An empty sample is enough: it still counts as one and is published, which is
                // what the pace tests need.
                return MeterSample{};
            };
        };
    }
    // Waits for a total number of samples since the start, not for that many new ones. The limit
    // of 30 s turns a stuck thread into a failed test instead of a hang.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 30s, [&] { return at.size() >= n; });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return at.size();
    }
};

// The slow pause is four times the fast one, so a gap of at least 480 ms can't come from a fast
// pause that ran on time.
constexpr Pacing kQuick{.fast_pause = 120ms, .slow_pause = 480ms, .settle_pause = 40ms, .min_spacing = 30ms};

TEST(SamplerThread, ParkedWhileHiddenThenPacedByFocus) {
    Recorder r;
    // Declared before the handle for the same reason as the recorder: the thread may still count a
    // repaint until it is joined.
    std::atomic<int> repaints = 0;
    MeterHandle meters;
    meters.start([&] { ++repaints; }, r.opener(), kQuick);
    ASSERT_TRUE(meters.started());
    // Hidden at start: the first, empty state, and nothing opened.
    EXPECT_EQ(meters.read()->samples, 0u);
    EXPECT_EQ(r.count(), 0u);

    meters.set_active(true);
    ASSERT_TRUE(r.wait_for(4));
    {
        std::lock_guard lock(r.mutex);
        // The first pause after parking is short, because rates need a second reading before they
        // can be shown. The pauses after it are the normal fast ones, since focus counts as on
        // from the start.
        EXPECT_GE(r.at[1] - r.at[0], kQuick.settle_pause);
        EXPECT_GE(r.at[2] - r.at[1], kQuick.fast_pause);
        EXPECT_GE(r.at[3] - r.at[2], kQuick.fast_pause);
    }
    meters.set_fast(false);
    // Counted after the switch to slow, so sample number before starts with the flag already off.
    // The pause leading up to it may have begun as a fast one, so the first gap checked is the one
    // after it.
    const std::size_t before = r.count();
    ASSERT_TRUE(r.wait_for(before + 2));
    {
        std::lock_guard lock(r.mutex);
        EXPECT_GE(r.at[before + 1] - r.at[before], kQuick.slow_pause);
        EXPECT_EQ(r.opened, 1);
    }
    // Six or more samples were recorded by now, but one is recorded before its state is published,
    // so the checks here ask for fewer.
    EXPECT_GE(repaints.load(), 4);
    EXPECT_GE(meters.read()->samples, 4u);
}

TEST(SamplerThread, WakesSoonAfterASampleWaitForTheSpacing) {
    Recorder r;
    MeterHandle meters;
    // Focus starts as on, so it is turned off first; otherwise turning it on later would change
    // nothing and send no wake.
    meters.set_fast(false);
    meters.start({}, r.opener(), Pacing{.fast_pause = 10s, .slow_pause = 10s, .settle_pause = 10s, .min_spacing = 200ms});
    meters.set_active(true);
    ASSERT_TRUE(r.wait_for(1));
    // Two wakes while the thread pauses: one early sample, no sooner than the spacing.
    meters.set_fast(true);
    // The flag has to go off in between, or the second turning on would not count as a change.
    meters.set_fast(false);
    meters.set_fast(true);
    ASSERT_TRUE(r.wait_for(2));
    // Destroyed before the handle, being declared after it. The thread may be waiting for this
    // mutex, and the handle's join could not finish while it was held.
    std::lock_guard lock(r.mutex);
    EXPECT_GE(r.at[1] - r.at[0], 200ms);
}

TEST(SamplerThread, FlagsWakeOnlyWhenTheyTurnOnAndReadsShareOneState) {
    MeterHandle meters; // not started: the wakes stay queued
    meters.set_active(false);
    EXPECT_EQ(meters.pending_wakes(), 0u);
    meters.set_active(true);
    meters.set_active(true);
    // The first call queued a wake and the second found the flag already on. Repeated calls from
    // the window therefore don't pile up wakes.
    EXPECT_EQ(meters.pending_wakes(), 1u);
    meters.set_active(false);
    meters.set_fast(true); // already on
    EXPECT_EQ(meters.pending_wakes(), 1u);

    const MeterState* first = meters.read().get();
    EXPECT_EQ(meters.read().get(), first); // no publication, the same state
    {
        // Publishes by hand, as the thread would: the new state and the raised generation change
        // under one lock, so a reader can't see one without the other.
        std::lock_guard lock(meters.slot()->mutex);
        meters.slot()->current = std::make_shared<const MeterState>(MeterState{.samples = 3});
        ++meters.slot()->generation;
    }
    EXPECT_EQ(meters.read()->samples, 3u);
}

TEST(SamplerThread, HidingParksAfterThePauseAndDroppingTheHandleEndsIt) {
    Recorder r;
    {
        MeterHandle meters;
        meters.start({}, r.opener(), kQuick);
        meters.set_active(true);
        ASSERT_TRUE(r.wait_for(2));
        // Hiding sends no wake, so a pause already begun runs to its end before the thread parks.
        meters.set_active(false);
        // Let it reach the park: a few pauses' worth, then no more samples.
        std::this_thread::sleep_for(kQuick.slow_pause);
        const std::size_t parked = r.count();
        std::this_thread::sleep_for(kQuick.slow_pause);
        // The second wait is as long as four fast pauses, so a thread that had not parked would
        // have sampled again.
        EXPECT_EQ(r.count(), parked);
        meters.set_active(true);
        // One sample more than at the park shows that showing the meters again wakes the same
        // thread.
        ASSERT_TRUE(r.wait_for(parked + 1));
    } // joins: the test would hang here if the thread did not end
}

} // namespace
} // namespace tallowin::metrics
