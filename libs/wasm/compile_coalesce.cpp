// Copy coalescing of locals: compilers lower their variables to wasm locals
// with moves between them, most often at the ends of loop bodies, where the
// next iteration's value moves into the slot the loop head reads, and they
// reuse a local for unrelated values. Each local is first split into its
// webs (the writes that reach common reads, with those reads); webs whose
// values are never alive at the same time then share one slot, and the moves
// between them vanish.

#include "wasm/compile_flow.hpp"

namespace wasm::detail {
namespace {

class Coalescer : public FlowGraph {
public:
    // The lists are the scratch's, kept from function to function.
    Coalescer(CompiledFunc& f, uint32_t nlocals, Scratch& scratch)
        : FlowGraph(f, nlocals, scratch), relink_(scratch.relink), locals_live_(scratch.locals_live),
          value_local_(scratch.value_local), pin_(scratch.value_pin), live_in_(scratch.values_live),
          interferes_(scratch.interferes) {
        value_local_.clear();
    }

    // A move whose destination only some targets of a branch soon after it
    // read runs on those edges alone: the branch goes there through a pad at
    // the end of the code that moves and jumps in one instruction, and the
    // other paths skip the move. Interpreter loops preset the next position
    // so before their switch, and most cases overwrite it. Moves the
    // positions in `top_level` with the code, and the graph follows it;
    // false when the function is too deeply nested to analyse, or grew too
    // large.
    bool sink_moves(std::vector<uint32_t>& top_level) {
        nvalues_ = nlocals_;
        std::vector<Mask>& live = locals_live_;
        if (!liveness(live, true)) return false;
        locals_live_known_ = true;
        const size_t n = instrs_.size();
        const uint32_t code_end = uint32_t(code_.size());
        std::vector<uint8_t>& preds = scratch_.preds;
        preds.assign(n, 0);
        for (const Instr& in : instrs_)
            for (uint32_t s : successors(in)) preds[s] = uint8_t(std::min(preds[s] + 1, 2));
        // Locals some instruction before names: a pad that reads one of
        // them comes after its first mention, so the zeroing of locals
        // keeps seeing the first mention first.
        Mask named = bits_below(f_.num_params);
        std::vector<uint8_t>& drop = scratch_.dropped;
        drop.assign(code_.size(), 0);
        relink_.clear();
        for (size_t i = 0; i < n; ++i) {
            const Instr& in = instrs_[i];
            // A local read after the instruction writes it is among those written.
            const Mask here = in.local_gen | in.local_kill;
            if (Op(code_[in.pos]) == Op::copy && in.steps[0].copy && (named & bit(in.steps[0].reads[0].local)) &&
                sink(i, live, preds, code_end))
                drop[in.pos] = 1;
            named |= here;
        }
        if (code_.size() == code_end) return true;
        locals_live_known_ = false;
        const uint32_t* base = code_.data();
        reemit(f_, top_level, scratch_, [&](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
            size_t pos = size_t(words - base);
            if (pos >= drop.size() || !drop[pos]) append_words(out, words, w);
        });
        return follow_reemit(drop, relink_);
    }

    // Where each local is alive, in the code as sinking left it. False when
    // the function is too deeply nested to analyse.
    bool locals_alive() {
        // Sinking no move leaves the code as it was, and the liveness of locals with it.
        return locals_live_known_ || (locals_live_known_ = liveness(locals_live_, true));
    }

    // Whether every move's two values are alive at once somewhere, so that
    // join() would join none and nothing would change: naming the webs and
    // their liveness, which cost more than the rest of the pass, are then
    // not needed. Each move's own webs are found from where the writes of
    // its two locals reach; a write of one side where the other's value is
    // alive, as analyse() counts it, shows that they meet.
    bool moves_meet() {
        words_ = (instrs_.size() + 63) / 64;
        scratch_.reach_defs.clear();
        scratch_.reach_root.clear();
        scratch_.reach_sets.clear();
        scratch_.reach_queue.resize(instrs_.size());
        webs_known_ = 0;
        reach_work_ = 0;
        for (size_t i = 0; i < instrs_.size(); ++i)
            for (size_t k = 0; k < instrs_[i].steps.size(); ++k)
                if (instrs_[i].steps[k].copy && !move_meets(uint32_t(i), k)) return false;
        return true;
    }

