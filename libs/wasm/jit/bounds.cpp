#include "wasm/jit/bounds.hpp"

#include "wasm/code.hpp"

#include <algorithm>
#include <memory>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace wasm::jit {

namespace {

constexpr uint64_t kMax32 = UINT32_MAX;

// A value of a slot from the code: how one op writes it.
struct Write {
    enum Kind : uint8_t { Unknown, Const, Copy, Add, AddImm, ShlImm, MulImm, AndImm, ShrImm, Bool, Step };
    uint32_t pos = 0;
    uint32_t slot = 0;
    Kind kind = Unknown;
    uint32_t a = 0, b = 0; // slots read
    uint32_t imm = 0;      // the constant, or a step's step
    uint32_t limit = 0;    // a step's
    uint32_t target = 0;   // a step's way back
    bool below = false;    // a step going on while below its limit, not until it equals it
    // A step made of a test and an add: the `br_i32_ne_imm` (not 0) that
    // leaves the loop at the limit, and the position past the `br` back.
    uint32_t test = 0, back_end = 0;
};

// A loop: its head and the position past its one way back.
struct Loop {
    uint32_t head, end;
};

uint64_t sum(uint64_t x, uint64_t y) { return x > kMax32 || y > kMax32 || x + y > kMax32 ? kUnbounded : x + y; }

class Bounds {
public:
    explicit Bounds(const CompiledFunc& f) : f_(f), code_(f.code) {}

    // The bounds of each slot whatever the position; false when the code is not whole.
    bool run() {
        const size_t slots = f_.frame_size;
        hi_.assign(slots, kUnbounded);
        if (!scan()) return false;
        of_slot_.assign(slots, {});
        for (size_t i = 0; i < writes_.size(); ++i)
            if (writes_[i].slot < slots) of_slot_[writes_[i].slot].push_back(uint32_t(i));
        // From nothing up, each round taking every write's bound of the
        // last: a bound still growing after a dozen rounds is none, which
        // the slots it grows from then take on.
        find_tested_steps();
        hi_.assign(slots, 0);
        for (uint32_t s = 0; s < std::min<size_t>(slots, f_.num_params); ++s) hi_[s] = kUnbounded;
        for (uint32_t s = 0; s < slots; ++s)
            if (s >= f_.num_params && !zeroed(s) && of_slot_[s].empty()) hi_[s] = kUnbounded; // a constant slot
        for (size_t round = 0; round < 12 + slots + 1; ++round) {
            bool changed = false;
            for (uint32_t s = uint32_t(std::min<size_t>(slots, f_.num_params)); s < slots; ++s) {
                if (hi_[s] == kUnbounded) continue;
                uint64_t hi = 0;
                for (uint32_t w : of_slot_[s]) hi = std::max(hi, bound(writes_[w], kDeepest));
                if (hi != hi_[s]) hi_[s] = round >= 12 ? kUnbounded : hi, changed = true;
            }
            if (!changed) return true;
        }
        hi_.assign(slots, kUnbounded);
        return true;
    }

    // The most `slot` holds as the op at `pos` starts: from the writes that
    // reach it, a few joins back, and else from the bound of every write.
    uint64_t at(uint32_t slot, uint32_t pos) const {
        const auto i = std::ranges::lower_bound(ops_, pos);
        if (i == ops_.end() || *i != pos || slot >= hi_.size()) return kUnbounded;
        budget_ = kBudget;
        return before(slot, size_t(i - ops_.begin()), 0);
    }

private:
    bool zeroed(uint32_t s) const { return s >= f_.num_params && s < f_.num_params + f_.num_zeroed; }

    // Every op's writes, the branch targets and the loops.
    bool scan() {
        const uint32_t* c = code_.data();
        const size_t n = code_.size();
        size_t pos = 0;
        while (pos < n) {
            const size_t w = op_width(c, pos, n);
            if (w == 0) return false;
            const Op op = Op(c[pos]);
            const OpShape& shape = kOpShapes[size_t(op)];
            const auto target = [&](size_t k) {
                const int64_t to = branch_target(c, pos, k);
                if (to < 1 || size_t(to) >= n) return;
                targets_.emplace_back(uint32_t(to), uint32_t(pos));
                if (size_t(to) <= pos) loops_.push_back({uint32_t(to), uint32_t(pos + w)});
            };
            for (size_t i = 0; i < shape.ntargets; ++i) target(pos + shape.targets[i]);
            if (shape.table)
                for (size_t k = pos + shape.table + 1, last = k + c[pos + shape.table]; k <= last; ++k) target(k);
            ops_.push_back(uint32_t(pos));
            first_write_.push_back(uint32_t(writes_.size()));
            note_writes(op, uint32_t(pos));
            pos += w;
        }
        first_write_.push_back(uint32_t(writes_.size()));
        for (size_t i = 0; i < writes_.size(); ++i)
            if (writes_[i].kind == Write::Step) steps_.emplace_back(writes_[i].target, uint32_t(i));
        std::ranges::sort(steps_);
        std::ranges::sort(targets_);
        labels_.assign(n + 1, 0);
        for (const auto& t : targets_) labels_[t.first] = 1;
        std::ranges::sort(loops_, {}, &Loop::head);
        return true;
    }

