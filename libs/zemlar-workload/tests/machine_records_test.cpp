// The records the machine world's host functions hand back: lowered into the
// guest's memory by the bindings registered from the package text, then
// lifted again by an export that answers the import's own return area.

#include "zemlar-workload/bindings.hpp"

#include "components.hpp"
#include "test_bytes.hpp"

#include <gtest/gtest.h>

namespace zemlar_workload {
namespace {

using testing::bytes_val;

using wasm::canon::Val;

// Each export returns the same type as its import, so the types are taken over with `use` instead
// of being declared again. Both sides then share one memory layout, and the area an import fills
// can be answered as it stands.
const std::string kWorld = R"(package tallowin:records;
world echo {
    import obrix:net/grant@0.1.0;
    import obrix:net/trace-host@0.1.0;
    import obrix:net/exec@0.1.0;
    import obrix:net/bus@0.1.0;
    import obrix:net/secret-keeper@0.1.0;
    import obrix:net/topics@0.1.0;
    use obrix:net/grant@0.1.0.{facts, rung-use};
    use obrix:net/trace-host@0.1.0.{event};
    use obrix:net/exec@0.1.0.{outcome};
    use obrix:net/bus@0.1.0.{peer};
    use obrix:net/refusals@0.1.0.{refusal};
    use obrix:net/secret-keeper@0.1.0.{store-info};
    use obrix:net/topics@0.1.0.{subscription};
    export current: func() -> facts;
    export usage: func() -> list<rung-use>;
    export drain: func(max: u32) -> list<event>;
    export run: func() -> result<outcome, string>;
    export resolve: func(%case: u32) -> result<peer, refusal>;
    export store: func() -> store-info;
    export subscribe: func(wake: bool) -> result<subscription, refusal>;
}
)";

// These are the lowered core signatures. A string takes two i32s, address and length, and a result
// too wide for one core value goes through a return pointer passed last. So subscribe has four:
// address, length, wake and return area. run has fifteen: seven parameters in fourteen i32s, then
// the return area.
const std::string kImports = R"(
  (import "obrix:net/grant@0.1.0" "current" (func $current (param i32)))
  (import "obrix:net/grant@0.1.0" "usage" (func $usage (param i32)))
  (import "obrix:net/trace-host@0.1.0" "drain" (func $drain (param i32 i32)))
  (import "obrix:net/exec@0.1.0" "run"
    (func $run (param i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32 i32)))
  (import "obrix:net/bus@0.1.0" "resolve" (func $resolve (param i32 i32 i32 i32)))
  (import "obrix:net/secret-keeper@0.1.0" "store" (func $store (param i32)))
  (import "obrix:net/topics@0.1.0" "subscribe" (func $subscribe (param i32 i32 i32 i32))))";

// Each export calls its import with the return area at 1024 and answers that area.
const std::string kBody = R"(
  (data (i32.const 200) "topic-addr")
  (func (export "current") (result i32) (call $current (i32.const 1024)) (i32.const 1024))
  (func (export "usage") (result i32) (call $usage (i32.const 1024)) (i32.const 1024))
  (func (export "drain") (param i32) (result i32) (call $drain (local.get 0) (i32.const 1024)) (i32.const 1024))
  (func (export "run") (result i32)
    (call $run (i32.const 200) (i32.const 5) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
               (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0) (i32.const 0)
               (i32.const 200) (i32.const 1) (i32.const 1024))
    (i32.const 1024))
  (func (export "resolve") (param i32) (result i32)
    (call $resolve (local.get 0) (i32.const 200) (i32.const 5) (i32.const 1024)) (i32.const 1024))
  (func (export "store") (result i32) (call $store (i32.const 1024)) (i32.const 1024))
  (func (export "subscribe") (param i32) (result i32)
    (call $subscribe (i32.const 200) (i32.const 10) (local.get 0) (i32.const 1024)) (i32.const 1024))
)";

