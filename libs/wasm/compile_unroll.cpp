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
    bool unroll_one(std::vector<uint32_t>& top_level) {
        for_each_ref([](Ref& r) { r.value = r.local; });
        nvalues_ = nlocals_;
        if (!liveness(live_)) return false;
        preds_.assign(instrs_.size(), 0);
        first_pred_.assign(instrs_.size(), UINT32_MAX);
        last_pred_.assign(instrs_.size(), 0);
        for (uint32_t i = 0; i < instrs_.size(); ++i)
            for (uint32_t s : successors(instrs_[i])) {
                ++preds_[s];
                first_pred_[s] = std::min(first_pred_[s], i);
                last_pred_[s] = std::max(last_pred_[s], i);
            }
        int tried = 0;
        for (size_t b = 0; b < instrs_.size() && tried < kMaxTries; ++b) {
            Op op = Op(code_[instrs_[b].pos]);
            if (op != Op::br && op != Op::copy_br) continue;
            uint32_t target = code_[instrs_[b].pos + (op == Op::br ? 1 : 3)];
            if (target >= instrs_[b].pos) continue;
            ++tried;
            if (unroll(index_of(target), b, top_level)) return true;
        }
        return false;
    }

private:
    size_t index_of(uint32_t pos) const {
        auto at = std::lower_bound(instrs_.begin(), instrs_.end(), pos,
                                   [](const Instr& in, uint32_t p) { return in.pos < p; });
        return at != instrs_.end() && at->pos == pos ? size_t(at - instrs_.begin()) : SIZE_MAX;
    }

    // The loop from instruction `h` to its back edge `b`.
    bool unroll(size_t h, size_t b, std::vector<uint32_t>& top_level) {
        if (h == SIZE_MAX) return false;
        // The moves that end the body, in order, from instruction `m` on.
        size_t m = b;
        // Nothing may jump past the first of them.
        while (m > h + 1 && is_move(m - 1) && preds_[m] == 1) --m;
        if (m == b && Op(code_[instrs_[b].pos]) == Op::br) return false;
        std::vector<std::pair<uint32_t, uint32_t>> moves;
        for (size_t i = m; i <= b; ++i)
            for (const Step& s : instrs_[i].steps)
                if (s.copy) moves.emplace_back(s.write->local, s.reads[0].local);
        std::vector<uint32_t> rho;
        if (!rotation(h, moves, rho)) return false;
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
        const size_t body_words = moves_at - head;
        if (body_words * (period - 1) > kMaxGrowth || !body_is_closed(h, b)) return false;

        // Which words name locals, to be renamed in each copy.
        std::vector<bool> local_word(code_.size(), false);
        for_each_ref([&](Ref& r) {
            if (r.word != kNoWord) local_word[r.word] = true;
        });
        const uint32_t old_end = uint32_t(code_.size());
        // Copies 1 to period-1 follow each other at the end of the code, the
        // last jumping back to the head; copy 0 is the loop as it stands,
        // without its moves, jumping to copy 1.
        auto base = [&](uint32_t j) { return uint32_t(old_end + (j - 1) * body_words); };
        const uint32_t back_jump = base(period);
        const uint32_t pads_at = back_jump + 2;
        std::vector<uint32_t> added(pads_at - old_end);
        std::vector<std::pair<uint32_t, uint32_t>> added_offsets;
        std::vector<uint32_t> pads;
        // Each copy's pad to an exit target: (copy, target) -> position.
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> pad_of;
        std::vector<uint32_t> power(nlocals_); // rho to the power j
        std::iota(power.begin(), power.end(), 0u);
        for (uint32_t j = 1; j < period; ++j) {
            for (uint32_t x = 0; x < nlocals_; ++x) power[x] = rho[power[x]];
            for (size_t i = h; i < m; ++i) {
                const uint32_t pos = instrs_[i].pos;
                const size_t w = op_width(code_.data(), pos, code_.size());
                const uint32_t at = base(j) + (pos - head);
                std::copy_n(&code_[pos], w, &added[at - old_end]);
                for (size_t k = 1; k < w; ++k)
                    if (local_word[pos + k]) added[at - old_end + k] = power[code_[pos + k]];
                bool ok = true;
                visit_target_words(pos, [&](uint32_t k) {
                    uint32_t t = code_[k];
                    uint32_t& word = added[at - old_end + (k - pos)];
                    if (t > head && t < moves_at) word = base(j) + (t - head);
                    else if (t >= moves_at && t <= instrs_[b].pos) word = base(j + 1);
                    else if (t == head) ok = false;
                    else if (auto pad = exit_pad(j, t, power, pad_of, pads, pads_at)) word = *pad;
                    else ok = false;
                });
                if (!ok) return false;
                if (auto off = offset_of(pos)) added_offsets.emplace_back(at, *off);
            }
        }
        added[back_jump - old_end] = uint32_t(Op::br);
        added[back_jump - old_end + 1] = head;
        if (auto off = offset_of(instrs_[b].pos)) added_offsets.emplace_back(back_jump, *off);

        code_.insert(code_.end(), added.begin(), added.end());
        code_.insert(code_.end(), pads.begin(), pads.end());
        f_.offsets.insert(f_.offsets.end(), added_offsets.begin(), added_offsets.end());
        const uint32_t* start = code_.data();
        const uint32_t back_edge = instrs_[b].pos;
        reemit(f_, top_level, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
            uint32_t pos = uint32_t(words - start);
            if (pos == back_edge) out.insert(out.end(), {uint32_t(Op::br), base(1)});
            else if (pos < moves_at || pos > back_edge) out.insert(out.end(), words, words + w);
        });
        return true;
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
            if (i > h && (first_pred_[i] < h || last_pred_[i] > b)) return false;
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
    bool rotation(size_t h, const std::vector<std::pair<uint32_t, uint32_t>>& moves,
                  std::vector<uint32_t>& rho) const {
        std::vector<uint32_t> from(nlocals_);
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
        size_t t = index_of(target);
        if (t == SIZE_MAX) return std::nullopt;
        std::vector<uint32_t> pending;
        for (uint32_t x = 0; x < nlocals_; ++x)
            if ((live_[t] & bit(x)) && power[x] != x) pending.push_back(x);
        if (pending.empty()) return target;
        uint32_t pad = pads_at + uint32_t(pads.size());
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
                if (spare == nlocals_) return std::nullopt;
                uint32_t x = pending.front();
                pads.insert(pads.end(), {uint32_t(Op::copy), spare, x});
                from[*read_by(x)] = spare;
                continue;
            }
            uint32_t x = *next;
            pending.erase(next);
            if (pending.empty()) pads.insert(pads.end(), {uint32_t(Op::copy_br), x, from[x], target});
            else pads.insert(pads.end(), {uint32_t(Op::copy), x, from[x]});
        }
        pad_of.emplace_back(j, target, pad);
        return pad;
    }

    std::optional<uint32_t> offset_of(uint32_t pos) const {
        auto at = std::lower_bound(f_.offsets.begin(), f_.offsets.end(), std::pair(pos, 0u));
        if (at == f_.offsets.end() || at->first != pos) return std::nullopt;
        return at->second;
    }

    std::vector<Mask> live_;
    // How many instructions lead to each, and the first and last of them.
    std::vector<uint32_t> preds_, first_pred_, last_pred_;
};

// Whether some loop jumps back to its head right after moving between
// locals: what a rotation looks like, found without decoding the function.
bool ends_a_loop_with_moves(const std::vector<uint32_t>& code, uint32_t nlocals) {
    bool moved = false;
    for (size_t pos = 0; pos < code.size();) {
        size_t w = op_width(code.data(), pos, code.size());
        if (w == 0) return false;
        Op op = Op(code[pos]);
        bool move = (op == Op::copy || op == Op::copy2 || op == Op::copy_br) && code[pos + 1] < nlocals &&
                    code[pos + 2] < nlocals;
        if ((op == Op::br && moved && code[pos + 1] < pos) || (op == Op::copy_br && move && code[pos + 3] < pos))
            return true;
        moved = move;
        pos += w;
    }
    return false;
}

} // namespace

void unroll_rotations(CompiledFunc& f, uint32_t nlocals, std::vector<uint32_t>& top_level) {
    for (int n = 0; n < kMaxLoops && ends_a_loop_with_moves(f.code, nlocals); ++n) {
        Unroller u(f, nlocals);
        if (!u.decode() || !u.unroll_one(top_level)) return;
    }
}

} // namespace wasm::detail
