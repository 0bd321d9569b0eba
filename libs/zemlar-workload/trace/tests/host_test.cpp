/*
 * These tests follow events from a tracer into the buffer and counters from the call tables to the
 * list a kernel reads. The limits of an emit are tried at their edges, then the helpers for host
 * events, URLs and trace ids. Percentiles and the counter list are checked on tables filled by
 * hand. The last test runs the whole path in and out of a look, where each step relies on what the
 * earlier ones left in the buffer, the totals and the snapshot.
 */
#include "zemlar-workload/trace/host.hpp"

#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;

struct TracedRun {
    // Declared before the tracer, which takes its handle from it. Built without ids, so events
    // come out with exactly the fields they were given.
    std::shared_ptr<TraceBuffer> buffer = std::make_shared<TraceBuffer>();
    RunTracer tracer{.source = "app:notes", .buffer = buffer, .emits = 0};

    uint64_t calls(CallOutcome outcome) {
        auto t = buffer->take_stats();
        return t ? t->cell(CallFamily::TraceEmit, outcome).count : 0;
    }
};

// The cases come in pairs around a limit: 48 and 49 bytes of kind, 32 and 33 fields, 4,096 and
// 4,097 bytes in all. The 32 small fields make only 64 bytes, so the field count is tested on its
// own.
TEST(TraceEmit, KeepsTheLimitsOfOneCallIntoTheGuest) {
    struct Case {
        std::string kind;
        TraceFields fields;
        bool stored;
    };
    std::vector<Case> cases = {
        {std::string(48, 'a'), {}, true},
        {std::string(49, 'a'), {}, false},
        {"az09._-", {}, true},
        {"Kind", {}, false},
        {"a b", {}, false},
        {"", {}, false},
        {"k", TraceFields(32, {"n", "v"}), true},
        {"k", TraceFields(33, {"n", "v"}), false},
        {std::string(10, 'k'), {{"name", std::string(4082, 'v')}}, true},  // 10 + 4,086
        {std::string(10, 'k'), {{"name", std::string(4083, 'v')}}, false}, // 10 + 4,087
    };
    for (const auto& c : cases) {
        // A new run for each case, as the emits and the drop counter would otherwise add up.
        TracedRun r;
        trace::emit(&r.tracer, c.kind, c.fields);
        auto got = r.buffer->drain(10);
        EXPECT_EQ(got.size(), c.stored ? 1u : 0u) << c.kind.substr(0, 12) << " " << c.fields.size();
        EXPECT_EQ(r.buffer->dropped(), c.stored ? 0u : 1u);
        // A refused event uses up an emit just as a stored one does.
        EXPECT_EQ(r.tracer.emits, 1u);
        if (c.stored) {
            EXPECT_EQ(got[0].source, "app:notes");
            EXPECT_EQ(got[0].kind, c.kind);
            EXPECT_EQ(got[0].fields, c.fields);
            // Emits are stamped by the real wall clock, so only a lower bound can be checked.
            EXPECT_GT(got[0].at_unix_ms, 1'700'000'000'000u);
        }
    }
}

// The refused event and the first 255 good ones use up the 256 emits, and the last good one finds
// none left. That gives 255 stored and 2 dropped, one for its kind and one for the limit.
TEST(TraceEmit, The257thEmitOfACallIsDroppedAndTheNextCallMayEmitAgain) {
    TracedRun r;
    trace::emit(&r.tracer, "Bad", {}); // refused, but it uses one of the 256
    for (int i = 0; i < 256; ++i)
        trace::emit(&r.tracer, "k", {});
    EXPECT_EQ(r.buffer->drain(1000).size(), 255u);
    EXPECT_EQ(r.buffer->dropped(), 2u);
    auto t = r.buffer->take_stats();
    ASSERT_NE(t, nullptr);
    // The event over the limit is recorded as refused too, so the outcomes add up to all 257
    // emits.
    EXPECT_EQ(t->cell(CallFamily::TraceEmit, CallOutcome::Ok).count, 255u);
    EXPECT_EQ(t->cell(CallFamily::TraceEmit, CallOutcome::Refused).count, 2u);

    r.tracer.emits = 0; // what the run's host does as the next call begins
    trace::emit(&r.tracer, "k", {});
    EXPECT_EQ(r.buffer->drain(10).size(), 1u);

    // A run with no tracer loses its events uncounted.
    trace::emit(nullptr, "k", {});
    trace::emit_named(nullptr, "secret.set", "n");
}

