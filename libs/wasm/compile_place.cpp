// Gives constants and locals their frame slots once the code is done.

#include "wasm/compile_flow.hpp"

namespace wasm::detail {

namespace {

// What the walk placing constants reads of each op, in one place: its width,
// or 0 for the few it looks at apart (those with a table, those that branch or
// set a local to a constant), and the words of its slot operands counted from
// the op, in the order the walk looks at them: the reads, a call's argument
// base among them (a stack slot, it moves as the temporaries do), then from
// `nreads` on the writes.
struct PlaceOperands {
    uint8_t width = 0;
    uint8_t n = 0;
    uint8_t nreads = 0;
    std::array<uint8_t, 13> at{};
};
// And which of them name a v128's first slot, a bit for each, apart: only
// constants ask.
struct PlaceTables {
    std::array<PlaceOperands, size_t(Op::count_)> operands{};
    std::array<uint16_t, size_t(Op::count_)> wide{};
};
inline constexpr auto kPlace = [] {
    PlaceTables t;
    for (size_t i = 0; i < t.operands.size(); ++i) {
        const SlotAccesses& a = kSlotAccesses[i];
        PlaceOperands& p = t.operands[i];
        const bool apart = kHasTargets[i] || Op(i) == Op::const32 || Op(i) == Op::const64;
        p.width = apart ? 0 : kFixedWidths[i];
        auto add = [&](uint8_t word, bool wide) {
            if (wide) t.wide[i] = uint16_t(t.wide[i] | 1u << p.n);
            p.at[p.n++] = word;
        };
        for (size_t k = 0; k < a.nreads; ++k) add(a.reads[k].first, a.reads[k].second);
        for (size_t k = 0; k < kSlotOperands[i].n; ++k)
            if (kSlotOperands[i].at[k].second == 'c') add(kSlotOperands[i].at[k].first, false);
        p.nreads = p.n;
        for (size_t k = 0; k < a.nwrites; ++k) add(a.writes[k].first, a.writes[k].second);
    }
    return t;
}();

} // namespace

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
    const size_t n = code.size();
    // Each branch target's word with its op's position, listed as found:
    // room for one a word of code would be twice the code's size.
    std::vector<std::pair<uint32_t, uint32_t>>& branches = scratch_.branch_words;
    branches.clear();
    // The words that name locals and those that name temporaries, which take
    // their slots once the walk has seen all: locals from the front, the
    // others from the back. No word is in both, so the code's size bounds
    // them. Kept as word indices, half the room of pointers.
    std::vector<uint32_t>& renamed = scratch_.renamed_words;
    if (renamed.size() < n) renamed.resize(n);
    uint32_t* const local_words = renamed.data();
    uint32_t* const temp_words = local_words + n;
    uint32_t* local_end = local_words;
    uint32_t* temp_begin = temp_words;
    // Through locals: the states are bytes, whose stores could be any
    // other word for all the compiler knows.
    uint32_t* const words = code.data();
    uint8_t* const state = local_state.data();
    uint32_t* const end = words + n;
    // The first top-level instruction not before `in`; the code's end,
    // appended for the walk, stands for all past the last.
    top_level_.push_back(uint32_t(n));
    const uint32_t* top = top_level_.data();
    const uint32_t* top_pos = words + *top;
    // Slots from the first local after the parameters: one test finds
    // these among the rest.
    const uint32_t nlocal_slots = nlocals_ - nparams;
    uint8_t* const local_state_at = state + nparams;
    // A write outside every block comes before all that follows it; asked
    // of the instructions in order, and only at first accesses and constants.
    auto dominates = [&](const uint32_t* in) {
        while (top_pos < in) top_pos = words + *++top;
        return top_pos == in;
    };
    // Few values stay live through the walk, so that they all stay in
    // registers: the rare cases go out of line.
    for (uint32_t *in = words, *next; in < end; in = next) {
        const PlaceOperands& operands = kPlace.operands[in[0]];
        next = in + operands.width;
        if (next == in) [[unlikely]] {
            next = in + whole_width(in, 0); // the compiler's code is whole
            const uint32_t at = uint32_t(in - words);
            if (kHasTargets[in[0]]) {
                for_each_target(words, at, [&](size_t k) { branches.emplace_back(uint32_t(k), at); });
            } else if (const Op op = Op(in[0]); op == Op::const32 || op == Op::const64) {
                if (const uint32_t l = in[1]; l >= nparams && l < nlocals_ && state[l] == Unseen && in[2] == 0 &&
                                              (op == Op::const32 || in[3] == 0) && dominates(in)) {
                    state[l] = Zero;
                    zero_sets.push_back(at);
                    continue;
                }
            }
        }
        const uint8_t* const first = operands.at.data();
        auto place = [&](const uint8_t* operand) __attribute__((always_inline)) {
            uint32_t* const word = in + *operand;
            const uint32_t v = *word;
            if (const uint32_t l = v - nparams; l < nlocal_slots) { // neither fixed nor a parameter
                // The reads of an instruction come before its writes.
                if (local_state_at[l] == Unseen) [[unlikely]]
                    local_state_at[l] = operand >= first + operands.nreads && dominates(in) ? Written : Zero;
                *local_end++ = uint32_t(word - words);
            } else if (v < kFixedBit) {
                if (v >= nparams) *--temp_begin = uint32_t(word - words); // and parameters keep their slots
            } else if (v & kConstBit) [[unlikely]] {
                // Constants take their slots in the order they are first named.
                name_const(v & ~kConstBit, kPlace.wide[in[0]] >> (operand - first) & 1);
                *word = nlocals_ + scratch_.const_map[v & ~kConstBit];
            } else {
                *word = v & ~kFixedBit;
            }
        };
        // Most ops have few operands: those go without a loop.
        switch (operands.n) {
        case 0: break;
        case 1: place(first); break;
        case 2: place(first), place(first + 1); break;
        case 3: place(first), place(first + 1), place(first + 2); break;
        default:
            for (const uint8_t *operand = first, *last = first + operands.n; operand != last; ++operand) place(operand);
        }
    }
    top_level_.pop_back();
    // The locals to zero first, then the others, each kind in slot order.
    std::vector<uint32_t>& local_map = scratch_.local_map;
    bool locals_move = false;
    uint32_t slot = nparams;
    if (nlocals_ == locals_.size()) {
        // One slot each: the slots are the locals.
        if (local_map.size() < nlocals_) local_map.resize(nlocals_);
        uint32_t* const lmap = local_map.data();
        for (uint32_t l = nparams; l < nlocals_; ++l)
            if (state[l] == Zero) locals_move |= slot != l, lmap[l] = slot++;
        out_.num_zeroed = slot - nparams;
        for (uint32_t l = nparams; l < nlocals_; ++l)
            if (state[l] != Zero) locals_move |= slot != l, lmap[l] = slot++;
    } else {
        local_map.assign(nlocals_, 0);
        // At each local's first slot, the slots it takes (two for a v128); 0 at a v128's second.
        std::vector<uint8_t>& width = scratch_.local_width;
        width.assign(nlocals_, 0);
        for (size_t i = 0; i < locals_.size(); ++i) width[local_slot_[i]] = uint8_t(slot_width(locals_[i]));
        for (uint32_t l = nparams; l < nlocals_; ++l)
            if (width[l] && local_state[l] == Zero) local_map[l] = slot, slot += width[l];
        out_.num_zeroed = slot - nparams;
        for (uint32_t l = nparams; l < nlocals_; ++l)
            if (width[l] && local_state[l] != Zero) local_map[l] = slot, slot += width[l];
        for (uint32_t l = nparams; l < nlocals_; ++l) locals_move |= local_map[l] != l;
    }
    const uint32_t nconsts = uint32_t(used_consts.size());
    if (locals_move) {
        const uint32_t* const lmap = local_map.data();
        for (const uint32_t* w = local_words; w < local_end; ++w) words[*w] = lmap[words[*w]];
    }
    if (nconsts)
        for (const uint32_t* w = temp_begin; w < temp_words; ++w) words[*w] += nconsts;
    out_.frame_size = nlocals_ + nconsts + max_height_ + 1;
    // Dropping moves the branches the walk listed.
    branches_ = std::nullopt;
    if (zero_sets.empty()) branches_ = BranchWords(branches);
    if (!zero_sets.empty()) drop_instructions(out_, top_level_, zero_sets, scratch_.new_pos);
}

void Compiler::name_const(uint32_t c, bool wide) {
    uint32_t& m = scratch_.const_map[c];
    if (m != UINT32_MAX) return;
    m = uint32_t(out_.consts.size());
    // Room for all the function's constants at the first: the list then
    // grows once, and not at all where every constant went into the code.
    if (out_.consts.empty()) out_.consts.reserve(consts_.size());
    out_.consts.push_back(consts_[c]);
    // A v128's high half follows it, named by nothing else.
    if (wide) scratch_.const_map[c + 1] = m + 1, out_.consts.push_back(consts_[c + 1]);
}

} // namespace wasm::detail