// What each scripted body answers, and what the bodies were given.
struct Script {
    // Keyed "interface.function", such as "grant.current"; topics.subscribe takes a further ".ok"
    // or ".err".
    std::map<std::string, Val, std::less<>> answers;
    // Keys in call order, added before the answer is looked up, so a call without a scripted
    // answer is listed too.
    std::vector<std::string> called;
    // The last call's arguments only, since each body overwrites them.
    std::vector<Val> args;
};

Val text(const char* s) { return Val::string(s); }
// `kind` is the index of the enum case, and the three values must stand in the order of the
// record's fields.
Val refusal(uint32_t kind, const char* code, const char* message) {
    return Val::record({Val::enum_(kind), text(code), text(message)});
}

// Binds one generic body to the functions of the listed interfaces, then builds and instantiates a
// component from kWorld, kImports and kBody. A test fills script(), goes through call(), and reads
// back from the same Script what the bodies were given.
class MachineRecords : public ::testing::Test {
  protected:
    // A failed ASSERT in here makes GoogleTest skip the test body, so no test runs with an unset
    // instance.
    void SetUp() override {
        for (std::string_view iface :
             {"refusals", "http", "grant", "trace-host", "exec", "bus", "secret-keeper", "topics"}) {
            // The factory is asked for a body by function name. Capturing iface as a view is
            // enough, because it points at a string literal.
            auto bound = bind_generated(linker, iface, [iface](std::string_view fname, const wasm::canon::FuncType&) {
                std::string key = std::string(iface) + "." + std::string(fname);
                // The key is copied into the body, which therefore doesn't depend on how long
                // fname stays valid after the factory returns.
                return [key](wasm::canon::CallContext& cx, std::span<Val> params,
                             std::span<Val> results) -> wasm::Result<void> {
                    Script& s = *cx.data<Script>();
                    s.called.push_back(key);
                    s.args.assign(params.begin(), params.end());
                    std::string answer = key;
                    // params[1] is wake, so one test can script both arms of the result:
                    // subscribe(false) looks up "topics.subscribe.err".
                    if (key == "topics.subscribe") answer += params[1].as_bool() ? ".ok" : ".err";
                    auto it = s.answers.find(answer);
                    // Failing the call names the missing key, where going on would leave
                    // results[0] without an answer.
                    if (it == s.answers.end()) return wasm::err("no answer scripted for " + answer);
                    results[0] = it->second;
                    return {};
                };
            });
            ASSERT_TRUE(bound) << iface << ": " << bound.error().text();
        }
        // r is a copy, so adding the test's package leaves the resolve it came from as it was. It
        // starts with the obrix:net packages because kWorld refers to them.
        wasm::component::wit::Resolve r = obrix_net().resolve;
        auto p = r.add("records.wit", kWorld);
        ASSERT_TRUE(p) << p.error().text();
        auto w = r.select_world(*p, "echo");
        ASSERT_TRUE(w);
        auto encoded = wasm::component::encode_component(r, *w, wasm::test::wat(testing::core(kBody, kImports)));
        ASSERT_TRUE(encoded) << encoded.error().text();
        auto c = wasm::canon::Component::compile(engine, *encoded);
        ASSERT_TRUE(c) << c.error().text();
        // Comes after the binding loop, since the component's imports are met from what the linker
        // holds by now.
        auto inst = linker.instantiate(store, *c);
        ASSERT_TRUE(inst) << inst.error().text();
        instance = *inst;
    }
    Script& script() { return *store.data<Script>(); }
    // A missing export comes back as an error like a failed call does, so a test checks one result
    // for both.
    wasm::Result<Val> call(std::string_view name, std::vector<Val> args = {}) {
        auto f = instance.func(store, name);
        if (!f) return std::unexpected(f.error());
        return f->call(store, args);
    }

    // Must stay the first member: linker and store are initialised from it, in order of
    // declaration.
    wasm::Engine engine{wasm::Config{}};
    wasm::canon::Linker linker{engine};
    // The Script is moved into the store as its data; script() and the bodies both reach that one
    // object.
    wasm::Store store{engine, Script{}};
    wasm::canon::Instance instance;
};

