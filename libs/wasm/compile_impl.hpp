#pragma once
// The single-pass validator and compiler of function bodies (private to compile*.cpp).

#include "wasm/compile.hpp"

#include "wasm/decode.hpp"
#include "wasm/limits.hpp"
#include "wasm/numeric_table.hpp"
#include "wasm/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <map>
#include <optional>
#include <span>

namespace wasm::detail {

struct Scratch;

// A list the compiler appends instructions to: one test for room before
// each instruction's words instead of one per word, and its storage kept
// from one function to the next.
template <class T>
class Appender {
public:
    [[nodiscard]] size_t size() const { return n_; }
    [[nodiscard]] bool empty() const { return n_ == 0; }
    T* data() { return items_.data(); }
    const T* data() const { return items_.data(); }
    T& operator[](size_t i) { return items_[i]; }
    const T& operator[](size_t i) const { return items_[i]; }
    T& back() { return items_[n_ - 1]; }
    const T& back() const { return items_[n_ - 1]; }
    [[nodiscard]] bool has_room(size_t k) const { return room_ - n_ >= k; }
    [[nodiscard]] size_t capacity() const { return room_; }
    // Makes room for `k` items in all, written or not. Only the written
    // ones move: resizing would copy all the old room, item by item for a pair.
    void ensure_capacity(size_t k) {
        if (room_ < k) {
            std::vector<T> bigger(k);
            std::copy(items_.begin(), items_.begin() + ptrdiff_t(n_), bigger.begin());
            items_.swap(bigger);
            room_ = k;
        }
    }
    // Appends where has_room said there is room.
    void put(T v) { items_[n_++] = v; }
    // The same for a few words: stored one by one, where a loop over so
    // few costs more in its setup than the stores.
    [[gnu::always_inline]] void put(const T* v, size_t n) {
        T* out = items_.data() + n_; // may be the end, when n is 0
        n_ += n;
        switch (n) {
        case 8: out[7] = v[7]; [[fallthrough]];
        case 7: out[6] = v[6]; [[fallthrough]];
        case 6: out[5] = v[5]; [[fallthrough]];
        case 5: out[4] = v[4]; [[fallthrough]];
        case 4: out[3] = v[3]; [[fallthrough]];
        case 3: out[2] = v[2]; [[fallthrough]];
        case 2: out[1] = v[1]; [[fallthrough]];
        case 1: out[0] = v[0]; [[fallthrough]];
        case 0: return;
        default: std::copy(v, v + n, out);
        }
    }
    void pop_back() { --n_; }
    // Only ever shortens: what is past the end is written before it is read.
    void resize(size_t n) { n_ = std::min(n, n_); }
    // By half again: doubling a large function's list leaves up to as much
    // room unwritten as written.
    [[gnu::noinline]] void grow(size_t k) {
        items_.resize(std::max(items_.size() + items_.size() / 2, n_ + k + 64));
        room_ = items_.size();
    }
    void take(std::vector<T>& from) {
        items_.swap(from);
        items_.resize(items_.capacity());
        room_ = items_.size();
        n_ = 0;
    }
    void give(std::vector<T>& to) {
        n_ = room_ = 0;
        items_.swap(to);
    }
    void copy_to(std::vector<T>& to) const { to.assign(items_.begin(), items_.begin() + ptrdiff_t(n_)); }
    // The same, but a large list's storage goes to `to` instead of a copy,
    // and is not kept for the next function: a copy beside the room would
    // hold the code twice while the passes run.
    void move_to(std::vector<T>& to) {
        if (room_ < kKeptRoom) return copy_to(to);
        items_.resize(n_);
        if (items_.capacity() > n_ + n_ / 8) items_.shrink_to_fit();
        to.swap(items_);
        std::vector<T>().swap(items_);
        n_ = room_ = 0;
    }
    static constexpr size_t kKeptRoom = size_t(1) << 16;

private:
    std::vector<T> items_; // all of it room, written up to n_
    size_t n_ = 0, room_ = 0;
};

constexpr ValType kUnknown = ValType(0); // the bottom type of unreachable code
// While compiling, a slot operand with this bit names constant n; the final
// pass turns it into a frame slot after the locals.
constexpr uint32_t kConstBit = 0x80000000u;
// A slot operand that names an absolute frame slot (a result), never moved.
constexpr uint32_t kFixedBit = 0x40000000u;

// Sixteen bytes: the stack's size is then a shift of its length in bytes,
// and every pop asks for it.
struct alignas(16) Entry {
    ValType type;
    uint32_t slot; // a local's slot (lazy local.get) or the entry's own stack slot
    // Where the i32.add that computed this temporary starts, if one did.
    uint32_t sum = UINT32_MAX;
    // The stack's slots up to this entry's last, set as it is pushed.
    uint32_t above = 0;
};

enum class CtrlKind : uint8_t { Func, Block, Loop, If, Else };

struct Ctrl {
    CtrlKind kind;
    std::vector<ValType> params;
    std::vector<ValType> results;
    uint32_t height = 0;     // operand stack size below the block's parameters
    bool unreachable = false; // validation: the rest of the block is unreachable
    bool dead = false;        // emission: the block was entered in unreachable code
    uint32_t loop_pc = 0;
    std::vector<uint32_t> patches; // operand words to receive the end position
    std::optional<uint32_t> else_patch;
    [[nodiscard]] const std::vector<ValType>& label_types() const {
        return kind == CtrlKind::Loop ? params : results;
    }
};

// The blocks open while compiling. A closed one keeps its lists' buffers
// for the next opened there: functions open thousands, and each list would
// be an allocation.
class CtrlStack {
public:
    [[nodiscard]] bool empty() const { return n_ == 0; }
    [[nodiscard]] size_t size() const { return n_; }
    // Through a pointer kept to it: nearly every operator asks about it.
    Ctrl& back() { return *back_; }
    const Ctrl& back() const { return *back_; }
    Ctrl& operator[](size_t i) { return items_[i]; }
    const Ctrl& operator[](size_t i) const { return items_[i]; }
    // The block to open next, as a block of `kind` with no types, patches
    // or state; open() opens it. Until then the innermost is as it was.
    Ctrl& next(CtrlKind kind) {
        if (n_ == items_.size()) {
            items_.push_back(Ctrl{kind});
            point_back();
        }
        Ctrl& c = items_[n_];
        c.kind = kind;
        c.params.clear();
        c.results.clear();
        c.height = 0;
        c.unreachable = false;
        c.dead = false;
        c.loop_pc = 0;
        c.patches.clear();
        c.else_patch.reset();
        return c;
    }
    void open() {
        ++n_;
        point_back();
    }
    // Closes the innermost block, which stays as it was until the next push.
    void pop_back() {
        --n_;
        point_back();
    }
    // Takes the blocks' storage from `from`, buffers and all, none open.
    void take(std::vector<Ctrl>& from) {
        items_.swap(from);
        n_ = 0;
        point_back();
    }
    void give(std::vector<Ctrl>& to) {
        n_ = 0;
        items_.swap(to);
        point_back();
    }

private:
    void point_back() { back_ = n_ ? &items_[n_ - 1] : nullptr; }
    std::vector<Ctrl> items_;
    size_t n_ = 0;
    Ctrl* back_ = nullptr;
};

// The last compare emitted, so a following br_if/if can fuse with it.
struct LastCompare {
    uint32_t pos = UINT32_MAX;
    uint32_t end = 0;
    Op op{};
    uint32_t a = 0, b = 0;
    bool imm = false;
    uint32_t dst = 0;
    // Where the i32.add that computed `a` just before starts, if one did.
    uint32_t step_pos = UINT32_MAX;
    // For an eqz: where the i32.and with a constant that computed `a` just
    // before starts, if one did.
    uint32_t test_pos = UINT32_MAX;
};

// Each branch target's word with its op's position, in code order.
using BranchWords = std::span<const std::pair<uint32_t, uint32_t>>;

// Gives locals that moves join one slot where their values never meet, and
// drops the moves this leaves from a slot to itself. Runs before constants
// get slots; moves the positions in `top_level` with the code.
void coalesce_locals(CompiledFunc& f, uint32_t nlocals, std::vector<uint32_t>& top_level, Scratch& scratch);
// Runs the body of a loop that rotates values through locals once per step
// of the rotation, each copy naming the locals one step further, so that
// the moves vanish. Runs after coalescing; moves the positions in
// `top_level` with the code.
// Every branch back to a loop head lies in [loops.first, loops.second):
// from where the first loop starts to where the last ends, or the whole
// code where those are not known.
void unroll_rotations(CompiledFunc& f, uint32_t nlocals, std::vector<uint32_t>& top_level, Scratch& scratch,
                      std::pair<uint32_t, uint32_t> loops);

// Joins pairs that loops run on every iteration into one instruction: the
// add of a constant or the byte store right before a counted loop's step,
// an add of a constant and the compare of the sum after it, a byte load and
// the test of its bits after it. Runs after locals and constants have their
// slots; moves the positions in `top_level` with the code. False when
// nothing joined.
bool join_loop_pairs(CompiledFunc& f, std::vector<uint32_t>& top_level, Scratch& scratch);
// Whether an add of a constant right before `compare` joins it into a step.
bool joins_step(Op compare);

// Which words of `code` (word-index targets) branches land on, one past the
// end included; none when the code cannot be walked op by op.
inline std::optional<std::vector<bool>> branch_targets(const std::vector<uint32_t>& code) {
    const size_t n = code.size();
    std::vector<bool> target(n + 1, false);
    for (size_t pos = 0; pos < n;) {
        size_t w = op_width(code.data(), pos, n);
        if (w == 0) return std::nullopt;
        for_each_target(code.data(), pos, [&](size_t k) { target[std::min<size_t>(code[k], n)] = true; });
        pos += w;
    }
    return target;
}

// Replaces each jump to a short run that ends by leaving or in a conditional
// branch with a copy of that run. Runs last: positions move. False when
// nothing changed.
bool thread_jumps(CompiledFunc& f, Scratch& scratch);
// Folds each `fuel` op that only straight code reaches into the charges
// before it, and moves what both ways of a branch charge ahead of it. Runs
// after threading, which leaves such ops.
void merge_fuel(CompiledFunc& f);
// Joins a branch back to a metered loop head with the add of a constant
// before it, or with a byte load before it that the head's first op tests.
// Runs after merging: targets must be word indices.
void join_back_edges(CompiledFunc& f);
// Gives each joined byte load whose loop is a metered scan the scan's
// operands and charges. Runs right after joining back edges.
void join_metered_scans(CompiledFunc& f, Scratch& scratch);
// Turns the calls of function `self` to itself into `call_self` ops. Runs
// last: the ops name their own position and the finished frame's size.
void join_self_calls(CompiledFunc& f, uint32_t self, Scratch& scratch);
// Joins the ops of a dot product's loop unrolled twice into one. Runs after
// every pass that looks at slots or at the ops it replaces.
void join_dot_loops(CompiledFunc& f, Scratch& scratch);
// Lets the branches back to a loop's head land past its first ops when
// these compute the same value on every turn. Runs after every pass that
// looks for loops' shapes: targets must be word indices. `branches`, when
// given, lists the code's branches.
void hoist_loop_heads(CompiledFunc& f, Scratch& scratch, std::optional<BranchWords> branches);
// Joins each compare-and-branch over a `ret` with it. Runs after threading
// and fuel merging, which look for `ret`.
void join_returns(CompiledFunc& f, Scratch& scratch);

// The slot operands of each op as (word counted from the op, 'r'/'w'/'c',
// or 'R'/'W' for the first of a v128's two slots), read off the layouts once.
struct SlotOperands {
    uint8_t n = 0;
    std::array<std::pair<uint8_t, char>, 12> at{};
};
inline constexpr auto kSlotOperands = [] {
    std::array<SlotOperands, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i) {
        const Op op = Op(i);
        uint8_t k = 1;
        for (char c : kOpInfo[i].layout) {
            // These read the slot they write.
            if (c == 'w' && (op == Op::canon_f32 || op == Op::canon_f64)) t[i].at[t[i].n++] = {k, 'r'};
            else if (c == 'W' && (op == Op::canon_f32x4 || op == Op::canon_f64x2)) t[i].at[t[i].n++] = {k, 'R'};
            else if (c == 'r' || c == 'w' || c == 'c' || c == 'R' || c == 'W') t[i].at[t[i].n++] = {k, c};
            k += c == 'L' ? 2 : 1;
        }
    }
    return t;
}();

