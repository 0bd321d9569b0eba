// Copy coalescing of locals: compilers lower their variables to wasm locals
// with moves between them, most often at the ends of loop bodies, where the
// next iteration's value moves into the slot the loop head reads, and they
// reuse a local for unrelated values. Each local is first split into its
// webs (the writes that reach common reads, with those reads); webs whose
// values are never alive at the same time then share one slot, and the moves
// between them vanish.

#include "wasm/compile_impl.hpp"

#include <bit>
#include <span>

namespace wasm::detail {
namespace {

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

// One local named by an instruction: `word` is its operand, or none when
// the instruction names it without one (a return, a result written into a
// parameter's slot), in which case it keeps its slot.
struct Ref {
    uint32_t word;
    uint8_t local;
    uint8_t value = 0; // the local or web it stands for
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
    Few<Ref, 4> reads;
    std::optional<Ref> write;
    bool copy = false; // a move from the one local read to the one written
};

struct Instr {
    uint32_t pos = 0;
    Few<Step, 2> steps;
    // Successor instructions: here when at most two (nearly always), else
    // in the shared list from `first_succ`.
    uint32_t succ[2] = {};
    uint32_t first_succ = 0, nsucc = 0;
};

// Rebuilds the code through `emit(words, width, out)`, called for each
// instruction in order, which appends its new form, or nothing to drop it.
// Branch targets, trap offsets and top-level positions then move with the
// code; a position past a dropped instruction names the one after it.
template <class Emit>
void reemit(CompiledFunc& f, std::vector<uint32_t>& top_level, Emit&& emit) {
    std::vector<uint32_t>& code = f.code;
    std::vector<uint32_t> out;
    out.reserve(code.size());
    std::vector<uint32_t> new_pos(code.size() + 1, UINT32_MAX);
    std::vector<bool> kept(code.size(), false);
    for (size_t pos = 0; pos < code.size();) {
        size_t w = op_width(code.data(), pos, code.size());
        new_pos[pos] = uint32_t(out.size());
        emit(&code[pos], w, out);
        kept[pos] = out.size() != new_pos[pos];
        pos += w;
    }
    new_pos[code.size()] = uint32_t(out.size());
    for (size_t p = code.size(); p-- > 0;)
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
    keep_positions(f.offsets, [](auto& e) -> uint32_t& { return e.first; });
    keep_positions(top_level, [](uint32_t& e) -> uint32_t& { return e; });
    code = std::move(out);
}

class Coalescer {
public:
    Coalescer(CompiledFunc& f, uint32_t nlocals) : f_(f), code_(f.code), nlocals_(nlocals) {}

    // False when the function moves no local to another inside a loop, or
    // is too large.
    bool decode() {
        if (nlocals_ == 0 || nlocals_ > kMaxValues || !moves_in_a_loop()) return false;
        bool any_copy = false;
        std::vector<uint32_t> index_of(code_.size() + 1, UINT32_MAX);
        for (size_t pos = 0; pos < code_.size();) {
            size_t w = op_width(code_.data(), pos, code_.size());
            if (w == 0 || instrs_.size() == kMaxInstructions) return false;
            index_of[pos] = uint32_t(instrs_.size());
            Instr in;
            in.pos = uint32_t(pos);
            any_copy |= describe(in);
            instrs_.push_back(std::move(in));
            pos += w;
        }
        if (!any_copy || too_many_) return false;
        for (size_t i = 0; i < instrs_.size(); ++i) {
            Instr& in = instrs_[i];
            in.first_succ = uint32_t(succ_.size());
            bool ok = true;
            for_each_target(in.pos, [&](uint32_t t) {
                if (t >= code_.size() || index_of[t] == UINT32_MAX) ok = false;
                else succ_.push_back(index_of[t]);
            });
            if (!ok) return false;
            if (!ends_flow(Op(code_[in.pos])) && i + 1 < instrs_.size()) succ_.push_back(uint32_t(i + 1));
            in.nsucc = uint32_t(succ_.size() - in.first_succ);
            if (in.nsucc <= 2) {
                std::copy(succ_.begin() + in.first_succ, succ_.end(), in.succ);
                succ_.resize(in.first_succ);
            }
        }
        return true;
    }

