// Loops that rotate values through locals at the end of their body (h = g;
// g = f; ... a = t, as hash rounds do) keep those moves after coalescing,
// since every value is alive while the next one is computed. Run the body
// once per step of the rotation instead, each copy naming the locals rotated
// one step further: then no value moves, and after as many copies as the
// rotation's period the names are back where the loop head expects them.
// A branch out of a copy goes through a pad that moves the values home.

#include "wasm/compile_flow.hpp"

#include <numeric>

namespace wasm::detail {
namespace {

// Longer rotations, and bodies that would grow the code more, keep their
// moves.
constexpr uint32_t kMaxPeriod = 16;
constexpr size_t kMaxGrowth = 1 << 13; // words added to one function
// Functions with more loops of this kind unroll only the first few, and
// look at only so many loops.
constexpr int kMaxLoops = 4;
constexpr int kMaxTries = 64;

class Unroller : public FlowGraph {
public:
    using FlowGraph::FlowGraph;

    // Unrolls the first loop that rotates; false when there is none.
    // `edges` are the code's branches as could_unroll listed them, in code
    // order: the back edges are among them, and nothing but a branch enters
    // a loop past its head.
    bool unroll_one(std::vector<uint32_t>& top_level, const std::vector<std::pair<uint32_t, uint32_t>>& edges) {
        nvalues_ = nlocals_;
        // What the graph built: the instruction at each position.
        const uint32_t* const index = scratch_.index_of.data();
        branches_in_.assign(instrs_.size(), 0);
        first_from_.assign(instrs_.size(), UINT32_MAX);
        last_from_.assign(instrs_.size(), 0);
        for (const auto& [from, to] : edges) {
            const uint32_t i = index[to];
            ++branches_in_[i];
            first_from_[i] = std::min(first_from_[i], from);
            last_from_[i] = std::max(last_from_[i], from);
        }
        int tried = 0;
        for (size_t e = 0, next; e < edges.size() && tried < kMaxTries; e = next) {
            // A back edge: a jump, or a branch with one target, to a head before it.
            const auto [from, to] = edges[e];
            next = e + 1;
            while (next < edges.size() && edges[next].first == from) ++next;
            const Op op = Op(code_[from]);
            if (next != e + 1 || to >= from || (ends_flow(op) && op != Op::br && op != Op::copy_br)) continue;
            ++tried;
            if (unroll(index[to] == UINT32_MAX ? SIZE_MAX : index[to], index[from], top_level, edges)) return true;
            if (too_deep_) return false;
        }
        return false;
    }

