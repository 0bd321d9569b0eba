// Copy coalescing of locals: compilers lower their variables to wasm locals
// with copies between them, most often at the ends of loop bodies, where the
// next iteration's value moves into the slot the loop head reads. Locals whose
// values are never alive at the same time can share one slot, and the copies
// between them vanish.

#include "wasm/compile_impl.hpp"

#include <bit>

namespace wasm::detail {
namespace {

using Mask = uint64_t;
// One bit per local keeps the analysis small and linear; functions with more
// locals keep their copies.
constexpr uint32_t kMaxCoalesced = 64;

constexpr Mask bit(uint32_t local) { return Mask(1) << local; }

bool is_copy(Op op) { return op == Op::copy || op == Op::copy_br || op == Op::copy_br_loop; }

// What one instruction does to locals, in order: copy2 is two moves, the
// second seeing the first.
struct Step {
    Mask reads = 0;
    Mask writes = 0;
    bool copy = false; // a move from the one local read to the one written
};

struct Instr {
    uint32_t pos = 0;
    Step steps[2];
    uint32_t nsteps = 1;
    std::vector<uint32_t> succ; // instruction indices
};

class Coalescer {
public:
    Coalescer(CompiledFunc& f, uint32_t nlocals) : f_(f), code_(f.code), nlocals_(nlocals) {}

    // False when the function is not worth it or too large to analyse.
    bool decode() {
        if (nlocals_ == 0 || nlocals_ > kMaxCoalesced) return false;
        params_ = f_.num_params >= 64 ? ~Mask(0) : bit(f_.num_params) - 1;
        bool any_copy = false;
        std::vector<uint32_t> index_of(code_.size() + 1, UINT32_MAX);
        for (size_t pos = 0; pos < code_.size();) {
            size_t w = op_width(code_.data(), pos, code_.size());
            if (w == 0) return false;
            index_of[pos] = uint32_t(instrs_.size());
            Instr in;
            in.pos = uint32_t(pos);
            any_copy |= describe(in);
            instrs_.push_back(std::move(in));
            pos += w;
        }
        if (!any_copy) return false;
        for (size_t i = 0; i < instrs_.size(); ++i) {
            Instr& in = instrs_[i];
            Op op = Op(code_[in.pos]);
            for (uint32_t t : targets(in.pos)) {
                if (t >= code_.size() || index_of[t] == UINT32_MAX) return false;
                in.succ.push_back(index_of[t]);
            }
            if (!ends_flow(op) && i + 1 < instrs_.size()) in.succ.push_back(uint32_t(i + 1));
        }
        return true;
    }

    void analyse() {
        live_in_.assign(instrs_.size(), 0);
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t i = instrs_.size(); i-- > 0;) {
                Mask live = live_out(instrs_[i]);
                const Instr& in = instrs_[i];
                for (uint32_t k = in.nsteps; k-- > 0;) live = (live & ~in.steps[k].writes) | in.steps[k].reads;
                if (live != live_in_[i]) {
                    live_in_[i] = live;
                    changed = true;
                }
            }
        }
        // A value written interferes with every other value alive after it,
        // except, for a move, the value it copies.
        interferes_.assign(nlocals_, 0);
        for (const Instr& in : instrs_) {
            Mask live = live_out(in);
            for (uint32_t k = in.nsteps; k-- > 0;) {
                const Step& s = in.steps[k];
                if (s.writes) {
                    Mask others = live & ~s.writes & ~(s.copy ? s.reads : 0);
                    add_interference(s.writes, others);
                }
                live = (live & ~s.writes) | s.reads;
            }
        }
        // On entry, parameters hold the arguments and other locals zero.
        Mask entry = live_in_.empty() ? 0 : live_in_[0];
        for (Mask m = entry; m; m &= m - 1) add_interference(m & -m, entry & ~(m & -m));
    }

