// The v128 ops as SSE, each computing what its interpreter handler does,
// bit for bit, NaN payloads included. SSE4.1 is there whenever compiled code
// runs at all; the few ops that take SSSE3 or SSE4.2 ask for them, and a
// function holding one stays interpreted on a CPU without them. Operands
// are all read into xmm0-xmm5 before the result is written, as results may
// take an operand's slots; no xmm register holds a value from op to op.

#include "wasm/jit/simd_ops.hpp"

#include "wasm/jit/runtime.hpp"
#include "wasm/runtime.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace wasm::jit {

namespace {

struct SimdCpu {
    bool ssse3 = false;
    bool sse42 = false;
};

// Saved machine code names each CPU feature the compiler asks for (saved_code.cpp).
SimdCpu simd_cpu() {
    static const SimdCpu cpu = [] {
        __builtin_cpu_init();
        return SimdCpu{__builtin_cpu_supports("ssse3") != 0, __builtin_cpu_supports("sse4.2") != 0};
    }();
    return cpu;
}

static_assert(offsetof(GlobalInst, value_hi) == offsetof(GlobalInst, value) + 8);

using Bytes = std::initializer_list<uint8_t>;

// The lane width in bytes of the lane loads, stores and replacements.
uint32_t lane_bytes(Op op) {
    switch (op) {
    case Op::v_load8_lane: case Op::v_load8_lane_at: case Op::v_store8_lane: case Op::v_replace_8: return 1;
    case Op::v_load16_lane: case Op::v_load16_lane_at: case Op::v_store16_lane: case Op::v_replace_16: return 2;
    case Op::v_load32_lane: case Op::v_load32_lane_at: case Op::v_store32_lane: case Op::v_replace_32: return 4;
    default: return 8;
    }
}

// Bytes read from memory by each of the v_load sub-opcodes.
uint32_t load_size(uint32_t sub) {
    return sub == 0 ? 16 : sub <= 6 || sub == 10 || sub == 93 ? 8 : sub == 7 ? 1 : sub == 8 ? 2 : 4;
}

class SimdEmitter {
public:
    SimdEmitter(Assembler& a, SimdSite& s, SimdCarry& carry) : a_(a), s_(s), cpu_(simd_cpu()), carry_(carry) {
        if (carry.slot != SimdCarry::kNone && carry.for_op == s.position() && !s.branch_lands_at(s.position()))
            carried_ = carry.slot;
        carry.slot = SimdCarry::kNone;
    }
    bool run(Op op);

private:
    static constexpr unsigned X0 = 0, X1 = 1, X2 = 2, X3 = 3, X4 = 4, X5 = 5;
    // The carried v128 (SimdCarry).
    static constexpr unsigned X7 = 7;
    // Globals and slots past this are not addressed with a 32-bit displacement.
    static constexpr uint32_t kMaxIndex = 1u << 26;

    uint32_t w(size_t k) const { return s_.word(k); }
    Mem slot(size_t k, uint32_t byte = 0) const { return Mem{r15, int32_t(w(k)) * 8 + int32_t(byte)}; }

    void op(Bytes o, unsigned d, unsigned src, int imm = -1) { a_.sse_rr(false, o, d, src, imm); }
    void p66(uint8_t o, unsigned d, unsigned src, int imm = -1) { op({0x66, 0x0F, o}, d, src, imm); }
    void p0f(uint8_t o, unsigned d, unsigned src, int imm = -1) { op({0x0F, o}, d, src, imm); }
    void p38(uint8_t o, unsigned d, unsigned src) { op({0x66, 0x0F, 0x38, o}, d, src); }
    void p3a(uint8_t o, unsigned d, unsigned src, int imm) { op({0x66, 0x0F, 0x3A, o}, d, src, imm); }
    // The shifts by an immediate: group 0x71 words, 0x72 dwords, 0x73 qwords.
    void shift(uint8_t group, unsigned digit, unsigned x, uint8_t n) { op({0x66, 0x0F, group}, digit, x, n); }
    // A packed float op: 0x0F `o` on singles, 0x66 0x0F `o` on doubles.
    void fop(bool d, uint8_t o, unsigned dst, unsigned src, int imm = -1) {
        d ? p66(o, dst, src, imm) : p0f(o, dst, src, imm);
    }

    void get(unsigned x, size_t k) {
        if (w(k) == carried_) mov(x, X7);
        else a_.sse_rm(false, {0xF3, 0x0F, 0x6F}, x, slot(k));
    }
    void put(size_t k, unsigned x);
    void mov(unsigned d, unsigned src) {
        if (d != src) p66(0x6F, d, src);
    }
    void zero(unsigned x) { p66(0xEF, x, x); }
    void ones(unsigned x) { p66(0x76, x, x); }
    void not_(unsigned x, unsigned tmp) {
        ones(tmp);
        p66(0xEF, x, tmp);
    }
    void movd(unsigned x, Reg r, bool wide) { a_.sse_rr(wide, {0x66, 0x0F, 0x6E}, x, r); }
    void splat32(unsigned x, uint32_t c) {
        const Reg r = s_.spare();
        a_.mov_imm(r, c);
        movd(x, r, false);
        p66(0x70, x, x, 0);
    }
    void splat64(unsigned x, uint64_t c) {
        const Reg r = s_.spare();
        a_.mov_imm(r, c);
        movd(x, r, true);
        p66(0x6C, x, x);
    }
    void const128(unsigned x, uint64_t lo, uint64_t hi, unsigned tmp) {
        const Reg r = s_.spare();
        a_.mov_imm(r, lo);
        movd(x, r, true);
        a_.mov_imm(r, hi);
        movd(tmp, r, true);
        p66(0x6C, x, tmp);
    }
    // The low byte (word) of x into every byte (word) of it.
    void spread8(unsigned x) {
        p66(0x60, x, x);
        spread16(x);
    }
    void spread16(unsigned x) {
        op({0xF2, 0x0F, 0x70}, x, x, 0);
        p66(0x70, x, x, 0);
    }

