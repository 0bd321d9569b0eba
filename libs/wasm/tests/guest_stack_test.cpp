// What the host sees of a running guest: its call stack from an epoch
// callback or a host function, the module and place of each frame, typed
// reasons carried by errors, and fuel and deadlines the host changes mid-run.

#include "wasm/linker.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace wasm;
using wasm::test::wat;

namespace {

// Runs small guest modules on a real engine and compares what the host sees during a call with
// positions and counts known beforehand. The fixture ties one engine, store and linker together;
// host functions must be defined before a module that imports them is loaded, because the linker
// resolves imports at instantiation. A callback or `probe` fills `sampled` while the guest is
// still on the stack, and the test reads it once the call has returned. The epoch moves only
// inside a `tick` host function, so deadlines are counted in guest calls and no result depends on
// a clock.
struct GuestStackFixture {
    explicit GuestStackFixture(Config c = {.epoch_interruption = true}) : engine(c), store(engine), linker(engine) {}
    Module compile(const std::string& text) {
        auto m = Module::compile(engine, wat(text));
        // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that
        // yields a value. The error text is built only when the check fails, so `m.error()` is not
        // touched on success.
        EXPECT_TRUE(m.has_value()) << m.error().text();
        return m.value_or(Module(nullptr));
    }
    Instance load(const Module& m) {
        auto i = linker.instantiate(store, m);
        EXPECT_TRUE(i.has_value()) << i.error().text();
        return i.value_or(Instance());
    }
    // "host" "tick" advances the engine's epoch; "host" "probe" samples the stack.
    void define_host() {
        // The lambda keeps `this`, so the fixture must stay at the same address and outlive calls
        // into the guest. A failed ASSERT here leaves `define_host` alone; the test that called it
        // carries on.
        ASSERT_TRUE(linker.func_new("host", "tick", {}, [this](Caller&, auto, auto) -> Result<void> {
            engine.increment_epoch();
            return {};
        }));
        // The guest is suspended in its call to `probe` at this point, so its frames are still
        // live. The host function adds no frame of its own to the sample: the innermost entry is
        // the guest function that called it.
        ASSERT_TRUE(linker.func_new("host", "probe", {}, [this](Caller& c, auto, auto) -> Result<void> {
            sampled = c.store().backtrace();
            return {};
        }));
    }
    // Declared ahead of the store and the linker because both are constructed from it: members are
    // initialised in declaration order and destroyed in reverse.
    Engine engine;
    Store store;
    Linker linker;
    std::vector<BacktraceFrame> sampled;
};

std::vector<std::string> names(const std::vector<BacktraceFrame>& frames) {
    std::vector<std::string> out;
    for (const auto& f : frames) out.push_back(f.name);
    return out;
}

// Same layout as `Other` on purpose: a payload lookup that went by content or size instead of type
// would confuse the two.
struct Stop {
    int code = 0;
};
struct Other {
    int code = 0;
};

// main → work → leaf; leaf either spins (the epoch callback samples it) or
// asks the host to sample.
constexpr const char* kChain = R"((module
    (import "host" "tick" (func $tick))
    (import "host" "probe" (func $probe))
    (func $leaf (param $spin i32)
      (if (local.get $spin) (then (loop $again (br $again))) (else (call $probe))))
    (func $work (param i32) (call $tick) (call $leaf (local.get 0)))
    (func $main (export "main") (param i32) (call $work (local.get 0)))))";