    // The graph decode would build from the code the last unroll left,
    // false where decode would be: the instructions before the loop's moves
    // stay as they were, those after its back edge move with the code, and
    // only copy 0's new back edge and the copies are described.
    bool follow_unroll() {
        if (!moves_in_a_loop()) return false;
        live_known_ = false;
        const Spliced sp = spliced_;
        const uint32_t* const code = code_.data();
        uint32_t nwith = 0;
        for (uint32_t pos = sp.moves_at; pos < sp.with_end; pos += uint32_t(whole_width(code, pos))) ++nwith;
        const uint32_t m = sp.m, after = m + nwith, gone = sp.b + 1 - m;
        // The instructions after the back edge move once, by what the
        // splice changed: each is large, and there are many.
        const size_t old_n = instrs_.size();
        if (nwith > gone) {
            instrs_.resize(old_n - gone + nwith);
            std::move_backward(instrs_.begin() + sp.b + 1, instrs_.begin() + old_n, instrs_.end());
        } else if (nwith < gone) {
            std::move(instrs_.begin() + sp.b + 1, instrs_.end(), instrs_.begin() + after);
            instrs_.resize(old_n - gone + nwith);
        }
        std::fill(instrs_.begin() + m, instrs_.begin() + after, Instr());
        const size_t kept_end = instrs_.size();
        bool any_copy = false;
        auto keep = [&](Instr& in) {
            if (!any_copy)
                for (const Step& st : in.steps) any_copy |= st.copy;
            uint32_t* succ = in.nsucc <= 2 ? in.succ : succ_.data() + in.first_succ;
            for (uint32_t k = 0; k < in.nsucc; ++k) {
                const uint32_t i = succ[k];
                succ[k] = i < m ? i : i <= sp.b ? m : i - gone + nwith;
            }
        };
        auto shift = [&](uint32_t word) { return word == kNoWord ? word : word - sp.edge_end + sp.with_end; };
        for (size_t i = 0; i < m; ++i) keep(instrs_[i]);
        for (size_t i = after; i < kept_end; ++i) {
            Instr& in = instrs_[i];
            in.pos = shift(in.pos);
            for (Step& st : in.steps) {
                for (Ref& r : st.reads) r.word = shift(r.word);
                if (st.write) st.write->word = shift(st.write->word);
            }
            keep(in);
        }
        auto add = [&](Instr& in, size_t pos) {
            in.pos = uint32_t(pos);
            any_copy |= describe(in);
        };
        for (size_t i = m, pos = sp.moves_at; i < after; pos += whole_width(code, pos)) add(instrs_[i++], pos);
        for (size_t pos = shift(sp.old_end); pos < code_.size(); pos += whole_width(code, pos))
            add(instrs_.emplace_back(), pos);
        if (instrs_.size() > kMaxInstructions || !any_copy || too_many_) return false;
        std::vector<uint32_t>& index_of = scratch_.index_of;
        index_of.assign(code_.size() + 1, UINT32_MAX);
        for (size_t i = 0; i < instrs_.size(); ++i) index_of[instrs_[i].pos] = uint32_t(i);
        auto relink = [&](size_t i) {
            instrs_[i].nsucc = 0;
            return link(i, index_of);
        };
        for (size_t i = m; i < after; ++i)
            if (!relink(i)) return false;
        // The last instruction before the copies falls into them unless it jumps.
        if (kept_end > after && !relink(kept_end - 1)) return false;
        for (size_t i = kept_end; i < instrs_.size(); ++i)
            if (!relink(i)) return false;
        return true;
    }

private:
    // Where the last unroll changed the code: the instructions `m` to `b`
    // (the moves and the back edge, from `moves_at` to `edge_end`) gave way
    // to the words up to `with_end`, and the copies were appended to the
    // code that ended at `old_end`.
    struct Spliced {
        uint32_t m, b, moves_at, with_end, edge_end, old_end;
    };

    size_t index_of(uint32_t pos) const {
        auto at = std::lower_bound(instrs_.begin(), instrs_.end(), pos,
                                   [](const Instr& in, uint32_t p) { return in.pos < p; });
        return at != instrs_.end() && at->pos == pos ? size_t(at - instrs_.begin()) : SIZE_MAX;
    }