TEST_F(MachineRecords, EachRecordReachesTheGuestFieldForField) {
    const Val facts =
        Val::record({Val::u64(7), text("machines of ada"),
                     Val::record({text("g-1"), text("lab"), text("closed"), Val::bool_(false)}),
                     Val::record({text("ada"), text("person")}), Val::list({}), Val::none(), Val::bool_(true)});
    // 5'000'000'000 doesn't fit in 32 bits, so a u64 field cut short or read at the wrong offset
    // would show.
    const Val usage = Val::list({
        Val::record({text("exec"), Val::u32(3), Val::u64(40), Val::u64(5'000'000'000), Val::u32(1)}),
        Val::record({text("mail"), Val::u32(0), Val::u64(0), Val::u64(0), Val::u32(0)}),
    });
    // The second event has an empty string and an empty list, the lengths of zero that the first
    // one lacks.
    const Val events = Val::list({
        Val::record(
            {Val::u64(1'700'000'000'123), text("host"), text("secret.forget"), text("0123456789abcdef0123456789abcdef"),
             Val::list({Val::tuple({text("program"), text("local notes")}), Val::tuple({text("name"), text("*")})})}),
        Val::record({Val::u64(0), text("program:ls"), text("prog.run"), text(""), Val::list({})}),
    });
    const Val outcome = Val::ok(Val::record({Val::u8(3), bytes_val("out"), bytes_val("")}));
    const Val info = Val::record({text("kept by this computer"), Val::bool_(true), Val::bool_(false)});
    const Val subscription = Val::ok(Val::record({text("topic-addr"), Val::enum_(1), Val::bool_(true), Val::u64(123)}));
    const Val refused = Val::err(refusal(12, "bus_no_route", "this computer can't carry topics"));
    script().answers = {{"grant.current", facts},         {"grant.usage", usage},
                        {"trace-host.drain", events},     {"exec.run", outcome},
                        {"secret-keeper.store", info},    {"topics.subscribe.ok", subscription},
                        {"topics.subscribe.err", refused}};

    struct Case {
        const char* name;
        std::vector<Val> args;
        Val want;
    } cases[] = {
        {"current", {}, facts},
        {"usage", {}, usage},
        {"drain", {Val::u32(5)}, events},
        {"run", {}, outcome},
        {"store", {}, info},
        {"subscribe", {Val::bool_(true)}, subscription},
        {"subscribe", {Val::bool_(false)}, refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = call(c.name, c.args);
        ASSERT_TRUE(got) << got.error().text();
        // Comparing the rendered text covers every field at once and prints both values when they
        // differ.
        EXPECT_EQ(got->render(), c.want.render());
    }

    // The arguments were lifted as the guest wrote them.
    script().args.clear();
    ASSERT_TRUE(call("run"));
    // Fourteen i32s were lifted into seven parameters. The first pair, 200 and 5, gives "topic"
    // out of "topic-addr"; the last pair, 200 and 1, gives "t".
    ASSERT_EQ(script().args.size(), 7u);
    EXPECT_EQ(script().args[0].as_string(), "topic");
    EXPECT_EQ(script().args[6].as_string(), "t");
    ASSERT_TRUE(call("drain", {Val::u32(9)}));
    EXPECT_EQ(script().args[0].as_u32(), 9u);
}

// The guest passes its u32 on as the raw case index of resolve's first parameter, so the test can
// send an index that no typed caller could form.
TEST_F(MachineRecords, ARecipientCaseTheTextLacksTrapsBeforeTheBodyRuns) {
    const Val peer = Val::ok(Val::record({text("device"), text("topic"), text("k1"), Val::u64(9), text("hub"),
                                          Val::list({Val::tuple({text("a"), text("b")})})}));
    script().answers = {{"bus.resolve", peer}};
    auto ok = call("resolve", {Val::u32(1)});
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->render(), peer.render());
    EXPECT_EQ(script().called, std::vector<std::string>{"bus.resolve"});

    script().called.clear();
    // Index 4 names no case, so lifting the parameter fails and the whole call with it. The
    // cleared list staying empty shows that the body never ran.
    auto bad = call("resolve", {Val::u32(4)});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(script().called.empty());
}

} // namespace
} // namespace zemlar_workload