TEST(GuestStack, SampledInsideTheGuestInnermostFirst) {
    for (Config config : {Config{.epoch_interruption = true}, Config{.consume_fuel = true, .epoch_interruption = true}}) {
        for (bool from_callback : {true, false}) {
            SCOPED_TRACE(fmt::format("fuel {}, from the {}", config.consume_fuel,
                                     from_callback ? "epoch callback" : "host function"));
            GuestStackFixture f(config);
            f.define_host();
            Module m = f.compile(kChain);
            Instance inst = f.load(m);
            if (config.consume_fuel) {
            // Enough that the fuel does not run out first: the callback case must end with
            // Interrupt, not OutOfFuel.
            ASSERT_TRUE(f.store.set_fuel(1'000'000));
        }
            EXPECT_TRUE(f.store.backtrace().empty());
            // `work` ticks once before it calls `leaf`, so a deadline one tick away has passed by
            // the time `leaf` runs, and the callback finds all three functions on the stack.
            f.store.set_epoch_deadline(1);
            f.store.epoch_deadline_callback([&](Store& s) -> Result<EpochUpdate> {
                // In the host function case a deadline check may still land here. Granting 1,000
                // more ticks lets the guest go on to `probe` instead of being stopped.
                if (!from_callback) return EpochUpdate::continue_for(1'000);
                f.sampled = s.backtrace();
                return EpochUpdate::stop();
            });
            // The flag doubles as the guest's `$spin` argument: true becomes 1 and `leaf` loops
            // until the callback stops it, false becomes 0 and `leaf` calls `probe` and returns.
            auto r = inst.get_func("main")->call(f.store, {Value::i32(from_callback)});
            if (from_callback) {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().trap_kind(), TrapKind::Interrupt);
            } else {
                ASSERT_TRUE(r) << r.error().text();
            }
            EXPECT_EQ(names(f.sampled), (std::vector<std::string>{"leaf", "work", "main"}));
            std::vector<uint32_t> indexes;
            for (const auto& frame : f.sampled) {
                EXPECT_EQ(frame.module_id, m.id());
                EXPECT_TRUE(frame.func_offset.has_value());
                indexes.push_back(frame.func_index);
            }
            // Imported functions come first in the index space: `tick` is 0 and `probe` is 1, so
            // `leaf`, `work` and `main` are 2, 3 and 4.
            EXPECT_EQ(indexes, (std::vector<uint32_t>{2, 3, 4}));
            // The same places a trap there would name.
            if (from_callback) {
                const auto& trapped = r.error().backtrace();
                ASSERT_EQ(trapped.size(), f.sampled.size());
                for (size_t i = 0; i < trapped.size(); ++i) EXPECT_EQ(trapped[i].code_offset, f.sampled[i].code_offset);
            }
            // Nothing runs once the call is over.
            EXPECT_TRUE(f.store.backtrace().empty());
        }
    }
}

TEST(GuestStack, DeepRecursionKeepsTheInnermostFrames) {
    GuestStackFixture f;
    f.define_host();
    Instance inst = f.load(f.compile(R"((module
        (import "host" "tick" (func $tick))
        (func $down (param i32)
          (if (local.get 0)
            (then (call $down (i32.sub (local.get 0) (i32.const 1))))
            (else (call $tick) (loop $again (br $again)))))
        (func $main (export "main") (call $down (i32.const 99)))))"));
    // The guest ticks only in the deepest frame, where the argument has counted down from 99 to 0,
    // so the deadline cannot pass while the recursion is still growing.
    f.store.set_epoch_deadline(1);
    f.store.epoch_deadline_callback([&](Store& s) -> Result<EpochUpdate> {
        f.sampled = s.backtrace();
        return EpochUpdate::stop();
    });
    ASSERT_FALSE(inst.get_func("main")->call(f.store, {}));
    // 100 frames of `down` under `main`: the 64 innermost, where the spin is first.
    ASSERT_EQ(f.sampled.size(), 64u);
    // `main` is the 101st frame from the inside, so the cut at 64 drops it along with the 36
    // outermost frames of `down`.
    for (const auto& frame : f.sampled) EXPECT_EQ(frame.name, "down");
    // Frame 0 stands in the endless loop, while the frames above it wait at the recursive call.
    // Frames 1 to 63 therefore share one offset, which differs from that of frame 0.
    EXPECT_NE(f.sampled[0].code_offset, f.sampled[1].code_offset);
    EXPECT_EQ(f.sampled[1].code_offset, f.sampled[63].code_offset);
}

TEST(GuestStack, UnnamedFunctionsAppearByIndex) {
    GuestStackFixture f;
    f.define_host();
    Instance inst = f.load(f.compile(R"((module
        (import "host" "probe" (func $probe))
        (func (call $probe))
        (func $main (export "main") (call 1))))"));
    ASSERT_TRUE(inst.get_func("main")->call(f.store, {}));
    // The import takes index 0, so the nameless function is 1, which is also how `main` calls it.
    EXPECT_EQ(names(f.sampled), (std::vector<std::string>{"func[1]", "main"}));
}