    bool binary(uint32_t sub);
    bool unary(uint32_t sub);
    bool int_compare(uint32_t bytes, uint32_t c);
    bool float_compare(bool d, uint32_t c);
    void float_min_max(bool d, bool max);
    bool test(uint32_t sub);
    bool shift_by_slot(uint32_t sub);
    bool shuffle();
    void load_into_x0(uint32_t sub);
    void lane_address(size_t vec, size_t base);
    void insert_lane(uint32_t bytes, unsigned x, uint8_t lane, std::optional<Mem> from, Reg r = rcx);

    Assembler& a_;
    SimdSite& s_;
    SimdCpu cpu_;
    SimdCarry& carry_;
    uint32_t carried_ = SimdCarry::kNone; // the slot of the v128 in X7
};

// The result into its slots, and into X7 too when the next op reads it.
void SimdEmitter::put(size_t k, unsigned x) {
    a_.sse_rm(false, {0xF3, 0x0F, 0x7F}, x, slot(k));
    const std::span<const uint32_t> code = s_.code();
    const size_t pos = s_.position(), next = pos + op_width(code.data(), pos, code.size());
    if (next <= pos || next >= code.size() || op_width(code.data(), next, code.size()) == 0) return;
    size_t at = next + 1;
    for (char c : std::string_view(kOpInfo[code[next]].layout)) {
        if (c == 'B' || c == 'L' || at >= code.size()) return;
        if (c == 'R' && code[at] == w(k)) {
            mov(X7, x);
            carry_ = SimdCarry{w(k), next};
            return;
        }
        ++at;
    }
}

// d = a op b for the binary sub-opcodes, a in X0 and b in X1, into X0.
bool SimdEmitter::binary(uint32_t sub) {
    if (sub >= 35 && sub <= 64) return int_compare(sub < 45 ? 1 : sub < 55 ? 2 : 4, (sub - 35) % 10);
    if (sub >= 65 && sub <= 76) return float_compare(sub >= 71, (sub - 65) % 6);
    if (sub >= 214 && sub <= 219) {
        static constexpr uint8_t kOrder[] = {0, 1, 2, 4, 6, 8}; // eq ne lt gt le ge, as the narrower ones number them
        return int_compare(8, kOrder[sub - 214]);
    }
    // The ones a single instruction does.
    struct Direct {
        uint16_t sub;
        uint8_t map; // 0: 0x66 0x0F, 1: 0x66 0x0F 0x38, 2: 0x0F
        uint8_t opcode;
    };
    static constexpr Direct kDirect[] = {
        {101, 0, 0x63}, {102, 0, 0x67}, {111, 0, 0xEC}, {112, 0, 0xDC}, {114, 0, 0xE8}, {115, 0, 0xD8},
        {118, 1, 0x38}, {119, 0, 0xDA}, {120, 1, 0x3C}, {121, 0, 0xDE}, {123, 0, 0xE0}, {133, 0, 0x6B},
        {134, 1, 0x2B}, {143, 0, 0xED}, {144, 0, 0xDD}, {146, 0, 0xE9}, {147, 0, 0xD9}, {150, 0, 0xEA},
        {151, 1, 0x3A}, {152, 0, 0xEE}, {153, 1, 0x3E}, {155, 0, 0xE3}, {182, 1, 0x39}, {183, 1, 0x3B},
        {184, 1, 0x3D}, {185, 1, 0x3F}, {186, 0, 0xF5}, {231, 2, 0x5E}, {243, 0, 0x5E}, {110, 0, 0xFC},
        {113, 0, 0xF8}, {142, 0, 0xFD}, {145, 0, 0xF9}, {149, 0, 0xD5}, {174, 0, 0xFE}, {177, 0, 0xFA},
        {181, 1, 0x40}, {206, 0, 0xD4}, {209, 0, 0xFB}, {228, 2, 0x58}, {229, 2, 0x5C}, {230, 2, 0x59},
        {240, 0, 0x58}, {241, 0, 0x5C}, {242, 0, 0x59}, {78, 0, 0xDB}, {80, 0, 0xEB}, {81, 0, 0xEF},
    };
    for (const Direct& d : kDirect) {
        if (d.sub != sub) continue;
        if (d.map == 0) p66(d.opcode, X0, X1);
        else if (d.map == 1) p38(d.opcode, X0, X1);
        else p0f(d.opcode, X0, X1);
        return true;
    }
    switch (sub) {
    case 79: // andnot: pandn clears by its destination
        p66(0xDF, X1, X0);
        mov(X0, X1);
        return true;
    case 14: // i8x16.swizzle: indices past 15 get the top bit, which pshufb reads as zero
        if (!cpu_.ssse3) return false;
        splat32(X2, 0x70707070);
        p66(0xDC, X1, X2);
        p38(0x00, X0, X1);
        return true;
    case 130: // i16x8.q15mulr_sat_s: pmulhrsw but for -32768 * -32768
        if (!cpu_.ssse3) return false;
        p38(0x0B, X0, X1);
        splat32(X2, 0x80008000);
        p66(0x75, X2, X0);
        p66(0xEF, X0, X2);
        return true;
    case 156: case 157: case 158: case 159: { // i16x8.extmul from i8 lanes
        if (sub == 157 || sub == 159) shift(0x73, 3, X0, 8), shift(0x73, 3, X1, 8);
        const uint8_t widen = sub <= 157 ? 0x20 : 0x30;
        p38(widen, X0, X0);
        p38(widen, X1, X1);
        p66(0xD5, X0, X1);
        return true;
    }
    case 188: case 189: case 190: case 191: // i32x4.extmul from i16 lanes: low and high halves of each product
        mov(X2, X0);
        p66(0xD5, X0, X1);
        p66(sub <= 189 ? 0xE5 : 0xE4, X2, X1);
        p66(sub == 188 || sub == 190 ? 0x61 : 0x69, X0, X2);
        return true;
    case 220: case 221: case 222: case 223: { // i64x2.extmul from i32 lanes
        const int lanes = sub == 220 || sub == 222 ? 0x50 : 0xFA;
        p66(0x70, X0, X0, lanes);
        p66(0x70, X1, X1, lanes);
        if (sub <= 221) p38(0x28, X0, X1);
        else p66(0xF4, X0, X1);
        return true;
    }
    case 213: // i64x2.mul from 32-bit halves
        mov(X2, X0);
        shift(0x73, 2, X2, 32);
        p66(0xF4, X2, X1);
        mov(X3, X1);
        shift(0x73, 2, X3, 32);
        p66(0xF4, X3, X0);
        p66(0xD4, X2, X3);
        shift(0x73, 6, X2, 32);
        p66(0xF4, X0, X1);
        p66(0xD4, X0, X2);
        return true;
    case 232: float_min_max(false, false); return true;
    case 233: float_min_max(false, true); return true;
    case 244: float_min_max(true, false); return true;
    case 245: float_min_max(true, true); return true;
    case 234: case 235: case 246: case 247: // pmin, pmax: b < a ? b : a and a < b ? b : a, which minps and maxps are with b first
        fop(sub >= 246, sub == 234 || sub == 246 ? 0x5D : 0x5F, X1, X0);
        mov(X0, X1);
        return true;
    default: return false;
    }
}

// The ten integer compares in the order of their opcodes, on `bytes`-wide lanes.
bool SimdEmitter::int_compare(uint32_t bytes, uint32_t c) {
    if (bytes == 8 && c >= 2 && !cpu_.sse42) return false;
    auto eq = [&](unsigned d, unsigned src) {
        if (bytes == 8) p38(0x29, d, src);
        else p66(bytes == 1 ? 0x74 : bytes == 2 ? 0x75 : 0x76, d, src);
    };
    auto gt = [&](unsigned d, unsigned src) {
        if (bytes == 8) p38(0x37, d, src);
        else p66(bytes == 1 ? 0x64 : bytes == 2 ? 0x65 : 0x66, d, src);
    };
    if (c >= 2 && c % 2 == 1) { // unsigned: the signed compare of lanes with their top bits flipped
        splat32(X2, bytes == 1 ? 0x80808080 : bytes == 2 ? 0x80008000 : 0x80000000);
        p66(0xEF, X0, X2);
        p66(0xEF, X1, X2);
    }
    switch (c) {
    case 0: eq(X0, X1); break;
    case 1: eq(X0, X1), not_(X0, X2); break;
    case 2: case 3: gt(X1, X0), mov(X0, X1); break;
    case 4: case 5: gt(X0, X1); break;
    case 6: case 7: gt(X0, X1), not_(X0, X2); break;
    default: gt(X1, X0), mov(X0, X1), not_(X0, X2); break;
    }
    return true;
}

// eq ne lt gt le ge, as cmpps/cmppd predicates, gt and ge with the operands swapped.
bool SimdEmitter::float_compare(bool d, uint32_t c) {
    static constexpr uint8_t kPredicate[] = {0, 4, 1, 1, 2, 2};
    if (c == 3 || c == 5) {
        fop(d, 0xC2, X1, X0, kPredicate[c]);
        mov(X0, X1);
    } else {
        fop(d, 0xC2, X0, X1, kPredicate[c]);
    }
    return true;
}

// wasm's min and max: a NaN lane is a + b as the interpreter makes it; -0
// is below +0, which minps/maxps both ways round, or-ed or and-ed, give.
void SimdEmitter::float_min_max(bool d, bool max) {
    const uint8_t m = max ? 0x5F : 0x5D;
    mov(X4, X0);
    fop(d, 0x58, X4, X1);
    mov(X2, X0);
    fop(d, m, X2, X1);
    mov(X3, X1);
    fop(d, m, X3, X0);
    fop(d, max ? 0x54 : 0x56, X2, X3);
    mov(X5, X0);
    fop(d, 0xC2, X5, X1, 3);
    fop(d, 0x54, X4, X5);
    fop(d, 0x55, X5, X2);
    fop(d, 0x56, X4, X5);
    mov(X0, X4);
}

// a = op a for the unary sub-opcodes, in X0.
bool SimdEmitter::unary(uint32_t sub) {
    switch (sub) {
    case 77: not_(X0, X1); return true;
    case 94: p66(0x5A, X0, X0); return true;
    case 95: p0f(0x5A, X0, X0); return true;
    case 96: case 128: case 160: // abs
        if (!cpu_.ssse3) return false;
        p38(sub == 96 ? 0x1C : sub == 128 ? 0x1D : 0x1E, X0, X0);
        return true;
    case 192: // i64x2.abs: (x ^ s) - s, s each lane's sign
        mov(X1, X0);
        shift(0x72, 4, X1, 31);
        p66(0x70, X1, X1, 0xF5);
        p66(0xEF, X0, X1);
        p66(0xFB, X0, X1);
        return true;
    case 97: case 129: case 161: case 193: // neg
        mov(X1, X0);
        zero(X0);
        p66(sub == 97 ? 0xF8 : sub == 129 ? 0xF9 : sub == 161 ? 0xFA : 0xFB, X0, X1);
        return true;
    case 98: // i8x16.popcnt: each nibble's count from a table
        if (!cpu_.ssse3) return false;
        mov(X1, X0);
        shift(0x71, 2, X1, 4);
        splat32(X2, 0x0F0F0F0F);
        p66(0xDB, X0, X2);
        p66(0xDB, X1, X2);
        const128(X3, 0x0302020102010100ull, 0x0403030203020201ull, X4);
        mov(X4, X3);
        p38(0x00, X3, X0);
        p38(0x00, X4, X1);
        p66(0xFC, X3, X4);
        mov(X0, X3);
        return true;
    // The roundings: ceil 2, floor 1, trunc 3, nearest 0.
    case 103: p3a(0x08, X0, X0, 2); return true;
    case 104: p3a(0x08, X0, X0, 1); return true;
    case 105: p3a(0x08, X0, X0, 3); return true;
    case 106: p3a(0x08, X0, X0, 0); return true;
    case 116: p3a(0x09, X0, X0, 2); return true;
    case 117: p3a(0x09, X0, X0, 1); return true;
    case 122: p3a(0x09, X0, X0, 3); return true;
    case 148: p3a(0x09, X0, X0, 0); return true;
    case 124: // i16x8.extadd_pairwise_i8x16_s: ones (unsigned) times the lanes (signed)
        if (!cpu_.ssse3) return false;
        mov(X1, X0);
        splat32(X0, 0x01010101);
        p38(0x04, X0, X1);
        return true;
    case 125:
        if (!cpu_.ssse3) return false;
        splat32(X1, 0x01010101);
        p38(0x04, X0, X1);
        return true;
    case 126:
        splat32(X1, 0x00010001);
        p66(0xF5, X0, X1);
        return true;
    case 127: // the lanes less 32768 as signed, the sum then put right
        splat32(X1, 0x80008000);
        p66(0xEF, X0, X1);
        splat32(X1, 0x00010001);
        p66(0xF5, X0, X1);
        splat32(X1, 0x00010000);
        p66(0xFE, X0, X1);
        return true;
    case 135: case 136: case 137: case 138: case 167: case 168: case 169: case 170: case 199: case 200: case 201:
    case 202: { // extend: the high half shifted down first
        static constexpr uint8_t kWiden[] = {0x20, 0x30, 0x23, 0x33, 0x25, 0x35};
        const uint32_t base = sub <= 138 ? 135 : sub <= 170 ? 167 : 199;
        const uint32_t i = (base == 135 ? 0 : base == 167 ? 2 : 4) + (sub - base) / 2;
        if ((sub - base) % 2 == 1) shift(0x73, 3, X0, 8);
        p38(kWiden[i], X0, X0);
        return true;
    }
    case 224: ones(X1), shift(0x72, 2, X1, 1), p66(0xDB, X0, X1); return true;
    case 225: ones(X1), shift(0x72, 6, X1, 31), p66(0xEF, X0, X1); return true;
    case 236: ones(X1), shift(0x73, 2, X1, 1), p66(0xDB, X0, X1); return true;
    case 237: ones(X1), shift(0x73, 6, X1, 63), p66(0xEF, X0, X1); return true;
    case 227: p0f(0x51, X0, X0); return true;
    case 239: p66(0x51, X0, X0); return true;
    case 248: // i32x4.trunc_sat_f32x4_s: NaN to 0, and lanes from 2^31 up to INT32_MAX
        mov(X1, X0);
        p0f(0xC2, X1, X0, 0);
        p0f(0x54, X0, X1);
        splat32(X1, 0x4F000000);
        p0f(0xC2, X1, X0, 2);
        op({0xF3, 0x0F, 0x5B}, X0, X0);
        p66(0xEF, X0, X1);
        return true;
    case 249: // i32x4.trunc_sat_f32x4_u: the lanes from 2^31 less 2^31, added back; from 2^32 up, all ones
        zero(X4);
        p0f(0x5F, X0, X4);
        splat32(X1, 0x4F000000);
        mov(X2, X0);
        p0f(0x5C, X2, X1);
        op({0xF3, 0x0F, 0x5B}, X2, X2);
        mov(X3, X1);
        p0f(0xC2, X3, X0, 2);
        p66(0xDB, X2, X3);
        splat32(X3, 0x4F800000);
        p0f(0xC2, X3, X0, 2);
        op({0xF3, 0x0F, 0x5B}, X0, X0);
        p66(0xFE, X0, X2);
        p66(0xEB, X0, X3);
        return true;
    case 250: p0f(0x5B, X0, X0); return true;
    case 251: // f32x4.convert_i32x4_u: the high and low 16 bits each exact, rounded once in the sum
        mov(X1, X0);
        shift(0x72, 6, X1, 16);
        shift(0x72, 2, X1, 16);
        p66(0xFA, X0, X1);
        shift(0x72, 2, X0, 1);
        p0f(0x5B, X0, X0);
        p0f(0x58, X0, X0);
        p0f(0x5B, X1, X1);
        p0f(0x58, X0, X1);
        return true;
    case 252: // i32x4.trunc_sat_f64x2_s_zero: NaN to 0, clamped above; below saturates by itself
        mov(X1, X0);
        p66(0xC2, X1, X0, 0);
        splat64(X2, 0x41DFFFFFFFC00000ull); // 2147483647.0
        p66(0x54, X1, X2);
        p66(0x5D, X0, X1);
        p66(0xE6, X0, X0);
        return true;
    case 253: // i32x4.trunc_sat_f64x2_u_zero: clamped, truncated, then the low words of 2^52 plus each
        zero(X4);
        p66(0x5F, X0, X4);
        splat64(X1, 0x41EFFFFFFFE00000ull); // 4294967295.0
        p66(0x5D, X0, X1);
        p3a(0x09, X0, X0, 3);
        splat64(X1, 0x4330000000000000ull);
        p66(0x58, X0, X1);
        p0f(0xC6, X0, X4, 0x88);
        return true;
    case 254: op({0xF3, 0x0F, 0xE6}, X0, X0); return true;
    case 255: // f64x2.convert_low_i32x4_u: each lane the low word of 2^52 plus it
        splat32(X1, 0x43300000);
        p66(0x62, X0, X1);
        splat64(X1, 0x4330000000000000ull);
        p66(0x5C, X0, X1);
        return true;
    default: return false;
    }
}

// The i32 results of v_test, into slot 1.
bool SimdEmitter::test(uint32_t sub) {
    get(X0, 2);
    auto flag = [&](Cond c) {
        a_.setcc(c, rax);
        a_.movzx8(rax, rax);
    };
    switch (sub) {
    case 83: p38(0x17, X0, X0), flag(kNE); break;
    case 99: case 131: case 163: case 195: // all_true: no lane equal to zero
        zero(X1);
        if (sub == 195) p38(0x29, X0, X1);
        else p66(sub == 99 ? 0x74 : sub == 131 ? 0x75 : 0x76, X0, X1);
        p66(0xD7, rax, X0);
        a_.test(false, rax, rax);
        flag(kE);
        break;
    case 100: p66(0xD7, rax, X0); break;
    case 132:
        p66(0x63, X0, X0);
        p66(0xD7, rax, X0);
        a_.movzx8(rax, rax);
        break;
    case 164: p0f(0x50, rax, X0); break;
    case 196: p66(0x50, rax, X0); break;
    default: return false;
    }
    s_.store_slot(1, rax);
    return true;
}

// The v128 at slot 2 shifted by the count in slot 3, taken modulo the lane width.
bool SimdEmitter::shift_by_slot(uint32_t sub) {
    const uint32_t bits = sub <= 109 ? 8 : sub <= 141 ? 16 : sub <= 173 ? 32 : 64;
    const uint32_t kind = sub - (bits == 8 ? 107 : bits == 16 ? 139 : bits == 32 ? 171 : 203); // shl, shr_s, shr_u
    s_.load_slot(false, rcx, 3);
    a_.alu_imm(false, kAnd, rcx, int32_t(bits - 1));
    if (bits == 8 && kind == 1) a_.alu_imm(false, kAdd, rcx, 8);
    movd(X1, rcx, false);
    get(X0, 2);
    if (bits == 8) {
        switch (kind) {
        case 0: // each word's shift, then each byte's bits from below cleared
            ones(X2);
            p66(0xF1, X2, X1);
            p66(0x63, X2, X2);
            p66(0xF1, X0, X1);
            p66(0xDB, X0, X2);
            break;
        case 1: // each byte at the top of a word of its own, shifted 8 further
            mov(X2, X0);
            p66(0x60, X0, X0);
            p66(0x68, X2, X2);
            p66(0xE1, X0, X1);
            p66(0xE1, X2, X1);
            p66(0x63, X0, X2);
            break;
        default:
            ones(X2);
            shift(0x71, 2, X2, 8);
            p66(0xD1, X2, X1);
            p66(0x67, X2, X2);
            p66(0xD1, X0, X1);
            p66(0xDB, X0, X2);
            break;
        }
    } else if (bits == 64 && kind == 1) { // no psraq: the logical shift of the lanes with their signs flipped
        mov(X2, X0);
        shift(0x72, 4, X2, 31);
        p66(0x70, X2, X2, 0xF5);
        p66(0xEF, X0, X2);
        p66(0xD3, X0, X1);
        p66(0xEF, X0, X2);
    } else {
        static constexpr uint8_t kOps[3][3] = {{0xF1, 0xE1, 0xD1}, {0xF2, 0xE2, 0xD2}, {0xF3, 0, 0xD3}};
        p66(kOps[bits == 16 ? 0 : bits == 32 ? 1 : 2][kind], X0, X1);
    }
    put(1, X0);
    return true;
}

// Lanes of the 32 bytes of a then b: pshufb on each with the lanes of the
// other zeroed, or-ed.
bool SimdEmitter::shuffle() {
    if (!cpu_.ssse3) return false;
    uint8_t lanes[16];
    bool from_a = false, from_b = false;
    for (uint32_t i = 0; i < 16; ++i) {
        lanes[i] = uint8_t((w(4 + i / 4) >> (8 * (i % 4))) & 31);
        (lanes[i] < 16 ? from_a : from_b) = true;
    }
    auto mask = [&](bool b) {
        uint64_t half[2] = {0, 0};
        for (uint32_t i = 0; i < 16; ++i) {
            const bool mine = (lanes[i] >= 16) == b;
            half[i / 8] |= uint64_t(mine ? lanes[i] & 15 : 0x80) << (8 * (i % 8));
        }
        return std::array<uint64_t, 2>{half[0], half[1]};
    };
    get(X0, 2);
    get(X1, 3);
    if (from_a) {
        const auto m = mask(false);
        const128(X2, m[0], m[1], X4);
        p38(0x00, X0, X2);
    }
    if (from_b) {
        const auto m = mask(true);
        const128(X3, m[0], m[1], X4);
        p38(0x00, X1, X3);
        if (from_a) p66(0xEB, X0, X1);
        else mov(X0, X1);
    }
    put(1, X0);
    return true;
}

// The load of v_load sub-opcode `sub` at r12 + rax into X0.
void SimdEmitter::load_into_x0(uint32_t sub) {
    auto movq = [&] { a_.sse_rm(false, {0xF3, 0x0F, 0x7E}, X0, s_.access_at_rax()); };
    switch (sub) {
    case 0: a_.sse_rm(false, {0xF3, 0x0F, 0x6F}, X0, s_.access_at_rax()); return;
    case 1: case 2: case 3: case 4: case 5: case 6: {
        static constexpr uint8_t kWiden[] = {0x20, 0x30, 0x23, 0x33, 0x25, 0x35};
        movq();
        p38(kWiden[sub - 1], X0, X0);
        return;
    }
    case 7:
        a_.movzx8(rcx, s_.access_at_rax());
        movd(X0, rcx, false);
        spread8(X0);
        return;
    case 8:
        a_.movzx16(rcx, s_.access_at_rax());
        movd(X0, rcx, false);
        spread16(X0);
        return;
    case 9:
        a_.sse_rm(false, {0x66, 0x0F, 0x6E}, X0, s_.access_at_rax());
        p66(0x70, X0, X0, 0);
        return;
    case 10: movq(); p66(0x6C, X0, X0); return;
    case 92: a_.sse_rm(false, {0x66, 0x0F, 0x6E}, X0, s_.access_at_rax()); return;
    default: movq(); return; // load64_zero
    }
}

// Into rax, the address a gather names: lane `k` (the word after `vec`) of
// the v128 of 32-bit offsets at `vec`, plus slot `base`, wrapped as i32.add.
void SimdEmitter::lane_address(size_t vec, size_t base) {
    a_.load(false, rax, slot(vec, w(vec + 1) * 4 & 15));
    s_.load_slot(false, rcx, base);
    a_.alu(false, kAdd, rax, rcx);
}

// Lane `lane` of x replaced by the value `bytes` wide at `from`, or else in `r`.
void SimdEmitter::insert_lane(uint32_t bytes, unsigned x, uint8_t lane, std::optional<Mem> from, Reg r) {
    const bool wide = bytes == 8;
    const int imm = int(lane & (16 / bytes - 1));
    auto emit = [&](Bytes o) {
        if (from) a_.sse_rm(wide, o, x, *from, imm);
        else a_.sse_rr(wide, o, x, r, imm);
    };
    if (bytes == 1) emit({0x66, 0x0F, 0x3A, 0x20});
    else if (bytes == 2) emit({0x66, 0x0F, 0xC4});
    else emit({0x66, 0x0F, 0x3A, 0x22});
}

bool SimdEmitter::run(Op o) {
    auto ok = [&](std::initializer_list<size_t> ks) { return s_.slots_fit(ks); };
    switch (o) {
    case Op::copy128:
        if (!ok({1, 2})) return false;
        get(X0, 2);
        put(1, X0);
        return true;
    case Op::select128: {
        if (!ok({1, 2, 3, 4})) return false;
        s_.load_slot(false, rcx, 2);
        get(X0, 3);
        a_.test(false, rcx, rcx);
        Label keep;
        a_.jcc(kNE, keep);
        get(X0, 4);
        a_.bind(keep);
        put(1, X0);
        return true;
    }
    case Op::global_get128:
    case Op::global_set128: {
        const bool get_it = o == Op::global_get128;
        const size_t g = get_it ? 2 : 1, v = get_it ? 1 : 2;
        if (!ok({v}) || w(g) >= kMaxIndex) return false;
        a_.load(true, rax, Mem{s_.state_in(rax), int32_t(offsetof(CtxHot, globals))});
        a_.load(true, rax, Mem{rax, int32_t(w(g) * 8)});
        const Mem value{rax, int32_t(offsetof(GlobalInst, value))};
        if (get_it) {
            a_.sse_rm(false, {0xF3, 0x0F, 0x6F}, X0, value);
            put(v, X0);
        } else {
            get(X0, v);
            a_.sse_rm(false, {0xF3, 0x0F, 0x7F}, X0, value);
        }
        return true;
    }
    case Op::v_unary:
        if (!ok({1, 2})) return false;
        get(X0, 2);
        if (!unary(w(3))) return false;
        put(1, X0);
        return true;
    case Op::v_binary:
        if (!ok({1, 2, 3})) return false;
        get(X0, 2);
        get(X1, 3);
        if (!binary(w(4))) return false;
        put(1, X0);
        return true;
#define WASM_JIT_V_BINARY(name, sub)                                                                  \
    case Op::name:                                                                                    \
        if (!ok({1, 2, 3})) return false;                                                             \
        get(X0, 2);                                                                                   \
        get(X1, 3);                                                                                   \
        if (!binary(sub)) return false;                                                               \
        put(1, X0);                                                                                   \
        return true;
        WASM_JIT_V_BINARY(i8x16_add, 110) WASM_JIT_V_BINARY(i8x16_sub, 113)
        WASM_JIT_V_BINARY(i16x8_add, 142) WASM_JIT_V_BINARY(i16x8_sub, 145)
        WASM_JIT_V_BINARY(i16x8_mul, 149) WASM_JIT_V_BINARY(i32x4_add, 174)
        WASM_JIT_V_BINARY(i32x4_sub, 177) WASM_JIT_V_BINARY(i32x4_mul, 181)
        WASM_JIT_V_BINARY(i64x2_add, 206) WASM_JIT_V_BINARY(i64x2_sub, 209)
        WASM_JIT_V_BINARY(f32x4_add, 228) WASM_JIT_V_BINARY(f32x4_sub, 229)
        WASM_JIT_V_BINARY(f32x4_mul, 230) WASM_JIT_V_BINARY(f64x2_add, 240)
        WASM_JIT_V_BINARY(f64x2_sub, 241) WASM_JIT_V_BINARY(f64x2_mul, 242)
        WASM_JIT_V_BINARY(v128_and, 78) WASM_JIT_V_BINARY(v128_andnot, 79)
        WASM_JIT_V_BINARY(v128_or, 80) WASM_JIT_V_BINARY(v128_xor, 81)
#undef WASM_JIT_V_BINARY
    case Op::v128_bitselect:
        if (!ok({1, 2, 3, 4})) return false;
        get(X0, 2);
        get(X1, 3);
        get(X2, 4);
        p66(0xDB, X0, X2);
        p66(0xDF, X2, X1);
        p66(0xEB, X0, X2);
        put(1, X0);
        return true;
    case Op::v_test:
        if (!ok({1, 2})) return false;
        return test(w(3));
    case Op::v_shift:
        if (!ok({1, 2, 3})) return false;
        return shift_by_slot(w(4));
    case Op::i32x4_shl:
    case Op::i32x4_shr_s:
    case Op::i32x4_shr_u:
        if (!ok({1, 2, 3})) return false;
        return shift_by_slot(o == Op::i32x4_shl ? 171 : o == Op::i32x4_shr_s ? 172 : 173);
    case Op::v_shuffle:
        if (!ok({1, 2, 3})) return false;
        return shuffle();
    case Op::canon_f32x4:
    case Op::canon_f64x2: {
        // NaN lanes made the canonical NaN.
        if (!ok({1})) return false;
        const bool d = o == Op::canon_f64x2;
        get(X0, 1);
        mov(X1, X0);
        fop(d, 0xC2, X1, X1, 3);
        if (d) splat64(X2, 0x7FF8000000000000ull);
        else splat32(X2, 0x7FC00000u);
        p66(0xDB, X2, X1);
        p66(0xDF, X1, X0);
        p66(0xEB, X1, X2);
        put(1, X1);
        return true;
    }
    case Op::v128_load:
    case Op::v128_load_add:
        if (!ok({1}) || !s_.address_of(2, o == Op::v128_load_add, w(3), 16)) return false;
        load_into_x0(0);
        put(1, X0);
        return true;
    case Op::v_load:
        if (!ok({1}) || !s_.address_of(2, false, w(3), load_size(w(4)))) return false;
        load_into_x0(w(4));
        put(1, X0);
        return true;
    case Op::v_load_at:
        if (!ok({1, 2, 4})) return false;
        lane_address(2, 4);
        s_.address_rax(w(5), load_size(w(6)));
        load_into_x0(w(6));
        put(1, X0);
        return true;
    case Op::v_store:
    case Op::v128_store_add:
        if (!ok({2}) || !s_.address_of(1, o == Op::v128_store_add, w(3), 16)) return false;
        get(X0, 2);
        a_.sse_rm(false, {0xF3, 0x0F, 0x7F}, X0, s_.access_at_rax());
        return true;
    case Op::v_load8_lane:
    case Op::v_load16_lane:
    case Op::v_load32_lane:
    case Op::v_load64_lane:
    case Op::v_load8_lane_at:
    case Op::v_load16_lane_at:
    case Op::v_load32_lane_at:
    case Op::v_load64_lane_at: {
        const bool gather = o == Op::v_load8_lane_at || o == Op::v_load16_lane_at || o == Op::v_load32_lane_at ||
                            o == Op::v_load64_lane_at;
        const uint32_t bytes = lane_bytes(o);
        if (gather) {
            if (!ok({1, 2, 3, 5})) return false;
            lane_address(3, 5);
            s_.address_rax(w(6), bytes);
        } else if (!ok({1, 2}) || !s_.address_of(3, false, w(4), bytes)) {
            return false;
        }
        get(X0, 2);
        insert_lane(bytes, X0, uint8_t(w(gather ? 7 : 5)), s_.access_at_rax());
        put(1, X0);
        return true;
    }
    case Op::v_store8_lane:
    case Op::v_store16_lane:
    case Op::v_store32_lane:
    case Op::v_store64_lane: {
        // The lane's bytes as they lie in the frame.
        const uint32_t bytes = lane_bytes(o);
        if (!ok({2}) || !s_.address_of(1, false, w(3), bytes)) return false;
        const Mem lane = slot(2, w(4) * bytes & 15);
        switch (bytes) {
        case 1: a_.movzx8(rcx, lane), a_.store8(s_.access_at_rax(), rcx); break;
        case 2: a_.movzx16(rcx, lane), a_.store16(s_.access_at_rax(), rcx); break;
        default: a_.load(bytes == 8, rcx, lane), a_.store(bytes == 8, s_.access_at_rax(), rcx); break;
        }
        return true;
    }
    case Op::v_extract_8s:
    case Op::v_extract_8u:
    case Op::v_extract_16s:
    case Op::v_extract_16u:
    case Op::v_extract_32:
    case Op::v_extract_64: {
        if (!ok({1, 2})) return false;
        const uint32_t lane = w(3);
        switch (o) {
        case Op::v_extract_8s: a_.movsx8(false, rax, slot(2, lane & 15)); break;
        case Op::v_extract_8u: a_.movzx8(rax, slot(2, lane & 15)); break;
        case Op::v_extract_16s: a_.movsx16(false, rax, slot(2, lane * 2 & 15)); break;
        case Op::v_extract_16u: a_.movzx16(rax, slot(2, lane * 2 & 15)); break;
        case Op::v_extract_32: a_.load(false, rax, slot(2, lane * 4 & 15)); break;
        default: a_.load(true, rax, slot(2, lane * 8 & 15)); break;
        }
        s_.store_slot(1, rax);
        return true;
    }
    case Op::v_extract_32_add:
        if (!ok({1, 2, 4})) return false;
        lane_address(2, 4);
        s_.store_slot(1, rax);
        return true;
    case Op::v_replace_8:
    case Op::v_replace_16:
    case Op::v_replace_32:
    case Op::v_replace_64: {
        if (!ok({1, 2, 3})) return false;
        const uint32_t bytes = lane_bytes(o);
        s_.load_slot(true, rcx, 3);
        get(X0, 2);
        insert_lane(bytes, X0, uint8_t(w(4)), std::nullopt);
        put(1, X0);
        return true;
    }
    case Op::v_splat_8:
    case Op::v_splat_16:
    case Op::v_splat_32:
    case Op::v_splat_64:
        if (!ok({1, 2})) return false;
        s_.load_slot(true, rcx, 2);
        movd(X0, rcx, o == Op::v_splat_64);
        if (o == Op::v_splat_8) spread8(X0);
        else if (o == Op::v_splat_16) spread16(X0);
        else if (o == Op::v_splat_32) p66(0x70, X0, X0, 0);
        else p66(0x6C, X0, X0);
        put(1, X0);
        return true;
    default: return false;
    }
}

} // namespace

bool emit_simd(Assembler& a, SimdSite& site, Op op, SimdCarry& carry) { return SimdEmitter(a, site, carry).run(op); }

} // namespace wasm::jit
