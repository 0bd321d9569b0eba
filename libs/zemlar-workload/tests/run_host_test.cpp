/*
 * Drives the host functions a guest can call (clocks, logging, key-value storage) along with call
 * statistics and trace events, first straight on a RunHost and then from compiled guest
 * components. A RunHost carries the state of one run: its clocks, its namespace and its counters.
 * The direct tests give it a fake clock or a namespace that takes notes, make calls, then check
 * both the answers and the counters left behind. The last fixture builds an engine, moves a
 * RunHost into a wasm store and reads it back out of that store, which shows that calls through
 * the linkers land on the same state.
 */
#include "zemlar-workload/run_host.hpp"

#include "components.hpp"
#include "guests.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/logging.hpp"

#include "base/log.hpp"
#include "base/rt.hpp"
#include "test_bytes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace zemlar_workload {
namespace {

using testing::byte_view;

using namespace std::chrono_literals;
using base::log::Level;
using wasm::canon::Val;

// A clock that stands still until a test moves it, so elapsed times come out exact. The monotonic
// side starts at 100 s, not zero, which leaves room to set it back before the start of a run.
struct FakeClock final : ClockSource {
    MonotonicInstant mono{100s};
    SystemInstant sys{1'700'000'000'123ms};
    MonotonicInstant monotonic() const override { return mono; }
    SystemInstant system() const override { return sys; }
};

// Members are initialized in declaration order, so clock must stay above run, whose initializer
// reads it. Both hold the same object: moving clock is seen by run at its next reading.
struct Clocked {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    RunHost run{.clocks = {clock}};
};

TEST(RunClocks, NowMsCountsFromTheStartAndNeverGoesBelowZero) {
    Clocked c;
    EXPECT_EQ(clock::now_ms(c.run), 0u);
    // 1,500,999 microseconds are 1,500.999 ms; the answer below is 1500, so the fraction is cut
    // and not rounded.
    c.clock->mono += 1'500'999us;
    EXPECT_EQ(clock::now_ms(c.run), 1500u);
    // A reading 1 ms before the start would be -1, which an unsigned result would turn into a huge
    // number. The answer is held at 0 instead.
    c.clock->mono = c.run.started - 1ms;
    EXPECT_EQ(clock::now_ms(c.run), 0u);

    EXPECT_EQ(wall_clock::now_unix_ms(c.run.clocks), 1'700'000'000'123u);
    // The wall clock follows the same rule: a time before the Unix epoch reads as 0, and so does
    // one less than a whole millisecond after it.
    c.clock->sys = SystemInstant(-5ms);
    EXPECT_EQ(wall_clock::now_unix_ms(c.run.clocks), 0u);
    c.clock->sys = SystemInstant(999us);
    EXPECT_EQ(wall_clock::now_unix_ms(c.run.clocks), 0u);

    // These two calls only report the fields of the run, so the test can fill them by hand without
    // running a guest.
    c.run.fuel_used = 42;
    c.run.peak_memory_bytes = 131072;
    EXPECT_EQ(usage::fuel_used(c.run), 42u);
    EXPECT_EQ(usage::peak_memory_bytes(c.run), 131072u);

    // With the default clocks no exact value can be expected, so the bounds are loose: under 30 s
    // since the start, and a wall time later than the one FakeClock begins with.
    RunHost real;
    EXPECT_LT(clock::now_ms(real), 30'000u);
    EXPECT_GT(wall_clock::now_unix_ms(), 1'700'000'000'000u);
}

// Every record of the guest target that passes the filter.
class GuestLog : public ::testing::Test {
  protected:
    struct Record {
        // Equality covers level and text, so comparing two vectors of records also checks their
        // order and that nothing extra was written.
        Level level;
        std::string text;
        friend bool operator==(const Record&, const Record&) = default;
    };
    void SetUp() override {
        // Debug records are stopped by this filter before they reach the listener; one of the
        // tests below relies on it.
        base::log::set_filter("info");
        // The listener holds a pointer to this fixture, so TearDown has to remove it before the
        // fixture is gone. Records of other targets are skipped, or the host's own logging would
        // upset the exact comparisons.
        listener_ = base::log::add_listener([this](Level level, std::string_view target, std::string_view text) {
            if (target != logging::kGuestTarget) return;
            const std::scoped_lock lock(mutex_);
            records_.push_back({level, std::string(text)});
        });
    }
    void TearDown() override { base::log::remove_listener(listener_); }
    // Hands over the records and leaves the list empty, so each check sees just what was written
    // since the previous one.
    std::vector<Record> take() {
        const std::scoped_lock lock(mutex_);
        return std::exchange(records_, {});
    }

    // GoogleTest builds a new fixture for each test, so the counters in here start afresh every
    // time.
    RunHost run;

  private:
    int listener_ = 0;
    std::mutex mutex_;
    std::vector<Record> records_;
};

TEST_F(GuestLog, TheThousandFirstCallsPassThenOneWarningThenSilence) {
    // Stops one short of the cap of 1000, so that the last admitted call can be checked alone,
    // with a level and text of its own.
    for (int i = 0; i < 999; ++i)
        logging::log(run, LogLevel::Info, "x");
    EXPECT_EQ(take().size(), 999u);
    logging::log(run, LogLevel::Error, "the thousandth");
    EXPECT_EQ(take(), (std::vector<Record>{{Level::Error, "the thousandth"}}));
    // Call 1,001 is the first over the cap: its text is lost and a warning takes its place.
    logging::log(run, LogLevel::Info, "dropped");
    EXPECT_EQ(take(),
              (std::vector<Record>{{Level::Warn, "guest log cap reached; dropping further log calls cap=1000"}}));
    logging::log(run, LogLevel::Warn, "dropped too");
    EXPECT_TRUE(take().empty());
    // 1,002 calls were made but the counter stands at 1,001, so it stops moving once the cap has
    // been passed.
    EXPECT_EQ(run.log_calls, 1001u);
    // 999 lines of one byte plus the 14 bytes of "the thousandth". The dropped texts add nothing.
    EXPECT_EQ(run.log_bytes, 999u + 14u);
}

TEST_F(GuestLog, ALineThatBeginsUnderTheByteBudgetPassesWholeAndTheNextIsDropped) {
    // One byte of the budget of 1,048,576 is left. The test for the budget looks at what was spent
    // before a line, so the 5,000 bytes pass whole and the total ends at 1,053,575, past the
    // budget.
    run.log_bytes = logging::kByteBudget - 1;
    const std::string line(5000, 'b');
    logging::log(run, LogLevel::Info, line);
    logging::log(run, LogLevel::Info, "over");
    logging::log(run, LogLevel::Info, "over again");
    EXPECT_EQ(take(), (std::vector<Record>{
                          {Level::Info, line},
                          {Level::Warn, "guest log byte budget spent; dropping further log lines cap=1048576"},
                      }));
    EXPECT_EQ(run.log_bytes, logging::kByteBudget - 1 + 5000);
    // This flag records that the warning was given; "over again" accordingly left no second
    // warning above.
    EXPECT_TRUE(run.log_budget_warned);
    // The dropped calls still count.
    EXPECT_EQ(run.log_calls, 3u);
}

TEST_F(GuestLog, LongLinesAreCutOnACharacterBoundaryAndCountTheirCutNote) {
    // The field more is the number of bytes cut away, and 0 stands for a line that passes without
    // a note. In the last case the euro sign fills bytes 8,191 to 8,193 counted from 0, so the cut
    // moves back to 8,191 and 3 + 100 = 103 bytes go.
    struct Case {
        const char* name;
        std::string line;
        std::string kept;
        size_t more;
    } cases[] = {
        {"exactly the cap", std::string(8192, 'a'), std::string(8192, 'a'), 0},
        {"ASCII past the cap", std::string(10'000, 'a'), std::string(8192, 'a'), 1808},
        // A three-byte character over byte 8,192 goes whole to the cut part.
        {"a character across the cap", std::string(8191, 'a') + "\u20ac" + std::string(100, 'z'),
         std::string(8191, 'a'), 103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host for each case, so log_bytes holds the cost of this one line.
        RunHost r;
        logging::log(r, LogLevel::Info, c.line);
        const std::string want = c.more ? c.kept + " \u2026 [cut, " + std::to_string(c.more) + " more bytes]" : c.kept;
        auto got = take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].text, want);
        // The note is charged to the guest along with the text that was kept, while the bytes cut
        // away are not.
        EXPECT_EQ(r.log_bytes, want.size());
    }
    // Worked out for the ASCII case: the note takes 27 bytes, because the ellipsis alone is three
    // bytes in UTF-8, and 8,192 + 27 = 8,219.
    EXPECT_EQ(std::string(8192, 'a').size() + std::string_view(" \u2026 [cut, 1808 more bytes]").size(), 8219u);
}

TEST_F(GuestLog, ControlCharactersAreEscapedButCountAsTheGuestsOwnBytes) {
    // The pair c2 9b is the UTF-8 form of U+009B, a control character, and is escaped; c2 a0 is
    // U+00A0, just past that range, and stays. The zero byte is joined on as a std::string because
    // a plain literal would end there when converted.
    struct Case {
        std::string line, record;
    } cases[] = {
        {"a\x1b[2Jb\nc", "a\\u{1b}[2Jb\\nc"},
        {"tab\tcr\r nul" + std::string(1, '\0') + " del\x7f", "tab\\tcr\\r nul\\u{0} del\\u{7f}"},
        {"c1 \xc2\x9b end \xc2\xa0", "c1 \\u{9b} end \xc2\xa0"},
        {"plain \u00e9 text", "plain \u00e9 text"},
    };
    uint64_t bytes = 0;
    for (const auto& c : cases) {
        logging::log(run, LogLevel::Warn, c.line);
        // Adds the length before escaping. The first line costs 8 bytes although its record is 14
        // characters long, so escaping does not use up the guest's budget.
        bytes += c.line.size();
        EXPECT_EQ(take(), (std::vector<Record>{{Level::Warn, c.record}}));
        EXPECT_EQ(logging::escaped_guest_text(c.line), c.record);
    }
    EXPECT_EQ(run.log_bytes, bytes);
}

TEST_F(GuestLog, AFilteredOutDebugLineStillCountsAgainstBothCaps) {
    logging::log(run, LogLevel::Debug, "quiet");
    EXPECT_TRUE(take().empty());
    // Counting comes before the filter, so what a guest may log does not depend on how the host's
    // filter is set.
    EXPECT_EQ(run.log_calls, 1u);
    EXPECT_EQ(run.log_bytes, 5u);

    // Takes no RunHost, so it touches neither counter. Fields follow the text as key=value; a
    // value with spaces or quotes is put in quotes and its own quotes are escaped, while 7 stays
    // bare.
    logging::write_record(Level::Warn, logging::kGuestTarget, "fields", {{"cap", "7"}, {"why", "a \"b\" c"}});
    EXPECT_EQ(take(), (std::vector<Record>{{Level::Warn, "fields cap=7 why=\"a \\\"b\\\" c\""}}));
}

// A namespace in memory that notes what it was asked.
struct NotingNamespace final : KvNamespace {
    // The transparent comparison lets find take a string_view without building a string for each
    // lookup.
    std::map<std::string, KvBytes, std::less<>> entries;
    uint32_t calls = 0;
    std::optional<uint32_t> asked_limit;
    // When set, get answers with this error. The other methods do not look at it.
    std::optional<KvError> fail;

    std::expected<std::optional<KvBytes>, KvError> get(std::string_view key) override {
        // Counted before the failure check, so calls is the number of requests that arrived and
        // not the number that succeeded.
        ++calls;
        if (fail) return std::unexpected(*fail);
        auto it = entries.find(key);
        // A missing key is a success that holds nothing, which is why such reads are counted as Ok
        // further down.
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
    std::expected<void, KvError> set(std::string_view key, std::span<const uint8_t> value) override {
        ++calls;
        entries.insert_or_assign(std::string(key), KvBytes(value.begin(), value.end()));
        return {};
    }
    std::expected<void, KvError> remove(std::string_view key) override {
        ++calls;
        if (auto it = entries.find(key); it != entries.end()) entries.erase(it);
        return {};
    }
    // Ignores the prefix and the entries. Its use is to note which limit got through, in
    // asked_limit.
    std::expected<std::vector<std::string>, KvError> list_keys(std::string_view, uint32_t limit) override {
        ++calls;
        asked_limit = limit;
        return std::vector<std::string>{};
    }
    std::optional<uint64_t> quota() const override { return std::nullopt; }
};


// Reads the reported table alone, not the one kept for looks.
uint64_t count(const RunHost& run, CallFamily f, CallOutcome o) { return run.stats.reported.cell(f, o).count; }

TEST(KvHost, TheThousandAndFirstCallIsRefusedWithoutReachingTheNamespace) {
    RunHost run;
    auto ns = std::make_shared<NotingNamespace>();
    run.kv = ns;
    // The key is absent, yet each get succeeds with an empty answer, so ASSERT_TRUE holds.
    for (int i = 0; i < 999; ++i)
        ASSERT_TRUE(kv::get(run, "k"));
    // Call 1,000 is the last one admitted. It is a set after 999 gets, so the cap is shared by all
    // kinds of kv call and not held per kind.
    ASSERT_TRUE(kv::set(run, "k", byte_view("v")));
    EXPECT_EQ(ns->calls, 1000u);
    const std::string cap = "kv_call_cap: at most 1000 kv calls per request";
    EXPECT_EQ(kv::get(run, "k").error(), cap);
    EXPECT_EQ(kv::remove(run, "k").error(), cap);
    EXPECT_EQ(kv::list_keys(run, "", 1).error(), cap);
    EXPECT_EQ(ns->calls, 1000u);
    // Refused calls move neither this counter nor the one in the namespace, but they do show up in
    // the statistics below as Refused.
    EXPECT_EQ(run.kv_calls, 1000u);
    EXPECT_EQ(ns->entries.at("k"), KvBytes{'v'});
    EXPECT_EQ(count(run, CallFamily::KvGet, CallOutcome::Refused), 1u);
    EXPECT_EQ(count(run, CallFamily::KvGet, CallOutcome::Ok), 999u);
    EXPECT_EQ(count(run, CallFamily::KvDelete, CallOutcome::Refused), 1u);
    EXPECT_EQ(count(run, CallFamily::KvList, CallOutcome::Refused), 1u);
}

TEST(KvHost, SizesAreCheckedBeforeTheDiskAndStillCountAgainstTheCap) {
    auto disk = FileDisk::open(std::nullopt, kMachineDiskQuota);
    ASSERT_TRUE(disk) << disk.error().text();
    RunHost run{.kv = std::make_shared<DiskNamespace>(*disk)};
    // Both sizes sit exactly on their limits and must pass; the pair below is one byte longer and
    // must not.
    const std::string key(512, 'k'), value(262'144, 'v');
    const std::string long_key(513, 'k'), long_value(262'145, 'v');
    const std::string key_text = "kv_key_too_large: keys are capped at 512 bytes";
    const std::string value_text = "kv_value_too_large: values are capped at 262144 bytes";

    ASSERT_TRUE(kv::set(run, key, byte_view(value)));
    EXPECT_EQ(kv::get(run, key).value(), KvBytes(value.begin(), value.end()));
    EXPECT_EQ(kv::set(run, long_key, byte_view("v")).error(), key_text);
    EXPECT_EQ(kv::set(run, "other", byte_view(long_value)).error(), value_text);
    // Key and value are both too long here, and the answer names the key, so the key is checked
    // first.
    EXPECT_EQ(kv::set(run, long_key, byte_view(long_value)).error(), key_text);
    EXPECT_EQ(kv::get(run, long_key).error(), key_text);
    EXPECT_EQ(kv::remove(run, long_key).error(), key_text);
    // The prefix of a listing is measured by the same limit as a key: 600 bytes are over 512.
    EXPECT_EQ(kv::list_keys(run, std::string(600, 'p'), 10).error(), key_text);
    // Two calls that went through and six that were refused for size. Unlike a refusal by the cap,
    // a refusal by size uses up a call.
    EXPECT_EQ(run.kv_calls, 8u);
    EXPECT_EQ((*disk)->key_count(), 1u);
    EXPECT_EQ(count(run, CallFamily::KvSet, CallOutcome::Refused), 3u);
    EXPECT_EQ(count(run, CallFamily::KvSet, CallOutcome::Ok), 1u);

    // The disk's own answers pass through unchanged.
    ASSERT_TRUE(kv::set(run, "b", byte_view("2")));
    ASSERT_TRUE(kv::set(run, "a", byte_view("1")));
    // Names come back in byte order, not in the order they were stored. Asking for 5,000 is no
    // error, as the limit is lowered on the way.
    EXPECT_EQ(kv::list_keys(run, "", 5000).value(), (std::vector<std::string>{"a", "b", key}));
    ASSERT_TRUE(kv::remove(run, "a"));
    // Removing a key that is not there is a success.
    ASSERT_TRUE(kv::remove(run, "absent"));
    EXPECT_EQ(kv::get(run, "a").value(), std::nullopt);
    // A limit of 0 means no keys at all; it does not stand for "no limit".
    EXPECT_EQ(kv::list_keys(run, "", 0).value(), std::vector<std::string>{});

    // With a quota of 4 bytes the value "va" would fit alone, but with its key it makes 3 + 2 = 5.
    // The refusal shows that keys count towards the quota.
    auto small = FileDisk::open(std::nullopt, 4);
    ASSERT_TRUE(small);
    RunHost tight{.kv = std::make_shared<DiskNamespace>(*small)};
    EXPECT_EQ(kv::set(tight, "key", byte_view("va")).error(), "kv_quota_exceeded: the service's storage quota is full");
    // A full quota is reported by the disk, not by the size checks, and still counts as Refused
    // rather than Error.
    EXPECT_EQ(count(tight, CallFamily::KvSet, CallOutcome::Refused), 1u);
}

TEST(KvHost, ListLimitsAreLoweredAndFailuresOfTheNamespaceAreErrors) {
    RunHost run;
    auto ns = std::make_shared<NotingNamespace>();
    run.kv = ns;
    // Anything above 1024 is lowered to 1024 without an error, and smaller values pass as they
    // are, 0 included.
    struct Case {
        uint32_t asked, passed;
    } cases[] = {{5000, 1024}, {1025, 1024}, {1024, 1024}, {7, 7}, {0, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(kv::list_keys(run, "p", c.asked));
        EXPECT_EQ(ns->asked_limit, c.passed);
    }

    // The provided several-key read asks once per key, in order.
    ns->entries["b"] = {'2'};
    const std::vector<std::string> keys = {"b", "none", "b"};
    // The repeated key gets an answer of its own, so results line up with the keys by position.
    EXPECT_EQ(ns->get_many(keys).value(),
              (std::vector<std::optional<KvBytes>>{KvBytes{'2'}, std::nullopt, KvBytes{'2'}}));

    ns->fail = KvError(KvError::Kind::Io, "the disk is gone");
    // One failing key fails the whole read; no partial list comes back.
    EXPECT_EQ(ns->get_many(keys).error(), *ns->fail);
    EXPECT_EQ(kv::get(run, "k").error(), "kv_io: the disk is gone");
    // An I/O failure is filed under Error, in contrast to the caps and quotas, which are filed
    // under Refused.
    EXPECT_EQ(count(run, CallFamily::KvGet, CallOutcome::Error), 1u);

    // A run without a namespace answers with an error instead of failing on the null pointer, and
    // these calls still use up the cap, as the count of 2 below shows.
    RunHost bare;
    EXPECT_EQ(kv::get(bare, "k").error(), "kv_io: no kv namespace attached to this run");
    EXPECT_EQ(kv::set(bare, "k", byte_view("v")).error(), "kv_io: no kv namespace attached to this run");
    EXPECT_EQ(count(bare, CallFamily::KvGet, CallOutcome::Error), 1u);
    EXPECT_EQ(count(bare, CallFamily::KvSet, CallOutcome::Error), 1u);
    EXPECT_EQ(bare.kv_calls, 2u);
}

TEST(CallStats, LatenciesLandInTheirBucketsAndLooksRecordNothing) {
    Clocked c;
    // Upper bounds belong to their bucket: 10 microseconds fall in bucket 0 and 11 in bucket 1.
    // Likewise 100,000 is still in bucket 11, and one more moves to bucket 12.
    struct Case {
        uint64_t us;
        size_t bucket;
    } cases[] = {{0, 0}, {10, 0}, {11, 1}, {25'001, 11}, {100'000, 11}, {100'001, 12}};
    for (const auto& k : cases) {
        RunHost run{.clocks = {c.clock}};
        // The start is counted back from the standing clock, so the measured time is exactly k.us.
        TraceStats::observe_call(run, CallFamily::MailSend, c.clock->mono - std::chrono::microseconds(k.us),
                                 CallOutcome::Trap);
        // An ordinary run writes the same entry to both tables.
        for (const auto* table : {&run.stats.reported, &run.stats.for_looks}) {
            const CallCell& cell = table->cell(CallFamily::MailSend, CallOutcome::Trap);
            EXPECT_EQ(cell.count, 1u) << k.us;
            EXPECT_EQ(cell.sum_us, k.us);
            EXPECT_EQ(cell.buckets[k.bucket], 1u) << k.us;
        }
    }
    // A start later than now counts as no time.
    TraceStats::observe_call(c.run, CallFamily::KvGet, c.clock->mono + 1s, CallOutcome::Ok);
    EXPECT_EQ(c.run.stats.reported.cell(CallFamily::KvGet, CallOutcome::Ok).buckets[0], 1u);
    EXPECT_EQ(c.run.stats.reported.cell(CallFamily::KvGet, CallOutcome::Ok).sum_us, 0u);

    // With in_look set, calls are still carried out or refused as usual, but neither table
    // changes, for_looks included.
    RunHost look{.in_look = true, .kv = std::make_shared<NotingNamespace>()};
    ASSERT_TRUE(kv::set(look, "k", byte_view("v")));
    EXPECT_EQ(kv::get(look, std::string(513, 'k')).error(), "kv_key_too_large: keys are capped at 512 bytes");
    TraceStats::observe_call(look, CallFamily::SurfacesNext, look.clocks.monotonic(), CallOutcome::Ok);
    EXPECT_EQ(look.stats.reported, CallStatsTable{});
    EXPECT_EQ(look.stats.for_looks, CallStatsTable{});

    EXPECT_EQ(family_name(CallFamily::KvGet), "kv.get");
    EXPECT_EQ(family_name(CallFamily::ProgramFsWrite), "program_fs.write");
    EXPECT_EQ(family_name(CallFamily::SurfacesNext), "surfaces.next");
}

TEST(TraceEvents, AHostEventIsMadeNowWithNoTrace) {
    // The event takes its time from the real wall clock, so it can only be held between a reading
    // before and one after.
    const uint64_t before = wall_clock::now_unix_ms();
    auto e = TraceEvent::host("k", {{"to", "notes"}, {"bytes", "12"}});
    const uint64_t after = wall_clock::now_unix_ms();
    EXPECT_EQ(e.source, "host");
    EXPECT_EQ(e.kind, "k");
    EXPECT_EQ(e.trace, "");
    EXPECT_EQ(e.fields, (TraceFields{{"to", "notes"}, {"bytes", "12"}}));
    EXPECT_GE(e.at_unix_ms, before);
    EXPECT_LE(e.at_unix_ms, after);

    TraceBuffer buffer;
    buffer.push(e);
    // A buffer made without ids has empty ones, and pushing an event does not fill them in.
    EXPECT_EQ(buffer.ids().trace, "");
    EXPECT_EQ(buffer.ids().run, "");
    EXPECT_EQ(buffer.drain(5), std::vector<TraceEvent>{e});
    // Draining takes events out, so a second drain finds none.
    EXPECT_TRUE(buffer.drain(5).empty());
}

// Guests calling the bodies through the job worlds' linkers.
class JobGuest : public ::testing::Test {
  protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests may use h without
    // checking it.
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        h = *e;
    }
    // Instantiates a component with the linker it is given, so a test picks the world by picking
    // the linker. Failures come back as errors for the caller to report.
    wasm::Result<wasm::canon::Instance> start(wasm::Store& store, const wasm::canon::Linker& linker,
                                              const wasm::canon::Component& c) {
        auto pre = linker.instantiate_pre(c);
        if (!pre) return std::unexpected(pre.error());
        // Fuel and the epoch deadline are set before instantiate, so both are in place by the time
        // guest code can run.
        if (auto ok = store.set_fuel(10'000'000); !ok) return std::unexpected(ok.error());
        store.set_epoch_deadline(1'000'000);
        return pre->instantiate(store);
    }
    std::shared_ptr<WorkloadEngine> h;
};

TEST_F(JobGuest, ClockAndKeyValueCallsReachTheRunHost) {
    auto clock = std::make_shared<FakeClock>();
    // The host moves into the store while the test keeps its own pointer to the clock, and so can
    // still move time after the guest has started.
    wasm::Store store(h->engine, RunHost{.clocks = {clock}});
    auto inst = start(store, h->workload_linker, testing::guest(h->engine, "clock_spin"));
    ASSERT_TRUE(inst) << inst.error().text();
    clock->mono += 7ms;
    const auto three = Val::u32(3);
    auto sum = inst->func(store, "spin")->call(store, std::span(&three, 1));
    ASSERT_TRUE(sum) << sum.error().text();
    // 3 times 7 ms: the fake clock does not advance while the guest runs.
    EXPECT_EQ(sum->as_u64(), 21u);

    auto disk = FileDisk::open(std::nullopt, kMachineDiskQuota);
    ASSERT_TRUE(disk);
    // Written straight to the disk, around the run host, so it does not show up in kv_calls below.
    ASSERT_TRUE((*disk)->set("greeting", byte_view("hello")));
    wasm::Store kv_store(h->engine, RunHost{.kv = std::make_shared<DiskNamespace>(*disk)});
    // From here inst belongs to kv_store. An instance works only with the store it was made in, so
    // the two have to change together.
    inst = start(kv_store, h->hosted_service_linker, testing::guest(h->engine, "kv_echo"));
    ASSERT_TRUE(inst) << inst.error().text();
    auto run = inst->func(kv_store, "run");
    ASSERT_TRUE(run) << run.error().text();
    for (auto [key, want] : {std::pair{"greeting", Val::ok(Val::bytes({'h', 'e', 'l', 'l', 'o'}))},
                             std::pair{"absent", Val::err(Val::string("the key is absent"))}}) {
        // Takes the bytes up to the terminating zero, which would otherwise become part of the
        // key.
        const auto input = Val::bytes({key, key + std::strlen(key)});
        auto out = run->call(kv_store, std::span(&input, 1));
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(*out, want) << out->render();
    }
    RunHost& host = *kv_store.data<RunHost>();
    EXPECT_EQ(host.kv_calls, 2u);
    // The guest turned the absent key into an error of its own, but for the host that read
    // succeeded, so both count as Ok.
    EXPECT_EQ(count(host, CallFamily::KvGet, CallOutcome::Ok), 2u);

    // A machine stores into the same disk.
    auto setter = testing::component(
        "kv-set",
        testing::core(R"(
  (data (i32.const 200) "stored")
  (func (export "run") (result i32)
    (call $set (i32.const 200) (i32.const 3) (i32.const 203) (i32.const 3) (i32.const 128)) (i32.const 128)))",
                      R"((import "obrix:net/kv@0.1.0" "set" (func $set (param i32 i32 i32 i32 i32))))"),
        R"(
world kv-set {
    import obrix:net/kv@0.1.0;
    export run: func() -> result<_, string>;
})");
    // The guest keeps "stored" at address 200 and passes two slices of it: 3 bytes from 200 as the
    // key "sto" and 3 bytes from 203 as the value "red". The result is written at 128, and run
    // returns that address.
    auto c = wasm::canon::Component::compile(h->engine, setter);
    ASSERT_TRUE(c) << c.error().text();
    // A new host and namespace over the same disk: the counters start at zero, while the stored
    // keys are shared.
    wasm::Store machine(h->engine, RunHost{.kv = std::make_shared<DiskNamespace>(*disk)});
    inst = start(machine, h->machine_linker, *c);
    ASSERT_TRUE(inst) << inst.error().text();
    auto out = inst->func(machine, "run")->call(machine, {});
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, Val::ok()) << out->render();
    EXPECT_EQ((*disk)->get("sto"), KvBytes({'r', 'e', 'd'}));
    EXPECT_EQ(count(*machine.data<RunHost>(), CallFamily::KvSet, CallOutcome::Ok), 1u);
}

TEST_F(JobGuest, AGuestsLogCallsCountOnItsRunHost) {
    auto logs = testing::component(
        "log-level", testing::core(R"(
  (func (export "run") (param i32) (call $log (local.get 0) (i32.const 0) (i32.const 4))))",
                                   R"((import "obrix:net/logging@0.1.0" "log" (func $log (param i32 i32 i32))))"));
    // The guest passes its parameter on as the level and logs the 4 bytes at address 0.
    auto c = wasm::canon::Component::compile(h->engine, logs);
    ASSERT_TRUE(c) << c.error().text();
    wasm::Store store(h->engine, RunHost{});
    auto inst = start(store, h->machine_linker, *c);
    ASSERT_TRUE(inst) << inst.error().text();
    auto run = inst->func(store, "run");
    ASSERT_TRUE(run) << run.error().text();
    // Four levels at 4 bytes each give the 16 bytes checked below; every level is charged alike.
    for (uint32_t level = 0; level < 4; ++level) {
        const auto v = Val::u32(level);
        auto done = run->call(store, std::span(&v, 1), {});
        ASSERT_TRUE(done) << done.error().text();
    }
    EXPECT_EQ(store.data<RunHost>()->log_calls, 4u);
    EXPECT_EQ(store.data<RunHost>()->log_bytes, 16u);
}

} // namespace
} // namespace zemlar_workload
