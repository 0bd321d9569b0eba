// Instructions the compiler joins into one: each case runs code where they
// join and the same computation with a `local.tee` between them, which keeps
// them apart. Results and traps agree, with and without fuel and epochs, and
// the fuel differs by just the tees.

#include "wasm/code.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/linker.hpp"
#include "wasm/tests/instantiate.hpp"
#include "wasm/tests/wat.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <optional>

using namespace wasm;
using wasm::test::wat;
using wasm::test::instantiate_fueled;
using wasm::test::kSpareFuel;

namespace {

// One row of the table: a single computation written in two ways, with its arguments and its
// expected end. Rows are filled by position, so a row that sets `tees` must also write `trap`, if
// only as std::nullopt, and one that sets `metered` must write both. A row gives exactly one of
// `want` and `trap`, so an outcome left empty matches no row.
struct FusedOpsCase {
    const char* name;
    // Looked for only in the bytecode of `joined`, as a match on the start of the op's name. Where
    // a row shows a join that must not happen, this is the op expected in its place: the store
    // whose address operand changes before its value names plain store32, because the sum has to
    // be taken while $a is still 4 and not after the value sets it to 8.
    Op op;             // what `joined` must compile to
    // The type of the first parameter decides how both arguments are passed and how the result is
    // read, so parameters and result must be all i32 or all i64. Floating-point rows keep to this
    // by declaring i64 and reinterpreting the bits inside the body. The names $a and $b are what
    // the bodies refer to.
    const char* sig;   // parameters and result of the export "run"
    // Placed after the locals $t (i32), $u (i64) and $f (f64), which start at zero as wasm
    // requires. Memory is one page, 65536 bytes, and holds the words 1, 2 and 3 at 1024, 1028 and
    // 1032 with zeros elsewhere. Loads in these bodies count on that: an address of 1000 + 24 with
    // offset 4 reads 1028 and gives 2.
    const char* joined; // its body
    // The separating instruction must not change the result, so it writes a local that nothing
    // reads afterwards, or carries the value itself through $t. Loop rows often use `local.set $u`
    // of an i64 constant instead of a tee, as there is no value on the stack to tee between a
    // store and the step after it. Other pairs in the body may still join, such as the first two
    // rotations of a chain when only the third has a tee.
    const char* apart;  // the same with a local.tee between the joined instructions
    // Held as 64 bits for both widths; an i32 row passes the low 32 bits. An f64 operand is given
    // as its bit pattern: 2.5 and 0.25 go in through bit_cast, the body computes 2.5 * 3 + 0.25,
    // and the expected result is the bit pattern of 7.75. Comparing bits also tells apart values
    // that differ only in their last place.
    uint64_t a, b;     // arguments
    // An i32 result is compared zero-extended, so the expected value must have its upper 32 bits
    // clear. That is why the sums are cast to uint32_t: with a = 0xFFFFFFFF and b = 0x80000001 the
    // and gives 0x80000001, adding b gives 0x100000002, and the row expects 2.
    std::optional<uint64_t> want; // the result, or none for a trap
    // The rows that trap do so on a memory access beyond 65536 bytes. An index that wraps in i32
    // arithmetic is not such a case: 0x3FFFFFFF shifted by 34, which counts as 2, is 0xFFFFFFFC,
    // plus 1024 wraps to 1020, and offset 4 reads the word at 1024. The static offset is added
    // without wrapping, so offset 0xFFFFFFFF on base 1024 traps.
    std::optional<TrapKind> trap = std::nullopt;
    // In effect the extra fuel of `apart`, one unit for each added instruction run. A separator
    // made of a constant and a `local.set` counts 2 a round, and one that also stores and reloads
    // the tested byte counts 4: the scan from 1 tests the bytes at 1025 to 1028, so 4 rounds give
    // 16. A round that traps counts in full, even for instructions after the trap: stores at
    // 65534, 65535 and 65536 are 3 rounds, hence 6.
    uint64_t tees = 1; // how often `apart` runs its tee
    // False in the rows whose op is one of the br_load8_u_and pair. For those the op is looked for
    // in unmetered code alone; results, traps and the fuel difference are still checked when
    // metered.
    bool metered = true; // whether metered code joins them too
};

// kB has just its highest and lowest bits set, so a rotation in either direction carries a bit
// round the end of the word, which a plain shift would lose. Rotating it left by 7 gives 0xC0, and
// the xor with kA is then 0x123456B8. It also separates logical from arithmetic right shifts,
// since its sign bit is set.
constexpr uint32_t kA = 0x12345678u, kB = 0x80000001u;
// The two halves differ, and the low half, 0x89ABCDEF, has its top bit set. Masking the low half
// and adding 1 must give 0x89ABCDF0; had the half been sign-extended, the upper 32 bits would come
// out as ones and the row would fail.
constexpr uint64_t kX = 0x0123456789ABCDEFull;

// Both tests walk the whole table, so a new row is run interpreted and compiled, with and without
// metering. Shift and rotation counts past the width are deliberate inputs, since wasm takes them
// modulo 32 or 64: 35 acts as 3 and 42 as 10. Loop rows need `tees` worked out by rounds: stepping
// $a by 3 from 0 to 30 takes 10 rounds, each with 3 more instructions in `apart`, hence 30, and
// the sum 3 + 6 + ... + 27 = 135 plus the final 30 gives 165.
const FusedOpsCase kFusedOpsCases[] = {
    {"xor of a left rotation", Op::i32_xor_rotl, "(param $a i32) (param $b i32) (result i32)",
     "(i32.xor (local.get $a) (i32.rotl (local.get $b) (i32.const 7)))",
     "(i32.xor (local.get $a) (local.tee $t (i32.rotl (local.get $b) (i32.const 7))))", kA, kB,
     kA ^ std::rotl(kB, 7)},
    {"right rotation past the width, first operand", Op::i32_xor_rotl, "(param $a i32) (param $b i32) (result i32)",
     "(i32.xor (i32.rotr (local.get $b) (i32.const 35)) (local.get $a))",
     "(i32.xor (local.tee $t (i32.rotr (local.get $b) (i32.const 35))) (local.get $a))", kA, kB,
     kA ^ std::rotr(kB, 3)},
    {"rotation by a negative constant", Op::i32_xor_rotl, "(param $a i32) (param $b i32) (result i32)",
     "(i32.xor (local.get $a) (i32.rotl (local.get $b) (i32.const -1)))",
     "(i32.xor (local.get $a) (local.tee $t (i32.rotl (local.get $b) (i32.const -1))))", kA, kB,
     kA ^ std::rotl(kB, 31)},
    {"rotations chained as in hashes", Op::i32_xor_rotl, "(param $a i32) (param $b i32) (result i32)",
     "(i32.xor (i32.xor (i32.rotl (local.get $b) (i32.const 26)) (i32.rotl (local.get $b) (i32.const 21)))"
     " (i32.rotl (local.get $b) (i32.const 7)))",
     "(i32.xor (i32.xor (i32.rotl (local.get $b) (i32.const 26)) (i32.rotl (local.get $b) (i32.const 21)))"
     " (local.tee $t (i32.rotl (local.get $b) (i32.const 7))))",
     kA, kA, std::rotl(kA, 26) ^ std::rotl(kA, 21) ^ std::rotl(kA, 7)},
    {"xor of two rotations", Op::i32_xor_rotl2, "(param $a i32) (param $b i32) (result i32)",
     "(i32.xor (i32.rotl (local.get $a) (i32.const 5)) (i32.rotr (local.get $b) (i32.const 11)))",
     "(i32.xor (i32.rotl (local.get $a) (i32.const 5)) (local.tee $t (i32.rotr (local.get $b) (i32.const 11))))", kA,
     kB, std::rotl(kA, 5) ^ std::rotr(kB, 11)},
    {"xor of three rotations of one word", Op::i32_xor_rotl3, "(param $a i32) (param $b i32) (result i32)",
     "(i32.xor (i32.xor (i32.rotl (local.get $a) (i32.const 30)) (i32.rotr (local.get $a) (i32.const 13)))"
     " (i32.rotl (local.get $a) (i32.const 42)))",
     "(i32.xor (i32.xor (i32.rotl (local.get $a) (i32.const 30)) (i32.rotr (local.get $a) (i32.const 13)))"
     " (local.tee $t (i32.rotl (local.get $a) (i32.const 42))))",
     kB, 0, std::rotl(kB, 30) ^ std::rotr(kB, 13) ^ std::rotl(kB, 10)},
    {"two rotations and a right shift of one word", Op::i32_xor_rotl2_shr_u,
     "(param $a i32) (param $b i32) (result i32)",
     "(i32.xor (i32.xor (i32.rotl (local.get $a) (i32.const 25)) (i32.rotl (local.get $a) (i32.const 14)))"
     " (i32.shr_u (local.get $a) (i32.const 35)))",
     "(i32.xor (i32.xor (i32.rotl (local.get $a) (i32.const 25)) (i32.rotl (local.get $a) (i32.const 14)))"
     " (local.tee $t (i32.shr_u (local.get $a) (i32.const 35))))",
     kB, 0, std::rotl(kB, 25) ^ std::rotl(kB, 14) ^ (kB >> 3)},
    {"sum with three rotations of one word", Op::i32_add_xor_rotl3, "(param $a i32) (param $b i32) (result i32)",
     "(i32.add (local.get $b) (i32.xor (i32.xor (i32.rotl (local.get $a) (i32.const 30))"
     " (i32.rotr (local.get $a) (i32.const 13))) (i32.rotl (local.get $a) (i32.const 42))))",
     "(i32.add (local.get $b) (local.tee $t (i32.xor (i32.xor (i32.rotl (local.get $a) (i32.const 30))"
     " (i32.rotr (local.get $a) (i32.const 13))) (i32.rotl (local.get $a) (i32.const 42)))))",
     kB, kB, uint32_t(kB + (std::rotl(kB, 30) ^ std::rotr(kB, 13) ^ std::rotl(kB, 10)))},
    {"sum with two rotations and a right shift", Op::i32_add_xor_rotl2_shr_u,
     "(param $a i32) (param $b i32) (result i32)",
     "(i32.add (i32.xor (i32.xor (i32.rotl (local.get $a) (i32.const 25)) (i32.rotl (local.get $a) (i32.const 14)))"
     " (i32.shr_u (local.get $a) (i32.const 3))) (local.get $b))",
     "(i32.add (local.tee $t (i32.xor (i32.xor (i32.rotl (local.get $a) (i32.const 25))"
     " (i32.rotl (local.get $a) (i32.const 14))) (i32.shr_u (local.get $a) (i32.const 3)))) (local.get $b))",
     kB, kB, uint32_t(kB + (std::rotl(kB, 25) ^ std::rotl(kB, 14) ^ (kB >> 3)))},
    // The rotations name different words: only two of them join.
    {"rotations of two words", Op::i32_xor_rotl, "(param $a i32) (param $b i32) (result i32)",
     "(i32.xor (i32.xor (i32.rotl (local.get $a) (i32.const 30)) (i32.rotl (local.get $a) (i32.const 19)))"
     " (i32.rotl (local.get $b) (i32.const 10)))",
     "(i32.xor (i32.xor (i32.rotl (local.get $a) (i32.const 30)) (i32.rotl (local.get $a) (i32.const 19)))"
     " (local.tee $t (i32.rotl (local.get $b) (i32.const 10))))",
     kA, kB, std::rotl(kA, 30) ^ std::rotl(kA, 19) ^ std::rotl(kB, 10)},
    {"and of an xor", Op::i32_xor_and, "(param $a i32) (param $b i32) (result i32)",
     "(i32.and (i32.xor (local.get $a) (local.get $b)) (local.get $a))",
     "(i32.and (local.tee $t (i32.xor (local.get $a) (local.get $b))) (local.get $a))", kA, kB, kA & ~kB},
    {"xor of an and", Op::i32_and_xor, "(param $a i32) (param $b i32) (result i32)",
     "(i32.xor (local.get $a) (i32.and (local.get $a) (local.get $b)))",
     "(i32.xor (local.get $a) (local.tee $t (i32.and (local.get $a) (local.get $b))))", kA, kB, kA ^ (kA & kB)},
    {"sum with a majority", Op::i32_and_xor_add, "(param $a i32) (param $b i32) (result i32)",
     "(i32.add (local.get $b) (i32.xor (i32.xor (local.get $a) (i32.const 0x0F0F0F0F))"
     " (i32.and (local.get $a) (local.get $b))))",
     "(i32.add (local.get $b) (local.tee $t (i32.xor (i32.xor (local.get $a) (i32.const 0x0F0F0F0F))"
     " (i32.and (local.get $a) (local.get $b)))))",
     kA, kB, uint32_t(kB + ((kA & kB) ^ (kA ^ 0x0F0F0F0Fu)))},
    {"sum with an and, wrapping", Op::i32_and_add, "(param $a i32) (param $b i32) (result i32)",
     "(i32.add (i32.and (local.get $a) (local.get $b)) (local.get $b))",
     "(i32.add (local.tee $t (i32.and (local.get $a) (local.get $b))) (local.get $b))", 0xFFFFFFFF, kB,
     uint32_t(kB * 2)},
    {"sum with the bits of one where the other is clear", Op::i32_and_not_add,
     "(param $a i32) (param $b i32) (result i32)",
     "(i32.add (local.get $a) (i32.and (local.get $a) (i32.xor (local.get $b) (i32.const -1))))",
     "(i32.add (local.get $a) (local.tee $t (i32.and (local.get $a) (i32.xor (local.get $b) (i32.const -1)))))", kA,
     kB, uint32_t(kA + (kA & ~kB))},
    {"sum of three, wrapping", Op::i32_add3, "(param $a i32) (param $b i32) (result i32)",
     "(i32.add (local.get $b) (i32.add (local.get $a) (local.get $b)))",
     "(i32.add (local.get $b) (local.tee $t (i32.add (local.get $a) (local.get $b))))", kA, kB,
     uint32_t(kA + 2 * kB)},
    {"xor of a logical right shift", Op::i32_xor_shr_u, "(param $a i32) (param $b i32) (result i32)",
     "(i32.xor (local.get $a) (i32.shr_u (local.get $b) (i32.const 42)))",
     "(i32.xor (local.get $a) (local.tee $t (i32.shr_u (local.get $b) (i32.const 42))))", kA, kB,
     kA ^ (kB >> 10)},
    {"64-bit right rotation by a constant", Op::i64_rotl_imm, "(param $a i64) (param $b i64) (result i64)",
     "(i64.rotr (local.get $a) (i64.const 13))", "(i64.rotr (local.tee $u (local.get $a)) (i64.const 13))", kX, 0,
     std::rotr(kX, 13)},
    {"64-bit rotation by a constant too wide for an operand", Op::i64_rotl,
     "(param $a i64) (param $b i64) (result i64)", "(i64.rotl (local.get $a) (i64.const 0x100000003))",
     "(i64.rotl (local.tee $u (local.get $a)) (i64.const 0x100000003))", kX, 0, std::rotl(kX, 3)},
    {"masked bits tested by an if", Op::br_i32_and_z, "(param $a i32) (param $b i32) (result i32)",
     "(if (result i32) (i32.and (local.get $a) (i32.const 4)) (then (i32.const 1)) (else (i32.const 2)))",
     "(if (result i32) (local.tee $t (i32.and (local.get $a) (i32.const 4))) (then (i32.const 1)) (else (i32.const 2)))",
     5, 0, 1},
    {"masked bits clear", Op::br_i32_and_z, "(param $a i32) (param $b i32) (result i32)",
     "(if (result i32) (i32.and (local.get $a) (i32.const 4)) (then (i32.const 1)) (else (i32.const 2)))",
     "(if (result i32) (local.tee $t (i32.and (local.get $a) (i32.const 4))) (then (i32.const 1)) (else (i32.const 2)))",
     kA, 0, 2},
    {"masked bits compared with zero", Op::br_i32_and_nz, "(param $a i32) (param $b i32) (result i32)",
     "(if (result i32) (i32.eqz (i32.and (local.get $a) (i32.const 0x80000000))) (then (i32.const 1))"
     " (else (i32.const 2)))",
     "(if (result i32) (i32.eqz (local.tee $t (i32.and (local.get $a) (i32.const 0x80000000)))) (then (i32.const 1))"
     " (else (i32.const 2)))",
     kB, 0, 2},
    {"branch out on masked bits", Op::br_i32_and_nz, "(param $a i32) (param $b i32) (result i32)",
     "(block $out (br_if $out (i32.and (local.get $a) (i32.const 8))) (local.set $b (i32.const 9))) (local.get $b)",
     "(block $out (br_if $out (local.tee $t (i32.and (local.get $a) (i32.const 8)))) (local.set $b (i32.const 9)))"
     " (local.get $b)",
     kA, 5, 5},
    {"fall through past masked bits", Op::br_i32_and_nz, "(param $a i32) (param $b i32) (result i32)",
     "(block $out (br_if $out (i32.and (local.get $a) (i32.const 8))) (local.set $b (i32.const 9))) (local.get $b)",
     "(block $out (br_if $out (local.tee $t (i32.and (local.get $a) (i32.const 8)))) (local.set $b (i32.const 9)))"
     " (local.get $b)",
     0, 5, 9},
    {"loop while the low bit is set", Op::br_i32_and_nz, "(param $a i32) (param $b i32) (result i32)",
     "(loop $l (local.set $b (i32.add (local.get $b) (i32.const 1)))"
     " (local.set $a (i32.shr_u (local.get $a) (i32.const 1))) (br_if $l (i32.and (local.get $a) (i32.const 1))))"
     " (local.get $b)",
     "(loop $l (local.set $b (i32.add (local.get $b) (i32.const 1)))"
     " (local.set $a (i32.shr_u (local.get $a) (i32.const 1)))"
     " (br_if $l (local.tee $t (i32.and (local.get $a) (i32.const 1)))))"
     " (local.get $b)",
     7, 0, 3, std::nullopt, 3},
    {"word of a static array", Op::load32_u_shl, "(param $a i32) (param $b i32) (result i32)",
     "(i32.load offset=4 (i32.add (i32.shl (local.get $a) (i32.const 2)) (i32.const 1024)))",
     "(i32.load offset=4 (i32.add (local.tee $t (i32.shl (local.get $a) (i32.const 2))) (i32.const 1024)))", 1, 0,
     3},
    {"array index wrapping at 32 bits", Op::load32_u_shl, "(param $a i32) (param $b i32) (result i32)",
     "(i32.load offset=4 (i32.add (i32.shl (local.get $a) (i32.const 34)) (i32.const 1024)))",
     "(i32.load offset=4 (i32.add (local.tee $t (i32.shl (local.get $a) (i32.const 34))) (i32.const 1024)))",
     0x3FFFFFFF, 0, 1},
    {"array index past the memory", Op::load32_u_shl, "(param $a i32) (param $b i32) (result i32)",
     "(i32.load (i32.add (i32.shl (local.get $a) (i32.const 2)) (i32.const 1024)))",
     "(i32.load (i32.add (local.tee $t (i32.shl (local.get $a) (i32.const 2))) (i32.const 1024)))", 0x10000, 0,
     std::nullopt, TrapKind::MemoryOutOfBounds},
    {"array at the largest offset", Op::load32_u_shl, "(param $a i32) (param $b i32) (result i32)",
     "(i32.load offset=0xFFFFFFFF (i32.add (i32.shl (local.get $a) (i32.const 2)) (i32.const 1024)))",
     "(i32.load offset=0xFFFFFFFF (i32.add (local.tee $t (i32.shl (local.get $a) (i32.const 2))) (i32.const 1024)))",
     0, 0, std::nullopt, TrapKind::MemoryOutOfBounds},
    {"dispatch on a word of a static array", Op::br_table_load, "(param $a i32) (param $b i32) (result i32)",
     "(block $c (block $b (block $a (br_table $a $b $c"
     " (i32.load (i32.add (i32.shl (local.get $a) (i32.const 2)) (i32.const 1024)))))"
     " (return (i32.const 10))) (return (i32.const 20))) (i32.const 30)",
     "(block $c (block $b (block $a (br_table $a $b $c"
     " (i32.load (i32.add (local.tee $t (i32.shl (local.get $a) (i32.const 2))) (i32.const 1024)))))"
     " (return (i32.const 10))) (return (i32.const 20))) (i32.const 30)",
     0, 0, 20},
    {"dispatch past the table's end", Op::br_table_load, "(param $a i32) (param $b i32) (result i32)",
     "(block $c (block $b (block $a (br_table $a $b $c"
     " (i32.load (i32.add (i32.shl (local.get $a) (i32.const 2)) (i32.const 1024)))))"
     " (return (i32.const 10))) (return (i32.const 20))) (i32.const 30)",
     "(block $c (block $b (block $a (br_table $a $b $c"
     " (i32.load (i32.add (local.tee $t (i32.shl (local.get $a) (i32.const 2))) (i32.const 1024)))))"
     " (return (i32.const 10))) (return (i32.const 20))) (i32.const 30)",
     2, 0, 30},
    {"dispatch on a word past the memory", Op::br_table_load, "(param $a i32) (param $b i32) (result i32)",
     "(block $c (block $b (block $a (br_table $a $b $c"
     " (i32.load offset=8 (i32.add (i32.shl (local.get $a) (i32.const 2)) (i32.const 1024)))))"
     " (return (i32.const 10))) (return (i32.const 20))) (i32.const 30)",
     "(block $c (block $b (block $a (br_table $a $b $c"
     " (i32.load offset=8 (i32.add (local.tee $t (i32.shl (local.get $a) (i32.const 2))) (i32.const 1024)))))"
     " (return (i32.const 10))) (return (i32.const 20))) (i32.const 30)",
     0x10000, 0, std::nullopt, TrapKind::MemoryOutOfBounds},
    {"scaled sum plus a constant, wrapping", Op::i32_add_shl_imm, "(param $a i32) (param $b i32) (result i32)",
     "(i32.add (i32.add (local.get $a) (i32.shl (local.get $b) (i32.const 35))) (i32.const -5))",
     "(i32.add (local.tee $t (i32.add (local.get $a) (i32.shl (local.get $b) (i32.const 35)))) (i32.const -5))", kA,
     kB, uint32_t(kA + (kB << 3) - 5)},
    {"bits of one where the other is clear", Op::i32_and_not, "(param $a i32) (param $b i32) (result i32)",
     "(i32.and (i32.xor (local.get $b) (i32.const -1)) (local.get $a))",
     "(i32.and (local.tee $t (i32.xor (local.get $b) (i32.const -1))) (local.get $a))", kA, kB, kA & ~kB},
    {"sum with a word of a table", Op::load32_i32_add, "(param $a i32) (param $b i32) (result i32)",
     "(i32.add (local.get $a) (i32.load offset=4 (i32.add (local.get $b) (i32.const 1000))))",
     "(i32.add (local.get $a) (local.tee $t (i32.load offset=4 (i32.add (local.get $b) (i32.const 1000)))))",
     0xFFFFFFFF, 24, 1},
    {"sum with a word past the memory", Op::load32_i32_add, "(param $a i32) (param $b i32) (result i32)",
     "(i32.add (i32.load offset=4 (local.get $b)) (local.get $a))",
     "(i32.add (local.tee $t (i32.load offset=4 (local.get $b))) (local.get $a))", 1, 65533, std::nullopt,
     TrapKind::MemoryOutOfBounds},
    {"word at a base plus an index", Op::load32_u_idx, "(param $a i32) (param $b i32) (result i32)",
     "(i32.load offset=4 (i32.add (local.get $a) (local.get $b)))",
     "(i32.load offset=4 (local.tee $t (i32.add (local.get $a) (local.get $b))))", 1000, 24, 2},
    {"base plus index wrapping at 32 bits", Op::load32_u_idx, "(param $a i32) (param $b i32) (result i32)",
     "(i32.load offset=4 (i32.add (local.get $a) (local.get $b)))",
     "(i32.load offset=4 (local.tee $t (i32.add (local.get $a) (local.get $b))))", 0xFFFFFFFF, 1025, 2},
    {"base plus index past the memory", Op::load8_u_idx, "(param $a i32) (param $b i32) (result i32)",
     "(i32.load8_u (i32.add (local.get $a) (local.get $b)))",
     "(i32.load8_u (local.tee $t (i32.add (local.get $a) (local.get $b))))", 0x10000, 0, std::nullopt,
     TrapKind::MemoryOutOfBounds},
    {"base plus scaled index plus a constant", Op::load64_idx, "(param $a i32) (param $b i32) (result i32)",
     "(i32.wrap_i64 (i64.load (i32.add (i32.add (local.get $a) (i32.shl (local.get $b) (i32.const 2)))"
     " (i32.const 1000))))",
     "(i32.wrap_i64 (i64.load (i32.add (local.tee $t (i32.add (local.get $a) (i32.shl (local.get $b) (i32.const 2))))"
     " (i32.const 1000))))",
     16, 2, 1},
    {"byte stored at a base plus an index", Op::store8_idx, "(param $a i32) (param $b i32) (result i32)",
     "(i32.store8 (i32.add (local.get $a) (local.get $b)) (i32.const 0x55)) (i32.load (i32.const 1024))",
     "(i32.store8 (local.tee $t (i32.add (local.get $a) (local.get $b))) (i32.const 0x55)) (i32.load (i32.const 1024))",
     1000, 25, 0x5501},
    {"word stored at a base plus a scaled index", Op::store32_idx, "(param $a i32) (param $b i32) (result i32)",
     "(i32.store (i32.add (local.get $a) (i32.shl (local.get $b) (i32.const 3)))"
     " (i32.mul (local.get $b) (local.get $b)))"
     " (i32.load (i32.const 1040))",
     "(i32.store (local.tee $t (i32.add (local.get $a) (i32.shl (local.get $b) (i32.const 3))))"
     " (i32.mul (local.get $b) (local.get $b))) (i32.load (i32.const 1040))",
     1024, 2, 4},
    {"store whose address was summed before its value", Op::store32_add,
     "(param $a i32) (param $b i32) (result i32)",
     "(i32.store (i32.add (local.get $a) (i32.const 1024)) (i32.mul (local.get $b) (local.get $b)))"
     " (i32.load (i32.const 1028))",
     "(i32.store (local.tee $t (i32.add (local.get $a) (i32.const 1024))) (i32.mul (local.get $b) (local.get $b)))"
     " (i32.load (i32.const 1028))",
     4, 3, 9},
    // The sum must not fold into the store: the value changes what it added.
    {"store whose address operand changes before its value", Op::store32,
     "(param $a i32) (param $b i32) (result i32)",
     "(i32.store (i32.add (local.get $a) (i32.const 1024)) (local.tee $a (i32.const 8))) (i32.load (i32.const 1028))",
     "(i32.store (local.tee $t (i32.add (local.get $a) (i32.const 1024))) (local.tee $a (i32.const 8)))"
     " (i32.load (i32.const 1028))",
     4, 0, 8},
    // (1 + 2^-30)(1 - 2^-30) rounds to 1: a fused multiply-add would leave -2^-60.
    {"product then sum, each rounded", Op::f64_mul_add, "(param $a i64) (param $b i64) (result i64)",
     "(i64.reinterpret_f64 (f64.add (f64.mul (f64.reinterpret_i64 (local.get $a)) (f64.reinterpret_i64 (local.get $b)))"
     " (f64.const -1)))",
     "(i64.reinterpret_f64 (f64.add (local.tee $f (f64.mul (f64.reinterpret_i64 (local.get $a))"
     " (f64.reinterpret_i64 (local.get $b)))) (f64.const -1)))",
     std::bit_cast<uint64_t>(1 + 0x1p-30), std::bit_cast<uint64_t>(1 - 0x1p-30), 0},
    {"sum of a product, each rounded", Op::f64_add_mul, "(param $a i64) (param $b i64) (result i64)",
     "(i64.reinterpret_f64 (f64.add (f64.const -1) (f64.mul (f64.reinterpret_i64 (local.get $a))"
     " (f64.reinterpret_i64 (local.get $b)))))",
     "(i64.reinterpret_f64 (f64.add (f64.const -1) (local.tee $f (f64.mul (f64.reinterpret_i64 (local.get $a))"
     " (f64.reinterpret_i64 (local.get $b))))))",
     std::bit_cast<uint64_t>(1 + 0x1p-30), std::bit_cast<uint64_t>(1 - 0x1p-30), 0},
    {"product of a sum", Op::f64_mul_add, "(param $a i64) (param $b i64) (result i64)",
     "(i64.reinterpret_f64 (f64.add (f64.mul (f64.reinterpret_i64 (local.get $a)) (f64.const 3))"
     " (f64.reinterpret_i64 (local.get $b))))",
     "(i64.reinterpret_f64 (f64.add (local.tee $f (f64.mul (f64.reinterpret_i64 (local.get $a)) (f64.const 3)))"
     " (f64.reinterpret_i64 (local.get $b))))",
     std::bit_cast<uint64_t>(2.5), std::bit_cast<uint64_t>(0.25), std::bit_cast<uint64_t>(7.75)},
    // Grouped the other way the sum would be 1e16 + 2.
    {"product plus a term, plus another", Op::f64_mul_add_add, "(param $a i64) (param $b i64) (result i64)",
     "(i64.reinterpret_f64 (f64.add (f64.add (f64.mul (f64.reinterpret_i64 (local.get $a))"
     " (f64.reinterpret_i64 (local.get $b))) (f64.const 1)) (f64.const 1)))",
     "(i64.reinterpret_f64 (f64.add (local.tee $f (f64.add (f64.mul (f64.reinterpret_i64 (local.get $a))"
     " (f64.reinterpret_i64 (local.get $b))) (f64.const 1))) (f64.const 1)))",
     std::bit_cast<uint64_t>(1e8), std::bit_cast<uint64_t>(1e8), std::bit_cast<uint64_t>(1e16)},
    // Grouped the other way the sum would be 1.
    {"a term plus a product plus another", Op::f64_add_mul_add, "(param $a i64) (param $b i64) (result i64)",
     "(i64.reinterpret_f64 (f64.add (f64.const -1e16) (f64.add (f64.mul (f64.reinterpret_i64 (local.get $a))"
     " (f64.reinterpret_i64 (local.get $b))) (f64.const 1))))",
     "(i64.reinterpret_f64 (f64.add (f64.const -1e16) (local.tee $f (f64.add (f64.mul (f64.reinterpret_i64"
     " (local.get $a)) (f64.reinterpret_i64 (local.get $b))) (f64.const 1)))))",
     std::bit_cast<uint64_t>(1e8), std::bit_cast<uint64_t>(1e8), 0},
    // The tee writes the sum to $b as well, which the loop reads no more.
    {"two induction variables stepped together", Op::step2_imm_ne, "(param $a i32) (param $b i32) (result i32)",
     "(local.set $t (local.get $b)) (loop $l (local.set $t (i32.add (local.get $t) (i32.const 3)))"
     " (br_if $l (i32.ne (local.tee $a (i32.add (local.get $a) (i32.const 1))) (i32.const 10))))"
     " (i32.add (local.get $a) (i32.mul (local.get $t) (i32.const 100)))",
     "(local.set $t (local.get $b)) (loop $l (local.set $t (local.tee $b (i32.add (local.get $t) (i32.const 3))))"
     " (br_if $l (i32.ne (local.tee $a (i32.add (local.get $a) (i32.const 1))) (i32.const 10))))"
     " (i32.add (local.get $a) (i32.mul (local.get $t) (i32.const 100)))",
     0, 5, 3510, std::nullopt, 10},
    // Odd counts branch to the step past the add, which must not join it.
    {"a step that a branch lands on", Op::step_imm_ne, "(param $a i32) (param $b i32) (result i32)",
     "(local.set $t (local.get $b)) (loop $l (block $s (br_if $s (i32.and (local.get $a) (i32.const 1)))"
     " (local.set $t (i32.add (local.get $t) (i32.const 3))))"
     " (br_if $l (i32.ne (local.tee $a (i32.add (local.get $a) (i32.const 1))) (i32.const 10))))"
     " (i32.add (local.get $a) (i32.mul (local.get $t) (i32.const 100)))",
     "(local.set $t (local.get $b)) (loop $l (block $s (br_if $s (i32.and (local.get $a) (i32.const 1)))"
     " (local.set $t (local.tee $b (i32.add (local.get $t) (i32.const 3)))))"
     " (br_if $l (i32.ne (local.tee $a (i32.add (local.get $a) (i32.const 1))) (i32.const 10))))"
     " (i32.add (local.get $a) (i32.mul (local.get $t) (i32.const 100)))",
     0, 5, 2010, std::nullopt, 5},
    // The steps store at 1024, 1029 and 1034; the words read back hold the last two.
    {"bytes stored at a stride", Op::store8_step_lt_u, "(param $a i32) (param $b i32) (result i32)",
     "(loop $l (i32.store8 (i32.add (local.get $a) (i32.const 1024)) (i32.const 0x55))"
     " (br_if $l (i32.lt_u (local.tee $a (i32.add (local.get $a) (local.get $b))) (i32.const 12))))"
     " (i32.add (i32.load (i32.const 1028)) (i32.load (i32.const 1032)))",
     "(loop $l (i32.store8 (i32.add (local.get $a) (i32.const 1024)) (i32.const 0x55)) (local.set $u (i64.const 0))"
     " (br_if $l (i32.lt_u (local.tee $a (i32.add (local.get $a) (local.get $b))) (i32.const 12))))"
     " (i32.add (i32.load (i32.const 1028)) (i32.load (i32.const 1032)))",
     0, 5, 0x5502 + 0x550003, std::nullopt, 6},
    {"bytes stored up to a bound", Op::store8_step_imm_lt_u, "(param $a i32) (param $b i32) (result i32)",
     "(loop $l (i32.store8 (i32.add (local.get $a) (i32.const 1028)) (local.get $b))"
     " (br_if $l (i32.lt_u (local.tee $a (i32.add (local.get $a) (i32.const 2))) (i32.const 3))))"
     " (i32.add (local.get $a) (i32.load (i32.const 1028)))",
     "(loop $l (i32.store8 (i32.add (local.get $a) (i32.const 1028)) (local.get $b)) (local.set $u (i64.const 0))"
     " (br_if $l (i32.lt_u (local.tee $a (i32.add (local.get $a) (i32.const 2))) (i32.const 3))))"
     " (i32.add (local.get $a) (i32.load (i32.const 1028)))",
     0, 0x66, 4 + 0x660066, std::nullopt, 4},
    {"bytes stored past the memory", Op::store8_step_imm_ne, "(param $a i32) (param $b i32) (result i32)",
     "(loop $l (i32.store8 (i32.add (local.get $a) (i32.const 1)) (i32.const 1))"
     " (br_if $l (i32.ne (local.tee $a (i32.add (local.get $a) (i32.const 1))) (i32.const 70000)))) (local.get $a)",
     "(loop $l (i32.store8 (i32.add (local.get $a) (i32.const 1)) (i32.const 1)) (local.set $u (i64.const 0))"
     " (br_if $l (i32.ne (local.tee $a (i32.add (local.get $a) (i32.const 1))) (i32.const 70000)))) (local.get $a)",
     65533, 0, std::nullopt, TrapKind::MemoryOutOfBounds, 6},
    // A loop long enough to run out of several fuel slices on the way.
    {"bytes filled across fuel slices", Op::store8_step_imm_ne, "(param $a i32) (param $b i32) (result i32)",
     "(loop $l (i32.store8 (i32.add (local.get $a) (i32.const 1024)) (local.get $b))"
     " (br_if $l (i32.ne (local.tee $a (i32.add (local.get $a) (i32.const 1))) (i32.const 60000))))"
     " (i32.add (local.get $a) (i32.load16_u (i32.const 61022)))",
     "(loop $l (i32.store8 (i32.add (local.get $a) (i32.const 1024)) (local.get $b)) (local.set $u (i64.const 0))"
     " (br_if $l (i32.ne (local.tee $a (i32.add (local.get $a) (i32.const 1))) (i32.const 60000))))"
     " (i32.add (local.get $a) (i32.load16_u (i32.const 61022)))",
     0, 0x42, 60000 + 0x4242, std::nullopt, 120000},
    // Metered, the joined step charges what follows it when it falls through.
    {"exit of a loop stepped by a constant", Op::step_imm_eq, "(param $a i32) (param $b i32) (result i32)",
     "(block $done (loop $l (br_if $done (i32.eq (local.tee $a (i32.add (local.get $a) (i32.const 3)))"
     " (i32.const 30))) (local.set $b (i32.add (local.get $b) (local.get $a))) (br $l)))"
     " (i32.add (local.get $a) (local.get $b))",
     "(block $done (loop $l (local.set $a (i32.add (local.get $a) (i32.const 3))) (local.set $u (i64.const 0))"
     " (br_if $done (i32.eq (local.get $a) (i32.const 30))) (local.set $b (i32.add (local.get $b) (local.get $a)))"
     " (br $l))) (i32.add (local.get $a) (local.get $b))",
     0, 0, 165, std::nullopt, 30},
    {"scan for a byte with bits set", Op::br_load8_u_and_nz, "(param $a i32) (param $b i32) (result i32)",
     "(block $done (loop $l (br_if $done (i32.and (i32.load8_u (i32.add (local.get $a) (i32.const 1024)))"
     " (i32.const 255))) (local.set $a (i32.add (local.get $a) (i32.const 1))) (br $l))) (local.get $a)",
     "(block $done (loop $l (local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024))))"
     " (local.set $u (i64.const 0)) (br_if $done (i32.and (local.get $t) (i32.const 255)))"
     " (local.set $a (i32.add (local.get $a) (i32.const 1))) (br $l))) (local.get $a)",
     1, 0, 4, std::nullopt, 16, false},
    // Unmetered, a scan whose loop is the load's test and a bounded step runs
    // as one: leaving through the step, and through the test.
    {"scan for a byte with bits set, up to a bound", Op::br_load8_u_and_z,
     "(param $a i32) (param $b i32) (result i32)",
     "(block $done (loop $l (br_if $done (i32.eq (local.tee $a (i32.add (local.get $a) (i32.const 1)))"
     " (i32.const 2000))) (br_if $l (i32.eqz (i32.and (i32.load8_u (i32.add (local.get $a) (i32.const 1024)))"
     " (i32.const 255)))))) (local.get $a)",
     "(block $done (loop $l (br_if $done (i32.eq (local.tee $a (i32.add (local.get $a) (i32.const 1)))"
     " (i32.const 2000))) (local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024))))"
     " (local.set $u (i64.const 0)) (br_if $l (i32.eqz (i32.and (local.get $t) (i32.const 255)))))) (local.get $a)",
     1, 0, 4, std::nullopt, 12, false},
    {"scan reaching its bound", Op::br_load8_u_and_z,
     "(param $a i32) (param $b i32) (result i32)",
     "(block $done (loop $l (br_if $done (i32.eq (local.tee $a (i32.add (local.get $a) (i32.const 1)))"
     " (i32.const 2000))) (br_if $l (i32.eqz (i32.and (i32.load8_u (i32.add (local.get $a) (i32.const 1024)))"
     " (i32.const 255)))))) (local.get $a)",
     "(block $done (loop $l (br_if $done (i32.eq (local.tee $a (i32.add (local.get $a) (i32.const 1)))"
     " (i32.const 2000))) (local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024))))"
     " (local.set $u (i64.const 0)) (br_if $l (i32.eqz (i32.and (local.get $t) (i32.const 255)))))) (local.get $a)",
     9, 0, 2000, std::nullopt, 7960, false},
    {"count of bytes with bits set", Op::br_load8_u_and_z, "(param $a i32) (param $b i32) (result i32)",
     "(local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024))))"
     " (block $exit (loop $l (block $skip (br_if $skip (i32.eqz (i32.and (local.get $t) (i32.const 255))))"
     " (local.set $b (i32.add (local.get $b) (i32.const 100)))) (block $next (br_if $next (i32.ne (local.tee $a"
     " (i32.add (local.get $a) (i32.const 1))) (i32.const 3000))) (br $exit))"
     " (local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024)))) (br $l)))"
     " (i32.add (local.get $a) (local.get $b))",
     "(local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024))))"
     " (block $exit (loop $l (block $skip (br_if $skip (i32.eqz (i32.and (local.get $t) (i32.const 255))))"
     " (local.set $b (i32.add (local.get $b) (i32.const 100)))) (block $next (br_if $next (i32.ne (local.tee $a"
     " (i32.add (local.get $a) (i32.const 1))) (i32.const 3000))) (br $exit))"
     " (local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024)))) (local.set $u (i64.const 0)) (br $l)))"
     " (i32.add (local.get $a) (local.get $b))",
     0, 5, 3305, std::nullopt, 5998, false},
    // The jump back copies the loop's head, whose test then follows the load.
    {"scan testing each byte at the loop's head", Op::br_load8_u_and_nz,
     "(param $a i32) (param $b i32) (result i32)",
     "(local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024))))"
     " (block $done (loop $l (br_if $done (i32.and (local.get $t) (i32.const 255)))"
     " (local.set $a (i32.add (local.get $a) (i32.const 1)))"
     " (local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024)))) (br $l))) (local.get $a)",
     "(local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024))))"
     " (block $done (loop $l (br_if $done (i32.and (local.get $t) (i32.const 255)))"
     " (local.set $a (i32.add (local.get $a) (i32.const 1)))"
     " (local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1024)))) (local.set $u (i64.const 0)) (br $l)))"
     " (local.get $a)",
     1, 0, 4, std::nullopt, 6, false},
    {"scan over bytes with a bit clear, past the memory", Op::br_load8_u_and_z,
     "(param $a i32) (param $b i32) (result i32)",
     "(loop $l (local.set $a (i32.add (local.get $a) (i32.const 1)))"
     " (br_if $l (i32.eqz (i32.and (i32.load8_u (i32.add (local.get $a) (i32.const 1))) (i32.const 1)))))"
     " (local.get $a)",
     "(loop $l (local.set $a (i32.add (local.get $a) (i32.const 1)))"
     " (local.set $t (i32.load8_u (i32.add (local.get $a) (i32.const 1)))) (local.set $u (i64.const 0))"
     " (br_if $l (i32.eqz (i32.and (local.get $t) (i32.const 1))))) (local.get $a)",
     65530, 0, std::nullopt, TrapKind::MemoryOutOfBounds, 20, false},
    // A mask of an i64's low half is its zero extension, alone and as the
    // low factor of a product of halves.
    {"mask of the low half", Op::i64_extend_i32_u, "(param $a i64) (param $b i64) (result i64)",
     "(i64.add (i64.and (local.get $a) (i64.const 0xffffffff)) (local.get $b))",
     "(i64.add (i64.and (local.get $a) (local.tee $u (i64.const 0xffffffff))) (local.get $b))", kX, 1,
     (kX & 0xffffffffu) + 1},
    {"product of the halves", Op::i64_extend_i32_u, "(param $a i64) (param $b i64) (result i64)",
     "(i64.mul (i64.and (i64.xor (local.get $a) (local.get $b)) (i64.const 0xffffffff))"
     " (i64.shr_u (i64.xor (local.get $a) (local.get $b)) (i64.const 32)))",
     "(i64.mul (i64.and (i64.xor (local.get $a) (local.get $b)) (local.tee $u (i64.const 0xffffffff)))"
     " (i64.shr_u (i64.xor (local.get $a) (local.get $b)) (i64.const 32)))",
     kX, 0xFFFF0000FFFF0000ull, ((kX ^ 0xFFFF0000FFFF0000ull) & 0xffffffffu) * ((kX ^ 0xFFFF0000FFFF0000ull) >> 32)},
};

// The op, or its variant for a branch back to a metered loop head or one
// that charges the fuel of what follows (named as the op, then a suffix).
bool fused_ops_uses(const CompiledFunc& f, Op op) {
    // Ops have different widths, so the position is moved on in the body by the width of the op
    // just seen. Stepping by single elements would land on operands, and an operand equal to an
    // opcode's number would pass for that op.
    for (size_t pos = 0; pos < f.code.size();) {
        size_t w = op_width(f.code.data(), pos, f.code.size());
        // A width of zero means there is no next op to step to. Going on would leave `pos` where
        // it is and the loop would never end, so the search gives up and the caller's expectation
        // fails.
        if (w == 0) return false;
        // The first element of an op indexes kOpInfo, as the enum value does. Comparing the start
        // of the name and not the number lets one row serve both the metered and the unmetered
        // run, where the op found may carry a suffix. Any op whose name begins with the wanted one
        // is accepted, so a row should name the longest form it expects, as the rows for two and
        // three rotations do.
        if (kOpInfo[f.code[pos]].name.starts_with(kOpInfo[size_t(op)].name)) return true;
        pos += w;
    }
    return false;
}

// What a run leaves behind for comparison. A default one, returned when the module does not
// compile or instantiate, has neither value nor trap; since each row wants one or the other, it
// cannot agree with the row.
struct FusedOpsOutcome {
    std::optional<uint64_t> value;
    std::optional<TrapKind> trap;
    // Stays 0 in a run without metering, which makes comparing the fuel of two unmetered runs
    // harmless. It is filled in after a trap as well as after a normal return.
    uint64_t fuel = 0;
    bool compiled = false; // the compiled tier took the function
};

// Runs one body of a row from source text to outcome. Engine, store and instance are made afresh
// on each call, because many bodies write to memory and the next run must again find 1, 2 and 3
// there: the row that stores 0x55 at 1025 expects to read back 0x5501, whose low byte is the
// untouched initial data. `check_op` asks for the search for the row's op, which makes sense only
// for `joined`.
FusedOpsOutcome fused_ops_run(const FusedOpsCase& c, const char* body, Config config, bool check_op) {
    Engine engine(config);
    // The string is raw so that `\01` and the other escapes reach the wat parser as they stand.
    // Wasm is little-endian, so each group of four bytes is one small word. The signature has to
    // come before the locals and the body after them, as the text format demands. Both bodies of a
    // row get the same three locals, used or not, so the body is all that differs between the two
    // modules.
    std::string text = fmt::format(R"((module (memory 1) (data (i32.const 1024) "\01\00\00\00\02\00\00\00\03\00\00\00")
        (func (export "run") {} (local $t i32) (local $u i64) (local $f f64) {})))",
                                   c.sig, body);
    auto m = Module::compile(engine, wat(text));
    // The error text is streamed only when the expectation fails, so `m.error()` is not touched on
    // success. The expectation does not stop the function, hence the separate return before `m` is
    // dereferenced.
    EXPECT_TRUE(m) << m.error().text();
    if (!m) return {};
    // The module defines a single function and imports none, so funcs[0] is "run". On failure the
    // disassembly is printed, showing which ops the compiler chose instead. The check does not end
    // the run, so a missed join still has its result and fuel compared.
    if (check_op) {
        EXPECT_TRUE(fused_ops_uses(m->data()->funcs[0], c.op)) << disassemble(m->data()->funcs[0]);
    }
    Store store(engine);
    // The store needs fuel before the call when the engine meters, and the amount used is later
    // worked out from kSpareFuel, so this helper and that subtraction have to agree on the
    // starting amount.
    Instance inst = instantiate_fueled(store, *m);
    if (!inst) return {};
    FusedOpsOutcome out;
    // True only if every function of the module was compiled, which here means "run". An
    // interpreted run is expected to differ here, so the tests read this field just for the
    // compiled tier.
    out.compiled = jit::compiled_count(*m->data()) == m->data()->funcs.size();
    auto fn = inst.get_func("run");
    // Taken from the first parameter alone and used for the second argument and the result too,
    // which is why a signature may not mix widths.
    bool wide = fn->type().params[0] == ValType::I64;
    // Narrowing through uint32_t keeps the low 32 bits of the row's argument, and the cast to
    // int32_t then only changes how they are read: 0xFFFFFFFF goes in as -1 with the same bits.
    auto arg = [&](uint64_t v) { return wide ? Value::i64(int64_t(v)) : Value::i32(int32_t(uint32_t(v))); };
    auto r = fn->call(store, {arg(c.a), arg(c.b)});
    // The i32 result goes through uint32_t before it is widened. Rotating kB by -1 and xoring with
    // kA gives 0xD2345678, a negative int32_t; widened directly it would become 0xFFFFFFFFD2345678
    // and not equal the row's value. When the call fails, `value` stays empty and only the kind of
    // trap is kept.
    if (r) out.value = wide ? uint64_t((*r)[0].as_i64()) : uint64_t(uint32_t((*r)[0].as_i32()));
    else out.trap = r.error().trap_kind();
    // Read only when metering is on, since the fuel left is behind a pointer-like result that is
    // dereferenced here. A call that trapped reaches this line too, so the fuel spent up to a trap
    // is compared like any other.
    if (config.consume_fuel) out.fuel = kSpareFuel - *store.fuel();
    return out;
}

