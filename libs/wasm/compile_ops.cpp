// The per-instruction half of the function compiler: type rules and code.

#include "wasm/compile_flow.hpp"

namespace wasm::detail {

std::optional<uint32_t> Compiler::fuse_compare(const Entry& cond, bool inverse, uint32_t target, bool back_edge) {
    if (dead() || last_cmp_.pos == UINT32_MAX || last_cmp_.end != pos() || last_label_ > last_cmp_.pos ||
        cond.slot != last_cmp_.dst || cond.slot < nlocals_)
        return std::nullopt;
    LastCompare c = last_cmp_;
    if (c.op == Op::i32_and_imm) { // a test of the masked bits
        unemit(c.pos);
        return emit_cond_raw(inverse ? Op::br_i32_and_z : Op::br_i32_and_nz, {c.a, c.b}, target);
    }
    if (c.op == Op::i32_eqz && c.test_pos != UINT32_MAX) {
        uint32_t masked = code_[c.test_pos + 2], mask = code_[c.test_pos + 3];
        unemit(c.pos);
        unemit(c.test_pos);
        return emit_cond_raw(inverse ? Op::br_i32_and_nz : Op::br_i32_and_z, {masked, mask}, target);
    }
    if (c.op == Op::i32_eqz || c.op == Op::i64_eqz) {
        unemit(c.pos);
        if (!inverse) return emit_cond_raw(c.op == Op::i32_eqz ? Op::br_eqz32 : Op::br_eqz64, {c.a}, target);
        if (c.op == Op::i32_eqz) return emit_cond_raw(Op::br_if, {c.a}, target);
        return emit_cond_raw(Op::br_i64_ne_imm, {c.a, 0}, target);
    }
    const CompareBranch* cb = compare_branch(c.op);
    if (!cb) return std::nullopt;
    unemit(c.pos);
    Op op = inverse ? (c.imm ? cb->inv_imm : cb->inv) : (c.imm ? cb->br_imm : cb->br);
    if (back_edge && c.step_pos != UINT32_MAX) {
        bool imm_step = Op(code_[c.step_pos]) == Op::i32_add_imm;
        Op step = op == Op::br_i32_ne_imm     ? (imm_step ? Op::step_imm_ne : Op::step_ne)
                  : op == Op::br_i32_lt_u_imm ? (imm_step ? Op::step_imm_lt_u : Op::step_lt_u)
                  : op == Op::br_i32_lt_s_imm ? (imm_step ? Op::step_imm_lt_s : Op::step_lt_s)
                                              : Op::count_;
        if (step != Op::count_) {
            const uint32_t* add = &code_[c.step_pos];
            uint32_t dst = add[1], a = add[2], b = add[3];
            unemit(c.step_pos);
            return emit_cond_raw(step, {dst, a, b, c.b}, target);
        }
    }
    return emit_cond_raw(op, {c.a, c.b}, target);
}

uint32_t Compiler::memarg_failed(uint32_t align, uint32_t natural_align, uint32_t offset) {
    if (!r_.ok()) return 0;
    if (align >= 32 || (1u << align) > natural_align) fail("alignment must not be larger than natural");
    need_memory(0);
    return offset;
}

std::optional<Compiler::FoldedAddress> Compiler::fold_sum_address(Op op, const Entry& addr) {
    const uint32_t p = addr.sum;
    if (dead() || addr.slot != canonical(stack_.size()) || last_label_ > p) return std::nullopt;
    const auto& code = code_;
    auto sum_of = [&](uint32_t at) -> std::optional<FoldedAddress> {
        Op def = Op(code[at]);
        if (def == Op::i32_add_imm) return FoldedAddress{code[at + 2], std::nullopt, code[at + 3]};
        if (indexed_access(op) == op) return std::nullopt;
        if (def == Op::i32_add) return FoldedAddress{code[at + 2], code[at + 3]};
        if (def == Op::i32_add_shl) return FoldedAddress{code[at + 2], code[at + 3], 0, code[at + 4] & 31};
        if (def == Op::i32_add_shl_imm)
            return FoldedAddress{code[at + 2], code[at + 3], code[at + 5], code[at + 4] & 31};
        return std::nullopt;
    };
    std::optional<FoldedAddress> f = sum_of(p);
    if (!f || code[p + 1] != addr.slot) return std::nullopt;
    const uint32_t end = p + uint32_t(op_width(code.data(), p, code.size()));
    const bool last = end == pos();
    if (!last) {
        // The access reads the add's operands later: only locals and
        // constants, which nothing since may have written.
        auto settled = [&](uint32_t s) { return is_const(s) || s < nlocals_; };
        uint32_t index = f->index.value_or(f->base);
        if (!settled(f->base) || !settled(index) || written_since(end, f->base, index)) return std::nullopt;
        folded_.push_back(p);
        return f;
    }
    unemit(p);
    // A constant added to a sum just computed: the access adds all three.
    if (!f->index && !code_bytes_.empty()) {
        uint32_t at = code_bytes_.back().first;
        std::optional<FoldedAddress> inner = Op(code[at]) != Op::i32_add_imm ? sum_of(at) : std::nullopt;
        if (inner && at + op_width(code.data(), at, code.size()) == pos() && code[at + 1] == f->base &&
            just_wrote_temp(at, f->base)) {
            inner->addend = f->addend;
            unemit(at);
            return inner;
        }
    }
    return f;
}

bool Compiler::written_since(uint32_t from, uint32_t a, uint32_t b) const {
    // Looking further back costs more than the fold saves.
    constexpr uint32_t kMaxWords = 96;
    const auto& code = code_;
    if (pos() - from > kMaxWords) return true;
    for (size_t q = from; q < code.size();) {
        size_t w = op_width(code.data(), q, code.size());
        if (w == 0) return true;
        size_t k = q + 1;
        for (char c : kOpInfo[code[q]].layout) {
            if (c == 'w' && (code[k] == a || code[k] == b || (code[k] & kFixedBit))) return true;
            if (c == 'W' && (code[k] == a || code[k] == b || code[k] + 1 == a || code[k] + 1 == b ||
                             (code[k] & kFixedBit)))
                return true;
            if (c == 'L') ++k;
            else if (c == 'B') k += code[k] + 1;
            ++k;
        }
        q += w;
    }
    return false;
}

void Compiler::drop_folded() {
    if (folded_.empty()) return;
    std::sort(folded_.begin(), folded_.end());
    folded_.erase(std::unique(folded_.begin(), folded_.end()), folded_.end());
    drop_instructions(out_, top_level_, folded_, scratch_.new_pos);
}

bool Compiler::operand_just_made(uint32_t a, uint32_t b) const {
    if (!last_def_) return false;
    const LastDef d = *last_def_;
    return d.end == pos() && code_[d.pos + 1] == d.slot && just_wrote_temp(d.pos, d.slot) && (a == d.slot || b == d.slot);
}

std::optional<Compiler::LastDef> Compiler::operand_just_made(std::initializer_list<Op> ops, const Entry& a,
                                                             const Entry& b) const {
    // The op first: each fold asks in turn, and most ask about another.
    if (!last_def_ || last_def_->end != pos() ||
        std::find(ops.begin(), ops.end(), Op(code_[last_def_->pos])) == ops.end() || !operand_just_made(a.slot, b.slot))
        return std::nullopt;
    return last_def_;
}

uint32_t Compiler::emit_in_place(uint32_t at, Op op, std::initializer_list<uint32_t> operands) {
    unemit(at);
    const uint32_t p = pos();
    emit(op, operands);
    note_def(p, *operands.begin());
    return p;
}

bool Compiler::fold_shifted(Op outer, const Entry& a, const Entry& b, uint32_t dst) {
    // The outer op, the shift or rotation by a constant, and the two as one.
    static constexpr Op kFolds[][3] = {
        {Op::i32_add, Op::i32_shl_imm, Op::i32_add_shl},
        {Op::i32_xor, Op::i32_rotl_imm, Op::i32_xor_rotl},
        {Op::i32_xor, Op::i32_shr_u_imm, Op::i32_xor_shr_u},
    };
    auto d = operand_just_made({Op::i32_shl_imm, Op::i32_rotl_imm, Op::i32_shr_u_imm}, a, b);
    if (!d) return false;
    const auto& code = code_;
    const Op* fold = nullptr;
    for (const auto& f : kFolds)
        if (f[0] == outer && code[d->pos] == uint32_t(f[1])) fold = f;
    if (!fold) return false;
    uint32_t shifted = code[d->pos + 2], shift = code[d->pos + 3] & 31;
    uint32_t other = d->other(a, b);
    // The other operand rotated just before, as hashes mix a word: both
    // rotations join the xor.
    std::optional<uint32_t> before;
    if (size_t n = code_bytes_.size(); n >= 2) before = code_bytes_[n - 2].first;
    bool two = fold[2] == Op::i32_xor_rotl && before && *before + 4 == d->pos &&
               code[*before] == uint32_t(Op::i32_rotl_imm) && code[*before + 1] == other &&
               other != shifted && just_wrote_temp(*before, other);
    // Two rotations of the same value xored just before: all three terms
    // of a hash's sigma function join.
    bool three = fold[2] != Op::i32_add_shl && before && *before + 6 == d->pos &&
                 code[*before] == uint32_t(Op::i32_xor_rotl2) && code[*before + 1] == other &&
                 code[*before + 2] == shifted && code[*before + 3] == shifted && other != shifted &&
                 d->slot != shifted && just_wrote_temp(*before, other);
    if (two) {
        uint32_t rotated = code[*before + 2], rotation = code[*before + 3] & 31;
        unemit(d->pos);
        emit_in_place(*before, Op::i32_xor_rotl2, {dst, rotated, shifted, rotation, shift});
    } else if (three) {
        uint32_t r1 = code[*before + 4], r2 = code[*before + 5];
        unemit(d->pos);
        emit_in_place(*before, fold[2] == Op::i32_xor_rotl ? Op::i32_xor_rotl3 : Op::i32_xor_rotl2_shr_u,
                      {dst, shifted, r1, r2, shift});
    } else {
        emit_in_place(d->pos, fold[2], {dst, other, shifted, shift});
    }
    return true;
}

bool Compiler::fold_not(Op outer, const Entry& a, const Entry& b, uint32_t dst) {
    if (outer != Op::i32_and) return false;
    auto d = operand_just_made({Op::i32_xor_imm}, a, b);
    if (!d || code_[d->pos + 3] != UINT32_MAX) return false;
    uint32_t inverted = code_[d->pos + 2];
    uint32_t other = d->other(a, b);
    emit_in_place(d->pos, Op::i32_and_not, {dst, other, inverted});
    return true;
}

bool Compiler::fold_loaded(Op outer, const Entry& a, const Entry& b, uint32_t dst) {
    if (outer != Op::i32_add || code_bytes_.empty()) return false;
    auto d = operand_just_made({Op::load32_u_add, Op::load32_u}, a, b);
    if (!d || code_bytes_.back().first != d->pos) return false;
    const auto& code = code_;
    Op load = Op(code[d->pos]);
    uint32_t base = code[d->pos + 2], offset = code[d->pos + 3], addend = load == Op::load32_u_add ? code[d->pos + 4] : 0;
    uint32_t other = d->other(a, b);
    // A trap is the load's: it keeps its place in the module.
    uint32_t byte = code_bytes_.back().second;
    uint32_t p = emit_in_place(d->pos, Op::load32_i32_add, {dst, other, base, offset, addend});
    if (!code_bytes_.empty() && code_bytes_.back().first == p) code_bytes_.back().second = byte;
    return true;
}

bool Compiler::fold_bitwise(Op outer, const Entry& a, const Entry& b, uint32_t dst) {
    // The outer op, the inner one that made an operand, and the two as one.
    // Each outer op is commutative, so the other operand may be either.
    static constexpr Op kFolds[][3] = {
        {Op::i32_and, Op::i32_xor, Op::i32_xor_and},
        {Op::i32_xor, Op::i32_and, Op::i32_and_xor},
        {Op::i32_add, Op::i32_and, Op::i32_and_add},
        {Op::i32_add, Op::i32_and_not, Op::i32_and_not_add},
    };
    if (a.slot == b.slot) return false;
    auto d = operand_just_made(
        {Op::i32_xor, Op::i32_and, Op::i32_and_not, Op::i32_xor_rotl3, Op::i32_xor_rotl2_shr_u, Op::i32_and_xor}, a, b);
    if (!d) return false;
    const auto& code = code_;
    const uint32_t other = d->other(a, b);
    if (outer == Op::i32_add && code[d->pos] == uint32_t(Op::i32_and_xor)) {
        emit_in_place(d->pos, Op::i32_and_xor_add, {dst, code[d->pos + 2], code[d->pos + 3], code[d->pos + 4], other});
        return true;
    }
    if (outer == Op::i32_add &&
        (code[d->pos] == uint32_t(Op::i32_xor_rotl3) || code[d->pos] == uint32_t(Op::i32_xor_rotl2_shr_u))) {
        // A sigma function added to a sum, as SHA-2 does with each.
        Op op = code[d->pos] == uint32_t(Op::i32_xor_rotl3) ? Op::i32_add_xor_rotl3 : Op::i32_add_xor_rotl2_shr_u;
        uint32_t x = code[d->pos + 2], r1 = code[d->pos + 3], r2 = code[d->pos + 4], r3 = code[d->pos + 5];
        emit_in_place(d->pos, op, {dst, x, r1, r2, r3, other});
        return true;
    }
    for (const auto& f : kFolds)
        if (f[0] == outer && code[d->pos] == uint32_t(f[1])) {
            uint32_t x = code[d->pos + 2], y = code[d->pos + 3];
            emit_in_place(d->pos, f[2], {dst, x, y, other});
            return true;
        }
    return false;
}

bool Compiler::fold_shifted_sum(const Entry& a, uint32_t addend, uint32_t dst) {
    auto d = operand_just_made({Op::i32_add_shl}, a, a);
    if (!d) return false;
    const auto& code = code_;
    uint32_t x = code[d->pos + 2], y = code[d->pos + 3], shift = code[d->pos + 4];
    stack_.back().sum = emit_in_place(d->pos, Op::i32_add_shl_imm, {dst, x, y, shift, addend});
    return true;
}

bool Compiler::fold_sum(Op outer, const Entry& a, const Entry& b, uint32_t dst) {
    if (outer != Op::i32_add) return false;
    auto d = operand_just_made({Op::i32_add}, a, b);
    if (!d) return false;
    uint32_t x = code_[d->pos + 2], y = code_[d->pos + 3];
    uint32_t other = d->other(a, b);
    emit_in_place(d->pos, Op::i32_add3, {dst, x, y, other});
    return true;
}

std::optional<std::pair<uint32_t, uint32_t>> Compiler::take_shifted_index(uint32_t slot) {
    if (dead() || code_bytes_.empty()) return std::nullopt;
    uint32_t at = code_bytes_.back().first;
    const auto& code = code_;
    if (at + 4 != pos() || code[at] != uint32_t(Op::i32_shl_imm) || code[at + 1] != slot ||
        !just_wrote_temp(at, slot))
        return std::nullopt;
    std::pair<uint32_t, uint32_t> index_shift{code[at + 2], code[at + 3] & 31};
    unemit(at);
    return index_shift;
}

bool Compiler::fold_product(Op outer, const Entry& a, const Entry& b, uint32_t dst) {
    if (outer != Op::f64_add) return false;
    auto d = operand_just_made({Op::f64_mul, Op::f64_mul_add}, a, b);
    if (!d) return false;
    uint32_t x = code_[d->pos + 2], y = code_[d->pos + 3];
    if (Op(code_[d->pos]) == Op::f64_mul_add) {
        // A product added to a running sum, then another term, as dot products step.
        if (a.slot == b.slot) return false;
        uint32_t z = code_[d->pos + 4];
        if (a.slot == d->slot) {
            emit_in_place(d->pos, Op::f64_mul_add_add, {dst, x, y, z, b.slot});
        } else {
            emit_in_place(d->pos, Op::f64_add_mul_add, {dst, a.slot, x, y, z});
            made_dot_step_ = true;
        }
        return true;
    }
    // The operands keep their order: which NaN an add passes on depends on it.
    if (a.slot == d->slot) emit_in_place(d->pos, Op::f64_mul_add, {dst, x, y, b.slot});
    else emit_in_place(d->pos, Op::f64_add_mul, {dst, a.slot, x, y});
    return true;
}

void Compiler::memarg_load(Op op, ValType result, uint32_t natural_align) {
    uint32_t offset = read_memarg(natural_align);
    Entry addr = pop(ValType::I32);
    auto f = fold_address(op, addr);
    push_entry(Entry{result, canonical(stack_.size())}); // inline: every load pushes
    uint32_t dst = stack_.back().slot;
    std::optional<std::pair<uint32_t, uint32_t>> shifted;
    if (f && !f->index && op == Op::load32_u) shifted = take_shifted_index(f->base);
    uint32_t p = pos();
    if (shifted) emit(Op::load32_u_shl, {dst, shifted->first, offset, f->addend, shifted->second});
    else if (f && f->index) emit(indexed_access(op), {dst, f->base, *f->index, offset, f->addend, f->shift});
    else if (f) emit(added_access(op), {dst, f->base, offset, f->addend});
    else emit_words(op, dst, addr.slot, offset);
    if (!dead()) note_def(p, dst);
}

void Compiler::memarg_store(Op op, ValType value, uint32_t natural_align) {
    uint32_t offset = read_memarg(natural_align);
    Entry v = pop(value);
    Entry addr = pop(ValType::I32);
    auto f = fold_address(op, addr);
    if (f && f->index) emit(indexed_access(op), {f->base, *f->index, v.slot, offset, f->addend, f->shift});
    else if (f) emit(added_access(op), {f->base, v.slot, offset, f->addend});
    else emit_words(op, addr.slot, v.slot, offset);
}

void Compiler::local_set(bool tee) {
    const uint32_t index = r_.u32();
    if (index >= locals_.size()) [[unlikely]]
        return unknown_local(index);
    ValType t = locals_[index];
    const uint32_t idx = local_slot_[index];
    const std::optional<LastDef>& def = last_def_; // pop leaves it
    Entry v = pop(t);
    if (dead()) {
        if (tee) push(t);
        return;
    }
    if (v.slot != idx) {
        bool referenced = false;
        for (const Entry& e : stack_) referenced |= e.slot == idx;
        if (!referenced && def && def->end == pos() && def->slot == v.slot && v.slot >= nlocals_ &&
            last_label_ <= def->pos) {
            // The value was just computed into a temporary: compute it into the local instead.
            code_[def->dst_word] = idx;
            into_local_from(def->pos, idx);
        } else if (!referenced && t != ValType::V128 && is_temp(v.slot) &&
                   compute_into_local(idx, v.slot, pos(), kNoReader)) {
            // Computed a little earlier: into the local, and the move goes.
        } else {
            // Nothing on the stack names the local otherwise.
            if (referenced) detach_local(idx);
            emit_move(idx, v.slot, t);
        }
    }
    if (tee) push_entry(Entry{t, idx});
}

namespace {
// Ops that may compute a temporary straight into a local they read, or
// that the op reading the temporary reads: in both tiers they read every
// operand before writing their one slot.
constexpr bool computes_in_place(Op op) {
    switch (op) {
#define WASM_IN_PLACE_CASE(name, layout) case Op::name:
        WASM_BINOPS_INT(WASM_IN_PLACE_CASE, i32) WASM_BINOPS_INT(WASM_IN_PLACE_CASE, i64)
        WASM_IMMOPS_INT(WASM_IN_PLACE_CASE, i32) WASM_IMMOPS_INT(WASM_IN_PLACE_CASE, i64)
        WASM_BINOPS_FLOAT(WASM_IN_PLACE_CASE, f32) WASM_BINOPS_FLOAT(WASM_IN_PLACE_CASE, f64)
        WASM_UNOPS(WASM_IN_PLACE_CASE)
#undef WASM_IN_PLACE_CASE
    case Op::i32_rotl_imm: case Op::i64_rotl_imm: case Op::global_get:
    case Op::load8_s: case Op::load8_u: case Op::load16_s: case Op::load16_u: case Op::load32_s:
    case Op::load32_u: case Op::load64: case Op::load8_s_add: case Op::load8_u_add: case Op::load16_s_add:
    case Op::load16_u_add: case Op::load32_s_add: case Op::load32_u_add: case Op::load64_add: return true;
    default: return false;
    }
}

// Of those, the ones that read only values of the type they write: a local
// then never holds a value of another type, which the compiled tier's
// choice of registers for slots looks at.
constexpr bool keeps_type(Op op) {
    switch (op) {
#define WASM_SAME_TYPE_CASE(name, layout) case Op::name:
        WASM_BINOPS_INT(WASM_SAME_TYPE_CASE, i32) WASM_IMMOPS_INT(WASM_SAME_TYPE_CASE, i32)
#undef WASM_SAME_TYPE_CASE
    case Op::i64_add: case Op::i64_sub: case Op::i64_mul: case Op::i64_div_s: case Op::i64_div_u:
    case Op::i64_rem_s: case Op::i64_rem_u: case Op::i64_and: case Op::i64_or: case Op::i64_xor:
    case Op::i64_shl: case Op::i64_shr_s: case Op::i64_shr_u: case Op::i64_rotl: case Op::i64_rotr:
    case Op::i64_add_imm: case Op::i64_mul_imm: case Op::i64_and_imm: case Op::i64_or_imm: case Op::i64_xor_imm:
    case Op::i64_shl_imm: case Op::i64_shr_s_imm: case Op::i64_shr_u_imm: case Op::i32_rotl_imm:
    case Op::i64_rotl_imm: case Op::f32_add: case Op::f32_sub: case Op::f32_mul: case Op::f32_div:
    case Op::f32_min: case Op::f32_max: case Op::f32_copysign: case Op::f64_add: case Op::f64_sub:
    case Op::f64_mul: case Op::f64_div: case Op::f64_min: case Op::f64_max: case Op::f64_copysign:
    case Op::i32_clz: case Op::i32_ctz: case Op::i32_popcnt: case Op::i64_clz: case Op::i64_ctz:
    case Op::i64_popcnt: case Op::i32_extend8_s: case Op::i32_extend16_s: case Op::i64_extend8_s:
    case Op::i64_extend16_s: case Op::i64_extend32_s: case Op::f32_abs: case Op::f32_neg: case Op::f32_ceil:
    case Op::f32_floor: case Op::f32_trunc: case Op::f32_nearest: case Op::f32_sqrt: case Op::f64_abs:
    case Op::f64_neg: case Op::f64_ceil: case Op::f64_floor: case Op::f64_trunc: case Op::f64_nearest:
    case Op::f64_sqrt: return true;
    default: return false;
    }
}

// Integer ops whose two operands may change places.
constexpr bool commutes(Op op) {
    switch (op) {
    case Op::i32_add: case Op::i32_mul: case Op::i32_and: case Op::i32_or: case Op::i32_xor:
    case Op::i64_add: case Op::i64_mul: case Op::i64_and: case Op::i64_or: case Op::i64_xor: return true;
    default: return false;
    }
}

// Ops a search for the instruction that wrote a temporary stops at: they
// may leave the straight run, call out or meter, where an early write of a
// local could be seen.
constexpr bool ends_straight_run(Op op) {
    return op_branches(op) || ends_flow(op) || op == Op::fuel || op == Op::fuel_epoch || op == Op::epoch ||
           writes_unnamed_slots(op);
}

// The four above per op, read off once: every local.set asks.
enum InPlace : uint8_t { kComputes = 1, kKeepsType = 2, kCommutes = 4, kEndsRun = 8 };
constexpr auto kInPlace = [] {
    std::array<uint8_t, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = uint8_t((computes_in_place(Op(i)) ? kComputes : 0) | (keeps_type(Op(i)) ? kKeepsType : 0) |
                       (commutes(Op(i)) ? kCommutes : 0) | (ends_straight_run(Op(i)) ? kEndsRun : 0));
    return t;
}();
// A step of a computation into a local: an op that computes in place and reads only values of its own type.
constexpr uint8_t kLocalStep = kComputes | kKeepsType;
} // namespace

inline uint32_t Compiler::producer_of(uint32_t temp, uint32_t local, size_t& below, bool* adjacent) const {
    // Further back, a local's early write is rarely free to move.
    constexpr int kMaxBack = 8;
    const auto& code = code_;
    const auto& offsets = code_bytes_;
    size_t i = below;
    for (int steps = 0; i > 0 && steps < kMaxBack; ++steps) {
        const uint32_t p = offsets[--i].first;
        if (p < last_label_) return kNoProducer;
        const Op op = Op(code[p]);
        if (kInPlace[size_t(op)] & kEndsRun) return kNoProducer;
        const SlotAccesses& a = kSlotAccesses[size_t(op)];
        auto names = [&](uint32_t k, bool wide, uint32_t s) { return code[p + k] == s || (wide && code[p + k] + 1 == s); };
        bool writes_temp = false;
        for (size_t k = 0; k < a.nwrites; ++k) {
            const auto [word, wide] = a.writes[k];
            if (names(word, wide, local)) return kNoProducer;
            writes_temp |= names(word, wide, temp);
        }
        if (!writes_temp) {
            // The temporary read by another, or the local read before the reader writes it.
            for (size_t k = 0; k < a.nreads; ++k)
                if (names(a.reads[k].first, a.reads[k].second, local) || names(a.reads[k].first, a.reads[k].second, temp))
                    return kNoProducer;
            continue;
        }
        if (!(kInPlace[size_t(op)] & kComputes) || a.nwrites != 1 || a.writes[0].first != 1 || code[p + 1] != temp)
            return kNoProducer;
        if (adjacent) *adjacent = steps == 0;
        below = i;
        return p;
    }
    return kNoProducer;
}

bool Compiler::compute_into_local(uint32_t local, uint32_t temp, uint32_t before, uint32_t reader) {
    // The instructions that wrote each temporary in turn, and those
    // temporaries: the first read by the reader (or the local.set itself),
    // each next by the instruction before it.
    constexpr size_t kMaxSteps = 16;
    std::array<uint32_t, kMaxSteps> producers, temps;
    size_t n = 0;
    const auto& code = code_;
    auto reads_local = [&](uint32_t at) {
        const SlotAccesses& a = kSlotAccesses[code[at]];
        for (size_t k = 0; k < a.nreads; ++k)
            if (code[at + a.reads[k].first] == local) return true;
        return false;
    };
    // A fresh value goes through the local only while each step is right
    // before the next: with ops between, the local would be busy where the
    // temporaries were, where the compiled tier may want its register for
    // other slots. Choosing those, it counts such a chain as one write.
    bool from_own = false;
    size_t adjacent = 0; // steps from the first, each right before the next
    bool next_adjacent = false;
    size_t below = code_bytes_.size();
    while (below > 0 && code_bytes_[below - 1].first >= before) --below;
    for (uint32_t p = producer_of(temp, local, below, &next_adjacent); p != kNoProducer;) {
        producers[n] = p;
        temps[n++] = temp;
        if (next_adjacent && adjacent + 1 == n) ++adjacent;
        const Op op = Op(code[p]);
        if ((from_own = reads_local(p)) || n == kMaxSteps || !(kInPlace[size_t(op)] & kKeepsType)) break;
        const uint32_t at = p;
        const size_t at_index = below;
        p = kNoProducer;
        const SlotAccesses& a = kSlotAccesses[size_t(op)];
        for (size_t k = 0; k < a.nreads && p == kNoProducer; ++k)
            if (temp = code[at + a.reads[k].first]; is_temp(temp))
                p = producer_of(temp, local, below = at_index, &next_adjacent);
    }
    if (!from_own) n = adjacent;
    if (n == 0) return false;
    // The local first, where the compiled tier works on it in its own register.
    const auto local_first = [&](uint32_t* words) {
        if ((kInPlace[words[0]] & kCommutes) && words[3] == local && words[2] != local) std::swap(words[2], words[3]);
    };
    // Each instruction of the chain now reads the local where it read the
    // temporary the one before wrote, and writes the local.
    for (size_t i = 0; i < n; ++i) {
        const uint32_t at = i == 0 ? reader : producers[i - 1];
        code_[producers[i] + 1] = local;
        if (at == kNoReader) continue;
        uint32_t* const words = &code_[at];
        const SlotAccesses& a = kSlotAccesses[words[0]];
        for (size_t k = 0; k < a.nreads; ++k)
            if (uint32_t& w = words[a.reads[k].first]; w == temps[i]) w = local;
        local_first(words);
    }
    local_first(&code_[producers[n - 1]]);
    return true;
}

inline void Compiler::into_local_from(uint32_t reader, uint32_t local) {
    const uint32_t* y = &code_[reader];
    if ((kInPlace[y[0]] & kLocalStep) != kLocalStep) return;
    const SlotAccesses& a = kSlotAccesses[y[0]];
    // The local's value before the reader would change under it.
    for (size_t k = 0; k < a.nreads; ++k)
        if (y[a.reads[k].first] == local) return;
    for (size_t k = 0; k < a.nreads; ++k)
        if (is_temp(y[a.reads[k].first]) && compute_into_local(local, y[a.reads[k].first], reader, reader)) return;
}

namespace {
// Integer ops that leave their left operand as it is when the constant is 0.
constexpr bool leaves_alone(Op imm) {
    switch (imm) {
    case Op::i32_add_imm: case Op::i32_or_imm: case Op::i32_xor_imm: case Op::i32_shl_imm:
    case Op::i32_shr_s_imm: case Op::i32_shr_u_imm: case Op::i64_add_imm: case Op::i64_or_imm:
    case Op::i64_xor_imm: case Op::i64_shl_imm: case Op::i64_shr_s_imm: case Op::i64_shr_u_imm: return true;
    default: return false;
    }
}

// The outer ops of the folds numeric() tries, and the ops making an operand
// that some fold takes in: the union of the lists each fold asks
// operand_just_made about. Most ops fit no fold, and asking each in turn costs.
constexpr bool folds_outer(Op op) {
    return op == Op::i32_add || op == Op::i32_xor || op == Op::i32_and || op == Op::f64_add;
}
constexpr bool folds_inner(Op op) {
    switch (op) {
    case Op::i32_shl_imm: case Op::i32_rotl_imm: case Op::i32_shr_u_imm: // fold_shifted
    case Op::f64_mul: case Op::f64_mul_add:                               // fold_product
    case Op::i32_add:                                                      // fold_sum
    case Op::i32_xor_imm:                                                  // fold_not
    case Op::load32_u_add: case Op::load32_u:                             // fold_loaded
    case Op::i32_xor: case Op::i32_and: case Op::i32_and_not: case Op::i32_xor_rotl3:
    case Op::i32_xor_rotl2_shr_u: case Op::i32_and_xor:                   // fold_bitwise
    case Op::v_extract_32: return true;                                    // fold_lane
    default: return false;
    }
}
} // namespace

inline bool Compiler::numeric_imm(const NumericInfo& n, Op imm, uint32_t a, uint32_t b, uint32_t dst) {
    uint64_t bits = const_value(b);
    int64_t v = n.a == ValType::I64 ? int64_t(bits) : int64_t(int32_t(uint32_t(bits)));
    if (n.negate_imm) v = int64_t(0 - uint64_t(v));
    if (v == 0 && leaves_alone(n.imm)) {
        // The value itself: the entry names it, as a local.get would.
        stack_.back().slot = a;
        return true;
    }
    if (v < INT32_MIN || v > INT32_MAX) return false;
    // The op first, inline: most adds follow no shifted sum.
    if (n.imm == Op::i32_add_imm && last_def_ && last_def_->end == pos() &&
        code_[last_def_->pos] == uint32_t(Op::i32_add_shl) &&
        fold_shifted_sum(Entry{n.a, a}, uint32_t(int32_t(v)), dst))
        return true;
    // An i32.add into the slot this compares, right before it.
    uint32_t step_pos = UINT32_MAX;
    if (std::optional<LastDef> d = last_def_; d && d->end == pos() && last_label_ <= d->pos) {
        Op prev = Op(code_[d->pos]);
        if ((prev == Op::i32_add_imm || prev == Op::i32_add) && code_[d->pos + 1] == a && !is_const(a))
            step_pos = d->pos;
    }
    uint32_t p = pos();
    emit_words(imm, dst, a, uint32_t(int32_t(v)));
    note_def(p, dst);
    if (n.imm == Op::i32_add_imm) stack_.back().sum = p;
    if (n.compare || n.imm == Op::i32_and_imm)
        last_cmp_ = LastCompare{p, pos(), imm, a, uint32_t(int32_t(v)), true, dst, step_pos};
    return true;
}

inline void Compiler::numeric(const NumericInfo& n, Op op, Op imm) {
    uint32_t a, b; // the operands' slots
    // Nearly always both operands are there, of their types: then the
    // result, like them one slot wide, takes the first's place, as popping
    // both and pushing it would leave it.
    if (const size_t h = stack_.size();
        h >= top().height + 2 && stack_[h - 1].type == n.b && stack_[h - 2].type == n.a) [[likely]] {
        b = stack_[h - 1].slot;
        a = stack_[h - 2].slot;
        const uint32_t above = stack_[h - 2].above;
        stack_.pop_back();
        stack_.back() = Entry{n.out, canonical(h - 2), UINT32_MAX, above};
    } else {
        b = pop(n.b).slot;
        a = pop(n.a).slot;
        push(n.out);
    }
    const uint32_t dst = stack_.back().slot;
    if (dead()) return;
    // A constant right operand goes into the instruction itself.
    if (n.imm != Op::count_ && is_const(b) && numeric_imm(n, imm, a, b, dst)) return;
    // A mask of an i64's low half is the zero extension of that half.
    if (n.op == Op::i64_and && is_const(b) && const_value(b) == 0xffffffffu) {
        uint32_t p = pos();
        emit_words(Op::i64_extend_i32_u, dst, a);
        note_def(p, dst);
        return;
    }
    // Each fold takes the instruction that just made an operand; most often
    // none did, or not one that a fold takes, which the op tells inline.
    if (folds_outer(n.op) && last_def_ && last_def_->end == pos() && folds_inner(Op(code_[last_def_->pos])) &&
        operand_just_made(a, b) && numeric_folded(op, a, b, dst))
        return;
    uint32_t p = pos();
    emit_words(op, dst, a, b);
    if (n.op == Op::i32_add) stack_.back().sum = p;
    if (n.canon && ctx_.config.canonicalize_nans) {
        emit(n.out == ValType::F32 ? Op::canon_f32 : Op::canon_f64, {dst});
        return;
    }
    note_def(p, dst);
    if (n.compare) last_cmp_ = LastCompare{p, pos(), op, a, b, false, dst};
}

void Compiler::numeric_unary(const NumericInfo& n) {
    Entry a = pop(n.a);
    if (n.op == Op::count_) { // reinterpretation: same bits, new type
        push_entry(Entry{n.out, a.slot});
        if (a.type == kUnknown) stack_.back().slot = canonical(stack_.size() - 1);
        return;
    }
    push(n.out);
    uint32_t dst = stack_.back().slot;
    std::optional<LastDef> mask = last_def_;
    uint32_t p = pos();
    emit_words(n.op, dst, a.slot);
    if (dead()) return;
    if (n.canon && ctx_.config.canonicalize_nans) {
        emit(n.out == ValType::F32 ? Op::canon_f32 : Op::canon_f64, {dst});
    } else {
        note_def(p, dst);
        if (n.op == Op::i32_eqz || n.op == Op::i64_eqz) last_cmp_ = LastCompare{p, pos(), n.op, a.slot, 0, false, dst};
        if (n.op == Op::i32_eqz && mask && mask->end == p && code_[mask->pos] == uint32_t(Op::i32_and_imm) &&
            mask->slot == a.slot && code_[mask->pos + 1] == a.slot && just_wrote_temp(mask->pos, a.slot))
            last_cmp_.test_pos = mask->pos;
    }
}

bool Compiler::numeric_folded(Op op, uint32_t a_slot, uint32_t b_slot, uint32_t dst) {
    const Entry a{kUnknown, a_slot}, b{kUnknown, b_slot};
    if (fold_shifted(op, a, b, dst)) {
        if (code_[last_def_->pos] == uint32_t(Op::i32_add_shl)) stack_.back().sum = last_def_->pos;
        return true;
    }
    return fold_product(op, a, b, dst) || fold_sum(op, a, b, dst) || fold_not(op, a, b, dst) ||
           fold_loaded(op, a, b, dst) || fold_bitwise(op, a, b, dst) || fold_lane(op, a, b, dst);
}

namespace {
// What each load and store operator (0x28..0x3E) accesses: the op, the
// value's type and the natural alignment.
struct MemoryAccess {
    Op op;
    ValType type;
    uint8_t natural_align;
};
constexpr uint8_t kFirstAccess = 0x28, kFirstStore = 0x36, kLastAccess = 0x3E;
constexpr std::array<MemoryAccess, kLastAccess - kFirstAccess + 1> kAccesses{{
    {Op::load32_u, ValType::I32, 4}, {Op::load64, ValType::I64, 8},   {Op::load32_u, ValType::F32, 4},
    {Op::load64, ValType::F64, 8},   {Op::load8_s, ValType::I32, 1},  {Op::load8_u, ValType::I32, 1},
    {Op::load16_s, ValType::I32, 2}, {Op::load16_u, ValType::I32, 2}, {Op::load8_s, ValType::I64, 1},
    {Op::load8_u, ValType::I64, 1},  {Op::load16_s, ValType::I64, 2}, {Op::load16_u, ValType::I64, 2},
    {Op::load32_s, ValType::I64, 4}, {Op::load32_u, ValType::I64, 4}, {Op::store32, ValType::I32, 4},
    {Op::store64, ValType::I64, 8},  {Op::store32, ValType::F32, 4},  {Op::store64, ValType::F64, 8},
    {Op::store8, ValType::I32, 1},   {Op::store16, ValType::I32, 2},  {Op::store8, ValType::I64, 1},
    {Op::store16, ValType::I64, 2},  {Op::store32, ValType::I64, 4},
}};
} // namespace

// Inlined into their entries of the step table.
inline void Compiler::local_get() {
    uint32_t idx = r_.u32();
    if (idx >= locals_.size()) [[unlikely]]
        return unknown_local(idx);
    push_entry(Entry{locals_[idx], local_slot_[idx]});
}

void Compiler::unknown_local(uint32_t index) {
    // A failed read is reported as itself, not as the index it left.
    if (r_.ok()) fail(fmt::format("unknown local {}", index));
}

inline void Compiler::push_const(ValType type, uint64_t bits) { push_entry(Entry{type, const_slot(bits)}); }

namespace {
// A binary operator's facts as numeric() tests them: its ops stand for
// their kind where only the kind is tested, so that operators alike share
// one compiled form. The ops emitted come apart.
constexpr NumericInfo facts_of(NumericInfo n) {
    const bool tested_op = n.op == Op::i64_and || n.op == Op::i32_add || folds_outer(n.op);
    if (!tested_op) n.op = Op::i32_sub;
    if (n.imm != Op::count_ && n.imm != Op::i32_add_imm && n.imm != Op::i32_and_imm)
        n.imm = leaves_alone(n.imm) ? Op::i32_or_imm : Op::i32_mul_imm;
    return n;
}
} // namespace

template <NumericInfo Facts>
void Compiler::numeric_as(const NumericInfo& n) {
    numeric(Facts, n.op, n.imm);
}

// Each numeric operator's entry compiles it with its facts known, so that
// the tests on them vanish.
template <uint8_t Opcode>
void Compiler::numeric_entry(Compiler& c, uint8_t op) {
    static constexpr const NumericInfo& kInfo = kNumericTable[Opcode - kFirstNumeric];
    if constexpr (kInfo.arity == 0) c.step_other(op);
    else if constexpr (kInfo.arity == 1) c.numeric_unary(kInfo);
    else c.numeric_as<facts_of(kInfo)>(kInfo);
}

void Compiler::run_steps() {
    // The commonest operators go straight to their own code, from a table
    // by opcode: the rest's switch saves registers on entry, which these
    // would pay for too.
    using Step = void (*)(Compiler&, uint8_t);
    static constexpr std::array<Step, 256> kSteps = [] {
        std::array<Step, 256> t{};
        t.fill([](Compiler& c, uint8_t op) { c.step_other(op); });
        [&]<size_t... I>(std::index_sequence<I...>) {
            ((t[kFirstNumeric + I] = &numeric_entry<uint8_t(kFirstNumeric + I)>), ...);
        }(std::make_index_sequence<kLastNumeric - kFirstNumeric + 1>{});
        for (size_t op = kFirstAccess; op < kFirstStore; ++op)
            t[op] = [](Compiler& c, uint8_t op) {
                const MemoryAccess& a = kAccesses[op - kFirstAccess];
                c.memarg_load(a.op, a.type, a.natural_align);
            };
        for (size_t op = kFirstStore; op <= kLastAccess; ++op)
            t[op] = [](Compiler& c, uint8_t op) {
                const MemoryAccess& a = kAccesses[op - kFirstAccess];
                c.memarg_store(a.op, a.type, a.natural_align);
            };
        t[0x02] = [](Compiler& c, uint8_t) { c.begin_block(CtrlKind::Block); };
        t[0x03] = [](Compiler& c, uint8_t) { c.begin_block(CtrlKind::Loop); };
        t[0x04] = [](Compiler& c, uint8_t) { c.begin_block(CtrlKind::If); };
        t[0x0B] = [](Compiler& c, uint8_t) { c.end_block(); };
        t[0x20] = [](Compiler& c, uint8_t) { c.local_get(); };
        t[0x21] = [](Compiler& c, uint8_t) { c.local_set(false); };
        t[0x22] = [](Compiler& c, uint8_t) { c.local_set(true); };
        t[0x0C] = [](Compiler& c, uint8_t) { c.br(); };
        t[0x0D] = [](Compiler& c, uint8_t) { c.br_if(); };
        t[0x0F] = [](Compiler& c, uint8_t) { c.return_op(); };
        t[0x41] = [](Compiler& c, uint8_t) { c.push_const(ValType::I32, uint32_t(c.r_.s32())); };
        t[0x42] = [](Compiler& c, uint8_t) { c.push_const(ValType::I64, uint64_t(c.r_.s64())); };
        t[0x43] = [](Compiler& c, uint8_t) { c.push_const(ValType::F32, c.r_.fixed32()); };
        t[0x44] = [](Compiler& c, uint8_t) { c.push_const(ValType::F64, c.r_.fixed64()); };
        return t;
    }();
    // A failure stops the reader too (see fail), and so does the end of the
    // function's block (see end_block), so the test for the end of the body
    // sees all three. Only metered code counts the ops of its segments.
    auto steps = [this]<bool Metered>() {
        while (!r_.at_end()) {
            op_start_ = r_.pos();
            if constexpr (Metered) ++segment_count_;
            const uint8_t op = r_.u8_unchecked();
            kSteps[op](*this, op);
        }
    };
    if (fuel_) steps.template operator()<true>();
    else steps.template operator()<false>();
}

void Compiler::br() {
    uint32_t depth = r_.u32();
    Ctrl* t = label(depth);
    if (!t) return;
    check_top(t->label_types());
    if (!dead()) emit_branch_to(*t);
    set_unreachable();
}

void Compiler::br_if() {
    uint32_t depth = r_.u32();
    Ctrl* t = label(depth);
    if (!t) return;
    Entry cond = pop(ValType::I32);
    check_top(t->label_types());
    if (dead()) return;
    end_segment();
    if (t->kind == CtrlKind::Func || needs_copies(*t)) {
        // Copy only on the taken path: skip over the copies when false.
        uint32_t skip = cond_branch_raw(cond, true, 0);
        emit_branch_to(*t);
        bind_label();
        code_[skip] = pos();
    } else {
        cond_branch(cond, *t);
    }
    begin_segment(Op::fuel);
}

void Compiler::return_op() {
    check_top(ctrls_[0].results);
    if (!dead()) emit_return();
    set_unreachable();
}

void Compiler::step_other(uint8_t op) {
    switch (op) {
    case 0x00: // unreachable
        emit(Op::unreachable, {});
        set_unreachable();
        return;
    case 0x01: return; // nop
    case 0x05: return else_arm();
    case 0x0E: { // br_table
        uint32_t n = r_.u32();
        if (!r_.ok()) return;
        if (n > limits::kMaxBrTable || n > r_.remaining()) return fail("br_table has too many targets");
        std::vector<uint32_t>& depths = br_depths_;
        depths.resize(n + 1);
        for (uint32_t i = 0; i <= n && r_.ok(); ++i) depths[i] = r_.u32();
        if (!r_.ok()) return;
        Entry idx = pop(ValType::I32);
        Ctrl* def = label(depths[n]);
        if (!def) return;
        size_t arity = def->label_types().size();
        for (uint32_t d : depths) {
            Ctrl* t = label(d);
            if (!t) return;
            if (t->label_types().size() != arity) return fail("type mismatch: br_table targets differ in arity");
            check_top(t->label_types(), true);
        }
        if (!dead()) {
            // The operands before the targets.
            std::array<uint32_t, 5> head{idx.slot, n};
            uint32_t nhead = 2;
            Op op = fuel_ ? Op::br_table_fuel : Op::br_table;
            // An index just loaded from an array of words: the load joins the table.
            if (std::optional<LastDef> d = last_def_; d && d->end == pos() && d->slot == idx.slot &&
                code_[d->pos] == uint32_t(Op::load32_u_shl) && just_wrote_temp(d->pos, idx.slot)) {
                const uint32_t* load = &code_[d->pos];
                head = {load[2], load[3], load[4], load[5], n};
                nhead = 5;
                op = fuel_ ? Op::br_table_load_fuel : Op::br_table_load;
                unemit(d->pos);
            }
            uint32_t p = pos();
            uint32_t first = p + 1 + nhead; // the first target's word
            emit(op, {});
            for (uint32_t k = 0; k < nhead; ++k) emit_word(head[k]);
            for (uint32_t i = 0; i <= n; ++i) emit_word(0);
            // Targets that need copies get a landing pad that copies and jumps.
            for (uint32_t i = 0; i <= n; ++i) {
                Ctrl* t = label(depths[i]);
                if (t->kind == CtrlKind::Loop && !needs_copies(*t)) {
                    code_[first + i] = t->loop_pc;
                } else if (t->kind != CtrlKind::Func && !needs_copies(*t)) {
                    t->patches.push_back(first + i);
                } else {
                    code_[first + i] = pos();
                    bind_label();
                    emit_branch_to(*t);
                }
            }
        }
        set_unreachable();
        return;
    }
    case 0x10: { // call
        uint32_t f = r_.u32();
        if (!r_.ok()) return;
        if (f >= m_.func_types.size()) return fail(fmt::format("unknown function {}", f));
        const FuncType& ft = m_.func_type(f);
        size_t n = ft.params.size();
        check_top(ft.params);
        materialize_top(n);
        pop_types(ft.params);
        uint32_t base = canonical(stack_.size());
        bool local = f >= m_.imported_funcs;
        Op op = fuel_ && epoch_ ? (local ? Op::call_local_fuel : Op::call_fuel) : (local ? Op::call_local : Op::call);
        emit_words(op, f, base);
        calls_self_ |= f == self_;
        for (ValType t : ft.results) push(t);
        return;
    }
    case 0x11: { // call_indirect
        uint32_t ti = r_.u32();
        uint32_t table = r_.u32();
        if (!r_.ok()) return;
        if (ti >= m_.types.size()) return fail(fmt::format("unknown type {}", ti));
        const TableType* tt = need_table(table);
        if (!tt) return;
        if (tt->elem != ValType::FuncRef) return fail("type mismatch: call_indirect needs a funcref table");
        Entry idx = pop(ValType::I32);
        const FuncType& ft = m_.types[ti];
        check_top(ft.params);
        materialize_top(ft.params.size());
        pop_types(ft.params);
        uint32_t base = canonical(stack_.size());
        // The index may sit in the argument area's first slot; it is read before the call.
        emit(Op::call_indirect, {ti, table, idx.slot, base});
        for (ValType t : ft.results) push(t);
        return;
    }
    case 0x1A: pop(); return; // drop
    case 0x1B:
    case 0x1C: { // select, select t
        ValType want = kUnknown;
        if (op == 0x1C) {
            uint32_t n = r_.u32();
            if (!r_.ok()) return;
            if (n != 1) return fail("invalid result arity of select");
            if (!read_val_type(r_, want)) return;
        }
        Entry c = pop(ValType::I32);
        Entry b = pop(want);
        Entry a = pop(want);
        ValType t = want;
        if (op == 0x1B) {
            if ((a.type != kUnknown && !is_num(a.type) && a.type != ValType::V128) ||
                (b.type != kUnknown && !is_num(b.type) && b.type != ValType::V128))
                return fail("type mismatch: select without a type needs numeric operands");
            if (a.type != kUnknown && b.type != kUnknown && a.type != b.type)
                return fail("type mismatch: select operands differ");
            t = a.type != kUnknown ? a.type : b.type;
        }
        push(t);
        uint32_t dst = stack_.back().slot;
        if (t == ValType::V128) return emit(Op::select128, {dst, c.slot, a.slot, b.slot});
        uint32_t p = pos();
        emit(Op::select, {dst, c.slot, a.slot, b.slot});
        if (!dead()) note_def(p, dst);
        return;
    }
    case 0x23: { // global.get
        uint32_t g = r_.u32();
        if (!r_.ok()) return;
        if (g >= m_.globals.size()) return fail(fmt::format("unknown global {}", g));
        push(m_.globals[g].type);
        uint32_t dst = stack_.back().slot;
        if (m_.globals[g].type == ValType::V128) return emit(Op::global_get128, {dst, g});
        uint32_t p = pos();
        emit(Op::global_get, {dst, g});
        if (!dead()) note_def(p, dst);
        return;
    }
    case 0x24: { // global.set
        uint32_t g = r_.u32();
        if (!r_.ok()) return;
        if (g >= m_.globals.size()) return fail(fmt::format("unknown global {}", g));
        if (!m_.globals[g].mut) return fail("global is immutable");
        Entry v = pop(m_.globals[g].type);
        emit(m_.globals[g].type == ValType::V128 ? Op::global_set128 : Op::global_set, {g, v.slot});
        return;
    }
    case 0x25: { // table.get
        uint32_t t = r_.u32();
        const TableType* tt = need_table(t);
        if (!tt) return;
        Entry i = pop(ValType::I32);
        push(tt->elem);
        emit(Op::table_get, {stack_.back().slot, t, i.slot});
        return;
    }
    case 0x26: { // table.set
        uint32_t t = r_.u32();
        const TableType* tt = need_table(t);
        if (!tt) return;
        Entry v = pop(tt->elem);
        Entry i = pop(ValType::I32);
        emit(Op::table_set, {t, i.slot, v.slot});
        return;
    }
    case 0x3F: { // memory.size
        if (r_.u8() != 0) return fail("zero byte expected");
        need_memory(0);
        push(ValType::I32);
        emit(Op::memory_size, {stack_.back().slot});
        return;
    }
    case 0x40: { // memory.grow
        if (r_.u8() != 0) return fail("zero byte expected");
        need_memory(0);
        Entry n = pop(ValType::I32);
        push(ValType::I32);
        emit(Op::memory_grow, {stack_.back().slot, n.slot});
        return;
    }
    case 0xD0: { // ref.null
        ValType t;
        if (!read_ref_type(r_, t)) return;
        push_entry(Entry{t, const_slot(0)});
        return;
    }
    case 0xD1: { // ref.is_null
        Entry v = pop();
        if (v.type != kUnknown && !is_ref(v.type)) return fail("type mismatch: ref.is_null needs a reference");
        push(ValType::I32);
        emit(Op::i64_eqz, {stack_.back().slot, v.slot});
        return;
    }
    case 0xD2: { // ref.func
        uint32_t f = r_.u32();
        if (!r_.ok()) return;
        if (f >= m_.func_types.size()) return fail(fmt::format("unknown function {}", f));
        if (!ctx_.declared_funcs[f]) return fail("undeclared function reference");
        push(ValType::FuncRef);
        emit(Op::ref_func, {stack_.back().slot, f});
        return;
    }
    case 0xFC: return step_fc();
    case 0xFD: return step_simd();
    default: return fail(fmt::format("illegal opcode {:#04x}", op));
    }
}

void Compiler::step_fc() {
    uint32_t sub = r_.u32();
    if (!r_.ok()) return;
    if (const NumericInfo* n = numeric_info_fc(sub)) return numeric_unary(*n); // each takes one operand
    switch (sub) {
    case 8: { // memory.init
        uint32_t d = r_.u32();
        if (r_.u8() != 0) return fail("zero byte expected");
        need_memory(0);
        if (!m_.data_count) return fail("data count section required");
        if (d >= *m_.data_count) return fail(fmt::format("unknown data segment {}", d));
        Entry n = pop(ValType::I32), s = pop(ValType::I32), dst = pop(ValType::I32);
        emit(Op::memory_init, {d, dst.slot, s.slot, n.slot});
        return;
    }
    case 9: { // data.drop
        uint32_t d = r_.u32();
        if (!m_.data_count) return fail("data count section required");
        if (d >= *m_.data_count) return fail(fmt::format("unknown data segment {}", d));
        emit(Op::data_drop, {d});
        return;
    }
    case 10: { // memory.copy
        if (r_.u8() != 0 || r_.u8() != 0) return fail("zero byte expected");
        need_memory(0);
        Entry n = pop(ValType::I32), s = pop(ValType::I32), d = pop(ValType::I32);
        emit(Op::memory_copy, {d.slot, s.slot, n.slot});
        return;
    }
    case 11: { // memory.fill
        if (r_.u8() != 0) return fail("zero byte expected");
        need_memory(0);
        Entry n = pop(ValType::I32), v = pop(ValType::I32), d = pop(ValType::I32);
        emit(Op::memory_fill, {d.slot, v.slot, n.slot});
        return;
    }
    case 12: { // table.init
        uint32_t e = r_.u32();
        uint32_t t = r_.u32();
        if (!r_.ok()) return;
        const TableType* tt = need_table(t);
        if (!tt) return;
        if (e >= m_.elems.size()) return fail(fmt::format("unknown elem segment {}", e));
        if (m_.elems[e].type != tt->elem) return fail("type mismatch: element segment and table differ");
        Entry n = pop(ValType::I32), s = pop(ValType::I32), d = pop(ValType::I32);
        emit(Op::table_init, {e, t, d.slot, s.slot, n.slot});
        return;
    }
    case 13: { // elem.drop
        uint32_t e = r_.u32();
        if (!r_.ok()) return;
        if (e >= m_.elems.size()) return fail(fmt::format("unknown elem segment {}", e));
        emit(Op::elem_drop, {e});
        return;
    }
    case 14: { // table.copy
        uint32_t dt = r_.u32();
        uint32_t st = r_.u32();
        if (!r_.ok()) return;
        const TableType* a = need_table(dt);
        const TableType* b = need_table(st);
        if (!a || !b) return;
        if (a->elem != b->elem) return fail("type mismatch: tables differ in element type");
        Entry n = pop(ValType::I32), s = pop(ValType::I32), d = pop(ValType::I32);
        emit(Op::table_copy, {dt, st, d.slot, s.slot, n.slot});
        return;
    }
    case 15: { // table.grow
        uint32_t t = r_.u32();
        const TableType* tt = need_table(t);
        if (!tt) return;
        Entry n = pop(ValType::I32);
        Entry v = pop(tt->elem);
        push(ValType::I32);
        emit(Op::table_grow, {stack_.back().slot, t, v.slot, n.slot});
        return;
    }
    case 16: { // table.size
        uint32_t t = r_.u32();
        if (!need_table(t)) return;
        push(ValType::I32);
        emit(Op::table_size, {stack_.back().slot, t});
        return;
    }
    case 17: { // table.fill
        uint32_t t = r_.u32();
        const TableType* tt = need_table(t);
        if (!tt) return;
        Entry n = pop(ValType::I32);
        Entry v = pop(tt->elem);
        Entry i = pop(ValType::I32);
        emit(Op::table_fill, {t, i.slot, v.slot, n.slot});
        return;
    }
    default: return fail(fmt::format("illegal opcode 0xfc {}", sub));
    }
}


} // namespace wasm::detail