    void add(Write w) { writes_.push_back(w); }

    // A loop clang turned around: its head runs straight to a test that
    // leaves at the limit (`br_i32_ne_imm` on to a block of its own, else
    // out), and that block adds the step and branches back. The add is then
    // the loop's step, as a `step_imm_ne` would be: from the head to the
    // test no way comes in and no op writes the slot, and the block is
    // entered only from the test and writes the slot only in the add.
    void find_tested_steps() {
        const uint32_t* c = code_.data();
        const size_t n = code_.size();
        for (Write& w : writes_) {
            if (w.kind != Write::AddImm || w.a != w.slot || w.imm == 0 || w.imm > uint32_t(INT32_MAX)) continue;
            const size_t back = w.pos + whole_width(c, w.pos);
            if (back >= n || Op(c[back]) != Op::br) continue;
            const int64_t head = branch_target(c, back, back + 1);
            if (head < 1 || head >= int64_t(w.pos)) continue;
            // The first branch from the head on is the test.
            size_t i = index_of(uint32_t(head));
            for (; i < ops_.size() && ops_[i] < w.pos && !op_branches(Op(c[ops_[i]])); ++i)
                if ((ops_[i] != uint32_t(head) && labels_[ops_[i]]) || ends_flow(Op(c[ops_[i]])) ||
                    write_of(i, w.slot))
                    break;
            if (i >= ops_.size() || ops_[i] >= w.pos || labels_[ops_[i]]) continue;
            const uint32_t test = ops_[i];
            const std::string_view name = kOpInfo[c[test]].name;
            if ((name != "br_i32_ne_imm" && name != "br_i32_ne_imm_fuel") || c[test + 1] != w.slot) continue;
            const int64_t block = branch_target(c, test, test + 3);
            if (block <= int64_t(test) || block > int64_t(w.pos)) continue;
            const size_t first = index_of(uint32_t(block));
            if (first == 0 || first >= ops_.size() || ops_[first] != uint32_t(block) ||
                !ends_flow(Op(c[ops_[first - 1]])))
                continue;
            const auto ways =
                std::ranges::equal_range(targets_, uint32_t(block), {}, &std::pair<uint32_t, uint32_t>::first);
            if (ways.size() != 1 || ways.begin()->second != test) continue;
            bool plain = true;
            for (size_t k = first; k < ops_.size() && ops_[k] < w.pos && plain; ++k)
                plain = (k == first || !labels_[ops_[k]]) && !write_of(k, w.slot);
            if (!plain || labels_[w.pos] || labels_[back]) continue;
            w.kind = Write::Step;
            w.limit = c[test + 2];
            w.target = uint32_t(head);
            w.test = test;
            w.back_end = uint32_t(back + whole_width(c, back));
        }
    }

