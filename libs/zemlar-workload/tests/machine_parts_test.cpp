/*
 * Checks the building blocks around a machine one at a time, without booting a guest: limits and
 * console sizes, error wording, the output tail, call statistics, secret events, grant links,
 * offline back ends and id allocation. Expected values are written out as literals, so the exact
 * sentences, names and bucket positions are part of what is held fixed. Several tests put a
 * counter just below its largest value, because the totals must stop there instead of wrapping.
 * Where a test reuses one object, later expectations build on the earlier steps.
 */
#include "zemlar-workload/guest_error.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/machine_output.hpp"
#include "zemlar-workload/machine_stats.hpp"
#include "zemlar-workload/memory_account.hpp"
#include "zemlar-workload/messaging/bus_host.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/secrets/keeper.hpp"
#include "zemlar-workload/secrets/vault.hpp"
#include "zemlar-workload/shared_grant.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace zemlar_workload {
namespace {

using namespace std::chrono_literals;
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

TEST(LimitsEnv, TellsTheGuestItsLimitsInOrderWithTheQuotaOnlyAboveZero) {
    const LimitsEnv defaults = {{"VORTEL_MEMORY_BYTES", "268435456"},
                                {"VORTEL_FUEL_PER_CALL", "10000000000"},
                                {"VORTEL_DEADLINE_MS", "30000"},
                                {"VORTEL_KV_CALLS_PER_CALL", "1000"}};
    // A missing quota and a quota of zero look the same to the guest: the entry is left out, not
    // reported as 0. The entries are compared in sequence, so their order counts too.
    EXPECT_EQ(limits_env({}, std::nullopt), defaults);
    EXPECT_EQ(limits_env({}, 0), defaults);
    // One byte is already a quota, and its entry goes last.
    LimitsEnv one = defaults;
    one.emplace_back("VORTEL_DISK_QUOTA_BYTES", "1");
    EXPECT_EQ(limits_env({}, 1), one);

    // A limit that is set replaces its default, and one that is not keeps it: the key-value calls
    // stay at 1000 here.
    const WorkloadLimits set{.fuel_per_call = 7, .memory_bytes = 65536, .deadline_ms = 50};
    EXPECT_EQ(limits_env(set, 1'073'741'824), (LimitsEnv{{"VORTEL_MEMORY_BYTES", "65536"},
                                                         {"VORTEL_FUEL_PER_CALL", "7"},
                                                         {"VORTEL_DEADLINE_MS", "50"},
                                                         {"VORTEL_KV_CALLS_PER_CALL", "1000"},
                                                         {"VORTEL_DISK_QUOTA_BYTES", "1073741824"}}));
}