    // A move whose destination only some targets of a branch soon after it
    // read runs on those edges alone: the branch goes there through a pad at
    // the end of the code that moves and jumps in one instruction, and the
    // other paths skip the move. Interpreter loops preset the next position
    // so before their switch, and most cases overwrite it. Moves the
    // positions in `top_level` with the code; false when no move sank.
    bool sink_moves(std::vector<uint32_t>& top_level) {
        for_each_ref([](Ref& r) { r.value = r.local; });
        nvalues_ = nlocals_;
        std::vector<Mask> live;
        if (!liveness(live)) return false;
        const size_t n = instrs_.size();
        const uint32_t code_end = uint32_t(code_.size());
        std::vector<uint8_t> preds(n, 0);
        for (const Instr& in : instrs_)
            for (uint32_t s : successors(in)) preds[s] = uint8_t(std::min(preds[s] + 1, 2));
        // Locals some instruction before names: a pad that reads one of
        // them comes after its first mention, so the zeroing of locals
        // keeps seeing the first mention first.
        Mask named = f_.num_params >= kMaxValues ? ~Mask(0) : bit(f_.num_params) - 1;
        std::vector<bool> drop(code_.size(), false);
        for (size_t i = 0; i < n; ++i) {
            const Instr& in = instrs_[i];
            Mask here = 0;
            for (const Step& s : in.steps) {
                for (const Ref& r : s.reads) here |= bit(r.local);
                if (s.write) here |= bit(s.write->local);
            }
            if (Op(code_[in.pos]) == Op::copy && in.steps[0].copy && (named & bit(in.steps[0].reads[0].local)) &&
                sink(i, live, preds, code_end))
                drop[in.pos] = true;
            named |= here;
        }
        if (code_.size() == code_end) return false;
        const uint32_t* base = code_.data();
        reemit(f_, top_level, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
            size_t pos = size_t(words - base);
            if (pos >= drop.size() || !drop[pos]) out.insert(out.end(), words, words + w);
        });
        return true;
    }

