#pragma once
// The flow of locals through a compiled function, shared by the passes that
// move and rename locals after compiling (private to compile*.cpp).

#include "wasm/compile_impl.hpp"

#include <bit>
#include <span>

namespace wasm::detail {

using Mask = uint64_t;
// One bit per value keeps the analysis small and linear; functions with more
// locals, or locals split into more webs, are left alone or split less.
constexpr uint32_t kMaxValues = 64;
// Larger functions keep their moves: the web search keeps a state per local
// and instruction.
constexpr size_t kMaxInstructions = 1 << 16;
// Each sweep of the liveness analysis carries values back across one more
// level of loops; deeper nests keep their moves.
constexpr int kMaxSweeps = 32;

constexpr Mask bit(uint32_t v) { return Mask(1) << v; }
// The values below `n`, every one when there are as many as a mask holds.
constexpr Mask bits_below(uint32_t n) { return n >= kMaxValues ? ~Mask(0) : bit(n) - 1; }

// One local named by an instruction: `word` is its operand, or none when
// the instruction names it without one (a return, a result written into a
// parameter's slot), in which case it keeps its slot.
struct Ref {
    uint32_t word;
    uint8_t local;
    uint8_t value; // the local or web it stands for: the local until a pass numbers webs
};
constexpr uint32_t kNoWord = UINT32_MAX;

// A list of at most N, kept in place: the pass sees every instruction of
// large modules, and allocating for each costs more than the analysis.
template <class T, size_t N>
class Few {
public:
    bool push_back(T v) {
        if (n_ == N) return false;
        items_[n_++] = v;
        return true;
    }
    // The next item, as it was built with the list (none is ever taken
    // away); there is room for it.
    T& emplace_back() { return items_[n_++]; }
    [[nodiscard]] size_t size() const { return n_; }
    T& operator[](size_t i) { return items_[i]; }
    const T& operator[](size_t i) const { return items_[i]; }
    T& back() { return items_[n_ - 1]; }
    T* begin() { return items_; }
    T* end() { return items_ + n_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + n_; }

private:
    T items_[N];
    uint8_t n_ = 0;
};

// What one instruction does to locals, in order: copy2 is two moves, the
// second seeing the first. Reads come before the write.
struct Step {
    Step() {} // as Instr's
    Few<Ref, 4> reads;
    std::optional<Ref> write;
    bool copy = false; // a move from the one local read to the one written
};

struct Instr {
    // Only what the members say: zeroing the whole of every instruction
    // first costs more than describing it.
    Instr() {}
    uint32_t pos = 0;
    Few<Step, 2> steps;
    // The locals it reads before writing, and those it writes.
    Mask local_gen, local_kill;
    // Successor instructions: here when at most two (nearly always), else
    // in the shared list from `first_succ`.
    uint32_t succ[2] = {};
    uint32_t first_succ = 0, nsucc = 0;
};

// What one instruction does to locals for the liveness sweeps: what it
// reads before writing, what it writes, and its successors when two or
// fewer, packed apart from the instructions.
struct Flow {
    Mask gen, kill;
    uint32_t succ[2];
};

// A jump that thread_jumps replaces with a copy of the run it lands on.
struct JumpRun {
    uint32_t jump, begin, end; // the jump replaced, and the run it copies
    bool then_jump;            // the run ends in a conditional branch, so a jump to its end follows
    int64_t growth = 0;        // words the code has grown by after this jump: less when a run is a return
};

// The buffers of the passes over one function (see CompileScratch).
struct Scratch {
    // The compiler's own, lent to it for each function.
    std::vector<Entry> stack;
    std::vector<Ctrl> ctrls;
    std::vector<ValType> locals;
    std::vector<uint32_t> local_slot, top_level, folded;
    std::vector<uint32_t> code, top_emitted;
    std::vector<std::pair<uint32_t, uint32_t>> code_bytes;
    std::vector<uint64_t> consts;
    ConstIndex const_index;
    // The flow graph's.
    std::vector<Instr> instrs;
    std::vector<uint32_t> succ, index_of, new_index;
    std::vector<Flow> flow;
    // reemit's: the new positions, and the code it replaced, whose buffer
    // the next rebuild writes into.
    std::vector<uint32_t> new_pos, spare_code;
    std::vector<std::pair<uint32_t, uint32_t>> spare_offsets;
    std::vector<JumpRun> jump_runs;
    // Other passes'.
    std::vector<uint32_t> target_words;
    std::vector<uint8_t> local_state, local_width;
    std::vector<uint32_t> const_map, local_map, zero_sets;
    std::vector<uint32_t> renamed_words;
    std::vector<uint32_t> web_state, web_parent, web_def, web_work, web_number;
    std::vector<uint32_t> web_track, web_tracked, web_entry, web_cur, web_local;
    // Flags per instruction or code position, as bytes: each is tested often.
    std::vector<uint8_t> web_queued, dropped;
    std::vector<uint32_t> relink, value_local, value_pin, sink_words;
    std::vector<uint32_t> reach_defs, reach_root, reach_queue;
    std::vector<Mask> reach_sets;
    std::vector<Mask> locals_live, values_live, interferes;
    std::vector<uint8_t> preds;
    std::vector<uint32_t> back_targets, many_succ;
    std::vector<Mask> back_live;
    std::vector<std::pair<uint32_t, uint32_t>> scan_edges, scan_loops;
    std::vector<uint32_t> scan_returns;
    std::vector<std::pair<uint32_t, uint32_t>> hoist_edges, hoist_loops;
    // Each branch's target word with its op's position, as place_constants found them.
    std::vector<std::pair<uint32_t, uint32_t>> branch_words;
};

// Takes `from`'s buffer for `to`, empty; give_back returns it with what it grew to.
template <class T>
void borrow(std::vector<T>& to, std::vector<T>& from) {
    to.swap(from);
    to.clear();
}
template <class T>
void give_back(std::vector<T>& from, std::vector<T>& to) {
    from.clear();
    to.swap(from);
}
// The blocks keep their lists' buffers from one function to the next.
inline void borrow(CtrlStack& to, std::vector<Ctrl>& from) { to.take(from); }
inline void give_back(CtrlStack& from, std::vector<Ctrl>& to) { from.give(to); }
template <class T>
void borrow(Appender<T>& to, std::vector<T>& from) {
    to.take(from);
}
template <class T>
void give_back(Appender<T>& from, std::vector<T>& to) {
    from.give(to);
}

// Appends an instruction's words as they are: a few words, where a range
// insert is a call.
inline void append_words(std::vector<uint32_t>& out, const uint32_t* words, size_t w) {
    for (size_t i = 0; i < w; ++i) out.push_back(words[i]);
}

// Rebuilds the code through `emit(words, width, out)`, called for each
// instruction in order, which appends its new form, or nothing to drop it.
// Branch targets, trap offsets and top-level positions then move with the
// code; a position past a dropped instruction names the one after it.
template <class Emit>
void reemit(CompiledFunc& f, std::vector<uint32_t>& top_level, Scratch& scratch, Emit&& emit) {
    std::vector<uint32_t>& code = f.code;
    std::vector<uint32_t>& out = scratch.spare_code;
    out.clear();
    out.reserve(code.size());
    std::vector<uint32_t>& new_pos = scratch.new_pos;
    // Every word's position is written below: the compiler's code is whole.
    new_pos.resize(code.size() + 1);
    for (size_t pos = 0; pos < code.size();) {
        const size_t w = whole_width(code.data(), pos);
        new_pos[pos] = uint32_t(out.size());
        emit(&code[pos], w, out);
        // The words inside an instruction take the position of the one after it.
        for (size_t k = 1; k < w; ++k) new_pos[pos + k] = uint32_t(out.size());
        pos += w;
    }
    new_pos[code.size()] = uint32_t(out.size());
    for (size_t pos = 0; pos < out.size(); pos += whole_width(out.data(), pos))
        for_each_target(out.data(), pos, [&](size_t k) { out[k] = new_pos[out[k]]; });
    // An instruction kept something when the next word's position is past its own.
    auto keep_positions = [&](auto& list, auto&& position) {
        size_t n = 0;
        for (auto& e : list)
            if (uint32_t p = position(e); new_pos[p] != new_pos[p + 1]) {
                position(e) = new_pos[p];
                list[n++] = e;
            }
        list.resize(n);
    };
    keep_positions(f.offsets, [](auto& e) -> uint32_t& { return e.first; });
    keep_positions(top_level, [](uint32_t& e) -> uint32_t& { return e; });
    code.swap(out);
}

// Drops the instructions at `drop` (their positions, sorted, each once) in
// place, the rest moving down over them, cheaper than reemit where nothing
// grows. Positions move as reemit moves them: down by the words dropped
// before them, and one at a dropped instruction names the one after it.
// `removed` is a list to lend.
[[gnu::noinline]] inline void drop_instructions(CompiledFunc& f, std::vector<uint32_t>& top_level,
                                                const std::vector<uint32_t>& drop, std::vector<uint32_t>& removed) {
    std::vector<uint32_t>& code = f.code;
    uint32_t* const at = code.data();
    const size_t n = code.size();
    const uint32_t* const gone = drop.data();
    const size_t ngone = drop.size();
    if (ngone == 0) return;
    // The words dropped before each.
    removed.resize(ngone + 1);
    removed[0] = 0;
    for (size_t i = 0; i < ngone; ++i) removed[i + 1] = removed[i] + uint32_t(whole_width(at, gone[i]));
    auto moved = [&](uint32_t p) { return p - removed[size_t(std::lower_bound(gone, gone + ngone, p) - gone)]; };
    // Targets first, where they are (a dropped instruction's too: it goes
    // anyway), then the runs between dropped instructions move down whole.
    // Few ops branch: the test stays out of the call.
    for (size_t pos = 0; pos < n; pos += whole_width(at, pos))
        if (kHasTargets[at[pos]]) for_each_target(at, pos, [&](size_t k) { at[k] = moved(at[k]); });
    size_t to = gone[0];
    for (size_t i = 0; i < ngone; ++i) {
        const size_t from = gone[i] + (removed[i + 1] - removed[i]);
        const size_t until = i + 1 < ngone ? gone[i + 1] : n;
        std::copy(at + from, at + until, at + to);
        to += until - from;
    }
    code.resize(to);
    // The lists are in code order: a cursor into `drop` finds each entry's
    // place in the steps between them, and goes back for one out of order.
    auto keep_positions = [&](auto& list, auto&& position) {
        size_t kept = 0, g = 0;
        for (auto& e : list) {
            const uint32_t p = position(e);
            while (g < ngone && gone[g] < p) ++g;
            while (g > 0 && gone[g - 1] >= p) --g;
            if (g == ngone || gone[g] != p) {
                position(e) = p - removed[g];
                list[kept++] = e;
            }
        }
        list.resize(kept);
    };
    keep_positions(f.offsets, [](auto& e) -> uint32_t& { return e.first; });
    keep_positions(top_level, [](uint32_t& e) -> uint32_t& { return e; });
}

// What link reads of each op in one byte: its targets in place, whether it
// ends the flow, and whether it has a table of them.
constexpr uint8_t kLinkTargets = 3, kLinkEnds = 4, kLinkTable = 8;
inline constexpr auto kLinkFlows = [] {
    std::array<uint8_t, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        if (kOpShapes[i].ntargets > kLinkTargets) throw "an op with more targets than its flags hold";
        t[i] = uint8_t(kOpShapes[i].ntargets | (ends_flow(Op(i)) ? kLinkEnds : 0) | (kOpShapes[i].table ? kLinkTable : 0));
    }
    return t;
}();

