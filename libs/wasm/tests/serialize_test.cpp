// Compiled modules survive serialisation, and damaged bytes are refused.

#include "wasm/instance.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/tests/compiled_tier.hpp"
#include "wasm/typed_func.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

using namespace wasm;
using wasm::test::wat;

namespace {

const char* kFib = R"((module (memory (export "memory") 1) (data (i32.const 0) "x")
  (func $fib (export "fib") (param i32) (result i32)
    (if (result i32) (i32.lt_u (local.get 0) (i32.const 2))
      (then (local.get 0))
      (else (i32.add (call $fib (i32.sub (local.get 0) (i32.const 1)))
                     (call $fib (i32.sub (local.get 0) (i32.const 2))))))))
)";

TEST(Serialize, RoundTripRuns) {
    Engine engine(Config{.consume_fuel = true});
    auto m = Module::compile(engine, wat(kFib));
    ASSERT_TRUE(m);
    auto bytes = m->serialize();
    ASSERT_TRUE(bytes);
    auto back = Module::deserialize(engine, *bytes);
    ASSERT_TRUE(back) << back.error().text();
    Store store(engine);
    ASSERT_TRUE(store.set_fuel(1'000'000));
    auto inst = instantiate(store, *back, {});
    ASSERT_TRUE(inst);
    auto fib = TypedFunc<int32_t(int32_t)>::lookup(*inst, "fib");
    EXPECT_EQ(*fib->call(store, 20), 6765);
}

// Code saved before branch targets became distances would jump elsewhere if
// read as today's: the older format is refused, so the module is compiled again.
TEST(Serialize, TheOlderFormatIsRefused) {
    Engine engine;
    auto bytes = Module::compile(engine, wat(kFib))->serialize();
    ASSERT_TRUE(bytes);
    // 4 is the format before modules kept their machine code.
    const uint32_t older = 4;
    std::memcpy(bytes->data() + 4, &older, 4);
    for (auto load : {&Module::deserialize, &Module::deserialize_vouched}) {
        auto r = load(engine, *bytes);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "the serialised module has format 4, this runtime reads 8");
    }
}

// Calls, a table, the memory's guard pages, a helper and fuel: what the saved
// machine code holds addresses and offsets for.
const char* kMachineWork = R"((module (memory (export "memory") 1) (data (i32.const 16) "\05\06\07")
  (type $un (func (param i32) (result i32)))
  (table 2 funcref) (elem (i32.const 0) $fib $bytes)
  (func $fib (type $un)
    (if (result i32) (i32.lt_u (local.get 0) (i32.const 2))
      (then (local.get 0))
      (else (i32.add (call $fib (i32.sub (local.get 0) (i32.const 1)))
                     (call $fib (i32.sub (local.get 0) (i32.const 2)))))))
  (func $bytes (type $un) (local $s i32)
    (loop $l
      (local.set $s (i32.add (local.get $s) (i32.load8_u offset=16 (local.get 0))))
      (br_if $l (i32.ge_s (local.tee 0 (i32.sub (local.get 0) (i32.const 1))) (i32.const 0))))
    (local.get $s))
  (func (export "fib") (param i32) (result i32) (call $fib (local.get 0)))
  (func (export "via_table") (param i32 i32) (result i32) (call_indirect (type $un) (local.get 1) (local.get 0)))
  (func (export "peek") (param i32) (result i32) (i32.load (local.get 0)))
  (func (export "grow") (param i32) (result i32) (memory.grow (local.get 0))))
)";

// What each call answers, or how it traps, and the fuel it leaves.
std::vector<std::string> outcomes(const Engine& engine, const Module& module) {
    const std::vector<std::pair<const char*, std::vector<Value>>> calls{
        {"fib", {Value::i32(20)}},
        {"via_table", {Value::i32(0), Value::i32(10)}},
        {"via_table", {Value::i32(1), Value::i32(2)}},
        {"via_table", {Value::i32(5), Value::i32(1)}}, // past the table
        {"peek", {Value::i32(16)}},
        {"peek", {Value::i32(65535)}}, // past the memory
        {"grow", {Value::i32(1)}},
        {"peek", {Value::i32(65535)}},
        {"fib", {Value::i32(40)}}, // out of fuel
    };
    Store store(engine);
    auto inst = instantiate(store, module, {});
    if (!inst) return {inst.error().text()};
    std::vector<std::string> seen;
    for (const auto& [name, args] : calls) {
        EXPECT_TRUE(store.set_fuel(1'000'000));
        auto r = inst->get_func(name)->call(store, args);
        seen.push_back(fmt::format("{}: {} (fuel left {})", name,
                                   r ? std::to_string((*r)[0].as_i32()) : r.error().describe_full(),
                                   store.fuel().value_or(0)));
    }
    return seen;
}

