// The ops compiled code leaves to C++: bulk memory and tables, growth, and
// the float ops whose x86 forms differ from wasm's at the edges. Each does
// exactly what the interpreter's op does.

#include "wasm/exec.hpp"
#include "wasm/exec_loops.hpp"
#include "wasm/exec_ops.hpp"
#include "wasm/jit/runtime.hpp"
#include "wasm/store_internals.hpp"

#include <cmath>

namespace wasm::jit {

namespace {

// Returns false and leaves `out` alone when `x` is NaN or outside T's range. The test comes before
// the cast because converting such a value is undefined in C++. A caller that must tell the two
// failures apart tests for NaN first.
template <class T, class F>
bool trunc_into(uint64_t& out, F x) {
    if (x != x || !ops::in_range<T>(double(x))) return false;
    // The unsigned step keeps the slot's upper half zero: int32_t -1 is stored as
    // 0x00000000FFFFFFFF, where widening it directly would set all 64 bits.
    if constexpr (sizeof(T) == 4) out = uint32_t(T(x));
    else out = uint64_t(T(x));
    return true;
}

} // namespace

// Runs the loop on the memory and fuel held in `ctx`. Returns 0 when it is done, 1 on a trap with
// `ctx->error` set, and 2 for any other exit.
int dot2_loop_helper(Ctx* ctx, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t) {
    const ops::LoopExit exit = ops::run_dot2_loop(fp, pc, ctx->mem, ctx->mem_size, ctx->fuel);
    // Stored before the exit kind is looked at, so that a trap leaves the count up to date too.
    ctx->fuel = exit.fuel;
    if (exit.kind == ops::LoopExit::OutOfBounds) {
        ctx->error = trap_at(GuestPoint{ctx->entry, pc, rp, ctx->rec_base, false}, std::nullopt,
                             TrapKind::MemoryOutOfBounds);
        return 1;
    }
    return exit.kind == ops::LoopExit::Done ? 0 : 2;
}

// Picks the op by `pc[0]`; the words after it are frame slots or plain indices of tables, segments
// and functions. Returns 0 to go on, or 1 with `ctx->error` set.
int slow_op_helper(Ctx* ctx, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t) {
// The frame slot named by operand word i: with `pc[1]` equal to 7, S(1) is `fp[7]`, to read or
// assign. Words that are indices themselves are read as `pc[i]`.
#define S(i) fp[pc[i]]
    using ops::f32_of;
    using ops::f64_of;
    InstanceData& inst = *ctx->inst;
    Store& store = *ctx->store;
    TrapKind kind = TrapKind::Unreachable;
    auto trapped = [&](TrapKind k) {
        ctx->error = trap_at(GuestPoint{ctx->entry, pc, rp, ctx->rec_base, false}, std::nullopt, k);
        return 1;
    };
    auto r32 = [](float f) { return uint64_t(ops::bits32(f)); };
    switch (Op(pc[0])) {
    case Op::memory_grow: {
        // Growth works on the store, so the count kept in `ctx` goes there first, with the held
        // part added back.
        store.internals().fuel = uint64_t(ctx->fuel + ctx->fuel_held);
        int64_t r = grow_memory(store, *inst.memories[0], uint32_t(S(2)));
        // A result of -1, wasm's sign of failed growth, becomes 0xFFFFFFFF with the upper half of
        // the slot zero. Failure is a value here, not a trap.
        S(1) = uint32_t(int32_t(r));
        // `ctx` has a memory base and size of its own, which growth may leave out of date.
        set_instance(*ctx, ctx->inst);
        return 0;
    }
    case Op::memory_fill:
        // Only the low byte of the value slot counts: 0x1FF fills with 0xFF.
        if (!ops::memory_fill(*inst.memories[0], uint32_t(S(1)), uint8_t(S(2)), uint32_t(S(3))))
            return trapped(TrapKind::MemoryOutOfBounds);
        return 0;
    case Op::memory_copy:
        if (!ops::memory_copy(*inst.memories[0], uint32_t(S(1)), uint32_t(S(2)), uint32_t(S(3))))
            return trapped(TrapKind::MemoryOutOfBounds);
        return 0;
    case Op::memory_init:
        if (!ops::memory_init(inst, pc[1], uint32_t(S(2)), uint32_t(S(3)), uint32_t(S(4))))
            return trapped(TrapKind::MemoryOutOfBounds);
        return 0;
    case Op::data_drop: inst.data_dropped[pc[1]] = true; return 0;
    case Op::table_get: {
        // The table index is the second word because the first names the result slot; ops without
        // a result, such as table_set, have it first.
        const TableInst* t = inst.tables[pc[2]];
        uint32_t i = uint32_t(S(3));
        // The index is unsigned, so an i32 of -1 is 4294967295 and fails this one test, as does an
        // index equal to the size.
        if (i >= t->elems.size()) return trapped(TrapKind::TableOutOfBounds);
        S(1) = t->elems[i];
        return 0;
    }
    case Op::table_set: {
        TableInst* t = inst.tables[pc[1]];
        uint32_t i = uint32_t(S(2));
        if (i >= t->elems.size()) return trapped(TrapKind::TableOutOfBounds);
        t->elems[i] = S(3);
        return 0;
    }
    case Op::table_size: S(1) = inst.tables[pc[2]]->elems.size(); return 0;
    case Op::table_grow: {
        // S(4) is the count, cut to 32 bits, and S(3) the reference for the new elements, passed
        // as the whole slot.
        int64_t r = grow_table(store, *inst.tables[pc[2]], uint32_t(S(4)), S(3));
        S(1) = uint32_t(int32_t(r));
        return 0;
    }
    case Op::table_fill:
        if (!ops::table_fill(*inst.tables[pc[1]], uint32_t(S(2)), S(3), uint32_t(S(4))))
            return trapped(TrapKind::TableOutOfBounds);
        return 0;
    case Op::table_copy:
        if (!ops::table_copy(*inst.tables[pc[1]], *inst.tables[pc[2]], uint32_t(S(3)), uint32_t(S(4)), uint32_t(S(5))))
            return trapped(TrapKind::TableOutOfBounds);
        return 0;
    case Op::table_init:
        if (!ops::table_init(inst, pc[1], *inst.tables[pc[2]], uint32_t(S(3)), uint32_t(S(4)), uint32_t(S(5))))
            return trapped(TrapKind::TableOutOfBounds);
        return 0;
    case Op::elem_drop:
        inst.elems[pc[1]].clear();
        // Clearing alone may keep the capacity; this asks for the memory back. The segment stays
        // in the list with length zero, so the other indices hold and a second drop changes
        // nothing.
        inst.elems[pc[1]].shrink_to_fit();
        return 0;
    // A function reference is the address of the function's entry, held in the slot as an integer.
    case Op::ref_func: S(1) = reinterpret_cast<uint64_t>(inst.funcs[pc[2]]); return 0;
    case Op::canon_f32: S(1) = ops::canon32(uint32_t(S(1))); return 0;
    case Op::canon_f64: S(1) = ops::canon64(S(1)); return 0;
    // x86's minss returns its second operand when either is NaN or both are zero. Wasm wants a NaN
    // in the first case, and -0 for the minimum of -0 and +0.
    case Op::f32_min: S(1) = r32(ops::fmin(f32_of(S(2)), f32_of(S(3)))); return 0;
    case Op::f32_max: S(1) = r32(ops::fmax(f32_of(S(2)), f32_of(S(3)))); return 0;
    case Op::f64_min: S(1) = ops::bits64(ops::fmin(f64_of(S(2)), f64_of(S(3)))); return 0;
    case Op::f64_max: S(1) = ops::bits64(ops::fmax(f64_of(S(2)), f64_of(S(3)))); return 0;
    case Op::f32_ceil: S(1) = r32(ops::quiet(f32_of(S(2)), std::ceil(f32_of(S(2))))); return 0;
    case Op::f32_floor: S(1) = r32(ops::quiet(f32_of(S(2)), std::floor(f32_of(S(2))))); return 0;
    case Op::f32_trunc: S(1) = r32(ops::quiet(f32_of(S(2)), std::trunc(f32_of(S(2))))); return 0;
    // Follows the current rounding mode; in the default one ties go to even, as wasm asks: 2.5
    // gives 2 and 3.5 gives 4. std::round would give 3 for the first.
    case Op::f32_nearest: S(1) = r32(ops::quiet(f32_of(S(2)), std::nearbyint(f32_of(S(2))))); return 0;
    case Op::f64_ceil: S(1) = ops::bits64(ops::quiet(f64_of(S(2)), std::ceil(f64_of(S(2))))); return 0;
    case Op::f64_floor: S(1) = ops::bits64(ops::quiet(f64_of(S(2)), std::floor(f64_of(S(2))))); return 0;
    case Op::f64_trunc: S(1) = ops::bits64(ops::quiet(f64_of(S(2)), std::trunc(f64_of(S(2))))); return 0;
    case Op::f64_nearest: S(1) = ops::bits64(ops::quiet(f64_of(S(2)), std::nearbyint(f64_of(S(2))))); return 0;
// NaN and overflow are different traps, and `trunc_into` returns false for both, so NaN is tested
// first. For i32_trunc_f64_s, 2147483648.0 ends in IntegerOverflow; the result slot is written
// only on success.
#define WASM_JIT_TRUNC(name, T, conv)                                                              \
    case Op::name: {                                                                               \
        auto x = conv(S(2));                                                                       \
        if (x != x) return trapped(TrapKind::InvalidConversion);                                   \
        if (!trunc_into<T>(S(1), x)) return trapped(TrapKind::IntegerOverflow);                    \
        return 0;                                                                                  \
    }
        WASM_JIT_TRUNC(i32_trunc_f32_s, int32_t, f32_of)
        WASM_JIT_TRUNC(i32_trunc_f32_u, uint32_t, f32_of)
        WASM_JIT_TRUNC(i32_trunc_f64_s, int32_t, f64_of)
        WASM_JIT_TRUNC(i32_trunc_f64_u, uint32_t, f64_of)
        WASM_JIT_TRUNC(i64_trunc_f32_s, int64_t, f32_of)
        WASM_JIT_TRUNC(i64_trunc_f32_u, uint64_t, f32_of)
        WASM_JIT_TRUNC(i64_trunc_f64_s, int64_t, f64_of)
        WASM_JIT_TRUNC(i64_trunc_f64_u, uint64_t, f64_of)
#undef WASM_JIT_TRUNC
    case Op::i32_trunc_sat_f32_s: S(1) = uint32_t(ops::sat<int32_t>(f32_of(S(2)))); return 0;
    // The saturating forms have no trap path, as wasm gives every input a result. The 32-bit ones
    // pass through uint32_t to keep the slot's upper half zero.
    case Op::i32_trunc_sat_f32_u: S(1) = uint32_t(ops::sat<uint32_t>(f32_of(S(2)))); return 0;
    case Op::i32_trunc_sat_f64_s: S(1) = uint32_t(ops::sat<int32_t>(f64_of(S(2)))); return 0;
    case Op::i32_trunc_sat_f64_u: S(1) = uint32_t(ops::sat<uint32_t>(f64_of(S(2)))); return 0;
    case Op::i64_trunc_sat_f32_s: S(1) = uint64_t(ops::sat<int64_t>(f32_of(S(2)))); return 0;
    case Op::i64_trunc_sat_f32_u: S(1) = uint64_t(ops::sat<uint64_t>(f32_of(S(2)))); return 0;
    case Op::i64_trunc_sat_f64_s: S(1) = uint64_t(ops::sat<int64_t>(f64_of(S(2)))); return 0;
    case Op::i64_trunc_sat_f64_u: S(1) = uint64_t(ops::sat<uint64_t>(f64_of(S(2)))); return 0;
    // Converts straight from the unsigned 64-bit value, so it is rounded once; going through
    // double could round twice. The SSE conversion takes signed integers only.
    case Op::f32_convert_i64_u: S(1) = r32(float(S(2))); return 0;
    case Op::f64_convert_i64_u: S(1) = ops::bits64(double(S(2))); return 0;
    default: break;
    }
    // Reached only by an op without a case above, which ends as an Unreachable trap.
    return trapped(kind);
#undef S
}

} // namespace wasm::jit