// Instructions with the locals each reads and writes, and their successors.
class FlowGraph {
public:
    FlowGraph(CompiledFunc& f, uint32_t nlocals, Scratch& scratch)
        : f_(f), code_(f.code), nlocals_(nlocals), scratch_(scratch), instrs_(scratch.instrs), succ_(scratch.succ) {
        instrs_.clear();
        succ_.clear();
    }

    // False when the function moves no local to another inside a loop, or
    // is too large. Describing and linking are calls for each instruction
    // otherwise.
    [[gnu::flatten]] bool decode() {
        if (nlocals_ == 0 || nlocals_ > kMaxValues || !moves_in_a_loop()) return false;
        bool any_copy = false;
        std::vector<uint32_t>& index_of = scratch_.index_of;
        index_of.assign(code_.size() + 1, UINT32_MAX);
        // Read once: describing stores bytes, which could be the lists' own
        // words for all the compiler knows.
        const uint32_t* const code = code_.data();
        const size_t size = code_.size();
        uint32_t* const index = index_of.data();
        for (size_t pos = 0, count = instrs_.size(); pos < size; ++count) {
            const size_t w = whole_width(code, pos); // the compiler's code is whole
            if (count == kMaxInstructions) return false;
            index[pos] = uint32_t(count);
            Instr& in = instrs_.emplace_back();
            in.pos = uint32_t(pos);
            any_copy |= describe(in);
            pos += w;
        }
        if (!any_copy || too_many_) return false;
        for (size_t i = 0; i < instrs_.size(); ++i)
            if (!link(i, index_of)) return false;
        return true;
    }

protected:
    // Follows a reemit that dropped the instructions `dropped` names by
    // their old positions and appended new ones: the graph is then the one
    // decode would build from the new code, without describing again the
    // instructions that stayed. The ones in `relink` (old indices), whose
    // targets changed, and the last one before the new, which now falls
    // into them, take their successors afresh. False when the graph grows
    // too large.
    bool follow_reemit(const std::vector<uint8_t>& dropped, const std::vector<uint32_t>& relink) {
        const std::vector<uint32_t>& new_pos = scratch_.new_pos;
        std::vector<uint32_t>& new_index = scratch_.new_index;
        const size_t old_n = instrs_.size();
        new_index.resize(old_n + 1);
        size_t n = 0;
        for (size_t i = 0; i < old_n; ++i) {
            new_index[i] = uint32_t(n);
            Instr& in = instrs_[i];
            if (dropped[in.pos]) continue;
            const uint32_t pos = new_pos[in.pos];
            for (Step& s : in.steps) {
                for (Ref& r : s.reads)
                    if (r.word != kNoWord) r.word = r.word - in.pos + pos;
                if (s.write && s.write->word != kNoWord) s.write->word = s.write->word - in.pos + pos;
            }
            in.pos = pos;
            if (n != i) instrs_[n] = in;
            ++n;
        }
        new_index[old_n] = uint32_t(n);
        instrs_.resize(n);
        const size_t kept = n;
        for (Instr& in : instrs_) {
            uint32_t* s = in.nsucc <= 2 ? in.succ : succ_.data() + in.first_succ;
            for (uint32_t k = 0; k < in.nsucc; ++k) s[k] = new_index[s[k]];
        }
        size_t first_new = code_.size();
        if (kept > 0) first_new = instrs_.back().pos + op_width(code_.data(), instrs_.back().pos, code_.size());
        for (size_t pos = first_new; pos < code_.size();) {
            if (instrs_.size() == kMaxInstructions) return false;
            Instr& in = instrs_.emplace_back();
            in.pos = uint32_t(pos);
            describe(in);
            pos += op_width(code_.data(), pos, code_.size());
        }
        if (too_many_) return false;
        std::vector<uint32_t>& index_of = scratch_.index_of;
        index_of.assign(code_.size() + 1, UINT32_MAX);
        for (size_t i = 0; i < instrs_.size(); ++i) index_of[instrs_[i].pos] = uint32_t(i);
        auto relink_one = [&](size_t i) {
            Instr& in = instrs_[i];
            in.nsucc = 0;
            return link(i, index_of);
        };
        for (uint32_t i : relink)
            if (!relink_one(new_index[i])) return false;
        if (kept > 0 && kept < instrs_.size() && !relink_one(kept - 1)) return false;
        for (size_t i = kept; i < instrs_.size(); ++i)
            if (!relink_one(i)) return false;
        return true;
    }

