#include "wasm/jit/pins.hpp"

#include "wasm/code.hpp"
#include "wasm/jit/float_pins.hpp"
#include "wasm/jit/runtime.hpp"
#include "wasm/module.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <span>
#include <string_view>
#include <type_traits>

namespace wasm::jit {

namespace {

// A use inside a loop counts as this many outside it, per level.
constexpr uint64_t kLoopWeight = 8;
constexpr uint32_t kMaxLoopDepth = 6;
// Keeping a slot costs its save, load and restore on every call.
constexpr uint64_t kPinCost = 3;

// Ops that read the run's state, which a function pinning r14 loads first;
// a call puts it back in r14 for the callee, and takes the slot back after.
// A call does the same with rbx, the top call record, which C++ helpers
// read too.
uint64_t state_reads(Op op) {
    switch (op) {
    case Op::global_get:
    case Op::global_set:
    case Op::global_get128:
    case Op::global_set128:
    case Op::memory_size:
    case Op::epoch: return 1;
    case Op::call:
    case Op::call_fuel:
    case Op::call_local:
    case Op::call_local_fuel:
    case Op::call_self:
    case Op::call_self_fuel:
    case Op::call_self_add_imm:
    case Op::call_self_add_imm_fuel: return 3;
    default: return 0;
    }
}

// Whether the op's machine code may write rdx, the scratch register
// metered code lends a slot where no op does (see choose_pins): a dot
// product's loop and the v128 ops. Calls, C++ helpers and divisions write
// it too, but the code writes the slot there out before them and takes it
// back after. An op this list misses makes the function compile again
// without rdx (FunctionCompiler::spare_rdx).
bool writes_rdx(Op op) {
    if (op == Op::f64_dot2_loop) return true;
    // A v128's slots.
    return std::string_view(kOpInfo[size_t(op)].layout).find_first_of("WR") != std::string_view::npos;
}

// Whether the op's code writes a slot in rdx out and takes it back: a
// division and a compiled callee take rdx for their own.
bool saves_rdx(Op op) {
    const std::string_view name = kOpInfo[size_t(op)].name;
    return (name.starts_with("call") && op != Op::call_indirect) || divides(op);
}

// What choose_pins looks at in each op, read off its layout and the
// compiler's rules once: the operands that name slots ('r', 'w', 'R', 'W'),
// the callee's function or type ('f', 'y') and the base of the values passed
// to it ('c'), in layout order, each with whether the code takes it from an
// xmm register as it is; whether the op runs in C++, and whether it computes
// on floats. A table comes last in a layout, so every word counted here is
// at a fixed place.
struct PinOperand {
    uint8_t word;
    char kind;
    bool xmm;
};
struct PinOp {
    uint8_t n = 0;
    bool slow = false, arith = false;
    // What the op costs a function that pins r14 (reads of the run's state)
    // or rbx (of the top call record).
    uint8_t state_reads = 0, record_reads = 0;
    // Whether any operand is other than a scalar slot: most ops name only those.
    bool others = false;
    // Whether the op runs in C++ or reads the state or the call record: few do.
    bool rare = false;
    // Whether the op writes one slot, its first operand.
    bool writes_first = false;
    bool rdx = false;       // its code may write rdx (writes_rdx)
    bool saves_rdx = false; // or writes a slot there out around its code (saves_rdx)
    std::array<PinOperand, 12> at{};
};
using PinOps = std::array<PinOp, size_t(Op::count_)>;
const PinOps& pin_ops() {
    static const PinOps table = [] {
        PinOps t{};
        for (size_t i = 0; i < t.size(); ++i) {
            const Op op = Op(i);
            PinOp& p = t[i];
            p.slow = runs_slow(uint32_t(op)) || op == Op::call_indirect;
            p.arith = float_arith(op);
            p.state_reads = uint8_t(state_reads(op));
            p.record_reads = p.state_reads == 3 ? 3 : p.slow ? 1 : 0;
            uint8_t k = 1;
            for (char c : kOpInfo[i].layout) {
                if (std::string_view("rwRWfyc").find(c) != std::string_view::npos) {
                    const bool scalar = c == 'r' || c == 'w';
                    p.at[p.n++] = PinOperand{k, c, scalar && xmm_operand(op, k)};
                    p.others |= !scalar;
                }
                k += c == 'L' ? 2 : 1;
            }
            p.rare = p.slow || p.state_reads != 0 || p.record_reads != 0;
            p.rdx = writes_rdx(op);
            p.saves_rdx = saves_rdx(op);
            p.writes_first = p.n > 0 && p.at[0].kind == 'w' &&
                             std::none_of(p.at.begin() + 1, p.at.begin() + p.n, [](const PinOperand& o) { return o.kind == 'w'; });
        }
        return t;
    }();
    return table;
}

// The ops the counting walk takes on its quick way, each in one word: those
// naming scalar slots alone, at most four, of a fixed width, neither
// running in C++ nor reading the run's state, and computing on no float.
// The rest take the long way.
struct QuickOp {
    uint8_t width = 0; // 0: the long way
    uint8_t n = 0;
    uint8_t flags = 0; // and bit 4 + k: operand k is written
    uint8_t xmm = 0;   // bit k: operand k is taken from an xmm register as it is
    std::array<uint8_t, 4> word{};
};
static_assert(sizeof(QuickOp) == 8);
constexpr uint8_t kWritesFirst = 1, kWritesRdx = 2, kSavesRdx = 4, kFirstWrite = 16;
using QuickOps = std::array<QuickOp, size_t(Op::count_)>;
const QuickOps& quick_ops() {
    static const QuickOps table = [] {
        QuickOps t{};
        const PinOps& ops = pin_ops();
        for (size_t i = 0; i < t.size(); ++i) {
            const PinOp& p = ops[i];
            if (p.rare || p.others || p.arith || p.n > 4 || kFixedWidths[i] == 0) continue;
            QuickOp& q = t[i];
            q.width = kFixedWidths[i];
            q.n = p.n;
            q.flags = uint8_t((p.writes_first ? kWritesFirst : 0) | (p.rdx ? kWritesRdx : 0) |
                              (p.saves_rdx ? kSavesRdx : 0));
            for (size_t k = 0; k < p.n; ++k) {
                q.word[k] = p.at[k].word;
                q.xmm |= uint8_t(p.at[k].xmm ? 1u << k : 0u);
                q.flags |= uint8_t(p.at[k].kind == 'w' ? kFirstWrite << k : 0u);
            }
        }
        return t;
    }();
    return table;
}

// The loops, as the runs of code inside them: where each run starts and
// where it stops, each list sorted. A loop is its head and the code from
// which a way leads back to it without passing the head, so code the span of
// a back edge holds that only leaves (a cold block that prints and returns,
// the function's end a rotated loop's last jump back lies past) is not in
// it. Most functions have few loops, so they are listed rather than marked
// at every position.
// Also where the ops stop being whole, if they do before the end, and
// whether a float op computes on any slot.
struct Loops {
    std::vector<uint32_t>& starts;
    std::vector<uint32_t>& ends;
    size_t whole = 0;
    // Each backward branch's [target, past the branch), in code order.
    std::vector<std::pair<uint32_t, uint32_t>>& spans;
    bool arith = false;
};

// What finding the loops reads of each op in one byte: its width when it
// has neither a table nor a branch target and goes on to the next op (else
// 0), and whether it computes on floats.
constexpr uint8_t kStepWidth = 0x7f, kStepArith = 0x80;
constexpr size_t kWidest = std::ranges::max(kFixedWidths);
static_assert(kWidest <= kStepWidth);
using Steps = std::array<uint8_t, size_t(Op::count_)>;
const Steps& steps() {
    static const Steps table = [] {
        Steps t{};
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = uint8_t((kHasTargets[i] || ends_flow(Op(i)) ? 0 : kFixedWidths[i]) |
                           (float_arith(Op(i)) ? kStepArith : 0));
        return t;
    }();
    return table;
}

// Each loop's body, from the blocks of whole code between branches and
// their targets: the head's block and those from which a way leads to a
// branch back to the head without passing it.
void find_bodies(const uint32_t* c, Loops& loops, PinScratch& s) {
    const uint32_t whole = uint32_t(loops.whole);
    std::vector<uint32_t>& bounds = s.block_starts;
    bounds.clear();
    bounds.push_back(1);
    bounds.push_back(whole);
    for (const auto& [at, to] : s.branches) {
        bounds.push_back(at + uint32_t(whole_width(c, at)));
        if (to < whole) bounds.push_back(to);
    }
    for (uint32_t at : s.stops) bounds.push_back(at + uint32_t(whole_width(c, at)));
    std::ranges::sort(bounds);
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    while (bounds.size() > 1 && bounds.back() > whole) bounds.pop_back();
    const size_t nblocks = bounds.size() - 1;
    // Each position's block, filled in once: looking each up costs more.
    std::vector<uint32_t>& block_at = s.block_at;
    block_at.resize(whole);
    for (uint32_t b = 0; b < nblocks; ++b)
        std::fill(block_at.begin() + bounds[b], block_at.begin() + bounds[b + 1], b);
    const auto block_of = [&](uint32_t pos) { return block_at[pos]; };
    // Each block's edges, as (to, from), then those into each block as one list.
    std::vector<std::pair<uint32_t, uint32_t>>& edges = s.block_edges;
    edges.clear();
    std::vector<uint8_t>& ends = s.block_marks; // 1: the block ends in an op the code never goes on from
    ends.assign(nblocks, 0);
    for (const auto& [at, to] : s.branches) {
        const uint32_t b = block_of(at);
        if (to < whole) edges.emplace_back(block_of(to), b);
        if (ends_flow(Op(c[at]))) ends[b] = 1;
    }
    for (uint32_t at : s.stops) ends[block_of(at)] = 1;
    for (uint32_t b = 0; b + 1 < nblocks; ++b)
        if (!ends[b]) edges.emplace_back(b + 1, b);
    // Placed by counting rather than sorted: a function has a few edges a branch.
    std::vector<uint32_t>& into = s.block_into; // froms[into[b]..into[b + 1]) go into b
    into.assign(nblocks + 1, 0);
    for (const auto& e : edges) ++into[e.first + 1];
    for (size_t b = 0; b < nblocks; ++b) into[b + 1] += into[b];
    std::vector<uint32_t>& work = s.block_work; // first each block's next place in froms
    work.assign(into.begin(), into.end() - 1);
    std::vector<uint32_t>& froms = s.block_froms;
    froms.resize(edges.size());
    for (const auto& [to, from] : edges) froms[work[to]++] = from;
    // The back edges by head, each head's loop walked once.
    std::vector<std::pair<uint32_t, uint32_t>>& back = s.back_edges;
    back.clear();
    for (const auto& [at, to] : s.branches)
        if (to <= at) back.emplace_back(to, at);
    std::ranges::sort(back);
    std::vector<uint32_t>& seen = s.block_seen; // the loop that last took each block, plus one
    seen.assign(nblocks, 0);
    std::vector<uint32_t>& body = s.block_body;
    uint32_t loop = 0;
    // Walks back from the blocks of the branches back[first, last) to their
    // head into `body`; false when a way comes in from before the head but
    // not through it.
    const auto walk = [&](uint32_t hb, size_t first, size_t last) {
        ++loop;
        work.clear();
        body.clear();
        seen[hb] = loop;
        body.push_back(hb);
        for (size_t j = first; j < last; ++j)
            if (const uint32_t b = block_of(back[j].second); seen[b] != loop)
                seen[b] = loop, body.push_back(b), work.push_back(b);
        while (!work.empty()) {
            const uint32_t b = work.back();
            work.pop_back();
            for (uint32_t e = into[b]; e < into[b + 1]; ++e)
                if (const uint32_t from = froms[e]; seen[from] != loop) {
                    if (from < hb) return false;
                    seen[from] = loop, body.push_back(from), work.push_back(from);
                }
        }
        return true;
    };
    // A pad: a copy and jump that is a block of its own, entered only by
    // branches from before the block `hb` it jumps to.
    const auto is_pad = [&](uint32_t hb, uint32_t at) {
        const uint32_t b = block_of(at);
        if (Op(c[at]) != Op::copy_br || bounds[b] != at || into[b] == into[b + 1]) return false;
        for (uint32_t e = into[b]; e < into[b + 1]; ++e)
            if (froms[e] >= hb) return false;
        return true;
    };
    std::vector<std::pair<uint32_t, uint32_t>>& gone = s.not_back;
    gone.clear();
    for (size_t i = 0; i < back.size();) {
        const uint32_t head = back[i].first;
        size_t k = i;
        for (; k < back.size() && back[k].first == head; ++k) {
        }
        const uint32_t hb = block_of(head);
        // A way in from before the head but not through it: the loop keeps
        // its span. A pad past the code makes one, where a copy sunk onto
        // the one edge of a branch that reads it jumps back to the branch's
        // target. That jump is no way back: it adds no loop, and the other
        // branches to the head keep theirs.
        if (!walk(hb, i, k)) {
            size_t kept_to = i;
            for (size_t j = i; j < k; ++j) {
                if (is_pad(hb, back[j].second)) gone.push_back(back[j]);
                else back[kept_to++] = back[j];
            }
            body.clear();
            if (kept_to != i && !walk(hb, i, kept_to)) {
                body.clear();
                const uint32_t last = back[kept_to - 1].second;
                loops.starts.push_back(head);
                loops.ends.push_back(last + uint32_t(whole_width(c, last)));
            }
        }
        // The body's blocks, each run of them in code order one stretch.
        std::ranges::sort(body);
        for (size_t j = 0; j < body.size();) {
            size_t e = j + 1;
            while (e < body.size() && body[e] == body[e - 1] + 1) ++e;
            loops.starts.push_back(bounds[body[j]]);
            loops.ends.push_back(bounds[body[e - 1] + 1]);
            j = e;
        }
        i = k;
    }
    // The loops' own registers go by the spans of the ways back alone.
    if (!gone.empty())
        std::erase_if(loops.spans, [&](const std::pair<uint32_t, uint32_t>& span) {
            return std::ranges::any_of(gone, [&](const std::pair<uint32_t, uint32_t>& g) {
                return span.first == g.first && span.second == g.second + uint32_t(whole_width(c, g.second));
            });
        });
    std::ranges::sort(loops.starts);
    std::ranges::sort(loops.ends);
}

Loops find_loops(const std::vector<uint32_t>& code, PinScratch& scratch) {
    const uint32_t* const c = code.data();
    const size_t n = code.size();
    const Steps& step = steps();
    Loops loops{scratch.loop_starts, scratch.loop_ends, 0, scratch.loop_spans};
    loops.starts.clear();
    loops.ends.clear();
    loops.spans.clear();
    scratch.branches.clear();
    scratch.stops.clear();
    uint8_t seen = 0;
    size_t pos = 1;
    // Up to `safe`, no op of a fixed width runs past the end.
    const size_t safe = n > kWidest ? n - kWidest : 0;
    while (pos < n) {
        // Ops computing on floats leave this loop too, so it need not note them.
        for (; pos < safe && c[pos] < uint32_t(Op::count_) && int8_t(step[c[pos]]) > 0; pos += step[c[pos]]) {
        }
        if (c[pos] >= uint32_t(Op::count_)) break;
        const uint8_t t = step[c[pos]];
        seen |= t;
        size_t w = t & kStepWidth;
        if (w == 0) {
            // A branch, a table of them, or an op the code never goes on from.
            const OpShape& shape = kOpShapes[c[pos]];
            w = shape.table ? op_width(c, pos, n) : pos + shape.width <= n ? shape.width : 0;
            if (w == 0) break;
            if (!kHasTargets[c[pos]]) {
                scratch.stops.push_back(uint32_t(pos));
                pos += w;
                continue;
            }
            const auto target = [&, at = pos, past = pos + w](size_t k) {
                const int64_t to = branch_target(c, at, k);
                if (to < 1 || size_t(to) >= n) return;
                scratch.branches.emplace_back(uint32_t(at), uint32_t(to));
                if (size_t(to) > at) return;
                loops.spans.emplace_back(uint32_t(to), uint32_t(past));
            };
            for (size_t i = 0; i < shape.ntargets; ++i) target(pos + shape.targets[i]);
            if (shape.table)
                for (size_t k = pos + shape.table + 1, last = k + c[pos + shape.table]; k <= last; ++k) target(k);
        } else if (pos + w > n) {
            break;
        }
        pos += w;
    }
    loops.whole = pos;
    loops.arith = (seen & kStepArith) != 0;
    scratch.branches_of = c;
    scratch.branches_whole = pos >= n;
    if (!loops.spans.empty()) find_bodies(c, loops, scratch);
    return loops;
}

// A use at each loop depth weighs kLoopWeight to the power of the depth, up to kMaxLoopDepth.
constexpr auto kDepthWeight = [] {
    std::array<uint64_t, kMaxLoopDepth + 1> w{};
    w[0] = 1;
    for (size_t d = 1; d < w.size(); ++d) w[d] = w[d - 1] * kLoopWeight;
    return w;
}();

// What the counting walk found of each slot: its uses weighed by loop
// depth, those as operands xmm registers suit, and marks.
constexpr uint8_t kFloatUsed = 1; // a float op computes on it
constexpr uint8_t kKeptOut = 2;   // a v128 keeps it out of registers
// A call passes it to its callee or takes a result in it. The xmm pins are
// written out before every call and loaded after, which passes the value
// and takes the result as they are; a general register, which the callee
// keeps, is stored before each call that passes the slot and loaded after
// each that takes a result in it, and its uses pay for those moves. The
// loops' own registers leave such slots out.
constexpr uint8_t kCallSlot = 16;
// Where the function keeps it, for the loops' choice.
constexpr uint8_t kHeld = 4;  // in one of its pins
constexpr uint8_t kFixed = 8; // in r14 or rbx, which every loop keeps
struct SlotUses {
    const uint64_t* uses;
    const uint64_t* xmm_uses;
    uint8_t* marks;
    size_t size;
};
// Whether the slot goes to an xmm register, should it go to one: a float op
// computes on it and its uses there weigh more than the others.
bool xmm_slot(uint8_t marks, uint64_t uses, uint64_t xmm_uses) {
    return (marks & kFloatUsed) && 2 * xmm_uses > uses;
}

// The N slots offered with the most uses, most first and of equal uses the
// first offered first: what sorting them all stably would put in front.
template <size_t N>
struct Best {
    // Only the first n are ever read: most functions offer few, and zeroing the rest costs more.
    std::array<uint32_t, N> slot;
    std::array<uint64_t, N> uses;
    size_t n = 0;
    void offer(uint32_t s, uint64_t u) {
        if (n == N && uses[N - 1] >= u) return;
        // Those it passes move one down, the last of a full list out.
        size_t at = n < N ? n++ : N - 1;
        for (; at > 0 && uses[at - 1] < u; --at) slot[at] = slot[at - 1], uses[at] = uses[at - 1];
        slot[at] = s;
        uses[at] = u;
    }
};

// Where a function has more slots worth a register than registers, each
// innermost loop may keep the slots it uses most, moved in from the frame
// as it is entered and back as it is left: loops apart then no longer share
// the registers. A loop takes slots in when their uses there, turn after
// turn, outweigh the moves.
constexpr size_t kRegionOps = 1024;
// Functions with more loops keep their pins throughout, which saves the time to choose.
constexpr size_t kMaxLoops = 256;
// Each slot taken in is stored and loaded as the loop is entered and left.
constexpr uint64_t kSwitchCost = 8;
// A slot uses a loop's register this often a turn, or is loaded there.
constexpr uint64_t kNewcomerUses = 3;

class RegionChooser {
public:
    RegionChooser(const std::vector<uint32_t>& code, SlotUses slots, const PinOps& ops, const QuickOps& quick,
                  std::span<const Reg> pool, Pins& out, PinScratch& scratch)
        : code_(code), slots_(slots), ops_(ops), quick_(quick), pool_(pool), out_(out), count_(scratch.count),
          loaded_(scratch.loaded), chained_(scratch.chained), touched_(scratch.touched), take_(scratch.take),
          function_pins_(scratch.function_pins), fixed_(scratch.fixed), newcomers_(scratch.newcomers),
          pins_(scratch.pins), order_(scratch.order), ends_(scratch.region_ends) {
        touched_.clear();
        fixed_.clear();
        for (Reg r : pool_) pool_regs_ |= bit(r);
    }

