/*
 * Tests a digest-keyed list that drops its least recently used entry, and the component compiler
 * that uses such a cache. Each compile test gets its own engine from the fixture, so its counters
 * and cache start empty and exact numbers can be expected. A compile looks for the digest of the
 * bytes, runs a task when there is no entry, and stores only a component that compiled; the tests
 * follow this path through hits, broken bytes, a task that throws, two threads at once and a call
 * from a runtime worker.
 */
#include "zemlar-workload/caches.hpp"
#include "zemlar-workload/engine.hpp"

#include "components.hpp"

#include "base/rt.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zemlar_workload {
namespace {

Digest digest(uint8_t tag) {
    Digest d{};
    d.fill(tag);
    return d;
}

TEST(DigestList, KeepsTheMostRecentlyUsedFirstAndDropsTheLeast) {
    const Digest A = digest('A'), B = digest('B'), C = digest('C');
    DigestList<int> two(2);
    two.insert(A, 1);
    two.insert(B, 2);
    // This read is what decides the next eviction: it puts A in front of B, so inserting C into
    // the full list drops B.
    EXPECT_EQ(two.get(A), 1);
    two.insert(C, 3);
    EXPECT_EQ(two.order(), (std::vector<Digest>{C, A}));
    EXPECT_EQ(two.get(B), std::nullopt);
    EXPECT_EQ(two.order(), (std::vector<Digest>{C, A})); // a miss moves nothing

    // A hit at the last position comes to the front; a digest inserted again
    // holds the new value once and evicts nothing.
    EXPECT_EQ(two.get(A), 1);
    EXPECT_EQ(two.order(), (std::vector<Digest>{A, C}));
    two.insert(C, 30);
    EXPECT_EQ(two.order(), (std::vector<Digest>{C, A}));
    EXPECT_EQ(two.get(C), 30);

    DigestList<int> none(0);
    // A limit of zero is raised to one, so the newest entry is always held.
    EXPECT_EQ(none.limit(), 1u);
    none.insert(A, 1);
    none.insert(B, 2);
    EXPECT_EQ(none.order(), std::vector<Digest>{B});
}

class Compile : public ::testing::Test {
  protected:
    void SetUp() override {
        auto e = WorkloadEngine::build(EngineOptions::driver(2), base::rt::runtime());
        ASSERT_TRUE(e) << e.error().text();
        h = *e;
    }
    uint64_t stat(size_t c) const { return h->stats->get(c); }
    std::shared_ptr<WorkloadEngine> h;
};

TEST_F(Compile, AComponentIsCompiledOnceAndThenFoundByItsDigest) {
    auto bytes = testing::service();
    auto first = compile_component(*h, bytes);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->component) << first->component.error().text();
    EXPECT_EQ(first->digest, base::sha256(bytes));
    EXPECT_EQ(stat(EngineStats::ComponentMisses), 1u);
    EXPECT_EQ(stat(EngineStats::ComponentsCompiled), 1u);
    EXPECT_EQ(stat(EngineStats::ComponentHits), 0u);
    EXPECT_EQ(*h->compile_count, 1u);

    auto before = h->stats->snapshot();
    auto second = compile_component(*h, bytes);
    ASSERT_TRUE(second && second->component);
    EXPECT_EQ(second->component->data(), first->component->data()); // the same compiled component
    auto after = h->stats->snapshot();
    // Compares every counter, so a hit that also counted as a miss or added compile time would
    // fail here.
    for (size_t i = 0; i < EngineStats::kCounters; ++i)
        EXPECT_EQ(after[i] - before[i], i == EngineStats::ComponentHits ? 1u : 0u) << "counter " << i;
    EXPECT_EQ(*h->compile_count, 1u);
}

