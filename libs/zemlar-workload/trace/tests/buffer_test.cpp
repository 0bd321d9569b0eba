/*
 * These tests pin down what a trace buffer keeps, drops, stamps and summarizes. Events of an exact
 * cost probe the byte budget and the event count, and an observer that reads the buffer back shows
 * that the lock is free when it is called. The call table is checked to be handed over whole, and
 * service windows are driven by a clock the tests move by hand. As a drain removes what it
 * returns, the order of pushes, drains and clock steps within a test matters.
 */
#include "zemlar-workload/trace/buffer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <mutex>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

// The two clocks move separately: the tests step only the monotonic one, which decides when a
// window is due, while the wall clock stays put and gives summaries a known time stamp.
struct BufferClock final : ClockSource {
    MonotonicInstant mono{50s};
    SystemInstant sys{1'700'000'000'000ms};
    MonotonicInstant monotonic() const override { return mono; }
    SystemInstant system() const override { return sys; }
};

// An event of exactly `cost` bytes of cost (at least 17): its kind takes the rest.
TraceEvent event_costing(uint64_t cost, std::string source = "program:a") {
    TraceEvent e{.at_unix_ms = 1, .source = std::move(source), .kind = {}, .trace = {}, .fields = {}};
    // The cost must be at least 16 plus the source's length, or the unsigned subtraction wraps.
    // With the default 9-byte source, a cost of 30 leaves a kind of 5 bytes.
    e.kind.assign(cost - 16 - e.source.size(), 'k');
    return e;
}

// Records what it saw and, from inside the call, what the buffer then holds.
struct ReadingObserver final : TraceObserver {
    // Points at the test's own handle because the buffer takes its observer when built, so the
    // observer must exist first. It owns nothing, so the two do not keep each other alive.
    std::shared_ptr<TraceBuffer>* buffer = nullptr;
    std::vector<std::string> kinds;
    std::vector<uint64_t> dropped_seen;
    void stored(const TraceEvent& event) override {
        kinds.push_back(event.kind);
        // The lock is released by now: reading the buffer here must not deadlock.
        dropped_seen.push_back((*buffer)->dropped());
    }
};

// The drop counter is never reset, so the expected values build up through the whole test: 2
// evicted, 1 too large, 1 evicted by count.
TEST(TraceBufferLimits, TheByteBudgetAndTheCountEvictTheOldest) {
    TraceBuffer buffer;
    buffer.push(event_costing(100));
    buffer.push(event_costing(200));
    // Exactly the budget: stored after evicting everything queued.
    buffer.push(event_costing(TraceBuffer::kMaxBytes));
    EXPECT_EQ(buffer.dropped(), 2u);
    // One byte more: dropped and counted, the queue untouched.
    buffer.push(event_costing(TraceBuffer::kMaxBytes + 1));
    EXPECT_EQ(buffer.dropped(), 3u);
    auto kept = buffer.drain(10);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(TraceBuffer::cost(kept[0]), TraceBuffer::kMaxBytes);

    // Each event costs 4 + 1 + 16 = 21, so 1,024 of them make 21,504, far under the byte budget:
    // only the count limit can evict here.
    for (uint64_t i = 0; i < TraceBuffer::kMaxEvents; ++i)
        buffer.push(TraceEvent{.at_unix_ms = i, .source = "host", .kind = "k", .trace = {}, .fields = {}});
    EXPECT_EQ(buffer.dropped(), 3u);
    buffer.push(TraceEvent{.at_unix_ms = 5000, .source = "host", .kind = "k", .trace = {}, .fields = {}});
    EXPECT_EQ(buffer.dropped(), 4u);
    auto all = buffer.drain(5000);
    ASSERT_EQ(all.size(), TraceBuffer::kMaxEvents);
    EXPECT_EQ(all.front().at_unix_ms, 1u); // the oldest, 0, went
    EXPECT_EQ(all.back().at_unix_ms, 5000u);

    // The totals went with the events: a full budget fits again.
    buffer.push(event_costing(TraceBuffer::kMaxBytes));
    EXPECT_EQ(buffer.dropped(), 4u);

    // The counter already holds 4, so plain addition would wrap to 3. It has to stop at the
    // maximum and stay there when one more event is dropped.
    buffer.add_dropped(std::numeric_limits<uint64_t>::max());
    buffer.push(event_costing(TraceBuffer::kMaxBytes + 1));
    EXPECT_EQ(buffer.dropped(), std::numeric_limits<uint64_t>::max());
}

TEST(TraceBufferLimits, DrainTakesAtMostMaxOldestFirst) {
    TraceBuffer buffer;
    for (uint64_t i = 0; i < 3; ++i)
        buffer.push(TraceEvent{.at_unix_ms = i, .source = "host", .kind = "k", .trace = {}, .fields = {}});
    // A drain of 0 takes nothing, which the three events found by the next drain confirm.
    EXPECT_TRUE(buffer.drain(0).empty());
    auto got = buffer.drain(5);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].at_unix_ms, 0u);
    EXPECT_EQ(got[2].at_unix_ms, 2u);
    EXPECT_TRUE(buffer.drain(5).empty());
}