// Ops that may write slots their operands do not name: calls, which write
// results over their arguments, and the SIMD op, whose operands follow its
// own layout.
constexpr bool writes_unnamed_slots(Op op) {
    return op == Op::simd || kOpInfo[size_t(op)].layout.find('c') != std::string_view::npos;
}

// The same operands split into reads ('r', 'R') and writes ('w', 'W'), each
// as (word counted from the op, whether it is a v128's first slot), for the
// passes that look at all the reads of an op before its writes.
struct SlotAccesses {
    uint8_t nreads = 0, nwrites = 0;
    std::array<std::pair<uint8_t, bool>, 12> reads{}, writes{};
};
inline constexpr auto kSlotAccesses = [] {
    std::array<SlotAccesses, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i)
        for (size_t k = 0; k < kSlotOperands[i].n; ++k) {
            const auto [word, kind] = kSlotOperands[i].at[k];
            const bool wide = kind == 'R' || kind == 'W';
            if (kind == 'r' || kind == 'R') t[i].reads[t[i].nreads++] = {word, wide};
            if (kind == 'w' || kind == 'W') t[i].writes[t[i].nwrites++] = {word, wide};
        }
    return t;
}();

// Where each constant a function names sits in its list, by its bits. Open
// addressing: functions name thousands, and a node for each costs more than
// looking them up.
class ConstIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;
    // The index of `bits` when it is a small value already added, else kNone.
    [[nodiscard]] uint32_t find_small(uint64_t bits) const { return bits < kDirect ? direct_[bits] : kNone; }
    // Whether the next add grows the table first.
    [[nodiscard]] bool full() const { return (count_ + 1) * 2 > slots_.size(); }
    void make_room() {
        if (full()) grow();
    }
    // The index of `bits`, and whether it was added, at `next`, now.
    std::pair<uint32_t, bool> find_or_add(uint64_t bits, uint32_t next) {
        // Small values, the commonest, by their own entries: no hash, no probe.
        if (bits < kDirect) {
            uint32_t& index = direct_[bits];
            if (index != kEmpty) return {index, false};
            index = next;
            return {next, true};
        }
        if (full()) grow();
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash(bits) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.round != round_) {
                s = Slot{bits, next, round_};
                ++count_;
                return {next, true};
            }
            if (s.bits == bits) return {s.index, false};
        }
    }
    // Empties it for the next function, in the room it has unless a large
    // function grew that: the slots of earlier rounds count as empty, so
    // that only the small values' entries are written again.
    void clear() {
        if (slots_.size() > kKeptSlots) slots_ = {};
        if (++round_ == 0) { // after four billion functions, once
            std::fill(slots_.begin(), slots_.end(), Slot{});
            round_ = 1;
        }
        direct_.fill(kEmpty);
        count_ = 0;
    }