TEST(Serialize, VouchedBytesRunTheirMachineCodeAsTheCompileDid) {
    REQUIRE_COMPILED_TIER();
    Engine engine(Config{.consume_fuel = true});
    auto fresh = Module::compile(engine, wat(kMachineWork));
    ASSERT_TRUE(fresh) << fresh.error().text();
    auto bytes = fresh->serialize();
    ASSERT_TRUE(bytes);
    auto back = Module::deserialize_vouched(engine, *bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(jit::compiled_count(*back->data()), fresh->data()->funcs.size());
    const auto want = outcomes(engine, *fresh);
    EXPECT_EQ(outcomes(engine, *back), want);
    EXPECT_TRUE(want[0].starts_with("fib: 6765 (")) << want[0];
    EXPECT_NE(want[3].find("out of bounds table access"), std::string::npos) << want[3];
    EXPECT_NE(want[5].find("out of bounds"), std::string::npos) << want[5];
    EXPECT_NE(want[8].find("fuel"), std::string::npos) << want[8];
    // The same module saves the same bytes, whichever process addresses it had.
    auto again = back->serialize();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *bytes);
}

// Machine code read into pages of its own runs there, as the compile did;
// the bytes beside it need not hold it.
TEST(Serialize, VouchedCodeInItsOwnPagesRunsThere) {
    REQUIRE_COMPILED_TIER();
    Engine engine(Config{.consume_fuel = true});
    auto fresh = Module::compile(engine, wat(kMachineWork));
    ASSERT_TRUE(fresh) << fresh.error().text();
    const auto bytes = *fresh->serialize();
    const auto range = Module::saved_code_range(bytes);
    ASSERT_TRUE(range);
    ASSERT_LE(range->first + range->second, bytes.size());
    struct Case {
        const char* what;
        size_t header_shift; // the header's place of the code moved by this much
        std::string error;   // empty: it loads
    };
    const std::vector<Case> cases{
        {"its place told right", 0, ""},
        {"its place told wrong", 8, "the saved machine code is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int os_error = 0;
        vmem::CodeBuffer pages = vmem::CodeBuffer::make(range->second, os_error, true);
        ASSERT_TRUE(pages);
        std::memcpy(pages.base(), bytes.data() + range->first, range->second);
        // Breakpoints where the code was: only the pages' copy may run.
        std::vector<uint8_t> beside = bytes;
        std::fill_n(beside.begin() + std::ptrdiff_t(range->first), range->second, uint8_t(0xCC));
        const uint64_t told = range->first + c.header_shift;
        std::memcpy(beside.data() + 24, &told, 8);
        auto back = Module::deserialize_vouched(engine, beside, pages);
        if (!c.error.empty()) {
            ASSERT_FALSE(back);
            EXPECT_EQ(back.error().text(), c.error);
            EXPECT_TRUE(pages) << "the pages of a load that failed stay the caller's";
            continue;
        }
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_FALSE(pages) << "the module runs in the pages it took";
        EXPECT_EQ(outcomes(engine, *back), outcomes(engine, *fresh));
        auto again = back->serialize();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, bytes);
    }
}