// A missing trace is filled in for any source, but the run id goes only to host events that have
// no rid yet, and it is put before their own fields. A value set by the writer is kept.
TEST(TraceBufferStamps, TraceAndRunIdsAreFilledAsTheWriterLeftThem) {
    TraceBuffer buffer(TraceBuffer::Options{.ids = {.trace = "t-of-buffer", .run = "r7"}, .observer = {}, .clocks = {}});
    struct Case {
        const char* source;
        const char* trace;
        TraceFields fields;
        const char* want_trace;
        TraceFields want_fields;
    } cases[] = {
        {"host", "", {{"a", "1"}}, "t-of-buffer", {{"rid", "r7"}, {"a", "1"}}},
        {"host", "own", {{"a", "1"}, {"rid", "mine"}}, "own", {{"a", "1"}, {"rid", "mine"}}},
        {"program:p", "", {{"a", "1"}}, "t-of-buffer", {{"a", "1"}}},
    };
    // The fields are copied into each event, so the table can still be compared with after the
    // drain.
    for (const auto& c : cases)
        buffer.push(TraceEvent{.at_unix_ms = 0, .source = c.source, .kind = "k", .trace = c.trace, .fields = c.fields});
    auto got = buffer.drain(10);
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].trace, cases[i].want_trace) << i;
        EXPECT_EQ(got[i].fields, cases[i].want_fields) << i;
    }
    EXPECT_EQ(buffer.ids().trace, "t-of-buffer");
    EXPECT_EQ(buffer.ids().run, "r7");

    // The added `rid` counts toward the cost.
    TraceBuffer tight(TraceBuffer::Options{.ids = {.trace = {}, .run = "r"}, .observer = {}, .clocks = {}});
    // The event fits the budget exactly as built. The added field brings 3 bytes of name and 1 of
    // value, so it ends 4 bytes over and is dropped.
    tight.push(event_costing(TraceBuffer::kMaxBytes, "host"));
    EXPECT_EQ(tight.dropped(), 1u);
}

TEST(TraceBufferStamps, TheObserverSeesStoredEventsOutsideTheLock) {
    auto observer = std::make_shared<ReadingObserver>();
    auto buffer = std::make_shared<TraceBuffer>(TraceBuffer::Options{.ids = {}, .observer = observer, .clocks = {}});
    // Must be set before the first push, as the observer follows this pointer on every stored
    // event.
    observer->buffer = &buffer;
    buffer->push(event_costing(30));
    buffer->push(event_costing(TraceBuffer::kMaxBytes + 1)); // dropped: not observed
    buffer->push(TraceEvent{.at_unix_ms = 0, .source = "host", .kind = "seen", .trace = {}, .fields = {}});
    EXPECT_EQ(observer->kinds, (std::vector<std::string>{std::string(5, 'k'), "seen"}));
    // The second stored event sees the drop that came before it; the dropped event itself made no
    // entry.
    EXPECT_EQ(observer->dropped_seen, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(buffer->drain(10).size(), 2u);
}

// No table exists until something is observed, so null means there is nothing to merge.
TEST(TraceBufferStats, TheTableIsMadeOnFirstUseAndTakenWhole) {
    TraceBuffer buffer;
    EXPECT_EQ(buffer.take_stats(), nullptr);
    buffer.observe(CallFamily::TraceEmit, CallOutcome::Refused, 11);
    buffer.observe(CallFamily::TraceEmit, CallOutcome::Refused, 100'001);
    auto taken = buffer.take_stats();
    ASSERT_NE(taken, nullptr);
    const CallCell& cell = taken->cell(CallFamily::TraceEmit, CallOutcome::Refused);
    EXPECT_EQ(cell.count, 2u);
    EXPECT_EQ(cell.sum_us, 100'012u);
    // 11 lies just above the first bound of 10 and 100,001 just above the last bound of 100,000,
    // so they land in the second bucket and in the one past all bounds.
    EXPECT_EQ(cell.buckets[1], 1u);
    EXPECT_EQ(cell.buckets[12], 1u);
    EXPECT_EQ(buffer.take_stats(), nullptr);
}

struct WindowFixture {
    // Declared before the buffer, whose initializer uses it: members are built in the order of
    // declaration.
    std::shared_ptr<BufferClock> clock = std::make_shared<BufferClock>();
    TraceBuffer buffer{TraceBuffer::Options{.ids = {}, .observer = {}, .clocks = {clock}}};

    std::vector<TraceEvent> windows() {
        std::vector<TraceEvent> out;
        // Drains the whole buffer and throws away other kinds, so a second call returns only
        // summaries pushed since the first.
        for (auto& e : buffer.drain(5000))
            if (e.kind == "svc.window") out.push_back(std::move(e));
        return out;
    }
};

// The first call opens the window. At 9.9 seconds neither a call nor a flush closes it; at exactly
// 10 seconds the next call does, and that call is counted in the new window.
TEST(ServiceWindows, AWindowIsSummedUpAtTheFirstCallTenSecondsAfterItOpened) {
    WindowFixture f;
    f.buffer.flush_service_window(); // no window yet
    f.buffer.note_service_call(5, true, 404);
    f.clock->mono += 9900ms;
    f.buffer.note_service_call(7, true, 199);
    f.buffer.flush_service_window();
    EXPECT_TRUE(f.windows().empty());

    f.clock->mono += 100ms;
    // Counts as a failure despite its status of 200, because the call was not answered.
    f.buffer.note_service_call(9, false, 200); // closes the window and opens the next
    f.buffer.note_service_call(11, true, 600);
    auto got = f.windows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].source, "host");
    EXPECT_EQ(got[0].at_unix_ms, 1'700'000'000'000u);
    // The 404 goes to 4xx, while the 199 was answered but belongs to no class and counts as a
    // failure. Of the latencies 5 and 7, p50 takes rank 1 and p99 rank 2.
    EXPECT_EQ(got[0].fields, (TraceFields{{"requests", "2"},
                                          {"2xx", "0"},
                                          {"3xx", "0"},
                                          {"4xx", "1"},
                                          {"5xx", "0"},
                                          {"fail", "1"},
                                          {"ms_p50", "5"},
                                          {"ms_p99", "7"}}));

    // The next window holds the two later calls, both failures, and closes on a drain.
    f.clock->mono += 10s;
    f.buffer.flush_service_window();
    got = f.windows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fields[0], (std::pair<std::string, std::string>{"requests", "2"}));
    EXPECT_EQ(got[0].fields[5], (std::pair<std::string, std::string>{"fail", "2"}));
    // Closing on a flush opens no new window, so with no further calls there is nothing to sum up.
    f.clock->mono += 10s;
    f.buffer.flush_service_window();
    EXPECT_TRUE(f.windows().empty());
}