private:
    static constexpr uint32_t kEmpty = kNone;
    static constexpr size_t kDirect = 64;
    std::array<uint32_t, kDirect> direct_ = [] {
        std::array<uint32_t, kDirect> a{};
        a.fill(kEmpty);
        return a;
    }();
    static constexpr size_t kKeptSlots = 1024;
    struct Slot {
        uint64_t bits = 0;
        uint32_t index = kEmpty;
        uint32_t round = 0; // the function it was added in, by clear()'s count
    };
    static size_t hash(uint64_t v) {
        v ^= v >> 33;
        v *= 0xff51afd7ed558ccdULL;
        return size_t(v ^ (v >> 33));
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
        count_ = 0;
        for (const Slot& s : old)
            if (s.round == round_) find_or_add(s.bits, s.index);
    }
    std::vector<Slot> slots_;
    size_t count_ = 0;
    uint32_t round_ = 1; // a slot of another round is empty
};

struct CmpBranch {
    Op br;
    Op br_imm;
    Op inverse_br;
    Op inverse_br_imm;
};

class Compiler {
public:
    // Borrows its buffers from `scratch` until it is destroyed.
    Compiler(const CompileContext& ctx, uint32_t defined_index, Scratch& scratch);
    ~Compiler();
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    Result<CompiledFunc> run() {
        const FuncType& ft = m_.types[body_.type_index];
        locals_ = ft.params;
        locals_.insert(locals_.end(), body_.locals.begin(), body_.locals.end());
        if (locals_.size() > limits::kMaxLocals) return err("too many locals");
        // A v128 takes two slots: parameters, like the values on the
        // stack, lie one after another by their widths. The other v128
        // locals come after every scalar one, where the passes that move
        // scalar locals between slots see them as temporaries and leave them.
        local_slot_.resize(locals_.size());
        for (bool wide : {false, true})
            for (size_t i = 0; i < locals_.size(); ++i)
                if (i < ft.params.size() ? !wide : wide == (locals_[i] == ValType::V128)) {
                    local_slot_[i] = nlocals_;
                    nlocals_ += slot_width(locals_[i]);
                }
        scalar_locals_ = nlocals_ - 2 * uint32_t(std::ranges::count(body_.locals, ValType::V128));
        out_.num_params = slot_count(ft.params);
        out_.num_locals = nlocals_;
        out_.num_results = uint32_t(ft.results.size());
        out_.type_index = body_.type_index;
        fuel_ = ctx_.config.consume_fuel;
        // Metered code is the same with epochs or without, so that a budget
        // ends at the same op either way; without them a loop head's look at
        // the epoch never finds a deadline.
        epoch_ = fuel_ || ctx_.config.epoch_interruption;

        ctrls_.next(CtrlKind::Func).results = ft.results;
        ctrls_.open();
        origin_ = uintptr_t(r_.pos()) - r_.offset();
        const uint8_t* const body_end = r_.end();
        op_start_ = r_.pos();
        size_code_room();
        if (fuel_) begin_segment(epoch_ ? Op::fuel_epoch : Op::fuel);
        else if (epoch_) emit(Op::epoch, {});

        run_steps();
        if (!r_.ok()) {
            if (error_.empty()) error_ = r_.error();
        } else if (!ctrls_.empty()) {
            fail("unexpected end of section or function");
        } else if (r_.pos() != body_end) {
            fail("operators remaining after end of function");
        }
        if (!error_.empty()) return err(fmt::format("{} (at byte {:#x})", error_, op_offset()));
        end_segment();
        code_.move_to(out_.code);
        code_bytes_.move_to(out_.offsets);
        top_emitted_.move_to(top_level_);
        const bool folded = !folded_.empty();
        drop_folded();
        // The passes that move locals between slots know one slot per
        // parameter and result.
        const bool scalar = slot_count(ft.params) == ft.params.size() && slot_count(ft.results) == ft.results.size();
        // Machine code gains little from most passes: they join ops and drop
        // moves to save the interpreter dispatches. Where fuel is charged,
        // every pass runs as for the interpreter, since the passes before
        // merge_fuel shape where charges fall and those after it change
        // charging ops, and both tiers must run out of fuel alike.
        const bool lean = ctx_.machine_code && !fuel_;
        // Both look for moves in loops. Unrolling stays for the machine code
        // too: a rotation left as it is moves each value every turn.
        if (scalar && has_loop_) {
            if (!lean) coalesce_locals(out_, scalar_locals_, top_level_, scratch_);
            // The loops stay where they were made unless code moved.
            const bool made_here = lean && !folded;
            unroll_rotations(out_, scalar_locals_, top_level_, scratch_,
                             made_here ? std::pair{first_loop_pc_, last_loop_end_} : std::pair{0u, UINT32_MAX});
        }
        place_constants();
        const bool paired = has_loop_ && !lean && join_loop_pairs(out_, top_level_, scratch_);
        const bool fused = fuel_ && epoch_ && fuse_back_edges();
        // A loop head copied to the jump back to it, and a pair joined before
        // another, make more pairs; code that nothing changed makes none.
        if (has_loop_ && ((!lean && thread_jumps(out_, scratch_)) || paired || fused)) {
            std::vector<uint32_t> unused;
            join_loop_pairs(out_, unused, scratch_);
        }
        if (fuel_) merge_fuel(out_);
        if (fuel_ && epoch_ && has_loop_) {
            join_back_edges(out_);
            join_metered_scans(out_, scratch_);
        }
        // The machine code would run a joined dot loop in C++, slower than the ops apart.
        if (has_loop_ && made_dot_step_ && !lean) join_dot_loops(out_, scratch_);
        if (!lean) join_returns(out_, scratch_);
        // No pass for the machine code moves an op once constants have
        // their slots: the branches place_constants listed stay where they were.
        const std::optional<BranchWords> branches = lean ? branches_ : std::nullopt;
        if (has_loop_) hoist_loop_heads(out_, scratch_, branches);
        if (scalar && calls_self_ && !lean) join_self_calls(out_, self_, scratch_);
        if (!branches) make_targets_relative(out_);
        else
            for (const auto& [word, pos] : *branches) out_.code[word] -= pos;
        return std::move(out_);
    }

private:
    // Calls `f(member, scratch's buffer)` for each buffer the scratch lends.
    template <class F>
    void lent_buffers(F&& f);