    // `loops` as find_loops lists them, which this sorts.
    void run(std::vector<std::pair<uint32_t, uint32_t>>& loops) {
        if (loops.empty() || loops.size() > kMaxLoops) return;
        std::ranges::sort(loops);
        function_pins_ = out_.pins;
        std::ranges::sort(function_pins_, {}, &Pin::reg);
        for (const Pin& p : function_pins_) {
            slots_.marks[p.slot] |= kHeld;
            if (!(pool_regs_ & bit(p.reg))) fixed_.push_back(p), slots_.marks[p.slot] |= kFixed;
        }
        // Each loop's choice leaves the counts at zero for the next.
        if (count_.size() < slots_.size) count_.resize(slots_.size);
        if (loaded_.size() < slots_.size) loaded_.resize(slots_.size);
        if (chained_.size() < slots_.size) chained_.resize(slots_.size);
        // Each head's loop, up to the last branch back to it.
        size_t m = 0;
        for (size_t i = 0; i < loops.size(); ++i) {
            if (m > 0 && loops[m - 1].first == loops[i].first) loops[m - 1].second = loops[i].second;
            else loops[m++] = loops[i];
        }
        loops.resize(m);
        std::vector<uint32_t>& ends = ends_;
        ends.clear();
        for (const auto& l : loops) ends.push_back(l.second);
        std::ranges::sort(ends);
        for (size_t i = 0; i < loops.size(); ++i) {
            const auto [head, end] = loops[i];
            // Innermost, and no other loop begins or ends inside: a loop
            // running across its head would change the pins every turn.
            // The heads are sorted and apart, and a loop ends past its head,
            // so the next head alone may begin inside, and any loop ending
            // inside begins before it or inside.
            if (i + 1 < loops.size() && loops[i + 1].first < end) continue;
            if (const auto e = std::ranges::upper_bound(ends, head); e != ends.end() && *e < end) continue;
            take(head, end);
        }
    }

private:
    // The loop [head, end) keeps the slots it uses most, when that pays.
    void take(uint32_t head, uint32_t end) {
        uint64_t slow = 0;
        const size_t n = code_.size();
        size_t pos = head, w = 0;
        // The slots the op before wrote: the code reads such a one from the
        // register it was stored from, so that read costs no load.
        std::array<uint32_t, 4> wrote{}, writes{};
        size_t nwrote = 0;
        const uint32_t* const c = code_.data();
        // Through pointers read once: each count stores words that could be
        // the lists' own, for all the compiler knows.
        uint64_t* const counts = count_.data();
        uint64_t* const loaded = loaded_.data();
        uint64_t* const chained = chained_.data();
        const auto count = [&](uint32_t v) {
            if (counts[v]++ == 0) touched_.push_back(v), loaded[v] = 0, chained[v] = 0;
        };
        // Most ops follow one that wrote one slot or none: a plain loop, not find's unrolled one.
        const auto loads = [&](uint32_t v) {
            for (size_t i = 0; i < nwrote; ++i)
                if (wrote[i] == v) return false;
            return true;
        };
        bool rdx_written = false;
        size_t last = head, branches = 0;
        for (size_t ops = 0; pos < end; pos += w, ++ops) {
            if (ops == kRegionOps || c[pos] >= uint32_t(Op::count_)) break;
            last = pos;
            branches += kHasTargets[c[pos]];
            // Most ops name scalar slots alone.
            if (const QuickOp q = quick_[c[pos]]; q.width != 0 && pos + q.width <= n) {
                w = q.width;
                rdx_written |= (q.flags & (kWritesRdx | kSavesRdx)) != 0;
                size_t nwrites = 0;
                for (size_t k = 0; k < q.n; ++k) {
                    const uint32_t v = c[pos + q.word[k]];
                    if (v >= slots_.size) continue;
                    count(v);
                    if (q.flags & (kFirstWrite << k)) {
                        if (nwrites < writes.size()) writes[nwrites++] = v;
                    } else if (loads(v)) {
                        ++loaded[v];
                    } else {
                        ++chained[v];
                    }
                }
                wrote = writes;
                nwrote = nwrites;
                continue;
            }
            w = op_width(c, pos, n);
            if (w == 0) break;
            const PinOp& op = ops_[code_[pos]];
            slow += op.slow;
            rdx_written |= op.rdx || op.saves_rdx;
            size_t nwrites = 0;
            for (size_t k = 0; k < op.n; ++k) {
                const PinOperand operand = op.at[k];
                if (operand.kind != 'r' && operand.kind != 'w') continue;
                const size_t at = pos + operand.word;
                const uint32_t v = at < n ? code_[at] : UINT32_MAX;
                if (v >= slots_.size) continue;
                count(v);
                if (operand.kind == 'w' && nwrites < writes.size()) writes[nwrites++] = v;
                if (operand.kind == 'r') ++(loads(v) ? loaded[v] : chained[v]);
            }
            wrote = writes;
            nwrote = nwrites;
        }
        if (pos != end) return forget_counts();
        const auto held = [&](uint32_t s) { return (slots_.marks[s] & kHeld) != 0; };
        // A slot written and then read by the next op only gains nothing in
        // a register but a store, and may cost a move where the op's result
        // lands in its register rather than in the one reading it next.
        const auto newcomer = [&](uint32_t s) {
            return !held(s) && (count_[s] >= kNewcomerUses || loaded_[s] != 0);
        };
        // Slots a register suits, most used first, of equals those held already.
        std::vector<uint32_t>& take = take_;
        take.clear();
        bool any_new = false;
        // A read of what the op before wrote comes from the register it was
        // stored from, and the write it chains on to goes on in that
        // register: a slot whose uses are mostly such chains (a turn's
        // temporary) loses less to the frame than one read turn after turn,
        // and one whose uses all are gains little from a register.
        const auto weight = [&](uint32_t s) { return count_[s] - std::min(count_[s], 2 * chained_[s]); };
        // A loop that turns many times each time it is entered (`turns`),
        // with no way out but its way back's, pays its moves in and out
        // once for all those turns: there a slot
        // read once a turn is worth a register, taken from those whose uses
        // are all such chains. Other loops choose by the uses alone.
        const uint64_t turns = branches == 1 ? this->turns(head, last) : kLoopWeight;
        const bool long_loop = turns > kLoopWeight;
        const auto worth = [&](uint32_t s) { return long_loop ? weight(s) : count_[s]; };
        for (uint32_t s : touched_) {
            if ((slots_.marks[s] & (kKeptOut | kCallSlot)) ||
                xmm_slot(slots_.marks[s], slots_.uses[s], slots_.xmm_uses[s]) || (slots_.marks[s] & kFixed) ||
                count_[s] <= 2 * slow || worth(s) == 0)
                continue;
            take.push_back(s);
            any_new |= newcomer(s);
        }
        if (!any_new) return forget_counts();
        std::ranges::sort(take, [&](uint32_t x, uint32_t y) {
            if (weight(x) != weight(y)) return weight(x) > weight(y);
            const bool hx = held(x), hy = held(y);
            return hx != hy ? hx : x < y;
        });
        // rdx only for a loop none of whose ops writes it, nor writes a slot
        // there out and back every turn.
        const uint32_t pool_regs = rdx_written ? pool_regs_ & ~bit(rdx) : pool_regs_;
        const size_t pool_size = size_t(std::popcount(pool_regs));
        if (take.size() > pool_size) take.resize(pool_size);
        // Newcomers go to the registers no slot holds, then to those of the
        // function's pins used least in the loop; the rest stay as they are.
        std::vector<uint32_t>& newcomers = newcomers_;
        newcomers.clear();
        for (uint32_t s : take)
            if (newcomer(s)) newcomers.push_back(s);
        std::vector<Pin>& pins = pins_;
        pins = function_pins_;
        std::vector<size_t>& order = order_; // into pins: the registers newcomers may take, first first
        order.clear();
        uint32_t held_regs = 0;
        for (const Pin& p : pins) held_regs |= bit(p.reg);
        for (Reg r : pool_)
            if ((pool_regs & bit(r)) && !(held_regs & bit(r))) pins.push_back(Pin{UINT32_MAX, r});
        for (size_t i = 0; i < pins.size(); ++i)
            if ((pool_regs & bit(pins[i].reg)) && std::ranges::find(take, pins[i].slot) == take.end())
                order.push_back(i);
        // Sorted stably in place: a few registers, and no buffer to make.
        const auto uses = [&](size_t i) { return pins[i].slot == UINT32_MAX ? 0 : worth(pins[i].slot) + 1; };
        for (size_t i = 1; i < order.size(); ++i) {
            const size_t x = order[i];
            size_t k = i;
            for (; k > 0 && uses(x) < uses(order[k - 1]); --k) order[k] = order[k - 1];
            order[k] = x;
        }
        uint64_t gain = 0, lost = 0;
        for (size_t i = 0; i < newcomers.size(); ++i) {
            Pin& p = pins[order[i]];
            gain += count_[newcomers[i]];
            if (p.slot != UINT32_MAX) lost += worth(p.slot);
            p.slot = newcomers[i];
        }
        const uint64_t changes = newcomers.size();
        forget_counts();
        if (changes == 0 || gain <= lost || (gain - lost) * turns <= kSwitchCost * changes) return;
        std::erase_if(pins, [](const Pin& p) { return p.slot == UINT32_MAX; });
        std::ranges::sort(pins, {}, &Pin::reg);
        out_.regions.push_back(PinRegion{head, end, pins});
    }