    // The loop from instruction `h` to its back edge `b`, which either
    // always jumps (br, or copy_br with the last move) or falls through to
    // leave the loop.
    bool unroll(size_t h, size_t b, std::vector<uint32_t>& top_level,
                const std::vector<std::pair<uint32_t, uint32_t>>& edges) {
        if (h == SIZE_MAX) return false;
        const uint32_t back_edge = instrs_[b].pos;
        const Op back_op = Op(code_[back_edge]);
        const bool falls = !ends_flow(back_op);
        if (falls && b + 1 >= instrs_.size()) return false;
        // The moves that end the body, in order, from instruction `m` on.
        // Nothing may jump past the first of them.
        size_t m = b;
        while (m > h + 1 && is_move(m - 1) && branches_in_[m] == 0) --m;
        if (m == b && back_op != Op::copy_br) return false;
        std::vector<std::pair<uint32_t, uint32_t>> moves;
        for (size_t i = m; i <= b; ++i)
            for (const Step& s : instrs_[i].steps)
                if (s.copy) moves.emplace_back(s.write->local, s.reads[0].local);
        // Most loops are turned down before this, so liveness waits for one that is not.
        if (!live_known_ && !(live_known_ = liveness(live_, true))) {
            too_deep_ = true;
            return false;
        }
        std::vector<uint32_t> rho, from;
        if (!rotation(h, moves, rho, from)) return false;
        // The period: the least common multiple of the cycles' lengths.
        uint32_t period = 1;
        for (uint32_t x = 0; x < nlocals_; ++x) {
            uint32_t len = 1;
            for (uint32_t y = rho[x]; y != x; y = rho[y]) ++len;
            period = std::lcm(period, len);
            if (period > kMaxPeriod) return false;
        }
        if (period == 1) return false;
        const uint32_t head = instrs_[h].pos, moves_at = instrs_[m].pos;
        const uint32_t body_words = moves_at - head;
        const uint32_t edge_words = falls ? uint32_t(op_width(code_.data(), back_edge, code_.size())) : 0;
        const uint32_t after = back_edge + edge_words; // where the loop is left by falling through
        if (size_t(body_words + edge_words) * (period - 1) > kMaxGrowth || !body_is_closed(h, b)) return false;

        // powers[j] is rho to the power j: where copy j holds each local.
        // After the moves that copy j leaves out, a local is where copy j
        // holds the one it would take its value from: moved[j].
        std::vector<std::vector<uint32_t>> powers(period + 1, std::vector<uint32_t>(nlocals_));
        std::vector<std::vector<uint32_t>> moved(period, std::vector<uint32_t>(nlocals_));
        std::iota(powers[0].begin(), powers[0].end(), 0u);
        for (uint32_t j = 1; j <= period; ++j)
            for (uint32_t x = 0; x < nlocals_; ++x) powers[j][x] = rho[powers[j - 1][x]];
        for (uint32_t j = 0; j < period; ++j)
            for (uint32_t x = 0; x < nlocals_; ++x) moved[j][x] = powers[j][from[x]];
        // A back edge that falls through runs after the moves; a local it
        // writes must be one they leave alone, to keep its own place.
        if (falls && instrs_[b].steps[0].write) {
            uint32_t w = instrs_[b].steps[0].write->local;
            if (from[w] != w || std::any_of(moves.begin(), moves.end(), [&](auto mv) { return mv.second == w; }))
                return false;
        }
        // Leaving copy j by falling through its back edge, a pad moves the
        // values home.
        std::vector<std::vector<uint32_t>> fall_pads(period);
        if (falls)
            for (uint32_t j = 0; j < period; ++j) {
                if (!home_moves(moved[j], b + 1, after, fall_pads[j])) return false;
                if (j > 0 && fall_pads[j].empty()) fall_pads[j] = {uint32_t(Op::br), after};
            }

        // Which words of the loop name locals, to be renamed in each copy
        // (each has its word: the body is closed).
        std::vector<uint8_t> local_word(back_edge + op_width(code_.data(), back_edge, code_.size()) - head, 0);
        for (size_t i = h; i <= b; ++i)
            for (const Step& s : instrs_[i].steps) {
                for (const Ref& r : s.reads) local_word[r.word - head] = 1;
                if (s.write) local_word[s.write->word - head] = 1;
            }
        auto copy_renamed = [&](uint32_t pos, size_t w, const std::vector<uint32_t>& power, uint32_t* to) {
            std::copy_n(&code_[pos], w, to);
            for (size_t k = 1; k < w; ++k)
                if (local_word[pos + k - head]) to[k] = power[code_[pos + k]];
        };
        // Copies 1 to period-1 follow each other at the end of the code; the
        // last jumps back to the head. Copy 0 is the loop as it stands,
        // without its moves, jumping to copy 1.
        const uint32_t old_end = uint32_t(code_.size());
        std::vector<uint32_t> base(period + 1);
        base[1] = old_end;
        for (uint32_t j = 1; j < period; ++j) base[j + 1] = base[j] + body_words + edge_words + uint32_t(fall_pads[j].size());
        const uint32_t back_jump = base[period]; // `br head`, when the back edge always jumps
        const uint32_t pads_at = back_jump + (falls ? 0 : 2);
        std::vector<uint32_t> added(pads_at - old_end);
        auto word = [&](uint32_t at) -> uint32_t& { return added[at - old_end]; };
        std::vector<std::pair<uint32_t, uint32_t>> added_offsets;
        std::vector<uint32_t> pads;
        // Each copy's pad to an exit target: (copy, target) -> position.
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> pad_of;
        // The trap offsets are in code order, as each copy meets the body's.
        const auto body_offsets = std::lower_bound(f_.offsets.begin(), f_.offsets.end(), std::pair(head, 0u));
        for (uint32_t j = 1; j < period; ++j) {
            // Where a jump to the moves or the back edge lands in copy j.
            const uint32_t edge = falls ? base[j] + body_words : base[j + 1];
            auto offset = body_offsets;
            for (size_t i = h; i < m; ++i) {
                const uint32_t pos = instrs_[i].pos;
                const size_t w = op_width(code_.data(), pos, code_.size());
                const uint32_t at = base[j] + (pos - head);
                copy_renamed(pos, w, powers[j], &word(at));
                bool ok = true;
                visit_target_words(pos, [&](uint32_t k) {
                    uint32_t t = code_[k];
                    uint32_t& target = word(at + (k - pos));
                    if (t > head && t < moves_at) target = base[j] + (t - head);
                    else if (t >= moves_at && t <= back_edge) target = edge;
                    else if (t == head) ok = false;
                    else if (auto pad = exit_pad(j, t, powers[j], pad_of, pads, pads_at)) target = *pad;
                    else ok = false;
                });
                if (!ok) return false;
                while (offset != f_.offsets.end() && offset->first < pos) ++offset;
                if (offset != f_.offsets.end() && offset->first == pos) added_offsets.emplace_back(at, offset->second);
            }
            if (falls) {
                copy_renamed(back_edge, edge_words, moved[j], &word(edge));
                visit_target_words(back_edge, [&](uint32_t k) {
                    word(edge + (k - back_edge)) = j + 1 < period ? base[j + 1] : head;
                });
                if (auto off = offset_of(back_edge)) added_offsets.emplace_back(edge, *off);
                std::copy(fall_pads[j].begin(), fall_pads[j].end(), &word(edge + edge_words));
            }
        }
        if (!falls) {
            word(back_jump) = uint32_t(Op::br);
            word(back_jump + 1) = head;
            if (auto off = offset_of(back_edge)) added_offsets.emplace_back(back_jump, *off);
        }

        // Copy 0's back edge and its pad.
        std::vector<uint32_t> first_edge{uint32_t(Op::br), base[1]};
        if (falls) {
            first_edge.resize(edge_words);
            copy_renamed(back_edge, edge_words, moved[0], first_edge.data());
            visit_target_words(back_edge, [&](uint32_t k) { first_edge[k - back_edge] = base[1]; });
            first_edge.insert(first_edge.end(), fall_pads[0].begin(), fall_pads[0].end());
        }
        code_.insert(code_.end(), added.begin(), added.end());
        code_.insert(code_.end(), pads.begin(), pads.end());
        f_.offsets.insert(f_.offsets.end(), added_offsets.begin(), added_offsets.end());
        spliced_ = Spliced{uint32_t(m), uint32_t(b), moves_at, moves_at + uint32_t(first_edge.size()),
                           back_edge + uint32_t(whole_width(code_.data(), back_edge)), old_end};
        splice(first_edge, top_level, edges);
        return true;
    }