    // Joins the two sides of each move where their values never meet.
    // Returns whether any moved.
    bool join() {
        for (uint32_t l = 0; l < nlocals_; ++l) {
            parent_[l] = l;
            members_[l] = bit(l);
            neighbours_[l] = interferes_[l];
        }
        bool joined = false;
        for (const Instr& in : instrs_)
            for (uint32_t k = 0; k < in.nsteps; ++k) {
                const Step& s = in.steps[k];
                if (!s.copy) continue;
                uint32_t a = find(uint32_t(std::countr_zero(s.writes)));
                uint32_t b = find(uint32_t(std::countr_zero(s.reads)));
                if (a == b || (neighbours_[a] & members_[b])) continue;
                // A parameter's slot is where its argument arrives and where a
                // result may be returned from, so it names its group.
                if (std::popcount((members_[a] | members_[b]) & params_) > 1) continue;
                parent_[b] = a;
                members_[a] |= members_[b];
                neighbours_[a] |= neighbours_[b];
                joined = true;
            }
        return joined;
    }

    // Renames every local to its group's slot, drops moves onto themselves and
    // moves every position that names an instruction.
    void rewrite(std::vector<uint32_t>& top_level) {
        uint32_t slot_of[kMaxCoalesced];
        for (uint32_t l = 0; l < nlocals_; ++l) {
            Mask m = members_[find(l)];
            Mask p = m & params_;
            slot_of[l] = uint32_t(std::countr_zero(p ? p : m));
        }
        std::vector<uint32_t> out;
        out.reserve(code_.size());
        std::vector<uint32_t> new_pos(code_.size() + 1, UINT32_MAX);
        std::vector<bool> kept(code_.size(), false);
        for (const Instr& in : instrs_) {
            size_t w = op_width(code_.data(), in.pos, code_.size());
            std::vector<uint32_t> words(code_.begin() + in.pos, code_.begin() + in.pos + long(w));
            rename(words, slot_of);
            new_pos[in.pos] = uint32_t(out.size());
            Op op = Op(words[0]);
            if (op == Op::copy && words[1] == words[2]) continue;
            if (op == Op::copy2) {
                bool first = words[1] != words[2], second = words[3] != words[4];
                if (!first && !second) continue;
                if (!first || !second)
                    words = {uint32_t(Op::copy), first ? words[1] : words[3], first ? words[2] : words[4]};
            }
            if ((op == Op::copy_br || op == Op::copy_br_loop) && words[1] == words[2])
                words = {uint32_t(op == Op::copy_br ? Op::br : Op::br_loop), words[3]};
            kept[in.pos] = true;
            out.insert(out.end(), words.begin(), words.end());
        }
        // A position past a dropped move names the instruction after it.
        new_pos[code_.size()] = uint32_t(out.size());
        for (size_t p = code_.size(); p-- > 0;)
            if (new_pos[p] == UINT32_MAX) new_pos[p] = new_pos[p + 1];
        for (size_t pos = 0; pos < out.size();) {
            size_t k = pos + 1;
            for (char c : kOpInfo[out[pos]].layout) {
                if (c == 't') out[k] = new_pos[out[k]];
                if (c == 'B') {
                    for (uint32_t i = 0; i <= out[k]; ++i) out[k + 1 + i] = new_pos[out[k + 1 + i]];
                    k += out[k] + 1;
                }
                k += c == 'L' ? 2 : 1;
            }
            pos = k;
        }
        auto keep_positions = [&](auto& list, auto&& position) {
            size_t n = 0;
            for (auto& e : list)
                if (kept[position(e)]) {
                    position(e) = new_pos[position(e)];
                    list[n++] = e;
                }
            list.resize(n);
        };
        keep_positions(f_.offsets, [](auto& e) -> uint32_t& { return e.first; });
        keep_positions(top_level, [](uint32_t& e) -> uint32_t& { return e; });
        code_ = std::move(out);
    }

private:
    // Fills the steps of `in`; returns whether it moves one local to another.
    bool describe(Instr& in) {
        Op op = Op(code_[in.pos]);
        auto local = [&](uint32_t v) -> Mask { return v < nlocals_ ? bit(v) : 0; };
        auto param_written = [&](uint32_t v) -> Mask {
            // A result written straight into a parameter's slot overwrites it.
            if (v & kFixedBit) v &= ~kFixedBit;
            else return local(v);
            return v < f_.num_params ? bit(v) : 0;
        };
        const uint32_t* w = &code_[in.pos];
        if (op == Op::copy2) {
            in.nsteps = 2;
            in.steps[0] = Step{local(w[2]), param_written(w[1]), local(w[1]) && local(w[2])};
            in.steps[1] = Step{local(w[4]), param_written(w[3]), local(w[3]) && local(w[4])};
            return in.steps[0].copy || in.steps[1].copy;
        }
        Step& s = in.steps[0];
        if (is_copy(op)) {
            s = Step{local(w[2]), param_written(w[1]), local(w[1]) && local(w[2])};
            return s.copy;
        }
        if (op == Op::ret) {
            // A parameter already in place is returned from its slot.
            uint32_t n = std::min(f_.num_params, f_.num_results);
            s.reads = n >= 64 ? ~Mask(0) : bit(n) - 1;
            return false;
        }
        size_t k = in.pos + 1;
        for (char c : kOpInfo[code_[in.pos]].layout) {
            uint32_t v = code_[k];
            if (c == 'r') s.reads |= local(v);
            if (c == 'w') {
                s.writes |= param_written(v);
                // These read the slot they write.
                if (op == Op::canon_f32 || op == Op::canon_f64) s.reads |= local(v);
            }
            if (c == 'B') k += v + 1;
            k += c == 'L' ? 2 : 1;
        }
        return false;
    }