TEST(ConsoleSize, EachDimensionOutside2To1000FallsBackOnItsOwn) {
    // Both ends of the range are valid, so 2 and 1000 are kept while 1 and 1001 fall back. A bad
    // dimension does not spoil the other: 2x1 becomes 2x24 and 1001x30 becomes 80x30.
    struct Case {
        uint16_t cols, rows;
        ConsoleSize want;
    } cases[] = {
        {0, 24, {80, 24}}, {1001, 30, {80, 30}}, {2, 1, {2, 24}},         {1000, 1000, {1000, 1000}},
        {0, 0, {80, 24}},  {1000, 2, {1000, 2}}, {65535, 1001, {80, 24}}, {120, 0, {120, 24}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clamp_console(c.cols, c.rows), c.want) << c.cols << "x" << c.rows;
}

TEST(EpochTicks, AreTenMillisecondsEachRoundedDownAndNeverNone) {
    struct Case {
        uint32_t ms;
        uint64_t ticks;
    } cases[] = {{0, 1}, {5, 1}, {19, 1}, {25, 2}, {30'000, 3'000}};
    for (const auto& c : cases)
        EXPECT_EQ(epoch_ticks(c.ms), c.ticks) << c.ms;
}

TEST(GuestErrorWords, EachKindDisplaysItsFormWithItsTextUnchanged) {
    // The text is neither trimmed nor escaped: " busy " leaves two spaces after the colon, an
    // empty text leaves the prefix with its trailing space, and line breaks stay in place.
    const std::pair<GuestError, std::string_view> cases[] = {
        {GuestError::error(""), "guest error: "},
        {GuestError::error(" busy "), "guest error:  busy "},
        {GuestError::trapped("unreachable\n  at frame 2"), "guest trapped: unreachable\n  at frame 2"},
        {GuestError::fuel_exhausted(), "fuel exhausted"},
        {GuestError::timed_out(), "timed out"},
        {GuestError::memory_limit_exceeded(), "memory limit exceeded"},
        {GuestError::invalid_component("no exports"), "invalid component: no exports"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(BootFailure, SaysWhyWithTheFuelAndTheWholeMilliseconds) {
    // 1,999,600,000 ns is 1999.6 ms and is cut to 1999, not rounded to 2000. A slightly negative
    // duration is shown as 0 ms.
    const BootFailure f{GuestError::error("x"), 1'999'600'000ns, 1234};
    EXPECT_EQ(f.text(), "the machine did not boot: guest error: x (after 1234 fuel, 1999 ms)");
    const BootFailure none{GuestError::timed_out(), -5ns, 0};
    EXPECT_EQ(none.text(), "the machine did not boot: timed out (after 0 fuel, 0 ms)");
}

// The values wrap from 255 to 0, so a long run repeats every 256 bytes. Different starting values
// make two runs differ at each position, which exposes bytes taken from the wrong one.
std::vector<uint8_t> counting(size_t n, uint8_t from) {
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(OutputTail, KeepsTheNewest4096BytesOldestFirst) {
    OutputTail big;
    // A single append larger than the whole tail keeps its own last 4096 bytes, while total still
    // counts the full 10,000.
    const auto ten_thousand = counting(10'000, 0);
    big.append(ten_thousand);
    EXPECT_EQ(big.snapshot(), std::vector<uint8_t>(ten_thousand.end() - 4096, ten_thousand.end()));
    EXPECT_EQ(big.total(), 10'000u);

    OutputTail two;
    const auto first = counting(3000, 1), second = counting(3000, 7);
    two.append(first);
    two.append(second);
    // After two appends of 3000, the second is kept whole and 4096 - 3000 = 1096 bytes of the
    // first remain, placed before it.
    std::vector<uint8_t> want(first.end() - 1096, first.end());
    want.insert(want.end(), second.begin(), second.end());
    EXPECT_EQ(two.snapshot(), want);
    // A snapshot leaves the tail as it was, and later bytes keep wrapping.
    EXPECT_EQ(two.snapshot(), want);
    // Five more bytes push out exactly the five oldest, although the tail was already full and had
    // wrapped.
    two.append(counting(5, 200));
    want.erase(want.begin(), want.begin() + 5);
    auto five = counting(5, 200);
    want.insert(want.end(), five.begin(), five.end());
    EXPECT_EQ(two.snapshot(), want);

    OutputTail empty;
    EXPECT_TRUE(empty.snapshot().empty());
}

TEST(MachineOutput, NeverRefusesAWriteAndWordsItsOwnZeroesLimit) {
    auto tail = std::make_shared<OutputTail>();
    MachineOutput out(tail);
    // The write exceeds the 65,536 bytes that check_write offers and is still taken. The offer
    // does not shrink afterwards either, so a guest that prints a lot is never held up.
    ASSERT_TRUE(out.write(counting(70'000, 0)));
    EXPECT_EQ(out.check_write().value(), 65'536u);
    EXPECT_TRUE(out.flush());
    EXPECT_TRUE(out.ready());

    // Zeroes count as output like any other bytes: they push the earlier content out of the tail
    // and add to the total.
    ASSERT_TRUE(wasm::wasi::write_zeroes(out, 65'536));
    EXPECT_EQ(tail->snapshot(), std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(tail->total(), 70'000u + 65'536u);
    ASSERT_TRUE(wasm::wasi::write_zeroes(out, 0));

    // One byte past the offer is a trap, not a stream error the guest could handle. The unchanged
    // total shows that the request is refused as a whole, with no part of it written.
    auto over = wasm::wasi::write_zeroes(out, 65'537);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, wasm::wasi::StreamError::Kind::Trap);
    EXPECT_EQ(over.error().trap.trap_kind(), wasm::TrapKind::HostError);
    EXPECT_EQ(over.error().trap.message(), "cannot write more zeroes than `check_write` allows");
    EXPECT_EQ(tail->total(), 70'000u + 65'536u);

    // Other streams keep the runtime's own words.
    wasm::wasi::SinkOutput sink(std::make_shared<wasm::wasi::DiscardSink>());
    EXPECT_EQ(wasm::wasi::write_zeroes(sink, 65'537).error().trap.message(),
              "a write may not exceed the room check-write gave");
}

TEST(MachineStats, BooksEachExportByItsMillisecondsAndNeverALooksFuel) {
    // Bucket limits are inclusive: 5 ms still falls in bucket 2 and 5000 in bucket 11, while 5001
    // moves on to bucket 12. 0 and 1 ms share the first bucket.
    struct Case {
        uint64_t ms;
        size_t bucket;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {5, 2}, {1000, 9}, {5000, 11}, {5001, 12}};
    for (const auto& c : cases) {
        // Fresh statistics for each case, so the bucket sum below can show that exactly one bucket
        // was touched.
        auto stats = MachineStats::make({});
        stats.record(ExportKind::Exchange, c.ms, 10);
        // One record call must book into both tables alike, since they are kept separately.
        for (const ExportTable* t : {&stats.reported, &stats.for_looks}) {
            const ExportCell& cell = t->cell(ExportKind::Exchange);
            EXPECT_EQ(cell.count, 1u);
            EXPECT_EQ(cell.sum_ms, c.ms);
            EXPECT_EQ(cell.buckets[c.bucket], 1u) << c.ms;
            EXPECT_EQ(std::accumulate(cell.buckets.begin(), cell.buckets.end(), uint64_t(0)), 1u);
        }
    }

    auto stats = MachineStats::make({});
    // A look passes 999 fuel, but the reported table keeps just its count and time. The 7 ms go to
    // bucket 3, and other exports stay untouched.
    stats.record(ExportKind::Look, 7, 999);
    EXPECT_EQ(stats.reported.cell(ExportKind::Look).count, 1u);
    EXPECT_EQ(stats.reported.cell(ExportKind::Look).sum_ms, 7u);
    EXPECT_EQ(stats.reported.cell(ExportKind::Look).sum_fuel, 0u);
    EXPECT_EQ(stats.reported.cell(ExportKind::Look).buckets[3], 1u);
    EXPECT_EQ(stats.reported.cell(ExportKind::Boot), ExportCell{});

    // Adding 5 to a value one below the maximum would wrap round to 3. Time and fuel must stay at
    // the maximum instead, while the count goes on to 2.
    stats.record(ExportKind::Tick, kMaxU64 - 1, kMaxU64 - 1);
    stats.record(ExportKind::Tick, 5, 5);
    EXPECT_EQ(stats.for_looks.cell(ExportKind::Tick).sum_ms, kMaxU64);
    EXPECT_EQ(stats.for_looks.cell(ExportKind::Tick).sum_fuel, kMaxU64);
    EXPECT_EQ(stats.for_looks.cell(ExportKind::Tick).count, 2u);
    EXPECT_EQ(export_name(ExportKind::Boot), "boot");
    EXPECT_EQ(export_name(ExportKind::Tick), "tick");
}

TEST(TraceStatsMerge, AddsEveryOperationCellAndHoldsAtTheLargestValue) {
    CallStatsTable into, from;
    // The same operation on both sides, with times that fall in different buckets: the merged cell
    // has count 2, sum 50 and one entry each in buckets 1 and 2.
    into.add(CallFamily::KvGet, CallOutcome::Ok, 20);
    from.add(CallFamily::KvGet, CallOutcome::Ok, 30);
    // Present only in the source table, so the merged cell must come out equal to it.
    from.add(CallFamily::SurfacesNext, CallOutcome::Trap, 200'000);
    // Written straight into the cells, since reaching such values through add would take far too
    // many calls. In bucket 4, a plain addition of 2 to the maximum less one would wrap to 0.
    into.cells[size_t(CallFamily::MailSend)][0].sum_us = kMaxU64;
    from.cells[size_t(CallFamily::MailSend)][0].sum_us = kMaxU64;
    into.cells[size_t(CallFamily::MailSend)][0].buckets[4] = kMaxU64 - 1;
    from.cells[size_t(CallFamily::MailSend)][0].buckets[4] = 2;
    TraceStats::merge(into, from);

    const CallCell& kv = into.cell(CallFamily::KvGet, CallOutcome::Ok);
    EXPECT_EQ(kv.count, 2u);
    EXPECT_EQ(kv.sum_us, 50u);
    EXPECT_EQ(kv.buckets[1], 1u);
    EXPECT_EQ(kv.buckets[2], 1u);
    EXPECT_EQ(into.cell(CallFamily::SurfacesNext, CallOutcome::Trap),
              from.cell(CallFamily::SurfacesNext, CallOutcome::Trap));
    EXPECT_EQ(into.cells[size_t(CallFamily::MailSend)][0].sum_us, kMaxU64);
    EXPECT_EQ(into.cells[size_t(CallFamily::MailSend)][0].buckets[4], kMaxU64);
}

TEST(SecretTrace, NamesTheProgramAndTheSecretInAHostEvent) {
    RunHost run;
    run.trace = std::make_shared<TraceBuffer>();
    // An identity with an id is written as "catalog", the id in hyphenated hex and then the name.
    // Without an id it becomes "local" and the name, so the two kinds cannot be confused in a
    // trace.
    const ProgramIdentity catalog{std::array<uint8_t, 16>{0x12, 0x3e, 0x45, 0x67, 0xe8, 0x9b, 0x12, 0xd3, 0xa4, 0x56,
                                                          0x42, 0x66, 0x14, 0x17, 0x40, 0x00},
                                  "notes"};
    trace::secret_change(run, "secret.forget", catalog, "*");
    trace::secret_change(run, "secret.set", ProgramIdentity{std::nullopt, "ledger"}, "token");
    auto events = run.trace->drain(10);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].source, "host");
    EXPECT_EQ(events[0].kind, "secret.forget");
    EXPECT_EQ(events[0].trace, "");
    // The time is in milliseconds; a value in seconds would fall far below this bound.
    EXPECT_GT(events[0].at_unix_ms, 1'700'000'000'000u);
    EXPECT_EQ(events[0].fields,
              (TraceFields{{"program", "catalog 123e4567-e89b-12d3-a456-426614174000 notes"}, {"name", "*"}}));
    EXPECT_EQ(events[1].fields, (TraceFields{{"program", "local ledger"}, {"name", "token"}}));

    RunHost untraced;
    trace::secret_change(untraced, "secret.delete", catalog, "x"); // nothing to write into, and no failure
}

TEST(GrantLinks, StartWithNoGrantAndTheClientsOfAComputerThatReachesNone) {
    // A new link holds no grant yet still hands out a client, the same one each time, so callers
    // get a refusal in words instead of a null pointer.
    KeeperLink keeper;
    EXPECT_FALSE(keeper.reachable());
    EXPECT_FALSE(keeper.slot().held);
    auto client = keeper.get();
    ASSERT_TRUE(client);
    EXPECT_EQ(client, keeper.get());
    // An upper bound on the wait. The answer must arrive within it, and it is a refusal, not a
    // timeout.
    const WaitDeadline later = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto asked = client->ask(KeeperAsk{}, later).wait_until(later);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->error().text(), "keeper_unreachable: this computer cannot reach a keeper");

    VaultLink vault;
    EXPECT_FALSE(vault.get()->available());
    auto ran = vault.get()->ask(VaultRequest{}, later).wait_until(later);
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->error().text(), "vault_unreachable: this computer can't reach the sealed vault");

    // A slot is copied with its rungs and shares the grant's two handles.
    auto grant = std::make_shared<const Grant>(Grant{.is_signed = true});
    auto meter = std::make_shared<HostRecord>();
    GrantSlot slot = GrantSlot::of(GrantContext{grant, meter, {}});
    ASSERT_TRUE(slot.held);
    GrantSlot copy = slot.clone();
    EXPECT_TRUE(copy.held->rungs.empty());
    EXPECT_EQ(copy.held->grant, grant);
    EXPECT_EQ(copy.held->meter, meter);
    // The three owners are the local pointer, the slot and its copy: cloning shares the grant and
    // does not duplicate it.
    EXPECT_EQ(grant.use_count(), 3);
    EXPECT_FALSE(GrantSlot{}.clone().held);
    EXPECT_FALSE(GrantSlot::of(GrantContext{}).held);

    auto listed = std::make_shared<const Grant>(Grant{.rungs = {Rung{.name = "exec", .budget = {}}}});
    // The slot is moved into the link, so the number of owners stays at three until the next set
    // replaces it, leaving the local pointer and the copy.
    keeper.set(std::move(slot));
    keeper.set(GrantSlot::of(GrantContext{listed, meter, {}}));
    EXPECT_EQ(keeper.slot().held->rungs, listed->rungs);
    EXPECT_EQ(grant.use_count(), 2); // the replaced slot let go of the first grant
}

TEST(MachineBackEnds, AnswerWithTheirSentencesWhileTheComputerCarriesNothing) {
    auto source = empty_component_source();
    auto fetched = source->fetch("ab");
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().text(), "exec_unreachable: this machine cannot fetch programs");
    const std::array<uint8_t, 32> digest{};
    const std::vector<uint8_t> sig(64, 1);
    // The three ways to check a signature must refuse as well: a source that cannot fetch programs
    // must not vouch for one either.
    EXPECT_FALSE(source->verify("kid", sig, digest));
    EXPECT_FALSE(source->verify_on_grid("kid", sig, "grid", digest));
    EXPECT_FALSE(source->verify_claim("kid", sig, "123e4567-e89b-12d3-a456-426614174000", "notes", digest));

    EXPECT_EQ(no_topics()->refusal(), "bus_no_route: this computer can't carry topics");
    EXPECT_EQ(no_bus()->refusal(), "bus_cannot_seal: this computer has no sealed carrier");

    const MachineApps apps = MachineApps::make(source);
    // The lender starts with its whole capacity free. The figure equals the default memory limit
    // told to the guest, 256 MiB.
    EXPECT_EQ(apps.lender->capacity, 268'435'456u);
    EXPECT_EQ(apps.lender->in_use, 0u);
    EXPECT_EQ(apps.call_fuel, 4'000'000'000u);
    EXPECT_EQ(apps.calls_this_exchange, 0u);
    EXPECT_EQ(apps.source, source);
    EXPECT_TRUE(apps.apps.empty());
}

TEST(IdCounter, SkipsZeroAndEveryIdStillOpenWhenItWraps) {
    // The counter starts at the largest 32-bit id with id 1 still open. It hands out that id,
    // wraps, passes over 0 and the open 1, and returns 2.
    std::unordered_map<uint32_t, int> live = {{1, 0}};
    IdCounter ids(4'294'967'295u);
    EXPECT_EQ(ids.take_for(live), 4'294'967'295u);
    EXPECT_EQ(ids.take_for(live), 2u);
    // With 3 and 4 now open as well, the counter continues from 2 and has to step over both to
    // reach 5.
    live[3] = 0;
    live[4] = 0;
    EXPECT_EQ(ids.take_for(live), 5u);
    // A new counter knows nothing of ids handed out elsewhere and looks only at the map. 2 was
    // never entered there, so it is free.
    EXPECT_EQ(IdCounter().take_for(live), 2u);

    MachineServices services;
    services.services[7] = nullptr;
    // Removing an unknown id changes nothing, so the entry for 7 must still be there.
    services.remove(8);
    EXPECT_EQ(services.services.size(), 1u);
    services.remove(7);
    EXPECT_TRUE(services.services.empty());
}

TEST(AppStats, ReportsTheFiveFiguresOnlyOnceOneIsNotZero) {
    EXPECT_TRUE(AppStats{}.report().empty());
    // A single refusal is enough to report the whole set, zeroes included and in fixed order, so a
    // reader never has to guess whether a missing figure means zero.
    const AppStats one{.live = 0, .frames = 0, .frames_skipped = 0, .memory_bytes = 0, .refused = 1};
    EXPECT_EQ(one.report(), (std::vector<std::pair<std::string, uint64_t>>{{"apps.live", 0},
                                                                           {"apps.frames", 0},
                                                                           {"apps.frames_skipped", 0},
                                                                           {"apps.memory_bytes", 0},
                                                                           {"apps.refused", 1}}));
}

} // namespace
} // namespace zemlar_workload
