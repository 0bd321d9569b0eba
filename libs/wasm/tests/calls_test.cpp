// A function that calls itself runs `call_self`, which skips the callee
// lookup: each case runs a recursion written so, and the same recursion
// through two identical functions calling each other, which the engine runs
// as ordinary calls. Results, traps, fuel and backtraces agree.

#include "wasm/code.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/instantiate.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace wasm;
using wasm::test::wat;

namespace {

// The table below fills these fields by position, so a new field belongs at the end with a
// default, as `trap` has; one put in the middle would shift the initialisers after it.
struct CallsCase {
    const char* name;
    // Goes right after the function's name and export, so it may also declare locals, which must
    // come before the body.
    const char* sig;  // parameters and result
    const char* body; // calls $CALLEE, which is the function itself or its twin
    // Holds `call_local` for a recursion that stays an ordinary call. It is a set, so the two
    // calls in "fib" count as one entry.
    std::set<Op> self_ops; // what the function's calls to itself compile to, unmetered
    std::vector<Value> args;
    // Each case sets either this or `trap`: the test compares both, and a call that returns leaves
    // its trap empty.
    std::optional<int32_t> want; // the result, or none for a trap
    std::optional<TrapKind> trap = std::nullopt;
};

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a `to` that contains `from` isn't replaced
    // again without end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Export "self" calls itself; export "apart" calls "twin", which calls it back.
std::string calls_module_text(const CallsCase& c) {
    // All three functions come from the same signature and body and differ in name, export and
    // callee, so a difference in outcome can only come from how the call is made.
    auto func = [&](const char* name, const char* callee, const char* exported) {
        return fmt::format("(func ${} {} {} {})", name, exported, c.sig, replace_all(c.body, "$CALLEE", callee));
    };
    // The order fixes the indices the test relies on: with no imports, `funcs[0]` is "self" and
    // `funcs[1]` is "apart". The memory of one page, 65536 bytes, is there for the case that loads
    // at offset 70000 and must trap.
    return fmt::format("(module (memory 1) {} {} {})", func("self", "$self", "(export \"self\")"),
                       func("apart", "$twin", "(export \"apart\")"), func("twin", "$apart", ""));
}

// The wanted values follow from each recurrence. "local read before written" is f(0) = 0, f(n) = 2
// f(n-1) + 7, so 7, 21, 49, 105, 217; a stale local at the bottom would change the sum. "four
// locals" adds 5 instead: 5, 15, 35, 75. With five locals nothing is added, so any result but 0 is
// a leftover. "a constant with a slot" swings between 1 and 999, the f64 doubles six times from
// 0.75 to 48, and "argument from either arm" goes 9, 8, 6, 4, 2, 0, adding 1 at each of five
// calls.
const CallsCase kCallsCases[] = {
    {"fib", "(param $n i32) (result i32)",
     "(if (result i32) (i32.lt_s (local.get $n) (i32.const 2)) (then (local.get $n))"
     " (else (i32.add (call $CALLEE (i32.sub (local.get $n) (i32.const 1)))"
     " (call $CALLEE (i32.sub (local.get $n) (i32.const 2))))))",
     {Op::call_self_add_imm}, {Value::i32(12)}, 144},
    // The second call's frame lies where the first one's was: its local must
    // read zero again, not what the first call left.
    {"local read before written", "(param $n i32) (result i32) (local $z i32)",
     "(if (i32.eqz (local.get $n)) (then (return (local.get $z))))"
     "(local.set $z (i32.add (call $CALLEE (i32.sub (local.get $n) (i32.const 1))) (i32.const 7)))"
     "(i32.add (local.get $z) (call $CALLEE (i32.sub (local.get $n) (i32.const 1))))",
     {Op::call_self_add_imm}, {Value::i32(5)}, 217},
    {"four locals read before written", "(param $n i32) (result i32) (local i32 i32 i32 i32)",
     "(if (i32.eqz (local.get $n)) (then (return (i32.add (i32.add (local.get 1) (local.get 2))"
     " (i32.add (local.get 3) (local.get 4))))))"
     "(local.set 1 (call $CALLEE (i32.sub (local.get $n) (i32.const 1))))"
     "(local.set 4 (i32.const 5))"
     "(i32.add (i32.add (local.get 1) (local.get 4)) (call $CALLEE (i32.sub (local.get $n) (i32.const 1))))",
     {Op::call_self_add_imm}, {Value::i32(4)}, 75},
    {"five locals read before written", "(param $n i32) (result i32) (local i32 i32 i32 i32 i32)",
     "(if (i32.eqz (local.get $n)) (then (return (i32.add (i32.add (local.get 1) (local.get 2))"
     " (i32.add (local.get 3) (i32.add (local.get 4) (local.get 5)))))))"
     "(local.set 5 (call $CALLEE (i32.sub (local.get $n) (i32.const 1))))"
     "(i32.add (local.get 5) (call $CALLEE (i32.sub (local.get $n) (i32.const 1))))",
     {Op::call_local}, {Value::i32(4)}, 0},
    {"a constant with a slot", "(param $n i32) (result i32)",
     "(if (result i32) (i32.eqz (local.get $n)) (then (i32.const 1))"
     " (else (i32.sub (i32.const 1000) (call $CALLEE (i32.sub (local.get $n) (i32.const 1))))))",
     {Op::call_local}, {Value::i32(5)}, 1000 - (1000 - (1000 - (1000 - (1000 - 1))))},
    {"two parameters of other types", "(param $m i64) (param $n f64) (result i32)",
     "(if (result i32) (i64.eqz (local.get $m)) (then (i32.trunc_f64_s (local.get $n)))"
     " (else (call $CALLEE (i64.sub (local.get $m) (i64.const 1)) (f64.add (local.get $n) (local.get $n)))))",
     {Op::call_self}, {Value::i64(6), Value::f64(0.75)}, 48},
    {"trap at the bottom", "(param $n i32) (result i32)",
     "(if (i32.eqz (local.get $n)) (then (return (i32.load offset=70000 (local.get $n)))))"
     "(i32.add (call $CALLEE (i32.sub (local.get $n) (i32.const 1))) (i32.const 1))",
     {Op::call_self_add_imm}, {Value::i32(6)}, std::nullopt, TrapKind::MemoryOutOfBounds},
    // The call is also where the first arm's jump lands: the second arm's
    // add can't join it.
    {"argument from either arm", "(param $n i32) (result i32)",
     "(if (result i32) (i32.lt_s (local.get $n) (i32.const 2)) (then (local.get $n))"
     " (else (i32.add (call $CALLEE (if (result i32) (i32.and (local.get $n) (i32.const 1))"
     " (then (i32.sub (local.get $n) (i32.const 1))) (else (i32.sub (local.get $n) (i32.const 2)))))"
     " (i32.const 1))))",
     {Op::call_self}, {Value::i32(9)}, 5},
    {"no bottom", "(param $n i32) (result i32)",
     "(i32.add (call $CALLEE (i32.add (local.get $n) (i32.const 1))) (i32.const 1))", {Op::call_self_add_imm},
     {Value::i32(0)}, std::nullopt, TrapKind::StackOverflow},
};

// What two runs must agree on. The defaulted comparison takes in every field, so equal values with
// different fuel or frames still count as a difference.
struct CallsOutcome {
    std::optional<int32_t> value;
    std::optional<TrapKind> trap;
    std::optional<uint64_t> fuel_left;
    std::vector<std::string> frames; // the backtrace's first few
    bool operator==(const CallsOutcome&) const = default;
};

// Runs the export and gathers its outcome. The fuel is read before the result is looked at, so a
// trap records what was left just as a return does.
CallsOutcome call(Store& store, const Instance& inst, const char* name, const std::vector<Value>& args) {
    auto r = inst.get_func(name)->call(store, args);
    CallsOutcome out;
    if (auto fuel = store.fuel()) out.fuel_left = *fuel;
    if (r) {
        out.value = (*r)[0].as_i32();
        return out;
    }
    out.trap = r.error().trap_kind();
    for (const BacktraceFrame& f : r.error().backtrace()) {
        // Four frames are enough to compare the innermost calls, and they keep the outcome small
        // when a recursion overflows the stack.
        if (out.frames.size() == 4) break;
        // The twins are two functions: name both as one.
        out.frames.push_back(f.name == "twin" || f.name == "apart" ? "self" : f.name);
    }
    return out;
}

// The call op that charges the callee's first segment itself.
Op metered_form(Op call) {
    // Cases list the unmetered ops alone; this maps them to what the same calls compile to when
    // the engine consumes fuel.
    switch (call) {
    case Op::call_local: return Op::call_local_fuel;
    case Op::call_self: return Op::call_self_fuel;
    case Op::call_self_add_imm: return Op::call_self_add_imm_fuel;
    // Other ops come back unchanged, so a case that lists one expects the same op with and without
    // fuel.
    default: return call;
    }
}

// Steps from one instruction to the next by its width. Operands lie in the same array as ops, so a
// plain search through the words could take an operand for `op`.
bool calls_uses(const CompiledFunc& f, Op op) {
    for (size_t pos = 0; pos < f.code.size(); pos += op_width(f.code.data(), pos, f.code.size()))
        if (Op(f.code[pos]) == op) return true;
    return false;
}

TEST(SelfCalls, AgreeWithCallsBetweenTwinFunctions) {
    // The compiled tier joins them only where fuel keeps every pass.
    const Config configs[] = {{.tier = Tier::Interpreter},
                              {.tier = Tier::Interpreter, .consume_fuel = true},
                              {.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true},
                              {.tier = Tier::Compiled, .consume_fuel = true},
                              {.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = true}};
    // Ops are chosen when a module is compiled for its engine, so each configuration gets its own
    // engine and compiles every case anew.
    for (const Config& config : configs) {
        SCOPED_TRACE(config.consume_fuel ? (config.epoch_interruption ? "fuel and epochs" : "fuel") : "plain");
        SCOPED_TRACE(config.tier == Tier::Compiled ? "compiled" : "interpreted");
        Engine engine(config);
        for (const CallsCase& c : kCallsCases) {
            SCOPED_TRACE(c.name);
            auto m = Module::compile(engine, wat(calls_module_text(c)));
            ASSERT_TRUE(m) << m.error().text();
            const CompiledFunc& self = m->data()->funcs[0];
            // Gathers every op whose name begins with "call", not just the wanted ones, so an
            // ordinary call left beside a self call makes the sets differ.
            std::set<Op> ops;
            for (size_t pos = 0; pos < self.code.size(); pos += op_width(self.code.data(), pos, self.code.size()))
                if (kOpInfo[self.code[pos]].name.starts_with("call")) ops.insert(Op(self.code[pos]));
            std::set<Op> want = c.self_ops;
            if (config.consume_fuel) {
                want.clear();
                for (Op op : c.self_ops) want.insert(metered_form(op));
            }
            EXPECT_EQ(ops, want) << disassemble(self);
            // The twin is the yardstick: if "apart" ran self calls too, the comparison below would
            // set the shortcut against itself.
            EXPECT_FALSE(calls_uses(m->data()->funcs[1], Op::call_self) || calls_uses(m->data()->funcs[1], Op::call_self_fuel));
            Store store(engine);
            Instance inst = test::instantiate_fueled(store, *m);
            // This run comes before any `set_fuel` in the test, so it has whatever fuel the store
            // holds after `instantiate_fueled`. It pins the result to the table; the runs below
            // only show that the two forms agree, which they could also do when both are wrong.
            CallsOutcome alone = call(store, inst, "self", c.args);
            EXPECT_EQ(alone.value, c.want);
            EXPECT_EQ(alone.trap, c.trap);
            // Budgets that run out at each depth of the first descent, and one to spare.
            for (uint64_t budget : {uint64_t(0), uint64_t(3), uint64_t(17), uint64_t(40), test::kSpareFuel}) {
                // Without fuel the budget changes nothing, so one pass of the loop is enough.
                if (!config.consume_fuel && budget != test::kSpareFuel) continue;
                SCOPED_TRACE(budget);
                // Called before each of the two runs: the second would otherwise start with what
                // the first left, and their fuel could not be compared. The store itself can be
                // shared, as no case writes to memory or a global.
                auto refuel = [&] { return !config.consume_fuel || store.set_fuel(budget).has_value(); };
                ASSERT_TRUE(refuel());
                CallsOutcome self_out = call(store, inst, "self", c.args);
                ASSERT_TRUE(refuel());
                CallsOutcome apart_out = call(store, inst, "apart", c.args);
                // Where fuel is consumed, equal fuel also shows that both recursions went equally
                // deep before a trap. In the message, -1 stands for a run that gave no value.
                EXPECT_TRUE(self_out == apart_out)
                    << "self: " << self_out.value.value_or(-1) << " fuel " << self_out.fuel_left.value_or(0)
                    << "; apart: " << apart_out.value.value_or(-1) << " fuel " << apart_out.fuel_left.value_or(0);
            }
        }
    }
}

// A trap deep in a recursion names every frame, whether the guard pages or the
// software check catch the access, and whether the recursion starts at the
// entry or below it.
TEST(SelfCalls, TrapsDeepInARecursionNameEveryFrame) {
    // `$down` counts to zero and then loads at 70000, past the single page of 65536 bytes. `$run`
    // adds one ordinary call above the recursion.
    const char* text = R"((module (memory 1)
        (func $down (export "down") (param $n i32) (result i32)
          (if (i32.eqz (local.get $n)) (then (return (i32.load offset=70000 (local.get $n)))))
          (i32.add (call $down (i32.sub (local.get $n) (i32.const 1))) (i32.const 1)))
        (func $run (export "run") (param $n i32) (result i32) (call $down (local.get $n)))))";
    for (bool metered : {false, true}) {
        SCOPED_TRACE(metered ? "metered" : "plain");
        Engine engine(Config{.tier = Tier::Interpreter, .consume_fuel = metered, .epoch_interruption = metered});
        auto m = Module::compile(engine, wat(text));
        ASSERT_TRUE(m) << m.error().text();
        Store store(engine);
        Instance inst = test::instantiate_fueled(store, *m);
        for (const char* entry : {"down", "run"}) {
            SCOPED_TRACE(entry);
            auto r = inst.get_func(entry)->call(store, {Value::i32(3)});
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().trap_kind(), TrapKind::MemoryOutOfBounds);
            std::vector<std::string> names;
            for (const BacktraceFrame& f : r.error().backtrace()) names.push_back(f.name);
            // An argument of 3 makes four frames of "down", for n = 0, 1, 2 and 3, innermost
            // first. Entered through "run", the list ends with that frame as a fifth.
            std::vector<std::string> want(4, "down");
            // The view makes this compare the characters; two `const char*` would compare
            // addresses.
            if (std::string_view(entry) == "run") want.push_back("run");
            EXPECT_EQ(names, want);
            const auto& bt = r.error().backtrace();
            // A failed EXPECT above lets the test go on, so the size is asserted before frames are
            // indexed.
            ASSERT_GE(bt.size(), 4u);
            EXPECT_NE(bt[0].code_offset, bt[1].code_offset); // the load, then the calls
            // The frames for n = 1 and n = 3 wait at the same call in the same function, so their
            // offsets must match.
            EXPECT_EQ(bt[1].code_offset, bt[3].code_offset);
        }
    }
}