    // ---- constants ----------------------------------------------------------
    uint32_t const_slot(uint64_t bits) {
        if (const uint32_t known = const_index_.find_small(bits); known != ConstIndex::kNone) return kConstBit | known;
        // Growing is rare and out of line, so that the rest saves no registers.
        if (consts_.size() == consts_.capacity() || const_index_.full()) [[unlikely]]
            return const_slot_grown(bits);
        auto [index, added] = const_index_.find_or_add(bits, uint32_t(consts_.size()));
        if (added) consts_.push_back(bits);
        return kConstBit | index;
    }
    [[gnu::noinline]] uint32_t const_slot_grown(uint64_t bits) {
        consts_.reserve(2 * consts_.size() + 16);
        const_index_.make_room();
        return const_slot(bits);
    }
    // A v128 constant takes two constants in a row, never shared with scalars.
    uint32_t const_slot128(uint64_t lo, uint64_t hi) {
        auto [it, added] = const128_index_.try_emplace(std::pair(lo, hi), uint32_t(consts_.size()));
        if (added) consts_.insert(consts_.end(), {lo, hi});
        return kConstBit | it->second;
    }
    bool is_const(uint32_t slot) const { return slot & kConstBit; }
    uint64_t const_value(uint32_t slot) const { return consts_[slot & ~kConstBit]; }
    // Frame: [parameters][locals to zero][other locals][constants][operand
    // stack]. Only constants still named by an operand get a slot, and a call
    // zeroes only the locals that some path may read before writing them, or
    // that are set to zero before anything else names them: the call's
    // store costs less than dispatching the set. Rewrites every slot operand.
    void place_constants();
    // Gives constant `c` the next of the frame's constant slots unless it has one.
    [[gnu::noinline]] void name_const(uint32_t c, bool wide);
    // Branches to a loop head that meters fuel and epochs do that metering
    // themselves (see loop_variant); the head stays for the entry from above.
    // False when none does.
    bool fuse_back_edges() {
        auto& code = out_.code;
        bool fused = false;
        for (size_t pos = 0; pos < code.size();) {
            Op op = Op(code[pos]);
            if (Op v = loop_variant(op); v != op) {
                uint32_t target = code[pos + target_operand(op)];
                if (target < code.size() && code[target] == uint32_t(Op::fuel_epoch)) {
                    code[pos] = uint32_t(v);
                    fused = true;
                }
            }
            pos += op_width(code.data(), pos, code.size());
        }
        return fused;
    }

    // ---- errors and types -------------------------------------------------
    void fail(std::string msg) {
        if (error_.empty()) error_ = std::move(msg);
        r_.fail(error_);
    }
    bool ok() const { return error_.empty() && r_.ok(); }

    // The slot of the stack's entry at `height` once it is in place.
    uint32_t canonical(size_t height) const { return nlocals_ + (height ? stack_[height - 1].above : 0); }
    // The slot of value `i` of a label's values.
    uint32_t label_slot(const Ctrl& target, size_t i) const {
        const auto& types = target.label_types();
        uint32_t s = canonical(target.height);
        for (size_t k = 0; k < i; ++k) s += slot_width(types[k]);
        return s;
    }
    // The slot of result `i` of the function, counted from the frame's start.
    uint32_t result_slot(size_t i) const {
        uint32_t s = 0;
        for (size_t k = 0; k < i; ++k) s += slot_width(ctrls_[0].results[k]);
        return s;
    }
    void resize_stack(size_t n) {
        // Nearly always down to a block's height, which nothing pops below:
        // then no entry is made, and the vector's growing path stays out of it.
        if (n > stack_.size()) [[unlikely]] {
            stack_.resize(n);
            return;
        }
        stack_.erase(stack_.begin() + ptrdiff_t(n), stack_.end());
    }
    Ctrl& top() { return ctrls_.back(); }
    // Both flags in one load, without a branch between them: every emit asks.
    bool dead() const {
        static_assert(offsetof(Ctrl, dead) == offsetof(Ctrl, unreachable) + 1);
        uint16_t flags;
        std::memcpy(&flags, reinterpret_cast<const unsigned char*>(&ctrls_.back()) + offsetof(Ctrl, unreachable),
                    sizeof flags);
        return flags != 0;
    }

    void push(ValType t) { push_entry(Entry{t, canonical(stack_.size())}); }
    [[gnu::always_inline]] void push_entry(Entry e) {
        // Growing is rare and out of line, so that the push saves no registers.
        if (stack_.size() == stack_.capacity()) [[unlikely]]
            return push_grown(e);
        e.above = (stack_.empty() ? 0 : stack_.back().above) + slot_width(e.type);
        stack_.push_back(e);
        max_height_ = std::max(max_height_, e.above);
    }
    [[gnu::noinline]] void push_grown(Entry e) {
        stack_.reserve(2 * stack_.size() + 16);
        push_entry(e);
    }
    Entry pop() {
        if (stack_.size() == top().height) {
            if (!top().unreachable) stack_empty();
            return Entry{kUnknown, canonical(stack_.size())};
        }
        Entry e = stack_.back();
        stack_.pop_back();
        return e;
    }
    void expect_type(ValType expected, ValType found) {
        if (found != expected && found != kUnknown && expected != kUnknown) type_mismatch(expected, found);
    }
    [[gnu::cold, gnu::noinline]] void stack_empty() { fail("type mismatch: the operand stack is empty"); }
    // Apart from the checks, which every pop makes: formatting the sentence
    // inline makes each of them pay for its frame.
    [[gnu::cold, gnu::noinline]] void type_mismatch(ValType expected, ValType found) {
        fail(fmt::format("type mismatch: expected {}, found {}", type_name(expected), type_name(found)));
    }
    // Inlined: every operator pops, and nearly always the entry is there.
    [[gnu::always_inline]] Entry pop(ValType expected) {
        if (stack_.size() == top().height) [[unlikely]]
            return pop_missing(expected);
        Entry e = stack_.back();
        stack_.pop_back();
        expect_type(expected, e.type);
        return e;
    }
    [[gnu::noinline]] Entry pop_missing(ValType expected) {
        Entry e = pop();
        expect_type(expected, e.type);
        return e;
    }
    void pop_types(const std::vector<ValType>& types) {
        for (size_t i = types.size(); i-- > 0;) pop(types[i]);
    }
    // Checks that the top of the stack holds `types` without removing them.
    // `keep_unknown` leaves bottom entries bottom (br_table checks several labels).
    [[gnu::always_inline]] void check_top(const std::vector<ValType>& types, bool keep_unknown = false) {
        // Most blocks and branches carry no values: then there is nothing to check.
        if (!types.empty()) check_some_top(types, keep_unknown);
    }
    void check_some_top(const std::vector<ValType>& types, bool keep_unknown) {
        // Nearly always the values are all there and known: then nothing moves.
        const size_t n = types.size();
        auto known = [](const Entry& e) { return e.type != kUnknown; };
        if (stack_.size() >= top().height + n && std::all_of(stack_.end() - ptrdiff_t(n), stack_.end(), known)) {
            for (size_t i = n; i-- > 0;) expect_type(types[i], stack_[stack_.size() - n + i].type);
            return;
        }
        check_top_moving(types, keep_unknown);
    }
    // The rest of check_top, out of line: the values pass through a list.
    [[gnu::noinline]] void check_top_moving(const std::vector<ValType>& types, bool keep_unknown) {
        std::vector<Entry> saved;
        for (size_t i = types.size(); i-- > 0;) saved.push_back(pop(types[i]));
        for (size_t i = saved.size(); i-- > 0;) {
            Entry e = saved[i];
            if (e.type == kUnknown && !keep_unknown) e.type = types[types.size() - 1 - i];
            push_entry(e);
        }
    }
    void set_unreachable() {
        resize_stack(top().height);
        top().unreachable = true;
    }