    // Finds the successors of instruction `i` through `index_of`, the
    // instruction at each position; false when a target is none.
    bool link(size_t i, const std::vector<uint32_t>& index_of) {
        Instr& in = instrs_[i];
        const uint32_t* const code = code_.data();
        const size_t size = code_.size();
        const uint32_t* const index = index_of.data();
        const Op op = Op(code[in.pos]);
        const OpShape& shape = kOpShapes[size_t(op)];
        const uint8_t flow = kLinkFlows[size_t(op)];
        const bool falls = !(flow & kLinkEnds) && i + 1 < instrs_.size();
        if (!(flow & kLinkTable) && (flow & kLinkTargets) + falls <= 2) {
            // Nearly every instruction: its successors fit in place.
            uint32_t nsucc = 0;
            for (size_t k = 0; k < shape.ntargets; ++k) {
                const uint32_t t = code[in.pos + shape.targets[k]];
                if (t >= size || index[t] == UINT32_MAX) return false;
                in.succ[nsucc++] = index[t];
            }
            if (falls) in.succ[nsucc++] = uint32_t(i + 1);
            in.nsucc = nsucc;
            in.first_succ = uint32_t(succ_.size());
            return true;
        }
        return link_many(i, index_of, falls);
    }
    // The rest of link, out of line: successors in the shared list.
    [[gnu::noinline]] bool link_many(size_t i, const std::vector<uint32_t>& index_of, bool falls) {
        Instr& in = instrs_[i];
        in.first_succ = uint32_t(succ_.size());
        bool ok = true;
        for_each_target(in.pos, [&](uint32_t t) {
            if (t >= code_.size() || index_of[t] == UINT32_MAX) ok = false;
            else succ_.push_back(index_of[t]);
        });
        if (!ok) return false;
        if (falls) succ_.push_back(uint32_t(i + 1));
        in.nsucc = uint32_t(succ_.size() - in.first_succ);
        if (in.nsucc <= 2) {
            std::copy(succ_.begin() + in.first_succ, succ_.end(), in.succ);
            succ_.resize(in.first_succ);
        }
        return true;
    }

