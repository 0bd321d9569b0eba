/*
 * Links small components against host definitions and checks what a caller sees, both on success
 * and in the exact wording of errors. The tests follow one path: definitions go into a Linker,
 * instantiate_pre matches them to the component's imports without a store, and instantiate then
 * makes an instance inside a Store, whose exports are looked up and called. Link errors surface at
 * instantiate_pre, lookup errors at func_index or func, and traps at call. An instance works only
 * with the store it was made in, while the engine, component and pre-instantiation can serve many
 * stores. Later tests cover fuel, epochs, threads, and the origin and payload of traps.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace wasm::canon {
namespace {

using testing::load;

// The reactor fixture: imports `log: func(msg: string)`, exports
// `test:reactor/adder@0.1.0` (add, greet) and `version`.
struct Reactor {
    // Declared first because the component and the linker below are both built from it.
    Engine engine;
    Component component = load(engine, "reactor.wasm", true);
    Linker linker{engine};
    // Filled by the `log` callback, which captures `this`. A Reactor must therefore stay where it
    // is while its linker, or a copy of that linker, is in use.
    std::vector<std::string> logged;

    Reactor() {
        auto ok = linker.root().func("log", {{{"msg", Type::string()}}, std::nullopt},
                                     [this](CallContext&, std::span<Val> args, std::span<Val>) -> Result<void> {
                                         logged.push_back(args[0].as_string());
                                         return {};
                                     });
        EXPECT_TRUE(ok);
    }
};

TEST(Linker, CallsExportsAndHostImportsOfTheReactor) {
    Reactor r;
    // Import matching happens here, once. The later instantiate needs just a store.
    auto pre = r.linker.instantiate_pre(r.component);
    ASSERT_TRUE(pre) << pre.error().text();
    Store store(r.engine);
    auto inst = pre->instantiate(store);
    ASSERT_TRUE(inst) << inst.error().text();

    auto add = inst->func(store, "test:reactor/adder@0.1.0", "add");
    ASSERT_TRUE(add) << add.error().text();
    // `add` takes one parameter, a record of two u32 fields, so a single Val is passed and not
    // two.
    Val pair = Val::record({Val::u32(40), Val::u32(2)});
    auto sum = add->call(store, std::span(&pair, 1));
    ASSERT_TRUE(sum) << sum.error().text();
    EXPECT_EQ(*sum, Val::u32(42));

    auto greet = inst->func(store, "test:reactor/adder@0.1.0", "greet");
    ASSERT_TRUE(greet);
    // Two separate parameters, a string and an enum given by its case index. Index 1 is the second
    // case.
    Val args[] = {Val::string("Ada"), Val::enum_(1)};
    auto g = greet->call(store, args);
    ASSERT_TRUE(g) << g.error().text();
    EXPECT_EQ(*g, Val::ok(Val::string("Ada")));
    // `add` ran before this without logging, so the single entry comes from `greet`.
    EXPECT_EQ(r.logged, std::vector<std::string>{"Ada"});

    auto version = inst->func(store, "version");
    ASSERT_TRUE(version);
    auto v = version->call(store, {});
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, Val::tuple({Val::u16(1), Val::u16(2)}));
}

TEST(Linker, LinkFailuresUseTheRuntimeSentences) {
    Engine engine;
    Linker empty(engine);
    auto reactor = load(engine, "reactor.wasm", true);
    // instantiate_pre is enough to provoke a link error; no store is needed.
    auto r = empty.instantiate_pre(reactor);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "component imports function `log`, but a matching implementation was not found in the linker");

    auto counters = load(engine, "resources.wasm", true);
    r = empty.instantiate_pre(counters);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "component imports instance `test:res/counters@0.1.0`, but a matching implementation was not found in the linker");

    // Present, but with another type: the sentence, then why.
    Linker wrong(engine);
    // Defining `log` with the wrong type succeeds, since the linker doesn't yet know which
    // component it will serve. The mismatch appears when the import is matched.
    ASSERT_TRUE(wrong.root().func("log", {{{"msg", Type::u32()}}, std::nullopt},
                                  [](CallContext&, std::span<Val>, std::span<Val>) -> Result<void> { return {}; }));
    r = wrong.instantiate_pre(reactor);
    ASSERT_FALSE(r);
    // message() gives the outer sentence alone and innermost() the deepest cause. Checking them
    // apart pins the wording of both.
    EXPECT_EQ(r.error().message(), "component imports function `log`, but a matching implementation was not found in the linker");
    EXPECT_EQ(r.error().innermost().message(), "type mismatch with parameter `msg`: expected string, found u32");
}

// The host offers one version, 0.2.12. It serves the first component but not an import of 0.3.0,
// because under semver a change of the minor number is incompatible while the major is 0.
TEST(Linker, InterfaceVersionsMatchBySemver) {
    Engine engine;
    auto v020 = load(engine, "ver020.wasm");
    auto v030 = load(engine, "ver030.wasm");
    Linker linker(engine);
    auto api = *linker.instance("test:ver/api@0.2.12");
    ASSERT_TRUE(api.func("ping", {{}, Type::u32()}, [](CallContext&, std::span<Val>, std::span<Val> r) -> Result<void> {
        r[0] = Val::u32(12);
        return {};
    }));
    Store store(engine);
    auto inst = linker.instantiate(store, v020);
    ASSERT_TRUE(inst) << inst.error().text();
    // The value 12 is made up by the host function above, so getting it back proves that the
    // import reached that definition.
    EXPECT_EQ(*inst->func(store, "run")->call(store, {}), Val::u32(12));

    auto r = linker.instantiate_pre(v030);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "component imports instance `test:ver/api@0.3.0`, but a matching implementation was not found in the linker");
}

TEST(Linker, ExportLookupsUseTheRuntimeSentences) {
    Reactor r;
    auto pre = *r.linker.instantiate_pre(r.component);
    // Three ways to miss: a name that isn't exported, a name that is an instance and not a
    // function, and a name absent from inside an instance.
    EXPECT_EQ(pre.func_index("nope").error().text(), "no export `nope` found");
    EXPECT_EQ(pre.func_index("test:reactor/adder@0.1.0").error().text(), "export `test:reactor/adder@0.1.0` is not a function");
    EXPECT_EQ(pre.func_index("test:reactor/adder@0.1.0", "sub").error().text(), "no export `sub` found");
    // Same parameter name and result as the real `add`, but the parameter is a plain u32 instead
    // of a record, so the parameter is what gets reported.
    FuncType want{{{"p", Type::u32()}}, Type::u32()};
    auto bad = pre.func_index("test:reactor/adder@0.1.0", "add", &want);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "type-checking export func `add`");
    EXPECT_NE(bad.error().text().find("type mismatch with parameter `p`"), std::string::npos) << bad.error().text();

    // Types are compared by structure: this record is built here on its own and matches because
    // its fields have the same names, order and types.
    FuncType good{{{"p", Type::record({{"a", Type::u32()}, {"b", Type::u32()}})}}, Type::u32()};
    auto idx = pre.func_index("test:reactor/adder@0.1.0", "add", &good);
    ASSERT_TRUE(idx) << idx.error().text();
    Store store(r.engine);
    auto inst = *pre.instantiate(store);
    Val p = Val::record({Val::u32(1), Val::u32(2)});
    // The index was found without a store and is used here with an instance made afterwards.
    EXPECT_EQ(*inst.func(store, *idx)->call(store, std::span(&p, 1)), Val::u32(3));
    // typed_func looks up and checks in one step, and must give the same outer message as
    // func_index did with `want`.
    auto typed = inst.typed_func(store, "test:reactor/adder@0.1.0", "add", want);
    ASSERT_FALSE(typed);
    EXPECT_EQ(typed.error().message(), "type-checking export func `add`");
    EXPECT_TRUE(inst.typed_func(store, "test:reactor/adder@0.1.0", "add", good));
    // An instance of another store is refused.
    Store other(r.engine);
    // The index is still valid here. The refusal comes from pairing the instance with a store it
    // wasn't made in.
    EXPECT_EQ(inst.func(other, *idx).error().text(), "object used with the wrong store");
}

// Covers a component that imports a whole core module: absent, then defined and carried over by a
// linker copy, then defined without the needed export.
TEST(Linker, CoreModulesDefinedUnderAName) {
    Engine engine;
    auto component = load(engine, "modules.wasm");
    // (module (func (export "double") (param i32) (result i32) (i32.shl (local.get 0) (i32.const 1))))
    auto module = [&] {
        // The module's binary form, matching the text above. Shifting left by one doubles the
        // argument, so 21 gives 42 at the end of this part.
        static const uint8_t bytes[] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x06, 0x01, 0x60, 0x01, 0x7f,
                                        0x01, 0x7f, 0x03, 0x02, 0x01, 0x00, 0x07, 0x0a, 0x01, 0x06, 0x64, 0x6f, 0x75, 0x62,
                                        0x6c, 0x65, 0x00, 0x00, 0x0a, 0x09, 0x01, 0x07, 0x00, 0x20, 0x00, 0x41, 0x01, 0x74,
                                        0x0b};
        return *wasm::Module::compile(engine, bytes);
    };
    Linker linker(engine);
    auto r = linker.instantiate_pre(component);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "component imports core module `helper`, but a matching implementation was not found in the linker");

    ASSERT_TRUE(linker.module("helper", module()));
    // Copies carry the module; one per worker, as a program image needs.
    Linker copy = linker;
    Store store(engine);
    auto inst = copy.instantiate(store, component);
    ASSERT_TRUE(inst) << inst.error().text();
    Val x = Val::u32(21);
    EXPECT_EQ(*inst->func(store, "double")->call(store, std::span(&x, 1)), Val::u32(42));

    // A module without the export the component declares is refused when linking.
    static const uint8_t empty[] = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
    Linker other(engine);
    // Registering a module under the name succeeds whatever it exports. What the component
    // requires of it is compared in instantiate_pre.
    ASSERT_TRUE(other.module("helper", *wasm::Module::compile(engine, empty)));
    r = other.instantiate_pre(component);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().innermost().message(), "the core module has no export `double`");
}

TEST(Linker, AsyncComponentsAreRecognisedNotRun) {
    Engine engine;
    // Compiles directly instead of through load(), which would throw and lose the error object
    // this test inspects.
    auto c = Component::compile(engine, testing::read_bytes(testing::fixture("async.wasm", true)));
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().text().find("async feature"), std::string::npos) << c.error().text();
}

TEST(Linker, CopiesAreIndependent) {
    Reactor r;
    // The copy already contains `log`, which is why it can link the reactor below without any
    // further function.
    Linker copy = r.linker;
    ASSERT_TRUE(copy.instance("extra:pkg/iface@1.0.0"));
    // `log` is already defined and shadowing wasn't allowed, so a second definition is refused,
    // even with a different type.
    EXPECT_FALSE(r.linker.root().func("log", {{}, std::nullopt},
                                      [](CallContext&, std::span<Val>, std::span<Val>) -> Result<void> { return {}; }));
    auto pre = copy.instantiate_pre(r.component);
    ASSERT_TRUE(pre) << pre.error().text();
}

TEST(Linker, FuelAppliesInsideExports) {
    Config config;
    // Set before the engine is built, because the engine takes its configuration at construction.
    config.consume_fuel = true;
    Engine engine(config);
    auto component = load(engine, "reactor.wasm", true);
    Linker linker(engine);
    ASSERT_TRUE(linker.root().func("log", {{{"msg", Type::string()}}, std::nullopt},
                                   [](CallContext&, std::span<Val>, std::span<Val>) -> Result<void> { return {}; }));
    Store store(engine);
    // One unit is enough to get through instantiation of this component but not through `add`, so
    // the failure falls on the call.
    ASSERT_TRUE(store.set_fuel(1));
    auto inst = linker.instantiate(store, component);
    ASSERT_TRUE(inst);
    Val p = Val::record({Val::u32(1), Val::u32(2)});
    auto r = inst->func(store, "test:reactor/adder@0.1.0", "add")->call(store, std::span(&p, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().trap_kind(), TrapKind::OutOfFuel);
}

TEST(Linker, EpochDeadlinesApplyInsideExports) {
    Config config;
    config.epoch_interruption = true;
    Engine engine(config);
    auto component = load(engine, "reactor.wasm", true);
    Linker linker(engine);
    ASSERT_TRUE(linker.root().func("log", {{{"msg", Type::string()}}, std::nullopt},
                                   [](CallContext&, std::span<Val>, std::span<Val>) -> Result<void> { return {}; }));
    auto pre = *linker.instantiate_pre(component);
    Store store(engine);
    auto inst = *pre.instantiate(store);
    Val p = Val::record({Val::u32(1), Val::u32(2)});
    auto add = *inst.func(store, "test:reactor/adder@0.1.0", "add");
    // Sets the deadline one tick ahead. The first call runs with no tick passed and succeeds;
    // after increment_epoch the deadline is reached and the same call traps. No callback is
    // installed, so the trap kind is Interrupt.
    store.set_epoch_deadline(1);
    ASSERT_TRUE(add.call(store, std::span(&p, 1)));
    engine.increment_epoch();
    auto r = add.call(store, std::span(&p, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().trap_kind(), TrapKind::Interrupt);
}

// Runs 8 threads of 1000 instantiations each on one shared `pre`. The reactor's `logged` vector
// has no lock, which is fine as long as the threads call just `add`, an export that doesn't log.
TEST(Linker, OnePreInstantiationServesManyThreads) {
    Reactor r;
    auto pre = r.linker.instantiate_pre(r.component);
    ASSERT_TRUE(pre);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 1000; ++i) {
                // A store belongs to one thread and one pass here. What the threads share is the
                // engine, `pre` and the atomic counter.
                Store store(r.engine);
                auto inst = pre->instantiate(store);
                // Leaving the thread early keeps `good` below 8000, so the failure still shows in
                // the final check.
                if (!inst) return;
                // The operands depend on thread and pass, so a result that leaked over from
                // another instance would most likely give a wrong sum.
                Val p = Val::record({Val::u32(uint32_t(t)), Val::u32(uint32_t(i))});
                auto sum = inst->func(store, "test:reactor/adder@0.1.0", "add")->call(store, std::span(&p, 1));
                if (sum && *sum == Val::u32(uint32_t(t + i))) ++good;
            }
        });
    }
    // Joining first makes the count final before it is read; the threads also refer to locals of
    // this function.
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 8000);
}

// Stands for a reason a host might attach to an error. It is found again by its C++ type, and the
// test uses code 2 so that a default-built Stop can't pass for it.
struct Stop {
    int code = 0;
};

// A trap in the component's second core module names that module, and an
// epoch callback's typed reason reaches the caller of the component's export.
TEST(Linker, TrapsNameTheirCoreModuleAndKeepTheirPayload) {
    Engine engine(Config{.epoch_interruption = true});
    auto component = load(engine, "stack.wasm");
    ASSERT_TRUE(component.core_module(0));
    ASSERT_TRUE(component.core_module(1));
    EXPECT_FALSE(component.core_module(2));
    // The ids must differ, or the backtrace checks below couldn't tell which of the two modules
    // trapped.
    EXPECT_NE(component.core_module(0)->id(), component.core_module(1)->id());
    Linker linker(engine);
    Store store(engine);
    auto inst = linker.instantiate(store, component);
    ASSERT_TRUE(inst) << inst.error().text();

    auto r = inst->func(store, "boom")->call(store, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().trap_kind(), wasm::TrapKind::Unreachable);
    ASSERT_FALSE(r.error().backtrace().empty());
    // Frame 0 is the innermost one, where the trap happened.
    EXPECT_EQ(r.error().backtrace()[0].module_id, component.core_module(1)->id());

    // A trapped instance is not entered again: a fresh one spins.
    Store second(engine);
    inst = linker.instantiate(second, component);
    ASSERT_TRUE(inst) << inst.error().text();
    // A deadline of 0 has already been reached, so the callback runs at the guest's first check
    // and no other thread has to advance the epoch to stop the spin.
    second.set_epoch_deadline(0);
    second.epoch_deadline_callback([](Store&) -> Result<wasm::EpochUpdate> {
        // An error from the callback ends the call, and the trap kind becomes HostError instead of
        // the Interrupt seen when no callback is set.
        return std::unexpected(wasm::Error("the worker was cancelled").with_payload(Stop{2}));
    });
    r = inst->func(second, "spin")->call(second, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().trap_kind(), wasm::TrapKind::HostError);
    ASSERT_FALSE(r.error().backtrace().empty());
    EXPECT_EQ(r.error().backtrace()[0].module_id, component.core_module(1)->id());
    // Wraps a copy, so that `r` keeps the plain error. The loop then checks that payload and trap
    // kind can be found both directly and beneath an added context.
    wasm::Error wrapped = wasm::Error(r.error()).context("run worker");
    for (const wasm::Error* e : {&r.error(), &wrapped}) {
        ASSERT_NE(e->find_payload<Stop>(), nullptr) << e->text();
        EXPECT_EQ(e->find_payload<Stop>()->code, 2);
        EXPECT_EQ(e->trap_kind(), wasm::TrapKind::HostError);
    }
}

} // namespace
} // namespace wasm::canon