// Interpreter only, so that what is tested is the joining done when bytecode is made and the
// handlers of the joined ops. Each row runs four times: both bodies, first plain, then with fuel
// and epoch checks on together, as those checks change the ops around branches and loop heads.
TEST(FusedOps, AgreeWithTheInstructionsTheyJoin) {
    for (const FusedOpsCase& c : kFusedOpsCases)
        for (Config config : {Config{.tier = Tier::Interpreter}, Config{.tier = Tier::Interpreter, .consume_fuel = true, .epoch_interruption = true}}) {
            SCOPED_TRACE(fmt::format("{}{}", c.name, config.consume_fuel ? ", metered" : ""));
            // The op must be present in every unmetered run, and in a metered one unless the row
            // says that metering keeps the instructions apart. Without this check a row would
            // still pass if the compiler stopped joining, as the separate instructions give the
            // same answer.
            FusedOpsOutcome joined = fused_ops_run(c, c.joined, config, c.metered || !config.consume_fuel);
            // No op is looked for here: `apart` may hold the same op at another place in the body,
            // so neither its presence nor its absence would tell anything.
            FusedOpsOutcome apart = fused_ops_run(c, c.apart, config, false);
            // Both bodies are held against the row's own value and not just against each other, so
            // a mistake shared by the joined and the separate form still shows. Value and trap are
            // both compared, which also catches a run that returns where it should trap.
            EXPECT_EQ(joined.value, c.want);
            EXPECT_EQ(joined.trap, c.trap);
            EXPECT_EQ(apart.value, c.want);
            EXPECT_EQ(apart.trap, c.trap);
            if (config.consume_fuel) {
                // A joined op must charge for all the instructions it stands for, not for one. The
                // row with two induction variables runs 10 rounds with one tee in each, so `apart`
                // uses exactly 10 more; if the joined step charged too little, or charged the code
                // after it twice, the gap would be different. The long fill, with 60000 rounds and
                // a gap of 120000, holds this over many charges.
                EXPECT_EQ(joined.fuel + c.tees, apart.fuel);
            }
        }
}

