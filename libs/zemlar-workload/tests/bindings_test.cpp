/*
 * Tests how tables of host bodies are bound to the interfaces the package declares, and how a
 * guest then reaches them. A table from `idle` or `echo_kv` goes through `bind_interface` into a
 * linker; `start` links and instantiates a guest there, and `run` calls it. The bodies share a
 * RunState that lives in the store, not in the linker, so a test can change their behaviour
 * between calls and read afterwards what they saw. Names are checked at binding, signatures at
 * linking, and the values a body answers only at the call.
 */
#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/package.hpp"

#include "guests.hpp"
#include "test_bytes.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zemlar_workload {
namespace {

using testing::bytes_val;

using wasm::canon::Linker;
using wasm::canon::ResourceType;

// The run state the test bodies are written on.
struct RunState {
    // What the guest passed in, in the order of the calls: keys given to `get`, or the argument of
    // the session constructor.
    std::vector<std::string> keys;
    // The number behind each session handle the guest let go of, one entry per drop.
    std::vector<uint32_t> dropped;
    std::string refuse; // when set, kv.get answers this refusal
    bool misanswer = false; // kv.get answers a value of another type
};

// Bodies for every declared function and drop of `iface` that are never called.
BodyTable<RunState> idle(std::string_view iface) {
    // The names come from the package itself, so the table is complete by construction and a test
    // can spoil it by a single entry. The bodies leave `out` unwritten, which is harmless as long
    // as they only serve for binding.
    BodyTable<RunState> t;
    auto d = declared(iface);
    EXPECT_TRUE(d) << d.error().text();
    for (const auto& f : d->functions) t.functions[f] = [](RunState&, std::span<Val>, std::span<Val>) -> wasm::Result<void> { return {}; };
    for (const auto& r : d->resources) t.drops[r] = [](RunState&, uint32_t) {};
    return t;
}

// kv whose `get` answers the key itself as the value.
BodyTable<RunState> echo_kv() {
    BodyTable<RunState> t = idle("kv");
    t.functions["get"] = [](RunState& run, std::span<Val> args, std::span<Val> out) -> wasm::Result<void> {
        const std::string& key = args[0].as_string();
        // Noted before the answer is chosen, so refused and wrongly answered calls are recorded
        // too.
        run.keys.push_back(key);
        // Tested before `refuse`, because a test may have both set and then wants the answer of
        // the wrong type.
        if (run.misanswer) {
            out[0] = Val::u32(7);
        } else if (!run.refuse.empty()) {
            out[0] = Val::err(Val::string(run.refuse));
        } else {
            // The three layers follow the declared result: ok for no refusal, some for a key that
            // exists, and the key's bytes as the value.
            out[0] = Val::ok(Val::some(Val::bytes({key.begin(), key.end()})));
        }
        return {};
    };
    return t;
}


// The guest linked on `linker` and instantiated in `store`; a failure fails the test.
wasm::canon::Instance start(const Linker& linker, wasm::Store& store, const std::string& guest) {
    // The guest is loaded for the linker's own engine. Failures are thrown because a function that
    // returns a value can't use ASSERT; GoogleTest reports the exception as a failure of the test.
    auto pre = linker.instantiate_pre(testing::guest(linker.engine(), guest));
    if (!pre) throw std::runtime_error(guest + " does not link: " + pre.error().text());
    auto inst = pre->instantiate(store);
    if (!inst) throw std::runtime_error(guest + " does not instantiate: " + inst.error().text());
    return *inst;
}

// Calls the guest's `run` with `input`.
wasm::Result<Val> run(wasm::canon::Instance inst, wasm::Store& store, std::string_view input) {
    // A missing export and a trap both come back as an error, while a refusal by the guest is a
    // value inside a successful result.
    auto f = inst.func(store, "run");
    if (!f) return std::unexpected(f.error());
    return f->call(store, std::vector<Val>{bytes_val(input)});
}

TEST(Bindings, BodyTableMustNameExactlyTheDeclaredFunctions) {
    wasm::Engine engine;
    // Each row makes one change to a complete table: a function too few, a function too many, and
    // a drop for a resource that `kv` doesn't have.
    struct Case {
        const char* what;
        std::function<void(BodyTable<RunState>&)> change;
        std::string sentence;
    } cases[] = {
        {"without delete", [](BodyTable<RunState>& t) { t.functions.erase("delete"); },
         "The host bodies of `obrix:net/kv@0.1.0` lack `delete`, which the package declares."},
        {"with purge",
         [](BodyTable<RunState>& t) { t.functions["purge"] = [](RunState&, std::span<Val>, std::span<Val>) -> wasm::Result<void> { return {}; }; },
         "The host bodies of `obrix:net/kv@0.1.0` name `purge`, which the package does not declare."},
        {"with a drop", [](BodyTable<RunState>& t) { t.drops["session"] = [](RunState&, uint32_t) {}; },
         "The host bodies of `obrix:net/kv@0.1.0` name a drop for `session`, which is no resource the package declares there."},
    };
    // One linker for all the cases, so that a refused table which left anything behind would make
    // the good binding at the end fail.
    Linker linker(engine);
    for (auto& c : cases) {
        BodyTable<RunState> t = echo_kv();
        c.change(t);
        auto bound = bind_interface(linker, "kv", std::move(t));
        ASSERT_FALSE(bound) << c.what;
        EXPECT_EQ(bound.error().text(), c.sentence) << c.what;
    }
    // A resource without its drop body is refused as well.
    BodyTable<RunState> infer = idle("infer");
    // All functions are still there, so the missing drop is the only thing left to complain about.
    infer.drops.clear();
    auto bound = bind_interface(linker, "infer", std::move(infer));
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().text(),
              "The host bodies of `obrix:net/infer@0.1.0` lack the drop of the resource `session`, which the package declares.");
    // Nothing was registered by the refused tables, so the full one binds.
    EXPECT_TRUE(bind_interface(linker, "kv", echo_kv()));
    // The unknown interface is reported before the table is looked at; an empty table draws no
    // complaint of its own.
    auto none = bind_interface(linker, "kv2", BodyTable<RunState>{});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "the package obrix:net@0.1.0 declares no interface `kv2`");
}