// The offset of the first byte of `opcode` in the only function body of
// `bytes`, and that body's start (its locals, past its size).
struct BodyPlace {
    uint32_t body = 0, instr = 0;
};
BodyPlace find_in_body(const std::vector<uint8_t>& bytes, uint8_t opcode) {
    // Reads an unsigned LEB128 number and moves `at` past it: seven bits per byte, lowest first,
    // with the top bit set while more follow. The bytes 0x80 0x01 give 0 | 1 << 7 = 128.
    // `bytes.at` throws if the input ends early.
    auto leb = [&](size_t& at) {
        uint32_t v = 0;
        for (int shift = 0;; shift += 7) {
            uint8_t b = bytes.at(at++);
            v |= uint32_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
    };
    // Skips the four magic bytes and the four version bytes that open a wasm binary; sections
    // follow.
    size_t at = 8;
    while (at < bytes.size()) {
        uint8_t id = bytes[at++];
        uint32_t size = leb(at);
        // Section 10 is the code section. Others are stepped over by their declared size without a
        // look inside.
        if (id != 10) {
            at += size;
            continue;
        }
        EXPECT_EQ(leb(at), 1u);
        leb(at); // the body's size
        // Taken before the local groups are read, because function offsets count from the locals
        // and not from the first instruction.
        BodyPlace place{uint32_t(at), 0};
        uint32_t groups = leb(at);
        at += groups * 2; // one count byte and one type each, for these small bodies
        while (bytes.at(at) != opcode) ++at;
        // The scan compares raw bytes and does not decode instructions, so an immediate equal to
        // `opcode` would match too early. A new case needs a body in which the opcode's first
        // appearance is the instruction itself.
        place.instr = uint32_t(at);
        return place;
    }
    ADD_FAILURE() << "no code section";
    return {};
}

TEST(Frames, PlaceTheTrapInsideItsFunction) {
    struct Case {
        const char* body;
        uint8_t opcode;
        TrapKind kind;
    };
    const Case cases[] = {
        {"(drop (i32.div_u (i32.const 1) (local.get 0)))", 0x6e, TrapKind::IntegerDivideByZero},
        {"(local i64 f32) (local.set 1 (i64.const 7)) (nop) (unreachable)", 0x00, TrapKind::Unreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        GuestStackFixture f(Config{});
        auto bytes = wat(std::string(R"((module (func (export "f") (param i32) )") + c.body + "))");
        BodyPlace place = find_in_body(bytes, c.opcode);
        auto compiled = Module::compile(f.engine, bytes);
        ASSERT_TRUE(compiled) << compiled.error().text();
        // A module loaded back from its serialised form places it alike.
        auto serialised = compiled->serialize();
        ASSERT_TRUE(serialised) << serialised.error().text();
        auto loaded = Module::deserialize(f.engine, *serialised);
        ASSERT_TRUE(loaded) << loaded.error().text();
        // Loading gives the module an identity of its own, so the frames below must name the
        // module that ran, not the one it was serialised from.
        EXPECT_NE(loaded->id(), compiled->id());
        for (const Module* m : {&*compiled, &*loaded}) {
            Instance inst = f.load(*m);
            // Zero is the divisor in the first case; the second body traps whatever the argument.
            auto r = inst.get_func("f")->call(f.store, {Value::i32(0)});
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().trap_kind(), c.kind);
            ASSERT_EQ(r.error().backtrace().size(), 1u);
            const BacktraceFrame& frame = r.error().backtrace()[0];
            EXPECT_EQ(frame.code_offset, place.instr);
            // For the division: one byte for zero local groups, two for `i32.const 1`, two for
            // `local.get 0`, so 5. For `unreachable`: five bytes of locals, two each for
            // `i64.const 7` and `local.set 1`, one for `nop`, so 10.
            EXPECT_EQ(frame.func_offset, place.instr - place.body);
            EXPECT_EQ(frame.module_id, m->id());
        }
    }
}

TEST(Frames, ModuleIdentityIsPerCompiledModule) {
    GuestStackFixture f(Config{});
    const std::string text = R"((module (func $boom (export "boom") (unreachable))))";
    Module a = f.compile(text);
    Module b = f.compile(text);
    EXPECT_NE(a.id(), b.id());
    EXPECT_EQ(Module(a).id(), a.id());
    std::vector<uint64_t> seen;
    // `a` is instantiated twice to show that two instances of one module report the same id, while
    // `b`, compiled from identical text, reports another.
    for (const Module* m : {&a, &a, &b}) {
        Instance inst = f.load(*m);
        auto r = inst.get_func("boom")->call(f.store, {});
        ASSERT_FALSE(r);
        ASSERT_FALSE(r.error().backtrace().empty());
        seen.push_back(r.error().backtrace()[0].module_id);
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{a.id(), a.id(), b.id()}));
}