// Nearest rank picks a latency that was measured and does not interpolate. For 1, 3, 50 and 100,
// p50 is rank 2, which is 3, and p99 is rank 3.96 rounded up to 4, which is 100.
TEST(ServiceWindows, PercentilesAreTheNearestRankOfTheFirst1024Calls) {
    struct Case {
        std::vector<uint64_t> latencies;
        const char* p50;
        const char* p99;
    } cases[] = {
        {{7}, "7", "7"},
        {{}, "0", "0"},
        {{100, 3, 50, 1}, "3", "100"},
        {{uint64_t(1) << 40}, "4294967295", "4294967295"},
    };
    // Filled from 100 down to 1, so taking ranks without sorting first would give wrong answers.
    std::vector<uint64_t> hundred;
    for (uint64_t i = 100; i >= 1; --i)
        hundred.push_back(i);
    for (const auto& c : cases) {
        // A new fixture for each case keeps samples and clock steps from carrying over.
        WindowFixture f;
        for (uint64_t ms : c.latencies)
            f.buffer.note_service_call(ms, true, 200);
        if (c.latencies.empty()) {
            // A window with calls but no samples cannot happen; summarize one directly.
            ServiceWindow w;
            w.start = f.clock->mono;
            auto e = ServiceWindow::summarize(w, f.clock->mono + 10s, 0);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->fields[6].second, c.p50);
            EXPECT_EQ(e->fields[7].second, c.p99);
            continue;
        }
        f.clock->mono += 10s;
        f.buffer.flush_service_window();
        auto got = f.windows();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].fields[6].second, c.p50);
        EXPECT_EQ(got[0].fields[7].second, c.p99);
    }

    WindowFixture f;
    for (uint64_t ms : hundred)
        f.buffer.note_service_call(ms, true, 200);
    f.clock->mono += 10s;
    f.buffer.flush_service_window();
    auto got = f.windows();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].fields[6].second, "50");
    EXPECT_EQ(got[0].fields[7].second, "99");

    // The 1,025th call is counted but adds no sample.
    ServiceWindow w;
    for (uint64_t i = 0; i < ServiceWindow::kMaxSamples + 1; ++i)
        w.count(f.clock->mono, 1, true, 302);
    EXPECT_EQ(w.requests, ServiceWindow::kMaxSamples + 1);
    // The request and class counts go on past the sample limit; only the percentiles stop taking
    // in new calls. A status of 302 belongs to the second class.
    EXPECT_EQ(w.classes[1], ServiceWindow::kMaxSamples + 1);
    EXPECT_EQ(w.samples.size(), ServiceWindow::kMaxSamples);
}

} // namespace
} // namespace zemlar_workload