    // About how often the loop turns each time it is entered: a counter
    // set to a constant just before its head and stepped to a constant
    // limit by its way back at `back` counts them; kLoopWeight at least.
    uint64_t turns(size_t head, size_t back) const {
        const uint32_t* const c = code_.data();
        if (head < 3 || back + 5 >= code_.size() || c[head - 3] != uint32_t(Op::const32)) return kLoopWeight;
        const Op op = Op(c[back]);
        size_t at = 0; // the counter's operands: slot, slot read, step, limit
        if (op == Op::step_imm_ne || op == Op::step_imm_ne_loop || op == Op::step_imm_ne_fuel) at = back + 1;
        else if ((op == Op::step2_imm_ne || op == Op::step2_imm_ne_loop) && back + 8 < code_.size()) at = back + 4;
        if (at == 0 || c[at] != c[at + 1] || c[head - 2] != c[at]) return kLoopWeight;
        const uint32_t start = c[head - 1], step = c[at + 2], limit = c[at + 3];
        if (step == 0 || step > uint32_t(INT32_MAX) || limit <= start || (limit - start) % step != 0)
            return kLoopWeight;
        return std::clamp<uint64_t>((limit - start) / step, kLoopWeight, kMaxTurns);
    }
    // More turns than this weigh as many: entering the loop costs little then.
    static constexpr uint64_t kMaxTurns = 256;