    void note_writes(Op op, uint32_t pos) {
        const uint32_t* o = code_.data() + pos;
        const auto simple = [&](Write::Kind kind) { add({pos, o[1], kind, o[2], o[3], o[3]}); };
        switch (op) {
        case Op::const32: add({pos, o[1], Write::Const, 0, 0, o[2]}); return;
        case Op::copy: simple(Write::Copy); return;
        case Op::copy2: add({pos, o[1], Write::Copy, o[2]}), add({pos, o[3], Write::Copy, o[4]}); return;
        case Op::i32_add: simple(Write::Add); return;
        case Op::i32_add_imm: simple(Write::AddImm); return;
        case Op::i32_shl_imm: simple(Write::ShlImm); return;
        case Op::i32_mul_imm: simple(Write::MulImm); return;
        case Op::i32_and_imm: simple(Write::AndImm); return;
        case Op::i32_shr_u_imm: simple(Write::ShrImm); return;
        case Op::i32_eqz:
        case Op::i32_eq:
        case Op::i32_ne:
        case Op::i32_lt_s:
        case Op::i32_lt_u:
        case Op::i32_gt_s:
        case Op::i32_gt_u:
        case Op::i32_le_s:
        case Op::i32_le_u:
        case Op::i32_ge_s:
        case Op::i32_ge_u:
        case Op::i32_eq_imm:
        case Op::i32_ne_imm:
        case Op::i32_lt_s_imm:
        case Op::i32_lt_u_imm:
        case Op::i32_gt_s_imm:
        case Op::i32_gt_u_imm:
        case Op::i32_le_s_imm:
        case Op::i32_le_u_imm:
        case Op::i32_ge_s_imm:
        case Op::i32_ge_u_imm: add({pos, o[1], Write::Bool}); return;
        // A counted loop's step and test: slot = slot + step, back while not the limit (or below it).
        case Op::step_imm_ne:
        case Op::step_imm_ne_loop:
        case Op::step_imm_ne_fuel:
        case Op::step_imm_lt_u:
        case Op::step_imm_lt_u_loop:
        case Op::step_imm_lt_u_fuel: {
            const bool below = op != Op::step_imm_ne && op != Op::step_imm_ne_loop && op != Op::step_imm_ne_fuel;
            add({pos, o[1], o[1] == o[2] ? Write::Step : Write::Unknown, o[2], 0, o[3], o[4],
                 uint32_t(branch_target(code_.data(), pos, pos + 5)), below});
            return;
        }
        // The same with a second slot stepped first, by its own constant.
        case Op::step2_imm_ne:
        case Op::step2_imm_ne_loop:
        case Op::step2_imm_lt_u:
        case Op::step2_imm_lt_u_loop: {
            const bool below = op != Op::step2_imm_ne && op != Op::step2_imm_ne_loop;
            add({pos, o[1], Write::AddImm, o[2], 0, o[3]});
            add({pos, o[4], o[4] == o[5] && o[4] != o[1] ? Write::Step : Write::Unknown, o[5], 0, o[6], o[7],
                 uint32_t(branch_target(code_.data(), pos, pos + 8)), below});
            return;
        }
        default: break;
        }
        // Any other op: whatever it writes is unknown. A call's results
        // land in the callee's frame, from its base up.
        const std::string_view layout = kOpInfo[size_t(op)].layout;
        size_t word = 1;
        for (char ch : layout) {
            if (ch == 'w') add({pos, o[word], Write::Unknown});
            if (ch == 'W') add({pos, o[word], Write::Unknown}), add({pos, o[word] + 1, Write::Unknown});
            if (ch == 'c')
                for (uint32_t s = o[word]; s < f_.frame_size; ++s) add({pos, s, Write::Unknown});
            word += ch == 'L' ? 2 : 1;
        }
    }

    uint64_t hi(uint32_t slot) const { return slot < hi_.size() ? hi_[slot] : kUnbounded; }

    // Whether a branch lands in (from, to]: a way in that skips what lies before.
    bool entered_within(uint32_t from, uint32_t to) const {
        const auto at = std::ranges::upper_bound(targets_, std::pair{from, UINT32_MAX});
        return at != targets_.end() && at->first <= to;
    }
    // Whether the one branch to a loop's head is its way back.
    bool entered_at_head_only(const Loop& l) const {
        auto at = std::ranges::lower_bound(targets_, std::pair{l.head, 0u});
        size_t n = 0;
        for (; at != targets_.end() && at->first == l.head; ++at, ++n)
            if (at->second < l.head || at->second >= l.end) return false;
        return n == 1;
    }
    // The write to `slot` last before `pos` with no way in between, or none.
    std::optional<Write> last_before(uint32_t slot, uint32_t pos) const {
        const Write* found = nullptr;
        for (uint32_t w : of_slot_[slot])
            if (writes_[w].pos < pos && (!found || writes_[w].pos > found->pos)) found = &writes_[w];
        if (!found || entered_within(found->pos, pos - 1)) return std::nullopt;
        return *found;
    }
    // The constant `slot` is set to on every way into loop `l`: a constant
    // write before its head with no way in between, or the function's
    // start for a zeroed local none writes before.
    std::optional<uint32_t> set_on_way_in(uint32_t slot, const Loop& l) const {
        if (!entered_at_head_only(l)) return std::nullopt;
        if (auto w = last_before(slot, l.head)) {
            if (w->kind != Write::Const || entered_within(w->pos, l.head - 1)) return std::nullopt;
            return w->imm;
        }
        const bool written_before = std::ranges::any_of(of_slot_[slot], [&](uint32_t w) { return writes_[w].pos < l.head; });
        if (written_before || !zeroed(slot) || entered_within(0, l.head - 1)) return std::nullopt;
        return 0u;
    }
    // The loop whose way back is the step at `pos`.
    const Loop* loop_closed_at(uint32_t pos, uint32_t head) const {
        for (const Loop& l : loops_)
            if (l.head == head && l.end > pos && l.head <= pos) return &l;
        return nullptr;
    }
    // The innermost loop holding `pos`, when no other loop inside it holds it too.
    const Loop* innermost(uint32_t pos) const {
        const Loop* in = nullptr;
        for (const Loop& l : loops_)
            if (l.head <= pos && pos < l.end && (!in || (l.head >= in->head && l.end <= in->end))) in = &l;
        return in;
    }
    // Writes of `slot` inside loop `l` other than the one at `pos`.
    bool written_in(uint32_t slot, const Loop& l, uint32_t pos) const {
        return std::ranges::any_of(of_slot_[slot], [&](uint32_t w) {
            return writes_[w].pos != pos && writes_[w].pos >= l.head && writes_[w].pos < l.end;
        });
    }