    // Calls `f` with the position of each branch-target word of the
    // instruction at `pos`.
    template <class F>
    void visit_target_words(uint32_t pos, F&& f) const {
        wasm::for_each_target(code_.data(), pos, [&](size_t k) { f(uint32_t(k)); });
    }

    // Moves outside loops run once a call: not worth analysing a function for.
    // A branch back to `t` from `pos` closes a loop over every move seen
    // since `t`, so the last move seen is the only one to look at.
    bool moves_in_a_loop() const {
        uint32_t last_move = UINT32_MAX;
        for (size_t pos = 0; pos < code_.size();) {
            const size_t w = whole_width(code_.data(), pos); // the compiler's code is whole
            Op op = Op(code_[pos]);
            auto local = [&](size_t k) { return code_[pos + k] < nlocals_; };
            if (((op == Op::copy || op == Op::copy_br || op == Op::copy_br_loop || op == Op::copy2) && local(1) &&
                 local(2)) ||
                (op == Op::copy2 && local(3) && local(4)))
                last_move = uint32_t(pos);
            bool loop = false;
            if (last_move != UINT32_MAX)
                for_each_target(uint32_t(pos), [&](uint32_t t) { loop |= t <= pos && t <= last_move; });
            if (loop) return true;
            pos += w;
        }
        return false;
    }