// A saved module keeps its self calls, and sealed code whose self call names
// the wrong start, frame size, parameter count or function is refused.
TEST(SelfCalls, SavedModulesKeepThemAndRefuseForgedOnes) {
    // "other" has the same parameter and result as "fib", so a self call redirected to it can't be
    // refused for a signature that doesn't fit.
    const char* text = R"((module
        (func $fib (export "fib") (param $n i32) (result i32)
          (if (result i32) (i32.lt_s (local.get $n) (i32.const 2)) (then (local.get $n))
            (else (i32.add (call $fib (i32.sub (local.get $n) (i32.const 1)))
                           (call $fib (i32.sub (local.get $n) (i32.const 2)))))))
        (func (export "other") (param $n i32) (result i32) (local.get $n))))";
    Engine engine(Config{.tier = Tier::Interpreter});
    auto m = Module::compile(engine, wat(text));
    ASSERT_TRUE(m) << m.error().text();
    const CompiledFunc& fib = m->data()->funcs[0];
    // The code's size stands for "not found", which the assertion after the loop catches. Of the
    // two self calls in "fib", the loop keeps the last.
    size_t at = fib.code.size();
    for (size_t pos = 0; pos < fib.code.size(); pos += op_width(fib.code.data(), pos, fib.code.size()))
        if (Op(fib.code[pos]) == Op::call_self_add_imm) at = pos;
    ASSERT_LT(at, fib.code.size()) << disassemble(fib);

    // The unchanged module goes through the same saving and loading as the forged ones, so their
    // refusal can't be put down to the round trip itself.
    auto back = Module::deserialize(engine, *m->serialize());
    ASSERT_TRUE(back) << back.error().text();
    Store store(engine);
    auto inst = Linker(engine).instantiate(store, *back);
    ASSERT_TRUE(inst);
    auto r = inst->get_func("fib")->call(store, {Value::i32(10)});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)[0].as_i32(), 55);

    struct Forgery {
        const char* what;
        // Counted in code words from the op's own word, which is 0.
        size_t operand;
        uint32_t value;
    };
    // Apart from the function index, each value is the real operand moved by one, so the check
    // must be exact: a rough bound on frame size or start would let these through.
    const Forgery forgeries[] = {
        {"another function", 1, 1},
        {"a start elsewhere", 3, fib.code[at + 3] + 1},
        {"a larger frame", 4, fib.code[at + 4] + 1},
        {"a smaller frame", 4, fib.code[at + 4] - 1},
        {"more parameters", 5, fib.code[at + 5] + 1},
    };
    for (const Forgery& f : forgeries) {
        SCOPED_TRACE(f.what);
        // Each forgery alters one word in a fresh copy of the module's data, so they don't add up
        // and `m` stays intact.
        auto data = std::make_shared<ModuleData>(*m->data());
        data->funcs[0].code[at + f.operand] = f.value;
        // Saving comes after the edit, so the bytes are a faithful record of the forged code, and
        // the refusal has to come from looking at the operands.
        auto loaded = Module::deserialize(engine, *Module(data).serialize());
        ASSERT_FALSE(loaded) << "accepted";
        // The text is checked as well, so that a refusal for some unrelated reason doesn't pass
        // for this one.
        EXPECT_NE(loaded.error().describe_full().find("the serialised module is damaged (function 0)"),
                  std::string::npos)
            << loaded.error().describe_full();
        EXPECT_NE(loaded.error().describe_full().find("out of range"), std::string::npos)
            << loaded.error().describe_full();
    }
}

} // namespace