    // ---- emission ---------------------------------------------------------
    uint32_t pos() const { return uint32_t(code_.size()); }
    // Inlined: most ops emit, and the call cost about as much as the copy.
    [[gnu::always_inline]] void emit(Op op, std::initializer_list<uint32_t> operands) {
        if (!start_instruction(op, operands.size())) return;
        code_.put(operands.begin(), operands.size());
    }
    // The same with the operands as arguments, for the commonest
    // instructions: a list's words would go through memory first.
    template <class... Words>
    [[gnu::always_inline]] void emit_words(Op op, Words... operands) {
        if (!start_instruction(op, sizeof...(Words))) return;
        (code_.put(uint32_t(operands)), ...);
    }
    // Forgets what the last instruction was and, unless the code is dead,
    // makes room for `op` with `n` operands and writes it, the operands to
    // follow; false when dead.
    [[gnu::always_inline]] bool start_instruction(Op op, size_t n) {
        last_def_ = std::optional<LastDef>(); // one store, where reset() tests first
        last_copy_ = UINT32_MAX;
        last_cmp_.pos = UINT32_MAX;
        if (dead()) return false;
        // Growing is rare and out of line, so that the rest calls nothing
        // and saves no registers.
        if (!code_.has_room(1 + n) || !code_bytes_.has_room(1) || !top_emitted_.has_room(1)) [[unlikely]]
            grow_code(1 + n);
        const uint32_t p = pos();
        code_bytes_.put({p, op_offset()});
        if (ctrls_.size() == 1) top_emitted_.put(p);
        code_.put(uint32_t(op));
        return true;
    }
    [[gnu::noinline]] void grow_code(size_t k) {
        if (!code_.has_room(k)) code_.grow(k);
        if (!code_bytes_.has_room(1)) code_bytes_.grow(1);
        if (!top_emitted_.has_room(1)) top_emitted_.grow(1);
    }
    // Room from the body's size, so that a large function's lists seldom
    // grow: about three words a four bytes of body, an instruction a five.
    void size_code_room() {
        const size_t bytes = size_t(r_.end() - r_.pos());
        code_.ensure_capacity(bytes - bytes / 4 + 64);
        code_bytes_.ensure_capacity(bytes / 4 + 64);
        top_emitted_.ensure_capacity(bytes / 4 + 64);
    }
    // Appends a word to the last instruction.
    void emit_word(uint32_t w) {
        if (!code_.has_room(1)) [[unlikely]]
            grow_code(1);
        code_.put(w);
    }
    // Removes the last instruction, which started at `p`.
    void unemit(uint32_t p) {
        code_.resize(p);
        if (!code_bytes_.empty() && code_bytes_.back().first == p) code_bytes_.pop_back();
        if (!top_emitted_.empty() && top_emitted_.back() == p) top_emitted_.pop_back();
    }
    void bind_label() {
        last_label_ = pos();
    }

    // A constant is written from the instruction itself, so it needs no slot.
    void emit_move(uint32_t dst, uint32_t src, ValType type) {
        if (type == ValType::V128) return emit(Op::copy128, {dst, src});
        if (!is_const(src)) {
            // Two moves in a row are one instruction, done in order.
            if (!dead() && last_copy_ != UINT32_MAX && last_copy_ + 3 == pos() && last_label_ <= last_copy_) {
                code_[last_copy_] = uint32_t(Op::copy2);
                emit_word(dst);
                emit_word(src);
                last_copy_ = UINT32_MAX;
                return;
            }
            uint32_t p = pos();
            emit_words(Op::copy, dst, src);
            if (!dead()) last_copy_ = p;
            return;
        }
        uint64_t v = const_value(src);
        if (v <= UINT32_MAX) emit_words(Op::const32, dst, uint32_t(v));
        else emit_words(Op::const64, dst, uint32_t(v), uint32_t(v >> 32));
    }
    void materialize(size_t i) {
        Entry& e = stack_[i];
        uint32_t want = canonical(i);
        if (e.slot != want) {
            emit_move(want, e.slot, e.type);
            e.slot = want;
        }
    }
    void materialize_all() {
        for (size_t i = 0; i < stack_.size(); ++i) materialize(i);
    }
    void materialize_top(size_t n) {
        for (size_t i = stack_.size() - std::min(n, stack_.size()); i < stack_.size(); ++i) materialize(i);
    }
    // Before a local changes, lazy references to it must take their own copy.
    void detach_local(uint32_t local) {
        for (size_t i = 0; i < stack_.size(); ++i)
            if (stack_[i].slot == local) materialize(i);
    }

    // ---- fuel segments ----------------------------------------------------
    // `op` is fuel_epoch at loop heads; the epoch part only when epochs are on.
    void begin_segment(Op op) {
        end_segment();
        if (op == Op::fuel_epoch && !epoch_) op = Op::fuel;
        if (!fuel_) {
            if (op == Op::fuel_epoch) emit(Op::epoch, {});
            return;
        }
        if (dead()) return;
        // Right after a conditional branch that nothing else jumps past, the
        // branch charges the new segment when it falls through.
        if (op == Op::fuel && last_cond_ != UINT32_MAX && last_cond_end_ == pos() && last_label_ <= last_cond_ &&
            fuel_variant(Op(code_[last_cond_])) != Op(code_[last_cond_])) {
            auto& code = code_;
            code[last_cond_] = uint32_t(fuel_variant(Op(code[last_cond_])));
            emit_word(0);
            segment_imm_ = pos() - 1;
            segment_count_ = 0;
            return;
        }
        emit_words(op, 0);
        segment_imm_ = pos() - 1;
        segment_count_ = 0;
    }
    void end_segment() {
        if (segment_imm_) code_[*segment_imm_] = segment_count_;
        segment_imm_.reset();
        segment_count_ = 0;
    }