    // Names each reference by its web, when the webs are few enough.
    bool split() {
        nvalues_ = nlocals_;
        const std::vector<Mask>& live_in = locals_live_;
        // Only locals that moves connect are worth splitting; the others
        // stay one value each.
        std::vector<uint32_t>& track = scratch_.web_track;
        track.assign(nlocals_, UINT32_MAX);
        std::vector<uint32_t>& tracked = scratch_.web_tracked;
        tracked.clear();
        for (const Instr& in : instrs_)
            for (const Step& s : in.steps)
                if (s.copy)
                    for (uint32_t l : {s.write->local, s.reads[0].local})
                        if (track[l] == UINT32_MAX) {
                            track[l] = uint32_t(tracked.size());
                            tracked.push_back(l);
                        }
        const size_t nt = tracked.size();
        Mask tracked_bits = 0;
        for (uint32_t l : tracked) tracked_bits |= bit(l);
        // The web reaching each instruction, per tracked local: an id of the
        // write (or of the entry) that union-find joins where several meet.
        size_t n = instrs_.size();
        std::vector<uint32_t>& state = scratch_.web_state;
        state.assign(n * nt, UINT32_MAX);
        std::vector<uint32_t>& parent = scratch_.web_parent;
        parent.clear();
        auto fresh = [&] {
            parent.push_back(uint32_t(parent.size()));
            return uint32_t(parent.size() - 1);
        };
        auto find = [&](uint32_t x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        std::vector<uint32_t>& entry = scratch_.web_entry;
        entry.resize(nlocals_);
        for (uint32_t l = 0; l < nlocals_; ++l) entry[l] = fresh();
        for (size_t t = 0; t < nt; ++t) state[t] = entry[tracked[t]];
        std::vector<uint32_t>& def_id = scratch_.web_def;
        def_id.assign(n * 2, UINT32_MAX);
        std::vector<uint32_t>& work = scratch_.web_work;
        work.resize(n);
        std::vector<uint8_t>& queued = scratch_.web_queued;
        queued.assign(n, 1);
        for (size_t i = 0; i < n; ++i) work[i] = uint32_t(n - 1 - i);
        std::vector<uint32_t>& cur = scratch_.web_cur;
        cur.resize(nt);
        while (!work.empty()) {
            uint32_t i = work.back();
            work.pop_back();
            queued[i] = 0;
            std::copy_n(&state[size_t(i) * nt], nt, cur.begin());
            const Instr& in = instrs_[i];
            for (size_t k = 0; k < in.steps.size(); ++k)
                if (const auto& w = in.steps[k].write; w && track[w->local] != UINT32_MAX) {
                    uint32_t& id = def_id[size_t(i) * 2 + k];
                    if (id == UINT32_MAX) id = fresh();
                    cur[track[w->local]] = id;
                }
            for (uint32_t s : successors(in))
                // Only where the local is read on will the webs meet; each
                // local's webs are its own, so the order they join in is not seen.
                for (Mask live = live_in[s] & tracked_bits; live; live &= live - 1) {
                    const uint32_t t = track[std::countr_zero(live)];
                    if (cur[t] == UINT32_MAX) continue;
                    uint32_t& there = state[size_t(s) * nt + t];
                    if (there == UINT32_MAX) there = cur[t];
                    else if (uint32_t a = find(there), b = find(cur[t]); a != b) parent[b] = a;
                    else continue;
                    if (!queued[s]) queued[s] = 1, work.push_back(s);
                }
        }
        // Dense numbers for the webs that something reads or writes.
        std::vector<uint32_t>& number = scratch_.web_number;
        number.assign(parent.size(), UINT32_MAX);
        std::vector<uint32_t>& web_local = scratch_.web_local;
        web_local.clear();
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
        // Each reference takes its web's number at once; too many webs, and
        // they all go back to their locals. What each instruction reads and
        // writes of the webs is for their liveness.
        std::vector<Flow>& flow = scratch_.flow;
        flow.resize(n);
        auto value_bit = [](uint32_t v) { return v < kMaxValues ? bit(v) : 0; };
        for (size_t i = 0; i < n; ++i) {
            Instr& in = instrs_[i];
            // The search is done: each instruction's state is only read here.
            uint32_t* const here = state.data() + i * nt;
            // A read no write reaches is of a dead path's value.
            auto reaching = [&](uint32_t l) {
                uint32_t t = track[l];
                return t == UINT32_MAX || here[t] == UINT32_MAX ? entry[l] : here[t];
            };
            Mask gen = 0, kill = 0;
            for (size_t k = 0; k < in.steps.size(); ++k) {
                Step& s = in.steps[k];
                for (Ref& r : s.reads) {
                    r.value = uint8_t(web(reaching(r.local), r.local));
                    gen |= value_bit(r.value) & ~kill;
                }
                if (s.write) {
                    uint32_t l = s.write->local;
                    if (track[l] != UINT32_MAX) here[track[l]] = def_id[i * 2 + k];
                    s.write->value = uint8_t(web(reaching(l), l));
                    kill |= value_bit(s.write->value);
                }
            }
            flow[i].gen = gen;
            flow[i].kill = kill;
        }
        if (web_local.size() > kMaxValues) {
            for_each_ref([](Ref& r) { r.value = r.local; });
            return true;
        }
        webs_named_ = true;
        value_local_.swap(web_local);
        nvalues_ = uint32_t(value_local_.size());
        return true;
    }

    bool analyse() {
        if (value_local_.empty())
            for (uint32_t l = 0; l < nlocals_; ++l) value_local_.push_back(l);
        if (!liveness(live_in_, !webs_named_)) return false;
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
        // A local's zero read on entry is never in a parameter's slot, which
        // holds the argument there even where no run reads the argument
        // (the parameter's first values are numbered first).
        const Mask arguments = bits_below(std::min(f_.num_params, nvalues_));
        for (Mask m = entry & ~arguments; m; m &= m - 1)
            add_interference(uint32_t(std::countr_zero(m)), arguments);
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
        reemit(f_, top_level, scratch_, [](const uint32_t* words, size_t w, std::vector<uint32_t>& out) {
            Op op = Op(words[0]);
            if (op == Op::copy && words[1] == words[2]) return;
            if (op == Op::copy2 && (words[1] == words[2] || words[3] == words[4])) {
                bool first = words[1] != words[2], second = words[3] != words[4];
                if (first || second)
                    out.insert(out.end(), {uint32_t(Op::copy), first ? words[1] : words[3], first ? words[2] : words[4]});
            } else if ((op == Op::copy_br || op == Op::copy_br_loop) && words[1] == words[2]) {
                out.insert(out.end(), {uint32_t(op == Op::copy_br ? Op::br : Op::br_loop), words[3]});
            } else {
                append_words(out, words, w);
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
            std::vector<uint32_t>& words = scratch_.sink_words;
            words.clear();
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
            relink_.push_back(uint32_t(j));
            return true;
        }
    }

    // Whether the move of step `k` at instruction `c` meets its source's
    // value. Instructions that write the destination again, or the source
    // before the move, are left to the full analysis.
    bool move_meets(uint32_t c, size_t k) {
        const Instr& move = instrs_[c];
        const uint32_t dst = move.steps[k].write->local, src = move.steps[k].reads[0].local;
        if (dst == src) return false;
        for (size_t other = 0; other < move.steps.size(); ++other)
            if (const auto& w = move.steps[other].write;
                other != k && w && (w->local == dst || (other < k && w->local == src)))
                return false;
        const LocalWebs d = local_webs(dst), s = local_webs(src);
        reach_work_ += instrs_.size();
        if (reach_work_ > kReachWorkPerInstr * instrs_.size()) return false;
        // The webs of the move's write and of the value it reads.
        const uint32_t dst_web = d.web_of_write(c), src_web = s.web_reaching(c);
        if (dst_web == kNone || src_web == kNone) return false;
        // A later step writing the source's web again, as rotations do,
        // finds the move's write alive when something reads it on.
        if ((move.local_kill & bit(src)) && s.web_of_write(c) == src_web && alive_after_last_write(move, src, dst))
            return true;
        // Only the instructions writing one side can write it where the other is alive.
        for (uint32_t j : d.writes())
            if (j != c && writes_where_alive(j, d, dst_web, s, src_web)) return true;
        for (uint32_t j : s.writes())
            if (j != c && writes_where_alive(j, s, src_web, d, dst_web)) return true;
        return false;
    }

    static constexpr uint32_t kNone = UINT32_MAX;

    // The writes of one local, each with the instructions whose start it
    // reaches where the local is alive, and the webs they form: writes
    // reaching one place are one web.
    struct LocalWebs {
        const Coalescer* c;
        uint32_t local;
        size_t first, count; // in the scratch's reach lists; the entry first
        // The web of the write at instruction `j`, or of the entry, if any.
        [[nodiscard]] uint32_t web_of_write(uint32_t j) const {
            for (size_t w = 0; w < count; ++w)
                if (c->scratch_.reach_defs[first + w] == j) return c->web_root(first + w);
            return kNone;
        }
        // The instructions writing the local, in order.
        [[nodiscard]] std::span<const uint32_t> writes() const {
            return count == 0 ? std::span<const uint32_t>() : std::span(c->scratch_.reach_defs).subspan(first + 1, count - 1);
        }
        // The web alive where instruction `j` starts, if one is.
        [[nodiscard]] uint32_t web_reaching(uint32_t j) const {
            for (size_t w = 0; w < count; ++w)
                if (c->scratch_.reach_sets[(first + w) * c->words_ + j / 64] & bit(j % 64)) return c->web_root(first + w);
            return kNone;
        }
    };
    static constexpr uint32_t kEntry = UINT32_MAX - 1;

    // The webs of `local`, found once a function.
    LocalWebs local_webs(uint32_t local) {
        const Mask b = bit(local);
        if (webs_known_ & b) return LocalWebs{this, local, webs_first_[local], webs_count_[local]};
        std::vector<uint32_t>& defs = scratch_.reach_defs;
        std::vector<uint32_t>& root = scratch_.reach_root;
        std::vector<Mask>& sets = scratch_.reach_sets;
        const size_t first = defs.size();
        // The entry first, then each instruction writing the local.
        defs.push_back(kEntry);
        // Read once: `defs` could be the list's own words for all the compiler knows.
        const Instr* const instrs = instrs_.data();
        const uint32_t n = uint32_t(instrs_.size());
        for (uint32_t j = 0; j < n; ++j)
            if (instrs[j].local_kill & b) defs.push_back(j);
        const size_t end = defs.size();
        // Each write spreads over the function and meets every other write:
        // past the budget the full analysis costs less, and says the same.
        reach_work_ += (end - first) * (n + (end - first) * words_);
        if (reach_work_ > kReachWorkPerInstr * n) {
            defs.resize(first);
            return LocalWebs{this, local, first, 0};
        }
        root.resize(end);
        sets.resize(end * words_, 0);
        for (size_t x = first; x < end; ++x) {
            root[x] = uint32_t(x);
            Mask* set = sets.data() + x * words_;
            if (x > first) {
                spread(defs[x], b, set);
            } else {
                // The entry's values are where the first instruction starts.
                if (locals_live_[0] & b) set[0] |= 1;
                if (!(instrs_[0].local_kill & b)) spread(0, b, set);
            }
        }
        for (size_t x = first; x < end; ++x)
            for (size_t y = x + 1; y < end; ++y)
                for (size_t w = 0; w < words_; ++w)
                    if (sets[x * words_ + w] & sets[y * words_ + w]) {
                        root[web_root(y)] = web_root(x);
                        break;
                    }
        webs_known_ |= b;
        webs_first_[local] = first;
        webs_count_[local] = end - first;
        return LocalWebs{this, local, first, end - first};
    }

    uint32_t web_root(size_t def) const {
        const std::vector<uint32_t>& root = scratch_.reach_root;
        while (root[def] != def) def = root[def];
        return uint32_t(def);
    }

    // Marks in `set` each instruction whose start the value of the local
    // (bit `b`) at the end of `from` reaches alive, stopping at its writes.
    void spread(uint32_t from, Mask b, Mask* set) {
        // Each instruction is queued once at most: the queue has room for all.
        uint32_t* const queue = scratch_.reach_queue.data();
        size_t head = 0, tail = 0;
        auto next = [&](uint32_t i) {
            for (uint32_t s : successors(instrs_[i]))
                if ((locals_live_[s] & b) && !(set[s / 64] & bit(s % 64))) set[s / 64] |= bit(s % 64), queue[tail++] = s;
        };
        next(from);
        while (head < tail)
            if (const uint32_t q = queue[head++]; !(instrs_[q].local_kill & b)) next(q);
    }

    // Whether instruction `j` writes `one`'s web `one_web` last where
    // `other`'s web `other_web` is alive after that write and written by
    // nothing else in `j`: analyse() then has the two interfere.
    bool writes_where_alive(uint32_t j, const LocalWebs& one, uint32_t one_web, const LocalWebs& other,
                            uint32_t other_web) const {
        const Instr& in = instrs_[j];
        if (!(in.local_kill & bit(one.local)) || (in.local_kill & bit(other.local)) ||
            one.web_of_write(j) != one_web || other.web_reaching(j) != other_web)
            return false;
        return alive_after_last_write(in, one.local, other.local);
    }

    // Whether `other` is alive after the last step of `in` that writes
    // `local`, as a value that step does not copy.
    bool alive_after_last_write(const Instr& in, uint32_t local, uint32_t other) const {
        Mask live = live_out(in, locals_live_);
        for (size_t k = in.steps.size(); k-- > 0;) {
            const Step& s = in.steps[k];
            if (s.write && s.write->local == local) return (live & bit(other)) && !(s.copy && s.reads[0].local == other);
            if (s.write) live &= ~bit(s.write->local);
            for (const Ref& r : s.reads) live |= bit(r.local);
        }
        return false;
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
        Few<uint32_t, kMaxValues> groups;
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

    std::vector<uint32_t>& relink_;  // the instructions whose targets sinking changed
    std::vector<Mask>& locals_live_; // where each local is alive, each its own value
    bool locals_live_known_ = false;
    // moves_meet()'s: the words of each set of instructions, and where the
    // webs of each local it has looked at are in the scratch's reach lists.
    size_t words_ = 0;
    Mask webs_known_ = 0;
    // The work moves_meet() has spent, in instructions visited, and what it
    // may spend per instruction of the function.
    size_t reach_work_ = 0;
    static constexpr size_t kReachWorkPerInstr = 64;
    size_t webs_first_[kMaxValues], webs_count_[kMaxValues];
    std::vector<uint32_t>& value_local_; // the local each value belongs to
    bool webs_named_ = false;            // values are webs, else each its local
    std::vector<uint32_t>& pin_;         // the slot a value must keep, if any
    std::vector<Mask>& live_in_;
    std::vector<Mask>& interferes_;
    // Per value or group: join() and assign_slots() set each before reading it.
    uint32_t parent_[kMaxValues];
    Mask members_[kMaxValues];
    Mask neighbours_[kMaxValues];
    uint32_t group_pin_[kMaxValues];
    uint32_t slot_[kMaxValues];
};

} // namespace

void coalesce_locals(CompiledFunc& f, uint32_t nlocals, std::vector<uint32_t>& top_level, Scratch& scratch) {
    Coalescer c(f, nlocals, scratch);
    if (c.decode() && c.sink_moves(top_level) && c.locals_alive() && !c.moves_meet() && c.split() && c.analyse() &&
        c.join())
        c.rewrite(top_level);
}

} // namespace wasm::detail