    std::vector<uint32_t> targets(uint32_t pos) const {
        std::vector<uint32_t> t;
        size_t k = pos + 1;
        for (char c : kOpInfo[code_[pos]].layout) {
            if (c == 't') t.push_back(code_[k]);
            if (c == 'B') {
                for (uint32_t i = 0; i <= code_[k]; ++i) t.push_back(code_[k + 1 + i]);
                k += code_[k] + 1;
            }
            k += c == 'L' ? 2 : 1;
        }
        return t;
    }

    void rename(std::vector<uint32_t>& words, const uint32_t* slot_of) const {
        Op op = Op(words[0]);
        size_t k = 1;
        for (char c : kOpInfo[size_t(op)].layout) {
            if ((c == 'r' || c == 'w') && words[k] < nlocals_) words[k] = slot_of[words[k]];
            if (c == 'B') k += words[k] + 1;
            k += c == 'L' ? 2 : 1;
        }
    }

    Mask live_out(const Instr& in) const {
        Mask m = 0;
        for (uint32_t s : in.succ) m |= live_in_[s];
        return m;
    }

    void add_interference(Mask written, Mask others) {
        uint32_t d = uint32_t(std::countr_zero(written));
        interferes_[d] |= others;
        for (Mask m = others; m; m &= m - 1) interferes_[std::countr_zero(m)] |= bit(d);
    }

    uint32_t find(uint32_t l) {
        while (parent_[l] != l) l = parent_[l] = parent_[parent_[l]];
        return l;
    }

    CompiledFunc& f_;
    std::vector<uint32_t>& code_;
    uint32_t nlocals_;
    Mask params_ = 0;
    std::vector<Instr> instrs_;
    std::vector<Mask> live_in_;
    std::vector<Mask> interferes_;
    uint32_t parent_[kMaxCoalesced] = {};
    Mask members_[kMaxCoalesced] = {};
    Mask neighbours_[kMaxCoalesced] = {};
};

} // namespace

void coalesce_locals(CompiledFunc& f, uint32_t nlocals, std::vector<uint32_t>& top_level) {
    Coalescer c(f, nlocals);
    if (!c.decode()) return;
    c.analyse();
    if (c.join()) c.rewrite(top_level);
}

} // namespace wasm::detail