    // ---- branches ---------------------------------------------------------
    Ctrl* label(uint32_t depth) {
        if (depth >= ctrls_.size()) [[unlikely]]
            return unknown_label(depth);
        return &ctrls_[ctrls_.size() - 1 - depth];
    }
    [[gnu::cold, gnu::noinline]] Ctrl* unknown_label(uint32_t depth) {
        fail(fmt::format("unknown label {}", depth));
        return nullptr;
    }
    bool needs_copies(const Ctrl& target) const {
        if (target.kind == CtrlKind::Func) return true;
        size_t n = target.label_types().size();
        for (size_t i = 0; i < n; ++i)
            if (stack_[stack_.size() - n + i].slot != label_slot(target, i)) return true;
        return false;
    }
    void emit_copies(const Ctrl& target) {
        size_t n = target.label_types().size();
        for (size_t i = 0; i < n; ++i) {
            uint32_t src = stack_[stack_.size() - n + i].slot;
            uint32_t dst = label_slot(target, i);
            if (src != dst) emit_move(dst, src, target.label_types()[i]);
        }
    }
    void emit_return() {
        // Branch paths share the stack's entries: leave them as they were.
        size_t n = ctrls_[0].results.size();
        if (n == 1 && !dead()) {
            // One result: nothing else is written before the return, so it
            // moves once, or is computed straight into place.
            uint32_t src = stack_.back().slot;
            std::optional<LastDef> def = last_def_;
            if (def && def->end == pos() && def->slot == src && !is_const(src) && src >= nlocals_ &&
                last_label_ <= def->pos)
                code_[def->dst_word] = kFixedBit;
            else if (src != 0 || src >= out_.num_params)
                emit_move(kFixedBit, src, stack_.back().type);
            emit(Op::ret, {});
            return;
        }
        // No results: nothing moves, and copying the stack would take its
        // buffer, kept from function to function, for a copy's exact size.
        if (n == 0) return emit(Op::ret, {});
        std::vector<Entry> saved = stack_;
        materialize_top(n);
        for (size_t i = 0; i < n; ++i) {
            // Other locals and temporaries move later, when constants and
            // zeroed locals get their slots, so only a parameter already in
            // place needs no copy.
            const Entry& e = stack_[stack_.size() - n + i];
            uint32_t dst = result_slot(i);
            if (e.slot != dst || e.slot >= out_.num_params) emit_move(kFixedBit | dst, e.slot, e.type);
        }
        emit(Op::ret, {});
        stack_ = std::move(saved);
    }
    // Unconditional jump to `target` with its values already copied.
    // A copy just before joins the jump, which saves a dispatch on the many
    // paths that end by moving one value and going back to a loop head.
    void emit_jump(Ctrl& target) {
        if (dead()) return;
        uint32_t where = target.kind == CtrlKind::Loop ? target.loop_pc : 0;
        if (last_copy_ != UINT32_MAX && last_copy_ + 3 == pos() && last_label_ <= last_copy_) {
            code_[last_copy_] = uint32_t(Op::copy_br);
            emit_word(where);
            last_copy_ = UINT32_MAX;
        } else {
            emit_words(Op::br, where);
        }
        if (target.kind != CtrlKind::Loop) target.patches.push_back(pos() - 1);
    }
    void emit_branch_to(Ctrl& target) {
        if (target.kind == CtrlKind::Func) return emit_return();
        emit_copies(target);
        emit_jump(target);
    }
    // Emits a conditional branch whose last operand is `target`; returns that
    // operand's word so forward branches can be patched.
    uint32_t emit_cond_raw(Op op, std::initializer_list<uint32_t> operands, uint32_t target) {
        if (dead()) return 0;
        uint32_t p = pos();
        // The target with the operands: one test for room.
        start_instruction(op, operands.size() + 1);
        code_.put(operands.begin(), operands.size());
        code_.put(target);
        last_cond_ = p;
        last_cond_end_ = pos();
        return pos() - 1;
    }
    // Tries to turn the compare that produced `cond` into a compare-and-branch;
    // `inverse` branches when the compare fails. A branch back to a loop head
    // also takes in the add before the compare. Returns the target word.
    std::optional<uint32_t> fuse_compare(const Entry& cond, bool inverse, uint32_t target, bool back_edge);
    uint32_t cond_branch_raw(const Entry& cond, bool inverse, uint32_t target, bool back_edge = false) {
        if (auto w = fuse_compare(cond, inverse, target, back_edge)) return *w;
        return emit_cond_raw(inverse ? Op::br_unless : Op::br_if, {cond.slot}, target);
    }
    void cond_branch(const Entry& cond, Ctrl& t) {
        uint32_t w = cond_branch_raw(cond, false, t.kind == CtrlKind::Loop ? t.loop_pc : 0, t.kind == CtrlKind::Loop);
        // A back edge that may join the add before it into a step keeps
        // that step's `_loop` variant, which meters the loop head.
        if (t.kind == CtrlKind::Loop && epoch_ && last_cond_ != UINT32_MAX && !dead() &&
            joins_step(Op(code_[last_cond_])))
            last_cond_ = UINT32_MAX;
        if (t.kind != CtrlKind::Loop && !dead()) t.patches.push_back(w);
    }

    // ---- block types ------------------------------------------------------
    bool block_type(std::vector<ValType>& params, std::vector<ValType>& results) {
        uint8_t b = r_.peek();
        if (b == 0x40) {
            r_.u8();
            return true;
        }
        if (b == 0x7F || b == 0x7E || b == 0x7D || b == 0x7C || b == 0x7B || b == 0x70 || b == 0x6F) {
            r_.u8();
            results.push_back(ValType(b));
            return true;
        }
        int64_t idx = r_.s33_full();
        if (!r_.ok()) return false;
        if (idx < 0 || uint64_t(idx) >= m_.types.size()) {
            fail(fmt::format("unknown type {}", idx));
            return false;
        }
        params = m_.types[size_t(idx)].params;
        results = m_.types[size_t(idx)].results;
        return true;
    }

    void begin_block(CtrlKind kind) {
        Ctrl& c = ctrls_.next(kind);
        if (!block_type(c.params, c.results)) return;
        Entry cond{};
        if (kind == CtrlKind::If) cond = pop(ValType::I32);
        std::vector<Entry> saved;
        for (size_t i = c.params.size(); i-- > 0;) saved.push_back(pop(c.params[i]));
        c.height = uint32_t(stack_.size());
        for (size_t i = saved.size(); i-- > 0;) {
            if (saved[i].type == kUnknown) push(c.params[saved.size() - 1 - i]);
            else push_entry(saved[i]);
        }
        // Blocks start with every value in its own slot, so branches and both
        // arms of an if agree on where values live.
        materialize_all();
        bool was_dead = dead();
        if (kind == CtrlKind::Block) {
            c.dead = was_dead;
            ctrls_.open();
            return;
        }
        end_segment();
        c.dead = was_dead;
        ctrls_.open();
        Ctrl& me = top();
        if (kind == CtrlKind::If) {
            if (!was_dead) me.else_patch = cond_branch_raw(cond, true, 0);
            begin_segment(Op::fuel);
            return;
        }
        bind_label();
        if (!has_loop_) first_loop_pc_ = pos();
        has_loop_ = true;
        me.loop_pc = pos();
        begin_segment(Op::fuel_epoch);
    }