// The second round must miss again, which shows that the failure itself is not remembered. The
// outer result still succeeds and carries the digest; the compile error sits in its component
// member.
TEST_F(Compile, BrokenBytesFailEveryTimeAndAreNeverCached) {
    const std::vector<uint8_t> broken = {0x00, 0x61, 0x73, 0x6d, 0x0d, 0x00, 0x01, 0x00, 0x07};
    for (uint64_t round = 1; round <= 2; ++round) {
        auto out = compile_component(*h, broken);
        ASSERT_TRUE(out);
        ASSERT_FALSE(out->component);
        EXPECT_FALSE(chain_text(out->component.error()).empty());
        EXPECT_EQ(out->digest, base::sha256(broken));
        EXPECT_EQ(stat(EngineStats::ComponentMisses), round);
        EXPECT_EQ(stat(EngineStats::ComponentsCompiled), 0u);
        EXPECT_EQ(stat(EngineStats::CompileMillis), 0u);
        EXPECT_EQ(*h->compile_count, 0u);
    }
    EXPECT_EQ(h->component_cache->size(), 0u);
}

TEST_F(Compile, TwoThreadsCompilingOneNewComponentLeaveOneEntry) {
    auto bytes = testing::both();
    auto a = std::async(std::launch::async, [&] { return compile_component(*h, bytes); });
    auto b = std::async(std::launch::async, [&] { return compile_component(*h, bytes); });
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && ra->component && rb && rb->component);
    EXPECT_EQ(h->component_cache->size(), 1u);
    // Which thread finishes first is open, so the split between hits and misses is not fixed. Only
    // their sum is, one for each call.
    EXPECT_EQ(stat(EngineStats::ComponentHits) + stat(EngineStats::ComponentMisses), 2u);
}

TEST_F(Compile, AFailedCompileTaskIsAnErrorOfItsOwnAndLeavesNothingCached) {
    auto bytes = testing::service();
    h->compile_task_hook = [] { throw std::runtime_error("the task was cancelled"); };
    auto failed = compile_component(*h, bytes);
    // Here the outer result fails, unlike with broken bytes, because the task never gave a verdict
    // on the component.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "component compile task: the task was cancelled");
    EXPECT_EQ(h->component_cache->size(), 0u);
    EXPECT_EQ(*h->compile_count, 0u);

    // Without the hook the same bytes compile, so the failed task left nothing behind that blocks
    // a retry.
    h->compile_task_hook = {};
    auto compiled = compile_component(*h, bytes);
    ASSERT_TRUE(compiled && compiled->component) << (compiled ? compiled->component.error().message() : "");
    EXPECT_EQ(h->component_cache->size(), 1u);
}

TEST_F(Compile, OnlyBytesPastTheCallersShareAreLookedUpByTheTask) {
    // A data segment makes the component larger than the caller hashes.
    const std::string big(kHashedByCallerBytes, 'x');
    for (const auto& bytes : {testing::service(),
                              testing::component("handle-only", testing::core(std::string(testing::kHandleOnly) +
                                                                               "(data (i32.const 1024) \"" + big + "\")"))}) {
        int tasks = 0;
        // The hook refers to this round's counter, so each round sets a new one before it
        // compiles.
        h->compile_task_hook = [&] { ++tasks; };
        ASSERT_TRUE(compile_component(*h, bytes));
        const uint64_t hits = stat(EngineStats::ComponentHits);
        ASSERT_TRUE(compile_component(*h, bytes));
        EXPECT_EQ(stat(EngineStats::ComponentHits), hits + 1);
        // The second call is a hit for both sizes. Small bytes are hashed by the caller and found
        // without a task, which leaves the count at 1; larger ones need a task even to be looked
        // up, which makes 2.
        EXPECT_EQ(tasks, bytes.size() > kHashedByCallerBytes ? 2 : 1) << bytes.size() << " bytes";
    }
}

TEST_F(Compile, ARuntimeWorkerIsRefusedBecauseCompilingBlocks) {
    auto bytes = testing::service();
    std::promise<std::string> answer;
    base::rt::runtime().post([&] {
        auto out = compile_component(*h, bytes);
        answer.set_value(out ? std::string("compiled") : out.error().text());
    });
    auto f = answer.get_future();
    // The wait has a limit so that a worker that blocks fails the test instead of hanging it.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), "rt_worker_blocked: Compiling a component was asked for on an obrix-rt worker; it blocks, so it "
                       "runs on the caller's own thread, never on the runtime's");
    EXPECT_EQ(*h->compile_count, 0u);
}

} // namespace
} // namespace zemlar_workload