// Anyone can seal bytes with the public checksum: the machine code in them
// is never run, but made again from the checked code.
TEST(Serialize, UnvouchedBytesNeverRunTheirMachineCode) {
    REQUIRE_COMPILED_TIER();
    Engine engine(Config{.consume_fuel = true});
    auto fresh = Module::compile(engine, wat(kMachineWork));
    ASSERT_TRUE(fresh) << fresh.error().text();
    auto bytes = *fresh->serialize();
    const size_t machine = jit::save_code(*fresh->data()).size();
    ASSERT_GT(machine, 0U);
    // The machine code section is the payload's end: all of it breakpoints.
    std::vector<uint8_t> payload(bytes.begin() + Module::kSerializedHeader, bytes.end() - 8);
    std::fill(payload.end() - std::ptrdiff_t(machine), payload.end(), uint8_t(0xCC));
    const auto forged = Module::envelope(engine, payload);
    auto back = Module::deserialize(engine, forged);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(jit::compiled_count(*back->data()), fresh->data()->funcs.size());
    EXPECT_EQ(outcomes(engine, *back), outcomes(engine, *fresh));
    auto vouched = Module::deserialize_vouched(engine, forged);
    ASSERT_FALSE(vouched);
    EXPECT_EQ(vouched.error().text(), "the saved machine code is damaged");
}

TEST(Serialize, OtherEngineSettingsAreRefused) {
    Engine fuel(Config{.consume_fuel = true});
    Engine plain;
    EXPECT_NE(fuel.fingerprint(), plain.fingerprint());
    Config mixed;
    mixed.interpreted_functions = {0};
    EXPECT_NE(Engine(mixed).fingerprint(), plain.fingerprint());
    auto bytes = Module::compile(fuel, wat(kFib))->serialize();
    auto r = Module::deserialize(plain, *bytes);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("engine settings"), std::string::npos);
}

TEST(Serialize, ThousandCorruptionsAreEachRejected) {
    Engine engine;
    auto good = *Module::compile(engine, wat(kFib))->serialize();
    std::mt19937 rng(12345);
    int rejected = 0;
    for (int i = 0; i < 1000; ++i) {
        std::vector<uint8_t> bad = good;
        switch (i % 4) {
        case 0: bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255); break; // one damaged byte
        case 1: bad.resize(rng() % bad.size()); break;                     // truncated
        case 2: bad.push_back(uint8_t(rng())); break;                      // trailing garbage
        case 3:                                                            // a burst of damage
            for (int k = 0; k < 8; ++k) bad[rng() % bad.size()] = uint8_t(rng());
            if (bad == good) bad[0] ^= 1;
            break;
        }
        auto r = Module::deserialize(engine, bad);
        if (!r) {
            ++rejected;
            EXPECT_FALSE(r.error().text().empty());
        }
    }
    EXPECT_EQ(rejected, 1000);
}

// The checksum's key is public, so anyone can seal altered code. Each case
// breaks one thing the interpreter relies on and seals it properly.
const char* kDispatch = R"((module (type $un (func (param i32) (result i32)))
  (table 2 funcref) (elem (i32.const 0) $inc $dbl)
  (func $inc (type $un) (i32.add (local.get 0) (i32.const 1)))
  (func $dbl (type $un) (i32.mul (local.get 0) (i32.const 2)))
  (func (export "run") (param i32 i32) (result i32) (local i32)
    (loop $l
      (local.set 2 (call_indirect (type $un) (local.get 2) (local.get 1)))
      (br_if $l (i32.gt_u (local.tee 0 (i32.sub (local.get 0) (i32.const 1))) (i32.const 0))))
    (local.get 2)))
)";

// The first operand word of kind `c` (a layout letter) in the code.
size_t operand_of_kind(const CompiledFunc& f, char c) {
    for (size_t pos = 0; pos < f.code.size();) {
        size_t k = pos + 1;
        for (char l : kOpInfo[f.code[pos]].layout) {
            if (l == c) return k;
            k += l == 'L' ? 2 : l == 'B' ? f.code[k] + 2 : 1;
        }
        pos += op_width(f.code.data(), pos, f.code.size());
    }
    ADD_FAILURE() << "no operand of kind " << c;
    return 0;
}