    // Names each reference by its web, when the webs are few enough.
    // False when the function is too deeply nested to analyse.
    bool split() {
        for_each_ref([](Ref& r) { r.value = r.local; });
        nvalues_ = nlocals_;
        std::vector<Mask> live_in;
        if (!liveness(live_in)) return false;
        // Only locals that moves connect are worth splitting; the others
        // stay one value each.
        std::vector<uint32_t> track(nlocals_, UINT32_MAX);
        std::vector<uint32_t> tracked;
        for (const Instr& in : instrs_)
            for (const Step& s : in.steps)
                if (s.copy)
                    for (uint32_t l : {s.write->local, s.reads[0].local})
                        if (track[l] == UINT32_MAX) {
                            track[l] = uint32_t(tracked.size());
                            tracked.push_back(l);
                        }
        const size_t nt = tracked.size();
        // The web reaching each instruction, per tracked local: an id of the
        // write (or of the entry) that union-find joins where several meet.
        size_t n = instrs_.size();
        std::vector<uint32_t> state(n * nt, UINT32_MAX);
        std::vector<uint32_t> parent;
        auto fresh = [&] {
            parent.push_back(uint32_t(parent.size()));
            return uint32_t(parent.size() - 1);
        };
        auto find = [&](uint32_t x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        std::vector<uint32_t> entry(nlocals_);
        for (uint32_t l = 0; l < nlocals_; ++l) entry[l] = fresh();
        for (size_t t = 0; t < nt; ++t) state[t] = entry[tracked[t]];
        std::vector<uint32_t> def_id(n * 2, UINT32_MAX);
        std::vector<uint32_t> work(n);
        std::vector<bool> queued(n, true);
        for (size_t i = 0; i < n; ++i) work[i] = uint32_t(n - 1 - i);
        std::vector<uint32_t> cur(nt);
        while (!work.empty()) {
            uint32_t i = work.back();
            work.pop_back();
            queued[i] = false;
            std::copy_n(&state[size_t(i) * nt], nt, cur.begin());
            const Instr& in = instrs_[i];
            for (size_t k = 0; k < in.steps.size(); ++k)
                if (const auto& w = in.steps[k].write; w && track[w->local] != UINT32_MAX) {
                    uint32_t& id = def_id[size_t(i) * 2 + k];
                    if (id == UINT32_MAX) id = fresh();
                    cur[track[w->local]] = id;
                }
            for (uint32_t s : successors(in))
                for (size_t t = 0; t < nt; ++t) {
                    // Only where the local is read on will the webs meet.
                    if (cur[t] == UINT32_MAX || !(live_in[s] & bit(tracked[t]))) continue;
                    uint32_t& there = state[size_t(s) * nt + t];
                    if (there == UINT32_MAX) there = cur[t];
                    else if (uint32_t a = find(there), b = find(cur[t]); a != b) parent[b] = a;
                    else continue;
                    if (!queued[s]) queued[s] = true, work.push_back(s);
                }
        }
        // Dense numbers for the webs that something reads or writes.
        std::vector<uint32_t> number(parent.size(), UINT32_MAX);
        std::vector<uint32_t> web_local;
        auto web = [&](uint32_t id, uint32_t local) {
            uint32_t& v = number[find(id)];
            if (v == UINT32_MAX) {
                v = uint32_t(web_local.size());
                web_local.push_back(local);
            }
            return v;
        };
        // Parameters first, so their webs keep their numbers and slots.
        for (uint32_t p = 0; p < f_.num_params; ++p) web(entry[p], p);
        std::vector<std::pair<Ref*, uint32_t>> named;
        for (size_t i = 0; i < n; ++i) {
            Instr& in = instrs_[i];
            std::copy_n(&state[i * nt], nt, cur.begin());
            // A read no write reaches is of a dead path's value.
            auto reaching = [&](uint32_t l) {
                uint32_t t = track[l];
                return t == UINT32_MAX || cur[t] == UINT32_MAX ? entry[l] : cur[t];
            };
            for (size_t k = 0; k < in.steps.size(); ++k) {
                Step& s = in.steps[k];
                for (Ref& r : s.reads) named.emplace_back(&r, web(reaching(r.local), r.local));
                if (s.write) {
                    uint32_t l = s.write->local;
                    if (track[l] != UINT32_MAX) cur[track[l]] = def_id[i * 2 + k];
                    named.emplace_back(&*s.write, web(reaching(l), l));
                }
            }
        }
        if (web_local.size() <= kMaxValues) {
            for (auto [ref, v] : named) ref->value = v;
            value_local_ = std::move(web_local);
            nvalues_ = uint32_t(value_local_.size());
        }
        return true;
    }

    bool analyse() {
        if (value_local_.empty())
            for (uint32_t l = 0; l < nlocals_; ++l) value_local_.push_back(l);
        if (!liveness(live_in_)) return false;
        // A value written interferes with every other value alive after it,
        // except, for a move, the value it copies.
        interferes_.assign(nvalues_, 0);
        for (const Instr& in : instrs_) {
            Mask live = live_out(in, live_in_);
            for (size_t k = in.steps.size(); k-- > 0;) {
                const Step& s = in.steps[k];
                if (s.write) {
                    Mask others = live & ~bit(s.write->value);
                    if (s.copy) others &= ~bit(s.reads[0].value);
                    add_interference(s.write->value, others);
                    live &= ~bit(s.write->value);
                }
                for (const Ref& r : s.reads) live |= bit(r.value);
            }
        }
        // On entry, parameters hold the arguments and other locals zero.
        Mask entry = live_in_.empty() ? 0 : live_in_[0];
        for (Mask m = entry; m; m &= m - 1) {
            uint32_t v = uint32_t(std::countr_zero(m));
            add_interference(v, entry & ~bit(v));
        }
        // A parameter's first value is where its argument arrives (its webs
        // were numbered first), and a value named without an operand stays
        // in its slot.
        pin_.assign(nvalues_, UINT32_MAX);
        for (uint32_t p = 0; p < std::min(f_.num_params, nvalues_); ++p) pin_[p] = p;
        for_each_ref([&](Ref& r) {
            if (r.word == kNoWord) pin_[r.value] = r.local;
        });
        return true;
    }

    // Joins the two sides of each move where their values never meet, then
    // gives each group a slot. False when nothing changes.
    bool join() {
        for (uint32_t v = 0; v < nvalues_; ++v) {
            parent_[v] = v;
            members_[v] = bit(v);
            neighbours_[v] = interferes_[v];
            group_pin_[v] = pin_[v];
        }
        for (const Instr& in : instrs_)
            for (const Step& s : in.steps) {
                if (!s.copy) continue;
                uint32_t a = find(s.write->value);
                uint32_t b = find(s.reads[0].value);
                if (a == b || (neighbours_[a] & members_[b])) continue;
                if (group_pin_[a] != UINT32_MAX && group_pin_[b] != UINT32_MAX && group_pin_[a] != group_pin_[b])
                    continue;
                if (group_pin_[a] == UINT32_MAX) group_pin_[a] = group_pin_[b];
                parent_[b] = a;
                members_[a] |= members_[b];
                neighbours_[a] |= neighbours_[b];
            }
        return assign_slots();
    }

    // Renames every local to its group's slot and drops moves onto themselves.
    void rewrite(std::vector<uint32_t>& top_level) {
        for_each_ref([&](Ref& r) {
            if (r.word != kNoWord) code_[r.word] = slot_[find(r.value)];
        });
        reemit(f_, top_level, [](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
            Op op = Op(words[0]);
            if (op == Op::copy && words[1] == words[2]) return;
            if (op == Op::copy2 && (words[1] == words[2] || words[3] == words[4])) {
                bool first = words[1] != words[2], second = words[3] != words[4];
                if (first || second)
                    out.insert(out.end(), {uint32_t(Op::copy), first ? words[1] : words[3], first ? words[2] : words[4]});
            } else if ((op == Op::copy_br || op == Op::copy_br_loop) && words[1] == words[2]) {
                out.insert(out.end(), {uint32_t(op == Op::copy_br ? Op::br : Op::br_loop), words[3]});
            } else {
                out.insert(out.end(), words, words + w);
            }
        });
        // A branch to a jump, most often to a pad whose move vanished, goes
        // straight on.
        for (size_t pos = 0; pos < code_.size(); pos += op_width(code_.data(), pos, code_.size()))
            visit_target_words(uint32_t(pos), [&](uint32_t k) {
                if (uint32_t t = code_[k]; t < code_.size() && Op(code_[t]) == Op::br) code_[k] = code_[t + 1];
            });
    }

private:
    // Sinks the move at instruction `i` into pads on the edges of the next
    // branch where its destination is read, when nothing between touches
    // its two locals or joins the path. False when it stays.
    bool sink(size_t i, const std::vector<Mask>& live, const std::vector<uint8_t>& preds, uint32_t code_end) {
        // Only a short straight run before the branch is searched.
        constexpr int kMaxDistance = 8;
        // Pads for more targets grow the code more than they save.
        constexpr size_t kMaxPads = 4;
        const uint32_t dst = instrs_[i].steps[0].write->local;
        const uint32_t src = instrs_[i].steps[0].reads[0].local;
        size_t j = i + 1;
        for (int d = 0;; ++d, ++j) {
            if (j >= instrs_.size() || d == kMaxDistance || preds[j] != 1) return false;
            const Instr& q = instrs_[j];
            for (const Step& s : q.steps) {
                for (const Ref& r : s.reads)
                    if (r.local == dst) return false;
                if (s.write && (s.write->local == dst || s.write->local == src)) return false;
            }
            Op op = Op(code_[q.pos]);
            bool falls = !ends_flow(op);
            bool branches = false;
            for_each_target(q.pos, [&](uint32_t) { branches = true; });
            if (!branches) {
                if (!falls) return false;
                continue;
            }
            if (falls && (j + 1 >= instrs_.size() || (live[j + 1] & bit(dst)))) return false;
            // The operand words whose targets read the destination, those
            // targets, and whether some path skips the move.
            std::vector<uint32_t> words;
            Few<uint32_t, kMaxPads> targets;
            bool skipped = falls;
            bool ok = true;
            visit_target_words(q.pos, [&](uint32_t k) {
                uint32_t t = code_[k];
                auto at = std::lower_bound(instrs_.begin(), instrs_.end(), t,
                                           [](const Instr& in, uint32_t p) { return in.pos < p; });
                // A target that is already a pad, or no instruction.
                if (t >= code_end || at == instrs_.end() || at->pos != t) ok = false;
                else if (!(live[size_t(at - instrs_.begin())] & bit(dst))) skipped = true;
                else if (words.push_back(k); std::find(targets.begin(), targets.end(), t) == targets.end())
                    ok &= targets.push_back(t);
            });
            if (!ok || !skipped) return false;
            auto offset = std::lower_bound(f_.offsets.begin(), f_.offsets.end(), std::pair(instrs_[i].pos, 0u));
            uint32_t byte = offset != f_.offsets.end() ? offset->second : 0;
            for (uint32_t target : targets) {
                uint32_t pad = uint32_t(code_.size());
                code_.insert(code_.end(), {uint32_t(Op::copy_br), dst, src, target});
                f_.offsets.emplace_back(pad, byte);
                for (uint32_t k : words)
                    if (code_[k] == target) code_[k] = pad;
            }
            return true;
        }
    }

    // Calls `f` with the position of each branch-target word of the
    // instruction at `pos`.
    template <class F>
    void visit_target_words(uint32_t pos, F&& f) const {
        size_t k = pos + 1;
        for (char c : kOpInfo[code_[pos]].layout) {
            if (c == 't') f(uint32_t(k));
            if (c == 'B') {
                for (uint32_t i = 0; i <= code_[k]; ++i) f(uint32_t(k + 1 + i));
                k += code_[k] + 1;
            }
            k += c == 'L' ? 2 : 1;
        }
    }

    // Moves outside loops run once a call: not worth analysing a function for.
    bool moves_in_a_loop() const {
        std::vector<uint32_t> moves;
        std::vector<std::pair<uint32_t, uint32_t>> loops; // (head, back edge)
        for (size_t pos = 0; pos < code_.size();) {
            size_t w = op_width(code_.data(), pos, code_.size());
            if (w == 0) return false;
            Op op = Op(code_[pos]);
            auto local = [&](size_t k) { return code_[pos + k] < nlocals_; };
            if (((op == Op::copy || op == Op::copy_br || op == Op::copy_br_loop || op == Op::copy2) && local(1) &&
                 local(2)) ||
                (op == Op::copy2 && local(3) && local(4)))
                moves.push_back(uint32_t(pos));
            for_each_target(uint32_t(pos), [&](uint32_t t) {
                if (t <= pos) loops.emplace_back(t, uint32_t(pos));
            });
            pos += w;
        }
        return std::any_of(loops.begin(), loops.end(), [&](auto loop) {
            auto m = std::lower_bound(moves.begin(), moves.end(), loop.first);
            return m != moves.end() && *m <= loop.second;
        });
    }

    // Fills the steps of `in`; returns whether it moves one local to another.
    bool describe(Instr& in) {
        Op op = Op(code_[in.pos]);
        const uint32_t pos = in.pos;
        auto is_local = [&](uint32_t k) { return code_[pos + k] < nlocals_; };
        auto read = [&](Step& s, uint32_t k) {
            if (is_local(k)) too_many_ |= !s.reads.push_back(Ref{pos + k, uint8_t(code_[pos + k])});
        };
        auto write = [&](Step& s, uint32_t k) {
            uint32_t v = code_[pos + k];
            if (v < nlocals_) s.write = Ref{pos + k, uint8_t(v)};
            // A result written straight into a parameter's slot overwrites it.
            else if ((v & kFixedBit) && (v & ~kFixedBit) < f_.num_params) s.write = Ref{kNoWord, uint8_t(v & ~kFixedBit)};
        };
        auto move = [&](uint32_t dst, uint32_t src) {
            Step s;
            write(s, dst);
            read(s, src);
            s.copy = is_local(dst) && is_local(src);
            in.steps.push_back(s);
            return in.steps.back().copy;
        };
        if (op == Op::copy2) {
            bool a = move(1, 2);
            bool b = move(3, 4);
            return a || b;
        }
        if (op == Op::copy || op == Op::copy_br || op == Op::copy_br_loop) return move(1, 2);
        Step s;
        if (op == Op::ret) {
            // A parameter already in place is returned from its slot.
            for (uint32_t p = 0; p < std::min(f_.num_params, f_.num_results); ++p)
                too_many_ |= !s.reads.push_back(Ref{kNoWord, uint8_t(p)});
        }
        uint32_t k = 1;
        for (char c : kOpInfo[code_[pos]].layout) {
            if (c == 'r') read(s, k);
            if (c == 'w') {
                // These read the slot they write.
                if (op == Op::canon_f32 || op == Op::canon_f64) read(s, k);
                write(s, k);
            }
            if (c == 'B') k += code_[pos + k] + 1;
            k += c == 'L' ? 2 : 1;
        }
        in.steps.push_back(s);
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

    template <class F>
    void for_each_ref(F&& f) {
        for (Instr& in : instrs_)
            for (Step& s : in.steps) {
                for (Ref& r : s.reads) f(r);
                if (s.write) f(*s.write);
            }
    }

    // Which values are alive where each instruction starts; false when that
    // takes too many sweeps.
    bool liveness(std::vector<Mask>& live_in) const {
        // What each instruction reads before writing, and what it writes.
        std::vector<std::pair<Mask, Mask>> gen_kill(instrs_.size());
        for (size_t i = 0; i < instrs_.size(); ++i) {
            Mask gen = 0, kill = 0;
            for (const Step& s : instrs_[i].steps) {
                for (const Ref& r : s.reads) gen |= bit(r.value) & ~kill;
                if (s.write) kill |= bit(s.write->value);
            }
            gen_kill[i] = {gen, kill};
        }
        live_in.assign(instrs_.size(), 0);
        for (int sweep = 0;; ++sweep) {
            if (sweep == kMaxSweeps) return false;
            bool changed = false;
            for (size_t i = instrs_.size(); i-- > 0;) {
                Mask live = gen_kill[i].first | (live_out(instrs_[i], live_in) & ~gen_kill[i].second);
                if (live != live_in[i]) {
                    live_in[i] = live;
                    changed = true;
                }
            }
            if (!changed) return true;
        }
    }

    Mask live_out(const Instr& in, const std::vector<Mask>& live_in) const {
        Mask m = 0;
        for (uint32_t s : successors(in)) m |= live_in[s];
        return m;
    }

    void add_interference(uint32_t v, Mask others) {
        interferes_[v] |= others;
        for (Mask m = others; m; m &= m - 1) interferes_[std::countr_zero(m)] |= bit(v);
    }

    uint32_t find(uint32_t v) {
        while (parent_[v] != v) v = parent_[v] = parent_[parent_[v]];
        return v;
    }

    // A slot for each group: the one it is pinned to, else that of one of its
    // locals, else any whose groups it never meets. False when the groups
    // need more slots than there are locals, or nothing changed.
    bool assign_slots() {
        Mask occupied[kMaxValues] = {};
        auto fits = [&](uint32_t g, uint32_t slot) { return (neighbours_[g] & occupied[slot]) == 0; };
        auto take = [&](uint32_t g, uint32_t slot) {
            slot_[g] = slot;
            occupied[slot] |= members_[g];
        };
        std::vector<uint32_t> groups;
        for (uint32_t v = 0; v < nvalues_; ++v)
            if (find(v) == v) groups.push_back(v);
        for (uint32_t g : groups)
            if (uint32_t slot = group_pin_[g]; slot != UINT32_MAX) {
                if (!fits(g, slot)) return false;
                take(g, slot);
            }
        for (uint32_t g : groups) {
            if (group_pin_[g] != UINT32_MAX) continue;
            std::optional<uint32_t> chosen;
            for (Mask m = members_[g]; m && !chosen; m &= m - 1)
                if (uint32_t l = value_local_[std::countr_zero(m)]; fits(g, l)) chosen = l;
            for (uint32_t l = 0; l < nlocals_ && !chosen; ++l)
                if (fits(g, l)) chosen = l;
            if (!chosen) return false;
            take(g, *chosen);
        }
        // Unchanged unless some read or write now names another slot.
        bool changed = false;
        for_each_ref([&](Ref& r) { changed |= r.word != kNoWord && slot_[find(r.value)] != code_[r.word]; });
        return changed || std::any_of(instrs_.begin(), instrs_.end(), [&](const Instr& in) {
                   return std::any_of(in.steps.begin(), in.steps.end(), [&](const Step& s) {
                       return s.copy && find(s.write->value) == find(s.reads[0].value);
                   });
               });
    }

    CompiledFunc& f_;
    std::vector<uint32_t>& code_;
    uint32_t nlocals_;
    uint32_t nvalues_ = 0;
    std::vector<uint32_t> value_local_; // the local each value belongs to
    std::vector<uint32_t> pin_;         // the slot a value must keep, if any
    std::vector<Instr> instrs_;
    std::vector<uint32_t> succ_;
    bool too_many_ = false; // some instruction names more locals than a step holds
    std::vector<Mask> live_in_;
    std::vector<Mask> interferes_;
    uint32_t parent_[kMaxValues] = {};
    Mask members_[kMaxValues] = {};
    Mask neighbours_[kMaxValues] = {};
    uint32_t group_pin_[kMaxValues] = {};
    uint32_t slot_[kMaxValues] = {};
};

} // namespace

void coalesce_locals(CompiledFunc& f, uint32_t nlocals, std::vector<uint32_t>& top_level) {
    {
        Coalescer c(f, nlocals);
        if (!c.decode()) return;
        if (!c.sink_moves(top_level)) {
            if (c.split() && c.analyse() && c.join()) c.rewrite(top_level);
            return;
        }
    }
    // The code changed: look at it afresh.
    Coalescer c(f, nlocals);
    if (c.decode() && c.split() && c.analyse() && c.join()) c.rewrite(top_level);
}

} // namespace wasm::detail