    // The counts back to zero for the next loop.
    void forget_counts() {
        for (uint32_t s : touched_) count_[s] = 0;
        touched_.clear();
    }

    const std::vector<uint32_t>& code_;
    SlotUses slots_;
    const PinOps& ops_;
    const QuickOps& quick_;
    static constexpr uint32_t bit(Reg r) { return 1u << unsigned(r); }
    std::span<const Reg> pool_;
    uint32_t pool_regs_ = 0; // a bit for each of `pool_` // the registers loops may give other slots
    Pins& out_;
    std::vector<uint64_t>& count_;    // per slot, its uses in the loop
    std::vector<uint64_t>& loaded_;   // and those reads of it that load it
    std::vector<uint64_t>& chained_;  // and those that read what the op before wrote
    std::vector<uint32_t>& touched_;  // the slots counted
    std::vector<uint32_t>& take_;     // those a loop may keep, as `take` lists them
    std::vector<Pin>& function_pins_; // sorted by register
    std::vector<Pin>& fixed_;         // in r14 and rbx, where every loop keeps them
    // Each loop's lists, kept from loop to loop.
    std::vector<uint32_t>& newcomers_;
    std::vector<Pin>& pins_;
    std::vector<size_t>& order_;
    std::vector<uint32_t>& ends_; // the loops' ends, sorted
};

} // namespace

// What the counting walk sums beside each slot's uses.
struct Weights {
    // C++ runs these with the frame written out, and each turn pays for every pin.
    uint64_t slow = 0;
    // Each call writes out and takes back the xmm pins.
    uint64_t call = 0;
    // What reading the run's state costs a function that pins r14, and
    // reading the top call record one that pins rbx.
    uint64_t state = 0, record = 0;
    // Whether an op's code may write rdx (writes_rdx), and the ops writing
    // a slot there out and back (saves_rdx).
    bool rdx = false;
    uint64_t rdx_saves = 0;
};

// Each slot's uses in the whole ops of `code`, weighed by loop depth, as
// choose_pins lays them out; with kXmm, also those as operands xmm
// registers suit. Everything it keeps lives here rather than behind a
// reference, since a store to a slot's count could otherwise change it.
template <bool kXmm>
Weights count_uses(const ModuleInfo& m, const std::vector<uint32_t>& code, const Loops& loops, uint32_t frame,
                   uint64_t* uses, uint64_t* xmm_uses, uint64_t* call_uses, uint8_t* marks) {
    const uint32_t* const c = code.data();
    const size_t n = code.size();
    const PinOps& ops = pin_ops();
    const QuickOps& quick = quick_ops();
    const auto keep_out = [&](uint64_t from, uint64_t to, uint8_t mark) {
        for (uint64_t s = from; s < std::min<uint64_t>(to, frame); ++s) marks[s] |= mark;
    };
    Weights sums;
    // A chain of ops on one local, each reading the value the one before
    // wrote and writing the next, weighs as one write: the code keeps the
    // value in a register from op to op, leaving the stores between out.
    // Each op counts its operands and then takes back the write before and
    // its own read of that value where it writes it again. `last` is the
    // slot the op before wrote first, with the weight its write counted.
    uint32_t last = UINT32_MAX;
    bool last_xmm = false;
    uint64_t last_weight = 0;
    uint64_t weight = 1;
    // The nesting depth at `pos`: the loops begun and not yet left, counted as `pos` goes on.
    size_t begun = 0, left = 0;
    // The first position at or past which a loop begins or ends.
    const auto next_change = [&] {
        return std::min<size_t>(begun < loops.starts.size() ? loops.starts[begun] : SIZE_MAX,
                                left < loops.ends.size() ? loops.ends[left] : SIZE_MAX);
    };
    const size_t whole = loops.whole;
    for (size_t pos = 1, change = next_change(); pos < whole;) {
        if (change <= pos) {
            while (begun < loops.starts.size() && loops.starts[begun] <= pos) ++begun;
            while (left < loops.ends.size() && loops.ends[left] <= pos) ++left;
            weight = kDepthWeight[std::min(uint32_t(begun - left), kMaxLoopDepth)];
            change = next_change();
        }
        // The ops up to the next loop head or end weigh alike.
        const uint32_t* const stop = c + std::min(change, whole);
        const uint32_t* next = c + pos;
        while (next < stop) {
            const uint32_t* const in = next;
            const QuickOp& q = quick[*in];
            if (q.width != 0) [[likely]] {
                next += q.width;
                sums.rdx |= (q.flags & kWritesRdx) != 0;
                if (q.flags & kSavesRdx) sums.rdx_saves += weight;
                const auto count = [&](uint32_t v, size_t k) {
                    v = std::min(v, frame);
                    uses[v] += weight;
                    if constexpr (kXmm) xmm_uses[v] += weight & (0 - uint64_t((q.xmm >> k) & 1));
                };
                // With no operand, the op's own word, unused.
                const uint32_t first = in[q.word[0]];
                // Tests rather than a jump through a table: most ops name two or three.
                if (q.n != 0) [[likely]] {
                    count(first, 0);
                    if (q.n > 1) {
                        count(in[q.word[1]], 1);
                        if (q.n > 2) {
                            count(in[q.word[2]], 2);
                            if (q.n > 3) count(in[q.word[3]], 3);
                        }
                    }
                }
                if (!(q.flags & kWritesFirst)) {
                    last = UINT32_MAX;
                    continue;
                }
                if (first == last && first < frame) [[unlikely]]
                    for (size_t i = 1; i < q.n; ++i)
                        if (in[q.word[i]] == first) {
                            uses[first] -= last_weight + weight;
                            if constexpr (kXmm)
                                xmm_uses[first] -= (last_xmm ? last_weight : 0) + ((q.xmm >> i) & 1 ? weight : 0);
                            break;
                        }
                last = first, last_weight = weight;
                if constexpr (kXmm) last_xmm = q.xmm & 1;
                continue;
            }
            // The long way, for the ops the quick one leaves: those of a
            // table, in C++, naming more or computing on floats.
            const size_t at = size_t(in - c), w = whole_width(c, at);
            const PinOp& op = ops[*in];
            sums.rdx |= op.rdx;
            if (op.saves_rdx) sums.rdx_saves += weight;
            if (op.rare) {
                // C++ reads and writes the frame, which leaves no value in a register.
                if (op.slow) sums.slow += weight, last = UINT32_MAX;
                sums.state += op.state_reads * weight;
                sums.record += op.record_reads * weight;
            }
            next = in + w;
            if (!op.others) {
                // The op lies whole before `next`, so each operand's word is in the code.
                for (size_t i = 0; i < op.n; ++i) {
                    const uint32_t v = std::min(in[op.at[i].word], frame);
                    uses[v] += weight;
                    if (kXmm && op.at[i].xmm) xmm_uses[v] += weight;
                    if (op.arith) marks[v] |= kFloatUsed;
                }
                if (!op.writes_first || op.slow) {
                    last = UINT32_MAX;
                    continue;
                }
                const uint32_t dst = in[op.at[0].word];
                if (dst == last && dst < frame)
                    for (size_t i = 1; i < op.n; ++i)
                        if (in[op.at[i].word] == dst) {
                            uses[dst] -= last_weight + weight;
                            if constexpr (kXmm)
                                xmm_uses[dst] -= (last_xmm ? last_weight : 0) + (op.at[i].xmm ? weight : 0);
                            break;
                        }
                last = dst, last_xmm = op.at[0].xmm, last_weight = weight;
                continue;
            }
            // What the op does may leave the straight run.
            last = UINT32_MAX;
            const FuncType* callee = nullptr;
            for (size_t i = 0; i < op.n; ++i) {
                const PinOperand operand = op.at[i];
                const size_t k = at + operand.word;
                const uint32_t v = k < n ? code[k] : 0;
                switch (operand.kind) {
                case 'w':
                case 'r': {
                    const uint32_t s = std::min(v, frame);
                    uses[s] += weight;
                    if (kXmm && operand.xmm) xmm_uses[s] += weight;
                    if (op.arith) marks[s] |= kFloatUsed;
                    break;
                }
                case 'W':
                case 'R': keep_out(v, uint64_t(v) + 2, kKeptOut); break;
                case 'f':
                    if (v < m.func_types.size()) callee = &m.func_type(v);
                    break;
                case 'y':
                    if (v < m.types.size()) callee = &m.types[v];
                    break;
                default:
                    // 'c': the callee's parameters and results; without its type, all past the base.
                    sums.call += weight;
                    const uint64_t to =
                        callee ? uint64_t(v) + std::max(slot_count(callee->params), slot_count(callee->results))
                               : uint64_t(frame);
                    keep_out(v, to, kCallSlot);
                    for (uint64_t s = v; s < std::min<uint64_t>(to, frame); ++s) call_uses[s] += weight;
                    break;
                }
            }
        }
        pos = size_t(next - c);
    }
    return sums;
}

// A slot in rdx across the function moves out and back around every
// division and call, which the loops that keep other pins do not see: when
// its uses outside them, weighed as count_uses weighs them, do not outweigh
// the moves there, it stays in the frame outside them.
void drop_rdx_pin(const std::vector<uint32_t>& code, const Loops& loops, Pins& out, uint64_t least) {
    const auto held = std::ranges::find(out.pins, rdx, &Pin::reg);
    if (held == out.pins.end()) return;
    const uint32_t slot = held->slot;
    const PinOps& ops = pin_ops();
    const uint32_t* const c = code.data();
    const size_t n = code.size();
    uint64_t uses = 0, saves = 0;
    size_t begun = 0, left = 0, region = 0;
    for (size_t pos = 1, w = 0; pos < loops.whole; pos += w) {
        if (c[pos] >= uint32_t(Op::count_) || (w = op_width(c, pos, n)) == 0) return;
        while (begun < loops.starts.size() && loops.starts[begun] <= pos) ++begun;
        while (left < loops.ends.size() && loops.ends[left] <= pos) ++left;
        while (region < out.regions.size() && out.regions[region].end <= pos) ++region;
        if (region < out.regions.size() && out.regions[region].start <= pos) continue;
        const uint64_t weight = kDepthWeight[std::min(uint32_t(begun - left), kMaxLoopDepth)];
        const PinOp& op = ops[c[pos]];
        if (op.saves_rdx) saves += weight;
        for (size_t k = 0; k < op.n; ++k)
            if ((op.at[k].kind == 'r' || op.at[k].kind == 'w') && pos + op.at[k].word < n && c[pos + op.at[k].word] == slot)
                uses += weight;
    }
    if (uses <= least + 2 * saves) out.pins.erase(held);
}

Pins choose_pins(const ModuleInfo& m, uint32_t def, const CompiledFunc& f, bool rbp_free, bool state_free,
                 bool rdx_free, PinScratch& scratch) {
    Pins out;
    out.result_slots = slot_count(m.func_type(m.imported_funcs + def).results);
    const std::vector<uint32_t>& code = f.code;
    Loops loops = find_loops(code, scratch);
    const uint32_t frame = f.frame_size;
    // One more than the frame: operands past it count there, unread.
    scratch.uses.assign(size_t(frame) + 1, 0);
    scratch.marks.assign(size_t(frame) + 1, 0);
    scratch.call_uses.assign(size_t(frame) + 1, 0);
    // Without a float op no slot is marked for xmm registers, so its xmm
    // uses go unread: the walk leaves them as the last function's.
    if (loops.arith) scratch.xmm_uses.assign(size_t(frame) + 1, 0);
    else if (scratch.xmm_uses.size() <= frame) scratch.xmm_uses.resize(size_t(frame) + 1);
    uint64_t* const uses = scratch.uses.data();
    uint64_t* const xmm_uses = scratch.xmm_uses.data();
    uint8_t* const marks = scratch.marks.data();
    uint64_t* const call_uses = scratch.call_uses.data();
    // Uses in xmm registers weigh only where a float op computes: a walk
    // for code without one leaves them out.
    const Weights sums = loops.arith ? count_uses<true>(m, code, loops, frame, uses, xmm_uses, call_uses, marks)
                                     : count_uses<false>(m, code, loops, frame, uses, xmm_uses, call_uses, marks);
    const uint64_t slow_weight = sums.slow, call_weight = sums.call;
    const uint64_t state_weight = sums.state, record_weight = sums.record;
    // Slots a float op computes on go to xmm registers when their uses as
    // operands those suit weigh more than the others, which move the value
    // across. Each kind takes its most used slots, the first of equals first.
    // One more than the registers: whether a slot left out is worth a loop's register.
    Best<std::size(kPinRegs) + 1> best;
    Best<std::size(kXmmPinRegs)> best_xmm;
    // Either kind asks at least this many uses: most slots have fewer.
    const uint64_t least = kPinCost + 2 * slow_weight;
    for (uint32_t i = 0; i < frame; ++i) {
        if (uses[i] <= least || (marks[i] & kKeptOut)) continue;
        if (xmm_slot(marks[i], uses[i], xmm_uses[i])) {
            if (uses[i] > least + 2 * call_weight) best_xmm.offer(i, uses[i]);
        } else if (const uint64_t moves = 2 * call_uses[i]; uses[i] > least + moves) {
            best.offer(i, uses[i] - moves);
        }
    }
    // Each function's lists, made at their size: growing them costs more than
    // choosing. The arrays they are made from are filled only as far as copied.
    if (best_xmm.n != 0) {
        std::array<XmmPin, std::size(kXmmPinRegs)> chosen;
        for (size_t i = 0; i < best_xmm.n; ++i) chosen[i] = XmmPin{best_xmm.slot[i], kXmmPinRegs[i]};
        out.xmm.assign(chosen.begin(), chosen.begin() + ptrdiff_t(best_xmm.n));
    }
    std::array<Reg, std::size(kPinRegs) + 1> regs;
    size_t nregs = 0;
    for (Reg r : kPinRegs)
        if ((r != rbp || rbp_free) && r != r14 && r != rbx) regs[nregs++] = r;
    // Metered code, rbp holding the fuel, may keep a slot in rdx where no
    // op writes it: in the whole function, else in a loop (RegionChooser).
    // Where memory has no guard pages every access checks its bounds in rdx.
    const bool rdx_offered = rdx_free && !rbp_free && state_free;
    // Its slot's uses must outweigh the moves around the divisions and calls.
    const bool function_rdx = rdx_offered && !sums.rdx && best.n > nregs &&
                              best.uses[nregs] > kPinCost + 2 * slow_weight + 2 * sums.rdx_saves;
    if (function_rdx) regs[nregs++] = rdx;
    const size_t pool = nregs;
    std::array<Reg, std::size(kPinRegs) + 1> loop_regs;
    std::copy(regs.begin(), regs.begin() + ptrdiff_t(pool), loop_regs.begin());
    size_t loop_pool = pool;
    if (rdx_offered && !function_rdx) loop_regs[loop_pool++] = rdx;
    // r14 and rbx take the slots next in line when their uses outweigh the reads of what they held.
    for (auto [r, cost] : {std::pair{r14, state_weight}, std::pair{rbx, record_weight}})
        if (state_free && best.n > nregs && best.uses[nregs] > kPinCost + 2 * slow_weight + cost) regs[nregs++] = r;
    const size_t npins = std::min(best.n, nregs);
    std::array<Pin, std::size(kPinRegs) + 1> chosen;
    for (size_t i = 0; i < npins; ++i) chosen[i] = Pin{best.slot[i], regs[i]};
    out.pins.assign(chosen.begin(), chosen.begin() + ptrdiff_t(npins));
    // A loop takes in a slot used there twice at least.
    if (best.n > nregs && best.uses[nregs] >= 2 * kLoopWeight)
        RegionChooser(code, SlotUses{uses, xmm_uses, marks, frame}, pin_ops(), quick_ops(),
                      std::span<const Reg>(loop_regs.data(), loop_pool), out, scratch)
            .run(loops.spans);
    if (function_rdx && !out.regions.empty()) drop_rdx_pin(code, loops, out, kPinCost + 2 * slow_weight);
    return out;
}

} // namespace wasm::jit