TEST(Bindings, EveryInterfaceOfThePackageBindsInFileOrder) {
    wasm::Engine engine;
    Linker linker(engine);
    const ObrixNet& p = obrix_net();
    // The order is that of the package, and it matters: an interface that uses another's resource
    // can bind only after the one that defines it.
    for (uint32_t i : p.resolve.packages[p.package].interfaces) {
        const std::string& name = p.resolve.interfaces[i].name;
        auto bound = bind_interface(linker, name, idle(name));
        ASSERT_TRUE(bound) << name << ": " << bound.error().text();
        if (name == "exec-local") {
            // Its handles are those of `app` and `svc`, not types of its own.
            EXPECT_EQ(bound->at("instance"), *linker.instance("obrix:net/app@0.1.0")->find_resource("instance"));
            EXPECT_EQ(bound->at("service-instance"), *linker.instance("obrix:net/svc@0.1.0")->find_resource("instance"));
        }
    }
    // A second binding of the same interface is a definition made twice.
    EXPECT_FALSE(bind_interface(linker, "kv", idle("kv")));
}

TEST(Bindings, UsedResourceNeedsItsInterfaceFirst) {
    wasm::Engine engine;
    Linker linker(engine);
    // Nothing is bound on this linker. The interface also needs `svc`, but the message names the
    // first one missing and how its resource is called on each side.
    auto bound = bind_interface(linker, "exec-local", idle("exec-local"));
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().text(),
              "Bind `obrix:net/app@0.1.0` before `obrix:net/exec-local@0.1.0`: its resource `instance` is used there as `instance`.");
}

TEST(Bindings, GuestReadsItsKeyBackThroughTheBoundKv) {
    wasm::Engine engine;
    Linker linker(engine);
    ASSERT_TRUE(bind_interface(linker, "kv", echo_kv()));
    // The type of the value put into the store decides which state the bodies get; it has to be
    // the one their table was written for.
    wasm::Store store(engine, RunState{});
    auto inst = start(linker, store, "kv_echo");

    auto out = run(inst, store, "greeting");
    ASSERT_TRUE(out) << out.error().text();
    // The body answers ok(some(bytes)) and the guest hands on ok(bytes), so the value went into
    // the guest's memory and out again.
    EXPECT_EQ(*out, Val::ok(bytes_val("greeting"))) << out->render();
    EXPECT_EQ(store.data<RunState>()->keys, std::vector<std::string>{"greeting"});

    // A refusal reaches the guest as its err value, not as a trap.
    store.data<RunState>()->refuse = "kv_io: the disk failed";
    // The same instance is called again: the body reads its state from the store at every call, so
    // the change above takes effect without linking anew.
    out = run(inst, store, "k");
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, Val::err(Val::string("kv_io: the disk failed"))) << out->render();

    // A body that answers another type than the text declares fails the call
    // as the host's fault; nothing of it reaches the guest's memory.
    store.data<RunState>()->misanswer = true;
    // `refuse` is still set from before, but the wrong answer goes first. The error names the type
    // that was declared for the result.
    out = run(inst, store, "k");
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().text().find("result<option<list<u8>>, string>"), std::string::npos) << out.error().text();
}