TEST(Serialize, SealedButBrokenCodeIsRefusedWithASentence) {
    Engine engine;
    auto m = Module::compile(engine, wat(kDispatch));
    ASSERT_TRUE(m) << m.error().text();
    struct Case {
        const char* what;
        std::function<void(CompiledFunc&)> tamper;
        const char* message;
    };
    const Case cases[] = {
        {"no final return",
         [](CompiledFunc& f) {
             f.code.pop_back();
             std::erase_if(f.offsets, [&](auto& o) { return o.first >= f.code.size(); });
         },
         "runs past its end"},
        {"branch past the end", [](CompiledFunc& f) { f.code[operand_of_kind(f, 't')] = uint32_t(f.code.size()); }, "out of range"},
        {"branch into an instruction", [](CompiledFunc& f) { f.code[operand_of_kind(f, 't')] += 1; }, "out of range"},
        {"unknown table", [](CompiledFunc& f) { f.code[operand_of_kind(f, 'T')] = 1; }, "out of range"},
        {"unknown type", [](CompiledFunc& f) { f.code[operand_of_kind(f, 'y')] = 7; }, "out of range"},
        {"slot outside the frame", [](CompiledFunc& f) { f.code[operand_of_kind(f, 'r')] = f.frame_size; }, "out of range"},
        {"back edge to no loop head",
         [](CompiledFunc& f) {
             // Unmetered code has no fuel_epoch op for a _loop variant to land past.
             for (size_t pos = 0; pos < f.code.size(); pos += op_width(f.code.data(), pos, f.code.size()))
                 if (Op v = loop_variant(Op(f.code[pos])); v != Op(f.code[pos])) {
                     f.code[pos] = uint32_t(v);
                     return;
                 }
             ADD_FAILURE() << "no branch";
         },
         "out of range"},
        {"byte load in a module without a memory",
         [](CompiledFunc& f) {
             f.code = {uint32_t(Op::br_load8_u_and_nz), 0, 0, 0, 0, 1, 0, uint32_t(Op::ret)};
             f.offsets = {{0, 0}};
         },
         "out of range"},
        {"offsets out of order", [](CompiledFunc& f) { std::reverse(f.offsets.begin(), f.offsets.end()); }, "out of order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto data = std::make_shared<ModuleData>(*m->data());
        c.tamper(data->funcs.back());
        auto sealed = Module(data).serialize();
        ASSERT_TRUE(sealed);
        auto r = Module::deserialize(engine, *sealed);
        ASSERT_FALSE(r) << "accepted";
        EXPECT_NE(r.error().describe_full().find(c.message), std::string::npos) << r.error().describe_full();
        EXPECT_NE(r.error().describe_full().find("the serialised module is damaged (function 2)"), std::string::npos)
            << r.error().describe_full();
    }
    // Untouched, the same module loads and runs.
    auto back = Module::deserialize(engine, *m->serialize());
    ASSERT_TRUE(back) << back.error().text();
    Store store(engine);
    auto inst = instantiate(store, *back, {});
    ASSERT_TRUE(inst);
    auto run = TypedFunc<int32_t(int32_t, int32_t)>::lookup(*inst, "run");
    EXPECT_EQ(*run->call(store, 3, 0), 3);
}

// A call that skips the host and instance checks must name a function the
// module defines; sealed code that points one at an import is refused.
TEST(Serialize, ALocalCallToAnImportIsRefused) {
    Engine engine;
    auto m = Module::compile(engine, wat(R"((module (import "host" "f" (func $f (param i32) (result i32)))
      (func $g (param i32) (result i32) (i32.add (local.get 0) (i32.const 1)))
      (func (export "run") (param i32) (result i32) (call $g (call $f (local.get 0))))))"));
    ASSERT_TRUE(m) << m.error().text();
    auto data = std::make_shared<ModuleData>(*m->data());
    CompiledFunc& run = data->funcs.back();
    size_t local = run.code.size();
    for (size_t pos = 0; pos < run.code.size(); pos += op_width(run.code.data(), pos, run.code.size()))
        if (Op(run.code[pos]) == Op::call_local) local = pos;
    ASSERT_LT(local, run.code.size()) << disassemble(run);
    EXPECT_EQ(run.code[local + 1], 1u);
    EXPECT_TRUE(Module::deserialize(engine, *Module(data).serialize()));
    run.code[local + 1] = 0;
    auto r = Module::deserialize(engine, *Module(data).serialize());
    ASSERT_FALSE(r) << "accepted";
    EXPECT_NE(r.error().describe_full().find("out of range"), std::string::npos) << r.error().describe_full();
}

// A byte load that runs its loop head's test of that byte trusts the head:
// sealed code whose head tests another slot, or the other way, is refused.
TEST(Serialize, AByteLoadJoinedToItsHeadMustMatchTheHead) {
    Engine engine(Config{.consume_fuel = true, .epoch_interruption = true});
    auto m = Module::compile(engine, wat(R"((module (memory 1) (data (i32.const 1024) "\01\00\02\00\00\03")
      (func (export "run") (param $i i32) (result i32) (local $b i32) (local $s i32)
        (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 1024))))
        (block $exit (loop $l
          (if (i32.and (local.get $b) (i32.const 255))
            (then (local.set $s (i32.add (local.get $s) (local.get $b)))))
          (br_if $exit (i32.eq (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 6)))
          (local.set $b (i32.load8_u (i32.add (local.get $i) (i32.const 1024))))
          (br $l)))
        (local.get $s))))"));
    ASSERT_TRUE(m) << m.error().text();
    const CompiledFunc& run = m->data()->funcs.back();
    size_t joined = run.code.size();
    for (size_t pos = 0; pos < run.code.size(); pos += op_width(run.code.data(), pos, run.code.size()))
        if (kOpInfo[run.code[pos]].name.starts_with("load8_u_add_loop_and_z")) joined = pos;
    ASSERT_LT(joined, run.code.size()) << disassemble(run);
    const size_t test = size_t(branch_target(run.code.data(), joined, joined + 5)) + 2;
    ASSERT_EQ(Op(run.code[test]), Op::br_i32_and_z_fuel) << disassemble(run);

    auto back = Module::deserialize(engine, *m->serialize());
    ASSERT_TRUE(back) << back.error().text();
    Store store(engine);
    ASSERT_TRUE(store.set_fuel(1'000));
    auto inst = instantiate(store, *back, {});
    ASSERT_TRUE(inst);
    EXPECT_EQ(*TypedFunc<int32_t(int32_t)>::lookup(*inst, "run")->call(store, 0), 6);

    const std::pair<const char*, std::function<void(CompiledFunc&)>> cases[] = {
        {"tests another slot", [&](CompiledFunc& f) { f.code[test + 1] = f.code[joined + 2]; }},
        {"tests the other way", [&](CompiledFunc& f) { f.code[test] = uint32_t(Op::br_i32_and_nz_fuel); }},
    };
    for (const auto& [what, tamper] : cases) {
        SCOPED_TRACE(what);
        auto data = std::make_shared<ModuleData>(*m->data());
        tamper(data->funcs.back());
        auto r = Module::deserialize(engine, *Module(data).serialize());
        ASSERT_FALSE(r) << "accepted";
        EXPECT_NE(r.error().describe_full().find("out of range"), std::string::npos) << r.error().describe_full();
    }

    // The loop is a scan, whose op carries the head's mask, the step's
    // constants and position and the charges: each forged is refused.
    ASSERT_EQ(Op(run.code[joined]), Op::load8_u_add_loop_and_z_scan) << disassemble(run);
    for (size_t word = 6; word <= 12; ++word) {
        SCOPED_TRACE(word);
        auto data = std::make_shared<ModuleData>(*m->data());
        std::vector<uint32_t>& code = data->funcs.back().code;
        // The step's position forged as the head's, another op's.
        if (word == 9) code[joined + 9] = code[joined + 5];
        else code[joined + word] += 1;
        auto r = Module::deserialize(engine, *Module(data).serialize());
        ASSERT_FALSE(r) << "accepted";
        const std::string want = fmt::format("the code's byte scan at word {} differs from the loop it closes", joined);
        EXPECT_NE(r.error().describe_full().find(want), std::string::npos) << r.error().describe_full();
    }
}

TEST(Serialize, EnvelopeMatchesWhatSerializeWrites) {
    Engine engine;
    auto bytes = *Module::compile(engine, wat(kFib))->serialize();
    // The header, then the payload, then the 8-byte checksum.
    std::span<const uint8_t> payload(bytes.data() + Module::kSerializedHeader,
                                     bytes.size() - Module::kSerializedHeader - 8);
    // And the place of the machine code, when it has any, which the header tells.
    const auto code = Module::saved_code_range(bytes).value_or(std::pair<size_t, size_t>{});
    EXPECT_EQ(Module::envelope(engine, payload, code), bytes);
}

} // namespace