TEST(TraceNamed, EmitNamedKeepsTheFirst64CharactersAndTheCode) {
    TracedRun r;
    std::string name;
    for (int i = 0; i < 70; ++i)
        name += "\xc3\xa9"; // é: two bytes, one character
    trace::emit_named(&r.tracer, "secret.refused", name, "secret_quota");
    trace::emit_named(&r.tracer, "secret.set", "short");
    auto got = r.buffer->drain(10);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].source, "app:notes");
    EXPECT_EQ(got[0].kind, "secret.refused");
    // 64 characters of two bytes each make 128 bytes; a cut by bytes would have kept only 32
    // characters.
    EXPECT_EQ(got[0].fields, (TraceFields{{"name", name.substr(0, 128)}, {"code", "secret_quota"}}));
    // Without a code the field is left out and not written empty.
    EXPECT_EQ(got[1].fields, (TraceFields{{"name", "short"}}));
    EXPECT_EQ(r.tracer.emits, 0u); // the emit limits are a guest's, not the host's
}

TEST(TraceNamed, ClipUrlAndTraceIds) {
    const std::string long_url = "https://example.com/" + std::string(280, 'a');
    // The prefix is 13 bytes, so with 242 letters the three-byte character starts after byte 255.
    // A cut at 256 would split it, so the whole character goes and 255 bytes remain.
    std::string straddling = "https://x.io/" + std::string(242, 'a') + "\xe2\x82\xac" + "tail"; // € over byte 256
    struct Case {
        std::string url;
        // The URL ends at the first question mark or hash, whichever comes first, and what is left
        // is held to 256 bytes.
        std::string want;
    } cases[] = {
        {"https://h.example/p/q?x=1#f", "https://h.example/p/q"},
        {"https://h.example/p#f?x", "https://h.example/p"},
        {"?x", ""},
        {long_url, long_url.substr(0, 256)},
        {straddling, straddling.substr(0, 255)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trace::clip_url(c.url), c.want) << c.url.substr(0, 40);

    EXPECT_TRUE(trace::is_trace_id("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(trace::is_trace_id("0123456789ABCDEF0123456789abcdef"));
    // One digit short; the next one has the right length but ends in a letter that is not
    // hexadecimal.
    EXPECT_FALSE(trace::is_trace_id("0123456789abcdef0123456789abcde"));
    EXPECT_FALSE(trace::is_trace_id("0123456789abcdef0123456789abcdeg"));
}

TEST(TraceCounters, PercentilesOfTheBuckets) {
    // Takes pairs of bucket index and count; buckets not named stay at 0.
    auto us = [](std::initializer_list<std::pair<size_t, uint64_t>> filled, uint32_t q) {
        std::array<uint64_t, kLatencyBuckets> counts{};
        for (auto [bucket, n] : filled)
            counts[bucket] = n;
        return stats::percentile(kLatencyBoundsUs, counts, q);
    };
    EXPECT_EQ(us({}, 50), 0u);
    // A sample of 30 is answered with 50, the upper bound of its bucket.
    EXPECT_EQ(us({{latency_bucket(30), 1}}, 50), 50u);
    // Samples above every bound are answered with the last bound, so the result may be less than
    // what was measured.
    EXPECT_EQ(us({{latency_bucket(100'001), 1}}, 99), 100'000u);
    // Of 100 samples, rank 50 is the last in the first bucket and rank 51 the first in the fourth.
    EXPECT_EQ(us({{0, 50}, {3, 50}}, 50), 10u);
    EXPECT_EQ(us({{0, 50}, {3, 50}}, 51), 100u);
    EXPECT_EQ(us({{0, 99}, {5, 1}}, 99), 10u);
    EXPECT_EQ(us({{0, 98}, {5, 2}}, 99), 500u);
    // Multiplying this total by 99 directly would overflow; the split calculation still finds the
    // first bucket.
    EXPECT_EQ(us({{0, std::numeric_limits<uint64_t>::max()}}, 99), 10u);
}

TEST(TraceCounters, TheListNamesWhatWasUsedInItsFixedOrder) {
    CallStatsTable calls;
    calls.add(CallFamily::KvSet, CallOutcome::Error, 30);
    calls.add(CallFamily::KvSet, CallOutcome::Ok, 200'000);
    calls.add(CallFamily::KvGet, CallOutcome::Ok, 5);
    ExportTable exports;
    exports.cells[size_t(ExportKind::Look)] = ExportCell{.count = 2, .sum_ms = 9, .sum_fuel = 0, .buckets = {}};
    // The buckets are set by hand to match the counts, as the percentiles are read from them alone
    // and not from the sums.
    exports.cells[size_t(ExportKind::Look)].buckets[3] = 2;
    exports.cells[size_t(ExportKind::Boot)] = ExportCell{.count = 1, .sum_ms = 3, .sum_fuel = 77, .buckets = {}};
    exports.cells[size_t(ExportKind::Boot)].buckets[2] = 1;
    const StatsFigures figures{.fuel_total = 100, .mem_held = 65536, .mem_peak = 131072};

    const Counters want = {
        {"calls.kv.get.ok", 1},
        {"us.kv.get.total", 5},
        {"us.kv.get.p50", 10},
        {"us.kv.get.p99", 10},
        {"calls.kv.set.ok", 1},
        {"calls.kv.set.error", 1},
        {"us.kv.set.total", 200'030},
        {"us.kv.set.p50", 50},
        {"us.kv.set.p99", 100'000},
        {"calls.export.boot", 1},
        {"ms.export.boot.total", 3},
        {"ms.export.boot.p99", 5},
        {"fuel.export.boot", 77},
        {"calls.export.look", 2},
        {"ms.export.look.total", 9},
        {"ms.export.look.p99", 10},
        {"fuel.total", 100},
        {"mem.held", 65536},
        {"mem.peak", 131072},
        {"feature.profile", 1},
        {"ctx.trace.0123456789abcdef0123456789abcdef", 0},
    };
    // An AppStats with nothing in it adds no pairs, so the profile flag directly follows the
    // memory figures.
    EXPECT_EQ(TraceHost::counters(calls, exports, AppStats{}, figures, "0123456789abcdef0123456789abcdef"), want);

    // One frame is enough to bring in the whole set of app counters, zeros included. The trace id
    // has upper-case digits, so it gets no pair.
    const Counters bare = TraceHost::counters(CallStatsTable{}, ExportTable{}, AppStats{.live = 0, .frames = 3},
                                              StatsFigures{}, "0123456789ABCDEF0123456789abcdef");
    EXPECT_EQ(bare, (Counters{{"fuel.total", 0},
                              {"mem.held", 0},
                              {"mem.peak", 0},
                              {"apps.live", 0},
                              {"apps.frames", 3},
                              {"apps.frames_skipped", 0},
                              {"apps.memory_bytes", 0},
                              {"apps.refused", 0},
                              {"feature.profile", 1}}));
}

// The clock is stepped 10 seconds after the service call, so a window is already due when the look
// begins and must still be there when it ends.
TEST(TraceHostBodies, ALookTakesNothingAndAnswersTheLastSnapshot) {
    struct Clock final : ClockSource {
        MonotonicInstant mono{10s};
        MonotonicInstant monotonic() const override { return mono; }
        SystemInstant system() const override { return SystemInstant(1'700'000'000'000ms); }
    };
    auto clock = std::make_shared<Clock>();
    RunHost run;
    // The machine has no egress set up, so the list ends without the egress pairs.
    run.machine = std::make_shared<MachineParts>();
    run.trace = std::make_shared<TraceBuffer>(TraceBuffer::Options{.ids = {}, .observer = {}, .clocks = {clock}});
    run.trace->push(TraceEvent::host("a", {}));
    run.trace->observe(CallFamily::TraceEmit, CallOutcome::Ok, 7);
    run.trace->note_service_call(3, true, 200);
    clock->mono += 10s;

    run.in_look = true;
    EXPECT_TRUE(TraceHost::drain(run, 10).empty());
    EXPECT_TRUE(TraceHost::answer_stats(run, StatsFigures{}).empty()); // no snapshot yet
    // The recorded call stays in the buffer's table for the next drain outside a look to merge.
    EXPECT_EQ(run.stats.reported, CallStatsTable{});
    EXPECT_EQ(TraceHost::dropped(run), 0u);

    run.in_look = false;
    // Max 0 still merges the table and closes the due window.
    EXPECT_TRUE(TraceHost::drain(run, 0).empty());
    EXPECT_EQ(run.stats.reported.cell(CallFamily::TraceEmit, CallOutcome::Ok).count, 1u);
    // Both tables received the same merge, so they are equal.
    EXPECT_EQ(run.stats.for_looks, run.stats.reported);
    auto events = TraceHost::drain(run, 10);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, "a");
    // The summary was pushed by the earlier drain of 0, so it queues behind the event that was
    // already there.
    EXPECT_EQ(events[1].kind, "svc.window");

    run.trace->observe(CallFamily::TraceEmit, CallOutcome::Refused, 7);
    const Counters answered = TraceHost::answer_stats(run, StatsFigures{.fuel_total = 5, .mem_held = 0, .mem_peak = 0});
    // The ok call was merged by a drain before this answer, which shows that the totals add up and
    // are not replaced by each take.
    EXPECT_EQ(answered.front(), (std::pair<std::string, uint64_t>{"calls.trace.emit.ok", 1}));
    EXPECT_EQ(answered[1], (std::pair<std::string, uint64_t>{"calls.trace.emit.refused", 1}));
    EXPECT_EQ(run.stats.last_reported, answered);

    run.trace->observe(CallFamily::KvGet, CallOutcome::Ok, 7);
    run.in_look = true;
    // Neither the new call nor the different fuel figure shows up, since a look gets the stored
    // answer as it was.
    EXPECT_EQ(TraceHost::answer_stats(run, StatsFigures{.fuel_total = 99, .mem_held = 0, .mem_peak = 0}), answered);
    run.in_look = false;
    // The call recorded before the look was kept and is merged now; it comes first because its
    // family is listed ahead of trace.emit.
    EXPECT_EQ(TraceHost::answer_stats(run, StatsFigures{}).front().first, "calls.kv.get.ok");
}

} // namespace
} // namespace zemlar_workload