    // Fills the steps of `in` and the locals it reads before writing them
    // and those it writes, as the steps are made; returns whether it moves
    // one local to another. Reads the code through locals: the steps'
    // stores could otherwise be the code's words, for all the compiler
    // knows, and every read would go back to memory.
    bool describe(Instr& in) {
        const uint32_t* const code = code_.data();
        const uint32_t nlocals = nlocals_, nparams = f_.num_params;
        const uint32_t pos = in.pos;
        const Op op = Op(code[pos]);
        bool too_many = false;
        Mask gen = 0, kill = 0;
        auto is_local = [&](uint32_t k) { return code[pos + k] < nlocals; };
        auto add_read = [&](Step& s, uint32_t word, uint32_t v) {
            if (s.reads.push_back(Ref{word, uint8_t(v), uint8_t(v)})) gen |= bit(v) & ~kill;
            else too_many = true;
        };
        auto read = [&](Step& s, uint32_t k) {
            const uint32_t v = code[pos + k];
            if (v < nlocals) add_read(s, pos + k, v);
        };
        // A step's write counts once its reads are in.
        auto done = [&](const Step& s) {
            if (s.write) kill |= bit(s.write->local);
        };
        auto finish = [&] {
            in.local_gen = gen;
            in.local_kill = kill;
            too_many_ |= too_many;
        };
        auto write = [&](Step& s, uint32_t k) {
            const uint32_t v = code[pos + k];
            if (v < nlocals) s.write = Ref{pos + k, uint8_t(v), uint8_t(v)};
            // A result written straight into a parameter's slot overwrites it.
            else if ((v & kFixedBit) && (v & ~kFixedBit) < nparams)
                s.write = Ref{kNoWord, uint8_t(v & ~kFixedBit), uint8_t(v & ~kFixedBit)};
        };
        auto move = [&](uint32_t dst, uint32_t src) {
            Step& s = in.steps.emplace_back();
            write(s, dst);
            read(s, src);
            done(s);
            s.copy = is_local(dst) && is_local(src);
            return s.copy;
        };
        if (op == Op::copy2) {
            bool a = move(1, 2);
            bool b = move(3, 4);
            finish();
            return a || b;
        }
        if (op == Op::copy || op == Op::copy_br || op == Op::copy_br_loop) {
            bool a = move(1, 2);
            finish();
            return a;
        }
        Step& s = in.steps.emplace_back();
        if (op == Op::ret) {
            // A parameter already in place is returned from its slot.
            for (uint32_t p = 0; p < std::min(nparams, f_.num_results); ++p) add_read(s, kNoWord, p);
        }
        // The canonicalising ops' one operand is a read of the slot they
        // write; of several writes, the last that names a local counts.
        const SlotAccesses& access = kSlotAccesses[code[pos]];
        // Counted once: a read stores bytes, which could be the table's for all the compiler knows.
        const size_t nreads = access.nreads, nwrites = access.nwrites;
        for (size_t i = 0; i < nreads; ++i)
            if (!access.reads[i].second) read(s, access.reads[i].first);
        if (op == Op::canon_f32 || op == Op::canon_f64) write(s, access.reads[0].first);
        for (size_t i = 0; i < nwrites; ++i)
            if (!access.writes[i].second) write(s, access.writes[i].first);
        done(s);
        finish();
        return false;
    }