namespace {

// `if (n CMP 5) return n;` joins its compare and return into one op; with
// an instruction before the return ("apart") they stay two. Results agree,
// and the fuel differs by just that instruction's two.
TEST(ReturnUnless, EachCompareReturnsOrGoesOnAsItsBranchAndReturn) {
    const char* compares[] = {"eq", "ne", "lt_s", "lt_u", "gt_s", "gt_u", "le_s", "le_u", "ge_s", "ge_u"};
    // 4, 5 and 6 lie below, on and above the constant, which tells strict compares from those that
    // include equality. -3 tells signed from unsigned: `lt_s` returns it, while `lt_u` sees
    // 4294967293 and goes on to give 997.
    const int32_t args[] = {-3, 4, 5, 6};
    // The compiled tier joins them only where fuel keeps every pass.
    const Config configs[] = {{.tier = Tier::Interpreter},
                              {.tier = Tier::Interpreter, .consume_fuel = true},
                              {.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true},
                              {.tier = Tier::Compiled, .consume_fuel = true},
                              {.tier = Tier::Compiled, .consume_fuel = true, .epoch_interruption = true}};
    for (const Config& config : configs) {
        SCOPED_TRACE(config.consume_fuel ? (config.epoch_interruption ? "fuel and epochs" : "fuel") : "plain");
        SCOPED_TRACE(config.tier == Tier::Compiled ? "compiled" : "interpreted");
        Engine engine(config);
        // Starts empty for each engine, so every configuration must produce all the joined ops by
        // itself.
        std::set<Op> seen;
        for (const char* cmp : compares) {
            SCOPED_TRACE(cmp);
            // Both functions declare `$t`, though only "apart" sets it, so they differ in nothing
            // but the instruction before the return.
            auto text = fmt::format(R"((module
                (func (export "joined") (param $n i32) (result i32) (local $t i32)
                  (if (i32.{0} (local.get $n) (i32.const 5)) (then (return (local.get $n))))
                  (i32.add (local.get $n) (i32.const 1000)))
                (func (export "apart") (param $n i32) (result i32) (local $t i32)
                  (if (i32.{0} (local.get $n) (i32.const 5)) (then (local.set $t (i32.const 0)) (return (local.get $n))))
                  (i32.add (local.get $n) (i32.const 1000)))))",
                                    cmp);
            auto m = Module::compile(engine, wat(text));
            ASSERT_TRUE(m) << m.error().text();
            size_t joined_ops = 0;
            for (const CompiledFunc* f : {&m->data()->funcs[0], &m->data()->funcs[1]}) {
                for (size_t pos = 0; pos < f->code.size(); pos += op_width(f->code.data(), pos, f->code.size()))
                    if (kOpInfo[f->code[pos]].name.starts_with("ret_unless_")) {
                        seen.insert(Op(f->code[pos]));
                        // The weights keep the two functions apart in one number: 1 means one
                        // joined op in "joined" and none in "apart", while one in each would give
                        // 101.
                        joined_ops += f == &m->data()->funcs[0] ? 1 : 100;
                    }
            }
            EXPECT_EQ(joined_ops, 1u) << disassemble(m->data()->funcs[0]) << disassemble(m->data()->funcs[1]);
            Store store(engine);
            Instance inst = test::instantiate_fueled(store, *m);
            for (int32_t arg : args) {
                SCOPED_TRACE(arg);
                // Index 0 is "joined" and 1 is "apart". Without fuel `spent` stays zero, so the
                // check on the difference still holds.
                uint64_t spent[2] = {};
                int32_t got[2] = {};
                for (int k = 0; k < 2; ++k) {
                    ASSERT_TRUE(!config.consume_fuel || store.set_fuel(test::kSpareFuel).has_value());
                    auto r = inst.get_func(k == 0 ? "joined" : "apart")->call(store, {Value::i32(arg)});
                    ASSERT_TRUE(r) << r.error().text();
                    got[k] = (*r)[0].as_i32();
                    if (config.consume_fuel) spent[k] = test::kSpareFuel - *store.fuel();
                }
                EXPECT_EQ(got[0], got[1]);
                // Going on gives n + 1000, which is never n, so the result alone tells which way
                // the call went.
                bool returns = got[0] == arg;
                // The extra instruction lies inside the arm, so it costs only when the arm is
                // taken. With `gt_s`, 6 returns and "apart" spends 2 more; 4 goes on to 1004 in
                // both and they spend the same.
                EXPECT_EQ(spent[1] - spent[0], config.consume_fuel && returns ? 2u : 0u);
                // One short of what the call needs runs out; exactly enough leaves nothing.
                if (config.consume_fuel) {
                    // A joined op that charged too little would finish on this budget, though the
                    // comparison with "apart" alone might not show which of the two was wrong.
                    ASSERT_TRUE(store.set_fuel(spent[0] - 1).has_value());
                    auto r = inst.get_func("joined")->call(store, {Value::i32(arg)});
                    ASSERT_FALSE(r);
                    EXPECT_EQ(r.error().trap_kind(), TrapKind::OutOfFuel);
                    ASSERT_TRUE(store.set_fuel(spent[0]).has_value());
                    r = inst.get_func("joined")->call(store, {Value::i32(arg)});
                    ASSERT_TRUE(r) << r.error().text();
                    EXPECT_EQ(*store.fuel(), 0u);
                }
            }
        }
        // Ten compares must give ten different ops; two that shared one would leave the set short.
        EXPECT_EQ(seen.size(), std::size(compares));
    }
}

} // namespace
