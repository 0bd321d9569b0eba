// Hostile guests against a real engine: endless loops stopped by fuel and by
// epoch deadlines, unbounded recursion and host-guest ping-pong on small and
// large host stacks, and a memory bomb refused by the limiter.

#include "wasm/instance.hpp"
#include "wasm/tests/wat.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

using namespace wasm;
using wasm::test::wat;

namespace {

const char* kSpin = R"((module (func (export "spin") (loop (br 0)))))";

Instance make(Store& store, const std::string& text) {
    auto m = Module::compile(store.engine(), wat(text));
    EXPECT_TRUE(m.has_value()) << m.error().text();
    auto i = instantiate(store, *m, {});
    EXPECT_TRUE(i.has_value()) << i.error().text();
    return *i;
}

TEST(Hostile, EndlessLoopRunsOutOfFuel) {
    Engine engine(Config{.consume_fuel = true});
    Store store(engine);
    Instance inst = make(store, kSpin);
    ASSERT_TRUE(store.set_fuel(100'000));
    auto r = inst.get_func("spin")->call(store, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().trap_kind(), TrapKind::OutOfFuel);
    EXPECT_EQ(*store.fuel(), 0u);
}

// With epochs on too, the fuel runs out at the very same instruction, however
// many times the loop heads have looked at the epoch on the way.
TEST(Hostile, FuelRunsOutAtTheSameRoundWithEpochsOn) {
    const char* text = R"((module (global $n (mut i32) (i32.const 0))
        (func (export "spin") (loop (global.set $n (i32.add (global.get $n) (i32.const 1))) (br_if 0 (i32.const 1))))
        (func (export "rounds") (result i32) (global.get $n))))";
    std::vector<int32_t> rounds;
    for (bool epochs : {false, true}) {
        Engine engine(Config{.consume_fuel = true, .epoch_interruption = epochs});
        Store store(engine);
        store.set_epoch_deadline(1'000'000);
        Instance inst = make(store, text);
        ASSERT_TRUE(store.set_fuel(1'000'003));
        auto r = inst.get_func("spin")->call(store, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trap_kind(), TrapKind::OutOfFuel);
        EXPECT_EQ(*store.fuel(), 0u);
        ASSERT_TRUE(store.set_fuel(100));
        auto n = inst.get_func("rounds")->call(store, {});
        ASSERT_TRUE(n) << n.error().text();
        rounds.push_back((*n)[0].as_i32());
    }
    EXPECT_GT(rounds[0], 100'000);
    EXPECT_EQ(rounds[0], rounds[1]);
}

// The loop advances the epoch itself, one tick per round, so the stop can be
// checked by tick count: a deadline of N ticks ends the call at tick N, and a
// callback that extends it adds exactly its ticks.
TEST(Hostile, EndlessLoopStopsAtEpochDeadlineCountedInTicks) {
    for (bool fuel : {false, true}) {
        SCOPED_TRACE(fuel);
        Engine engine(Config{.consume_fuel = fuel, .epoch_interruption = true});
        auto module = Module::compile(engine, wat(R"((module (import "host" "tick" (func $tick))
        (func (export "spin") (loop (call $tick) (br 0)))))"));
        ASSERT_TRUE(module);
        struct Case {
            uint64_t deadline;
            std::vector<uint64_t> extensions; // what the callback grants, in turn, before it stops
            uint64_t ticks;
        };
        const Case cases[] = {{10, {}, 10}, {1, {}, 1}, {10, {5, 5}, 20}, {3, {1}, 4}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.deadline);
            Store store(engine);
            Func tick = store.create_func({}, [&](Caller&, auto, auto) -> Result<void> {
                engine.increment_epoch();
                return {};
            });
            std::vector<Extern> imports{tick};
            auto inst = instantiate(store, *module, imports);
            ASSERT_TRUE(inst);
            if (fuel) {
                ASSERT_TRUE(store.set_fuel(UINT64_MAX));
            }
            size_t granted = 0;
            if (!c.extensions.empty())
                store.epoch_deadline_callback([&](Store&) -> Result<EpochUpdate> {
                    if (granted == c.extensions.size()) return EpochUpdate::stop();
                    return EpochUpdate::continue_for(c.extensions[granted++]);
                });
            uint64_t start = engine.epoch();
            store.set_epoch_deadline(c.deadline);
            auto r = inst->get_func("spin")->call(store, {});
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().trap_kind(), TrapKind::Interrupt);
            EXPECT_EQ(engine.epoch() - start, c.ticks);
        }
    }
}