    template <class F>
    void for_each_target(uint32_t pos, F&& f) const {
        visit_target_words(pos, [&](uint32_t k) { f(code_[k]); });
    }

    std::span<const uint32_t> successors(const Instr& in) const {
        if (in.nsucc <= 2) return std::span(in.succ, in.nsucc);
        return std::span(succ_).subspan(in.first_succ, in.nsucc);
    }

    // The counts are read once: `f` stores bytes, which could be them for
    // all the compiler knows.
    template <class F>
    void for_each_ref(F&& f) {
        Instr* const end = instrs_.data() + instrs_.size();
        for (Instr* in = instrs_.data(); in != end; ++in) {
            const size_t nsteps = in->steps.size();
            for (size_t k = 0; k < nsteps; ++k) {
                Step& s = in->steps[k];
                const size_t nreads = s.reads.size();
                const bool writes = s.write.has_value();
                for (size_t i = 0; i < nreads; ++i) f(s.reads[i]);
                if (writes) f(*s.write);
            }
        }
    }

    // Which values are alive where each instruction starts; false when that
    // takes too many sweeps. `by_local` when each value is its local, whose
    // reads and writes the instructions know already; else the pass that
    // named the values left what each instruction reads and writes of them
    // in the scratch's flow list.
    bool liveness(std::vector<Mask>& live_in, bool by_local) const {
        const size_t n = instrs_.size();
        std::vector<Flow>& flow = scratch_.flow;
        flow.resize(n);
        // The instructions a branch goes back to: a sweep reads theirs
        // before it updates them, the others' after.
        std::vector<uint32_t>& heads = scratch_.back_targets;
        heads.clear();
        // Those with more than two successors, which the sweeps take apart
        // from the rest: few have.
        std::vector<uint32_t>& many = scratch_.many_succ;
        many.clear();
        // Through pointers read once: growing the lists below stores words
        // that could be these lists' own, for all the compiler knows.
        const Instr* const instrs = instrs_.data();
        Flow* const out = flow.data();
        for (size_t i = 0; i < n; ++i) {
            const Instr& in = instrs[i];
            Flow& f = out[i];
            if (by_local) f.gen = in.local_gen, f.kill = in.local_kill;
            // No successor reads the slot past the end, which stays empty.
            if (in.nsucc <= 2) {
                f.succ[0] = in.nsucc > 0 ? in.succ[0] : uint32_t(n);
                f.succ[1] = in.nsucc > 1 ? in.succ[1] : uint32_t(n);
                if (f.succ[0] <= i) heads.push_back(f.succ[0]);
                if (f.succ[1] <= i) heads.push_back(f.succ[1]);
            } else {
                many.push_back(uint32_t(i));
                for (uint32_t s : successors(in))
                    if (s <= i) heads.push_back(s);
            }
        }
        live_in.assign(n + 1, 0);
        const Flow* const fl = flow.data();
        Mask* const live = live_in.data();
        std::vector<Mask>& before = scratch_.back_live;
        // One sweep, from the last instruction to the first, giving each
        // its new value through `set(i, value)`.
        const auto sweep_with = [&](auto&& set) {
            const auto now_at = [&](size_t i, Mask out) { return fl[i].gen | (out & ~fl[i].kill); };
            size_t i = n;
            for (size_t k = many.size(); k-- > 0;) {
                for (const size_t m = many[k]; --i > m;) set(i, now_at(i, live[fl[i].succ[0]] | live[fl[i].succ[1]]));
                set(i, now_at(i, live_out(instrs_[i], live_in)));
            }
            while (i-- > 0) set(i, now_at(i, live[fl[i].succ[0]] | live[fl[i].succ[1]]));
        };
        for (int sweep = 0;; ++sweep) {
            if (sweep == kMaxSweeps) return false;
            if (sweep + 1 == kMaxSweeps) {
                // The last sweep allowed must find nothing to change.
                bool changed = false;
                sweep_with([&](size_t i, Mask now) {
                    changed |= now != live[i];
                    live[i] = now;
                });
                if (changed) return false;
                live_in.resize(n);
                return true;
            }
            before.resize(heads.size());
            for (size_t k = 0; k < heads.size(); ++k) before[k] = live[heads[k]];
            sweep_with([&](size_t i, Mask now) { live[i] = now; });
            // When what the sweep read before updating stayed, every value
            // it read was final, and another sweep would change nothing.
            bool settled = true;
            for (size_t k = 0; k < heads.size(); ++k) settled &= before[k] == live[heads[k]];
            if (settled) {
                live_in.resize(n);
                return true;
            }
        }
    }

    Mask live_out(const Instr& in, const std::vector<Mask>& live_in) const {
        Mask m = 0;
        for (uint32_t s : successors(in)) m |= live_in[s];
        return m;
    }

    CompiledFunc& f_;
    std::vector<uint32_t>& code_;
    uint32_t nlocals_;
    uint32_t nvalues_ = 0;
    Scratch& scratch_;
    std::vector<Instr>& instrs_;
    std::vector<uint32_t>& succ_;
    bool too_many_ = false; // some instruction names more locals than a step holds
};

} // namespace wasm::detail