    // The most a step's loop turns from its way in, and the most its slot holds.
    struct Counted {
        uint64_t turns, hi;
    };
    std::optional<Counted> counted(const Write& w) const {
        const int32_t step = int32_t(w.imm);
        if (step <= 0 || w.limit > uint32_t(INT32_MAX)) return std::nullopt;
        // A tested step's loop was made sure of as it was found.
        const Loop tested{w.target, w.back_end};
        const Loop* l = w.test ? &tested : loop_closed_at(w.pos, w.target);
        if (!w.test && (!l || l->end != w.pos + whole_width(code_.data(), w.pos) || written_in(w.slot, *l, w.pos)))
            return std::nullopt;
        const auto start = set_on_way_in(w.slot, *l);
        if (!start || *start > w.limit) return std::nullopt;
        const uint64_t apart = w.limit - *start;
        if (w.below) return Counted{apart / uint64_t(step) + 1, uint64_t(w.limit) + uint64_t(step) - 1};
        // Set to the limit, or off its steps, it would go on past 4 GiB.
        if (apart == 0 || apart % uint64_t(step) != 0) return std::nullopt;
        return Counted{apart / uint64_t(step), w.limit};
    }

    // A slot stepped by a constant once a turn of the loop holding the
    // step (none inside it holds it), set to a constant on its way in.
    uint64_t stepped_once_a_turn(const Write& w) const {
        const Loop* l = innermost(w.pos);
        if (!l || written_in(w.slot, *l, w.pos)) return kUnbounded;
        // The loop's one way back is a counted step of another slot.
        const Write* closing = nullptr;
        for (auto at = std::ranges::lower_bound(steps_, std::pair{l->head, 0u}); at != steps_.end() && at->first == l->head;
             ++at)
            if (const Write& x = writes_[at->second]; x.pos + whole_width(code_.data(), x.pos) == l->end) closing = &x;
        if (!closing || closing->slot == w.slot) return kUnbounded;
        const auto turns = counted(*closing);
        const auto start = set_on_way_in(w.slot, *l);
        if (!turns || !start || turns->turns > kMax32) return kUnbounded;
        const uint64_t grown = uint64_t(w.imm) * turns->turns;
        return grown > kMax32 ? kUnbounded : sum(*start, grown);
    }

    // The write of op `i` to `slot`, if it makes one.
    const Write* write_of(size_t i, uint32_t slot) const {
        for (uint32_t k = first_write_[i]; k < first_write_[i + 1]; ++k)
            if (writes_[k].slot == slot) return &writes_[k];
        return nullptr;
    }
    size_t index_of(uint32_t pos) const { return size_t(std::ranges::lower_bound(ops_, pos) - ops_.begin()); }

    // The most `slot` holds as op `i` starts, `depth` joins in.
    uint64_t before(uint32_t slot, size_t i, int depth) const {
        if (depth > kDeepest || budget_ == 0) return hi(slot);
        --budget_;
        for (size_t j = i;;) {
            if (j == 0) return slot < f_.num_params ? kUnbounded : zeroed(slot) ? 0 : hi(slot);
            if (labels_[ops_[j]]) {
                // Back at a join being worked out with no write on the way:
                // the way round only passes its value on, which adds nothing.
                for (const Joining& open : joining_)
                    if (open.slot == slot && open.at == j) return open.bounds == bounds_open_ ? 0 : hi(slot);
                return joined(slot, j, depth + 1);
            }
            --j;
            if (const Write* w = write_of(j, slot)) return bound(*w, depth);
        }
    }
    // The same at a way in: the most over the ops leading there.
    uint64_t joined(uint32_t slot, size_t j, int depth) const {
        if (depth > kDeepest) return hi(slot);
        joining_.push_back({slot, j, bounds_open_});
        struct Pop {
            std::vector<Joining>& v;
            ~Pop() { v.pop_back(); }
        } pop{joining_};
        uint64_t most = 0;
        const auto after = [&](size_t k) {
            const Write* w = write_of(k, slot);
            return w ? bound(*w, depth) : before(slot, k, depth);
        };
        if (!ends_flow(Op(code_[ops_[j - 1]]))) most = after(j - 1);
        for (auto t = std::ranges::lower_bound(targets_, std::pair{ops_[j], 0u});
             t != targets_.end() && t->first == ops_[j] && most != kUnbounded; ++t)
            most = std::max(most, after(index_of(t->second)));
        return most;
    }

