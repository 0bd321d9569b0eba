// The SIMD half of the function compiler: type rules of the 0xFD
// instructions and the v128 ops they become. The ops name the instruction
// by its sub-opcode; the interpreter's SIMD handlers tell them apart.

#include "wasm/compile_impl.hpp"
#include "wasm/simd_names.hpp"

namespace wasm::detail {
namespace {

using V = ValType;

// Each shape fixes the stack effect that step_simd applies: Unary, Binary and Ternary pop one, two
// or three v128s and push one, Test pops one and pushes an i32, and Shift pops an i32 count, then
// a v128. None is the zero value and means that the sub-opcode is decoded by lane_op or by the
// last switch.
enum class Shape : uint8_t { None, Unary, Binary, Ternary, Test, Shift };

// The shape of each instruction that takes only v128s (and a shift count).
constexpr std::array<Shape, 256> kShapes = [] {
    // Value-initialised, so every sub-opcode not set below stays None, the loads, stores and lane
    // instructions among them.
    std::array<Shape, 256> s{};
    // Both ends are included: set(99, 100, ...) fills two entries, and set(248, 255, ...) ends on
    // the last one of the table.
    auto set = [&](uint32_t from, uint32_t to, Shape sh) {
        for (uint32_t i = from; i <= to; ++i) s[i] = sh;
    };
    s[14] = Shape::Binary;            // i8x16.swizzle
    set(35, 76, Shape::Binary);       // compares
    s[77] = Shape::Unary;             // v128.not
    set(78, 81, Shape::Binary);       // and, andnot, or, xor
    s[82] = Shape::Ternary;           // bitselect
    s[83] = Shape::Test;              // any_true
    set(94, 98, Shape::Unary);        // demote, promote, i8x16 abs, neg, popcnt
    set(99, 100, Shape::Test);        // i8x16 all_true, bitmask
    set(101, 102, Shape::Binary);     // i8x16 narrow
    set(103, 106, Shape::Unary);      // f32x4 rounding
    set(107, 109, Shape::Shift);
    set(110, 115, Shape::Binary);     // i8x16 add, sub (saturating too)
    set(116, 117, Shape::Unary);      // f64x2 ceil, floor
    set(118, 121, Shape::Binary);     // i8x16 min, max
    s[122] = Shape::Unary;            // f64x2 trunc
    s[123] = Shape::Binary;           // i8x16 avgr_u
    set(124, 129, Shape::Unary);      // extadd_pairwise, i16x8 abs, neg
    s[130] = Shape::Binary;           // q15mulr_sat_s
    set(131, 132, Shape::Test);
    set(133, 134, Shape::Binary);     // i16x8 narrow
    set(135, 138, Shape::Unary);      // i16x8 extend
    set(139, 141, Shape::Shift);
    set(142, 147, Shape::Binary);
    s[148] = Shape::Unary;            // f64x2 nearest
    set(149, 153, Shape::Binary);
    set(155, 159, Shape::Binary);     // avgr_u, extmul
    set(160, 161, Shape::Unary);
    set(163, 164, Shape::Test);
    set(167, 170, Shape::Unary);
    set(171, 173, Shape::Shift);
    // i32x4 add, sub and mul. The numbers between them stay None, which is why they aren't set as
    // a range.
    s[174] = s[177] = s[181] = Shape::Binary;
    set(182, 186, Shape::Binary);     // min, max, dot
    set(188, 191, Shape::Binary);
    set(192, 193, Shape::Unary);
    set(195, 196, Shape::Test);
    set(199, 202, Shape::Unary);
    set(203, 205, Shape::Shift);
    // i64x2 add and sub.
    s[206] = s[209] = Shape::Binary;
    set(213, 223, Shape::Binary);     // mul, compares, extmul
    set(224, 225, Shape::Unary);
    s[227] = Shape::Unary;            // f32x4 sqrt
    set(228, 235, Shape::Binary);
    set(236, 237, Shape::Unary);
    s[239] = Shape::Unary;            // f64x2 sqrt
    set(240, 247, Shape::Binary);
    set(248, 255, Shape::Unary);      // conversions
    return s;
}();

// The lane width in bits of the float lanes whose NaNs canonicalisation
// rewrites after the instruction, or 0.
uint32_t canon_lanes(uint32_t sub) {
    // Abs and neg (224, 225, 236, 237) give 0 because they only touch the sign bit, and pmin and
    // pmax (234, 235, 246, 247) because they hand on one operand's lane as it is. Demote and
    // promote go by the lanes they produce: 94 gives 32, 95 gives 64.
    switch (sub) {
    case 94: case 103: case 104: case 105: case 106: case 227: case 228: case 229: case 230: case 231: case 232:
    case 233:
        return 32;
    case 95: case 116: case 117: case 122: case 148: case 239: case 240: case 241: case 242: case 243: case 244:
    case 245:
        return 64;
    default: return 0;
    }
}

// The relaxed SIMD instructions, refused by name.
const char* relaxed_name(uint32_t sub) {
    static constexpr const char* kNames[] = {
        "i8x16.relaxed_swizzle",         "i32x4.relaxed_trunc_f32x4_s",      "i32x4.relaxed_trunc_f32x4_u",
        "i32x4.relaxed_trunc_f64x2_s_zero", "i32x4.relaxed_trunc_f64x2_u_zero", "f32x4.relaxed_madd",
        "f32x4.relaxed_nmadd",           "f64x2.relaxed_madd",               "f64x2.relaxed_nmadd",
        "i8x16.relaxed_laneselect",      "i16x8.relaxed_laneselect",         "i32x4.relaxed_laneselect",
        "i64x2.relaxed_laneselect",      "f32x4.relaxed_min",                "f32x4.relaxed_max",
        "f64x2.relaxed_min",             "f64x2.relaxed_max",                "i16x8.relaxed_q15mulr_s",
        "i16x8.relaxed_dot_i8x16_i7x16_s", "i32x4.relaxed_dot_i8x16_i7x16_add_s",
    };
    // The names run without gaps from 0x100, so the index is the distance from there: 0x105 gives
    // entry 5, f32x4.relaxed_madd. The lower bound is tested first, since the subtraction would
    // wrap for a smaller sub.
    return sub >= 0x100 && sub < 0x100 + std::size(kNames) ? kNames[sub - 0x100] : nullptr;
}

// Scalar type and lane count of the splat, extract and replace instructions.
struct LaneOp {
    // The type on the operand stack. 8 and 16 bit lanes travel as i32, as Wasm has no narrower
    // value type.
    ValType scalar;
    // The bound for the lane immediate: an index must be below it. Splats have no such immediate
    // and leave it unread.
    uint32_t lanes;
};
std::optional<LaneOp> lane_op(uint32_t sub) {
    switch (sub) {
    case 15: case 21: case 22: case 23: return LaneOp{V::I32, 16};
    case 16: case 24: case 25: case 26: return LaneOp{V::I32, 8};
    case 17: case 27: case 28: return LaneOp{V::I32, 4};
    case 18: case 29: case 30: return LaneOp{V::I64, 2};
    case 19: case 31: case 32: return LaneOp{V::F32, 4};
    case 20: case 33: case 34: return LaneOp{V::F64, 2};
    default: return std::nullopt;
    }
}

// The op of its own that runs instruction `sub`, or Op::count_.
Op inline_op(uint32_t sub) {
    switch (sub) {
    case 15: return Op::v_splat_8;
    case 16: return Op::v_splat_16;
    // Integer and float lanes of one width share an op, here and below, because only bits are
    // moved: i32x4.splat and f32x4.splat both copy a 32 bit slot value. The value type is settled
    // by lane_op on the compiler's side.
    case 17: case 19: return Op::v_splat_32;
    case 18: case 20: return Op::v_splat_64;
    case 21: return Op::v_extract_8s;
    case 22: return Op::v_extract_8u;
    case 24: return Op::v_extract_16s;
    case 25: return Op::v_extract_16u;
    case 27: case 31: return Op::v_extract_32;
    case 29: case 33: return Op::v_extract_64;
    case 23: return Op::v_replace_8;
    case 26: return Op::v_replace_16;
    case 28: case 32: return Op::v_replace_32;
    case 30: case 34: return Op::v_replace_64;
    case 78: return Op::v128_and;
    case 79: return Op::v128_andnot;
    case 80: return Op::v128_or;
    case 81: return Op::v128_xor;
    case 110: return Op::i8x16_add;
    case 113: return Op::i8x16_sub;
    case 142: return Op::i16x8_add;
    case 145: return Op::i16x8_sub;
    case 149: return Op::i16x8_mul;
    case 171: return Op::i32x4_shl;
    case 172: return Op::i32x4_shr_s;
    case 173: return Op::i32x4_shr_u;
    case 174: return Op::i32x4_add;
    case 177: return Op::i32x4_sub;
    case 181: return Op::i32x4_mul;
    case 206: return Op::i64x2_add;
    case 209: return Op::i64x2_sub;
    case 228: return Op::f32x4_add;
    case 229: return Op::f32x4_sub;
    case 230: return Op::f32x4_mul;
    case 240: return Op::f64x2_add;
    case 241: return Op::f64x2_sub;
    case 242: return Op::f64x2_mul;
    default: return Op::count_;
    }
}

} // namespace

// Turns an i32.add of a lane just extracted into one instruction, by rewriting the extract where
// it stands so that it adds the other operand and writes `dst`. Returns false, with nothing
// changed, for another outer op or when neither operand was just made by v_extract_32. The
// result's entry must already be on the stack, as its `sum` is set here.
bool Compiler::fold_lane(Op outer, const Entry& a, const Entry& b, uint32_t dst) {
    if (outer != Op::i32_add) return false;
    auto d = operand_just_made({Op::v_extract_32}, a, b);
    if (!d) return false;
    // Read before emit_in_place writes over the extract that holds them.
    const uint32_t vec = code_[d->pos + 2], lane = code_[d->pos + 3];
    // Remembers where the sum is computed, so that take_lane_address can later move the whole sum
    // into a load that uses it as its address.
    stack_.back().sum = emit_in_place(d->pos, Op::v_extract_32_add, {dst, vec, lane, d->other(a, b)});
    return true;
}

// Gives the vector, lane and base that make up `addr`, so that a load can compute the address
// itself. Call it after popping `addr` and before pushing the load's result: the slot test
// compares with canonical(stack_.size()), which is the popped entry's place only in between.
std::optional<Compiler::LaneAddress> Compiler::take_lane_address(const Entry& addr) {
    const uint32_t p = addr.sum;
    // The sum must lie in code already emitted and still be in its own stack slot. A label after
    // it rules the fold out, as control could then arrive without having run the instruction at p.
    if (dead() || p >= pos() || addr.slot != canonical(stack_.size()) || last_label_ > p) return std::nullopt;
    const auto& code = code_;
    const Op def = Op(code[p]);
    // Checks that p still holds an extract that writes this very slot, and not something else put
    // there since.
    if ((def != Op::v_extract_32_add && def != Op::v_extract_32) || code[p + 1] != addr.slot) return std::nullopt;
    // A lane alone is an address too: the lane plus nothing.
    const LaneAddress at{code[p + 2], code[p + 3], def == Op::v_extract_32 ? const_slot(0) : code[p + 4]};
    // The load reads them later: only locals and constants, which nothing
    // since may have written (a v128's two slots).
    auto settled = [&](uint32_t s) { return is_const(s) || s < nlocals_; };
    // The search for writes starts behind the defining instruction, so that its own write isn't
    // counted.
    const uint32_t end = p + uint32_t(op_width(code.data(), p, code.size()));
    if (!settled(at.vec) || !settled(at.base) || written_since(end, at.vec, at.vec + 1) ||
        written_since(end, at.base, at.base))
        return std::nullopt;
    // Listed only after every test has passed, so a refusal above leaves no trace.
    folded_.push_back(p);
    return at;
}

// Emits an op whose result later code may redirect. The destination must be the first operand,
// because that is the slot noted as defined, together with the position taken before the emit. In
// dead code nothing is noted.
void Compiler::emit_def(Op op, std::initializer_list<uint32_t> operands) {
    const uint32_t p = pos();
    emit(op, operands);
    // The v128 a local.set or a return takes may be computed straight into place.
    if (!dead()) note_def(p, *operands.begin());
}

// Compiles the loads that take only an address: plain, widening, splatting and zero-extending.
// Just one fold is tried for each: v128.load (sub 0) may absorb an added address, the others a
// lane address. Both are tried before the push, while the popped address is still the one above
// the stack's top.
void Compiler::simd_load(uint32_t sub, uint32_t natural_align) {
    uint32_t offset = read_memarg(natural_align);
    Entry addr = pop(V::I32);
    std::optional<FoldedAddress> f = sub == 0 ? fold_address(Op::v128_load, addr) : std::nullopt;
    std::optional<LaneAddress> at = sub != 0 ? take_lane_address(addr) : std::nullopt;
    push(V::V128);
    const uint32_t dst = stack_.back().slot;
    if (f) return emit_def(Op::v128_load_add, {dst, f->base, offset, f->addend});
    if (at) return emit_def(Op::v_load_at, {dst, at->vec, at->lane, at->base, offset, sub});
    if (sub == 0) return emit_def(Op::v128_load, {dst, addr.slot, offset});
    // The generic form: `sub` goes along as an operand to tell which load it is.
    emit_def(Op::v_load, {dst, addr.slot, offset, sub});
}

// Loads or stores one lane. The immediates come in the order of the encoding, memarg and then lane
// byte, and are checked before the stack is touched. The vector is popped first as it lies above
// the address.
void Compiler::simd_lane_access(uint32_t sub, uint32_t natural_align, uint32_t lanes, bool store) {
    uint32_t offset = read_memarg(natural_align);
    uint8_t lane = r_.u8();
    if (!r_.ok()) return;
    if (lane >= lanes) return fail("invalid lane index");
    Entry v = pop(V::V128);
    Entry addr = pop(V::I32);
    static constexpr Op kLoads[] = {Op::v_load8_lane, Op::v_load16_lane, Op::v_load32_lane, Op::v_load64_lane};
    static constexpr Op kStores[] = {Op::v_store8_lane, Op::v_store16_lane, Op::v_store32_lane, Op::v_store64_lane};
    static constexpr Op kGathers[] = {Op::v_load8_lane_at, Op::v_load16_lane_at, Op::v_load32_lane_at,
                                      Op::v_load64_lane_at};
    // The tables are indexed from the first sub-opcode of their group, 88 for stores and 84 for
    // loads, so sub 90 picks kStores[2], v_store32_lane. `store` must therefore agree with `sub`,
    // as it does in step_simd's calls.
    if (store) return emit(kStores[sub - 88], {addr.slot, v.slot, offset, lane});
    std::optional<LaneAddress> at = take_lane_address(addr);
    push(V::V128);
    // The popped vector is an operand too, since the lanes that aren't loaded keep its values.
    if (at) return emit_def(kGathers[sub - 84], {stack_.back().slot, v.slot, at->vec, at->lane, at->base, offset, lane});
    emit_def(kLoads[sub - 84], {stack_.back().slot, v.slot, addr.slot, offset, lane});
}

void Compiler::step_simd() {
    uint32_t sub = r_.u32();
    if (!r_.ok()) return;
    // Comes before the simd_name lookup so that these get a message of their own. They fail
    // whatever the setting is; relaxed_simd only changes the wording.
    if (const char* relaxed = relaxed_name(sub))
        return fail(fmt::format("the relaxed SIMD instruction {} {}", relaxed,
                                ctx_.config.relaxed_simd ? "isn't supported" : "is not enabled"));
    const char* name = simd_name(sub);
    if (!name) return fail(fmt::format("illegal opcode 0xfd {}", sub));
    if (!ctx_.config.simd) return fail(fmt::format("the SIMD instruction {} is not enabled", name));
    // The table has 256 entries, so this index relies on the lookup above having refused larger
    // numbers.
    switch (kShapes[sub]) {
    case Shape::Unary: {
        Entry a = pop(V::V128);
        push(V::V128);
        uint32_t dst = stack_.back().slot;
        emit_def(Op::v_unary, {dst, a.slot, sub});
        // A second instruction rewrites the result in its own slot, and is emitted only where the
        // setting asks for it and the instruction can make new NaNs.
        if (uint32_t c = canon_lanes(sub); c && ctx_.config.canonicalize_nans)
            emit(c == 32 ? Op::canon_f32x4 : Op::canon_f64x2, {dst});
        return;
    }
    case Shape::Binary: {
        // The right operand is on top of the stack, so operands come off in reverse and are
        // emitted in source order.
        Entry b = pop(V::V128);
        Entry a = pop(V::V128);
        push(V::V128);
        uint32_t dst = stack_.back().slot;
        if (Op fast = inline_op(sub); fast != Op::count_) emit_def(fast, {dst, a.slot, b.slot});
        else emit_def(Op::v_binary, {dst, a.slot, b.slot, sub});
        if (uint32_t c = canon_lanes(sub); c && ctx_.config.canonicalize_nans)
            emit(c == 32 ? Op::canon_f32x4 : Op::canon_f64x2, {dst});
        return;
    }
    case Shape::Ternary: {
        Entry c = pop(V::V128);
        Entry b = pop(V::V128);
        Entry a = pop(V::V128);
        push(V::V128);
        emit_def(Op::v128_bitselect, {stack_.back().slot, a.slot, b.slot, c.slot});
        return;
    }
    case Shape::Test: {
        Entry a = pop(V::V128);
        push(V::I32);
        emit(Op::v_test, {stack_.back().slot, a.slot, sub});
        return;
    }
    case Shape::Shift: {
        Entry n = pop(V::I32);
        Entry a = pop(V::V128);
        push(V::V128);
        if (Op fast = inline_op(sub); fast != Op::count_) return emit_def(fast, {stack_.back().slot, a.slot, n.slot});
        emit_def(Op::v_shift, {stack_.back().slot, a.slot, n.slot, sub});
        return;
    }
    // Leaves the switch for the instructions that carry immediates or scalar operands, decoded
    // below.
    case Shape::None: break;
    }
    if (std::optional<LaneOp> l = lane_op(sub)) {
        // Splats (15 to 20) are handled before the lane byte is read, as their encoding has none.
        if (sub <= 20) { // splat
            Entry x = pop(l->scalar);
            push(V::V128);
            emit_def(inline_op(sub), {stack_.back().slot, x.slot});
            return;
        }
        uint8_t lane = r_.u8();
        if (!r_.ok()) return;
        if (lane >= l->lanes) return fail("invalid lane index");
        const bool replace = sub == 23 || sub == 26 || sub == 28 || sub == 30 || sub == 32 || sub == 34;
        if (replace) {
            Entry x = pop(l->scalar);
            Entry a = pop(V::V128);
            push(V::V128);
            emit_def(inline_op(sub), {stack_.back().slot, a.slot, x.slot, lane});
        } else {
            Entry a = pop(V::V128);
            push(l->scalar);
            uint32_t p = pos();
            emit_def(inline_op(sub), {stack_.back().slot, a.slot, lane});
            // Only i32x4.extract_lane is marked, though f32x4.extract_lane becomes the same op: an
            // address must be an i32. This lets take_lane_address use a bare lane as an address.
            if (sub == 27) stack_.back().sum = p;
        }
        return;
    }
    switch (sub) {
    case 0: return simd_load(sub, 16);
    case 1: case 2: case 3: case 4: case 5: case 6: return simd_load(sub, 8);
    case 7: return simd_load(sub, 1);
    case 8: return simd_load(sub, 2);
    case 9: case 92: return simd_load(sub, 4);
    case 10: case 93: return simd_load(sub, 8);
    case 11: { // v128.store
        uint32_t offset = read_memarg(16);
        Entry v = pop(V::V128);
        Entry addr = pop(V::I32);
        if (auto f = fold_address(Op::v128_store_add, addr)) return emit(Op::v128_store_add, {f->base, v.slot, offset, f->addend});
        emit(Op::v_store, {addr.slot, v.slot, offset});
        return;
    }
    case 12: { // v128.const
        uint64_t lo = r_.fixed64(), hi = r_.fixed64();
        if (!r_.ok()) return;
        // No instruction is emitted: the entry names the constant's slots, and whatever uses it
        // reads them directly.
        push_entry(Entry{V::V128, const_slot128(lo, hi)});
        return;
    }
    case 13: { // i8x16.shuffle
        // Sixteen lane numbers packed four to a word, the lowest byte first: lane 5 goes to w[1],
        // shifted left by 8.
        uint32_t w[4] = {};
        for (uint32_t i = 0; i < 16; ++i) {
            uint8_t lane = r_.u8();
            if (!r_.ok()) return;
            // The bound is 32 because the indices run over both operands, 0 to 15 in `a` and 16 to
            // 31 in `b`.
            if (lane >= 32) return fail("invalid lane index");
            w[i / 4] |= uint32_t(lane) << (8 * (i % 4));
        }
        Entry b = pop(V::V128);
        Entry a = pop(V::V128);
        push(V::V128);
        emit_def(Op::v_shuffle, {stack_.back().slot, a.slot, b.slot, w[0], w[1], w[2], w[3]});
        return;
    }
    case 84: return simd_lane_access(sub, 1, 16, false);
    case 85: return simd_lane_access(sub, 2, 8, false);
    case 86: return simd_lane_access(sub, 4, 4, false);
    case 87: return simd_lane_access(sub, 8, 2, false);
    case 88: return simd_lane_access(sub, 1, 16, true);
    case 89: return simd_lane_access(sub, 2, 8, true);
    case 90: return simd_lane_access(sub, 4, 4, true);
    case 91: return simd_lane_access(sub, 8, 2, true);
    default: return fail(fmt::format("illegal opcode 0xfd {}", sub));
    }
}

} // namespace wasm::detail