    // Puts `with` in place of the moves and the back edge the last unroll
    // took out, the code after them moving with it, as reemit would: there
    // is one place where the code changes, so nothing is rebuilt. `edges`
    // are the branches of the code before the copies were added.
    void splice(const std::vector<uint32_t>& with, std::vector<uint32_t>& top_level,
                const std::vector<std::pair<uint32_t, uint32_t>>& edges) {
        const uint32_t moves_at = spliced_.moves_at, with_end = spliced_.with_end, edge_end = spliced_.edge_end;
        const uint32_t back_edge = instrs_[spliced_.b].pos;
        auto moved = [&](uint32_t p) {
            if (p < moves_at) return p;
            if (p <= back_edge) return moves_at;
            if (p < edge_end) return with_end;
            return p - edge_end + with_end;
        };
        const size_t gone = edge_end - moves_at;
        if (with.size() <= gone) {
            std::copy(with.begin(), with.end(), code_.begin() + moves_at);
            code_.erase(code_.begin() + moves_at + with.size(), code_.begin() + edge_end);
        } else {
            std::copy_n(with.begin(), gone, code_.begin() + moves_at);
            code_.insert(code_.begin() + edge_end, with.begin() + gone, with.end());
        }
        uint32_t* const code = code_.data();
        auto retarget = [&](size_t pos) {
            wasm::for_each_target(code, pos, [&](size_t k) { code[k] = moved(code[k]); });
        };
        // Few ops branch: the old code's are known, and only the new words
        // and the copies are walked.
        for (size_t e = 0; e < edges.size();) {
            const uint32_t from = edges[e].first;
            bool moves = false;
            for (; e < edges.size() && edges[e].first == from; ++e) moves |= edges[e].second >= moves_at;
            // A branch to nothing past the moves keeps its targets.
            if (!moves) continue;
            if (from < moves_at) retarget(from);
            else if (from >= edge_end) retarget(from - edge_end + with_end);
        }
        for (size_t pos = moves_at; pos < with_end; pos += whole_width(code, pos)) retarget(pos);
        for (size_t pos = moved(spliced_.old_end), n = code_.size(); pos < n; pos += whole_width(code, pos))
            retarget(pos);
        // The moves' own positions go with them; the trap offsets are in
        // code order, and those before the moves stay.
        auto keep_positions = [&](auto& list, size_t first, auto&& position) {
            size_t n = first;
            for (size_t i = first; i < list.size(); ++i)
                if (const uint32_t p = position(list[i]); p < moves_at || p >= back_edge) {
                    position(list[i]) = moved(p);
                    list[n++] = list[i];
                }
            list.resize(n);
        };
        const auto first_offset = std::lower_bound(f_.offsets.begin(), f_.offsets.end(), std::pair(moves_at, 0u));
        keep_positions(f_.offsets, size_t(first_offset - f_.offsets.begin()),
                       [](auto& e) -> uint32_t& { return e.first; });
        keep_positions(top_level, 0, [](uint32_t& e) -> uint32_t& { return e; });
    }