TEST(Bindings, ExportsAreCheckedAgainstTheWorldsOfTheText) {
    wasm::Engine engine;
    Linker linker(engine);
    ASSERT_TRUE(bind_interface(linker, "kv", echo_kv()));
    auto pre = linker.instantiate_pre(testing::guest(engine, "kv_echo"));
    ASSERT_TRUE(pre) << pre.error().text();
    // Its `run` has the shape of a job's.
    EXPECT_TRUE(find_export(*pre, "workload", "run"));
    // Each row fails one step later or earlier than its neighbours: `run` exists with another
    // shape, `boot` is declared but not exported by this guest, `reboot` isn't in the world, and
    // `machines` is no world at all.
    struct Case {
        const char* world;
        const char* name;
        const char* message;
    } cases[] = {
        {"train-workload", "run", "type-checking export func `run`"},
        {"machine", "boot", "no export `boot` found"},
        {"machine", "reboot", "the world `machine` exports no function `reboot`"},
        {"machines", "boot", "the package obrix:net@0.1.0 declares no world `machines`"},
    };
    for (const auto& c : cases) {
        auto found = find_export(*pre, c.world, c.name);
        ASSERT_FALSE(found) << c.world << "." << c.name;
        EXPECT_EQ(found.error().message(), c.message) << found.error().text();
    }
    // Asks the package alone, with no component involved. The record is written out in full in the
    // rendered type instead of by its name.
    auto exchange = export_type("machine", "exchange");
    ASSERT_TRUE(exchange) << exchange.error().text();
    EXPECT_EQ(exchange->render(),
              "func(input: list<u8>, since: u64, cols: u16, rows: u16) -> result<record { output: list<u8>, cursor: u64, "
              "wake-ms: u64 }, string>");
}

TEST(Bindings, StoreWithoutTheRunStateTrapsTheCall) {
    wasm::Engine engine;
    Linker linker(engine);
    ASSERT_TRUE(bind_interface(linker, "kv", echo_kv()));
    // Linking and instantiating don't look at the store's state, so both succeed; the mistake
    // comes to light when the guest first calls a bound body.
    wasm::Store store(engine, std::string("some other state"));
    auto out = run(start(linker, store, "kv_echo"), store, "k");
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().text().find("the store holds no run state"), std::string::npos) << out.error().text();
}

TEST(Bindings, GuestBuiltAgainstAnotherSignatureDoesNotLink) {
    wasm::Engine engine;
    Linker linker(engine);
    ASSERT_TRUE(bind_interface(linker, "kv", echo_kv()));
    // This guest imports `get` with a u32 key. It fails here, before there is a store, so none of
    // its code has run; in the message the expected type is the guest's and the found one the
    // host's.
    auto pre = linker.instantiate_pre(testing::guest(engine, "kv_u32"));
    ASSERT_FALSE(pre);
    std::string text = pre.error().text();
    EXPECT_NE(text.find("component imports instance `obrix:net/kv@0.1.0`"), std::string::npos) << text;
    EXPECT_NE(text.find("type mismatch with parameter `key`: expected u32, found string"), std::string::npos) << text;
}

TEST(Bindings, DroppedHandleReachesTheDropBody) {
    wasm::Engine engine;
    Linker linker(engine);
    // The constructor's body needs the resource type, which exists only once the interface is
    // bound, and the body has to be in the table before that. So the body holds a shared type that
    // is filled in after binding and before the first call.
    auto session = std::make_shared<ResourceType>();
    BodyTable<RunState> infer = idle("infer");
    infer.functions["[constructor]session"] = [session](RunState& run, std::span<Val> args, std::span<Val> out) -> wasm::Result<void> {
        run.keys.push_back(args[0].as_string());
        // Hands the guest an owned handle with 41 behind it. The guest sees only the handle; the
        // number comes back to the host when the handle is dropped.
        out[0] = Val::own(*session, 41);
        return {};
    };
    infer.drops["session"] = [](RunState& run, uint32_t rep) { run.dropped.push_back(rep); };
    auto bound = bind_interface(linker, "infer", std::move(infer));
    ASSERT_TRUE(bound) << bound.error().text();
    *session = bound->at("session");

    wasm::Store store(engine, RunState{});
    // The input becomes the argument of the constructor, and the guest drops the session before
    // `run` returns.
    auto out = run(start(linker, store, "session_drop"), store, "sha256:abc");
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*out, Val::ok(Val::bytes({})));
    EXPECT_EQ(store.data<RunState>()->keys, std::vector<std::string>{"sha256:abc"});
    // Exactly one entry: the drop body ran once, with the number the constructor gave out.
    EXPECT_EQ(store.data<RunState>()->dropped, std::vector<uint32_t>{41});
}

} // namespace
} // namespace zemlar_workload