    void end_block() {
        Ctrl& c = top();
        // The values this block leaves.
        if (c.kind == CtrlKind::If && c.params != c.results) fail("type mismatch: if without else must keep its parameters");
        check_top(c.results);
        if (stack_.size() != c.height + c.results.size())
            fail("type mismatch: values remain on the stack at the end of a block");
        if (!dead()) materialize_top(c.results.size());
        if (c.kind == CtrlKind::Func) {
            if (!dead()) emit_return();
            end_segment();
            ctrls_.pop_back();
            // The step loop then stops at the body's end alone; run() tells
            // this end from the body's.
            r_.end_here();
            return;
        }
        // Reached only by falling through: the code after it continues the
        // segment, which is still charged exactly once per run through.
        bool straight_on = c.patches.empty() && !c.else_patch && !c.unreachable && !c.dead;
        if (!straight_on) {
            end_segment();
            bind_label();
        }
        uint32_t here = pos();
        if (c.kind == CtrlKind::Loop) last_loop_end_ = std::max(last_loop_end_, here);
        for (uint32_t p : c.patches) code_[p] = here;
        if (c.else_patch) code_[*c.else_patch] = here;
        // Closed, the block stays as it was until the next one opens.
        ctrls_.pop_back();
        resize_stack(c.height);
        for (ValType t : c.results) push(t);
        if (!straight_on) begin_segment(Op::fuel);
    }

    void else_arm() {
        Ctrl& c = top();
        if (c.kind != CtrlKind::If) return fail("else without a matching if");
        check_top(c.results);
        if (stack_.size() != c.height + c.results.size())
            fail("type mismatch: values remain on the stack at the end of the then arm");
        if (!dead()) {
            materialize_top(c.results.size());
            emit_jump(c);
        }
        end_segment();
        c.unreachable = false;
        c.kind = CtrlKind::Else;
        bind_label();
        if (c.else_patch) code_[*c.else_patch] = pos();
        c.else_patch.reset();
        resize_stack(c.height);
        for (ValType t : c.params) push(t);
        begin_segment(Op::fuel);
    }

    // ---- instructions -----------------------------------------------------
    // Compiles the operators up to the body's end, or to the first failure.
    void run_steps();
    void step_other(uint8_t op);
    void local_get();
    [[gnu::cold, gnu::noinline]] void unknown_local(uint32_t index);
    void push_const(ValType type, uint64_t bits);
    void br();
    void br_if();
    void return_op();
    void step_fc();
    void step_simd();
    // Emits a SIMD op whose first operand is the slot it writes.
    void emit_def(Op op, std::initializer_list<uint32_t> operands);
    void simd_load(uint32_t sub, uint32_t natural_align);
    void simd_lane_access(uint32_t sub, uint32_t natural_align, uint32_t lanes, bool store);
    // A binary operator that `facts` describes and that emits `op`, or
    // `imm` with a constant right operand. Inlined where the facts are
    // known (see numeric_entry).
    [[gnu::always_inline]] void numeric(const NumericInfo& facts, Op op, Op imm);
    template <NumericInfo Facts>
    [[gnu::noinline]] void numeric_as(const NumericInfo& info);
    template <uint8_t Opcode>
    static void numeric_entry(Compiler& c, uint8_t op);
    // The rarer parts of numeric(), out of line so that it saves fewer registers.
    [[gnu::noinline]] void numeric_unary(const NumericInfo& info);
    // With a constant right operand, in the instruction; false when it does not fit.
    [[gnu::always_inline]] bool numeric_imm(const NumericInfo& facts, Op imm, uint32_t a, uint32_t b, uint32_t dst);
    // One of the folds numeric() tries, when one applies.
    [[gnu::noinline]] bool numeric_folded(Op op, uint32_t a, uint32_t b, uint32_t dst);
    void memarg_load(Op op, ValType result, uint32_t natural_align);
    void memarg_store(Op op, ValType value, uint32_t natural_align);
    [[gnu::always_inline]] uint32_t read_memarg(uint32_t natural_align) {
        const uint32_t align = r_.u32();
        const uint32_t offset = r_.u32();
        if (align < 32 && (1u << align) <= natural_align && r_.ok() && !m_.memories.empty()) [[likely]]
            return offset;
        return memarg_failed(align, natural_align, offset);
    }
    // The rest of read_memarg, out of line: the reads failed, or the access does.
    [[gnu::cold, gnu::noinline]] uint32_t memarg_failed(uint32_t align, uint32_t natural_align, uint32_t offset);
    // An address an access computes itself: base + (index << shift) + addend.
    struct FoldedAddress {
        uint32_t base;
        std::optional<uint32_t> index;
        uint32_t addend = 0, shift = 0;
    };
    // When the address was computed by an i32.add into a temporary that
    // only the access `op` reads, removes that add and returns its parts for
    // the access to add. An add further back folds too, when nothing since
    // has written what it read. Inlined: most addresses no add computed, and
    // the call cost more than the test.
    [[gnu::always_inline]] std::optional<FoldedAddress> fold_address(Op op, const Entry& addr) {
        if (addr.sum >= pos()) return std::nullopt;
        return fold_sum_address(op, addr);
    }
    std::optional<FoldedAddress> fold_sum_address(Op op, const Entry& addr);
    // Whether the instructions from `from` to the end write slot `a` or `b`.
    bool written_since(uint32_t from, uint32_t a, uint32_t b) const;
    // Removes the instructions that folded into a later one.
    void drop_folded();
    // An i32.add or xor of a value just shifted or rotated by a constant into
    // a temporary (an array index scaled to bytes, the mixing steps of
    // hashes) as one instruction; false when the operands are not that.
    bool fold_shifted(Op outer, const Entry& a, const Entry& b, uint32_t dst);
    // An f64.add of a product just computed into a temporary as one
    // instruction; false when the operands are not that.
    bool fold_product(Op outer, const Entry& a, const Entry& b, uint32_t dst);
    // An i32.and, xor or add of a value just computed into a temporary by
    // another of them, as hashes mix words, as one instruction; false when
    // the operands are not that.
    bool fold_bitwise(Op outer, const Entry& a, const Entry& b, uint32_t dst);
    // An i32.add of a sum just computed into a temporary as one instruction;
    // false when the operands are not that.
    bool fold_sum(Op outer, const Entry& a, const Entry& b, uint32_t dst);
    // An i32.add of `addend` to an `i32_add_shl` just computed into a
    // temporary as one instruction; false when the operand is not that.
    bool fold_shifted_sum(const Entry& a, uint32_t addend, uint32_t dst);
    // An i32.and with a value just inverted (xor with -1) into a temporary
    // as one instruction; false when the operands are not that.
    bool fold_not(Op outer, const Entry& a, const Entry& b, uint32_t dst);
    // An i32.add of a word just loaded into a temporary as one instruction;
    // false when the operands are not that.
    bool fold_loaded(Op outer, const Entry& a, const Entry& b, uint32_t dst);
    // An i32.add of a lane just extracted into a temporary as one
    // instruction, as vectorised code makes addresses from a v128 of
    // offsets; false when the operands are not that.
    bool fold_lane(Op outer, const Entry& a, const Entry& b, uint32_t dst);
    // When the address `addr` of a load was made by a `v_extract_32_add` or
    // `v_extract_32` that only the load reads, from slots nothing has
    // written since, removes it and returns its v128 slot, lane and added
    // slot.
    struct LaneAddress {
        uint32_t vec, lane, base;
    };
    std::optional<LaneAddress> take_lane_address(const Entry& addr);
    // The index `slot` of a static array of words was just shifted into it by
    // a constant, in an instruction nothing jumps past: removes that shift
    // and returns (the slot shifted, the shift).
    std::optional<std::pair<uint32_t, uint32_t>> take_shifted_index(uint32_t slot);
    // Whether the last instruction, starting at `at`, wrote `slot` as a
    // temporary that only the instruction now being emitted reads.
    bool just_wrote_temp(uint32_t at, uint32_t slot) const {
        return !dead() && slot >= nlocals_ && !is_const(slot) && !(slot & kFixedBit) && last_label_ <= at;
    }
    void need_memory(uint32_t idx) {
        if (idx >= m_.memories.size()) fail(fmt::format("unknown memory {}", idx));
    }
    const TableType* need_table(uint32_t idx) {
        if (idx >= m_.tables.size()) {
            fail(fmt::format("unknown table {}", idx));
            return nullptr;
        }
        return &m_.tables[idx];
    }
    // local.set or, with `tee`, local.tee, of the index the reader is at.
    void local_set(bool tee);
    // Whether `slot` is a temporary of the operand stack.
    bool is_temp(uint32_t slot) const { return slot >= nlocals_ && !is_const(slot) && !(slot & kFixedBit); }
    // The instruction that wrote temporary `temp` (else kNoProducer), when
    // it is in the straight run before the instruction starting at
    // code_bytes_[below] (or the end) and nothing between reads the
    // temporary or reads or writes `local`: it could write `local` instead.
    // Found, `below` becomes its own index there, where a search for what
    // it read starts. `adjacent`, when given, tells whether it is the one right before.
    static constexpr uint32_t kNoProducer = UINT32_MAX;
    [[gnu::always_inline]] uint32_t producer_of(uint32_t temp, uint32_t local, size_t& below,
                                                bool* adjacent = nullptr) const;
    // The instruction at `reader` (or the local.set at `before`, with
    // kNoReader) writes `local` from temporary `temp`: computes into the local
    // the temporary and, in turn, one that each step's instruction reads,
    // when no read of the local is in the way, and the first step reads the
    // local's old value or each step is the instruction right before the
    // next. `t = d ^ a; d = rotr(t)` becomes `d = d ^ a; d = rotr(d)`, which
    // saves a move in compiled code. False when nothing changed.
    static constexpr uint32_t kNoReader = UINT32_MAX;
    bool compute_into_local(uint32_t local, uint32_t temp, uint32_t before, uint32_t reader);
    // Computes into `local`, which the instruction at `reader` writes, one
    // of the temporaries that it reads, as above.
    [[gnu::always_inline]] void into_local_from(uint32_t reader, uint32_t local);

