/*
 * Checks how a memory account decides on each growth and what it leaves in the counters it shares
 * with other accounts. A growth is measured against the account's own limits, then against a
 * lender for what it borrows or reserves, and against a pool where there is one. A refusal must
 * leave those counters as they were, and dropping an account must give its shares back. The last
 * tests drive the same account through the limiter, first directly and then from a running guest.
 */
#include "zemlar-workload/memory_account.hpp"

#include "components.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/run_state.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace zemlar_workload {
namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// A plain copy of the lender's counters, so that one comparison checks all four. They are loaded
// one after another, so the copy is only consistent while no other thread is growing an account.
struct LenderFigures {
    uint64_t in_use, lent, lent_outside_mode_2, own_reserved_total;
    friend bool operator==(const LenderFigures&, const LenderFigures&) = default;
};
LenderFigures figures(const MemoryLender& l) {
    return {l.in_use.load(), l.lent.load(), l.lent_outside_mode_2.load(), l.own_reserved_total.load()};
}

// Without a lender or a pool the account is held to its own figures alone. Limits are in bytes.
MemoryAccount account(uint8_t mode, uint64_t own, uint64_t ceiling, uint64_t borrow_cap,
                      std::shared_ptr<MemoryLender> lender = nullptr,
                      std::shared_ptr<SharedMemoryPool> pool = nullptr) {
    MemoryAccount a;
    a.mode = mode;
    a.own_limit = own;
    a.ceiling = ceiling;
    a.borrow_cap = borrow_cap;
    a.lender = std::move(lender);
    a.shared_pool = std::move(pool);
    return a;
}