    bool is_move(size_t i) const {
        Op op = Op(code_[instrs_[i].pos]);
        if (op != Op::copy && op != Op::copy2) return false;
        return std::all_of(instrs_[i].steps.begin(), instrs_[i].steps.end(), [](const Step& s) { return s.copy; });
    }

    // Whether the loop is entered only at its head and left only by
    // branches that are not back to the head, other than `b`, and names no
    // local without an operand.
    bool body_is_closed(size_t h, size_t b) const {
        for (size_t i = h; i <= b; ++i) {
            if (i > h && (first_from_[i] < instrs_[h].pos || last_from_[i] > instrs_[b].pos)) return false;
            for (uint32_t s : successors(instrs_[i]))
                if (s == h && i != b) return false;
            if (Op(code_[instrs_[i].pos]) == Op::ret) return false;
            for (const Step& s : instrs_[i].steps) {
                if (s.write && s.write->word == kNoWord) return false;
                for (const Ref& r : s.reads)
                    if (r.word == kNoWord) return false;
            }
        }
        return true;
    }

    // The renaming one pass through the body makes, as a permutation of the
    // locals: local x at the head of the next pass is local rho[x] at the
    // end of this one. False when the moves do not make one.
    // `from` is where the moves take each local's value from.
    bool rotation(size_t h, const std::vector<std::pair<uint32_t, uint32_t>>& moves, std::vector<uint32_t>& rho,
                  std::vector<uint32_t>& from) const {
        from.resize(nlocals_);
        std::iota(from.begin(), from.end(), 0u);
        for (auto [dst, src] : moves) from[dst] = from[src];
        rho.assign(nlocals_, UINT32_MAX);
        std::vector<bool> taken(nlocals_, false);
        for (uint32_t x = 0; x < nlocals_; ++x) {
            if (!(live_[h] & bit(x))) continue;
            if (taken[from[x]]) return false;
            rho[x] = from[x];
            taken[from[x]] = true;
        }
        // A local dead at the head takes the place of the chain it ends:
        // following a chain backwards from a local no live one moves into.
        std::vector<uint32_t> moved_from(nlocals_, UINT32_MAX);
        for (uint32_t x = 0; x < nlocals_; ++x)
            if (rho[x] != UINT32_MAX && rho[x] != x) moved_from[rho[x]] = x;
        for (uint32_t x = 0; x < nlocals_; ++x) {
            if (rho[x] != UINT32_MAX || !taken[x]) continue;
            uint32_t start = x;
            for (uint32_t steps = 0; moved_from[start] != UINT32_MAX; ++steps) {
                if (steps == nlocals_) return false;
                start = moved_from[start];
            }
            if (taken[start]) return false;
            rho[x] = start;
            taken[start] = true;
        }
        for (uint32_t x = 0; x < nlocals_; ++x)
            if (rho[x] == UINT32_MAX) {
                if (taken[x]) return false;
                rho[x] = x;
                taken[x] = true;
            }
        return true;
    }

