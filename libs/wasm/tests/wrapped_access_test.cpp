// Accesses whose address is a slot plus a constant, the constant in the
// instruction's displacement: the compiled tier does that only where the
// slot's bound shows the sum stays below 4 GiB, and a sum that wraps all
// the same faults on the guard, where the handler makes the guest's own
// access at the wrapped address and goes on (computing the op whose
// operand the access is, where it is one), or traps when that lies
// outside the memory too.

#include "wasm/code.hpp"
#include "wasm/engine.hpp"
#include "wasm/jit/bounds.hpp"
#include "wasm/jit/runtime.hpp"
#include "wasm/jit/x64.hpp"
#include "wasm/linker.hpp"
#include "wasm/store.hpp"
#include "wasm/tests/compiled_tier.hpp"
#include "wasm/tests/wat.hpp"
#include "wasm/vmem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <span>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace wasm;
using wasm::test::wat;

namespace {

// One access at rdi + rsi + disp, then a return: rdi the memory, rsi the
// index, the value to store in rdx or xmm0, a load's value back in rax or xmm0.
// The trap over a guarded memory for the one wrapped access of `code`.
vmem::FaultTrap trap_for(vmem::Region& memory, const vmem::CodeRegion& code, const vmem::WrappedAccess& w,
                         uint64_t& mem_size) {
    vmem::FaultTrap trap;
    trap.lo = memory.base();
    trap.hi = memory.base() + vmem::kGuardedBytes;
    trap.code_lo = code.base();
    trap.code_hi = code.base() + code.size();
    trap.wrapped = std::span(&w, 1);
    trap.mem_size = &mem_size;
    return trap;
}

struct AccessCase {
    const char* name;
    std::function<void(jit::Assembler&, jit::Mem)> emit;
    vmem::WrappedAccess::Kind kind;
    uint8_t size;
    bool wide, xmm;
    uint64_t want; // the value loaded, or the bytes a store leaves at the address
};

const AccessCase kAccessCases[] = {
    {"load8_u", [](jit::Assembler& a, jit::Mem m) { a.movzx8(jit::rax, m); }, vmem::WrappedAccess::kLoadZero, 1,
     false, false, 0xF1},
    {"load8_s", [](jit::Assembler& a, jit::Mem m) { a.movsx8(true, jit::rax, m); }, vmem::WrappedAccess::kLoadSigned,
     1, true, false, 0xFFFFFFFFFFFFFFF1},
    {"load16_s", [](jit::Assembler& a, jit::Mem m) { a.movsx16(true, jit::rax, m); },
     vmem::WrappedAccess::kLoadSigned, 2, true, false, 0xFFFFFFFFFFFFF2F1},
    {"load16_u", [](jit::Assembler& a, jit::Mem m) { a.movzx16(jit::rax, m); }, vmem::WrappedAccess::kLoadZero, 2,
     false, false, 0xF2F1},
    {"load32", [](jit::Assembler& a, jit::Mem m) { a.load(false, jit::rax, m); }, vmem::WrappedAccess::kLoadZero, 4,
     false, false, 0xF4F3F2F1},
    {"load32_s", [](jit::Assembler& a, jit::Mem m) { a.movsxd(jit::rax, m); }, vmem::WrappedAccess::kLoadSigned, 4,
     true, false, 0xFFFFFFFFF4F3F2F1},
    {"load64", [](jit::Assembler& a, jit::Mem m) { a.load(true, jit::rax, m); }, vmem::WrappedAccess::kLoadZero, 8,
     false, false, 0xF8F7F6F5F4F3F2F1},
    {"f32 load", [](jit::Assembler& a, jit::Mem m) { a.movs_load(false, jit::xmm0, m); },
     vmem::WrappedAccess::kLoadZero, 4, false, true, 0xF4F3F2F1},
    {"f64 load", [](jit::Assembler& a, jit::Mem m) { a.movs_load(true, jit::xmm0, m); },
     vmem::WrappedAccess::kLoadZero, 8, false, true, 0xF8F7F6F5F4F3F2F1},
    {"store8", [](jit::Assembler& a, jit::Mem m) { a.store8(m, jit::rdx); }, vmem::WrappedAccess::kStore, 1, false,
     false, 0xA1},
    {"store16", [](jit::Assembler& a, jit::Mem m) { a.store16(m, jit::rdx); }, vmem::WrappedAccess::kStore, 2, false,
     false, 0xA2A1},
    {"store32", [](jit::Assembler& a, jit::Mem m) { a.store(false, m, jit::rdx); }, vmem::WrappedAccess::kStore, 4,
     false, false, 0xA4A3A2A1},
    {"store64", [](jit::Assembler& a, jit::Mem m) { a.store(true, m, jit::rdx); }, vmem::WrappedAccess::kStore, 8,
     false, false, 0xA8A7A6A5A4A3A2A1},
    {"f64 store", [](jit::Assembler& a, jit::Mem m) { a.movs_store(true, m, jit::xmm0); },
     vmem::WrappedAccess::kStore, 8, false, true, 0xA8A7A6A5A4A3A2A1},
};

// Calls the access's code under `trap`, its value in `got`: false when it trapped.
[[gnu::noinline]] bool call_under(vmem::FaultTrap& trap, uintptr_t entry, bool xmm, uint8_t* memory, uint64_t index,
                                  uint64_t value, uint64_t& got) {
    if (sigsetjmp(trap.resume, 0) != 0) return false;
    double in = 0;
    std::memcpy(&in, &value, 8);
    if (xmm) {
        const double out = reinterpret_cast<double (*)(uint8_t*, uint64_t, uint64_t, double)>(entry)(memory, index,
                                                                                                     value, in);
        std::memcpy(&got, &out, 8);
    } else {
        got = reinterpret_cast<uint64_t (*)(uint8_t*, uint64_t, uint64_t, double)>(entry)(memory, index, value, in);
    }
    return true;
}

TEST(WrappedAccess, TheHandlerMakesAWrappedAccessAtTheGuestsAddressOrTraps) {
    REQUIRE_COMPILED_TIER();
    ASSERT_TRUE(vmem::catch_faults());
    vmem::Region memory = vmem::Region::reserve(vmem::kGuardedBytes);
    ASSERT_TRUE(memory);
    uint64_t mem_size = 65536;
    ASSERT_TRUE(memory.grow(0, mem_size));
    // The guest adds `add` to the index and wraps at 4 GiB, then adds `offset`.
    constexpr uint32_t kAdd = 0x100, kOffset = 8, kAt = 0x40;
    for (const AccessCase& c : kAccessCases) {
        SCOPED_TRACE(c.name);
        jit::Assembler a;
        ASSERT_TRUE(a.reserve(64));
        // What a load must overwrite whole.
        a.mov_imm(jit::rax, 0x123456789ABCDEF0);
        const size_t at = a.size();
        c.emit(a, jit::Mem{jit::rdi, int32_t(kAdd + kOffset), jit::rsi, 1});
        const size_t length = a.size() - at;
        a.ret();
        const size_t used = a.size();
        int os_error = 0;
        const vmem::CodeRegion code = vmem::CodeRegion::seal(a.release(), used, os_error);
        ASSERT_TRUE(code) << os_error;
        const vmem::WrappedAccess w{.at = uint32_t(at), .add = kAdd, .offset = kOffset, .length = uint8_t(length),
                                    .kind = c.kind, .size = c.size, .wide = c.wide, .xmm = c.xmm,
                                    .reg = uint8_t(c.xmm ? 0 : c.kind == vmem::WrappedAccess::kStore ? jit::rdx : jit::rax),
                                    .base = jit::rdi, .index = jit::rsi};
        vmem::FaultTrap trap = trap_for(memory, code, w, mem_size);
        vmem::FaultScope scope(trap);
        // An index that wraps to kAt less the offset: the guest's address is kAt.
        const uint64_t index = (uint64_t(1) << 32) - kAdd + kAt - kOffset;
        const uint64_t pattern = 0xF8F7F6F5F4F3F2F1, stored = 0xA8A7A6A5A4A3A2A1;
        for (const bool inside : {true, false}) {
            SCOPED_TRACE(inside ? "inside the memory" : "past it");
            std::memcpy(memory.base() + kAt, &pattern, 8);
            // Past the memory: the same sum wrapped into a memory too small for it.
            mem_size = inside ? 65536 : kAt + c.size - 1;
            uint64_t got = 0;
            const bool trapped =
                !call_under(trap, reinterpret_cast<uintptr_t>(code.base()), c.xmm, memory.base(), index, stored, got);
            EXPECT_EQ(trapped, !inside);
            if (!inside) continue;
            if (c.kind == vmem::WrappedAccess::kStore) {
                uint64_t left = 0;
                std::memcpy(&left, memory.base() + kAt, 8);
                const uint64_t mask = c.size == 8 ? UINT64_MAX : (uint64_t(1) << 8 * c.size) - 1;
                EXPECT_EQ(left & mask, c.want);
                EXPECT_EQ(left & ~mask, pattern & ~mask) << "the bytes past the store stay";
            } else {
                EXPECT_EQ(got, c.want);
            }
        }
    }
}

// A load that is an SSE op's right operand (addsd mem, xmm0): wrapped, the
// handler computes what the instruction would into the register's low lane.
struct ArithCase {
    const char* name;
    uint8_t arith;
    bool d; // f64, else f32
};
const ArithCase kArithCases[] = {
    {"addsd", 0x58, true}, {"mulsd", 0x59, true}, {"subsd", 0x5C, true}, {"divsd", 0x5E, true},
    {"subss", 0x5C, false}, {"divss", 0x5E, false},
};

TEST(WrappedAccess, TheHandlerComputesAWrappedOperandsOpAsTheInstructionWould) {
    REQUIRE_COMPILED_TIER();
    ASSERT_TRUE(vmem::catch_faults());
    vmem::Region memory = vmem::Region::reserve(vmem::kGuardedBytes);
    ASSERT_TRUE(memory);
    uint64_t mem_size = 65536;
    ASSERT_TRUE(memory.grow(0, mem_size));
    constexpr uint32_t kAdd = 0x100, kOffset = 8, kAt = 0x40;
    // 1.75 and -0.3 as doubles, and as floats in the low halves.
    const double left = 1.75, operand = -0.3;
    const float left_f = 1.75f, operand_f = -0.3f;
    uint64_t left_bits = 0, operand_bits = 0;
    std::memcpy(&left_bits, &left, 8);
    std::memcpy(&operand_bits, &operand, 8);
    for (const ArithCase& c : kArithCases) {
        SCOPED_TRACE(c.name);
        jit::Assembler a;
        ASSERT_TRUE(a.reserve(64));
        const size_t at = a.size();
        a.sse_rm(false, {uint8_t(c.d ? 0xF2 : 0xF3), 0x0F, c.arith}, unsigned(jit::xmm0),
                 jit::Mem{jit::rdi, int32_t(kAdd + kOffset), jit::rsi, 1});
        const size_t length = a.size() - at;
        a.ret();
        const size_t used = a.size();
        int os_error = 0;
        const vmem::CodeRegion code = vmem::CodeRegion::seal(a.release(), used, os_error);
        ASSERT_TRUE(code) << os_error;
        const vmem::WrappedAccess w{.at = uint32_t(at), .add = kAdd, .offset = kOffset, .length = uint8_t(length),
                                    .kind = vmem::WrappedAccess::kLoadArith, .size = uint8_t(c.d ? 8 : 4),
                                    .xmm = true, .reg = 0, .base = jit::rdi, .index = jit::rsi, .arith = c.arith};
        vmem::FaultTrap trap = trap_for(memory, code, w, mem_size);
        vmem::FaultScope scope(trap);
        const uint64_t index = (uint64_t(1) << 32) - kAdd + kAt - kOffset;
        // The register's upper half of an f32 op stays.
        uint64_t in = left_bits, want = 0;
        if (c.d) {
            std::memcpy(memory.base() + kAt, &operand, 8);
            const double r = c.arith == 0x58 ? left + operand
                             : c.arith == 0x59 ? left * operand
                             : c.arith == 0x5C ? left - operand
                                               : left / operand;
            std::memcpy(&want, &r, 8);
        } else {
            std::memcpy(memory.base() + kAt, &operand_f, 4);
            uint32_t left_word = 0, r_word = 0;
            std::memcpy(&left_word, &left_f, 4);
            in = (left_bits & 0xFFFFFFFF00000000) | left_word;
            const float r = c.arith == 0x5C ? left_f - operand_f : left_f / operand_f;
            std::memcpy(&r_word, &r, 4);
            want = (left_bits & 0xFFFFFFFF00000000) | r_word;
        }
        uint64_t got = 0;
        ASSERT_TRUE(call_under(trap, reinterpret_cast<uintptr_t>(code.base()), true, memory.base(), index, in, got));
        EXPECT_EQ(got, want);
        EXPECT_NE(got, in) << "the op computed";
        // Past the memory it is the guest's trap.
        mem_size = kAt + (c.d ? 8 : 4) - 1;
        EXPECT_FALSE(call_under(trap, reinterpret_cast<uintptr_t>(code.base()), true, memory.base(), index, in, got));
        mem_size = 65536;
    }
}

// The compiled function's code, after `jit_enter`, as the compiled tier reads it.
CompiledFunc prepared(const Result<Module>& m, uint32_t def = 0) {
    CompiledFunc f = m->data()->funcs[def];
    f.code.insert(f.code.begin(), uint32_t(Op::jit_enter));
    return f;
}

// The most of the bounds of the address slots of the `load64_add`s: a
// loop's first turn may run apart from the others, with bounds of its own.
std::optional<uint64_t> added_bound(const CompiledFunc& f) {
    const jit::SlotBounds bounds(f);
    std::optional<uint64_t> most;
    for (size_t pos = 0; pos < f.code.size(); pos += whole_width(f.code.data(), pos))
        if (Op(f.code[pos]) == Op::load64_add)
            most = std::max(most.value_or(0), bounds.at(f.code[pos + 2], uint32_t(pos)));
    return most;
}

struct BoundCase {
    const char* name;
    const char* body; // of (func (param $n i32) (local $i i32) (local $j i32) (local $row i32) (local $at i32) (local $f f64))
    uint64_t most;    // kUnbounded for none
};
// Rows of 5120 bytes, 639 of them, each of 5104 bytes' steps of 8: an
// index into static arrays as a stencil's loops make it.
const BoundCase kBoundCases[] = {
    {"a row and a column stepped to constant limits",
     "(local.set $row (i32.const 0)) (local.set $i (i32.const 1))"
     "(loop $rows (local.set $j (i32.const 0))"
     "  (loop $cols (local.set $at (i32.add (local.get $row) (local.get $j)))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6216)))))"
     "    (br_if $cols (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 5104))))"
     "  (local.set $row (i32.add (local.get $row) (i32.const 5120)))"
     "  (br_if $rows (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 639))))",
     0 + 5120 * 639 + 5104},
    {"a column loop turned around: the test leaves at the limit, the block after it steps and branches back",
     "(local.set $row (i32.const 0)) (local.set $i (i32.const 1))"
     "(loop $rows (local.set $j (i32.const 0))"
     "  (loop $cols (local.set $at (i32.add (local.get $row) (local.get $j)))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6216)))))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6224)))))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6232)))))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6240)))))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6248)))))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6256)))))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6264)))))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6272)))))"
     "    (block $more (br_if $more (i32.ne (local.get $j) (i32.const 5104)))"
     "      (local.set $row (i32.add (local.get $row) (i32.const 5120)))"
     "      (br_if $rows (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 639)))"
     "      (f64.store (i32.const 0) (local.get $f)) (return (i32.const 0)))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6224)))))"
     "    (local.set $j (i32.add (local.get $j) (i32.const 8)))"
     "    (br $cols)))",
     0 + 5120 * 639 + 5104},
    {"the same turned loop, its counter stepped before the test too, past its limit",
     "(local.set $row (i32.const 0)) (local.set $i (i32.const 1))"
     "(loop $rows (local.set $j (i32.const 0))"
     "  (loop $cols (local.set $at (i32.add (local.get $row) (local.get $j)))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6216)))))"
     "    (local.set $j (i32.add (local.get $j) (i32.const 2)))"
     "    (block $more (br_if $more (i32.ne (local.get $j) (i32.const 5104)))"
     "      (local.set $row (i32.add (local.get $row) (i32.const 5120)))"
     "      (br_if $rows (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 639)))"
     "      (f64.store (i32.const 0) (local.get $f)) (return (i32.const 0)))"
     "    (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $at) (i32.const 6224)))))"
     "    (local.set $j (i32.add (local.get $j) (i32.const 8)))"
     "    (br $cols)))",
     jit::kUnbounded},
    {"a counter up to zero from below, the wrapping idiom",
     "(local.set $j (i32.const -4096))"
     "(loop $l (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $j) (i32.const 8192)))))"
     "  (br_if $l (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 0))))",
     jit::kUnbounded},
    {"a parameter's value",
     "(local.set $f (f64.load (i32.add (local.get $n) (i32.const 64))))", jit::kUnbounded},
    {"a counter set to its limit, which steps on past 4 GiB",
     "(local.set $j (i32.const 64))"
     "(loop $l (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $j) (i32.const 16)))))"
     "  (br_if $l (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 64))))",
     jit::kUnbounded},
    {"a counter not reset before its loop starts again",
     "(local.set $j (i32.const 8)) (local.set $i (i32.const 1))"
     "(loop $rows"
     "  (loop $cols (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $j) (i32.const 16)))))"
     "    (br_if $cols (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 64))))"
     "  (br_if $rows (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 9))))",
     jit::kUnbounded},
    {"a counter a parameter sets",
     "(local.set $j (local.get $n))"
     "(loop $l (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $j) (i32.const 16)))))"
     "  (br_if $l (i32.ne (local.tee $j (i32.add (local.get $j) (i32.const 8))) (i32.const 64))))",
     jit::kUnbounded},
    {"a row stepped where its loop may turn more than its counter counts",
     "(local.set $row (i32.const 64)) (local.set $i (i32.const 1))"
     "(loop $rows"
     "  (local.set $f (f64.add (local.get $f) (f64.load (i32.add (local.get $row) (i32.const 16)))))"
     "  (local.set $row (i32.add (local.get $row) (i32.const 64)))"
     "  (br_if $rows (f64.eq (local.get $f) (f64.const 0.5)))"
     "  (br_if $rows (i32.ne (local.tee $i (i32.add (local.get $i) (i32.const 1))) (i32.const 9))))",
     jit::kUnbounded},
};

TEST(WrappedAccess, ASlotsBoundComesFromItsConstantsAndCountedLoops) {
    Engine engine(Config{.tier = Tier::Interpreter});
    for (const BoundCase& c : kBoundCases) {
        SCOPED_TRACE(c.name);
        const std::string text =
            std::string("(module (memory 1) (func (export \"run\") (param $n i32) (result i32) (local $i i32) "
                        "(local $j i32) (local $row i32) (local $at i32) (local $f f64) ") +
            c.body + " (f64.store (i32.const 0) (local.get $f)) (i32.const 0)))";
        auto m = Module::compile(engine, wat(text));
        ASSERT_TRUE(m) << m.error().text();
        const CompiledFunc f = prepared(m);
        const auto bound = added_bound(f);
        ASSERT_TRUE(bound) << disassemble(f);
        if (c.most == jit::kUnbounded) EXPECT_EQ(*bound, jit::kUnbounded) << disassemble(f);
        else EXPECT_LE(*bound, c.most) << disassemble(f);
        EXPECT_NE(*bound, 0u) << disassemble(f);
    }
}

} // namespace