// The own allowance is 64 MiB, the ceiling 128 and the cap 32. 100 MiB needs 36 borrowed and fails
// on the cap although the lender has plenty. 96 MiB needs exactly 32, which passes when 32 are
// free and finds the lender busy when 16 are. One byte past the ceiling would break the cap as
// well, yet reports OverRunLimit, so the ceiling is judged first.
TEST(MemoryAccount, BorrowingBeyondTheOwnAllowanceIsBoundedByTheCapAndTheLender) {
    struct Case {
        const char* name;
        uint64_t lender_capacity;
        uint64_t desired;
        bool accepted;
        MemoryRefusal reason;
        uint64_t borrowed;
    } cases[] = {
        {"36 MiB over a cap of 32", 1024 * MiB, 100 * MiB, false, MemoryRefusal::LenderRefuses, 0},
        {"32 MiB with 32 free", 32 * MiB, 96 * MiB, true, MemoryRefusal::None, 32 * MiB},
        {"32 MiB with 16 free", 16 * MiB, 96 * MiB, false, MemoryRefusal::LenderBusy, 0},
        {"within the own allowance", 0, 64 * MiB, true, MemoryRefusal::None, 0},
        {"past the ceiling", 1024 * MiB, 128 * MiB + 1, false, MemoryRefusal::OverRunLimit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lender = std::make_shared<MemoryLender>(c.lender_capacity);
        auto a = account(MemoryAccount::kBorrowBeyondOwn, 64 * MiB, 128 * MiB, 32 * MiB, lender);
        EXPECT_EQ(a.grow(0, c.desired), c.accepted);
        EXPECT_EQ(a.refused, !c.accepted);
        EXPECT_EQ(a.refusal_reason, c.reason);
        EXPECT_EQ(a.borrowed, c.borrowed);
        EXPECT_EQ(a.held, c.accepted ? c.desired : 0);
        // The own 64 MiB never show here: in this mode only the borrowed part is taken from the
        // lender.
        EXPECT_EQ(figures(*lender), (LenderFigures{c.borrowed, c.borrowed, c.borrowed, 0}));
    }
}

TEST(MemoryAccount, ShrinkingCountsAsNothingAndANoLendingAccountIgnoresTheLender) {
    auto lender = std::make_shared<MemoryLender>(1024 * MiB);
    auto pool = std::make_shared<SharedMemoryPool>(1024 * MiB);
    auto a = account(MemoryAccount::kBorrowBeyondOwn, 64, 64, 0, lender, pool);
    // From 10 to 8 is accepted, but it neither lowers held nor touches the pool or the lender.
    EXPECT_TRUE(a.grow(10, 8));
    EXPECT_EQ(a.held, 0u);
    EXPECT_EQ(pool->in_use, 0u);
    EXPECT_EQ(figures(*lender), (LenderFigures{0, 0, 0, 0}));

    // The ceiling and the cap are both 256 MiB, yet the account stops at its own 64: without
    // lending neither widens the limit.
    auto hard = account(MemoryAccount::kNoLending, 64 * MiB, 256 * MiB, 256 * MiB, lender);
    EXPECT_TRUE(hard.grow(0, 64 * MiB));
    EXPECT_FALSE(hard.grow(64 * MiB, 64 * MiB + 1));
    EXPECT_EQ(hard.refusal_reason, MemoryRefusal::OverRunLimit);
    EXPECT_EQ(hard.held, 64 * MiB);
    EXPECT_EQ(hard.peak, 64 * MiB);
    EXPECT_EQ(figures(*lender), (LenderFigures{0, 0, 0, 0}));

    // A sum past 2^64 is refused, not wrapped.
    EXPECT_FALSE(hard.grow(0, kMax));
    // Wrapped, 64 MiB plus 2^64 - 1 would come to 64 MiB - 1, which is within the limit and would
    // have been accepted.
    EXPECT_EQ(hard.held, 64 * MiB);
}

TEST(MemoryAccount, ReservingTheOwnAllowanceTakesItFromTheLenderAndARefusalGivesItBack) {
    auto lender = std::make_shared<MemoryLender>(64 * MiB);
    auto first = account(MemoryAccount::kReserveOwn, 64 * MiB, 64 * MiB, 0, lender);
    EXPECT_TRUE(first.grow(0, 64 * MiB));
    EXPECT_EQ(first.own_reserved, 64 * MiB);
    EXPECT_EQ(figures(*lender), (LenderFigures{64 * MiB, 0, 0, 64 * MiB}));

    // Nothing is left for a second account's own allowance.
    auto second = account(MemoryAccount::kReserveOwn, 64 * MiB, 64 * MiB, 0, lender);
    // The first account has reserved all 64 MiB of the lender, so even one byte is refused.
    EXPECT_FALSE(second.grow(0, 1));
    EXPECT_EQ(second.refusal_reason, MemoryRefusal::LenderBusy);
    EXPECT_EQ(figures(*lender), (LenderFigures{64 * MiB, 0, 0, 64 * MiB}));

    // The own part fits, the borrowing does not: both are undone.
    auto tight = std::make_shared<MemoryLender>(80 * MiB);
    // 100 MiB is 64 of its own plus 36 borrowed. The own part fits in 80 and leaves 16, too few
    // for the 36, though ceiling and cap would both allow it.
    auto a = account(MemoryAccount::kReserveOwn, 64 * MiB, 128 * MiB, 64 * MiB, tight);
    EXPECT_FALSE(a.grow(0, 100 * MiB));
    EXPECT_EQ(a.refusal_reason, MemoryRefusal::LenderBusy);
    EXPECT_EQ(figures(*tight), (LenderFigures{0, 0, 0, 0}));
    EXPECT_EQ(a.own_reserved, 0u);
    EXPECT_EQ(a.held, 0u);
    // Borrowing in mode 2 is lent, but not outside mode 2.
    EXPECT_TRUE(a.grow(0, 72 * MiB));
    // 72 MiB is 64 reserved plus 8 lent. It fits only because the refusal left nothing behind:
    // with 64 still reserved, 16 would be free.
    EXPECT_EQ(figures(*tight), (LenderFigures{72 * MiB, 8 * MiB, 0, 64 * MiB}));
}

TEST(MemoryAccount, AccountsOnOnePoolShareItsCapacityAndGiveBackWhenDropped) {
    auto pool = std::make_shared<SharedMemoryPool>(100 * MiB);
    auto lender = std::make_shared<MemoryLender>(1024 * MiB);
    auto first = account(MemoryAccount::kNoLending, 80 * MiB, 0, 0, nullptr, pool);
    EXPECT_TRUE(first.grow(0, 60 * MiB));
    {
        auto second = account(MemoryAccount::kBorrowBeyondOwn, 16 * MiB, 80 * MiB, 64 * MiB, lender, pool);
        EXPECT_TRUE(second.grow(0, 30 * MiB));
        // 20 MiB more would keep within the ceiling of 80 and the cap of 64, but would bring the
        // pool to 110 of 100. A full pool is reported as OverRunLimit, too.
        EXPECT_FALSE(second.grow(30 * MiB, 50 * MiB));
        EXPECT_EQ(second.refusal_reason, MemoryRefusal::OverRunLimit);
        EXPECT_EQ(second.pool_share, 30 * MiB);
        EXPECT_EQ(pool->in_use, 90 * MiB);
        // 30 MiB less the own 16 leaves 14 borrowed; the refused growth added nothing to it.
        EXPECT_EQ(figures(*lender), (LenderFigures{14 * MiB, 14 * MiB, 14 * MiB, 0}));
    }
    EXPECT_EQ(first.held, 60 * MiB);
    // The end of the block dropped the second account, which gave back its 30 MiB of the pool and
    // the 14 it had borrowed. The peaks stay.
    EXPECT_EQ(pool->in_use, 60 * MiB);
    EXPECT_EQ(pool->peak_in_use, 90 * MiB);
    EXPECT_EQ(figures(*lender), (LenderFigures{0, 0, 0, 0}));
    EXPECT_EQ(lender->peak_in_use, 14 * MiB);
}

TEST(MemoryAccount, AccountsOnManyThreadsLoseNoUpdateOfTheSharedCounters) {
    // Room for exactly 3,000 of the 4,000 growths: the rest are refused.
    auto lender = std::make_shared<MemoryLender>(3000 * 1024);
    // Each growth of 2048 bytes borrows 1024 beyond the own 1024. The pool has room for all 4,000,
    // so any refusal comes from the lender.
    auto pool = std::make_shared<SharedMemoryPool>(4000 * 2048);
    std::atomic<int> accepted{0};
    {
        // The accounts are kept until the figures are read. One dropped earlier would free room
        // for another growth, and the count would no longer be exactly 3,000. Each thread fills
        // its own vector, so push_back needs no lock.
        std::vector<std::vector<MemoryAccount>> held(4);
        std::vector<std::thread> threads;
        for (auto& mine : held)
            threads.emplace_back([&, &mine = mine] {
                for (int i = 0; i < 1000; ++i) {
                    auto a = account(MemoryAccount::kBorrowBeyondOwn, 1024, 4096, 4096, lender, pool);
                    if (a.grow(0, 2048)) ++accepted;
                    // The moved-from account is destroyed on every turn; it must not give back the
                    // share that has gone with the move.
                    mine.push_back(std::move(a));
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(accepted, 3000);
        EXPECT_EQ(figures(*lender), (LenderFigures{3000 * 1024, 3000 * 1024, 3000 * 1024, 0}));
        EXPECT_EQ(lender->peak_in_use, 3000u * 1024);
        // The 1,000 refused accounts hold no share of the pool, although it had room for them.
        EXPECT_EQ(pool->in_use, 3000u * 2048);
    }
    EXPECT_EQ(figures(*lender), (LenderFigures{0, 0, 0, 0}));
    EXPECT_EQ(pool->in_use, 0u);
}

TEST(MemoryLimiter, TablesCountEightBytesAnElementAndOverflowSaturates) {
    EXPECT_EQ(table_bytes(100), 800u);
    // (2^61 - 1) * 8 is 2^64 - 8, the last product that fits; one element more would wrap to 0 and
    // pass as free.
    EXPECT_EQ(table_bytes((uint64_t(1) << 61) - 1), kMax - 7);
    EXPECT_EQ(table_bytes(uint64_t(1) << 61), kMax);

    MemoryLimiter limiter(account(MemoryAccount::kNoLending, 4096, 0, 0));
    EXPECT_TRUE(limiter.table_growing(100, 200, std::nullopt));
    EXPECT_EQ(limiter.account().held, 800u);
    EXPECT_FALSE(limiter.table_growing(200, uint64_t(1) << 61, std::nullopt));
    // Tables and memories draw on the same account: 800 bytes are held already, and 1,024 more
    // make 1,824.
    EXPECT_TRUE(limiter.memory_growing(0, 1024, uint64_t(65536)));
    EXPECT_EQ(limiter.account().held, 1824u);
    EXPECT_EQ(limiter.instances(), 8u);
    EXPECT_EQ(limiter.memories(), 4u);
    EXPECT_EQ(limiter.tables(), 4u);
}

TEST(MemoryLimiter, AGuestGrowingPastItsAllowanceGetsMinusOneAndGoesOn) {
    auto h = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
    ASSERT_TRUE(h) << h.error().text();
    auto bytes = testing::component("mem-grow", testing::core(R"(
  (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0))))"),
                                    R"(
world mem-grow {
    export grow: func(pages: u32) -> s32;
})");
    auto c = wasm::canon::Component::compile((*h)->engine, bytes);
    ASSERT_TRUE(c) << c.error().text();
    auto pre = (*h)->workload_linker.instantiate_pre(*c);
    ASSERT_TRUE(pre) << pre.error().text();

    wasm::Store store((*h)->engine, RunHost{});
    ASSERT_TRUE(store.set_fuel(1'000'000));
    store.set_epoch_deadline(1'000'000);
    // The one page the module starts with, one more, and no third.
    store.set_limiter(std::make_unique<MemoryLimiter>(account(MemoryAccount::kNoLending, 2 * 65536, 0, 0)));
    // The store owns the limiter. The cast holds because the line above has just put a
    // MemoryLimiter there.
    auto& limiter = static_cast<MemoryLimiter&>(*store.limiter());
    auto inst = pre->instantiate(store);
    ASSERT_TRUE(inst) << inst.error().text();
    // The limiter is set before instantiation, so the module's first page is counted.
    EXPECT_EQ(limiter.account().held, 65536u);
    auto grow = inst->func(store, "grow");
    ASSERT_TRUE(grow) << grow.error().text();
    const auto one = wasm::canon::Val::u32(1);
    auto out = grow->call(store, std::span(&one, 1));
    ASSERT_TRUE(out) << out.error().text();
    // memory.grow answers the size before the growth, in pages.
    EXPECT_EQ(out->as_s32(), 1);
    EXPECT_FALSE(limiter.account().refused);
    out = grow->call(store, std::span(&one, 1));
    ASSERT_TRUE(out) << out.error().text();
    // The refused growth reaches the guest as -1 while the call itself succeeds, so the guest
    // isn't trapped.
    EXPECT_EQ(out->as_s32(), -1);
    EXPECT_TRUE(limiter.account().refused);
    EXPECT_EQ(limiter.account().refusal_reason, MemoryRefusal::OverRunLimit);
    // The peak stays at the two pages held; the refused third was never counted.
    EXPECT_EQ(limiter.account().peak, 2 * 65536u);
}

} // namespace
} // namespace zemlar_workload