TEST(Payloads, FoundAgainThroughTheCallAndItsContext) {
    GuestStackFixture f;
    f.define_host();
    Instance inst = f.load(f.compile(kChain));
    f.store.set_epoch_deadline(1);
    f.store.epoch_deadline_callback([](Store&) -> Result<EpochUpdate> {
        // An error returned by the callback ends the call as a HostError trap wrapped around it.
        // The message and payload stay reachable through that trap, and the guest's backtrace is
        // added.
        return std::unexpected(Error("the worker was cancelled").with_payload(Stop{2}));
    });
    auto r = inst.get_func("main")->call(f.store, {Value::i32(1)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().trap_kind(), TrapKind::HostError);
    EXPECT_EQ(r.error().innermost().message(), "the worker was cancelled");
    EXPECT_EQ(names(r.error().backtrace()), (std::vector<std::string>{"leaf", "work", "main"}));
    // Wraps a copy, so `r.error()` stays without the context and the loop can check the same
    // lookups on both forms.
    Error wrapped = Error(r.error()).context("run worker");
    for (const Error* e : {&r.error(), &wrapped}) {
        ASSERT_NE(e->find_payload<Stop>(), nullptr) << e->text();
        EXPECT_EQ(e->find_payload<Stop>()->code, 2);
        EXPECT_EQ(e->find_payload<Other>(), nullptr);
        EXPECT_EQ(e->trap_kind(), TrapKind::HostError);
    }
    // The trap layer between the context and the original error adds no words of its own to the
    // text.
    EXPECT_EQ(wrapped.text(), "run worker: the worker was cancelled");
}

TEST(Payloads, AbsentOrOutermostFirst) {
    EXPECT_EQ(Error("plain").find_payload<Stop>(), nullptr);
    EXPECT_EQ(Error::trap(TrapKind::Interrupt).context("run worker").find_payload<Stop>(), nullptr);
    Error inner = Error("deadline").with_payload(Stop{1});
    Error outer = Error(inner).into_trap(TrapKind::HostError).context("run worker").with_payload(Stop{3});
    ASSERT_NE(outer.find_payload<Stop>(), nullptr);
    // The chain holds two `Stop` values, 1 on the innermost error and 3 on the outermost layer.
    // The search runs from the outside in, so 3 hides 1.
    EXPECT_EQ(outer.find_payload<Stop>()->code, 3);
    EXPECT_EQ(std::move(outer).context("again").find_payload<Stop>()->code, 3);
    // A copy shares the value, and giving the copy another one leaves the first alone.
    Error copy = inner.with_payload(Other{4});
    // The new payload takes the place of the copied one on that layer, so the copy no longer
    // answers for `Stop`.
    EXPECT_EQ(copy.find_payload<Stop>(), nullptr);
    EXPECT_EQ(copy.find_payload<Other>()->code, 4);
    EXPECT_EQ(inner.find_payload<Stop>()->code, 1);
}

// After a host call the guest runs on exactly the fuel the host left it:
// as many turns as a fresh call given that fuel.
TEST(HostControl, FuelSetByAHostFunctionIsWhatTheGuestHasLeft) {
    for (Config config : {Config{.consume_fuel = true}, Config{.consume_fuel = true, .epoch_interruption = true}}) {
        SCOPED_TRACE(fmt::format("epochs {}", config.epoch_interruption));
        GuestStackFixture f(config);
        ASSERT_TRUE(f.linker.func_new("host", "refuel", {}, [](Caller& caller, auto, auto) {
            // Replaces what is left of the caller's fuel and does not add to it, which is what
            // makes the counts below comparable.
            return caller.set_fuel(5'000);
        }));
        Instance inst = f.load(f.compile(R"((module (import "host" "refuel" (func $refuel))
            (global $turns (export "turns") (mut i32) (i32.const 0))
            (func $spin (export "spin")
              (loop $again
                (global.set $turns (i32.add (global.get $turns) (i32.const 1)))
                (br $again)))
            (func (export "run") (call $refuel) (call $spin))))"));
        // The handle refers to the instance's own global, so `set` and `get` here act on the
        // counter the guest increments.
        Global turns = std::get<Global>(*inst.get_export("turns"));
        auto turns_on = [&](const char* func, uint64_t fuel) {
            EXPECT_TRUE(turns.set(Value::i32(0)));
            EXPECT_TRUE(f.store.set_fuel(fuel));
            auto r = inst.get_func(func)->call(f.store, {});
            // A call that returned normally would give an empty optional, which fails the
            // comparison without reading an error that isn't there.
            EXPECT_EQ(r ? std::nullopt : r.error().trap_kind(), TrapKind::OutOfFuel);
            EXPECT_EQ(*f.store.fuel(), 0u);
            return turns.get().as_i32();
        };
        int32_t fresh = turns_on("spin", 5'000);
        // Guards the next comparison: two calls that both stopped at once would also be equal.
        EXPECT_GT(fresh, 100);
        // `run` starts with 200 times the fuel; if any of the remainder survived the host call,
        // the guest would make more turns than the fresh one.
        EXPECT_EQ(turns_on("run", 1'000'000), fresh);
    }
}

// The guest ticks the epoch once a turn and counts its turns.
constexpr const char* kTicking = R"((module
    (import "host" "tick" (func $tick))
    (global $turns (export "turns") (mut i32) (i32.const 0))
    (func (export "run")
      (loop $again
        (global.set $turns (i32.add (global.get $turns) (i32.const 1)))
        (call $tick)
        (br $again)))))";

TEST(HostControl, TheEpochCallbackDecidesTheNextDeadlineAndFuel) {
    for (Config config : {Config{.epoch_interruption = true}, Config{.consume_fuel = true, .epoch_interruption = true}}) {
        SCOPED_TRACE(fmt::format("fuel {}", config.consume_fuel));
        GuestStackFixture f(config);
        f.define_host();
        Instance inst = f.load(f.compile(kTicking));
        if (config.consume_fuel) {
            ASSERT_TRUE(f.store.set_fuel(1'000'000));
        }
        // Three ticks more after the first callback, then stop.
        std::vector<uint64_t> epochs;
        f.store.set_epoch_deadline(1);
        f.store.epoch_deadline_callback([&](Store& s) -> Result<EpochUpdate> {
            epochs.push_back(s.engine().epoch());
            // The count includes the epoch just pushed, so the first two calls extend and the
            // third stops. Extensions run from the current epoch: 1, then 1 + 3 = 4, then 4 + 3 =
            // 7. With one tick a turn, that also makes seven turns.
            return epochs.size() < 3 ? EpochUpdate::continue_for(3) : EpochUpdate::stop();
        });
        auto r = inst.get_func("run")->call(f.store, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trap_kind(), TrapKind::Interrupt);
        EXPECT_EQ(epochs, (std::vector<uint64_t>{1, 4, 7}));
        EXPECT_EQ(inst.get_export("turns") ? std::get<Global>(*inst.get_export("turns")).get().as_i32() : -1, 7);
        if (!config.consume_fuel) continue;

        // A callback that takes the fuel away: the guest ends the turn whose
        // head already paid, and stops.
        ASSERT_TRUE(f.store.set_fuel(1'000'000));
        ASSERT_TRUE(std::get<Global>(*inst.get_export("turns")).set(Value::i32(0)));
        // Deadlines are relative: the epoch already stands at 7 from the first run, so this one
        // falls at 8, after the first tick of the new call.
        f.store.set_epoch_deadline(1);
        f.store.epoch_deadline_callback([](Store& s) -> Result<EpochUpdate> {
            EXPECT_TRUE(s.set_fuel(0));
            // Moves the deadline far off, so that the missing fuel and not the epoch ends the
            // call.
            return EpochUpdate::continue_for(1'000);
        });
        r = inst.get_func("run")->call(f.store, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().trap_kind(), TrapKind::OutOfFuel);
        // Turn 1 ticks past the deadline. The callback empties the fuel at the head of turn 2,
        // which has been paid for and completes; the head of turn 3 cannot pay.
        EXPECT_EQ(std::get<Global>(*inst.get_export("turns")).get().as_i32(), 2);
    }
}

// A host function that moves the deadline: the guest runs to the new one.
TEST(HostControl, ADeadlineSetByAHostFunctionHolds) {
    GuestStackFixture f;
    ASSERT_TRUE(f.linker.func_new("host", "tick", {}, [&f](Caller& c, auto, auto) -> Result<void> {
        f.engine.increment_epoch();
        // Moves the deadline one tick before the old one at 3 would fall. The new one is 2 + 5 =
        // 7, so the callback must see 7 alone, and a guest still holding the old deadline would
        // report 3.
        if (f.engine.epoch() == 2) c.store().set_epoch_deadline(5);
        return {};
    }));
    Instance inst = f.load(f.compile(kTicking));
    std::vector<uint64_t> epochs;
    f.store.set_epoch_deadline(3);
    f.store.epoch_deadline_callback([&](Store& s) -> Result<EpochUpdate> {
        epochs.push_back(s.engine().epoch());
        return EpochUpdate::stop();
    });
    ASSERT_FALSE(inst.get_func("run")->call(f.store, {}));
    EXPECT_EQ(epochs, (std::vector<uint64_t>{7}));
}

} // namespace