// The compiled tier runs each joined op where it can, and never otherwise
// than the interpreter: the same value or trap, and the same fuel used.
TEST(FusedOps, RunCompiledAsInterpreted) {
    // The interpreter's outcome serves as the reference here and the row's `want` is not
    // consulted, as the other test already holds the interpreter to it. Only `joined` is run,
    // since the point is how the compiled tier treats the joined ops.
    for (const FusedOpsCase& c : kFusedOpsCases)
        for (const bool metered : {false, true}) {
            SCOPED_TRACE(fmt::format("{}{}", c.name, metered ? ", metered" : ""));
            const Config interpreted{.tier = Tier::Interpreter, .consume_fuel = metered, .epoch_interruption = metered};
            // Copied from the interpreted configuration so that the tier is the one setting that
            // differs. Any difference in value, trap or fuel then comes from the tier.
            Config compiled = interpreted;
            compiled.tier = Tier::Compiled;
            // The presence of the op is not checked in either run, so a row whose instructions
            // stay apart under metering needs no special treatment here.
            const FusedOpsOutcome want = fused_ops_run(c, c.joined, interpreted, false);
            const FusedOpsOutcome got = fused_ops_run(c, c.joined, compiled, false);
            EXPECT_EQ(got.value, want.value);
            EXPECT_EQ(got.trap, want.trap);
            // Exact equality, for traps too: the compiled code must charge at the same points as
            // the interpreter, including for instructions of a straight run that a trap cuts
            // short. Without metering both sides are 0.
            EXPECT_EQ(got.fuel, want.fuel);
            // Where the compiled tier cannot be used, the comparisons above still apply but
            // nothing is said about compilation. Where it can, the function must really have been
            // compiled; otherwise a silent fall back to the interpreter would compare the
            // interpreter with itself and pass.
            if (!jit::unavailable()) {
                EXPECT_TRUE(got.compiled);
            }
        }
}

} // namespace