    // The pad that leaves copy `j` for `target`, moving each local the
    // target reads back from where the copy holds it; the target itself when
    // none moves. Nothing when the moves need a spare local.
    std::optional<uint32_t> exit_pad(uint32_t j, uint32_t target, const std::vector<uint32_t>& power,
                                     std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>& pad_of,
                                     std::vector<uint32_t>& pads, uint32_t pads_at) const {
        for (auto [pj, pt, pad] : pad_of)
            if (pj == j && pt == target) return pad;
        std::vector<uint32_t> words;
        if (!home_moves(power, index_of(target), target, words)) return std::nullopt;
        if (words.empty()) return target;
        uint32_t pad = pads_at + uint32_t(pads.size());
        pads.insert(pads.end(), words.begin(), words.end());
        pad_of.emplace_back(j, target, pad);
        return pad;
    }

    // The moves that bring each local instruction `t` (at `target`) reads
    // home from power[local], ending in a jump there; none when nothing
    // moves. False when the moves need a spare local and none is free.
    bool home_moves(const std::vector<uint32_t>& power, size_t t, uint32_t target, std::vector<uint32_t>& out) const {
        if (t >= instrs_.size()) return false;
        std::vector<uint32_t> pending;
        for (uint32_t x = 0; x < nlocals_; ++x)
            if ((live_[t] & bit(x)) && power[x] != x) pending.push_back(x);
        if (pending.empty()) return true;
        std::vector<uint32_t> from = power;
        auto read_by = [&](uint32_t x) {
            return std::find_if(pending.begin(), pending.end(), [&](uint32_t y) { return from[y] == x; });
        };
        // A local can be written once no pending move still reads it; a
        // cycle first saves one value in a local the target never reads.
        while (!pending.empty()) {
            auto next = std::find_if(pending.begin(), pending.end(),
                                     [&](uint32_t x) { return read_by(x) == pending.end(); });
            if (next == pending.end()) {
                uint32_t spare = 0;
                while (spare < nlocals_ && ((live_[t] & bit(spare)) || read_by(spare) != pending.end())) ++spare;
                if (spare == nlocals_) return false;
                uint32_t x = pending.front();
                out.insert(out.end(), {uint32_t(Op::copy), spare, x});
                from[*read_by(x)] = spare;
                continue;
            }
            uint32_t x = *next;
            pending.erase(next);
            if (pending.empty()) out.insert(out.end(), {uint32_t(Op::copy_br), x, from[x], target});
            else out.insert(out.end(), {uint32_t(Op::copy), x, from[x]});
        }
        return true;
    }

