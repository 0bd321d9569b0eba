// Gives constants and locals their frame slots once the code is done.

#include "wasm/compile_flow.hpp"

namespace wasm::detail {

void Compiler::place_constants() {
    auto& code = out_.code;
    uint32_t nparams = out_.num_params;
    enum : uint8_t { Unseen, Zero, Written };
    std::vector<uint8_t>& local_state = scratch_.local_state;
    local_state.assign(nlocals_, Unseen);
    std::vector<uint32_t>& const_map = scratch_.const_map;
    const_map.assign(consts_.size(), UINT32_MAX);
    std::vector<uint64_t>& used_consts = out_.consts;
    used_consts.clear();
    std::vector<uint32_t>& zero_sets = scratch_.zero_sets; // sets of locals to zero that the call's zeroing replaces
    zero_sets.clear();
    // Through locals: the states are bytes, whose stores could be any
    // other word for all the compiler knows.
    const uint32_t* const words = code.data();
    const size_t n = code.size();
    const uint32_t nlocals = nlocals_;
    uint8_t* const state = local_state.data();
    uint32_t* const cmap = const_map.data();
    // Few values stay live through the walk, so that they all stay in
    // registers: the rare cases go out of line.
    const uint32_t* top = top_level_.data(); // the first top-level instruction not before `in`
    const uint32_t* const top_end = top + top_level_.size();
    const uint32_t* top_pos = top != top_end ? words + *top : nullptr; // where it starts
    // Slots from the first local after the parameters: one test finds
    // these among the rest.
    const uint32_t nlocal_slots = nlocals - nparams;
    uint8_t* const local_state_at = state + nparams;
    const uint32_t* const end = words + n;
    for (const uint32_t* in = words, *next; in < end; in = next) {
        next = in + whole_width(in, 0); // the compiler's code is whole
        // A write outside every block comes before all that follows it;
        // the reads of an instruction come before its writes.
        while (top_pos && top_pos < in) top_pos = ++top != top_end ? words + *top : nullptr;
        const bool dominates = top_pos == in;
        const Op op = Op(in[0]);
        if (dominates && (op == Op::const32 || op == Op::const64) && in[1] >= nparams && in[1] < nlocals &&
            state[in[1]] == Unseen && in[2] == 0 && (op == Op::const32 || in[3] == 0)) {
            state[in[1]] = Zero;
            zero_sets.push_back(uint32_t(in - words));
            continue;
        }
        const uint8_t written = dominates ? Written : Zero;
        const OrderedAccesses& access = kOrderedAccesses[in[0]];
        for (size_t i = 0; i < access.n; ++i) {
            const uint8_t operand = access.at[i];
            const uint32_t v = in[operand & kAccessWord];
            if (v & kConstBit) [[unlikely]] {
                name_const(v & ~kConstBit, operand & kAccessWide);
            } else if (const uint32_t l = v - nparams; l < nlocal_slots && local_state_at[l] == Unseen) {
                // neither fixed nor a parameter
                local_state_at[l] = (operand & kAccessWrite) ? written : uint8_t(Zero);
            }
        }
    }
    std::vector<uint32_t>& local_map = scratch_.local_map;
    local_map.assign(nlocals_, 0);
    // At each local's first slot, the slots it takes (two for a v128); 0 at a v128's second.
    std::vector<uint8_t>& width = scratch_.local_width;
    width.assign(nlocals_, 0);
    for (size_t i = 0; i < locals_.size(); ++i) width[local_slot_[i]] = uint8_t(slot_width(locals_[i]));
    uint32_t slot = nparams;
    for (uint32_t l = 0; l < nlocals_; ++l)
        if (width[l] && (l < nparams || local_state[l] == Zero)) {
            local_map[l] = l < nparams ? l : slot;
            if (l >= nparams) slot += width[l];
        }
    out_.num_zeroed = slot - nparams;
    for (uint32_t l = nparams; l < nlocals_; ++l)
        if (width[l] && local_state[l] != Zero) local_map[l] = slot, slot += width[l];
    const uint32_t nconsts = uint32_t(used_consts.size());
    const uint32_t* const lmap = local_map.data();
    auto rename = [&](uint32_t* instr) {
        const PackedOperands& operands = kPackedOperands[instr[0]];
        for (size_t i = 0; i < operands.n; ++i) {
            const uint8_t operand = operands.at[i];
            uint32_t& v = instr[operand & ~kOperandBase];
            if (operand & kOperandBase) v += nconsts;
            else if (v < nlocals) v = lmap[v];
            else if (v & kConstBit) v = nlocals + cmap[v & ~kConstBit];
            else if (v & kFixedBit) v &= ~kFixedBit;
            else v += nconsts;
        }
    };
    out_.frame_size = nlocals_ + nconsts + max_height_ + 1;
    if (zero_sets.empty()) {
        uint32_t* const at = code.data();
        for (size_t pos = 0; pos < n;) {
            const size_t w = whole_width(at, pos);
            rename(&at[pos]);
            pos += w;
        }
        return;
    }
    drop_instructions(out_, top_level_, zero_sets, scratch_.new_pos, rename);
}

void Compiler::name_const(uint32_t c, bool wide) {
    uint32_t& m = scratch_.const_map[c];
    if (m != UINT32_MAX) return;
    m = uint32_t(out_.consts.size());
    out_.consts.push_back(consts_[c]);
    // A v128's high half follows it, named by nothing else.
    if (wide) scratch_.const_map[c + 1] = m + 1, out_.consts.push_back(consts_[c + 1]);
}

} // namespace wasm::detail