    uint64_t bound(const Write& w, int depth) const {
        ++bounds_open_;
        const uint64_t most = write_bound(w, depth);
        --bounds_open_;
        return most;
    }
    uint64_t write_bound(const Write& w, int depth) const {
        const auto read = [&](uint32_t slot) {
            return depth >= kDeepest ? hi(slot) : before(slot, index_of(w.pos), depth);
        };
        switch (w.kind) {
        case Write::Unknown: return kUnbounded;
        case Write::Const: return w.imm;
        case Write::Copy: return read(w.a);
        case Write::Add: return sum(read(w.a), read(w.b));
        case Write::AddImm:
            if (w.imm > uint32_t(INT32_MAX)) return kUnbounded;
            if (w.a != w.slot) return sum(read(w.a), w.imm);
            // slot += constant: on what the slot held, or once a turn of a
            // counted loop. Whatever the position, only a write before it with
            // no way in between tells what it held: the rounds of `run` would
            // climb a step at a time.
            if (depth >= kDeepest) {
                const uint64_t turns = stepped_once_a_turn(w);
                if (auto b = last_before(w.slot, w.pos); b && b->kind != Write::AddImm && b->kind != Write::Step)
                    return std::min(turns, sum(bound(*b, depth), w.imm));
                return turns;
            }
            return std::min(sum(read(w.slot), w.imm), stepped_once_a_turn(w));
        case Write::ShlImm: {
            const uint64_t x = read(w.a);
            const uint32_t by = w.imm & 31;
            return x > kMax32 || (x << by) > kMax32 ? kUnbounded : x << by;
        }
        case Write::MulImm: {
            const uint64_t x = read(w.a);
            return x > kMax32 || x * w.imm > kMax32 ? kUnbounded : x * w.imm;
        }
        case Write::AndImm: return std::min<uint64_t>(read(w.a), w.imm);
        case Write::ShrImm: return std::min<uint64_t>(read(w.a), kMax32) >> (w.imm & 31);
        case Write::Bool: return 1;
        case Write::Step: {
            const auto c = counted(w);
            return c ? c->hi : kUnbounded;
        }
        }
        return kUnbounded;
    }

    // How far back through joins a bound looks, and how many blocks in all.
    static constexpr int kDeepest = 4;
    static constexpr int kBudget = 256;

    const CompiledFunc& f_;
    const std::vector<uint32_t>& code_;
    std::vector<Write> writes_;
    std::vector<std::vector<uint32_t>> of_slot_;
    std::vector<std::pair<uint32_t, uint32_t>> targets_; // (target, branch), sorted
    std::vector<Loop> loops_;
    std::vector<std::pair<uint32_t, uint32_t>> steps_; // (target, write) of each counted step, sorted
    std::vector<uint32_t> ops_, first_write_; // each op's position, and its first write's index
    std::vector<uint8_t> labels_;             // per position: a branch lands there
    std::vector<uint64_t> hi_;
    mutable int budget_ = 0;
    // The joins being worked out, innermost last, and how many writes'
    // bounds were open as each began.
    struct Joining {
        uint32_t slot;
        size_t at;
        int bounds;
    };
    mutable std::vector<Joining> joining_;
    mutable int bounds_open_ = 0;
};

} // namespace

struct SlotBounds::Impl : Bounds {
    using Bounds::Bounds;
};

SlotBounds::SlotBounds(const CompiledFunc& f) : m_impl(std::make_unique<Impl>(f)) {
    if (!m_impl->run()) m_impl.reset();
}
SlotBounds::~SlotBounds() = default;
SlotBounds::SlotBounds(SlotBounds&&) noexcept = default;
SlotBounds& SlotBounds::operator=(SlotBounds&&) noexcept = default;

uint64_t SlotBounds::at(uint32_t slot, uint32_t pos) const { return m_impl ? m_impl->at(slot, pos) : kUnbounded; }

} // namespace wasm::jit