    std::optional<uint32_t> offset_of(uint32_t pos) const {
        auto at = std::lower_bound(f_.offsets.begin(), f_.offsets.end(), std::pair(pos, 0u));
        if (at == f_.offsets.end() || at->first != pos) return std::nullopt;
        return at->second;
    }

    std::vector<Mask> live_;
    bool live_known_ = false, too_deep_ = false;
    Spliced spliced_{};
    // How many branches lead to each instruction, and the first and last
    // positions they come from.
    std::vector<uint32_t> branches_in_, first_from_, last_from_;
};

// Each op's width with kMoveBit added for the moves (copy, copy2, copy_br),
// 0 for those with a table: the look for rotations reads one byte per op.
constexpr uint8_t kMoveBit = 0x80;
constexpr auto kRotationWidths = [] {
    std::array<uint8_t, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        const Op op = Op(i);
        if (kFixedWidths[i] >= kMoveBit) throw "an op too wide for its flag";
        t[i] = uint8_t(kFixedWidths[i] | (op == Op::copy || op == Op::copy2 || op == Op::copy_br ? kMoveBit : 0));
    }
    return t;
}();
// The same with kLookBit added for the ops that branch or return, the ones
// of width 0 among them: could_unroll steps over the rest in one look each.
constexpr uint8_t kLookBit = 0x40, kWidthBits = 0x3f;
constexpr auto kScanSteps = [] {
    std::array<uint8_t, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        if (kFixedWidths[i] > kWidthBits) throw "an op too wide for its flags";
        t[i] = uint8_t(kRotationWidths[i] | (kHasTargets[i] || Op(i) == Op::ret ? kLookBit : 0));
        if (t[i] == 0) throw "an op of no width that is not looked at";
    }
    return t;
}();

// Whether some loop branches back to its head right after moving between
// locals: what a rotation looks like, found without decoding the function.
// could_unroll finds the same loops: most functions have loops, and few
// such, so this looks twice only after moves.
bool ends_a_loop_with_moves(const std::vector<uint32_t>& code, uint32_t nlocals, std::pair<uint32_t, uint32_t> loops) {
    const uint32_t* const c = code.data();
    const size_t n = code.size();
    // Whether the op at `at` has one target, before it.
    auto back = [&](size_t at) {
        const OpShape& s = kOpShapes[c[at]];
        return !s.table && s.ntargets == 1 && c[at + s.targets[0]] < at;
    };
    const uint32_t* const last = c + std::min<size_t>(loops.second, n);
    for (const uint32_t* at = c + loops.first; at < last;) {
        const uint8_t w = kRotationWidths[*at];
        if (!(w & kMoveBit)) {
            at += w ? w : whole_width(c, size_t(at - c)); // the compiler's code is whole
            continue;
        }
        const size_t pos = size_t(at - c), next = pos + (w & ~kMoveBit);
        if (c[pos + 1] < nlocals && c[pos + 2] < nlocals &&
            ((Op(c[pos]) == Op::copy_br && back(pos)) || (next < n && back(next))))
            return true;
        at = c + next;
    }
    return false;
}