    const CompileContext& ctx_;
    Scratch& scratch_;
    const ModuleInfo& m_;
    const FuncBody& body_;
    Reader r_;
    uint32_t self_; // the function's index in the module
    std::string error_;
    std::vector<ValType> locals_;
    uint32_t nlocals_ = 0;
    std::vector<Entry> stack_;
    std::vector<uint32_t> local_slot_; // each local's first slot
    uint32_t scalar_locals_ = 0;       // the slots of the parameters and scalar locals
    CtrlStack ctrls_;
    uint32_t max_height_ = 0;
    CompiledFunc out_;
    // Where the operator being compiled starts, and the address of the
    // module's first byte, so that each step stores only the pointer.
    const uint8_t* op_start_ = nullptr;
    uintptr_t origin_ = 0;
    uint32_t op_offset() const { return uint32_t(uintptr_t(op_start_) - origin_); }
    bool fuel_ = false, epoch_ = false;
    bool has_loop_ = false; // jumps elsewhere run once a call: not worth threading
    uint32_t first_loop_pc_ = 0, last_loop_end_ = 0;
    bool calls_self_ = false;
    bool made_dot_step_ = false; // an f64_add_mul_add, which a dot product's loop steps with
    std::optional<BranchWords> branches_; // where place_constants listed them
    std::optional<uint32_t> segment_imm_;
    uint32_t segment_count_ = 0;
    uint32_t last_label_ = 0;
    uint32_t last_cond_ = UINT32_MAX, last_cond_end_ = 0; // the last conditional branch emitted
    // The code, where each instruction starts and its operator's place in
    // the module, and the instructions outside every block, in order, as
    // the steps emit them; out_ and top_level_ take them after.
    Appender<uint32_t> code_;
    Appender<std::pair<uint32_t, uint32_t>> code_bytes_;
    Appender<uint32_t> top_emitted_;
    std::vector<uint32_t> top_level_;
    std::vector<uint64_t> consts_;
    ConstIndex& const_index_; // the scratch's
    std::map<std::pair<uint64_t, uint64_t>, uint32_t> const128_index_;
    struct LastDef {
        uint32_t pos, end, dst_word, slot;
        // Of two operands, one of which this made, the other's slot.
        [[nodiscard]] uint32_t other(const Entry& a, const Entry& b) const { return a.slot == slot ? b.slot : a.slot; }
    };
    std::optional<LastDef> last_def_;
    // The instruction from `p` to here wrote `dst` at its first operand.
    // A whole optional, in one go: assigning a LastDef tests whether there
    // was one first.
    void note_def(uint32_t p, uint32_t dst) { last_def_ = std::optional<LastDef>(LastDef{p, pos(), p + 1, dst}); }
    // The last instruction when it is one of `ops`, ends here and wrote a
    // temporary that `a` or `b` reads and nothing else will: a fused
    // instruction may take its place.
    std::optional<LastDef> operand_just_made(std::initializer_list<Op> ops, const Entry& a, const Entry& b) const;
    // Whether the last instruction is some op that could take that place.
    bool operand_just_made(uint32_t a, uint32_t b) const;
    // Emits `op` in place of the instructions from `at`; its first operand is
    // the last definition. Returns where it starts.
    uint32_t emit_in_place(uint32_t at, Op op, std::initializer_list<uint32_t> operands);
    LastCompare last_cmp_;
    uint32_t last_copy_ = UINT32_MAX; // where the last instruction emitted starts, when it is a copy
    std::vector<uint32_t> folded_; // where instructions that folded into a later one start
    std::vector<uint32_t> br_depths_; // a br_table's labels, its buffer kept for the next br_table
};

} // namespace wasm::detail