// With a ticker on another thread, the call still ends, and never before its ticks.
TEST(Hostile, EndlessLoopStopsWhenATickerReachesTheDeadline) {
    for (bool fuel : {false, true}) {
        SCOPED_TRACE(fuel);
        Engine engine(Config{.consume_fuel = fuel, .epoch_interruption = true});
        Store store(engine);
        if (fuel) {
            ASSERT_TRUE(store.set_fuel(UINT64_MAX));
        }
        Instance inst = make(store, kSpin);
        std::atomic<bool> done{false};
        uint64_t start = engine.epoch();
        store.set_epoch_deadline(5);
        std::thread ticker([&] {
            while (!done) {
                engine.increment_epoch();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        auto r = inst.get_func("spin")->call(store, {});
        uint64_t seen = engine.epoch() - start;
        done = true;
        ticker.join();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trap_kind(), TrapKind::Interrupt);
        EXPECT_GE(seen, 5u);
    }
}

TEST(Hostile, EpochCallbackErrorEndsTheCall) {
    Engine engine(Config{.epoch_interruption = true});
    Store store(engine);
    Instance inst = make(store, kSpin);
    store.set_epoch_deadline(0);
    store.epoch_deadline_callback([](Store&) -> Result<EpochUpdate> { return err("the kestrin was stopped"); });
    auto r = inst.get_func("spin")->call(store, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().innermost().message(), "the kestrin was stopped");
}

// Runs `fn` on a thread with the given stack size and waits for it.
template <class F> void on_thread_with_stack(size_t bytes, F fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t t;
    auto* heap = new F(std::move(fn)); // handed to the thread, which deletes it
    ASSERT_EQ(0, pthread_create(
                     &t, &attr,
                     [](void* p) -> void* {
                         std::unique_ptr<F> f(static_cast<F*>(p));
                         (*f)();
                         return nullptr;
                     },
                     heap));
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(Hostile, UnboundedRecursionTrapsOnAnyHostStack) {
    const char* text = R"((module
        (func $down (export "down") (param i32) (result i32)
          (i32.add (call $down (i32.add (local.get 0) (i32.const 1))) (i32.const 1)))))";
    Engine engine;
    auto module = Module::compile(engine, wat(text));
    ASSERT_TRUE(module);
    for (size_t stack : {size_t(8) << 20, size_t(256) << 10}) {
        std::optional<TrapKind> kind;
        std::string frame;
        on_thread_with_stack(stack, [&] {
            Store store(engine);
            auto inst = instantiate(store, *module, {});
            auto r = inst->get_func("down")->call(store, {Value::i32(0)});
            if (!r) {
                kind = r.error().trap_kind();
                if (!r.error().backtrace().empty()) frame = r.error().backtrace()[0].name;
            }
        });
        EXPECT_EQ(kind, TrapKind::StackOverflow) << "host stack " << stack;
        EXPECT_EQ(frame, "down");
    }
}

// Frames and call records share the guest stack: recursion through small
// frames goes deeper than through large ones, both stop with the overflow
// trap, and the store runs normally afterwards.
TEST(Hostile, FramesAndCallRecordsShareTheGuestStack) {
    const char* text = R"((module (global $depth (export "depth") (mut i32) (i32.const 0))
        (func $small (export "small")
          (global.set $depth (i32.add (global.get $depth) (i32.const 1))) (call $small))
        (func $large (export "large") (local i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64
                                            i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64 i64)
          (global.set $depth (i32.add (global.get $depth) (i32.const 1)))
          (local.set 31 (i64.const 1)) (call $large))
        (func (export "sum") (param i32 i32) (result i32) (i32.add (local.get 0) (local.get 1)))))";
    Engine engine;
    auto module = Module::compile(engine, wat(text));
    ASSERT_TRUE(module) << module.error().text();
    Store store(engine);
    auto inst = instantiate(store, *module, {});
    ASSERT_TRUE(inst);
    auto exported = inst->get_export("depth");
    ASSERT_TRUE(exported && std::holds_alternative<Global>(*exported));
    Global depth = std::get<Global>(*exported);
    std::map<std::string, int32_t> reached;
    for (const char* name : {"small", "large"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(depth.set(Value::i32(0)));
        auto r = inst->get_func(name)->call(store, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trap_kind(), TrapKind::StackOverflow);
        reached[name] = depth.get().as_i32();
        auto sum = inst->get_func("sum")->call(store, {Value::i32(2), Value::i32(3)});
        ASSERT_TRUE(sum) << sum.error().text();
        EXPECT_EQ((*sum)[0].as_i32(), 5);
    }
    // The default 512 KiB hold 65,536 slots: a call record takes three, and
    // the small frame little more.
    EXPECT_GT(reached["small"], 10'000);
    EXPECT_LT(reached["large"], reached["small"] / 4);
    EXPECT_GT(reached["large"], 1'000);
}

// Host import and guest export calling each other without end: each round
// takes native stack, so the depth is bounded by the thread's stack, not by a
// count, and the stack-overflow trap comes before the stack runs out.
TEST(Hostile, HostGuestPingPongStopsAtTheNativeStackLeft) {
    Engine engine;
    auto module = Module::compile(engine, wat(R"((module (import "host" "again" (func $again))
        (func (export "ping") (call $again))))"));
    ASSERT_TRUE(module);
    std::map<size_t, int> depth_reached;
    for (size_t stack : {size_t(32) << 10, size_t(256) << 10, size_t(8) << 20}) {
        std::optional<TrapKind> kind;
        int depth = 0;
        on_thread_with_stack(stack, [&] {
            Store store(engine);
            Func ping;
            Func again = store.create_func({}, [&](Caller& c, auto, auto) -> Result<void> {
                ++depth;
                auto r = ping.call(c.store(), {});
                if (!r) return std::unexpected(r.error());
                return {};
            });
            std::vector<Extern> imports{again};
            auto inst = instantiate(store, *module, imports);
            ping = *inst->get_func("ping");
            auto r = ping.call(store, {});
            if (!r) kind = r.error().trap_kind();
        });
        EXPECT_EQ(kind, TrapKind::StackOverflow) << "host stack " << stack;
        depth_reached[stack] = depth;
    }
    EXPECT_LT(depth_reached[size_t(32) << 10], depth_reached[size_t(256) << 10]);
    EXPECT_LT(depth_reached[size_t(256) << 10], depth_reached[size_t(8) << 20]);
    EXPECT_GT(depth_reached[size_t(8) << 20], 100); // far beyond any fixed count a small thread could afford
}

TEST(Hostile, MemoryBombIsRefusedByTheLimiter) {
    const char* text = R"((module (memory 1)
        (func (export "bomb") (result i32) (local i32)
          (loop $more
            (local.set 0 (memory.grow (i32.const 16)))
            (br_if $more (i32.ne (local.get 0) (i32.const -1))))
          (memory.size))))";
    Engine engine;
    Store store(engine);
    auto limits = std::make_unique<StoreLimits>();
    limits->memory_bytes = 64ull << 20;
    store.set_limiter(std::move(limits));
    Instance inst = make(store, text);
    auto r = inst.get_func("bomb")->call(store, {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_GT((*r)[0].as_i32(), 1000); // pages
    EXPECT_LE((*r)[0].as_i32(), 1024);
}

} // namespace