// The branches of a function, as (from, to), its returns, and its loops
// that end with moves, as (head, back edge): the scratch's lists.
struct LoopScan {
    explicit LoopScan(Scratch& s) : edges(s.scan_edges), loops(s.scan_loops), returns(s.scan_returns) {}
    std::vector<std::pair<uint32_t, uint32_t>>& edges;
    std::vector<std::pair<uint32_t, uint32_t>>& loops;
    std::vector<uint32_t>& returns;
};

// Whether some loop that ends with moves could be one the unroller takes:
// entered only at its head, with no other branch back to the head and no
// return inside. Most are not, and then the function is never decoded.
// Out of line: inlined, it takes the registers of the scan before it, which
// every function runs.
[[gnu::noinline]] bool could_unroll(const std::vector<uint32_t>& code, uint32_t nlocals, LoopScan& scan) {
    scan.edges.clear();
    scan.loops.clear();
    scan.returns.clear();
    const uint32_t* const c = code.data();
    const size_t n = code.size();
    // A loop ends with moves where a branch back to its head follows a
    // move between locals, or is the last move itself.
    bool moved = false;
    size_t pos = 0;
    while (pos < n) {
        // Most ops neither move, branch nor return: each is stepped over in one look.
        for (uint8_t w; pos < n && !((w = kScanSteps[c[pos]]) & (kMoveBit | kLookBit)); pos += w) moved = false;
        if (pos == n) break;
        const uint32_t op = c[pos];
        const uint8_t w = kRotationWidths[op];
        const bool move = (w & kMoveBit) && c[pos + 1] < nlocals && c[pos + 2] < nlocals;
        if (Op(op) == Op::ret) scan.returns.push_back(uint32_t(pos));
        // Few ops branch: one byte says which.
        if (kHasTargets[op]) {
            const OpShape& s = kOpShapes[op];
            if ((moved || (Op(op) == Op::copy_br && move)) && !s.table && s.ntargets == 1 &&
                c[pos + s.targets[0]] < pos)
                scan.loops.emplace_back(c[pos + s.targets[0]], uint32_t(pos));
            for_each_target(c, pos, [&](size_t k) { scan.edges.emplace_back(uint32_t(pos), c[k]); });
        }
        moved = move;
        pos += w ? w & ~kMoveBit : whole_width(c, pos); // the compiler's code is whole
    }
    // Code that cannot be walked to its end is not unrolled.
    if (pos != n) return false;
    return std::any_of(scan.loops.begin(), scan.loops.end(), [&](auto loop) {
        const auto [head, back_edge] = loop;
        auto inside = [&](uint32_t p) { return p >= head && p <= back_edge; };
        return std::none_of(scan.returns.begin(), scan.returns.end(), inside) &&
               std::none_of(scan.edges.begin(), scan.edges.end(), [&](auto e) {
                   return e.second == head ? inside(e.first) && e.first != back_edge
                                           : !inside(e.first) && e.second > head && e.second <= back_edge;
               });
    });
}

} // namespace

void unroll_rotations(CompiledFunc& f, uint32_t nlocals, std::vector<uint32_t>& top_level, Scratch& scratch,
                      std::pair<uint32_t, uint32_t> loops) {
    // What decode turns down, before the scans.
    if (nlocals == 0 || nlocals > kMaxValues) return;
    LoopScan scan(scratch);
    Unroller u(f, nlocals, scratch);
    // Unrolling moves the loops it was told of.
    for (int n = 0;
         n < kMaxLoops && ends_a_loop_with_moves(f.code, nlocals, n == 0 ? loops : std::pair{0u, UINT32_MAX}) &&
         could_unroll(f.code, nlocals, scan);
         ++n) {
        if (!(n == 0 ? u.decode() : u.follow_unroll()) || !u.unroll_one(top_level, scan.edges)) return;
    }
}

} // namespace wasm::detail
