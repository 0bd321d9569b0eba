// The compiler: one pass over a function's interpreter code, each op turned
// into the machine code that does what the interpreter's handler does, on
// the same frame slots. Compiling the interpreter's code rather than the
// wasm bytes keeps every fuel charge where the interpreter makes it and
// every trap at the same code position, so both tiers stop at the same
// instruction with the same fuel left. A function with an op the compiler
// does not take stays interpreted as a whole. The v128 ops are simd_ops.cpp's.
//
// Registers while compiled code runs: r15 the frame, rbx the top call
// record and r14 the run's state (Ctx) at every entry, r12 the memory's
// base, rbp the fuel (less kFuelBias) when the module charges any. All are
// callee-saved, so helpers called in C++ keep them. rax, rcx and rdx are
// scratch within one op; the rest hold pinned slots (pins.hpp), rbx and r14
// too in a function that reads the record and the state from the stack
// instead, and rdx in metered code where no op writes it (pins.cpp).

#include "wasm/engine.hpp"
#include "wasm/jit/bounds.hpp"
#include "wasm/jit/fuel_covers.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/jit/packed_loops.hpp"
#include "wasm/jit/pins.hpp"
#include "wasm/jit/runtime.hpp"
#include "wasm/jit/simd_ops.hpp"
#include "wasm/jit/x64.hpp"
#include "wasm/limits.hpp"
#include "wasm/store_internals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <deque>
#include <span>
#include <string_view>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wasm::jit {

// A copy of `f` that starts with the op entering its machine code, so that
// positions in it are the original's plus one. Made member by member: a
// copy of the whole and then an insert at the front would copy the code
// twice, and leave it twice the room it needs.
CompiledFunc stub_of(const CompiledFunc& f) {
    static_assert(sizeof(CompiledFunc) == 3 * sizeof(std::vector<uint32_t>) + 6 * sizeof(uint32_t) + 2 * sizeof(void*),
                  "a member added to CompiledFunc needs copying here too");
    CompiledFunc s;
    s.code.reserve(f.code.size() + 1);
    s.code.push_back(uint32_t(Op::jit_enter));
    s.code.insert(s.code.end(), f.code.begin(), f.code.end());
    s.num_params = f.num_params;
    s.num_locals = f.num_locals;
    s.num_zeroed = f.num_zeroed;
    s.num_results = f.num_results;
    s.frame_size = f.frame_size;
    s.type_index = f.type_index;
    s.consts = f.consts;
    s.offsets = f.offsets;
    for (auto& [at, byte] : s.offsets) ++at;
    s.native = f.native;
    s.native_enter = f.native_enter;
    return s;
}

namespace {

constexpr int32_t kMem = offsetof(CtxHot, mem);
constexpr int32_t kMemSize = offsetof(CtxHot, mem_size);
constexpr int32_t kFuel = offsetof(CtxHot, fuel);
constexpr int32_t kFuelHeld = offsetof(CtxHot, fuel_held);
// The fuel between the state (r14's) and rbp, which holds it less kFuelBias.
void load_fuel(Assembler& a) {
    a.load(true, rbp, Mem{r14, kFuel});
    a.alu_imm(true, kSub, rbp, int32_t(kFuelBias));
}
void store_fuel(Assembler& a) {
    a.alu_imm(true, kAdd, rbp, int32_t(kFuelBias));
    a.store(true, Mem{r14, kFuel}, rbp);
}
constexpr int32_t kEpochLimit = offsetof(CtxHot, epoch_limit);
constexpr int32_t kEpoch = offsetof(CtxHot, epoch);
constexpr int32_t kFuncs = offsetof(CtxHot, funcs);
constexpr int32_t kGlobals = offsetof(CtxHot, globals);
constexpr int32_t kNativeLimit = offsetof(CtxHot, native_limit);
constexpr int32_t kSavedRsp = offsetof(CtxHot, saved_rsp);
constexpr int32_t kIndirectTarget = offsetof(CtxHot, indirect_target);
constexpr int32_t kIndirectCallee = offsetof(CtxHot, indirect_callee);
constexpr int32_t kCarefulTarget = offsetof(CtxHot, careful_target);
static_assert(sizeof(std::atomic<uint64_t>) == 8 && std::atomic<uint64_t>::is_always_lock_free);
static_assert(sizeof(CallRecord) == 24 && offsetof(CallRecord, fp) == 8 && offsetof(CallRecord, callee) == 16);

// A line of the instruction cache, at whose start each function and each
// innermost loop's head are placed (align_loop_head).
constexpr size_t kLine = 64;

// Slots past this are not addressed with a 32-bit displacement.
constexpr uint32_t kMaxSlot = 1u << 26;

// The shape of the conditional branches, read off their names once.
enum class Family : uint8_t { None, Compare, SlotTest, MaskTest, Step, Step2, RetUnless };
struct Shape {
    Family family = Family::None;
    Cond cond = kE;
    bool wide = false; // i64
    bool imm = false;  // the right operand is a constant
    bool fuel = false; // the fall-through charges the last operand
};

constexpr bool strip(std::string_view& s, std::string_view suffix) {
    if (!s.ends_with(suffix)) return false;
    s.remove_suffix(suffix.size());
    return true;
}

constexpr std::optional<Cond> compare_cond(std::string_view c) {
    constexpr std::pair<std::string_view, Cond> kConds[] = {
        {"eq", kE}, {"ne", kNE}, {"lt_s", kL}, {"lt_u", kB}, {"gt_s", kG},
        {"gt_u", kA}, {"le_s", kLE}, {"le_u", kBE}, {"ge_s", kGE}, {"ge_u", kAE}};
    for (auto [name, cond] : kConds)
        if (c == name) return cond;
    return std::nullopt;
}

constexpr Shape parse_shape(std::string_view name) {
    Shape s;
    s.fuel = strip(name, "_fuel");
    strip(name, "_loop");
    if (name == "br_if" || name == "br_unless" || name == "br_eqz32" || name == "br_eqz64") {
        s.family = Family::SlotTest;
        s.cond = name == "br_if" ? kNE : kE;
        s.wide = name == "br_eqz64";
        return s;
    }
    if (name == "br_i32_and_nz" || name == "br_i32_and_z") {
        s.family = Family::MaskTest;
        s.cond = name == "br_i32_and_nz" ? kNE : kE;
        return s;
    }
    Family f = Family::None;
    if (name.starts_with("br_i32_") || name.starts_with("br_i64_")) {
        f = Family::Compare;
        s.wide = name[4] == '6';
        name.remove_prefix(7);
    } else if (name.starts_with("ret_unless_i32_")) {
        f = Family::RetUnless;
        name.remove_prefix(15);
    } else if (name.starts_with("step2_imm_")) {
        f = Family::Step2;
        name.remove_prefix(10);
        s.imm = true;
    } else if (name.starts_with("step_")) {
        f = Family::Step;
        name.remove_prefix(5);
        if (name.starts_with("imm_")) s.imm = true, name.remove_prefix(4);
    } else {
        return s;
    }
    if (f == Family::Compare || f == Family::RetUnless) s.imm = strip(name, "_imm");
    auto c = compare_cond(name);
    if (!c) return Shape{};
    s.family = f;
    s.cond = *c;
    return s;
}

// Read at every op compiled: a table built while compiling the compiler
// costs no guard at each look.
constexpr auto kShapes = [] {
    std::array<Shape, size_t(Op::count_)> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = parse_shape(kOpInfo[i].name);
    return t;
}();
constexpr const std::array<Shape, size_t(Op::count_)>& shapes() { return kShapes; }

// Saved machine code names each CPU feature the compiler asks for (saved_code.cpp).
bool cpu_has_bmi2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi2") != 0;
    }();
    return has;
}

// A branch between code keeping different pins goes through here.
struct Edge {
    Label at;
    size_t from, target; // the pins' mapping where it leaves, the position it goes to
    int32_t owed = 0;    // what the fuel in rbp takes on for what ways there owe (see owe_charge)
};

// A call into C++ off the straight path, emitted after the function's code.
struct ColdPath {
    Label at;
    Label resume;
    Helper helper;
    size_t pos;     // the op whose pc the helper gets
    uint64_t arg;
    bool returns;   // goes back to `resume` when the helper lets the run go on
    bool live;      // the pinned slots are in their registers
    int32_t pushed; // bytes pushed since the prologue
    size_t mapping; // the pins there, as `mapping_` says
    // Two charges tested as one: this path pays them one by one, the first
    // (`refund` the second's) through `first`'s helper when it alone runs
    // out; with `then`, only the first, and goes there. Without `first`,
    // `then` is a counted loop's way in in the other copy, which the head's
    // charge (`refund`) goes to back unpaid once its helper ran.
    ColdPath* first = nullptr;
    uint32_t refund = 0;
    Label* then = nullptr;
    // A test making sure of fuel for the charges after it (fuel_covers.hpp):
    // how much, and the op after, where the copy testing every charge goes on.
    uint32_t reserve = 0;
    bool slice_only = false; // the slice must hold `reserve`, not the fuel held back as well
    size_t careful_pos = 0;
    // At a counted loop's way in (fuel_covers.hpp), too little fuel in the
    // slice for its turns: refilled, it may have enough, else the loop runs
    // in that copy, from its way in. Turns the check cannot count go there
    // at once, at `uncounted`, as a refill would not count them either.
    const CountedLoop* counted = nullptr;
    Label uncounted;
    bool chunked = false; // its turns may go by as many as a slice holds (enter_counted)
    bool prepays = false; // and each chunk charges its turns as it starts
    // One past the index of the counted loop's way in it is (FallingWayIn),
    // or 0; beside the flags, so that four paths still fill a deque's block.
    uint32_t way_in = 0;
    // The careful copy's counted loop whose head this charges: refilled,
    // the rest of its turns go on there unless the slice now holds them,
    // from its way in (at `uncounted`).
    const CountedLoop* again = nullptr;
};

// A counted loop's way in out of line (emit_counted_way_in): the one the
// other copy, a refill (`reserve`) and a short fall-in come to, the last
// owing `folded`; `on` is where the fall-in's way goes on.
static_assert(sizeof(ColdPath) <= 128, "a deque's block of 512 bytes holds four cold paths");

struct FallingWayIn {
    const CountedLoop* loop;
    ColdPath* reserve;
    uint32_t folded;
    uint32_t left; // what the turns leave owed at the head: a turn's charge and `folded`, or nothing
    size_t entry;  // its index in counted_entries_
    Label on;
};

// What a function's compile keeps of a code position a branch goes to.
struct WayIn {
    Label label;
    uint32_t loop_end = 0; // the last branch back to it
    // One past the index in `edge_flags` of the flags its one way in brings, or 0.
    uint32_t flags = 0;
    uint16_t zext = 0xffff; // the registers known clear above 32 bits on the ways in
    uint8_t ways = 0;       // how many branches lead there (two for more)
    // The copy testing every charge comes back here, bringing clear those
    // registers whose slots hold an i32 or nothing read (careful_zext).
    bool from_careful = false;
    // The charges every way here brings unpaid (see owe_charge), as the
    // first to come set it, or kOwedFree until one does.
    uint32_t owed = kOwedFree;
    static constexpr uint32_t kOwedFree = UINT32_MAX;
    // Where the other copy, which owes nothing, comes in when ways here owe:
    // an edge's stub (owe_from_other).
    const Label* from_other = nullptr;
};

// The module being compiled: which functions are taken, and where each starts.
struct Plan {
    const ModuleData& module;
    const std::vector<CompiledFunc>& stubs;
    std::vector<bool> take;
    std::deque<Label> entries;
    Label unwind;
    // The calls into C++ off the straight path, one copy per helper and
    // argument after all the functions, which unwinds when the helper ends
    // the run: a cold path then only loads the pc and calls it.
    struct SharedCall {
        Helper helper;
        uint64_t arg;
        Label at;
    };
    std::deque<SharedCall> shared_calls;
    Label& shared_call(Helper h, uint64_t arg) {
        for (SharedCall& c : shared_calls)
            if (c.helper == h && c.arg == arg) return c.at;
        return shared_calls.emplace_back(SharedCall{h, arg, {}}).at;
    }
    // One function's scratch, kept from function to function.
    struct Scratch {
        std::vector<WayIn> ways_in;
        std::deque<Label> table_labels;
        std::deque<Edge> edges;
        std::deque<ColdPath> colds;
        std::vector<std::pair<std::pair<size_t, size_t>, Label*>> tables;
        std::vector<Label*> table_targets; // one table's, as it is emitted
        // Per code position, one past its index in `ways_in` where a
        // branch goes there, else 0: the pass tests one at each op.
        std::vector<uint32_t> targeted;
        std::vector<uint8_t> homes;
        // Per position, what the next try does with the last op's store. It
        // and `unclaimed` are zero but where `flagged` lists, so that a
        // function clears just those for the next: few are set.
        std::vector<uint8_t> kept_stores;
        // Per code position: loop heads whose guess of the registers clear
        // above 32 bits a branch back disproved.
        std::vector<uint8_t> unclaimed;
        std::vector<size_t> flagged; // in kept_stores or unclaimed
        // The dead-slot search's positions to visit and, per position, the
        // search that last visited it.
        std::vector<uint32_t> dead_todo, dead_seen;
        uint32_t dead_search = 0;
        std::vector<uint32_t> run_starts; // a turn's ops, for owe_to_way_back
        // The searches' answers by position and slot, for the function's
        // next compile, which asks most of them again: those of the tries
        // before come first, sorted.
        std::vector<std::pair<uint64_t, bool>> dead_answers;
        size_t dead_sorted = 0;
        // Loop heads whose branches back land at their charge, past the op
        // run before it, and per position the first and last branch there.
        std::deque<std::pair<size_t, Label>> hoisted;
        std::vector<std::pair<uint32_t, uint32_t>> branched_from;
        // Where the copy testing every charge has the op after each test of
        // the covers (a counted loop's way in, for its head), and its ways
        // back to the other copy, bound from what that copy noted.
        std::vector<size_t> careful_at;
        std::deque<std::pair<uint32_t, Label>> careful_returns;
        // The careful copy's ways at a counted loop's head, the slice
        // refilled, to the other copy's way in, which counts the turns left.
        std::deque<std::pair<uint32_t, Label>> careful_reentries;
        // A function's out-of-line charges that find the slice gone, one per
        // helper and stack depth: each charge's own path only names its op.
        // `always` is a way in past the look at the slice. With
        // careful_helper, the way from a test to the copy testing every charge.
        struct FuelStub {
            Helper helper;
            size_t mapping;
            int32_t pushed;
            bool live;
            Label at, always;
        };
        std::deque<FuelStub> fuel_stubs;
        PinScratch pins;
        // Per op, the operands whose store an op of its kind left out, in
        // the try whose count `tried` holds.
        struct LeftOut {
            std::array<uint32_t, size_t(Op::count_)> tried{};
            std::array<uint8_t, size_t(Op::count_)> operands{};
            uint32_t tries = 0;
        } left_out;
    } scratch;
    // Out-of-bounds accesses fault on the memory's guard pages, each noted here.
    bool guarded = false;
    std::vector<ModuleCode::Access>* accesses = nullptr;
    std::vector<ModuleCode::Prepaid>* prepaid = nullptr; // the loops those in them charged first
    std::vector<uint32_t>* loop_padding = nullptr;       // per function, ModuleCode's
    // The run's fuel is in rbp while compiled code runs, and in the state around C++.
    bool fuel_in_rbp = false;
    const std::vector<Pins>* pins = nullptr; // per defined function
    // Per op, the operands (a bit per layout position) whose store, left
    // out, an op of an earlier function took from the frame after all: such
    // stores are kept from then on rather than compiling again.
    std::vector<uint8_t> unstore_refused = std::vector<uint8_t>(size_t(Op::count_), 0);
    // Metered: what each function whose copy testing every charge runs
    // make needs of the copy callers enter, and the room those copies may
    // take; the ways back that copy goes to, and where the copy callers
    // enter notes its own.
    std::vector<ModuleCode::CarefulWays>* careful_ways = nullptr;
    size_t careful_room = 0;
    const ModuleCode::CarefulWays* ways = nullptr;
    ModuleCode::CarefulWays* ways_out = nullptr;
    // A function's compile found an op writing rdx where its pins keep a
    // slot there: its pins are chosen again without rdx.
    bool rdx_clashed = false;
    // Where in the region the assembler's position 0 lies: a copy a run
    // makes lies past the module's code, whose positions it reaches as
    // ones before its own, modulo 2^32 as rel32 fields are.
    size_t origin = 0;
    [[nodiscard]] size_t here(uint64_t offset) const { return size_t(uint32_t(offset - origin)); }
    // Metered, what direct calls of small functions charge, which a
    // caller's test makes sure of (fuel_covers.hpp). Such a call enters
    // its callee past the callee's test, where the callee's copy has a way
    // in of its own: `past_test` per defined function, bound once it
    // compiled (to its start where it has none), and where the try that
    // compiled put it (SIZE_MAX for none).
    const CalleeCharges* callees = nullptr;
    std::vector<uint8_t> called_directly; // per defined function: a direct call of it lies in a loop
    std::deque<Label> past_test;
    std::vector<size_t> past_test_at;
};

// What direct calls of the module's small functions charge, each found
// once and from the callee's code alone, so that a copy a run makes later
// finds the covers its function was compiled with.
class SmallCallees {
public:
    explicit SmallCallees(const ModuleData& module)
        : module_(module), found_(module.funcs.size(), kUnknown), charges_(module.funcs.size()) {}
    std::optional<CalleeCharge> operator()(uint32_t func) {
        const uint32_t imported = module_.info.imported_funcs;
        if (func < imported || func - imported >= found_.size()) return std::nullopt;
        const uint32_t def = func - imported;
        if (found_[def] == kUnknown) {
            found_[def] = kNone;
            // Past a few hundred words a function is seldom small, and the covers cost time to find.
            if (const CompiledFunc& f = module_.funcs[def]; f.code.size() <= 4 * kMaxCalleeCharge)
                if (const auto charge = callee_charge(stub_of(f))) charges_[def] = *charge, found_[def] = kSmall;
        }
        return found_[def] == kSmall ? std::optional(charges_[def]) : std::nullopt;
    }

private:
    enum : uint8_t { kUnknown, kNone, kSmall };
    const ModuleData& module_;
    std::vector<uint8_t> found_;
    std::vector<CalleeCharge> charges_;
};

// Around every call into C++.
constexpr Assembler::Moves kCallerPushes = Assembler::pushes(kCallerSaved, std::size(kCallerSaved));
constexpr Assembler::Moves kCallerPops = Assembler::pops(kCallerSaved, std::size(kCallerSaved));

// A word to look for among eight in a row: `find` sets a bit for each of
// the eight from `p` that is it, with SSE2 in two compares.
class EightWords {
public:
#if defined(__SSE2__)
    explicit EightWords(uint32_t w) : w_(_mm_set1_epi32(int(w))) {}
    [[gnu::always_inline]] unsigned find(const uint32_t* p) const {
        const auto* const q = reinterpret_cast<const __m128i*>(p);
        const auto four = [&](int i) {
            return unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(q + i), w_))));
        };
        return four(0) | four(1) << 4;
    }

private:
    __m128i w_;
#else
    explicit EightWords(uint32_t w) : w_(w) {}
    [[gnu::always_inline]] unsigned find(const uint32_t* p) const {
        unsigned bits = 0;
        for (unsigned i = 0; i < 8; ++i) bits |= unsigned(p[i] == w_) << i;
        return bits;
    }

private:
    uint32_t w_;
#endif
};

// Whether the op charges fuel as the compiler emits it.
bool charges(Op op) { return op == Op::fuel || op == Op::fuel_epoch || shapes()[size_t(op)].fuel; }

// Ops whose code reads no fuel, calls nothing and leaves the straight
// path only by faulting on memory: a charge before them may wait for the
// next to pay it (owe_charge).
constexpr auto kOwesThrough = [] {
    std::array<bool, size_t(Op::count_)> t{};
    constexpr std::string_view kRefused[] = {"call", "ret", "memory_", "table_", "simd", "epoch", "fuel",
                                             "jit_enter", "unreachable", "trunc_f", "div", "rem", "_loop",
                                             "_scan", "step", "dot2", "canon", "elem_", "data_", "ref_"};
    for (size_t i = 0; i < t.size(); ++i) {
        const Op op = Op(i);
        const std::string_view name = kOpInfo[i].name;
        t[i] = !op_branches(op) && !ends_flow(op) && !runs_slow(uint32_t(i)) &&
               std::ranges::none_of(kRefused, [&](std::string_view r) { return name.find(r) != name.npos; });
    }
    return t;
}();

// Whether a function's code from `from` on charges fuel.
bool function_charges(const CompiledFunc& f, size_t from) {
    for (size_t pos = from, w = 0; pos < f.code.size(); pos += w) {
        w = op_width(f.code.data(), pos, f.code.size());
        if (w == 0) break;
        if (charges(Op(f.code[pos]))) return true;
    }
    return false;
}

// Ops whose code marks the value it writes to slot 1 as clear above 32
// bits, read off their names; a loop's head counts on these. One missing
// costs a register move, one wrongly here a compile again.
constexpr bool makes_zext(Op op) {
    std::string_view n = kOpInfo[size_t(op)].name;
    const Family f = shapes()[size_t(op)].family;
    if (f == Family::Step || f == Family::Step2 || op == Op::i32_add_imm_br_loop) return true;
    if (f != Family::None) return false;
    for (std::string_view load : {"load8_u", "load16_u", "load32_u"})
        if (n.starts_with(load)) {
            const std::string_view rest = n.substr(load.size());
            if (rest.empty() || rest == "_add" || rest == "_idx" || rest == "_shl") return true;
        }
    if (n == "i64_extend_i32_u") return true;
    for (std::string_view fused : {"i32_add_shl", "i32_add_shl_imm", "i32_xor_rotl", "i32_xor_shr_u", "i32_xor_rotl2",
                                   "i32_xor_rotl3", "i32_xor_rotl2_shr_u", "i32_add_xor_rotl3", "i32_add_xor_rotl2_shr_u",
                                   "i32_xor_and", "i32_and_xor", "i32_and_add", "i32_and_not_add", "i32_and_xor_add",
                                   "i32_add3", "i32_and_not", "load32_i32_add", "i32_wrap_i64", "i32_extend8_s",
                                   "i32_extend16_s", "i32_eqz", "i64_eqz"})
        if (n == fused) return true;
    if (n.starts_with("i32_") || n.starts_with("i64_")) {
        const bool wide = n[1] == '6';
        n.remove_prefix(4);
        for (std::string_view count : {"clz", "ctz", "popcnt"})
            if (n == count) return true;
        if (n.ends_with("_imm")) n.remove_suffix(4);
        if (compare_cond(n)) return true;
        for (std::string_view alu : {"add", "sub", "and", "or", "xor", "mul", "shl", "shr_s", "shr_u", "rotl", "rotr"})
            if (n == alu) return !wide;
    }
    return false;
}

// Integer ops computing slot 1 from slot 2 (and a constant or slot 3),
// whose code starts by reading slot 2 and never traps.
bool overwrites_its_first(Op op) { return is_int_alu(op); }

// How a load or store names its address (see FunctionCompiler::address).
enum class Addr { Plain, Added, Indexed, Shifted };

class FunctionCompiler final : SimdSite, PackedSite {
public:
    bool unstore_failed() const { return unstore_failed_; }
    // Where this copy has each test of the covers, once it ran; false when one has no code.
    bool note_careful_entries() const {
        plan_.scratch.careful_at.clear();
        for (size_t k = 0; k < covers_->tests.size(); ++k) {
            const uint32_t t = covers_->entries[k];
            if (counted_at(covers_->tests[k])) {
                const uint32_t head = covers_->tests[k];
                const auto at = std::ranges::find(counted_entries_, head, &std::pair<uint32_t, size_t>::first);
                if (at == counted_entries_.end()) return false;
                plan_.scratch.careful_at.push_back(at->second);
                continue;
            }
            if (!targeted_[t] || !in_at(t).label.bound()) return false;
            plan_.scratch.careful_at.push_back(size_t(in_at(t).label.position()));
        }
        return true;
    }
    // This careful copy's ways back to the other, as that one noted them;
    // false when one has nowhere to go.
    bool bind_careful_returns() {
        const auto bind = [&](const std::vector<std::pair<uint32_t, uint32_t>>& noted, uint32_t pos, Label& back) {
            const auto at = std::ranges::lower_bound(noted, pos, {}, &std::pair<uint32_t, uint32_t>::first);
            if (at == noted.end() || at->first != pos) return false;
            a_.bind_at(back, plan_.here(at->second));
            return true;
        };
        for (auto& [exit, back] : plan_.scratch.careful_returns)
            if (!bind(plan_.ways->returns, exit, back)) return false;
        for (auto& [head, back] : plan_.scratch.careful_reentries)
            if (!bind(plan_.ways->reentries, head, back)) return false;
        return true;
    }
    // Where this copy, the one callers enter, has the ops the careful copy
    // may go back to: those it leaves to this one, the ops after counted
    // loops, and the counted loops' ways in. False when one has no code.
    bool note_ways_back(ModuleCode::CarefulWays& ways) const {
        ways.returns.clear();
        ways.reentries.clear();
        const auto way = [&](uint32_t t) {
            if (t >= n_ || !targeted_[t] || !in_at(t).label.bound()) return false;
            const WayIn& in = in_at(t);
            const Label& at = in.from_other ? *in.from_other : in.label;
            ways.returns.emplace_back(t, uint32_t(plan_.origin + size_t(at.position())));
            return true;
        };
        for (uint32_t t : covers_->back)
            if (!way(t)) return false;
        for (const CountedLoop& l : covers_->counted) {
            if (!counted_at(l.head)) continue;
            if (l.exit != 0 && !way(l.exit)) return false;
            const auto at = std::ranges::find(counted_entries_, l.head, &std::pair<uint32_t, size_t>::first);
            if (at == counted_entries_.end()) return false;
            ways.reentries.emplace_back(l.head, uint32_t(plan_.origin + at->second));
        }
        for (auto* list : {&ways.returns, &ways.reentries}) {
            std::ranges::sort(*list);
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
        return true;
    }
    bool claim_failed() const { return claim_failed_; }
    uint32_t padded() const { return padded_; }
    bool prepay_failed() const { return prepay_failed_; }
    bool rdx_clashed() const { return rdx_clash_; }
    bool owe_failed() const { return owe_failed_; }
    bool chunk_failed() const { return chunk_failed_; }
    // With `covers`, the function's copy testing every charge (`careful`),
    // or the one whose tests reserve fuel for the charges after them, which
    // goes on in the first when a run's fuel runs low.
    FunctionCompiler(Assembler& a, Plan& plan, uint32_t index, bool unstore, bool claims,
                     const FuelCovers* covers = nullptr, bool careful = false, bool prepay = false,
                     bool owe = false, bool chunks = false)
        : a_(a), plan_(plan), f_(plan.stubs[index]), code_(f_.code.data()), n_(f_.code.size()),
          ins_(plan.scratch.ways_in), index_(index), colds_(plan.scratch.colds),
          table_labels_(plan.scratch.table_labels), tables_(plan.scratch.tables), pins_((*plan.pins)[index]),
          cur_(&pins_.pins), edges_(plan.scratch.edges),
          saved_(saved_regs_of(pins_)), saved_pops_(Assembler::pops(saved_.begin(), saved_.size())),
          in_r14_(pins_.slot_in(r14)), in_rbx_(pins_.slot_in(rbx)),
          unstore_(unstore), kept_stores_(plan.scratch.kept_stores),
          unclaimed_(plan.scratch.unclaimed), claims_(claims),
          hoisted_(plan.scratch.hoisted), branched_from_(plan.scratch.branched_from), covers_(covers),
          careful_(careful), prepay_(prepay && !careful && covers && plan.guarded && plan.prepaid),
          owe_(owe && !careful && covers && plan.guarded && plan.fuel_in_rbp),
          chunks_(chunks && !careful && covers && plan.fuel_in_rbp) {
        hoisted_.clear();
        ++plan.scratch.left_out.tries;
        // Only positions a branch goes to have a label and what is kept of
        // their ways in, each made anew by `run`: far fewer than the words.
        ins_.clear();
        edge_flags_.clear();
        plan.scratch.targeted.assign(n_, 0);
        targeted_ = plan.scratch.targeted;
        plan.scratch.homes.assign(f_.frame_size, kInFrame);
        homes_ = plan.scratch.homes;
        for (const Pin& p : *cur_) homes_[p.slot] = uint8_t(p.reg);
        for (const XmmPin& p : pins_.xmm) homes_[p.slot] = uint8_t(kXmmHome + p.reg);
        table_labels_.clear();
        tables_.clear();
        edges_.clear();
        colds_.clear();
        plan.scratch.fuel_stubs.clear();
    }

    // Emits the function; false, with some bytes emitted, when it holds an op the compiler does not take.
    bool run() {
        if (f_.frame_size + kStackSpare >= kMaxSlot) return false;
        a_.align(kLine);
        // Callers enter the copy that comes second.
        Label unentered;
        a_.bind(careful_ ? unentered : plan_.entries[index_]);
        const size_t entered = a_.size(), colds = colds_.size();
        if (!careful_ && index_ < plan_.past_test_at.size()) plan_.past_test_at[index_] = SIZE_MAX;
        prologue();
        // The careful copy is only ever entered past its start.
        if (careful_) {
            a_.rewind(entered);
            while (colds_.size() > colds) colds_.pop_back();
        }
        const auto target = [&](size_t pos, size_t t) {
            if (!targeted_[t]) {
                ins_.emplace_back();
                targeted_[t] = uint32_t(ins_.size());
            }
            WayIn& in = in_at(t);
            in.ways = uint8_t(std::min(2, in.ways + 1));
            if (t <= pos) in.loop_end = std::max(in.loop_end, uint32_t(pos)), loops_ = true;
        };
        // Choosing the pins walked the code already, noting the branches.
        if (const PinScratch& pins = plan_.scratch.pins; pins.branches_of == code_) {
            if (!pins.branches_whole) return false;
            for (const auto& [pos, t] : pins.branches) target(pos, t);
        } else {
            for (size_t pos = 1, w = 0; pos < n_; pos += w) {
                w = op_width(code_, pos, n_);
                if (w == 0) return false;
                if (!op_branches(Op(code_[pos]))) continue;
                for_each_target(code_, pos, [&](size_t k) {
                    const int64_t t = branch_target(code_, pos, k);
                    if (t >= 1 && size_t(t) < n_) target(pos, size_t(t));
                });
            }
        }
        for (size_t pos = 1, w = 0; pos < n_ && !targeted_[pos]; pos += w) {
            const Op o = Op(code_[pos]);
            if (o == Op::fuel_epoch) {
                entry_charge_ = pos;
                break;
            }
            w = op_width(code_, pos, n_);
            if (w == 0 || op_branches(o) || ends_flow(o)) break;
        }
        // The op after each test of the covers is a way in from the other
        // copy, which comes there with every slot in its home and nothing
        // known of the flags or of registers clear above 32 bits.
        // A counted loop's way in comes to its head instead.
        if (careful_)
            for (size_t k = 0; k < covers_->tests.size(); ++k) {
                if (counted_at(covers_->tests[k])) continue;
                const uint32_t t = covers_->entries[k];
                target(0, t);
                in_at(t).ways = 2;
                in_at(t).zext = 0;
            }
        // So is the op after a counted loop's step, from the careful copy
        // to the other; there it comes after no op the other copy ran. So
        // are the ops the careful copy leaves to the other, and in that copy
        // the ops after one it leaves out.
        if (careful_) plan_.scratch.careful_returns.clear(), plan_.scratch.careful_reentries.clear();
        const auto way_in = [&](uint32_t t) {
            target(0, t);
            in_at(t).ways = 2;
            in_at(t).zext = 0;
        };
        if (covers_) {
            for (const CountedLoop& l : covers_->counted)
                if (l.exit != 0) way_in(l.exit);
            for (uint32_t t : covers_->back) {
                if (careful_) {
                    way_in(t);
                    continue;
                }
                target(0, t);
                in_at(t).ways = 2;
                in_at(t).from_careful = true;
            }
        }
        // A counted loop's head is entered where it clears the registers it
        // counts on (join_zext), before the label its branches back go to.
        if (careful_)
            for (uint32_t t : covers_->fallen_into) {
                if (!counted_at(t)) {
                    way_in(t);
                    continue;
                }
                target(0, t);
                in_at(t).ways = 2;
            }
        // Loop heads, whose branches back come after, owe nothing, but
        // for a test that pays what its way back likely owes in its own
        // subtraction: the way falling in owes that too, paid back first.
        for (WayIn& in : ins_)
            if (in.loop_end != 0) in.owed = 0;
        if (owe_ && !careful_) owe_at_loop_heads();
        // The walk above found every op whole.
        for (pos_ = 1; pos_ < n_;) {
            at_ = code_ + pos_;
            const Op o = Op(code_[pos_]);
            const size_t w = whole_width(code_, pos_);
            const bool targeted = targeted_[pos_] != 0;
            if (pos_ >= next_switch_) switch_pins();
            if (chunked_ && pos_ >= chunked_->loop->end) {
                chunk_failed_ = true;
                chunked_.reset();
            }
            if (careful_ && !covers_->careful[pos_]) {
                leave_to_other_copy();
                last_op_ = Op::br;
                pos_ += w;
                continue;
            }
            if (!targeted && ends_flow(last_op_)) owed_ = 0; // no way reaches it
            // A branch may come here with other values in the registers.
            if (targeted) {
                // Settled before the counted loop's way in, which the other
                // copy comes back to; a way in falling through pays it in its charge.
                if (const CountedLoop* l = counted_at(pos_); l && owe_ && !ends_flow(last_op_) && falls_counted(*l))
                    folded_ = std::exchange(owed_, 0);
                if (owe_) owe_at_way_in();
                // The other copy comes into a counted loop here too: into
                // the careful copy with nothing known of the registers'
                // upper halves, back from it with those it clears.
                if (counted_at(pos_)) {
                    zext_pins_ = careful_ ? 0 : zext_pins_ & careful_zext(pos_);
                    counted_entries_.emplace_back(uint32_t(pos_), a_.size());
                }
                stored_ = {}, join_zext();
            } else if (after_store()) {
                drop_dead_store();
                if (stored_.start != SIZE_MAX) unstored_ = skip_unread_store();
            }
            // A store left out is refused when the op makes a cold stub that may read it.
            const size_t colds = frame_colds_;
            if (targeted) {
                // A `br` a branch before took over leaves that branch's way on as the one way in.
                flags_on_way_in(ends_flow(last_op_));
                if (const CountedLoop* l = counted_at(pos_); l && !careful_) enter_counted(*l, std::exchange(folded_, 0));
                if (const KnownLoop* l = known_at(pos_); l && l->prepaid && prepay_) prepay(*l);
                if (!covers_ && !careful_ && !ends_flow(last_op_)) pack_loop();
                align_loop_head();
                a_.bind(in_at(pos_).label);
                if (const CountedLoop* l = counted_exit_at(pos_); l && careful_ && live_) leave_careful(*l);
            }
            const uint32_t helpers = helpers_;
            result_zext_ = 0;
            helpers_at_op_ = helpers_;
            jump_zext_ = 0;
            if (pos_ != skip_) {
                if (owe_) owe_to_ways(o);
                if (!common_op(o, w)) return claim_failed_ = false;
                // A charge left for the next op that it did not pay.
                if (deferred_ != 0 && deferred_at_ != pos_) return claim_failed_ = false;
                // An op run before the charge left what it knew there.
                if (pos_ != skip_) note_zext(o, helpers);
            }
            if (falls_tested()) {
                charge_reserving(0, reserve_at(pos_), charge_helper);
                flags_ = {};
            }
            if (unstored_ != UINT32_MAX) {
                const bool refused = read_frame_ || frame_colds_ != colds || helpers_ != 0;
                if (refused || held_.on) settle_unstored(refused);
                else note_left_out(o, unstored_mask_);
            }
            // The code is wrong from here when a store left out was needed;
            // emitting on finds the other ops that need their stores.
            if (dropped_ != UINT32_MAX && read_frame_) {
                unstore_failed_ = true;
                keep_store(kKeep);
            }
            unstored_ = dropped_ = UINT32_MAX;
            last_op_ = o;
            pos_ += w;
            if (pos_ == 1 + w && enters_past_test()) way_in_past_test();
        }
        if (unstore_failed_ || claim_failed_ || prepay_failed_ || owe_failed_ || chunk_failed_ || rdx_clash_ ||
            record_too_deep_)
            return false;
        // What the last op owed its branch took on.
        owed_ = 0;
        // A test emitted as a plain charge would leave the charges after it untested.
        if (covers_ && !careful_ && reserving_ != covers_->tests.size()) return false;
        // Code never runs off the end: the interpreter's last op returns or jumps.
        a_.int3();
        for (Cold& c : colds_) emit_cold(c);
        for (auto& stub : plan_.scratch.fuel_stubs)
            if (!stub.at.bound()) stub.helper == careful_helper ? emit_careful_stub(stub) : emit_fuel_stub(stub);
        if (owe_) {
            for (uint32_t t : covers_->back) owe_from_other(t);
            for (const CountedLoop& l : covers_->counted)
                if (l.exit != 0) owe_from_other(l.exit);
        }
        for (ChunkEnd& e : chunk_ends_) {
            a_.bind(e.at);
            use_mapping(e.mapping);
            a_.lea(rsp, Mem{rsp, kStopBytes});
            if (e.way_in->mapping != mapping_) change_mapping(e.way_in->mapping);
            a_.jmp(e.way_in->at);
        }
        for (Edge& e : edges_) {
            a_.bind(e.at);
            use_mapping(e.from);
            if (e.owed != 0) a_.lea(rbp, Mem{rbp, e.owed});
            change_mapping(mapping_at(e.target));
            a_.jmp(in_at(e.target).label);
        }
        for (const auto& [at, target] : tables_) a_.patch32(at.second, uint32_t(int32_t(target->position() - at.first)));
        return true;
    }

private:
    // The flags the last compare or ALU op left: which slot its flag or
    // result went to, on which condition the flag is 1, where its setcc
    // began and where the op ended; for a result, its width (else -1).
    // `in`: the position whose one way in brought them; `nonzero`: the
    // result is known not to be zero there.
    struct Flags {
        uint32_t slot = UINT32_MAX;
        Cond cond = kE;
        size_t compared = SIZE_MAX, end = SIZE_MAX;
        int8_t wide = -1;
        size_t in = SIZE_MAX;
        bool nonzero = false;
    };
    using Cold = ColdPath;

    // Where the pass enters or leaves a region: the registers change pins.
    void switch_pins() {
        const auto& regions = pins_.regions;
        while (region_ < regions.size() && regions[region_].end <= pos_) ++region_;
        const bool inside = region_ < regions.size() && regions[region_].start <= pos_;
        next_switch_ = region_ == regions.size() ? SIZE_MAX : inside ? regions[region_].end : regions[region_].start;
        const size_t mapping = inside ? region_ + 1 : 0;
        if (mapping != mapping_) change_mapping(mapping);
    }
    // The pins at code position `pos`: 0 for the function's, else one past its region's index.
    size_t mapping_at(size_t pos) const {
        const auto& regions = pins_.regions;
        if (regions.empty()) return 0; // most functions keep their pins throughout
        const auto it = std::ranges::upper_bound(regions, uint32_t(pos), {}, &PinRegion::start);
        if (it == regions.begin() || std::prev(it)->end <= pos) return 0;
        return size_t(it - regions.begin());
    }
    const std::vector<Pin>& mapping_pins(size_t m) const { return m == 0 ? pins_.pins : pins_.regions[m - 1].pins; }
    // The code from here on keeps mapping `m`'s pins, with no code moving them.
    void use_mapping(size_t m) {
        // Cold stubs come after the code, most in the mapping the last op left.
        if (m != mapping_) {
            for (const Pin& p : *cur_) homes_[p.slot] = kInFrame;
            mapping_ = m;
            cur_ = &mapping_pins(m);
            for (const Pin& p : *cur_) homes_[p.slot] = uint8_t(p.reg);
        }
        stored_ = {};
        zext_pins_ = 0;
        flags_ = {};
    }
    // The code moves from the pins in force to mapping `m`'s: each slot
    // leaving a register goes to the frame first, then each coming in is loaded.
    void change_mapping(size_t m) {
        const std::vector<Pin>& from = *cur_;
        use_mapping(m);
        const std::vector<Pin>& to = *cur_;
        const auto holds = [](const std::vector<Pin>& pins, Pin p) {
            return std::ranges::any_of(pins, [&](const Pin& q) { return q.slot == p.slot && q.reg == p.reg; });
        };
        for (const Pin& p : from)
            if (!holds(to, p)) a_.store(true, slot(p.slot), p.reg);
        for (const Pin& p : to)
            if (!holds(from, p)) a_.load(true, p.reg, slot(p.slot));
    }
    // The label a branch from here to `t` jumps to.
    Label* label_to(size_t t) {
        const int32_t owed = owe_ ? carry_owed(t) : 0;
        const bool same = mapping_at(t) == mapping_ && owed == 0;
        // Through a stub, the pins come back from the frame.
        note_way_in(t, same ? zext_at_jump() : 0);
        if (same && t <= pos_)
            for (auto& [head, charge] : hoisted_)
                if (head == t) return &charge;
        if (same) return &in_at(t).label;
        size_t looked = 0;
        for (auto it = edges_.rbegin(); it != edges_.rend() && looked < 8; ++it, ++looked)
            if (it->from == mapping_ && it->target == t && it->owed == owed) return &it->at;
        edges_.push_back(Edge{{}, mapping_, t, owed});
        return &edges_.back().at;
    }

    // rdx for the op to write. The pins give it a slot only where no op
    // writes it (pins.cpp, writes_rdx); an op that does there after all
    // would lose the slot's value, so the function compiles again with
    // rdx left to the ops (compile_module).
    Reg spare_rdx() {
        if (slot_in_rdx()) rdx_clash_ = true;
        return rdx;
    }
    Reg spare() override { return spare_rdx(); }
    static bool holds_rdx(const std::vector<Pin>& pins) {
        return std::ranges::any_of(pins, [](const Pin& p) { return p.reg == rdx; });
    }
    std::optional<uint32_t> slot_in_rdx() const {
        for (const Pin& p : *cur_)
            if (p.reg == rdx) return p.slot;
        return std::nullopt;
    }

    // Slot 1 gets `r`, the op's 32-bit result, clear above 32 bits.
    void st_zext(Reg r) {
        st(1, r);
        result_zext();
    }
    // Slot `s` in the frame, as a read: a read of a store left out refuses that.
    Mem slot(uint32_t s) const {
        if (s == unstored_ || s == dropped_) read_frame_ = true;
        return frame_slot(s);
    }
    static Mem frame_slot(uint32_t s) { return Mem{r15, int32_t(s) * 8}; }
    uint32_t op_word(size_t k) const { return at_[k]; }
    [[gnu::always_inline]] bool slots_ok(std::initializer_list<size_t> ks) const {
        for (size_t k : ks)
            if (op_word(k) >= kMaxSlot) return false;
        return true;
    }
    // The address of code word `pos` into `dst`, noted for code loaded elsewhere.
    void pc_into(Reg dst, size_t pos) {
        a_.mov_address(dst, uint64_t(reinterpret_cast<uintptr_t>(code_ + pos)), word_address(index_, uint32_t(pos)));
    }
    Label* target(size_t k) {
        const int64_t t = int64_t(pos_) + int32_t(op_word(k));
        if (t < 1 || size_t(t) >= n_) return nullptr;
        return label_to(size_t(t));
    }

    // Operand slots, each in its pinned register or in the frame.
    // Where each slot lives: a general register, kXmmHome + an xmm register, or the frame.
    static constexpr uint8_t kXmmHome = 16, kInFrame = 32;
    // Read at every operand, as the three below: a call would cost more than the look.
    [[gnu::always_inline]] uint8_t home(size_t k) const { return slot_home(op_word(k)); }
    [[gnu::always_inline]] uint8_t slot_home(uint32_t s) const { return s < homes_.size() ? homes_[s] : kInFrame; }
    [[gnu::always_inline]] std::optional<Reg> pin(size_t k) const {
        if (const uint8_t h = home(k); h < kXmmHome) return Reg(h);
        return std::nullopt;
    }
    [[gnu::always_inline]] std::optional<Xmm> xpin(size_t k) const {
        if (const uint8_t h = home(k); h >= kXmmHome && h < kInFrame) return Xmm(h - kXmmHome);
        return std::nullopt;
    }
    [[gnu::always_inline]] void ld(bool w, Reg r, size_t k) {
        const size_t before = a_.size();
        if (auto p = pin(k)) {
            a_.mov(w, r, *p);
        } else if (auto x = xpin(k)) {
            w ? a_.movq_from_xmm(r, *x) : a_.movd_from_xmm(r, *x);
        } else if (auto c = cached(k)) {
            // A 32-bit read clears the upper half, unless it is clear already.
            if (r != *c || (!w && !stored_.zext)) a_.mov(w, r, *c);
        } else {
            a_.load(w, r, slot(op_word(k)));
        }
        wrote_only(before, r);
    }
    // Labels inside an op: another way in may hold other values in the
    // scratch registers, and a result made before it on one way only. The
    // ways in are from the same op, or back from a helper that reloads the
    // pinned registers as it found them, so the pins keep what they held.
    void bind(Label& l) {
        a_.bind(l);
        stored_ = {};
        result_zext_ = 0;
    }
    // After an op: which registers now hold a value whose upper 32 bits are
    // clear. An op that may write registers other than its own scratch and
    // its written slots', or that many ways lead into, leaves none known.
    void note_zext(Op op, uint32_t helpers_before) {
        if (zext_pins_ == 0 && !result_zext_) return;
        const Writes& writes = writes_of(op);
        if (helpers_ != helpers_before || !(writes.plain || writes.branches)) {
            zext_pins_ = 0;
            return;
        }
        // The registers of the slots written lose what was known, but
        // where the op made a 32-bit result: one look at each slot's home.
        const uint8_t made = writes.first ? result_zext_ : 0;
        uint16_t written = 0, zext = 0;
        for (uint8_t i = 0; i < writes.n; ++i) {
            if (auto p = pin(writes.at[i])) {
                written |= uint16_t(1u << *p);
                if ((made >> i & 1) != 0) zext |= uint16_t(1u << *p);
            } else if (i == 0 && (made & 1) != 0 && cached(1)) {
                stored_.zext = true;
            }
        }
        zext_pins_ = uint16_t((zext_pins_ & ~written) | zext);
    }
    // The op just wrote slot 1 (and, after `mask`'s bits, the op's other
    // written slots) with its upper 32 bits clear; a later store of a
    // register into a slot takes that back.
    void result_zext(uint8_t mask = 1) { result_zext_ = mask; }
    // A branch about to be emitted leaves slot `k`'s register clear above 32 bits.
    void jump_zext(size_t k) {
        if (auto p = pin(k)) jump_zext_ |= uint16_t(1u << *p);
    }
    static constexpr uint16_t kAllPins = 0xffff;
    // The registers of the slots the op being emitted writes.
    uint16_t written_pins() const {
        const Writes& writes = writes_of(Op(code_[pos_]));
        uint16_t mask = 0;
        for (uint8_t i = 0; i < writes.n; ++i)
            if (auto p = pin(writes.at[i])) mask |= uint16_t(1u << *p);
        return mask;
    }
    // Registers a branch emitted now leaves clear above 32 bits: the op
    // may have written its slots' registers before it, except where it
    // said it made a 32-bit result there.
    uint16_t zext_at_jump() const {
        const Writes& writes = writes_of(Op(code_[pos_]));
        if (helpers_ != helpers_at_op_ || !(writes.plain || writes.branches)) return 0;
        return uint16_t((zext_pins_ & ~written_pins()) | jump_zext_);
    }
    // A way into code position `t` with `zext` known: a branch forward
    // narrows what `t` may count on, one back must bring all `t` counted on.
    void note_way_in(size_t t, uint16_t zext) {
        if (t > pos_) {
            in_at(t).zext &= zext;
        } else if ((in_at(t).zext & ~zext) != 0) {
            unclaimed_[t] = true;
            listed(plan_.scratch.flagged, t);
            claim_failed_ = true;
        }
    }
    // At a code position branches lead to: the registers clear above 32
    // bits on every way in. At a loop's head, the ways back are not
    // emitted yet: it counts on the registers of slots the loop writes
    // only with 32-bit results, clearing them on the way in from before
    // where the value there is an i32 (or unread), and each branch back
    // checks that; one that does not bring them compiles the function
    // again without that guess.
    void join_zext() {
        WayIn& in = in_at(pos_);
        if (in.from_careful) in.zext &= careful_zext(pos_);
        uint16_t known = zext_pins_ & in.zext;
        if (in.loop_end != 0) {
            const uint16_t guess = !claims_ || unclaimed_[pos_] ? 0 : uint16_t(loop_zext(in.loop_end) & in.zext);
            known &= guess;
            for (const Pin& p : *cur_)
                if ((guess >> p.reg & 1) != 0 && (known >> p.reg & 1) == 0 && i32_or_dead_here(p.slot)) {
                    a_.mov(false, p.reg, p.reg);
                    known |= uint16_t(1u << p.reg);
                }
        }
        zext_pins_ = in.zext = known;
    }
    // The registers whose slots every op from here to `end` writes only
    // with a 32-bit result as the op says (or leaves alone), where no op
    // forgets what the registers hold and no way in from outside brings
    // less; a slot the loop leaves alone must be clear here already.
    // Out of line, as the next: asked at loop heads only, inlined into
    // `run` it takes registers from the loop over every op.
    [[gnu::flatten, gnu::noinline]] uint16_t loop_zext(size_t end) const {
        uint16_t mask = 0, written = 0;
        if (end - pos_ > kLoopScan) return 0;
        // Pins change inside: the registers come back from the frame.
        for (const PinRegion& r : pins_.regions)
            if ((r.start > pos_ && r.start <= end) || (r.end > pos_ && r.end <= end)) return 0;
        for (const Pin& p : *cur_) mask |= uint16_t(1u << p.reg);
        for (size_t at = pos_, w = 0; at <= end && mask != 0; at += w) {
            w = whole_width(code_, at);
            const Op op = Op(code_[at]);
            const Writes& writes = writes_of(op);
            if (!(writes.plain || writes.branches) || runs_slow(uint32_t(op))) return 0;
            // A way in from before the head, or back from after the loop, brings what it brings.
            if (at != pos_ && targeted_[at]) {
                if (in_at(at).loop_end > end) return 0;
                mask &= in_at(at).zext;
                if (in_at(at).from_careful) mask &= careful_zext(at);
            }
            for (uint8_t i = 0; i < writes.n; ++i) {
                const uint32_t s = code_[at + writes.at[i]];
                if (s >= homes_.size() || homes_[s] >= kXmmHome) continue;
                if ((writes.zext >> i & 1) == 0) mask &= uint16_t(~(1u << homes_[s]));
                else written |= uint16_t(1u << homes_[s]);
            }
        }
        return uint16_t(mask & (written | zext_pins_));
    }
    // Whether slot `s` holds an i32 here, or nothing read: the ops that go
    // on from here read it first as an i32 (a value has one type), or
    // write it before any read. Clearing its upper half then changes nothing.
    // A write counts only before any branch: one taken first may read the value.
    bool i32_or_dead_here(uint32_t s) const { return i32_or_dead_at(pos_, s); }
    [[gnu::flatten, gnu::noinline]] bool i32_or_dead_at(size_t from, uint32_t s) const {
        bool branched = false;
        for (size_t at = from, w = 0, steps = 0; at < n_ && steps < kDeadScan; at += w, ++steps) {
            w = whole_width(code_, at);
            const Op op = Op(code_[at]);
            const Writes& writes = writes_of(op);
            if (!(writes.plain || writes.branches)) return false;
            const SlotUse use = use_of(at, s);
            if (use.reads) return reads_as_i32(op, at, s);
            branched = branched || op_branches(op);
            if (use.writes) return !branched;
            // Past an op that never goes on, the next op is another way's.
            if (ends_flow(op)) return false;
        }
        return false;
    }
    // The registers the copy testing every charge clears above 32 bits as
    // it goes back to the other at `at`: those of the slots holding an i32
    // there or nothing read, which the other copy may then count on.
    uint16_t careful_zext(size_t at) const {
        uint16_t mask = 0;
        for (const Pin& p : *cur_)
            if (i32_or_dead_at(at, p.slot)) mask |= uint16_t(1u << p.reg);
        return mask;
    }
    // Whether the op at `at`, which reads slot `s`, reads it as an i32.
    bool reads_as_i32(Op op, size_t at, uint32_t s) const {
        const Shape& shape = shapes()[size_t(op)];
        if (shape.family != Family::None) return !shape.wide;
        const std::string_view n = kOpInfo[size_t(op)].name;
        // An address; a store's value may be an i64 stored in part.
        if (n.starts_with("load")) return true;
        if (n.starts_with("store")) return code_[at + (n.ends_with("_idx") ? 3 : 2)] != s;
        if (!n.starts_with("i32_")) return false;
        for (std::string_view other : {"_f32", "_f64", "_i64", "wrap", "reinterpret"})
            if (n.find(other) != std::string_view::npos) return false;
        return true;
    }
    static constexpr size_t kLoopScan = 4096;
    // A register that holds slot `k` with its upper 32 bits clear, as the
    // op before left it.
    std::optional<Reg> zext_in_reg(size_t k) const {
        if (auto p = pin(k)) return (zext_pins_ >> *p & 1) != 0 ? p : std::nullopt;
        if (auto c = cached(k); c && stored_.zext) return c;
        return std::nullopt;
    }
    // Whether the last op's code ends with its store and this try may drop
    // or leave that out: what the two below take as given.
    bool after_store() const {
        return stored_.store_end == a_.size() && stored_.start != SIZE_MAX && unstore_ && kept_stores_[pos_] != kKeep;
    }
    // The last op's store is dead when it ended the op and this op, which
    // only the last one reaches, overwrites that slot reading it first (and
    // only there, from the register) and cannot trap.
    // `run` checks after emitting the op that it took no frame copy; the
    // last try keeps it, as it keeps every store.
    void drop_dead_store() {
        const Op op = Op(code_[pos_]);
        const size_t w = whole_width(code_, pos_);
        if (w < 3 || !overwrites_its_first(op) || op_word(1) != stored_.slot || op_word(2) != stored_.slot) return;
        if (kOpInfo[size_t(op)].layout.size() > 2 && kOpInfo[size_t(op)].layout[2] == 'r' &&
            op_word(3) == stored_.slot)
            return;
        a_.truncate(stored_.start);
        flags_ = {};
        dropped_ = stored_.slot;
        read_frame_ = false;
        stored_.start = stored_.store_end = SIZE_MAX;
        stored_.end = a_.size();
    }
    // The last op's store is left out when this op, which only the last one
    // reaches, reads the slot and then writes it or nothing reads it after
    // on any way on, branches included: the op must then
    // take it from the register, touch no frame copy of it and call nothing,
    // which `run` checks after emitting it. Returns the slot left out.
    uint32_t skip_unread_store() {
        const Op op = Op(code_[pos_]);
        const Writes& writes = writes_of(op);
        // A division's trap reads the frame copy, so its operands keep their stores.
        if (pos_ == skip_ || !(writes.plain || writes.branches) || runs_slow(uint32_t(op)) || divides(op))
            return UINT32_MAX;
        const uint32_t s = stored_.slot;
        const unsigned hits = named_hits(pos_, s);
        const SlotUse use = use_in(named_of(uint32_t(op)), hits);
        const uint8_t mask = read_mask(named_of(uint32_t(op)), hits);
        if ((plan_.unstore_refused[size_t(op)] & mask) != 0) return UINT32_MAX;
        // A branch's own write may not come on every way out of it.
        if (!use.reads || ((writes.branches || !use.writes) && !dead_on_from(s))) return UINT32_MAX;
        helpers_ = 0;
        read_frame_ = false;
        unstored_mask_ = mask;
        // The first op of its kind in this try to leave out the store of
        // these operands holds the store in place while emitting: refused,
        // the store is where compiling again would keep it; not, it is cut
        // out after. A later one refused would have an earlier one keep its
        // store, so the function compiles again anyway. Flags ending where
        // the store starts hold only with it left out first, and a jump
        // table's code may not move, nor a charge's, whose way back from
        // out of line is bound past the store: those leave it out as before.
        held_.on = (left_out(op) & mask) == 0 && kept_stores_[pos_] != kSkip && flags_.end != stored_.start &&
                   !kOpShapes[size_t(op)].table && !charges(op);
        if (held_.on) {
            held_.start = stored_.start;
            held_.end = stored_.store_end;
            held_.placed = a_.placed();
            held_.accesses = plan_.accesses->size();
            a_.mark_low();
            return s;
        }
        // A store sets no flags.
        if (flags_.end == a_.size()) flags_.end = stored_.start;
        a_.truncate(stored_.start);
        stored_.start = stored_.store_end = SIZE_MAX;
        stored_.end = a_.size();
        return s;
    }
    // After the op that the store left out was for: a refusal learned, and
    // the store held in place while emitting it cut out when not refused.
    // Compiling again is needed when the code is wrong or the store held
    // cannot be cut out.
    [[gnu::noinline]] void settle_unstored(bool refused) {
        const Op op = Op(code_[pos_]);
        if (refused) {
            plan_.unstore_refused[size_t(op)] |= unstored_mask_;
            keep_store(kKeep);
            if (!held_.on) unstore_failed_ = true;
            return;
        }
        note_left_out(op, unstored_mask_);
        if (!cut_held_store()) {
            keep_store(kSkip);
            unstore_failed_ = true;
        }
    }
    // What the next try does with the store before this op.
    void keep_store(uint8_t how) {
        kept_stores_[pos_] = how;
        listed(plan_.scratch.flagged, pos_);
    }
    // Out of line, so that the loops setting flags grow no larger.
    [[gnu::noinline]] static void listed(std::vector<size_t>& list, size_t at) { list.push_back(at); }
    // The operands of `op` whose store an op of its kind left out in this try.
    uint8_t left_out(Op op) const {
        const auto& left = plan_.scratch.left_out;
        return left.tried[size_t(op)] == left.tries ? left.operands[size_t(op)] : 0;
    }
    void note_left_out(Op op, uint8_t mask) {
        auto& left = plan_.scratch.left_out;
        if (left.tried[size_t(op)] != left.tries) left.tried[size_t(op)] = left.tries, left.operands[size_t(op)] = 0;
        left.operands[size_t(op)] |= mask;
    }
    // Cuts out the store held while emitting the op, as if left out before:
    // false when the op's code cannot move.
    bool cut_held_store() {
        const size_t start = held_.start, end = held_.end, n = end - start;
        // The op cut its code back past the store, which went with it.
        if (a_.low() <= start) {
            if (stored_.start == start) stored_.start = stored_.store_end = SIZE_MAX;
            return true;
        }
        // One jump back, whose distance the cut changes, is all it may hold.
        const uint64_t placed = a_.placed() - held_.placed;
        if (a_.low() < end || placed > 1 || (placed == 1 && (a_.jump_back_at() == SIZE_MAX || a_.jump_back_at() < end)))
            return false;
        a_.cut(start, end);
        const auto moved = [&](size_t& at) {
            if (at != SIZE_MAX && at >= end) at -= n;
        };
        if (stored_.start == start) stored_.start = stored_.store_end = SIZE_MAX;
        moved(stored_.start);
        moved(stored_.store_end);
        moved(stored_.end);
        moved(flags_.compared);
        moved(flags_.end);
        for (size_t i = held_.accesses; i < plan_.accesses->size(); ++i) (*plan_.accesses)[i].offset -= uint32_t(n);
        return true;
    }
    // The code since `before` changed no general register but `r`, so a
    // stored value another holds is still there.
    void wrote_only(size_t before, std::optional<Reg> r) {
        if (stored_.end == before && r != stored_.reg) stored_.end = a_.size();
    }
    // Emits what `f` does, which writes no general register: a stored value
    // one holds is still there after.
    template <class F>
    void keeping_held(F&& f) {
        const size_t before = a_.size();
        f();
        wrote_only(before, std::nullopt);
    }
    // The register the last op stored slot `k` from, when no branch lands
    // between and nothing was emitted since: its value is still there.
    std::optional<Reg> cached(size_t k) const {
        if (stored_.end != a_.size() || stored_.slot != op_word(k)) return std::nullopt;
        return stored_.reg;
    }
    void ld32(Reg r, size_t k) { ld(false, r, k); }
    void ld64(Reg r, size_t k) { ld(true, r, k); }
    [[gnu::always_inline]] void st(size_t k, Reg r) {
        const size_t before = a_.size();
        result_zext_ = 0;
        if (auto p = pin(k)) {
            a_.mov(true, *p, r);
            wrote_only(before, *p);
        } else if (auto x = xpin(k)) {
            a_.movq_to_xmm(*x, r);
            wrote_only(before, std::nullopt);
        } else {
            a_.store(true, frame_slot(op_word(k)), r);
            stored_ = {op_word(k), r, before, a_.size(), a_.size(), false};
        }
    }
    // Slot `k` in the frame as an operand in memory: a slot in an xmm
    // register is written out for it, which needs no free register.
    Mem in_frame(size_t k) {
        if (auto x = xpin(k)) a_.movs_store(true, slot(op_word(k)), *x);
        return slot(op_word(k));
    }
    [[gnu::always_inline]] void alu_slot(bool w, Alu op, Reg dst, size_t k) {
        const size_t before = a_.size();
        if (auto p = pin(k)) a_.alu(w, op, dst, *p);
        else if (auto c = cached(k)) a_.alu(w, op, dst, *c);
        else a_.alu(w, op, dst, in_frame(k));
        // A compare changes no register.
        wrote_only(before, op == kCmp ? std::nullopt : std::optional<Reg>(dst));
    }
    // A joined op's last step, rax op= slot k, with the result going to
    // slot 1: when slot k is slot 1 in a register, done in that register,
    // which saves moving the result there.
    void last_step(Alu op, size_t k, Reg r = rax) {
        if (auto d = pin(1); d && op_word(k) == op_word(1) && op != kSub) {
            const size_t before = a_.size();
            a_.alu(false, op, *d, r);
            wrote_only(before, *d);
            result_zext();
            return;
        }
        alu_slot(false, op, r, k);
        st_zext(r);
    }
    // The register for a joined op's result when its steps run in one
    // register and slot `k` joins last: slot 1's own, unless slot 1 is
    // slot k, which must stay whole until then.
    Reg work_reg(size_t k) const {
        const auto d = pin(1);
        return d && op_word(k) != op_word(1) ? *d : rcx;
    }
    // The last step of a joined op that worked in `work_reg(k)`.
    void last_step_from(Alu op, size_t k, Reg r) {
        if (r == rcx) return last_step(op, k, rcx);
        alu_slot(false, op, r, k);
        result_zext();
    }
    void cmp_slot_zero(bool w, size_t k) {
        if (auto p = pin(k)) a_.test(w, *p, *p);
        else if (auto c = cached(k)) a_.test(w, *c, *c);
        else a_.alu_imm(w, kCmp, in_frame(k), 0);
    }
    // The sign extension of the slot's low `bytes` bytes.
    void extend_slot(int bytes, bool w, Reg dst, size_t k) {
        const auto p = pin(k);
        const Mem m = in_frame(k);
        switch (bytes) {
        case 1: p ? a_.movsx8(w, dst, *p) : a_.movsx8(w, dst, m); break;
        case 2: p ? a_.movsx16(w, dst, *p) : a_.movsx16(w, dst, m); break;
        default: p ? a_.movsxd(dst, *p) : a_.movsxd(dst, m); break;
        }
    }
    // Where an op computes slot `dst` from slot `src` and then `other`: the
    // destination's register when it has one that `other` is not in, else
    // rax; `src`'s value is in it.
    [[gnu::always_inline]] Reg into(bool w, size_t dst, size_t src, std::optional<size_t> other = std::nullopt) {
        const auto d = pin(dst);
        const bool clobbers = other && op_word(*other) == op_word(dst) && op_word(src) != op_word(dst);
        const Reg r = d && !clobbers ? *d : rax;
        if (r != rax && op_word(src) == op_word(dst)) return r;
        // A value no one reads again is worked on in its own register,
        // which saves copying it into rax first.
        if (auto p = pin(src); p && r == rax && op_word(src) != op_word(dst) &&
                               (!other || op_word(*other) != op_word(src)) && dead_on_from(op_word(src)))
            return *p;
        ld(w, r, src);
        return r;
    }
    // Whether every way on from this op's successors writes slot `s` before
    // reading it: searched over simple ops and the branches between them,
    // false when it meets another op or runs out of steps first. A branch
    // that also writes the slot does not count as writing it.
    bool dead_on_from(uint32_t s) const {
        auto& answers = plan_.scratch.dead_answers;
        const uint64_t key = uint64_t(pos_) << 32 | s;
        const auto sorted = answers.begin() + ptrdiff_t(plan_.scratch.dead_sorted);
        if (const auto it = std::lower_bound(answers.begin(), sorted, std::pair{key, false});
            it != sorted && it->first == key)
            return it->second;
        const bool dead = search_dead(s);
        answers.emplace_back(key, dead);
        return dead;
    }
    // As `dead_on_from`, where the store before this op may just have asked the same.
    bool dead_on_from_again(uint32_t s) const {
        const auto& answers = plan_.scratch.dead_answers;
        if (!answers.empty() && answers.back().first == (uint64_t(pos_) << 32 | s)) return answers.back().second;
        return dead_on_from(s);
    }
    bool search_dead(uint32_t s) const {
        auto& todo = plan_.scratch.dead_todo;
        auto& seen = plan_.scratch.dead_seen;
        if (seen.size() < n_) seen.resize(n_, 0);
        if (++plan_.scratch.dead_search == 0) {
            std::ranges::fill(seen, 0);
            plan_.scratch.dead_search = 1;
        }
        const uint32_t search = plan_.scratch.dead_search;
        const uint32_t results = std::max(pins_.result_slots, f_.num_results);
        // The kinds of op the search stops at, false.
        const unsigned stops = 1u << SearchStep::Stop | unsigned(s < results) << SearchStep::Returns;
        const EightWords slot(s);
        // Where an op's eight words after it are still in the code.
        const size_t last_compact = n_ >= 9 ? n_ - 9 : 0;
        // The positions to visit are `todo`'s first `queued`; it grows only
        // when full, since a call to grow it at every position queued made
        // the locals below live in memory.
        size_t queued = 0, room = todo.size();
        uint32_t* queue = todo.data();
        const auto enqueue = [&](uint32_t at) __attribute__((always_inline)) {
            if (queued == room) [[unlikely]] {
                todo.resize(room * 2 + 64);
                queue = todo.data();
                room = todo.size();
            }
            queue[queued++] = at;
        };
        // Held in locals: the stores into `todo` and `seen` would otherwise
        // have them read again from the object at every op.
        const uint32_t* const code = code_;
        const size_t n = n_;
        uint32_t* const marks = seen.data();
        // Queues the branch targets of the op at `at`; false when one leaves the code.
        // Inlined: called out of line, it made the locals above live in memory.
        auto targets = [&](size_t at) __attribute__((always_inline)) {
            const OpShape& shape = kOpShapes[code[at]];
            for (size_t i = 0; i < shape.ntargets; ++i) {
                const int64_t t = branch_target(code, at, at + shape.targets[i]);
                if (t < 1 || size_t(t) >= n) return false;
                enqueue(uint32_t(t));
            }
            if (shape.table) {
                const size_t k = at + shape.table;
                if (op_width(code, at, n) == 0) return false;
                for (size_t i = 0; i <= code[k]; ++i) {
                    const int64_t t = branch_target(code, at, k + 1 + i);
                    if (t < 1 || size_t(t) >= n) return false;
                    enqueue(uint32_t(t));
                }
            }
            return true;
        };
        const SearchStep& first = search_step(Op(code[pos_]));
        if (!targets(pos_)) return false;
        // A way loops only through a branch, so only the ops queued are
        // marked; this takes the next of those the search has not visited.
        const auto next = [&](size_t& at) __attribute__((always_inline)) {
            while (queued != 0) {
                at = queue[--queued];
                if (marks[at] != search) {
                    marks[at] = search;
                    return true;
                }
            }
            return false;
        };
        // The way on from the op itself is walked first, as if queued last.
        size_t at = pos_ + first.width;
        if (first.falls) marks[at] = search;
        else if (!next(at)) return true;
        int steps = 0;
        do {
            for (;;) {
                // Most ops are compact: their eight words after them are
                // compared with the slot at once.
                bool written = false;
                while (at <= last_compact && code[at] < uint32_t(Op::count_)) {
                    const SearchStep& step = search_step(Op(code[at]));
                    if (!step.compact) break;
                    // A charge costs the search no step, so that metered code
                    // finds the stores plain code leaves out.
                    steps += code[at] != uint32_t(Op::fuel) && code[at] != uint32_t(Op::fuel_epoch);
                    if (steps > kDeadSearch) return false;
                    // Most ops do not name the slot: one test passes them.
                    if (const unsigned hits = slot.find(code + at + 1) & step.named; hits != 0) [[unlikely]] {
                        if (hits & step.read) return false;
                        written = true;
                        break;
                    }
                    at += step.width;
                }
                if (written) break;
                if (++steps > kDeadSearch || at >= n || code[at] >= uint32_t(Op::count_)) return false;
                const SearchStep& step = search_step(Op(code[at]));
                if (at + step.width > n) return false;
                if (passes_call(at, s)) {
                    at += step.width;
                    continue;
                }
                if (stops >> step.kind & 1) return false;
                bool writes = false;
                for (size_t i = 0; i < step.n; ++i) {
                    if (code[at + step.at[i]] != s) continue;
                    if (!(step.writes >> i & 1)) return false;
                    writes = true;
                }
                if (step.kind == SearchStep::Kills) {
                    if (writes) break;
                    at += step.width;
                    continue;
                }
                if (step.kind == SearchStep::Returns && !step.falls) break;
                if (!targets(at)) return false;
                // The way on past a branch is the one visited next: it is
                // walked into at once, as if queued and taken back.
                if (!step.falls) break;
                at += step.width;
                if (marks[at] == search) break;
                marks[at] = search;
            }
        } while (next(at));
        return true;
    }
    // Whether the op at `at` is a call of a function the module defines
    // that leaves slot `s` as it is to the caller: the callee's frame
    // starts at its arguments, and it reads none of its own slots past
    // them before writing them (its locals start zeroed or are written
    // first), so only the arguments are read; what it writes the caller
    // finds when it reads on, which the search still sees.
    bool passes_call(size_t at, uint32_t s) const {
        const Op op = Op(code_[at]);
        if (op != Op::call_local && op != Op::call_local_fuel) return false;
        const ModuleInfo& m = plan_.module.info;
        const uint32_t func = code_[at + 1], base = code_[at + 2];
        if (func >= m.func_types.size() || m.func_types[func] >= m.types.size()) return false;
        return s < base || s - base >= slot_count(m.func_type(func).params);
    }
    // Ops the search above may visit. Each store it is asked about pays for
    // it: eight times this made compiling a large module a tenth slower for
    // 2% of an interpreter loop's instructions.
    static constexpr int kDeadSearch = 320;
    static constexpr int kDeadScan = 24;
    // Whether the op at `at` names slot `s` among what it reads or writes.
    struct SlotUse {
        bool reads = false, writes = false;
    };
    // Per op, read off its layout once: the operand words naming slots,
    // which of them it writes, and for each read the bit of its place in
    // the layout, when among the first eight.
    struct Named {
        uint8_t n = 0, writes = 0;
        std::array<uint8_t, 8> at{}, place{};
    };
    // Also what the dead-slot search's table takes its operands from.
    static constexpr Named named_operands(size_t op) {
        Named named;
        size_t k = 1, place = 0;
        for (char c : kOpInfo[op].layout) {
            if (c == 'r' || c == 'w') {
                if (named.n == named.at.size()) throw "an op names more slots than the table holds";
                named.writes |= uint8_t((c == 'w') << named.n);
                named.place[named.n] = uint8_t(c == 'r' && place < 8 ? 1u << place : 0);
                named.at[named.n++] = uint8_t(k);
            }
            k += c == 'L' ? 2 : 1;
            ++place;
        }
        return named;
    }
    static const Named& named_of(uint32_t op) {
        static constexpr auto kNamed = [] {
            std::array<Named, size_t(Op::count_)> t{};
            for (size_t i = 0; i < t.size(); ++i) t[i] = named_operands(i);
            return t;
        }();
        return kNamed[op];
    }
    // A bit for each operand of the op at `at` in its `Named` that names slot `s`.
    unsigned named_hits(size_t at, uint32_t s) const {
        const uint32_t* const words = code_ + at;
        const Named& named = named_of(words[0]);
        unsigned hits = 0;
        for (size_t i = 0; i < named.n; ++i) hits |= unsigned(words[named.at[i]] == s) << i;
        return hits;
    }
    // Whether the hits read or write the slot: kept in bits, as stores of
    // bools would have the compiler read the op's words again after each.
    static SlotUse use_in(const Named& named, unsigned hits) {
        return {(hits & ~unsigned(named.writes)) != 0, (hits & named.writes) != 0};
    }
    // The layout positions (the first eight) of the hits that are reads.
    static uint8_t read_mask(const Named& named, unsigned hits) {
        uint8_t mask = 0;
        for (size_t i = 0; i < named.n; ++i)
            if ((hits >> i & 1) != 0) mask |= named.place[i];
        return mask;
    }
    SlotUse use_of(size_t at, uint32_t s) const { return use_in(named_of(code_[at]), named_hits(at, s)); }
    // An op that goes on to the next, reading and writing just the slots
    // its operands name, each written after all are read.
    static constexpr bool plain_op(Op op) {
        if (op == Op::fuel || op == Op::fuel_epoch || op == Op::epoch) return true;
        const std::string_view layout = kOpInfo[size_t(op)].layout;
        if (layout.empty() || does_two_steps(op) || runs_whole_loop(op) || op == Op::canon_f32 ||
            op == Op::canon_f64 || op == Op::simd || shapes()[size_t(op)].family == Family::RetUnless)
            return false;
        return std::ranges::all_of(layout, [](char c) { return c == 'w' || c == 'r' || c == 'i' || c == 'L' || c == 'g'; });
    }
    // Per op, what `dead_on_from` makes of it, read off its layout once:
    // whether it writes what it names on every way on (copy2's both moves
    // run), branches reading only what it names, or returns; the operand
    // words naming slots, and which of those it writes.
    // `compact`: it writes what it names, is at most nine words long and
    // names slots only in the eight words after it, a bit each in `named`
    // and, for those it reads, in `read`.
    // Sixteen bytes, so that finding an op's entry takes a shift.
    struct alignas(16) SearchStep {
        enum Kind : uint8_t { Stop, Kills, Branches, Returns } kind = Stop;
        bool falls = false, compact = true;
        uint8_t width = 0, n = 0, writes = 0, named = 0, read = 0;
        std::array<uint8_t, 8> at{};
    };
    static const SearchStep& search_step(Op op) {
        static constexpr auto kSteps = [] {
            std::array<SearchStep, size_t(Op::count_)> t{};
            for (size_t i = 0; i < t.size(); ++i) {
                const Op o = Op(i);
                SearchStep& step = t[i];
                const std::string_view layout = kOpInfo[i].layout;
                const bool named = std::ranges::all_of(
                    layout, [](char c) { return std::string_view("wriLgtB").find(c) != std::string_view::npos; });
                if (plain_op(o) || o == Op::copy2) step.kind = SearchStep::Kills;
                else if (o == Op::ret || shapes()[i].family == Family::RetUnless) step.kind = SearchStep::Returns;
                else if (op_branches(o) && !runs_whole_loop(o) && named) step.kind = SearchStep::Branches;
                if (step.kind == SearchStep::Returns && !named) step.kind = SearchStep::Stop;
                step.falls = !ends_flow(o);
                step.width = kOpShapes[i].width;
                const Named operands = named_operands(i);
                step.n = operands.n;
                step.writes = operands.writes;
                step.at = operands.at;
                for (size_t j = 0; j < operands.n; ++j) {
                    const size_t k = operands.at[j];
                    step.compact = step.compact && k <= 8;
                    if (k <= 8) {
                        step.named |= uint8_t(1u << (k - 1));
                        step.read |= uint8_t(((operands.writes >> j & 1) == 0) << (k - 1));
                    }
                }
                step.compact = step.compact && step.kind == SearchStep::Kills && step.width <= 9;
            }
            return t;
        }();
        return kSteps[size_t(op)];
    }
    // Per op, read off its layout once: whether it goes on to the next op
    // writing no slot but those it names (a charge's stub gives the pins
    // back as they were), where the words naming those are, and whether
    // the first names its result.
    // A conditional branch (`branches`) goes on to the next op the same way.
    // `zext`: which of the writes are 32-bit results the op marks as such.
    struct Writes {
        bool plain = false, first = false, branches = false;
        uint8_t n = 0, zext = 0;
        std::array<uint8_t, 4> at{};
    };
    static const Writes& writes_of(Op op) {
        static constexpr auto kWrites = [] {
            std::array<Writes, size_t(Op::count_)> t{};
            for (size_t i = 0; i < t.size(); ++i) {
                const Op o = Op(i);
                Writes& w = t[i];
                w.plain = plain_op(o);
                const Family family = shapes()[i].family;
                w.branches = (family != Family::None && family != Family::RetUnless) ||
                             o == Op::br || o == Op::br_loop || o == Op::copy_br || o == Op::copy_br_loop ||
                             o == Op::i32_add_imm_br_loop || o == Op::br_table || o == Op::br_table_fuel ||
                             o == Op::br_table_load_fuel;
                const std::string_view layout = kOpInfo[i].layout;
                w.first = !layout.empty() && layout[0] == 'w';
                size_t k = 1;
                for (char c : layout) {
                    if (c == 'w' && w.n == w.at.size()) w.plain = w.branches = false;
                    else if (c == 'w') w.at[w.n++] = uint8_t(k);
                    k += c == 'L' ? 2 : 1;
                }
                if (w.first && makes_zext(o)) w.zext = 1;
                if (family == Family::Step2) w.zext = 3;
            }
            return t;
        }();
        return kWrites[size_t(op)];
    }
    // The result in `r` into slot `k`, unless it is there already.
    [[gnu::always_inline]] void put(size_t k, Reg r) {
        if (pin(k) != r) st(k, r);
    }
    void copy_slot(size_t dst, size_t src) {
        if (xpin(dst) || xpin(src)) {
            xput(dst, xval(src, xmm0));
        } else if (auto d = pin(dst)) {
            ld64(*d, src);
        } else if (auto p = pin(src)) {
            a_.store(true, slot(op_word(dst)), *p);
        } else {
            ld64(rax, src);
            st(dst, rax);
        }
    }
    // The slot's value in a register to read: its own, or rax.
    Reg value(bool w, size_t k) {
        if (auto p = pin(k)) return *p;
        ld(w, rax, k);
        return rax;
    }

    // Float slots in xmm registers hold the slot's 64 bits in their low
    // half, an f32 with its upper 32 bits clear as in the frame: the ops
    // that make one start from such a value or clear them.
    // The slot's value in `x`.
    void xload(Xmm x, size_t k) {
        if (auto p = xpin(k)) {
            if (*p != x) a_.movaps(x, *p);
        } else if (auto r = pin(k)) {
            a_.movq_to_xmm(x, *r);
        } else {
            a_.movs_load(true, x, slot(op_word(k)));
        }
    }
    // The slot's value in an xmm register to read: its own, or `scratch`.
    Xmm xval(size_t k, Xmm scratch) {
        if (auto p = xpin(k)) return *p;
        xload(scratch, k);
        return scratch;
    }
    // The low 64 bits of `x` into slot `k`, unless it is there already.
    void xput(size_t k, Xmm x) {
        if (auto p = xpin(k)) {
            if (*p != x) a_.movaps(*p, x);
        } else if (auto r = pin(k)) {
            a_.movq_from_xmm(*r, x);
        } else {
            a_.movs_store(true, slot(op_word(k)), x);
        }
    }
    // Where an op computes float slot `k`: its register, or xmm0.
    Xmm xdst(size_t k) const { return xpin(k).value_or(xmm0); }

    // The flag setcc left in al, as 0 or 1, into slot `k`.
    void flag_into(size_t k) {
        const Reg r = pin(k).value_or(rax);
        a_.movzx8(r, rax);
        put(k, r);
        if (k == 1) result_zext();
    }

    // The frame made whole for C++, and the registers taken back after it.
    // Each is the same for every helper under one mapping: emitted once,
    // then copied (the slots it names are pinned, never a store left out).
    void spill() {
        if (!live_ || (spilled_.mapping == mapping_ && a_.again(spilled_.bytes))) return;
        const size_t from = a_.size();
        for (const Pin& p : *cur_) a_.store(true, slot(p.slot), p.reg);
        spill_xmm();
        spilled_ = {mapping_, a_.stretch_from(from)};
    }
    void reload() {
        if (!live_ || (reloaded_.mapping == mapping_ && a_.again(reloaded_.bytes))) return;
        const size_t from = a_.size();
        for (const Pin& p : *cur_) a_.load(true, p.reg, slot(p.slot));
        reload_xmm();
        reloaded_ = {mapping_, a_.stretch_from(from)};
    }
    // Around compiled callees, which keep the general registers but not these.
    void spill_xmm() {
        for (const XmmPin& p : pins_.xmm) a_.movs_store(true, slot(p.slot), p.reg);
    }
    void reload_xmm() {
        for (const XmmPin& p : pins_.xmm) a_.movs_load(true, p.reg, slot(p.slot));
    }

    void call_helper(Helper h, size_t pos, uint64_t arg) {
        call_helper_raw(h, pos, arg);
        a_.test(false, rax, rax);
        a_.jcc(kNE, plan_.unwind);
        reload();
    }
    // The call alone: eax holds what the helper returned, r14 the run's state
    // (as the way to a trap's unwinding needs) and rbx the top call record,
    // the pins are in the frame.
    // The callers' pins in registers C++ may change stay on the stack, an even count.
    void call_helper_raw(Helper h, size_t pos, uint64_t arg) {
        ++helpers_;
        reads_fuel();
        spill();
        state_into_r14();
        record_into_rbx();
        a_.emit(kCallerPushes);
        if (plan_.fuel_in_rbp) store_fuel(a_);
        a_.mov(true, rdi, r14);
        pc_into(rsi, pos);
        a_.mov(true, rdx, r15);
        a_.mov(true, rcx, rbx);
        a_.mov_imm(r8, arg);
        a_.mov_address(rax, uint64_t(reinterpret_cast<uintptr_t>(h)), helper_address(h));
        a_.call(rax);
        a_.emit(kCallerPops);
        if (plan_.fuel_in_rbp) load_fuel(a_);
        a_.load(true, r12, Mem{r14, kMem});
    }
    // As call_helper, through the module's shared call (emit_shared_call):
    // the pc goes in rax. The straight path keeps its own, a call and return shorter.
    void call_shared(Helper h, size_t pos, uint64_t arg) {
        ++helpers_;
        reads_fuel();
        spill();
        state_into_r14();
        record_into_rbx();
        pc_into(rax, pos);
        a_.call(plan_.shared_call(h, arg));
    }
    // The run's state: in r14, or when a slot is pinned there, in `scratch`
    // from where the prologue pushed it.
    Reg state(Reg scratch) {
        if (!in_r14_) return r14;
        if (scratch == rdx) spare_rdx();
        a_.load(true, scratch, state_on_stack());
        return scratch;
    }
    Mem state_on_stack() const { return Mem{rsp, state_at_ + pushed_}; }
    // r14 as every entry has it; a slot pinned there is the caller's to write out first.
    void state_into_r14() {
        if (in_r14_) a_.load(true, r14, state_on_stack());
    }
    // The top call record: in rbx, or in `scratch` from the stack.
    Reg record(Reg scratch) {
        if (!in_rbx_) return rbx;
        if (scratch == rdx) spare_rdx();
        a_.load(true, scratch, record_on_stack());
        return scratch;
    }
    Mem record_on_stack() const { return Mem{rsp, record_at_ + pushed_}; }
    void record_into_rbx() {
        if (in_rbx_) a_.load(true, rbx, record_on_stack());
    }
    Cold& cold(Helper h, size_t pos, uint64_t arg, bool returns) {
        // A turn charged before it ran must not trap but by a fault, nor call out.
        if (in_prepaid()) prepay_failed_ = true;
        reads_fuel();
        colds_.push_back(Cold{{}, {}, h, pos, arg, returns, live_, pushed_, mapping_});
        // A charge's way out reads no slot: it traps, or goes on after the
        // op (in the copy testing every charge too), where a store left out
        // is of a slot no one reads.
        if (h != charge_helper && h != fuel_epoch_helper) ++frame_colds_;
        return colds_.back();
    }
    void emit_cold(Cold& c) {
        a_.bind(c.at);
        live_ = c.live;
        pushed_ = c.pushed;
        use_mapping(c.mapping);
        if (c.way_in) return emit_counted_way_in(c);
        if (c.reserve != 0 || c.counted) return emit_reserve(c);
        if (c.first) {
            a_.alu_imm(true, c.then ? kSub : kAdd, rbp, int32_t(c.refund));
            a_.jcc(kS, c.first->at);
            a_.bind(c.first->resume);
            if (c.then) return a_.jmp(*c.then);
            a_.alu_imm(true, kSub, rbp, int32_t(c.refund));
        }
        const bool charges = c.helper == charge_helper || c.helper == fuel_epoch_helper;
        if (plan_.fuel_in_rbp && c.returns && charges && c.arg == 0) {
            if (!c.then) {
                // Refilled short of what it asks for, as in emit_reserve.
                call_fuel_stub(c, c.helper == fuel_epoch_helper && !careful_);
                return a_.jmp(c.resume);
            }
            // Negative, the fuel in rbp may still hold kFuelBias of the slice.
            a_.alu_imm(true, kCmp, rbp, -int32_t(kFuelBias));
            a_.jcc(kGE, c.resume);
            call_fuel_stub(c, true);
            // Back to a counted loop's way in in the other copy, which charges the head again.
            a_.alu_imm(true, kAdd, rbp, int32_t(c.refund));
            if (const size_t m = mapping_at(c.pos); m != mapping_) change_mapping(m);
            // Turns the slice still cannot hold stay here, without the other
            // copy's refill and the look for this copy that would follow.
            if (c.again) check_turns(*c.again, c.uncounted, c.uncounted, true);
            clear_for_other_copy(c.pos);
            return a_.jmp(*c.then);
        }
        call_shared(c.helper, c.pos, c.arg);
        // One that doesn't return ends the run: nothing after its call runs.
        if (!c.returns) return;
        reload();
        a_.jmp(c.resume);
    }
    // The charge of cold path `c` through its function's stub: with
    // `always`, its helper runs whatever the slice holds.
    void call_fuel_stub(const Cold& c, bool always) {
        a_.mov_imm(rax, c.pos);
        Plan::Scratch::FuelStub& stub = fuel_stub(c.helper);
        a_.call(always ? stub.always : stub.at);
    }
    // The function's stub of helper `h`: the stubs keep the general
    // registers whatever slots they hold, so one serves every region.
    Plan::Scratch::FuelStub& fuel_stub(Helper h) {
        auto& stubs = plan_.scratch.fuel_stubs;
        auto it = std::ranges::find_if(
            stubs, [&](const Plan::Scratch::FuelStub& s) { return s.helper == h && s.pushed == pushed_; });
        if (it == stubs.end()) it = stubs.insert(stubs.end(), {h, mapping_, pushed_, live_, {}, {}});
        it->live = it->live || live_;
        return *it;
    }
    // Helper `h` through the module's shared call from a stub, with the
    // op's position in eax. The helpers read no slot, and the shared call
    // keeps the general registers C++ may change: only slots in r14 and rbx,
    // which that call needs for the state and the record, in rdx, which
    // passes the frame, and those in xmm registers go aside around it.
    // `before_pops` runs while those set aside are still on the stack.
    template <typename Then>
    void call_from_stub(Helper h, bool keep_rcx, Then before_pops) {
        const std::array<std::pair<Reg, bool>, 3> aside{
            {{r14, bool(in_r14_)}, {rbx, bool(in_rbx_)}, {rdx, pins_rdx_anywhere()}}};
        int32_t pad = 0;
        for (const auto& [r, pinned] : aside)
            if (pinned) a_.push(r), pushed_ += 8, pad ^= 8;
        if (pad != 0) a_.alu_imm(true, kSub, rsp, pad), pushed_ += pad;
        state_into_r14();
        record_into_rbx();
        spill_xmm();
        a_.mov_address(rcx, uint64_t(reinterpret_cast<uintptr_t>(code_)), word_address(index_, 0));
        a_.lea(rax, Mem{rcx, 0, rax, 4});
        if (keep_rcx) a_.push(rcx);
        a_.call(plan_.shared_call(h, 0));
        if (keep_rcx) a_.pop(rcx);
        reload_xmm();
        before_pops();
        if (pad != 0) a_.alu_imm(true, kAdd, rsp, pad), pushed_ -= pad;
        for (auto it = aside.rbegin(); it != aside.rend(); ++it)
            if (it->second) a_.pop(it->first), pushed_ -= 8;
    }
    // Jumped to with a test's position in eax, the fuel held back short of
    // what the test makes sure of: the run goes on in the copy testing
    // every charge, at the op after the test, which careful_helper finds
    // (making that copy the first time any run needs it).
    void emit_careful_stub(Plan::Scratch::FuelStub& stub) {
        a_.bind(stub.at);
        pushed_ = stub.pushed;
        ++helpers_;
        call_from_stub(careful_helper, false, [&] { a_.load(true, rax, Mem{r14, kCarefulTarget}); });
        a_.jmp(rax);
    }
    // Called with the op's position in eax: negative, the fuel in rbp may
    // still hold kFuelBias of the slice, else the helper refills it or ends
    // the run. The call's return address moves rsp by 8, and so does rcx
    // pushed around the module's shared call.
    void emit_fuel_stub(Plan::Scratch::FuelStub& stub) {
        a_.bind(stub.at);
        live_ = stub.live;
        pushed_ = stub.pushed + 8;
        use_mapping(stub.mapping);
        Label done;
        a_.alu_imm(true, kCmp, rbp, -int32_t(kFuelBias));
        a_.jcc(kGE, done);
        a_.bind(stub.always);
        ++helpers_;
        call_from_stub(stub.helper, true, [] {});
        a_.bind(done);
        a_.ret();
        pushed_ = stub.pushed;
    }
    // Jumps to a trap of `kind` at the op at `pos` when `cond` holds.
    void trap_if(Cond cond, TrapKind kind, size_t pos) {
        a_.jcc(cond, cold(trap_helper, pos, uint64_t(kind), false).at);
    }
    void trap_if(Cond cond, TrapKind kind) { trap_if(cond, kind, pos_); }

    // The pinned registers a caller may hold values in, saved on the native
    // stack, with rsp then a multiple of 16 for the calls into C++.
    // Read off the pins once: every return pops them.
    struct SavedRegs {
        std::array<Reg, 16> regs{};
        size_t n = 0;
        [[nodiscard]] const Reg* begin() const { return regs.data(); }
        [[nodiscard]] const Reg* end() const { return regs.data() + n; }
        [[nodiscard]] size_t size() const { return n; }
    };
    static SavedRegs saved_regs_of(const Pins& pins) {
        SavedRegs s;
        // No caller keeps a value in rdx across a call.
        const auto add = [&](const std::vector<Pin>& pins) {
            for (const Pin& p : pins)
                if (p.reg != rdx && std::find(s.begin(), s.end(), p.reg) == s.end() && s.n < s.regs.size())
                    s.regs[s.n++] = p.reg;
        };
        add(pins.pins);
        for (const PinRegion& r : pins.regions) add(r.pins);
        return s;
    }
    const SavedRegs& saved_regs() const { return saved_; }
    int32_t align_pad() const { return saved_regs().size() % 2 == 0 ? 8 : 0; }

    // Whether one of the function's pins holds slot `s` in a general
    // register, as the homes say before any region's pins come in (a slot
    // goes to one kind of register only).
    bool pinned(uint32_t s) const { return s < homes_.size() && homes_[s] < kXmmHome; }
    void prologue() {
        a_.push_all(saved_regs().begin(), saved_regs().size());
        if (align_pad() != 0) a_.alu_imm(true, kSub, rsp, align_pad());
        const SavedRegs& regs = saved_regs();
        for (size_t i = 0; i < regs.size(); ++i)
            if (regs.regs[i] == r14 || regs.regs[i] == rbx)
                (regs.regs[i] == r14 ? state_at_ : record_at_) = align_pad() + int32_t(8 * (regs.size() - 1 - i));
        a_.alu(true, kCmp, rsp, Mem{r14, kNativeLimit});
        trap_if(kB, TrapKind::StackOverflow, 1);
        const uint32_t zero_from = f_.num_params, nz = f_.num_zeroed;
        if (nz > 16) {
            // rdi may hold a caller's pinned slot.
            a_.push(rdi);
            a_.alu(false, kXor, rax, rax);
            a_.lea(rdi, slot(zero_from));
            a_.mov_imm(rcx, nz);
            a_.rep_stosq();
            a_.pop(rdi);
        } else {
            for (uint32_t i = 0; i < nz; ++i)
                if (!pinned(zero_from + i)) a_.store_imm32(true, slot(zero_from + i), 0);
        }
        for (size_t i = 0; i < f_.consts.size(); ++i) {
            if (pinned(uint32_t(f_.num_locals + i))) continue;
            a_.mov_imm(rax, f_.consts[i]);
            a_.store(true, slot(uint32_t(f_.num_locals + i)), rax);
        }
        // Pinned zeroed locals and constants start in their registers alone.
        live_ = true;
        for (const Pin& p : pins_.pins) {
            if (p.slot >= zero_from && p.slot < zero_from + nz) a_.alu(false, kXor, p.reg, p.reg);
            else if (p.slot >= f_.num_locals && p.slot - f_.num_locals < f_.consts.size())
                a_.mov_imm(p.reg, f_.consts[p.slot - f_.num_locals]);
            else a_.load(true, p.reg, slot(p.slot));
        }
        for (const XmmPin& p : pins_.xmm) {
            if (p.slot >= zero_from && p.slot < zero_from + nz) a_.xorps(p.reg, p.reg);
            else a_.movs_load(true, p.reg, slot(p.slot));
        }
    }

    // A loop whose head charges and then computes a value from slots the
    // loop never writes, into a slot no other op of the loop writes, gets
    // the same value on every turn: it is computed once on the way in,
    // before the charge, and the branches back land at the charge. The op
    // never traps, so a run stopping at the charge ends as it did. False
    // when the op is one the compiler does not take.
    bool hoist_past_charge() {
        const size_t head = pos_, x = pos_ + whole_width(code_, pos_);
        if (!targeted_[head] || in_at(head).loop_end == 0 || op_word(1) == 0 || x >= n_ || targeted_[x] ||
            mapping_at(x) != mapping_ || !invariant_in_loop(head, x))
            return true;
        flags_ = {};
        const uint32_t helpers = helpers_;
        pos_ = x;
        at_ = code_ + x;
        result_zext_ = 0;
        helpers_at_op_ = helpers_;
        jump_zext_ = 0;
        const bool taken = common_op(Op(code_[x]), whole_width(code_, x));
        if (taken) note_zext(Op(code_[x]), helpers);
        pos_ = head;
        at_ = code_ + head;
        if (!taken) return false;
        hoisted_.emplace_back(head, Label{});
        bind(hoisted_.back().second);
        skip_ = x;
        return true;
    }
    // Whether the op at `x`, right after the loop head's charge at `head`,
    // computes the same value on every turn: an integer op, as the
    // loop-head pass judges it, in a loop only its head is entered by,
    // whose every op writes just the slots it names.
    bool invariant_in_loop(size_t head, size_t x) const {
        if (!is_int_alu(Op(code_[x]))) return false;
        const size_t last = in_at(head).loop_end, end = last + whole_width(code_, last);
        for (size_t at = head, w = 0; at < end; at += w) {
            w = whole_width(code_, at);
            const Writes& writes = writes_of(Op(code_[at]));
            if (w == 0 || !(writes.plain || writes.branches)) return false;
        }
        if (!same_each_turn(f_.code, x, end)) return false;
        const auto& from = branched_from();
        for (size_t t = head + 1; t < end; ++t)
            if (targeted_[t] && (from[t].first < head || from[t].second >= end)) return false;
        return true;
    }
    // Per code position, the first and last position of a branch there, found on first asking.
    const std::vector<std::pair<uint32_t, uint32_t>>& branched_from() const {
        if (branched_from_known_) return branched_from_;
        branched_from_known_ = true;
        branched_from_.assign(n_, {UINT32_MAX, 0});
        for (size_t at = 1, w = 0; at < n_; at += w) {
            w = whole_width(code_, at);
            for_each_target(code_, at, [&](size_t k) {
                const int64_t t = branch_target(code_, at, k);
                if (t < 1 || size_t(t) >= n_) return;
                auto& [first, last] = branched_from_[size_t(t)];
                first = std::min(first, uint32_t(at));
                last = std::max(last, uint32_t(at));
            });
        }
        return branched_from_;
    }

    // The interpreter's `fuel n` (CHARGE): the slow path is the helper's.
    void charge(uint32_t n, size_t pos) {
        if (n == 0) return;
        // A test before reserved it.
        if (covered(pos)) return owe_ ? owe_charge(n) : a_.alu_imm(true, kSub, rbp, int32_t(n));
        charge_with(n, pos, charge_helper);
    }
    // An untested charge waits for the next charge on the way on, which
    // pays both in one subtraction. Whatever else reads the fuel first pays
    // it before (pay_owed); the one way in of a branch takes it on
    // (carry_owed); a fault gives it back (ModuleCode::Access::owed).
    void owe_charge(uint32_t n) {
        if (uint64_t(owed_) + n > kMaxFuelReserve) pay_owed();
        if (n > kMaxFuelReserve) return a_.alu_imm(true, kSub, rbp, int32_t(n));
        owed_ += n;
    }
    // Before op `o`: an op that reads the fuel or calls out has what is
    // owed paid first; a branch brings to its ways in what they owe.
    void owe_to_ways(Op o) {
        if (o == Op::fuel || o == Op::fuel_epoch) return;
        if (!op_branches(o)) {
            if (!kOwesThrough[size_t(o)]) pay_owed();
            return;
        }
        // A way owing otherwise than the first goes through a stub (label_to).
        uint32_t want = WayIn::kOwedFree;
        for_each_target(code_, pos_, [&](size_t k) {
            const int64_t t = branch_target(code_, pos_, k);
            if (want == WayIn::kOwedFree && t >= 1 && size_t(t) < n_ && targeted_[size_t(t)])
                want = in_at(size_t(t)).owed;
        });
        if (want == WayIn::kOwedFree || (want < owed_ && owes_on_past(o))) return;
        settle_owed(want);
    }
    // Past a branch forward, the way on may owe on to a charge that pays
    // all in its own subtraction: the branch pays its share out of line.
    [[gnu::noinline]] bool owes_on_past(Op o) const {
        const OpShape& shape = kOpShapes[size_t(o)];
        return !ends_flow(o) && shape.ntargets == 1 && int32_t(op_word(shape.targets[0])) > 0 &&
               pays_owed_after(pos_ + whole_width(code_, pos_));
    }
    // What the branch back at `end` to loop head `head` likely owes: the
    // untested charges after the last join, branch or reader of the fuel.
    [[gnu::noinline]] void owe_at_loop_heads() {
        for (size_t t = 1; t < n_; ++t)
            if (targeted_[t] && in_at(t).loop_end != 0 && reserve_at(t) != 0 && !counted_at(t) &&
                (Op(code_[t]) == Op::fuel || Op(code_[t]) == Op::fuel_epoch))
                in_at(t).owed = owe_to_way_back(t, in_at(t).loop_end);
    }
    // The straight run before the branch back at `end` passes joins (the
    // ends of a turn's ways, which run on to the branch back together):
    // each join owes what the run from it leaves for the head, so that code
    // falling in settles nothing, nor does the branch back, and only a way
    // coming in from a branch makes up the difference. What the branch back
    // owes, or owed_back's when no join is passed.
    [[gnu::noinline]] uint32_t owe_to_way_back(size_t head, size_t end) {
        std::vector<uint32_t>& starts = plan_.scratch.run_starts;
        starts.clear();
        for (size_t p = head, w = 0; p < end; p += w) {
            if ((w = whole_width(code_, p)) == 0) return 0;
            starts.push_back(uint32_t(p));
        }
        // Back from the branch: the run's ops charge covered or owe through,
        // and each join in it is no loop's head nor a counted loop's way out.
        uint32_t owed = 0;
        size_t first = starts.size();
        bool joins = false;
        for (size_t i = starts.size(); i-- > 1;) {
            const size_t p = starts[i];
            const Op o = Op(code_[p]);
            if (o == Op::fuel || o == Op::fuel_epoch) {
                if (!covered(p)) break;
                owed += code_[p + 1];
            } else if (!kOwesThrough[size_t(o)]) {
                break;
            }
            if (owed > kMaxFuelReserve) return owed_back(head, end);
            if (targeted_[p]) {
                if (in_at(p).loop_end != 0 || in_at(p).owed != WayIn::kOwedFree || counted_at(p) ||
                    counted_exit_at(p) || known_at(p))
                    break;
                joins = true;
            }
            first = i;
        }
        if (!joins) return owed_back(head, end);
        // Where the run starts at a join, its joins may owe more: as much as
        // the other branches back bring, when all that can be told bring
        // the same, so that they settle nothing either.
        uint32_t more = 0;
        bool alike = targeted_[starts[first]];
        for (size_t i = 1; alike && i < first; ++i)
            for_each_target(code_, starts[i], [&](size_t k) {
                if (branch_target(code_, starts[i], k) != int64_t(head)) return;
                const std::optional<uint32_t> brings = brought_back(starts, i, starts[first], end);
                if (!brings) return;
                if (*brings <= owed || (more != 0 && *brings - owed != more))
                    alike = false;
                else
                    more = *brings - owed;
            });
        if (!alike) more = 0;
        // Kept only where fewer of the ways into the joins and back to the
        // head settle than when the run's first join owes nothing.
        if (more != 0) {
            const auto before = [&](int64_t t) -> std::optional<uint32_t> {
                if (t < int64_t(starts[first]) || t >= int64_t(end) || !targeted_[size_t(t)]) return std::nullopt;
                uint32_t charged = 0;
                for (size_t i = first; starts[i] < t; ++i)
                    if (Op(code_[starts[i]]) == Op::fuel || Op(code_[starts[i]]) == Op::fuel_epoch)
                        charged += code_[starts[i] + 1];
                return charged;
            };
            int settled_more = 0, settled_none = 0;
            for (size_t i = 1; i < first; ++i)
                for_each_target(code_, starts[i], [&](size_t k) {
                    const int64_t t = branch_target(code_, starts[i], k);
                    const std::optional<uint32_t> wants = t == int64_t(head) ? std::optional(owed) : before(t);
                    if (!wants) return;
                    const std::optional<uint32_t> brings = brought_back(starts, i, starts[first], end);
                    settled_more += !brings || *brings != *wants + more;
                    settled_none += !brings || *brings != *wants;
                });
            if (settled_more >= settled_none) more = 0;
        }
        uint32_t left = owed;
        for (size_t i = first; i < starts.size(); ++i) {
            const size_t p = starts[i];
            if (targeted_[p]) in_at(p).owed = more + owed - left;
            if (Op(code_[p]) == Op::fuel || Op(code_[p]) == Op::fuel_epoch) left -= code_[p + 1];
        }
        return more + owed;
    }
    // What the branch back at `starts[at]` owes: the covered charges back
    // to the join or the test its run starts at, branches on the way
    // charging what follows them; nullopt where that cannot be told, as
    // when a branch on the way settles for a join in [`from`, `to`).
    std::optional<uint32_t> brought_back(const std::vector<uint32_t>& starts, size_t at, size_t from, size_t to) const {
        uint32_t owed = 0;
        bool settles = false;
        if (targeted_[starts[at]])
            return joined_from_free(starts, starts[at], from, to) ? std::optional(owed) : std::nullopt;
        for (size_t i = at; i-- > 1;) {
            const size_t p = starts[i];
            const Op o = Op(code_[p]);
            const bool charging = o == Op::fuel || o == Op::fuel_epoch || (op_branches(o) && shapes()[size_t(o)].fuel);
            if (charging && !covered(p)) return owed;
            if (o == Op::fuel || o == Op::fuel_epoch)
                owed += code_[p + 1];
            else if (charging)
                owed += code_[p + whole_width(code_, p) - 1];
            else if (!kOwesThrough[size_t(o)] && (!op_branches(o) || ends_flow(o)))
                return std::nullopt;
            if (op_branches(o))
                for_each_target(code_, p, [&](size_t k) {
                    const int64_t t = branch_target(code_, p, k);
                    settles = settles || (t >= int64_t(from) && t < int64_t(to));
                });
            if (settles || owed > kMaxFuelReserve) return std::nullopt;
            if (targeted_[p]) return joined_from_free(starts, p, from, to) ? std::optional(owed) : std::nullopt;
        }
        // From the head's test, which leaves nothing owed.
        return owed;
    }
    // Whether no branch to `at` goes to a join in [`from`, `to`) too, which
    // it would settle for first, so that the run at `at` starts owing nothing.
    bool joined_from_free(const std::vector<uint32_t>& starts, size_t at, size_t from, size_t to) const {
        for (const uint32_t q : starts) {
            bool to_at = false, to_join = false;
            for_each_target(code_, q, [&](size_t k) {
                const int64_t t = branch_target(code_, q, k);
                to_at = to_at || t == int64_t(at);
                to_join = to_join || (t >= int64_t(from) && t < int64_t(to));
            });
            if (to_at && to_join) return false;
        }
        return true;
    }
    uint32_t owed_back(size_t head, size_t end) const {
        uint32_t owed = 0;
        for (size_t p = head, w = 0; p < end; p += w) {
            w = whole_width(code_, p);
            if (w == 0) return 0;
            const Op o = Op(code_[p]);
            if (p != head && targeted_[p]) owed = 0;
            if (o == Op::fuel || o == Op::fuel_epoch) owed = covered(p) ? owed + code_[p + 1] : 0;
            else if (op_branches(o)) owed = covered(p) && shapes()[size_t(o)].fuel ? code_[p + w - 1] : 0;
            else if (!kOwesThrough[size_t(o)]) owed = 0;
            if (owed > kMaxFuelReserve) return 0;
        }
        return owed;
    }
    // Whether the code from `from` reaches, before any other branch, join or
    // reader of the fuel, a charge that takes what is owed into its own
    // subtraction: a test's, or a counted loop's way in falling through.
    bool pays_owed_after(size_t from) const {
        for (size_t p = from, w = 0; p < n_ && p < from + 64; p += w) {
            w = whole_width(code_, p);
            const Op o = Op(code_[p]);
            if (targeted_[p]) {
                const CountedLoop* l = counted_at(p);
                if (l) return falls_counted(*l);
                // Only the other copy comes here, through an edge that takes on what is owed.
                if (!in_at(p).from_careful || branched_from()[p].first != UINT32_MAX) return false;
            }
            if (o == Op::fuel || o == Op::fuel_epoch) {
                if (reserve_at(p) != 0) return true;
                if (!covered(p)) return false;
                continue;
            }
            if (w == 0 || !kOwesThrough[size_t(o)]) return false;
        }
        return false;
    }
    // What is owed made `to`. A lea leaves the flags as the op before set them.
    void settle_owed(uint32_t to) {
        if (owed_ == to) return;
        const bool flags = flags_.end == a_.size();
        a_.lea(rbp, Mem{rbp, int32_t(to) - int32_t(std::exchange(owed_, to))});
        if (flags) flags_.end = a_.size();
        // An op cutting its compare's setcc would cut the lea with it.
        flags_.compared = SIZE_MAX;
    }
    void pay_owed() { settle_owed(0); }
    // The other copy's way in to `t`, where the ways of this one owe: an
    // edge from the pins there that takes on what they owe.
    void owe_from_other(uint32_t t) {
        if (t >= n_ || !targeted_[t]) return;
        WayIn& in = in_at(t);
        if (in.owed == 0 || in.owed == WayIn::kOwedFree || in.from_other) return;
        in.from_other = &edges_.emplace_back(Edge{{}, mapping_at(t), t, int32_t(in.owed)}).at;
    }
    // Code reading the fuel in rbp, which must then owe nothing.
    void reads_fuel() {
        if (owed_ != 0) owe_failed_ = true;
    }
    // A branch to `t` brings what is owed: the first way there sets what
    // every one brings, and one owing otherwise gets the difference.
    int32_t carry_owed(size_t t) {
        WayIn& in = in_at(t);
        if (in.owed == WayIn::kOwedFree) in.owed = owed_;
        const int32_t owed = int32_t(in.owed) - int32_t(owed_);
        // A branch back lands where the stub cannot take it (hoisted_).
        if (owed != 0 && t <= pos_) owe_failed_ = true;
        return owed;
    }
    // At a way in: the code running on into it brings what the branches
    // there did, or sets it; else what they brought is owed.
    void owe_at_way_in() {
        WayIn& in = in_at(pos_);
        if (!ends_flow(last_op_)) {
            if (in.owed == WayIn::kOwedFree) in.owed = owed_;
            else settle_owed(in.owed);
            return;
        }
        if (in.owed == WayIn::kOwedFree) in.owed = 0;
        owed_ = in.owed;
    }
    bool covered(size_t pos) const { return covers_ && !careful_ && covers_->covered[pos]; }
    // The counted loops come one after another, each ending before the next.
    const CountedLoop* counted_at(size_t head) const {
        if (!covers_) return nullptr;
        const auto& all = covers_->counted;
        const auto it = std::ranges::lower_bound(all, uint32_t(head), {}, &CountedLoop::head);
        return it != all.end() && it->head == head && it->slot < kMaxSlot &&
                       (it->limit_slot == kNoLimitSlot || it->limit_slot < kMaxSlot) &&
                       (it->step_slot == kNoLimitSlot || it->step_slot < kMaxSlot)
                   ? &*it
                   : nullptr;
    }
    const CountedLoop* counted_exit_at(size_t exit) const {
        if (!covers_) return nullptr;
        const auto& all = covers_->counted;
        const auto it = std::ranges::lower_bound(all, uint32_t(exit), {}, &CountedLoop::head);
        return it != all.begin() && (it - 1)->exit == exit && counted_at((it - 1)->head) ? &*(it - 1) : nullptr;
    }
    const KnownLoop* known_at(size_t head) const {
        if (!covers_ || careful_) return nullptr;
        const auto& all = covers_->known;
        const auto it = std::ranges::lower_bound(all, uint32_t(head), {}, &KnownLoop::head);
        return it != all.end() && it->head == head ? &*it : nullptr;
    }
    // Falling into prepaid loop `l`: all its turns' charges at once, which
    // the test before made sure of. The stepped slot must be where a fault
    // finds it: in a general register or the frame.
    void prepay(const KnownLoop& l) {
        if (may_prepay(l.slot)) {
            a_.alu_imm(true, kSub, rbp, int32_t(l.turns * l.charge));
            note_prepaid(l.head, l.end, l.slot, l.step, l.limit, l.charge);
        }
    }
    // At a loop that may charge its turns first, the one before it is over:
    // whether a fault may find stepped slot `slot` where it is kept.
    bool may_prepay(uint32_t slot) {
        prepaid_.reset();
        return fault_finds(slot);
    }
    // Whether a fault's handler reads slot `s` where it is kept: in a
    // general register or the frame, not in an xmm register.
    bool fault_finds(uint32_t s) const {
        const uint8_t home = slot_home(s);
        return home < kXmmHome || home == kInFrame;
    }
    void note_prepaid(uint32_t head, uint32_t end, uint32_t slot, int32_t step, uint32_t limit, uint32_t charge) {
        const uint8_t home = slot_home(slot);
        plan_.prepaid->push_back(
            {slot, home == kInFrame ? ModuleCode::Prepaid::kInFrame : home, step, limit, charge});
        prepaid_index_ = uint32_t(plan_.prepaid->size());
        prepaid_ = PrepaidAt{head, end, mapping_};
    }
    // A loop going on while below its limit, which may be pushed for each
    // chunk (`on_stack`), and whose step may be a slot: the fault finds both.
    void note_prepaid_below(const CountedLoop& l, bool on_stack) {
        note_prepaid(l.head, l.end, l.slot, l.step, l.limit, op_word(1));
        ModuleCode::Prepaid& p = plan_.prepaid->back();
        p.below = true;
        p.on_stack = on_stack;
        if (l.step_slot == kNoLimitSlot) return;
        const uint8_t home = slot_home(l.step_slot);
        p.step_reg = home == kInFrame ? ModuleCode::Prepaid::kInFrame : home;
        p.step_slot = l.step_slot;
    }
    bool in_prepaid() const { return prepaid_ && pos_ > prepaid_->head && pos_ < prepaid_->end; }
    // Falling into counted loop `l`: its turns from the stepped slot's
    // value, then the fuel they charge at most; with that in the slice the
    // loop runs with its head only subtracting, else the copy testing every
    // charge runs it.
    void enter_counted(const CountedLoop& l, uint32_t folded) {
        Cold& c = cold(fuel_epoch_helper, l.head, 0, true);
        c.counted = &l;
        c.careful_pos = l.head;
        if (falls_counted(l)) return fall_counted(l, c, folded);
        a_.bind_at(c.resume, counted_entries_.back().second);
        check_turns(l, c.at, c.uncounted, false);
        // rax holds the turns' charges and the way out's, less kFuelBias.
        const bool prepays =
            l.prepaid && prepay_ && may_prepay(l.slot) && (l.step_slot == kNoLimitSlot || fault_finds(l.step_slot));
        if (prepays) {
            a_.alu(true, kSub, rbp, rax);
            a_.alu_imm(true, kAdd, rbp, int32_t(l.out) - int32_t(kFuelBias));
        }
        if (chunks_ && may_outlast_a_slice(l) && Op(code_[l.head]) == Op::fuel_epoch) {
            // Its way back compares with what is pushed: the limit when
            // the slice holds all its turns, else less (chunk_turns).
            a_.mov_imm(rax, l.limit);
            push_stop();
            pushed_ += kStopBytes;
            c.chunked = true;
            c.prepays = prepays;
            chunked_ = Chunked{&l, &c, pushed_};
        }
        // A fault's turns after its own come from how far the slot is from
        // the limit (for a loop going on while below it, see Prepaid).
        if (prepays && l.below) note_prepaid_below(l, bool(chunked_));
        else if (prepays) note_prepaid(l.head, l.end, l.slot, l.step, l.limit, op_word(1));
        flags_ = {};
        if (live_) ++reserving_;
    }
    // Whether prepaid counted loop `l`, stepping by a power of two to a
    // limit, is entered by `fall_counted`.
    [[gnu::noinline]] bool falls_counted(const CountedLoop& l) const {
        const uint32_t size = l.step < 0 ? uint32_t(-int64_t(l.step)) : uint32_t(l.step);
        return !careful_ && l.prepaid && prepay_ && !l.below && l.step_slot == kNoLimitSlot && l.turn != 0 &&
               l.turn <= kMaxFuelReserve && size != 0 && size <= 256 && std::has_single_bit(size) &&
               fault_finds(l.slot);
    }
    // Falling into counted loop `l`, owing `folded`: its turns from the
    // stepped slot's distance to the limit, rotated so that a distance the
    // step never reaches gives more turns than any slice holds, and one of
    // none 2^32 / step of them; then one subtraction charges them all but
    // one, whose charge stays owed with `folded` for the next to pay, and a
    // slice still holding its kFuelBias goes on: what is owed and the way
    // out fit in that. Else, out of line, a slice holding what is owed and
    // the way out goes on too, and the rest pay what is owed and take the
    // way in the other copy comes to (emit_counted_way_in), which counts
    // and tests as a refill would.
    [[gnu::noinline]] void fall_counted(const CountedLoop& l, Cold& reserve, uint32_t folded) {
        Cold& w = cold(fuel_epoch_helper, l.head, 0, true);
        const bool leaves = owe_ && uint64_t(l.turn) + folded + l.out <= kFuelBias;
        const uint32_t left = leaves ? l.turn + folded : 0;
        falling_.push_back({&l, &reserve, folded, left, counted_entries_.size() - 1, {}});
        w.way_in = uint32_t(falling_.size());
        const uint32_t size = l.step < 0 ? uint32_t(-int64_t(l.step)) : uint32_t(l.step);
        const uint8_t home = slot_home(l.slot);
        if (l.step < 0 && l.limit == 0 && l.limit_slot == kNoLimitSlot && home < kXmmHome) {
            a_.lea32(rax, Mem{Reg(home), -int32_t(size)});
        } else {
            load_slot(rax, l.slot, false);
            if (l.limit_slot != kNoLimitSlot) load_slot(rcx, l.limit_slot, false);
            if (l.step > 0) a_.neg(false, rax);
            const Alu toward = l.step > 0 ? kAdd : kSub;
            if (l.limit_slot != kNoLimitSlot) a_.alu(false, toward, rax, rcx);
            else if (l.limit != 0) a_.alu_imm(false, toward, rax, int32_t(l.limit));
            a_.alu_imm(false, kSub, rax, int32_t(size));
        }
        // The distance less a step, rotated: the turns but one, or 2^24 and more.
        if (size > 1) a_.shift_imm(false, kRor, rax, uint8_t(std::countr_zero(size)));
        a_.imul_imm(true, rax, rax, int32_t(l.turn));
        if (left == 0) a_.alu_imm(true, kAdd, rax, int32_t(l.turn + folded));
        a_.alu(true, kSub, rbp, rax);
        a_.jcc(kS, w.at);
        a_.bind(falling_.back().on);
        // Every way into the head owes that, its turns' way back too.
        owed_ = left;
        in_at(l.head).owed = left;
        note_prepaid(l.head, l.end, l.slot, l.step, l.limit, op_word(1));
        flags_ = {};
        if (live_) ++reserving_;
    }
    // Out of line from fall_counted, with what it charged in rax.
    [[gnu::noinline]] void emit_counted_way_in(const Cold& c) {
        FallingWayIn& w = falling_[c.way_in - 1];
        const CountedLoop& l = *w.loop;
        const int32_t out = int32_t(l.out) - int32_t(kFuelBias);
        a_.alu_imm(true, kCmp, rbp, out + int32_t(w.left));
        a_.jcc(kGE, w.on);
        a_.alu(true, kAdd, rbp, rax);
        if (w.folded != 0) a_.lea(rbp, Mem{rbp, -int32_t(w.folded)});
        counted_entries_[w.entry].second = a_.size();
        a_.bind(w.reserve->resume);
        check_turns(l, w.reserve->at, w.reserve->uncounted, true);
        a_.alu(true, kSub, rbp, rax);
        // All its turns paid, the head's ways owe what the way in falling through leaves.
        a_.alu_imm(true, kAdd, rbp, out + int32_t(w.left));
        a_.jmp(in_at(l.head).label);
    }
    // Whether a loop going on while below its limit may charge more than a
    // refilled slice holds, from any start below the limit.
    static bool may_outlast_a_slice(const CountedLoop& l) {
        if (!l.below || l.turn == 0) return false;
        const uint64_t step = l.step_slot != kNoLimitSlot ? 1 : uint64_t(l.step);
        const uint64_t turns = 1 + (uint64_t(l.limit) + step - 1) / step;
        return turns * l.turn + l.out > uint64_t(limits::kFuelSlice);
    }
    bool closes_chunk(size_t w) const { return chunked_ && pos_ + w == chunked_->loop->end; }
    // The compare of a counted loop's way back with its limit, or with the
    // value pushed for its chunk.
    void compare_limit(Reg r, uint32_t limit, size_t w) {
        if (closes_chunk(w)) a_.alu(false, kCmp, r, Mem{rsp, pushed_ - chunked_->pushed});
        else a_.alu_imm(false, kCmp, r, int32_t(limit));
    }
    // After the way back of a loop going by chunks: the stepped slot in `r`
    // short of the limit goes back to the way in's refill for more turns.
    bool end_chunk(Reg r, size_t w) {
        if (!closes_chunk(w)) return false;
        a_.alu_imm(false, kCmp, r, int32_t(chunked_->loop->limit));
        ChunkEnd& e = chunk_ends_.emplace_back(ChunkEnd{{}, mapping_, chunked_->way_in});
        a_.jcc(kB, e.at);
        a_.lea(rsp, Mem{rsp, kStopBytes});
        pushed_ -= kStopBytes;
        chunked_.reset();
        flags_ = {};
        return true;
    }
    // A slice short of a loop's turns holds as many as fit with its way
    // out (whose charges then go untested too): the value its way back
    // compares with for those pushed, and with `prepays` their charges
    // paid, the run goes on at its head. Fewer than two turns, or a chunk
    // reaching the limit, go to `low`.
    void chunk_turns(const CountedLoop& l, Label& low, bool prepays) {
        a_.lea(rax, Mem{rbp, int32_t(kFuelBias) - int32_t(l.out)});
        a_.test(true, rax, rax);
        a_.jcc(kS, low);
        const bool keep = pins_rdx_anywhere();
        if (keep) a_.push(rdx);
        a_.alu(false, kXor, rdx, rdx);
        a_.mov_imm(rcx, l.turn);
        a_.div(true, false, rcx);
        if (keep) a_.pop(rdx);
        a_.alu_imm(true, kCmp, rax, 2);
        a_.jcc(kB, low);
        a_.push(rax);
        if (l.step_slot != kNoLimitSlot) load_slot(rcx, l.step_slot, true);
        else a_.mov_imm(rcx, uint32_t(l.step));
        a_.imul(true, rax, rcx);
        load_slot(rcx, l.slot, true);
        a_.alu(true, kAdd, rax, rcx);
        a_.mov_imm(rcx, l.limit);
        a_.alu(true, kCmp, rax, rcx);
        Label fits;
        a_.jcc(kB, fits);
        a_.pop(rax);
        a_.jmp(low);
        a_.bind(fits);
        a_.pop(rcx);
        if (prepays) {
            a_.imul_imm(true, rcx, rcx, int32_t(l.turn));
            a_.alu(true, kSub, rbp, rcx);
        }
        push_stop();
    }
    // What a chunk's way back compares with, from rax: 16 bytes, so that
    // the calls in its turns find the stack aligned as they would.
    static constexpr int32_t kStopBytes = 16;
    void push_stop() {
        a_.lea(rsp, Mem{rsp, -kStopBytes});
        a_.store(true, Mem{rsp, 0}, rax);
    }
    // Slot `s` into `r`, 32 bits; out of line (`cold`) from the frame as it is when not pinned.
    void load_slot(Reg r, uint32_t s, bool cold) {
        const uint8_t home = slot_home(s);
        if (home < kXmmHome) a_.mov(false, r, Reg(home));
        else if (home < kInFrame) a_.movd_from_xmm(r, Xmm(home - kXmmHome));
        else a_.load(false, r, cold ? frame_slot(s) : slot(s));
    }
    // To `short_of` unless the slice holds what counted loop `l`'s turns
    // charge at most from the stepped slot's value, and its way out, or to
    // `uncounted` when the value gives no count. Out of line (`cold`), what
    // is not pinned is read from the frame as it is.
    void check_turns(const CountedLoop& l, Label& short_of, Label& uncounted, bool cold) {
        const auto load = [&](Reg r, uint32_t s) { load_slot(r, s, cold); };
        if (l.step_slot != kNoLimitSlot) {
            count_slot_turns(l, load, uncounted);
        } else if (l.below) {
            load(rax, l.slot);
            // Once, and then while the slot stepped stays below the limit:
            // 1 + ceil((limit - stepped) / step) turns; a loop that turns
            // once is left to the tests.
            const uint32_t size = uint32_t(l.step);
            a_.alu_imm(false, kAdd, rax, int32_t(size));
            a_.alu_imm(false, kCmp, rax, int32_t(l.limit));
            a_.jcc(kAE, uncounted);
            a_.neg(false, rax);
            a_.alu_imm(false, kAdd, rax, int32_t(l.limit + 2 * size - 1));
            if (size > 1) a_.shift_imm(false, kShr, rax, uint8_t(std::countr_zero(size)));
        } else {
            load(rax, l.slot);
            if (l.limit_slot != kNoLimitSlot) load(rcx, l.limit_slot);
            // How far the slot is from the limit, in the step's direction.
            if (l.step > 0) a_.neg(false, rax);
            const Alu toward = l.step > 0 ? kAdd : kSub;
            const uint32_t size = l.step < 0 ? uint32_t(-int64_t(l.step)) : uint32_t(l.step);
            if (l.limit_slot != kNoLimitSlot) a_.alu(false, toward, rax, rcx);
            else if (l.limit != 0) a_.alu_imm(false, toward, rax, int32_t(l.limit));
            else if (size == 1 && l.step < 0) a_.test(false, rax, rax);
            if (size == 2) {
                // The bit shifted out is an odd distance, which never
                // reaches the limit; none left is a distance of 2^32.
                a_.shift_imm(false, kShr, rax, 1);
                a_.jcc(kBE, uncounted);
            } else if (size > 1) {
                // Never reaching the limit, the loop turns until something else stops it.
                a_.test_imm(false, rax, size - 1);
                a_.jcc(kNE, uncounted);
                a_.shift_imm(false, kShr, rax, uint8_t(std::countr_zero(size)));
            }
            // At the limit already, it turns 2^32 / size times: left to the tests.
            if (size != 2) a_.jcc(kE, uncounted);
        }
        a_.imul_imm(true, rax, rax, int32_t(l.turn));
        a_.alu_imm(true, kAdd, rax, int32_t(l.out) - int32_t(kFuelBias));
        a_.alu(true, kCmp, rbp, rax);
        a_.jcc(kL, short_of);
    }
    // Into rax, the turns of a loop stepping up by a slot while below a
    // constant: once, and then while the slot stepped stays below the
    // limit, 2 + (limit - 1 - stepped) / step. A step of 0, or one that
    // could step a slot below the limit past 2^32, gives no count.
    void count_slot_turns(const CountedLoop& l, const auto& load, Label& uncounted) {
        load(rcx, l.step_slot);
        a_.lea32(rax, Mem{rcx, -1});
        a_.alu_imm(false, kCmp, rax, int32_t(-l.limit - 1));
        a_.jcc(kA, uncounted);
        load(rax, l.slot);
        // A fault in a loop charged ahead tells the turns after it from
        // how far below the limit the slot is.
        if (l.prepaid) {
            a_.alu_imm(false, kCmp, rax, int32_t(l.limit));
            a_.jcc(kAE, uncounted);
        }
        a_.alu(false, kAdd, rax, rcx);
        // A slot in rdx waits on the stack while the division takes rdx.
        const bool keep = pins_rdx_anywhere();
        if (keep) a_.push(rdx);
        a_.mov_imm(rdx, l.limit - 1);
        a_.alu(false, kSub, rdx, rax);
        a_.mov_imm(rax, 1);
        Label once;
        a_.jcc(kB, once);
        a_.mov(false, rax, rdx);
        a_.alu(false, kXor, rdx, rdx);
        a_.div(false, false, rcx);
        a_.alu_imm(true, kAdd, rax, 2);
        a_.bind(once);
        if (keep) a_.pop(rdx);
    }
    // An op the careful copy leaves to the other: where its ops lead there,
    // a jump to the other copy's.
    void leave_to_other_copy() {
        flags_ = {};
        stored_ = {};
        const auto& back = covers_->back;
        if (!std::ranges::binary_search(back, uint32_t(pos_))) return;
        a_.bind(in_at(pos_).label);
        clear_for_other_copy(pos_);
        a_.jmp(plan_.scratch.careful_returns.emplace_back(uint32_t(pos_), Label{}).second);
    }
    // Going back to the other copy at `at`: clears the registers it counts
    // on being clear above 32 bits there (careful_zext).
    void clear_for_other_copy(size_t at) {
        const uint16_t zext = careful_zext(at);
        for (const Pin& p : *cur_)
            if ((zext >> p.reg & 1) != 0) a_.mov(false, p.reg, p.reg);
    }
    // The careful copy at a counted loop's end goes back to the other with
    // more in the slice than any test reserves.
    void leave_careful(const CountedLoop& l) {
        a_.test(true, rbp, rbp);
        a_.jcc(kNS, plan_.scratch.careful_returns.emplace_back(l.exit, Label{}).second);
    }
    uint32_t reserve_at(size_t pos) const { return covers_ && !careful_ ? covers_->reserve[pos] : 0; }
    // A test after this op on its way on (after a call, or into a join).
    bool falls_tested() const {
        return covers_ && !careful_ && std::ranges::binary_search(covers_->falls, uint32_t(pos_));
    }
    // What the slice must hold past the test at `pos`, else the test goes
    // out of line: what rbp holds back, or at the start of a function with
    // loops a good part of a slice, which it refills there when it holds
    // less (emit_reserve). So a run with fuel to spare never finds the
    // slice short at the tests in those loops and in the functions they
    // call: a jump never taken costs the CPU nothing to predict, where one
    // taken at each slice's end slows every turn of a short loop even once
    // it is no longer taken. A loop turning past that part of a slice
    // still trips in its turns.
    static constexpr int64_t kRefillBelow = limits::kFuelSlice / 4;
    int64_t need_past(size_t pos) const {
        return !careful_ && loops_ && pos == entry_charge_ ? kRefillBelow : kFuelBias;
    }
    // The test's jump out of line, after its charge, on less than `need`
    // in the slice.
    void jump_short(int64_t need, Label& to) {
        if (need == kFuelBias) return a_.jcc(kS, to);
        a_.alu_imm(true, kCmp, rbp, int32_t(need - kFuelBias));
        a_.jcc(kL, to);
    }
    // Whether direct calls whose caller's test made sure of this function's
    // charges (a small callee, fuel_covers.hpp) enter it past the test of
    // its first charge, just emitted.
    bool enters_past_test() const {
        if (careful_ || first_charge_ < 0 || !plan_.fuel_in_rbp || !plan_.callees ||
            index_ >= plan_.called_directly.size() || !plan_.called_directly[index_])
            return false;
        return (*plan_.callees)(plan_.module.info.imported_funcs + index_).has_value();
    }
    // That way in: the prologue again, and the first charge without its
    // test. The callers' way costs no jump; the way from the start jumps past it.
    // Where charges may be left owed, the first is, for the next to pay
    // with its own: the way from the start gives it back past its test.
    void way_in_past_test() {
        Label past;
        const bool owed = owe_ && owed_ == 0 && first_charge_ != 0;
        if (owed) a_.lea(rbp, Mem{rbp, int32_t(first_charge_)});
        a_.jmp(past);
        a_.align(16);
        plan_.past_test_at[index_] = a_.size();
        prologue();
        if (owed) owed_ = uint32_t(first_charge_);
        else if (first_charge_ != 0) a_.alu_imm(true, kSub, rbp, int32_t(first_charge_));
        a_.bind(past);
        flags_ = {};
        stored_ = {};
    }
    // An innermost loop's head, where its turns start, at the start of a
    // line of the instruction cache: how its turns run then depends on its
    // own code alone, not on where the code before it ends. The way falling
    // in runs through the no-ops, which set no flags. The copy testing every
    // charge, which runs only as a slice ends, is left as it is.
    void align_loop_head() {
        const WayIn& in = in_at(pos_);
        if (careful_ || in.loop_end == 0) return;
        for (size_t p = pos_ + 1; p <= in.loop_end; ++p)
            if (targeted_[p] != 0 && in_at(p).loop_end != 0) return;
        const size_t before = a_.size();
        const size_t pad = a_.align_nops(kLine);
        padded_ += uint32_t(pad);
        if (pad != 0 && flags_.end == before) flags_.end = a_.size();
    }
    // The charge at a test of the covers, with the fuel those after it add
    // up to left: past it the fast way, else out of line (see emit_reserve).
    void charge_reserving(uint32_t n, uint32_t reserve, Helper slow) {
        if (n > uint32_t(INT32_MAX) - kMaxFuelReserve) pay_owed();
        n += std::exchange(owed_, 0);
        if (pos_ == 1) first_charge_ = n;
        const int64_t need = need_past(pos_);
        if (n != 0) a_.alu_imm(true, kSub, rbp, int32_t(n));
        else if (need == kFuelBias) a_.test(true, rbp, rbp);
        const auto& tests = covers_->tests;
        const auto k = size_t(std::ranges::lower_bound(tests, uint32_t(pos_)) - tests.begin());
        Cold& c = cold(slow, pos_, 0, true);
        c.reserve = reserve;
        c.slice_only = covers_->epochs_ahead[k] != 0;
        c.careful_pos = covers_->entries[k];
        jump_short(need, c.at);
        resume_at(c.resume);
        // The other copy is entered with the pins in their registers.
        if (live_) ++reserving_;
    }
    // Less fuel in the slice than reserved: the charge pays as it would
    // alone, out of the slice when that holds it, else through its helper;
    // then with enough held back the run goes on, else it goes on in the
    // copy testing every charge, at the op after. A counted loop's way in
    // goes on at that copy's, whose head charges itself.
    void emit_reserve(Cold& c) {
        Label low;
        // A slice already gone leaves it to that copy's head, whose helper
        // runs where the interpreter's would. One that is not refills now
        // rather than some turns later: the fuel is the same, and within a
        // slice only another thread moves the epoch.
        if (c.counted && Op(code_[c.pos]) == Op::fuel_epoch) {
            a_.alu_imm(true, kCmp, rbp, -int32_t(kFuelBias));
            a_.jcc(kL, low);
            call_fuel_stub(c, true);
            Label chunk;
            check_turns(*c.counted, c.chunked ? chunk : low, low, true);
            a_.jmp(c.resume);
            if (c.chunked) {
                a_.bind(chunk);
                chunk_turns(*c.counted, low, c.prepays);
                a_.jmp(in_at(c.counted->head).label);
            }
            a_.bind(low);
        }
        if (c.counted) a_.bind(c.uncounted);
        // What the helper leaves is what the run has; the slice alone when
        // an epoch's charge among those covered must not find it gone.
        // A slice short of it but not gone refills here when this charge
        // may look at the epoch, as a counted loop's way in does: else every
        // slice would end in the copy testing every charge.
        if (!c.counted && c.slice_only) {
            call_fuel_stub(c, Op(code_[c.pos]) == Op::fuel_epoch);
            a_.alu_imm(true, kCmp, rbp, int32_t(c.reserve) - int32_t(kFuelBias));
            a_.jcc(kGE, c.resume);
        } else if (!c.counted) {
            // A charge that may look at the epoch refills a slice short of
            // what it asks for, as above (need_past).
            call_fuel_stub(c, c.helper == fuel_epoch_helper);
            a_.lea(rax, Mem{rbp, int32_t(kFuelBias)});
            a_.alu(true, kAdd, rax, Mem{state(rcx), kFuelHeld});
            a_.alu_imm(true, kCmp, rax, int32_t(c.reserve));
            a_.jcc(kGE, c.resume);
        }
        if (const size_t m = mapping_at(c.careful_pos); m != mapping_) change_mapping(m);
        a_.mov_imm(rax, c.pos);
        a_.jmp(fuel_stub(careful_helper).at);
    }
    // A charge right before a branch that charges its way on and only
    // compares: the compare runs first, as it writes nothing and cannot
    // trap, and then each way pays (see charge_both_ways).
    bool defer_charge(uint32_t n, size_t next) {
        if (!plan_.fuel_in_rbp || owed_ != 0 || n == 0 || n > uint32_t(INT32_MAX) || next >= n_ || targeted_[next] ||
            covered(pos_) || reserve_at(pos_) != 0 || covered(next) || reserve_at(next) != 0 ||
            next >= next_switch_ || next == skip_ || unstored_ != UINT32_MAX)
            return false;
        const Shape& s = shapes()[code_[next]];
        if (!s.fuel || (s.family != Family::Compare && s.family != Family::SlotTest && s.family != Family::MaskTest))
            return false;
        // A branch back most often goes back, and its way there would cost a jump more.
        const OpShape& shape = kOpShapes[code_[next]];
        if (shape.ntargets != 1 || int32_t(code_[next + shape.targets[0]]) <= 0) return false;
        const uint32_t on = code_[next + whole_width(code_, next) - 1];
        if (on == 0 || uint64_t(n) + on > uint32_t(INT32_MAX)) return false;
        deferred_ = n;
        deferred_at_ = pos_;
        flags_ = {};
        return true;
    }
    // The deferred charge on each way of the branch to `t`: taken, on its
    // own out of line; on the way on, in one test with the branch's own.
    void charge_both_ways(Cond cond, Label& t, uint32_t on) {
        const uint32_t first = std::exchange(deferred_, 0);
        Cold& taken_first = cold(charge_helper, deferred_at_, 0, true);
        Cold& taken = cold(charge_helper, deferred_at_, 0, false);
        taken.first = &taken_first;
        taken.refund = first;
        taken.then = &t;
        keeping_held([&] { a_.jcc(cond, taken.at); });
        Cold& on_first = cold(charge_helper, deferred_at_, 0, true);
        Cold& both = cold(charge_helper, pos_, 0, true);
        both.first = &on_first;
        both.refund = on;
        a_.alu_imm(true, kSub, rbp, int32_t(first + on));
        a_.jcc(kS, both.at);
        resume_at(both.resume);
    }
    void charge_with(uint32_t n, size_t pos, Helper slow) {
        const uint64_t all = uint64_t(n) + std::exchange(owed_, 0);
        if (pos == 1 && pos_ == 1 && plan_.fuel_in_rbp && all <= uint32_t(INT32_MAX)) first_charge_ = int64_t(all);
        if (all > uint32_t(INT32_MAX)) {
            a_.mov_imm(rax, all);
            plan_.fuel_in_rbp ? a_.alu(true, kSub, rbp, rax) : a_.alu(true, kSub, Mem{state(rdx), kFuel}, rax);
        } else if (plan_.fuel_in_rbp) {
            a_.alu_imm(true, kSub, rbp, int32_t(all));
        } else {
            a_.alu_imm(true, kSub, Mem{state(rdx), kFuel}, int32_t(all));
        }
        Cold& c = cold(slow, pos, 0, true);
        plan_.fuel_in_rbp && slow == fuel_epoch_helper ? jump_short(need_past(pos), c.at) : a_.jcc(kS, c.at);
        resume_at(c.resume);
    }
    // Back from a stub that reloads the pins as it found them: only the
    // scratch registers may hold other values, so a result the op made in
    // a pin stays as it was.
    void resume_at(Label& l) {
        a_.bind(l);
        stored_ = {};
    }

    void ret() {
        for (const Pin& p : *cur_)
            if (p.slot < pins_.result_slots) a_.store(true, slot(p.slot), p.reg);
        for (const XmmPin& p : pins_.xmm)
            if (p.slot < pins_.result_slots) a_.movs_store(true, slot(p.slot), p.reg);
        if (align_pad() != 0) a_.alu_imm(true, kAdd, rsp, align_pad());
        a_.emit(saved_pops_);
        a_.ret();
    }

    bool jump_to(size_t k) {
        Label* t = target(k);
        if (!t) return false;
        a_.jmp(*t);
        return true;
    }

    // A conditional branch of shape `s` (with its charge on the way on); false when it is not one.
    // Out of line, as load and store: common_op calls them from run's loop.
    [[gnu::noinline]] bool branch(const Shape& shape, size_t w) {
        Shape s = shape;
        size_t tk = 0;
        std::optional<Reg> stepped; // a step's sum, which the compare read
        switch (s.family) {
        case Family::SlotTest:
            if (!slots_ok({1})) return false;
            // On a flag the op before just set, its compare's flags.
            if (auto c = held_zero_test(1, s.wide, s.cond)) s.cond = *c;
            else keeping_held([&] { cmp_slot_zero(s.wide, 1); }), tested_zero(s.wide);
            tk = 2;
            break;
        case Family::MaskTest: {
            if (!slots_ok({1})) return false;
            // A 32-bit test reads the low half of the slot's own register.
            const auto r = in_reg(1);
            if (!r) ld32(rax, 1);
            keeping_held([&] { a_.test_imm(false, r.value_or(rax), op_word(2)); });
            tk = 3;
            break;
        }
        case Family::Compare:
            if (!slots_ok(s.imm ? std::initializer_list<size_t>{1} : std::initializer_list<size_t>{1, 2}))
                return false;
            if (auto c = s.imm && op_word(2) == 0 ? held_zero_test(1, s.wide, s.cond) : std::nullopt) s.cond = *c;
            else if (s.imm) {
                const Reg v = value(s.wide, 1);
                keeping_held([&] { a_.alu_imm(s.wide, kCmp, v, int32_t(op_word(2))); });
                if (op_word(2) == 0) tested_zero(s.wide);
            }
            else alu_slot(s.wide, kCmp, value(s.wide, 1), 2);
            tk = 3;
            break;
        case Family::Step: {
            if (!slots_ok(s.imm ? std::initializer_list<size_t>{1, 2} : std::initializer_list<size_t>{1, 2, 3}))
                return false;
            const Reg r = s.imm ? into(false, 1, 2) : into(false, 1, 2, 3);
            if (s.imm) a_.alu_imm(false, kAdd, r, int32_t(op_word(3)));
            else alu_slot(false, kAdd, r, 3);
            put(1, r);
            compare_limit(r, op_word(4), w);
            stepped = r;
            result_zext();
            jump_zext(1);
            tk = 5;
            break;
        }
        case Family::Step2: {
            if (!slots_ok({1, 2, 4, 5})) return false;
            const Reg first = into(false, 1, 2);
            a_.alu_imm(false, kAdd, first, int32_t(op_word(3)));
            put(1, first);
            const Reg second = into(false, 4, 5);
            a_.alu_imm(false, kAdd, second, int32_t(op_word(6)));
            put(4, second);
            compare_limit(second, op_word(7), w);
            stepped = second;
            result_zext(3);
            jump_zext(1);
            jump_zext(4);
            tk = 8;
            break;
        }
        case Family::RetUnless: {
            if (!slots_ok({1})) return false;
            a_.alu_imm(false, kCmp, value(false, 1), int32_t(op_word(2)));
            Label on;
            a_.jcc(s.cond, on);
            // The way on owes what it did; the return pays all first.
            const uint32_t owed = owed_;
            if (s.fuel) charge(op_word(3), pos_);
            pay_owed();
            ret();
            owed_ = owed;
            bind(on);
            return true;
        }
        case Family::None: return false;
        }
        Label* t = target(tk);
        if (!t) return false;
        const Flags at_jump = flags_.end == a_.size() ? flags_ : Flags{};
        // Over a `br` that only falls through from here: the opposite test
        // jumps where the `br` goes, and the `br` is left out.
        const size_t next = pos_ + w;
        if (!s.fuel && owed_ == 0 && next + 2 < n_ && (Op(code_[next]) == Op::br || Op(code_[next]) == Op::br_loop) &&
            !targeted_[next] && reserve_at(next) == 0 && t == label_at(next + 2)) {
            const int64_t far = int64_t(next) + int32_t(code_[next + 1]);
            if (far >= 1 && size_t(far) < n_) {
                Label* l = label_to(size_t(far));
                keeping_held([&] { a_.jcc(invert(s.cond), *l); });
                flags_along(at_jump, size_t(far), l, invert(s.cond));
                flags_along(at_jump, next + 2, label_at(next + 2), s.cond);
                skip_ = next;
                return true;
            }
        }
        if (s.fuel && deferred_ != 0) {
            charge_both_ways(s.cond, *t, op_word(w - 1));
            return true;
        }
        // The way on keeps what the registers held.
        keeping_held([&] { a_.jcc(s.cond, *t); });
        flags_along(at_jump, size_t(int64_t(pos_) + int32_t(op_word(tk))), t, s.cond);
        const bool chunk_ended = stepped && end_chunk(*stepped, w);
        if (s.fuel) {
            if (const uint32_t reserve = reserve_at(pos_); reserve != 0)
                charge_reserving(op_word(w - 1), reserve, charge_helper);
            else if (!defer_charge(op_word(w - 1), pos_ + w))
                charge(op_word(w - 1), pos_);
        } else if (at_jump.end != SIZE_MAX && !chunk_ended) {
            // A jump sets no flags: the op after, when only this one leads there, still has them.
            flags_ = at_jump;
            flags_.end = a_.size();
            flags_.compared = SIZE_MAX;
            flags_.nonzero = holds_nonzero(at_jump, invert(s.cond));
        }
        return true;
    }

    // Loads and stores: the effective address in rax, checked against the
    // memory's size, then the access at r12 + rax.
    // With `in_place`, a slot already zero-extended in a register other
    // than rcx, and than rdx unless it is the slot's own, is the index of
    // the next access as it is.
    // With `in_place`, and `f64` (an f64 in an xmm register), a slot plus a
    // constant that cannot pass 4 GiB (its bound, bounds.hpp) rides in the
    // access's displacement too: the access that follows then notes it
    // (vmem::WrappedAccess). Other accesses keep the add: folded too,
    // integer ones made xxh3 -O1 5% and lua -Os 3% slower and f32 ones the
    // f32 dot product 12%, where the f64 kernels gain a quarter.
    bool address(Addr kind, size_t k, uint32_t offset, uint32_t size, bool in_place = false, bool f64 = false) {
        wrap_ = {};
        switch (kind) {
        case Addr::Plain:
            if (!slots_ok({k})) return false;
            if (auto r = zext_in_reg(k);
                r && in_place && *r != rcx && (*r != rdx || pin(k)) && plan_.guarded && offset <= uint32_t(INT32_MAX)) {
                access_index_ = *r;
                break;
            }
            ld32(rax, k);
            break;
        case Addr::Added: // slot k + the constant at 4
            if (!slots_ok({k})) return false;
            if (op_word(4) == 0) return address(Addr::Plain, k, offset, size, in_place);
            if (auto r = zext_in_reg(k); r && in_place && f64 && !careful_ && *r != rcx && (*r != rdx || pin(k)) &&
                                         plan_.guarded && uint64_t(offset) + op_word(4) <= uint32_t(INT32_MAX) &&
                                         sum_stays_32(op_word(k), op_word(4))) {
                access_index_ = *r;
                wrap_ = {.add = op_word(4), .offset = offset, .base = r12, .index = *r};
                offset += op_word(4);
                break;
            }
            if (auto r = pin(k).or_else([&] { return cached(k); })) {
                a_.lea32(rax, Mem{*r, int32_t(op_word(4))});
            } else {
                ld32(rax, k);
                a_.alu_imm(false, kAdd, rax, int32_t(op_word(4)));
            }
            break;
        case Addr::Indexed: { // slot k + (slot k+1 << word 6) + word 5
            if (!slots_ok({k, k + 1})) return false;
            const uint32_t shift = op_word(6) & 31;
            if (shift <= 3) {
                const Reg base = pin(k).value_or(rax), index = pin(k + 1).value_or(rcx);
                if (base == rax) ld32(rax, k);
                if (index == rcx) ld32(rcx, k + 1);
                a_.lea32(rax, Mem{base, int32_t(op_word(5)), index, uint8_t(1u << shift)});
                break;
            }
            ld32(rax, k);
            ld32(rcx, k + 1);
            a_.shift_imm(false, kShl, rcx, uint8_t(shift));
            a_.alu(false, kAdd, rax, rcx);
            a_.alu_imm(false, kAdd, rax, int32_t(op_word(5)));
            break;
        }
        case Addr::Shifted: // (slot k << word 5) + word 4
            if (!slots_ok({k})) return false;
            ld32(rax, k);
            a_.shift_imm(false, kShl, rax, uint8_t(op_word(5) & 31));
            a_.alu_imm(false, kAdd, rax, int32_t(op_word(4)));
            break;
        }
        address_rax(offset, size);
        return true;
    }
    // rax, a 32-bit address, plus `offset`, then checked for `size` bytes.
    // With guard pages the offset rides in the next access's displacement.
    void address_rax(uint32_t offset, uint32_t size) override {
        if (plan_.guarded && offset <= uint32_t(INT32_MAX)) {
            access_disp_ = int32_t(offset);
        } else if (offset != 0) {
            a_.mov_imm(rcx, offset);
            a_.alu(true, kAdd, rax, rcx);
        }
        check_bounds(size);
    }
    // Whether `size` bytes at rax lie inside the memory: the guard pages
    // tell when the memory has them, else this check.
    void check_bounds(uint32_t size) {
        if (plan_.guarded) return;
        a_.lea(spare_rdx(), Mem{rax, int32_t(size)});
        a_.alu(true, kCmp, rdx, Mem{state(rcx), kMemSize});
        trap_if(kA, TrapKind::MemoryOutOfBounds);
    }
    // The next instruction reads or writes the memory at r12 + rax: a fault
    // there is this op's out-of-bounds trap.
    Mem at_rax() {
        if (plan_.guarded) note_access();
        return Mem{r12, std::exchange(access_disp_, 0), std::exchange(access_index_, rax), 1};
    }
    // Out of line: the list's growth, inlined above, saved registers at every access.
    [[gnu::noinline]] void note_access() {
        const int32_t record_at = in_rbx_ ? record_at_ + pushed_ : ModuleCode::kRecordInRbx;
        // A fault finds the record only within the stack its handler copies.
        if (!ModuleCode::record_within_fault_copy(record_at)) (chunked_ ? chunk_failed_ : record_too_deep_) = true;
        plan_.accesses->push_back(
            {uint32_t(a_.size()), record_at, code_ + pos_, in_prepaid() ? prepaid_index_ : 0, owed_});
        if (in_prepaid() && mapping_ != prepaid_->mapping) prepay_failed_ = true;
        // A fault in a chunk finds its limit at rsp.
        if (in_prepaid() && chunked_ && pushed_ != chunked_->pushed) prepay_failed_ = true;
    }
    // The load of `size` bytes at rax into `r`, extended as the interpreter does.
    void load_value(uint32_t size, bool is_signed, Reg r = rcx) {
        switch (size) {
        case 1: is_signed ? a_.movsx8(true, r, at_rax()) : a_.movzx8(r, at_rax()); break;
        case 2: is_signed ? a_.movsx16(true, r, at_rax()) : a_.movzx16(r, at_rax()); break;
        case 4: is_signed ? a_.movsxd(r, at_rax()) : a_.load(false, r, at_rax()); break;
        default: a_.load(true, r, at_rax()); break;
        }
    }
    void store_value(uint32_t size, Reg r = rcx) {
        switch (size) {
        case 1: a_.store8(at_rax(), r); break;
        case 2: a_.store16(at_rax(), r); break;
        case 4: a_.store(false, at_rax(), r); break;
        default: a_.store(true, at_rax(), r); break;
        }
    }
    [[gnu::noinline]] bool load(Addr kind, uint32_t size, bool is_signed) {
        // Loads: w, then the address operands, then the offset.
        const size_t k = 2;
        const uint32_t offset = kind == Addr::Indexed ? op_word(4) : op_word(3);
        if (!slots_ok({1}) || !address(kind, k, offset, size, true, xpin(1) && size == 8)) return false;
        if (auto x = xpin(1); x && !is_signed && size >= 4) {
            const size_t start = a_.size();
            const Mem m = at_rax();
            a_.movs_load(size == 8, *x, m);
            note_wrap(vmem::WrappedAccess::kLoadZero, size, true, *x);
            if (size == 8) float_load_ = {pos_, start, a_.size(), m};
            return true;
        }
        const Reg r = pin(1).value_or(rcx);
        load_value(size, is_signed, r);
        put(1, r);
        if (!is_signed && size <= 4) result_zext();
        return true;
    }
    [[gnu::noinline]] bool store(Addr kind, uint32_t size) {
        const size_t value = kind == Addr::Indexed ? 3 : 2;
        const uint32_t offset = kind == Addr::Indexed ? op_word(4) : op_word(3);
        if (!slots_ok({value})) return false;
        // A value the op before left in rax moves out of the address's way,
        // when working out the address needs no register but rax.
        const bool early = plan_.guarded && kind != Addr::Indexed && offset <= uint32_t(INT32_MAX) &&
                           !pin(value) && cached(value).has_value();
        if (early) ld64(rcx, value);
        if (!address(kind, 1, offset, size, true, xpin(value) && size == 8)) return false;
        if (auto x = xpin(value); x && size >= 4) {
            a_.movs_store(size == 8, at_rax(), *x);
            note_wrap(vmem::WrappedAccess::kStore, size, true, *x);
        } else if (auto p = pin(value)) {
            store_value(size, *p);
        } else {
            if (!early) ld64(rcx, value);
            store_value(size);
        }
        return true;
    }
    // Whether slot `slot` plus `add` stays below 4 GiB, by the slot's bound.
    bool sum_stays_32(uint32_t slot, uint32_t add) {
        if (!bounds_) bounds_.emplace(plan_.stubs[index_]);
        const uint64_t most = bounds_->at(slot, uint32_t(pos_));
        return most != kUnbounded && most + add <= UINT32_MAX;
    }
    // What the access just made is, when its sum was left to the
    // displacement: the last one noted, to or from xmm register `reg`.
    void note_wrap(vmem::WrappedAccess::Kind kind, uint32_t size, bool xmm, uint8_t reg) {
        if (wrap_.base == 0) return;
        ModuleCode::Access& a = plan_.accesses->back();
        wrap_.length = uint8_t(a_.size() - a.offset);
        wrap_.kind = kind;
        wrap_.size = uint8_t(size);
        wrap_.wide = kind == vmem::WrappedAccess::kLoadSigned;
        wrap_.xmm = xmm;
        wrap_.reg = reg;
        a.wrap = std::exchange(wrap_, {});
    }

    // Integer ops of two slots (or a slot and a constant) into a slot.
    bool alu_op(bool wide, Alu op, bool imm) {
        if (!slots_ok(imm ? std::initializer_list<size_t>{1, 2} : std::initializer_list<size_t>{1, 2, 3})) return false;
        // d = a op d, commuted, works in d's register.
        // So is d = a op b (or d op b) when b is still in rax from the op before.
        const bool commute = !imm && op != kSub &&
                             ((op_word(3) == op_word(1) && op_word(2) != op_word(1)) || (!pin(1) && cached(3) == rax));
        const size_t left = commute ? 3 : 2, right = commute ? 2 : 3;
        if (op == kAdd && add_by_lea(wide, imm)) return true;
        const Reg r = imm ? into(wide, 1, left) : into(wide, 1, left, right);
        if (imm) a_.alu_imm(wide, op, r, int32_t(op_word(3)));
        else alu_slot(wide, op, r, right);
        put(1, r);
        flags_ = {op_word(1), kNE, SIZE_MAX, a_.size(), int8_t(wide)};
        if (!wide) result_zext();
        return true;
    }
    // A slot's value when a register holds it: its own, or the one the op before stored it from.
    [[gnu::always_inline]] std::optional<Reg> in_reg(size_t k) const {
        if (auto p = pin(k)) return p;
        return cached(k);
    }
    // d = a + b or d = a + c in one lea, when a (and b) are in registers
    // other than d's, where a move and an add would take two.
    // A base of rbp or r13 takes a displacement, which makes a slower lea: those go in the index.
    bool add_by_lea(bool wide, bool imm) {
        const Reg dst = pin(1).value_or(rax);
        const auto a = in_reg(2);
        if (!a || *a == dst) return false;
        Mem m{*a, int32_t(op_word(3))};
        if (!imm) {
            const auto b = in_reg(3);
            if (!b || *b == dst) return false;
            const auto takes_disp = [](Reg r) { return r == rbp || r == r13; };
            if (takes_disp(*a) && takes_disp(*b)) return false;
            m = takes_disp(*a) ? Mem{*b, 0, *a, 1} : Mem{*a, 0, *b, 1};
        }
        const size_t before = a_.size();
        wide ? a_.lea(dst, m) : a_.lea32(dst, m);
        wrote_only(before, dst);
        put(1, dst);
        if (!wide) result_zext();
        return true;
    }
    bool mul_op(bool wide, bool imm) {
        if (!slots_ok(imm ? std::initializer_list<size_t>{1, 2} : std::initializer_list<size_t>{1, 2, 3})) return false;
        // The three-operand form where the factor is in a register of its own.
        if (const Reg dst = pin(1).value_or(rax); imm && in_reg(2) && *in_reg(2) != dst) {
            const size_t before = a_.size();
            a_.imul_imm(wide, dst, *in_reg(2), int32_t(op_word(3)));
            wrote_only(before, dst);
            put(1, dst);
            if (!wide) result_zext();
            return true;
        }
        const Reg r = imm ? into(wide, 1, 2) : into(wide, 1, 2, 3);
        if (imm) {
            a_.imul_imm(wide, r, r, int32_t(op_word(3)));
        } else if (auto p = pin(3)) {
            a_.imul(wide, r, *p);
        } else {
            ld(wide, rcx, 3);
            a_.imul(wide, r, rcx);
        }
        put(1, r);
        if (!wide) result_zext();
        return true;
    }
    bool shift_op(bool wide, Shift op, bool imm) {
        if (!slots_ok(imm ? std::initializer_list<size_t>{1, 2} : std::initializer_list<size_t>{1, 2, 3})) return false;
        if (imm && (op == kRol || op == kRor) && rotate_by_rorx(wide, op)) return true;
        if (!imm && op != kRol && op != kRor && shift_by_bmi2(wide, op)) return true;
        const Reg r = imm ? into(wide, 1, 2) : into(wide, 1, 2, 3);
        if (imm) {
            a_.shift_imm(wide, op, r, uint8_t(op_word(3) & (wide ? 63 : 31)));
        } else {
            ld32(rcx, 3);
            a_.shift_cl(wide, op, r);
        }
        put(1, r);
        if (!wide) result_zext();
        return true;
    }
    // dst = src rotated left by n.
    void rotl_into(bool w, Reg dst, Reg src, uint32_t n) {
        const unsigned bits = w ? 64 : 32;
        n &= bits - 1;
        if (dst != src && cpu_has_bmi2()) {
            a_.rorx(w, dst, src, uint8_t((bits - n) & (bits - 1)));
            return;
        }
        if (dst != src) a_.mov(w, dst, src);
        a_.shift_imm(w, kRol, dst, uint8_t(n));
    }
    // The low half of slot `k` rotated left by n, into dst.
    void rotl_slot(Reg dst, size_t k, uint32_t n) {
        if (auto p = pin(k); p && cpu_has_bmi2()) return rotl_into(false, dst, *p, n);
        ld32(dst, k);
        rotl_into(false, dst, dst, n);
    }
    // A rotate by a constant of a value in another register than the
    // result's: BMI2's rorx names both, where a move and a rotate take two.
    bool rotate_by_rorx(bool wide, Shift op) {
        if (!cpu_has_bmi2()) return false;
        const Reg dst = pin(1).value_or(rax);
        const auto src = in_reg(2);
        if (!src || *src == dst) return false;
        // A right rotate by n is a left one by the width less n.
        const uint32_t bits = wide ? 64 : 32, n = op_word(3) & (bits - 1);
        const size_t before = a_.size();
        rotl_into(wide, dst, *src, op == kRol ? n : bits - n);
        wrote_only(before, dst);
        put(1, dst);
        if (!wide) result_zext();
        return true;
    }
    // A shift by a slot's count: BMI2's forms name the count's register and
    // both others, where the count would move into cl and the value into
    // the result's register.
    bool shift_by_bmi2(bool wide, Shift op) {
        if (!cpu_has_bmi2()) return false;
        const Reg dst = pin(1).value_or(rax);
        // The count loads into rcx unless the value is still there from the
        // op before, then into rax, which the shift reads before it writes.
        Reg count = cached(2) == rcx ? rax : rcx;
        if (auto r = in_reg(3)) count = *r;
        else ld32(count, 3);
        // A value not in a register loads into the result's, unless the count is there.
        Reg src = dst != count ? dst : count == rcx ? rax : rcx;
        if (auto r = in_reg(2)) src = *r;
        else ld(wide, src, 2);
        const size_t before = a_.size();
        a_.shiftx(wide, op, dst, src, count);
        wrote_only(before, dst);
        put(1, dst);
        if (!wide) result_zext();
        return true;
    }
    bool compare_op(bool wide, Cond c, bool imm) {
        if (!slots_ok(imm ? std::initializer_list<size_t>{1, 2} : std::initializer_list<size_t>{1, 2, 3})) return false;
        const Reg left = value(wide, 2);
        if (imm) a_.alu_imm(wide, kCmp, left, int32_t(op_word(3)));
        else alu_slot(wide, kCmp, left, 3);
        flag_from(c);
        return true;
    }
    // The flag of condition `c` into slot 1, the flags kept for the op after.
    void flag_from(Cond c) {
        const size_t compared = a_.size();
        a_.setcc(c, rax);
        flag_into(1);
        flags_ = {op_word(1), c, compared, a_.size()};
    }
    // The condition that says slot `k` <c> 0 on the flags the op before
    // left, when they say it. A compare's flag is 0 or 1; an add, sub, and,
    // or or xor leaves the sign and zero flags of its result, but an add or
    // sub may leave overflow set.
    std::optional<Cond> held_zero_test(size_t k, bool wide, Cond c) const {
        if (!flags_hold(k)) return std::nullopt;
        const bool nonzero = c == kNE || c == kA, zero = c == kE || c == kBE;
        if (flags_.wide < 0) {
            if (nonzero) return flags_.cond;
            if (zero) return invert(flags_.cond);
            return std::nullopt;
        }
        if (flags_.wide != int8_t(wide)) return std::nullopt;
        if (nonzero) return kNE;
        if (zero) return kE;
        // Known not zero, a value at most zero is one below it.
        if (c == kL || (c == kLE && flags_.nonzero)) return kS;
        if (c == kGE || (c == kG && flags_.nonzero)) return kNS;
        return std::nullopt;
    }
    // Whether the flags still say what slot `k` holds, as the op just
    // before left them when it compared, and no branch comes in between.
    bool flags_hold(size_t k) const {
        return flags_.end == a_.size() && flags_.slot == op_word(k) && (!targeted_[pos_] || flags_.in == pos_);
    }
    // The flags a test of slot 1 against zero just set, which say what it
    // holds as an ALU op's result would.
    void tested_zero(bool wide) { flags_ = {op_word(1), kNE, SIZE_MAX, a_.size(), int8_t(wide)}; }
    // Whether flags that say what a slot holds, on a way where `c` holds
    // on them, say it is not zero.
    static bool holds_nonzero(const Flags& f, Cond c) { return f.nonzero || (f.wide >= 0 && c == kNE); }
    // A branch to position `to` through `l`, on which `c` holds, leaves the
    // flags `f` there, when it is the one way in and a forward one with the
    // same pins: nothing runs between.
    void flags_along(const Flags& f, size_t to, const Label* l, Cond c) {
        if (f.end == SIZE_MAX || to <= pos_ || l == nullptr || l != label_at(to) || in_at(to).ways != 1) return;
        Flags kept = f;
        kept.compared = SIZE_MAX;
        kept.nonzero = holds_nonzero(f, c);
        edge_flags_.push_back(kept);
        in_at(to).flags = uint32_t(edge_flags_.size());
    }
    // At a position branches lead to: the flags its one way in brought,
    // when the code before does not run on into it.
    void flags_on_way_in(bool nothing_runs_in) {
        if (!nothing_runs_in || !targeted_[pos_] || in_at(pos_).ways != 1 || in_at(pos_).flags == 0) return;
        flags_ = edge_flags_[in_at(pos_).flags - 1];
        flags_.end = a_.size();
        flags_.in = pos_;
    }
    // d = c ? a : b, in d's register where neither c nor b is in it; a
    // compare just before that made c leaves its flags to test, and its
    // flag unwritten when nothing reads c after.
    bool select_op() {
        if (!slots_ok({1, 2, 3, 4})) return false;
        const auto nonzero = held_zero_test(2, false, kNE);
        const bool flags = nonzero.has_value();
        Cond take_b = kE;
        if (flags) {
            take_b = invert(*nonzero);
            if (flags_.compared != SIZE_MAX && dead_on_from_again(op_word(2))) {
                a_.truncate(flags_.compared);
                stored_ = {};
                flags_.end = SIZE_MAX;
            }
        }
        const auto d = pin(1);
        const bool keep_cond = !flags && op_word(2) == op_word(1);
        const Reg r = d && pin(4) != d && !keep_cond ? *d : rax;
        if (r != d || op_word(3) != op_word(1)) ld64(r, 3);
        if (!flags) cmp_slot_zero(false, 2);
        if (auto p = in_reg(4)) a_.cmov(true, take_b, r, *p);
        else if (xpin(4)) ld64(rcx, 4), a_.cmov(true, take_b, r, rcx);
        else a_.cmov(true, take_b, r, slot(op_word(4)));
        put(1, r);
        return true;
    }
    bool div_op(bool wide, bool is_signed, bool rem) {
        if (!slots_ok({1, 2, 3})) return false;
        ld(wide, rax, 2);
        ld(wide, rcx, 3);
        // A slot in rdx waits in its frame home while the division takes rdx.
        const std::optional<uint32_t> kept = slot_in_rdx();
        if (kept) a_.store(true, frame_slot(*kept), rdx);
        a_.test(wide, rcx, rcx);
        trap_if(kE, TrapKind::IntegerDivideByZero);
        Label done;
        if (is_signed) {
            Label divide;
            a_.alu_imm(wide, kCmp, rcx, -1);
            a_.jcc(kNE, divide);
            if (rem) {
                a_.alu(false, kXor, rdx, rdx);
                a_.jmp(done);
            } else {
                // Only the lowest value less one overflows.
                a_.alu_imm(wide, kCmp, rax, 1);
                trap_if(kO, TrapKind::IntegerOverflow);
            }
            bind(divide);
            a_.sign_extend_ax(wide);
        } else {
            a_.alu(false, kXor, rdx, rdx);
        }
        a_.div(wide, is_signed, rcx);
        bind(done);
        if (kept) {
            if (rem) a_.mov(true, rax, rdx);
            a_.load(true, rdx, frame_slot(*kept));
        }
        st(1, rem && !kept ? rdx : rax);
        return true;
    }
    // Float binops in the destination's register or xmm0, left operand
    // first: of two NaNs the result is the left one, as the interpreter has it.
    bool float_op(bool d, uint8_t sse_op) {
        if (!slots_ok({1, 2, 3})) return false;
        if (d && arith_on_load(sse_op)) return true;
        Xmm dst = xdst(1);
        // A left operand no one reads again is worked on in its own register
        // where the destination has none or holds the right operand
        // (`s = t + s`), which saves copying one or both aside.
        if (auto p = xpin(2); p && op_word(2) != op_word(1) && (dst == xmm0 || op_word(3) == op_word(1)) &&
                              dead_on_from(op_word(2)))
            dst = *p;
        Xmm right = xval(3, xmm1);
        if (right == dst && op_word(2) != op_word(3)) {
            a_.movaps(xmm1, right);
            right = xmm1;
        }
        xload(dst, 2);
        a_.sse(d, sse_op, dst, right);
        xput(1, dst);
        return true;
    }
    // d = l op r, where the op just before loaded r from memory and nothing
    // reads r after: the op reads its right operand from the memory itself,
    // in place of that load, as native code has it. The access keeps its
    // place and its op, so a fault there is the load's.
    bool arith_on_load(uint8_t sse_op) {
        const FloatLoad l = std::exchange(float_load_, {});
        if (l.end != a_.size() || targeted_[pos_] != 0 || l.pos + whole_width(code_, l.pos) != pos_ ||
            op_word(3) != code_[l.pos + 1] || op_word(2) == op_word(3) || !xpin(3) ||
            (op_word(1) != op_word(3) && !dead_on_from(op_word(3))))
            return false;
        Xmm dst = xdst(1);
        if (auto p = xpin(2); p && op_word(2) != op_word(1) && dst == xmm0 && dead_on_from(op_word(2))) dst = *p;
        a_.truncate(l.start);
        xload(dst, 2);
        // The access moves where the left operand's copy put it.
        ModuleCode::Access* access = plan_.guarded ? &plan_.accesses->back() : nullptr;
        if (access) access->offset = uint32_t(a_.size());
        const size_t at = a_.size();
        a_.sse_rm(false, {0xF2, 0x0F, sse_op}, unsigned(dst), l.mem);
        if (access && access->wrap.length != 0) {
            access->wrap.length = uint8_t(a_.size() - at);
            access->wrap.kind = vmem::WrappedAccess::kLoadArith;
            access->wrap.reg = uint8_t(dst);
            access->wrap.arith = sse_op;
        }
        xput(1, dst);
        return true;
    }
    bool float_compare(bool d, Cond c, bool swap, bool eq_ne) {
        if (!slots_ok({1, 2, 3})) return false;
        const Xmm left = xval(2, xmm0), right = xval(3, xmm1);
        if (swap) a_.ucomis(d, right, left);
        else a_.ucomis(d, left, right);
        a_.setcc(c, rax);
        if (eq_ne) {
            // Unordered sets ZF too: eq needs PF clear, ne takes PF set.
            a_.setcc(c == kE ? kNP : kP, rcx);
            if (c == kE) a_.alu(false, kAnd, rax, rcx);
            else a_.alu(false, kOr, rax, rcx);
        }
        flag_into(1);
        return true;
    }

    bool call_direct(uint32_t func, uint32_t frame_slot, size_t width) {
        const ModuleInfo& m = plan_.module.info;
        if (frame_slot >= kMaxSlot) return false;
        const size_t after = pos_ + width;
        if (func < m.imported_funcs || !plan_.take[func - m.imported_funcs]) {
            call_helper(jit::call_helper, pos_, 0);
            return true;
        }
        const uint32_t def = func - m.imported_funcs;
        // Its copy may not be made yet; the frame is the same.
        const CompiledFunc& callee = plan_.module.funcs[def];
        const FuncType& type = m.func_type(func);
        const uint32_t params = slot_count(type.params), results = slot_count(type.results);
        if (callee.frame_size + kStackSpare >= kMaxSlot) return false;
        a_.lea(rax, slot(frame_slot + callee.frame_size + uint32_t(kStackSpare)));
        a_.lea(rcx, Mem{record(rcx), -24});
        a_.alu(true, kCmp, rax, rcx);
        trap_if(kA, TrapKind::StackOverflow, after);
        // The callee reads its arguments from its frame, and leaves its results there.
        values_through_frame(frame_slot, params, true);
        // The callee writes rdx as it pleases: a slot there goes through the frame.
        const std::optional<uint32_t> in_rdx = slot_in_rdx();
        const auto passed = [&](uint32_t s, uint32_t n) { return s >= frame_slot && s - frame_slot < n; };
        if (in_rdx && !passed(*in_rdx, params)) a_.store(true, slot(*in_rdx), rdx);
        // The callee keeps the general registers but r14 and rbx, which it takes as the state and record.
        if (in_r14_) a_.store(true, slot(*in_r14_), r14);
        if (in_rbx_) a_.store(true, slot(*in_rbx_), rbx);
        state_into_r14();
        record_into_rbx();
        pc_into(rax, after);
        a_.store(true, Mem{rbx, -24}, rax);
        a_.store(true, Mem{rbx, -16}, r15);
        a_.load(true, rax, Mem{r14, kFuncs});
        a_.load(true, rax, Mem{rax, int32_t(func * 8)});
        a_.store(true, Mem{rbx, -8}, rax);
        a_.alu_imm(true, kSub, rbx, 24);
        spill_xmm();
        a_.lea(r15, slot(frame_slot));
        reads_fuel();
        // A test before made sure of a small callee's charges: it is entered past its own.
        a_.call(covered(pos_) ? plan_.past_test[def] : plan_.entries[def]);
        // The callee returns with r15 at its frame.
        a_.lea(r15, Mem{r15, -int32_t(frame_slot) * 8});
        a_.alu_imm(true, kAdd, rbx, 24);
        reload_xmm();
        if (in_r14_) a_.load(true, r14, slot(*in_r14_));
        if (in_rbx_) a_.load(true, rbx, slot(*in_rbx_));
        if (in_rdx && !passed(*in_rdx, results)) a_.load(true, rdx, slot(*in_rdx));
        values_through_frame(frame_slot, results, false);
        return true;
    }
    // The slots [from, from + n) the general registers hold, but r14 and rbx
    // (a call moves those itself), stored to the frame or loaded from it.
    void values_through_frame(uint32_t from, uint32_t n, bool store) {
        for (uint32_t s = from; s < from + n && s < homes_.size(); ++s) {
            const uint8_t h = homes_[s];
            if (h >= kXmmHome || Reg(h) == r14 || Reg(h) == rbx) continue;
            if (store) a_.store(true, slot(s), Reg(h));
            else a_.load(true, Reg(h), slot(s));
        }
    }
    // A jump through a table of the targets at words n_k + 1 on, the index in eax.
    bool br_table(size_t n_k) {
        const uint32_t n = op_word(n_k);
        std::vector<Label*>& targets = plan_.scratch.table_targets;
        targets.clear();
        for (uint32_t i = 0; i <= n; ++i) {
            Label* t = target(n_k + 1 + i);
            if (!t) return false;
            targets.push_back(t);
        }
        // An index past the table takes the last target, the default.
        a_.alu_imm(false, kCmp, rax, int32_t(n));
        a_.jcc(kAE, *targets[n]);
        Label& table = table_labels_.emplace_back();
        a_.lea_rip(rcx, table);
        a_.movsxd(rax, Mem{rcx, 0, rax, 4});
        a_.alu(true, kAdd, rax, rcx);
        a_.jmp(rax);
        a_.align(4);
        bind(table);
        const size_t start = a_.size();
        for (Label* t : targets) {
            tables_.push_back({{start, a_.size()}, t});
            a_.emit32(0);
        }
        return true;
    }

    // The dot product's loop (code.hpp) as the eight ops it stands for
    // would run, its operands in registers while it turns: when it goes back
    // to itself or to the fuel op right before it, it turns here, charging
    // that op's fuel each time and leaving to the op when that runs out.
    // The loads' faults are the op's trap, so only with guard pages.
    bool dot2_loop(Label& target) {
        for (size_t k = 1; k <= 8; ++k)
            if (!slots_ok({k})) return false;
        if (!plan_.guarded) return false;
        for (size_t k : {9, 11, 13, 14})
            if (op_word(k) > uint32_t(INT32_MAX)) return false;
        const int32_t back = int32_t(op_word(18));
        const bool self = back == 0;
        const bool fueled = back == -2 && (code_[pos_ - 2] == uint32_t(Op::fuel) ||
                                           code_[pos_ - 2] == uint32_t(Op::fuel_epoch));
        const uint32_t charge = fueled ? code_[pos_ - 1] : 0;
        if (charge > uint32_t(INT32_MAX)) return false;
        // A fourth xmm register beside the three the products need.
        std::optional<Xmm> sum_tmp;
        for (Xmm x : kXmmPinRegs)
            if (std::ranges::none_of(pins_.xmm, [&](const XmmPin& p) { return p.reg == x; })) sum_tmp = x;
        if (!sum_tmp) return false;
        // A turn computes its addresses in rdx.
        spare_rdx();
        // i and b in their registers, else in rcx and one kept on the stack.
        std::optional<Reg> extra;
        const auto pinned = [&](Reg r) {
            for (size_t k = 1; k <= 8; ++k)
                if (pin(k) == r) return true;
            return false;
        };
        Reg i = pin(3).value_or(rcx), b = rcx;
        if (auto p = pin(4)) {
            b = *p;
        } else if (pin(3)) {
            b = rcx;
        } else {
            for (Reg r : kPinRegs)
                if (r != rbp && r != r14 && r != rbx && !pinned(r) && !extra) extra = r;
            if (!extra) return false;
            a_.push(*extra);
            pushed_ += 8;
            b = *extra;
        }
        if (!pin(3)) ld32(i, 3);
        if (!pin(4)) ld32(b, 4);
        const std::optional<Reg> a_reg = pin(2);
        const Mem a_mem = in_frame(2);
        const Xmm sum = xdst(5);
        xload(sum, 5);
        Label top, done;
        const auto turn = [&] {
        // t = a + i; x = [t + c] * [b + c']; y = [t]; z = [b]; s = x + (y * z + s)
        if (a_reg) {
            a_.lea32(rax, Mem{i, 0, *a_reg});
        } else {
            a_.mov(false, rax, i);
            a_.alu(false, kAdd, rax, a_mem);
        }
        const auto at = [&](Reg r, size_t offset_k) {
            Mem m = at_rax();
            m.index = r;
            m.disp = int32_t(op_word(offset_k));
            return m;
        };
        a_.lea32(rdx, Mem{rax, int32_t(op_word(10))});
        a_.movs_load(true, xmm1, at(rdx, 9));
        a_.lea32(rdx, Mem{b, int32_t(op_word(12))});
        a_.movs_load(true, xmm2, at(rdx, 11));
        a_.sse(true, 0x59, xmm1, xmm2);
        a_.movs_load(true, xmm2, at(rax, 13));
        a_.mov(false, rdx, b);
        a_.movs_load(true, xmm3, at(rdx, 14));
        a_.movaps(*sum_tmp, xmm2);
        a_.sse(true, 0x59, *sum_tmp, xmm3);
        a_.sse(true, 0x58, *sum_tmp, sum);
        a_.movaps(sum, xmm1);
        a_.sse(true, 0x58, sum, *sum_tmp);
        a_.alu_imm(false, kAdd, b, int32_t(op_word(15)));
        a_.alu_imm(false, kAdd, i, int32_t(op_word(16)));
        };
        // Metered, when the slice holds every turn's charge the turns only subtract.
        if (fueled && plan_.fuel_in_rbp) counted_dot2(i, charge, turn, done);
        bind(top);
        turn();
        a_.alu_imm(false, kCmp, i, int32_t(op_word(17)));
        const auto write_back = [&] {
            st(1, rax);
            put(3, i);
            put(4, b);
            if (sum == xmm0) xput(5, xmm0);
            xput(6, xmm1);
            xput(7, xmm2);
            xput(8, xmm3);
            if (extra) a_.pop(*extra);
        };
        if (self) {
            a_.jcc(kNE, top);
        } else if (fueled) {
            a_.jcc(kE, done);
            plan_.fuel_in_rbp ? a_.alu_imm(true, kSub, rbp, int32_t(charge))
                              : a_.alu_imm(true, kSub, Mem{state(rdx), kFuel}, int32_t(charge));
            a_.jcc(kNS, top);
            plan_.fuel_in_rbp ? a_.alu_imm(true, kAdd, rbp, int32_t(charge))
                              : a_.alu_imm(true, kAdd, Mem{state(rdx), kFuel}, int32_t(charge));
            write_back();
            a_.jmp(target);
            bind(done);
        }
        write_back();
        if (extra) pushed_ -= 8;
        if (!self && !fueled) a_.jcc(kNE, target);
        return true;
    }

    // The dot product's loop fueled: with the turns left from the index in
    // `i` to the limit by a step of a power of two, and the slice holding the
    // charges of all but the first, no charge goes negative on the way, so
    // each turn subtracts its next one's and nothing tests; the last's is
    // given back. A trap inside a turn finds the charges before it paid.
    // Else on to the loop that tests each turn.
    template <class Turn>
    void counted_dot2(Reg i, uint32_t charge, const Turn& turn, Label& done) {
        const auto step = int32_t(op_word(16));
        const uint32_t size = step < 0 ? uint32_t(-int64_t(step)) : uint32_t(step);
        if (size == 0 || (size & (size - 1)) != 0 || charge == 0) return;
        Label tested, fast;
        // How far the index is from the limit, in the step's direction.
        if (step > 0) {
            a_.mov_imm(rax, op_word(17));
            a_.alu(false, kSub, rax, i);
        } else {
            a_.mov(false, rax, i);
            a_.alu_imm(false, kSub, rax, int32_t(op_word(17)));
        }
        if (size > 1) {
            a_.test_imm(false, rax, size - 1);
            a_.jcc(kNE, tested);
            a_.shift_imm(false, kShr, rax, uint8_t(std::countr_zero(size)));
        }
        // At the limit already, it turns 2^32 / size times: left to the tests.
        a_.jcc(kE, tested);
        a_.alu_imm(false, kSub, rax, 1);
        a_.imul_imm(true, rax, rax, int32_t(charge));
        a_.alu(true, kCmp, rbp, rax);
        a_.jcc(kL, tested);
        // With guard pages, the turns after the first charge as they start
        // instead: a fault in one gives back those after it, from `i`.
        if (prepay_) {
            a_.alu(true, kSub, rbp, rax);
            note_prepaid(uint32_t(pos_ - 1), uint32_t(pos_ + 1), op_word(3), step, op_word(17), charge);
            plan_.prepaid->back().reg = uint8_t(i);
            bind(fast);
            turn();
            prepaid_.reset();
            a_.alu_imm(false, kCmp, i, int32_t(op_word(17)));
            a_.jcc(kNE, fast);
            a_.jmp(done);
            bind(tested);
            return;
        }
        bind(fast);
        turn();
        a_.alu_imm(true, kSub, rbp, int32_t(charge));
        a_.alu_imm(false, kCmp, i, int32_t(op_word(17)));
        a_.jcc(kNE, fast);
        a_.alu_imm(true, kAdd, rbp, int32_t(charge));
        a_.jmp(done);
        bind(tested);
    }

    // `run` emits each op through common_op, inlined in its loop, which
    // takes most to their emitters and leaves the rest to `op`.
    bool op(Op op, size_t w);
    [[gnu::always_inline]] inline bool common_op(Op op, size_t w);

    // What the v128 ops take from here.
    std::span<const uint32_t> code() const override { return {code_, n_}; }
    size_t position() const override { return pos_; }
    bool branch_lands_at(size_t pos) const override { return pos >= n_ || targeted_[pos]; }
    uint32_t word(size_t k) const override { return op_word(k); }
    bool slots_fit(std::initializer_list<size_t> ks) const override { return slots_ok(ks); }
    void load_slot(bool w, Reg r, size_t k) override { ld(w, r, k); }
    void store_slot(size_t k, Reg r) override { st(k, r); }
    bool address_of(size_t k, bool added, uint32_t offset, uint32_t size) override {
        return address(added ? Addr::Added : Addr::Plain, k, offset, size);
    }
    Mem access_at_rax() override { return at_rax(); }
    // The run's state, for the v128 ops and the packed loops alike.
    Reg state_in(Reg scratch) override { return state(scratch); }

    // The loop whose head is here, two lanes at a time on the way falling in (packed_loops.hpp).
    void pack_loop() {
        const auto l = find_packed_loop({code_, n_}, pos_, targeted_);
        if (!l) return;
        spare_rdx();
        emit_packed_loop(a_, *this, *l);
        stored_ = {};
        flags_ = {};
    }
    void load_i32(Reg r, uint32_t s) override { load_slot(r, s, false); }
    void store_i32(uint32_t s, Reg r) override {
        if (const uint8_t h = slot_home(s); h < kXmmHome) a_.mov(false, Reg(h), r);
        else if (h < kInFrame) a_.movq_to_xmm(Xmm(h - kXmmHome), r);
        else a_.store(true, frame_slot(s), r);
    }
    void load_f64(Xmm x, uint32_t s) override {
        if (const uint8_t h = slot_home(s); h < kXmmHome) a_.movq_to_xmm(x, Reg(h));
        else if (h < kInFrame) a_.movaps(x, Xmm(h - kXmmHome));
        else a_.movs_load(true, x, slot(s));
    }
    std::optional<Reg> packed_pin(uint32_t s) const override {
        if (const uint8_t h = slot_home(s); h < kXmmHome) return Reg(h);
        return std::nullopt;
    }
    void packed_pushed(int bytes) override { pushed_ += bytes; }

    Assembler& a_;
    Plan& plan_;
    const CompiledFunc& f_;
    const uint32_t* code_;
    size_t n_;
    std::vector<WayIn>& ins_;
    // What is kept of the ways into `t`, a position a branch goes to.
    WayIn& in_at(size_t t) { return ins_[targeted_[t] - 1]; }
    const WayIn& in_at(size_t t) const { return ins_[targeted_[t] - 1]; }
    Label* label_at(size_t t) { return t < n_ && targeted_[t] ? &in_at(t).label : nullptr; }
    uint32_t index_;
    size_t pos_ = 0;
    const uint32_t* at_ = nullptr; // code_ + pos_, read by every operand's lookup
    std::deque<Cold>& colds_;
    size_t frame_colds_ = 0; // those whose helper may read the frame, counted
    std::deque<Label>& table_labels_;
    // (table start, entry position) and the label the entry names.
    std::vector<std::pair<std::pair<size_t, size_t>, Label*>>& tables_;
    const Pins& pins_;
    // The general registers' pins where the code being emitted is: the
    // function's (mapping 0) or region mapping - 1's.
    const std::vector<Pin>* cur_;
    size_t mapping_ = 0;
    size_t region_ = 0; // the first region not left yet, as the pass goes on
    size_t next_switch_ = 0;
    std::deque<Edge>& edges_;
    const SavedRegs saved_;
    const Assembler::Moves saved_pops_; // every return's
    bool live_ = false;
    // The function's slots in r14 and rbx, which each call saves around it.
    // With a slot pinned in r14 the state is on the stack: `state_at_` past
    // rsp once the prologue ran, plus what the code pushed since; the same
    // for the top call record and rbx.
    const std::optional<uint32_t> in_r14_, in_rbx_;
    bool rdx_clash_ = false; // an op wrote rdx where the pins in force keep a slot (spare_rdx)
    bool record_too_deep_ = false;
    bool pins_rdx_anywhere() const {
        return holds_rdx(pins_.pins) || std::ranges::any_of(pins_.regions, [](const PinRegion& r) { return holds_rdx(r.pins); });
    }
    int32_t state_at_ = 0;
    int32_t record_at_ = 0;
    int32_t pushed_ = 0;
    SimdCarry simd_carry_;
    // The last f64 load into an xmm register, where its code lies and what it read.
    struct FloatLoad {
        size_t pos = 0, start = 0, end = SIZE_MAX;
        Mem mem{};
    };
    FloatLoad float_load_;
    int32_t access_disp_ = 0; // of the next access at rax, from `address`
    vmem::WrappedAccess wrap_{}; // of the next access, from `address`, when its sum rides in it
    std::optional<SlotBounds> bounds_; // the slots' bounds, found at the first access that asks
    Reg access_index_ = rax;  // the next access's index, from `address`
    // Pinned registers known to hold a value with its upper 32 bits clear,
    // which of its results the op being emitted made so, and which
    // registers its branch leaves so.
    uint16_t zext_pins_ = 0;
    uint8_t result_zext_ = 0;
    uint16_t jump_zext_ = 0;
    bool claim_failed_ = false;
    uint32_t helpers_at_op_ = 0;
    // The scratch lists, sized for this function: read at every op.
    std::span<uint32_t> targeted_; // positions a branch goes to
    std::span<uint8_t> homes_;    // per slot, as `home` says
    size_t skip_ = 0;              // a `br` the branch before it took over, or an op run before the charge
    uint32_t deferred_ = 0;        // a charge the branch after it pays (see defer_charge)
    size_t deferred_at_ = 0;
    const bool unstore_;           // may leave out stores no one reads
    bool unstore_failed_ = false;
    // Per position, what the next try does with the store before the op:
    // keeps it, or leaves it out without holding it in place first.
    static constexpr uint8_t kKeep = 1, kSkip = 2;
    std::vector<uint8_t>& kept_stores_;
    // The store left out for the op being emitted, held in place meanwhile:
    // its bytes, and the code placed and accesses noted before the op.
    struct Held {
        bool on = false;
        size_t start = 0, end = 0;
        uint64_t placed = 0;
        size_t accesses = 0;
    } held_;
    std::vector<uint8_t>& unclaimed_;
    const bool claims_;
    // The slot whose store the op being emitted left out, and whether it
    // then read the slot's frame copy or called a helper, which refuses it.
    uint32_t unstored_ = UINT32_MAX;
    uint8_t unstored_mask_ = 0; // its operands, as `read_mask` says
    mutable bool read_frame_ = false;
    uint32_t dropped_ = UINT32_MAX; // the slot whose store `drop_dead_store` left out for this op
    uint32_t helpers_ = 0;
    uint32_t padded_ = 0; // bytes of no-ops before loop heads
    // The last store of a scratch register into the frame: where it began
    // and ended, how far its register is known to hold the value, and
    // whether its upper 32 bits are clear there.
    struct Stored {
        uint32_t slot = UINT32_MAX;
        Reg reg = rax;
        size_t start = SIZE_MAX, store_end = SIZE_MAX, end = SIZE_MAX;
        bool zext = false;
    } stored_;
    Flags flags_;
    // The last spill and reload emitted, under which mapping.
    struct PinMoves {
        size_t mapping = SIZE_MAX;
        Assembler::Stretch bytes;
    } spilled_, reloaded_;
    std::deque<std::pair<size_t, Label>>& hoisted_; // loop heads whose branches back land at their charge
    std::vector<std::pair<uint32_t, uint32_t>>& branched_from_;
    mutable bool branched_from_known_ = false;
    const FuelCovers* covers_;
    bool careful_;
    bool loops_ = false;             // some branch goes back
    size_t entry_charge_ = SIZE_MAX; // the function's first charge, which looks at the epoch
    size_t reserving_ = 0; // the tests emitted as such
    int64_t first_charge_ = -1; // what the test at the function's first op charged, when it tested
    const bool prepay_;    // charges the turns of the covers' prepaid loops as they start
    // Untested charges wait in `owed_` for the next charge, or whatever
    // else reads the fuel, to pay them (owe_charge).
    const bool owe_;
    uint32_t owed_ = 0;
    uint32_t folded_ = 0; // what was owed at a counted loop's way in that falls through
    bool owe_failed_ = false; // something read the fuel with charges owed
    const bool chunks_;        // counted loops longer than a slice go by chunks
    // A loop going by chunks had no way back that ends them, or what it
    // pushed put the call record past what a fault's handler copies.
    bool chunk_failed_ = false;
    bool prepay_failed_ = false;
    // The prepaid loop being emitted, and its place in the plan's list, one more.
    struct PrepaidAt {
        uint32_t head, end;
        size_t mapping;
    };
    std::optional<PrepaidAt> prepaid_;
    uint32_t prepaid_index_ = 0;
    std::vector<std::pair<uint32_t, size_t>> counted_entries_; // where each counted loop's way in starts
    std::vector<FallingWayIn> falling_;
    // The counted loop going by chunks whose way back is still ahead: its
    // way in, and the bytes pushed with the value its way back compares with.
    struct Chunked {
        const CountedLoop* loop;
        Cold* way_in;
        int32_t pushed;
    };
    std::optional<Chunked> chunked_;
    // A chunk's end short of the limit, in the pins of the way back: back to the way in's refill.
    struct ChunkEnd {
        Label at;
        size_t mapping;
        Cold* way_in;
    };
    std::deque<ChunkEnd> chunk_ends_;
    std::vector<Flags> edge_flags_;
    Op last_op_ = Op::jit_enter; // the op before the one being emitted
};

bool FunctionCompiler::op(Op op, size_t w) {
    if (runs_slow(uint32_t(op))) {
        call_helper(slow_op_helper, pos_, 0);
        return true;
    }
    switch (op) {
    case Op::unreachable:
        a_.jmp(cold(trap_helper, pos_, uint64_t(TrapKind::Unreachable), false).at);
        return true;
    case Op::br:
        // A test making sure of the join it goes to (fuel_covers.cpp).
        if (const uint32_t reserve = reserve_at(pos_); reserve != 0) {
            charge_reserving(0, reserve, charge_helper);
            flags_ = {};
        }
        return jump_to(1);
    case Op::br_loop: return jump_to(1);
    case Op::copy_br:
    case Op::copy_br_loop:
        if (!slots_ok({1, 2})) return false;
        copy_slot(1, 2);
        return jump_to(3);
    case Op::i32_add_imm_br_loop: {
        if (!slots_ok({1, 2})) return false;
        const Reg r = into(false, 1, 2);
        a_.alu_imm(false, kAdd, r, int32_t(op_word(3)));
        put(1, r);
        jump_zext(1);
        return jump_to(4);
    }
    case Op::br_table:
    case Op::br_table_fuel:
        if (!slots_ok({1})) return false;
        ld32(rax, 1);
        return br_table(2);
    case Op::br_table_load:
    case Op::br_table_load_fuel: {
        // The index is the word at ((slot << shift) + constant) + offset.
        if (!slots_ok({1})) return false;
        ld32(rax, 1);
        a_.shift_imm(false, kShl, rax, uint8_t(op_word(4) & 31));
        a_.alu_imm(false, kAdd, rax, int32_t(op_word(3)));
        if (op_word(2) != 0) {
            a_.mov_imm(rcx, op_word(2));
            a_.alu(true, kAdd, rax, rcx);
        }
        check_bounds(4);
        a_.load(false, rax, at_rax());
        return br_table(5);
    }
    case Op::fuel:
    case Op::fuel_epoch:
        if (!hoist_past_charge()) return false;
        // Its way in charged every turn.
        if (prepaid_ && prepaid_->head == pos_) return true;
        // Its way in made sure of every turn's fuel.
        if (counted_at(pos_) && !careful_) {
            if (op_word(1) != 0) a_.alu_imm(true, kSub, rbp, int32_t(op_word(1)));
            return true;
        }
        // Tested every turn here; with the slice refilled, the rest of the
        // turns may fit in it, in the other copy.
        if (counted_at(pos_) && careful_ && op_word(1) != 0 && live_) {
            a_.alu_imm(true, kSub, rbp, int32_t(op_word(1)));
            Cold& c = cold(op == Op::fuel ? charge_helper : fuel_epoch_helper, pos_, 0, true);
            c.refund = op_word(1);
            c.then = &plan_.scratch.careful_reentries.emplace_back(uint32_t(pos_), Label{}).second;
            if (!counted_entries_.empty() && counted_entries_.back().first == pos_) {
                c.again = counted_at(pos_);
                a_.bind_at(c.uncounted, counted_entries_.back().second);
            }
            a_.jcc(kS, c.at);
            resume_at(c.resume);
            return true;
        }
        if (const uint32_t reserve = reserve_at(pos_); reserve != 0) {
            charge_reserving(op_word(1), reserve, op == Op::fuel ? charge_helper : fuel_epoch_helper);
            return true;
        }
        if (op == Op::fuel && defer_charge(op_word(1), pos_ + w)) return true;
        // A covered epoch's slice is not gone, so it need not look at the epoch.
        if (op == Op::fuel_epoch && !covered(pos_)) return charge_with(op_word(1), pos_, fuel_epoch_helper), true;
        charge(op_word(1), pos_);
        return true;
    case Op::epoch: {
        const Reg st = state(rcx);
        a_.load(true, rax, Mem{st, kEpoch});
        a_.load(true, rax, Mem{rax, 0});
        a_.alu(true, kCmp, rax, Mem{st, kEpochLimit});
        Cold& c = cold(epoch_helper, pos_, 0, true);
        a_.jcc(kG, c.at);
        resume_at(c.resume);
        return true;
    }
    case Op::ret: ret(); return true;
    case Op::call:
    case Op::call_fuel:
    case Op::call_local:
    case Op::call_local_fuel: return call_direct(op_word(1), op_word(2), 3);
    case Op::call_self:
    case Op::call_self_fuel: return call_direct(op_word(1), op_word(2), 6);
    case Op::call_self_add_imm:
    case Op::call_self_add_imm_fuel:
        if (!slots_ok({2, 6})) return false;
        ld32(rax, 6);
        a_.alu_imm(false, kAdd, rax, int32_t(op_word(7)));
        st(2, rax);
        return call_direct(op_word(1), op_word(2), 8);
    case Op::call_indirect: {
        if (!slots_ok({3, 4})) return false;
        call_helper_raw(call_indirect_helper, pos_, 0);
        a_.alu_imm(false, kCmp, rax, 1);
        a_.jcc(kE, plan_.unwind);
        Label done;
        a_.jcc(kB, done);
        // The helper checked the callee and the stack; the call is ours.
        pc_into(rax, pos_ + 5);
        a_.store(true, Mem{rbx, -24}, rax);
        a_.store(true, Mem{rbx, -16}, r15);
        a_.load(true, rax, Mem{r14, kIndirectCallee});
        a_.store(true, Mem{rbx, -8}, rax);
        a_.alu_imm(true, kSub, rbx, 24);
        a_.lea(r15, slot(op_word(4)));
        a_.load(true, rax, Mem{r14, kIndirectTarget});
        a_.call(rax);
        a_.lea(r15, Mem{r15, -int32_t(op_word(4)) * 8});
        a_.alu_imm(true, kAdd, rbx, 24);
        // The helper wrote the pins out, where a C++ callee or this one's frame leaves them.
        bind(done);
        reload();
        return true;
    }
    case Op::copy:
        if (!slots_ok({1, 2})) return false;
        copy_slot(1, 2);
        return true;
    case Op::copy2:
        if (!slots_ok({1, 2, 3, 4})) return false;
        copy_slot(1, 2);
        copy_slot(3, 4);
        return true;
    case Op::const32:
    case Op::const64: {
        if (!slots_ok({1})) return false;
        uint64_t v = op_word(2);
        if (op == Op::const64) v |= uint64_t(op_word(3)) << 32;
        if (auto p = pin(1)) {
            v == 0 ? a_.alu(false, kXor, *p, *p) : a_.mov_imm(*p, v);
        } else if (auto x = xpin(1); x && v == 0) {
            a_.xorps(*x, *x);
        } else if (!xpin(1) && v <= uint64_t(INT32_MAX)) {
            a_.store_imm32(true, slot(op_word(1)), int32_t(v));
        } else {
            a_.mov_imm(rax, v);
            st(1, rax);
        }
        return true;
    }
    case Op::select: return select_op();
    case Op::global_get:
        if (!slots_ok({1}) || op_word(2) >= kMaxSlot) return false;
        a_.load(true, rax, Mem{state(rax), kGlobals});
        a_.load(true, rax, Mem{rax, int32_t(op_word(2) * 8)});
        a_.load(true, rax, Mem{rax, int32_t(offsetof(GlobalInst, value))});
        st(1, rax);
        return true;
    case Op::global_set:
        if (!slots_ok({2}) || op_word(1) >= kMaxSlot) return false;
        // The value first, while the op before may still hold it in rax.
        ld64(rcx, 2);
        a_.load(true, rax, Mem{state(rax), kGlobals});
        a_.load(true, rax, Mem{rax, int32_t(op_word(1) * 8)});
        a_.store(true, Mem{rax, int32_t(offsetof(GlobalInst, value))}, rcx);
        return true;
    case Op::memory_size:
        if (!slots_ok({1})) return false;
        a_.load(true, rax, Mem{state(rax), kMemSize});
        a_.shift_imm(true, kShr, rax, 16);
        st(1, rax);
        return true;

    case Op::store8_step_lt_u:
    case Op::store8_step_lt_u_loop:
    case Op::store8_step_imm_lt_u:
    case Op::store8_step_imm_lt_u_loop:
    case Op::store8_step_imm_ne:
    case Op::store8_step_imm_ne_loop: {
        // `store8_add`, then the step of slot 6 into slot 5 and its test.
        const bool by_slot = op == Op::store8_step_lt_u || op == Op::store8_step_lt_u_loop;
        const bool ne = op == Op::store8_step_imm_ne || op == Op::store8_step_imm_ne_loop;
        if (!slots_ok({2, 5, 6}) || (by_slot && !slots_ok({7})) || !address(Addr::Added, 1, op_word(3), 1)) return false;
        if (auto p = pin(2)) {
            store_value(1, *p);
        } else {
            ld64(rcx, 2);
            store_value(1);
        }
        const Reg r = by_slot ? into(false, 5, 6, 7) : into(false, 5, 6);
        if (by_slot) alu_slot(false, kAdd, r, 7);
        else a_.alu_imm(false, kAdd, r, int32_t(op_word(7)));
        put(5, r);
        compare_limit(r, op_word(8), w);
        Label* t = target(9);
        if (!t) return false;
        a_.jcc(ne ? kNE : kB, *t);
        end_chunk(r, w);
        return true;
    }
    case Op::load8_u_add_loop_and_z:
    case Op::load8_u_add_loop_and_nz:
    case Op::load8_u_add_loop_and_z_scan:
    case Op::load8_u_add_loop_and_nz_scan: {
        // `load8_u_add`, then back to the metered head whose test the
        // interpreter runs here: the head's charge and test run as they are.
        Label* head = target(5);
        if (!head || !load(Addr::Added, 1, false)) return false;
        a_.jmp(*head);
        return true;
    }
    case Op::br_load8_u_and_z:
    case Op::br_load8_u_and_nz: {
        // `load8_u_add`, then the test of the byte's masked bits; a loop of
        // them runs as the loop it is, which the interpreter runs as a scan.
        Label* t = target(6);
        if (!t || !load(Addr::Added, 1, false)) return false;
        a_.test_imm(false, pin(1).value_or(rcx), op_word(5));
        a_.jcc(op == Op::br_load8_u_and_z ? kE : kNE, *t);
        return true;
    }
    case Op::f64_dot2_loop: {
        Label* t = target(18);
        if (!t) return false;
        if (dot2_loop(*t)) return true;
        call_helper_raw(dot2_loop_helper, pos_, 0);
        a_.alu_imm(false, kCmp, rax, 1);
        a_.jcc(kE, plan_.unwind);
        reload();
        a_.jcc(kA, *t);
        return true;
    }
    case Op::load32_i32_add: {
        // "wrrii": slot 2 + the word at (slot 3 + word 5) + word 4.
        if (!slots_ok({1, 2, 3})) return false;
        const uint32_t add = op_word(5), offset = op_word(4);
        // With guard pages the offset rides in the access, and a slot in a
        // register is the index as it is, or added to in one `lea`.
        const auto index = zext_in_reg(3);
        if (plan_.guarded && offset <= uint32_t(INT32_MAX) && add == 0 && index && *index != rcx &&
            (*index != rdx || pin(3))) {
            access_index_ = *index;
            access_disp_ = int32_t(offset);
        } else if (auto r = pin(3).or_else([&] { return cached(3); });
                   r && plan_.guarded && offset <= uint32_t(INT32_MAX)) {
            a_.lea32(rax, Mem{*r, int32_t(add)});
            access_disp_ = int32_t(offset);
        } else {
            ld32(rax, 3);
            a_.alu_imm(false, kAdd, rax, int32_t(add));
            if (offset != 0) {
                a_.mov_imm(rcx, offset);
                a_.alu(true, kAdd, rax, rcx);
            }
            check_bounds(4);
        }
        const Reg r = work_reg(2);
        a_.load(false, r, at_rax());
        last_step_from(kAdd, 2, r);
        return true;
    }

    case Op::i32_eqz:
    case Op::i64_eqz:
        if (!slots_ok({1, 2})) return false;
        cmp_slot_zero(op == Op::i64_eqz, 2);
        flag_from(kE);
        return true;
    case Op::i32_clz:
    case Op::i64_clz: {
        if (!slots_ok({1, 2})) return false;
        const bool wide = op == Op::i64_clz;
        ld(wide, rcx, 2);
        // A move sets no flags: the zero bsr found is still there.
        a_.bsr(wide, rax, rcx);
        a_.mov_imm(rcx, uint64_t(-1));
        a_.cmov(wide, kE, rax, rcx);
        a_.mov_imm(rcx, wide ? 63 : 31);
        a_.alu(false, kSub, rcx, rax);
        st_zext(rcx);
        return true;
    }
    case Op::i32_ctz:
    case Op::i64_ctz: {
        if (!slots_ok({1, 2})) return false;
        const bool wide = op == Op::i64_ctz;
        ld(wide, rcx, 2);
        a_.bsf(wide, rax, rcx);
        a_.mov_imm(rcx, wide ? 64 : 32);
        a_.cmov(wide, kE, rax, rcx);
        a_.mov(false, rax, rax);
        st_zext(rax);
        return true;
    }
    case Op::i32_popcnt:
    case Op::i64_popcnt:
        if (!slots_ok({1, 2})) return false;
        ld(op == Op::i64_popcnt, rcx, 2);
        a_.popcnt(op == Op::i64_popcnt, rax, rcx);
        st_zext(rax);
        return true;
    case Op::i32_wrap_i64:
    case Op::i64_extend_i32_u: {
        if (!slots_ok({1, 2})) return false;
        // A 32-bit move clears the upper half: straight into the result's register.
        const Reg r = pin(1).value_or(rax);
        ld32(r, 2);
        put(1, r);
        result_zext();
        return true;
    }
    case Op::i64_extend_i32_s:
    case Op::i64_extend32_s:
        if (!slots_ok({1, 2})) return false;
        extend_slot(4, true, rax, 2);
        st(1, rax);
        return true;
    case Op::i32_extend8_s:
    case Op::i64_extend8_s:
        if (!slots_ok({1, 2})) return false;
        extend_slot(1, op == Op::i64_extend8_s, rax, 2);
        st(1, rax);
        if (op == Op::i32_extend8_s) result_zext();
        return true;
    case Op::i32_extend16_s:
    case Op::i64_extend16_s:
        if (!slots_ok({1, 2})) return false;
        extend_slot(2, op == Op::i64_extend16_s, rax, 2);
        st(1, rax);
        if (op == Op::i32_extend16_s) result_zext();
        return true;

    // The fused integer ops, as the interpreter computes them.
    case Op::i32_add_shl:
    case Op::i32_add_shl_imm: {
        if (!slots_ok({1, 2, 3})) return false;
        const uint8_t shift = uint8_t(op_word(4) & 31);
        const int32_t add = op == Op::i32_add_shl_imm ? int32_t(op_word(5)) : 0;
        // A scaled index in one lea when the sum's first operand is in a
        // register, or the index is and the first loads into rcx.
        auto base = in_reg(2);
        const auto held = in_reg(3);
        if (shift <= 3 && !base && held && *held != rcx) {
            ld32(rcx, 2);
            base = rcx;
        }
        if (shift <= 3 && base && (*base != rcx || (held && *held != rcx))) {
            const Reg index = *base == rcx ? *held : held.value_or(rcx);
            if (index == rcx) ld32(rcx, 3);
            const Reg dst = pin(1).value_or(rcx);
            const size_t before = a_.size();
            a_.lea32(dst, Mem{*base, add, index, uint8_t(1u << shift)});
            wrote_only(before, dst);
            put(1, dst);
            result_zext();
            return true;
        }
        ld32(rcx, 3);
        a_.shift_imm(false, kShl, rcx, shift);
        alu_slot(false, kAdd, rcx, 2);
        if (op == Op::i32_add_shl_imm) a_.alu_imm(false, kAdd, rcx, add);
        st_zext(rcx);
        return true;
    }
    case Op::i32_xor_rotl:
    case Op::i32_xor_shr_u: {
        if (!slots_ok({1, 2, 3})) return false;
        // In the result's register when the other operand is not in it.
        const auto d = pin(1);
        const Reg r = d && pin(2) != d ? *d : rcx;
        if (op == Op::i32_xor_rotl) {
            rotl_slot(r, 3, op_word(4));
        } else {
            ld32(r, 3);
            a_.shift_imm(false, kShr, r, uint8_t(op_word(4) & 31));
        }
        alu_slot(false, kXor, r, 2);
        put(1, r);
        result_zext();
        return true;
    }
    case Op::i32_xor_rotl2:
        if (!slots_ok({1, 2, 3})) return false;
        rotl_slot(rax, 2, op_word(4));
        rotl_slot(rcx, 3, op_word(5));
        a_.alu(false, kXor, rax, rcx);
        st_zext(rax);
        return true;
    case Op::i32_xor_rotl3:
    case Op::i32_xor_rotl2_shr_u:
    case Op::i32_add_xor_rotl3:
    case Op::i32_add_xor_rotl2_shr_u: {
        if (!slots_ok({1, 2})) return false;
        const bool shr = op == Op::i32_xor_rotl2_shr_u || op == Op::i32_add_xor_rotl2_shr_u;
        const bool add = op == Op::i32_add_xor_rotl3 || op == Op::i32_add_xor_rotl2_shr_u;
        if (add && !slots_ok({6})) return false;
        const uint32_t a = op_word(3), b = op_word(4), c = op_word(5);
        if (const auto p = pin(2); p && cpu_has_bmi2()) {
            // The three read one value from its own register, which rorx leaves.
            rotl_into(false, rax, *p, a);
            rotl_into(false, rcx, *p, b);
            a_.alu(false, kXor, rax, rcx);
            if (shr) {
                a_.mov(false, rcx, *p);
                a_.shift_imm(false, kShr, rcx, uint8_t(c & 31));
            } else {
                rotl_into(false, rcx, *p, c);
            }
            a_.alu(false, kXor, rax, rcx);
        } else {
            // The value stays in rcx and the rotations nest in rax:
            // rotl(x, a) ^ rotl(x, b) is rotl(rotl(x, b - a) ^ x, a), and
            // so on for a third, which leaves rdx alone.
            ld32(rcx, 2);
            if (!shr) {
                rotl_into(false, rax, rcx, c - b);
                a_.alu(false, kXor, rax, rcx);
                rotl_into(false, rax, rax, b - a);
            } else {
                rotl_into(false, rax, rcx, b - a);
            }
            a_.alu(false, kXor, rax, rcx);
            rotl_into(false, rax, rax, a);
            if (shr) {
                a_.shift_imm(false, kShr, rcx, uint8_t(c & 31));
                a_.alu(false, kXor, rax, rcx);
            }
        }
        if (add) {
            last_step(kAdd, 6);
        } else {
            st_zext(rax);
        }
        return true;
    }
    case Op::i32_xor_and:
    case Op::i32_and_xor:
    case Op::i32_and_add:
    case Op::i32_and_not_add:
    case Op::i32_and_xor_add:
    case Op::i32_add3: {
        if (!slots_ok({1, 2, 3, 4})) return false;
        if (op == Op::i32_and_not_add) {
            ld32(rax, 2);
            ld32(rcx, 3);
            a_.not_(false, rcx);
            a_.alu(false, kAnd, rax, rcx);
        } else {
            // The first step commutes: the slot the op before still holds is read first.
            const bool swap = !pin(3) && cached(3).has_value();
            ld32(rax, swap ? 3 : 2);
            alu_slot(false, op == Op::i32_xor_and ? kXor : op == Op::i32_add3 ? kAdd : kAnd, rax, swap ? 2 : 3);
        }
        const Alu second = op == Op::i32_xor_and ? kAnd : (op == Op::i32_and_xor || op == Op::i32_and_xor_add) ? kXor : kAdd;
        if (op != Op::i32_and_xor_add) {
            last_step(second, 4);
            return true;
        }
        if (!slots_ok({5})) return false;
        alu_slot(false, second, rax, 4);
        last_step(kAdd, 5);
        return true;
    }
    case Op::i32_and_not: {
        if (!slots_ok({1, 2, 3})) return false;
        const Reg r = work_reg(2);
        ld32(r, 3);
        a_.not_(false, r);
        last_step_from(kAnd, 2, r);
        return true;
    }

    // Floats: the SSE forms where they give wasm's results bit for bit.
    case Op::f32_add: return float_op(false, 0x58);
    case Op::f32_sub: return float_op(false, 0x5C);
    case Op::f32_mul: return float_op(false, 0x59);
    case Op::f32_div: return float_op(false, 0x5E);
    case Op::f64_add: return float_op(true, 0x58);
    case Op::f64_sub: return float_op(true, 0x5C);
    case Op::f64_mul: return float_op(true, 0x59);
    case Op::f64_div: return float_op(true, 0x5E);
    case Op::f32_eq: return float_compare(false, kE, false, true);
    case Op::f32_ne: return float_compare(false, kNE, false, true);
    case Op::f32_lt: return float_compare(false, kA, true, false);
    case Op::f32_gt: return float_compare(false, kA, false, false);
    case Op::f32_le: return float_compare(false, kAE, true, false);
    case Op::f32_ge: return float_compare(false, kAE, false, false);
    case Op::f64_eq: return float_compare(true, kE, false, true);
    case Op::f64_ne: return float_compare(true, kNE, false, true);
    case Op::f64_lt: return float_compare(true, kA, true, false);
    case Op::f64_gt: return float_compare(true, kA, false, false);
    case Op::f64_le: return float_compare(true, kAE, true, false);
    case Op::f64_ge: return float_compare(true, kAE, false, false);
    case Op::f32_abs:
    case Op::f32_neg:
        if (!slots_ok({1, 2})) return false;
        ld32(rax, 2);
        if (op == Op::f32_abs) a_.alu_imm(false, kAnd, rax, 0x7FFFFFFF);
        else a_.alu_imm(false, kXor, rax, INT32_MIN);
        st(1, rax);
        return true;
    case Op::f64_abs:
    case Op::f64_neg:
        if (!slots_ok({1, 2})) return false;
        ld64(rax, 2);
        a_.mov_imm(rcx, op == Op::f64_abs ? 0x7FFFFFFFFFFFFFFFull : 0x8000000000000000ull);
        a_.alu(true, op == Op::f64_abs ? kAnd : kXor, rax, rcx);
        st(1, rax);
        return true;
    case Op::f32_copysign:
    case Op::f64_copysign: {
        if (!slots_ok({1, 2, 3})) return false;
        const bool d = op == Op::f64_copysign;
        ld(d, rax, 2);
        ld(d, rcx, 3);
        // The magnitude's bits and the sign's, each cleared by two shifts.
        const uint8_t top = d ? 63 : 31;
        a_.shift_imm(d, kShl, rax, 1);
        a_.shift_imm(d, kShr, rax, 1);
        a_.shift_imm(d, kShr, rcx, top);
        a_.shift_imm(d, kShl, rcx, top);
        a_.alu(d, kOr, rax, rcx);
        st(1, rax);
        return true;
    }
    case Op::f32_sqrt:
    case Op::f64_sqrt: {
        if (!slots_ok({1, 2})) return false;
        // sqrtss keeps the upper bits of its register, clear in the operand's.
        const Xmm dst = xdst(1);
        xload(dst, 2);
        a_.sse(op == Op::f64_sqrt, 0x51, dst, dst);
        if (dst == xmm0) xput(1, xmm0);
        return true;
    }
    case Op::f32_convert_i32_s:
    case Op::f32_convert_i32_u:
    case Op::f32_convert_i64_s:
    case Op::f64_convert_i32_s:
    case Op::f64_convert_i32_u:
    case Op::f64_convert_i64_s: {
        if (!slots_ok({1, 2})) return false;
        const bool d = op == Op::f64_convert_i32_s || op == Op::f64_convert_i32_u || op == Op::f64_convert_i64_s;
        const bool from64 = op == Op::f32_convert_i64_s || op == Op::f64_convert_i64_s;
        const bool u32 = op == Op::f32_convert_i32_u || op == Op::f64_convert_i32_u;
        ld(from64, rax, 2);
        const Xmm dst = xdst(1);
        a_.xorps(dst, dst);
        // An unsigned 32-bit value converts exactly from its 64-bit zero extension.
        a_.cvt_int_to(d, from64 || u32, dst, rax);
        if (dst == xmm0) xput(1, xmm0);
        return true;
    }
    case Op::f32_demote_f64:
    case Op::f64_promote_f32: {
        if (!slots_ok({1, 2})) return false;
        const bool to_double = op == Op::f64_promote_f32;
        const Xmm dst = xdst(1);
        Xmm src = xval(2, xmm1);
        if (src == dst) {
            a_.movaps(xmm1, src);
            src = xmm1;
        }
        a_.xorps(dst, dst);
        a_.cvt_float(to_double, dst, src);
        if (dst == xmm0) xput(1, xmm0);
        return true;
    }
    case Op::f64_mul_add:
    case Op::f64_add_mul:
    case Op::f64_mul_add_add:
    case Op::f64_add_mul_add: {
        const bool four = op == Op::f64_mul_add_add || op == Op::f64_add_mul_add;
        if (!slots_ok({1, 2, 3, 4}) || (four && !slots_ok({5}))) return false;
        if (op == Op::f64_mul_add || op == Op::f64_mul_add_add) {
            // (a * b + c) [+ d]
            xload(xmm0, 2);
            a_.sse(true, 0x59, xmm0, xval(3, xmm1));
            a_.sse(true, 0x58, xmm0, xval(4, xmm1));
            if (four) a_.sse(true, 0x58, xmm0, xval(5, xmm1));
        } else {
            // a + (b * c [+ d])
            xload(xmm1, 3);
            a_.sse(true, 0x59, xmm1, xval(4, xmm2));
            if (four) a_.sse(true, 0x58, xmm1, xval(5, xmm2));
            xload(xmm0, 2);
            a_.sse(true, 0x58, xmm0, xmm1);
        }
        xput(1, xmm0);
        return true;
    }
    default: return emit_simd(a_, *this, op, simd_carry_);
    }
}

#define WASM_JIT_INT(P, W)                                                                         \
    case Op::P##_add: return alu_op(W, kAdd, false);                                               \
    case Op::P##_add_imm: return alu_op(W, kAdd, true);                                            \
    case Op::P##_sub: return alu_op(W, kSub, false);                                               \
    case Op::P##_and: return alu_op(W, kAnd, false);                                               \
    case Op::P##_and_imm: return alu_op(W, kAnd, true);                                            \
    case Op::P##_or: return alu_op(W, kOr, false);                                                 \
    case Op::P##_or_imm: return alu_op(W, kOr, true);                                              \
    case Op::P##_xor: return alu_op(W, kXor, false);                                               \
    case Op::P##_xor_imm: return alu_op(W, kXor, true);                                            \
    case Op::P##_mul: return mul_op(W, false);                                                     \
    case Op::P##_mul_imm: return mul_op(W, true);                                                  \
    case Op::P##_shl: return shift_op(W, kShl, false);                                             \
    case Op::P##_shl_imm: return shift_op(W, kShl, true);                                          \
    case Op::P##_shr_s: return shift_op(W, kSar, false);                                           \
    case Op::P##_shr_s_imm: return shift_op(W, kSar, true);                                        \
    case Op::P##_shr_u: return shift_op(W, kShr, false);                                           \
    case Op::P##_shr_u_imm: return shift_op(W, kShr, true);                                        \
    case Op::P##_rotl: return shift_op(W, kRol, false);                                            \
    case Op::P##_rotl_imm: return shift_op(W, kRol, true);                                         \
    case Op::P##_rotr: return shift_op(W, kRor, false);                                            \
    case Op::P##_div_s: return div_op(W, true, false);                                             \
    case Op::P##_div_u: return div_op(W, false, false);                                            \
    case Op::P##_rem_s: return div_op(W, true, true);                                              \
    case Op::P##_rem_u: return div_op(W, false, true);                                             \
    case Op::P##_eq: return compare_op(W, kE, false);                                              \
    case Op::P##_ne: return compare_op(W, kNE, false);                                             \
    case Op::P##_lt_s: return compare_op(W, kL, false);                                            \
    case Op::P##_lt_u: return compare_op(W, kB, false);                                            \
    case Op::P##_gt_s: return compare_op(W, kG, false);                                            \
    case Op::P##_gt_u: return compare_op(W, kA, false);                                            \
    case Op::P##_le_s: return compare_op(W, kLE, false);                                           \
    case Op::P##_le_u: return compare_op(W, kBE, false);                                           \
    case Op::P##_ge_s: return compare_op(W, kGE, false);                                           \
    case Op::P##_ge_u: return compare_op(W, kAE, false);                                           \
    case Op::P##_eq_imm: return compare_op(W, kE, true);                                           \
    case Op::P##_ne_imm: return compare_op(W, kNE, true);                                          \
    case Op::P##_lt_s_imm: return compare_op(W, kL, true);                                         \
    case Op::P##_lt_u_imm: return compare_op(W, kB, true);                                         \
    case Op::P##_gt_s_imm: return compare_op(W, kG, true);                                         \
    case Op::P##_gt_u_imm: return compare_op(W, kA, true);                                         \
    case Op::P##_le_s_imm: return compare_op(W, kLE, true);                                        \
    case Op::P##_le_u_imm: return compare_op(W, kBE, true);                                        \
    case Op::P##_ge_s_imm: return compare_op(W, kGE, true);                                        \
    case Op::P##_ge_u_imm: return compare_op(W, kAE, true);
#define WASM_JIT_LOADS(S_, KIND)                                                                   \
    case Op::load8_s##S_: return load(KIND, 1, true);                                              \
    case Op::load8_u##S_: return load(KIND, 1, false);                                             \
    case Op::load16_s##S_: return load(KIND, 2, true);                                             \
    case Op::load16_u##S_: return load(KIND, 2, false);                                            \
    case Op::load32_s##S_: return load(KIND, 4, true);                                             \
    case Op::load32_u##S_: return load(KIND, 4, false);                                            \
    case Op::load64##S_: return load(KIND, 8, false);                                              \
    case Op::store8##S_: return store(KIND, 1);                                                    \
    case Op::store16##S_: return store(KIND, 2);                                                   \
    case Op::store32##S_: return store(KIND, 4);                                                   \
    case Op::store64##S_: return store(KIND, 8);
#define WASM_JIT_ACCESSES                                                                          \
    WASM_JIT_LOADS(, Addr::Plain)                                                                  \
    WASM_JIT_LOADS(_add, Addr::Added)                                                              \
    case Op::load8_u_idx: return load(Addr::Indexed, 1, false);                                    \
    case Op::load32_u_idx: return load(Addr::Indexed, 4, false);                                   \
    case Op::load64_idx: return load(Addr::Indexed, 8, false);                                     \
    case Op::store8_idx: return store(Addr::Indexed, 1);                                           \
    case Op::store32_idx: return store(Addr::Indexed, 4);                                          \
    case Op::store64_idx: return store(Addr::Indexed, 8);                                          \
    case Op::load32_u_shl: return load(Addr::Shifted, 4, false);

// The ops `common_op` takes to their emitters, named by the same lists.
struct DirectOps {
    static constexpr bool alu_op(bool, Alu, bool) { return true; }
    static constexpr bool mul_op(bool, bool) { return true; }
    static constexpr bool shift_op(bool, Shift, bool) { return true; }
    static constexpr bool div_op(bool, bool, bool) { return true; }
    static constexpr bool compare_op(bool, Cond, bool) { return true; }
    static constexpr bool load(Addr, uint32_t, bool) { return true; }
    static constexpr bool store(Addr, uint32_t) { return true; }
    static constexpr bool has(Op op) {
        switch (op) {
            WASM_JIT_INT(i32, false)
            WASM_JIT_INT(i64, true)
            WASM_JIT_ACCESSES
        default: return false;
        }
    }
};
// None of them branches or runs in C++, which `common_op` asks only of the rest.
static_assert([] {
    for (size_t i = 0; i < size_t(Op::count_); ++i)
        if (DirectOps::has(Op(i)) && (shapes()[i].family != Family::None || runs_slow(uint32_t(i)))) return false;
    return true;
}());

// The integer ops, the loads and stores and the branches, most of the
// code, go straight to their emitters: the big switch above saves more
// registers on its way in than they need.
bool FunctionCompiler::common_op(Op op, size_t w) {
    switch (op) {
        WASM_JIT_INT(i32, false)
        WASM_JIT_INT(i64, true)
        WASM_JIT_ACCESSES
    default: break;
    }
    if (const Shape& shape = shapes()[size_t(op)]; shape.family != Family::None) return branch(shape, w);
    return this->op(op, w);
}
#undef WASM_JIT_INT
#undef WASM_JIT_ACCESSES
#undef WASM_JIT_LOADS

// The way in from C++: int enter(Ctx* rdi, uint64_t* fp rsi, CallRecord* rp rdx, code rcx).
// Saves the callee-saved registers and the stack pointer a trap unwinds to.
void emit_trampoline(Assembler& a, Label& unwind, bool fuel_in_rbp) {
    for (Reg r : {rbx, rbp, r12, r13, r14, r15}) a.push(r);
    a.alu_imm(true, kSub, rsp, 8);
    a.store(true, Mem{rdi, kSavedRsp}, rsp);
    a.mov(true, r14, rdi);
    if (fuel_in_rbp) load_fuel(a);
    a.mov(true, r15, rsi);
    a.mov(true, rbx, rdx);
    a.load(true, r12, Mem{r14, kMem});
    a.call(rcx);
    // A trap left the fuel in the state when it called C++.
    if (fuel_in_rbp) store_fuel(a);
    a.alu(false, kXor, rax, rax);
    Label exit;
    a.bind(exit);
    a.alu_imm(true, kAdd, rsp, 8);
    for (Reg r : {r15, r14, r13, r12, rbp, rbx}) a.pop(r);
    a.ret();
    a.bind(unwind);
    a.load(true, rsp, Mem{r14, kSavedRsp});
    a.mov_imm(rax, 1);
    a.jmp(exit);
}

// The body of every call into C++ of one helper and argument, reached by a
// call with the op's pc in rax. The callers' pins in registers C++ may
// change stay on the stack, an even count, under the return address.
void emit_shared_call(Assembler& a, Plan::SharedCall& c, Label& unwind, bool fuel_in_rbp) {
    a.bind(c.at);
    a.emit(kCallerPushes);
    a.alu_imm(true, kSub, rsp, 8);
    if (fuel_in_rbp) store_fuel(a);
    a.mov(true, rsi, rax);
    a.mov(true, rdi, r14);
    a.mov(true, rdx, r15);
    a.mov(true, rcx, rbx);
    a.mov_imm(r8, c.arg);
    a.mov_address(rax, uint64_t(reinterpret_cast<uintptr_t>(c.helper)), helper_address(c.helper));
    a.call(rax);
    a.alu_imm(true, kAdd, rsp, 8);
    if (fuel_in_rbp) load_fuel(a);
    a.load(true, r12, Mem{r14, kMem});
    a.emit(kCallerPops);
    a.test(false, rax, rax);
    a.jcc(kNE, unwind);
    a.ret();
}

// A function whose code left out a store its next op then needed after all
// compiles again keeping those (unless the store was still in place, see
// skip_unread_store); leaving one out can make another needed, so
// the last try keeps every store. So does one whose loop heads counted on
// registers clear above 32 bits that a branch back did not bring, without
// those guesses; the last try makes none.
bool compile_copy(Assembler& a, Plan& plan, uint32_t index, const FuelCovers* covers, bool careful) {
    const size_t start = a.size(), accesses = plan.accesses->size();
    for (int unstore_tries = 0, claim_tries = 0, prepay_tries = 0, owe_tries = 0, chunk_tries = 0;;) {
        FunctionCompiler f(a, plan, index, unstore_tries < 2, claim_tries < 3, covers, careful, prepay_tries == 0,
                           owe_tries == 0, chunk_tries == 0);
        const bool taken = f.run();
        if (f.rdx_clashed()) {
            plan.rdx_clashed = true;
            return false;
        }
        if (taken && careful && (!f.note_careful_entries() || !f.bind_careful_returns())) return false;
        if (taken && covers && !careful && !f.note_ways_back(*plan.ways_out)) return false;
        if (!careful && plan.loop_padding) (*plan.loop_padding)[index] = taken ? f.padded() : 0;
        if (taken ||
            !(f.unstore_failed() || f.claim_failed() || f.prepay_failed() || f.owe_failed() || f.chunk_failed()))
            return taken;
        unstore_tries += f.unstore_failed();
        claim_tries += f.claim_failed();
        prepay_tries += f.prepay_failed();
        owe_tries += f.owe_failed();
        chunk_tries += f.chunk_failed();
        std::ranges::sort(plan.scratch.dead_answers);
        plan.scratch.dead_sorted = plan.scratch.dead_answers.size();
        a.rewind(start);
        plan.accesses->resize(accesses);
    }
}

// What the careful copy made later must find as it was: the pins.
uint64_t fingerprint(const Pins& pins) {
    uint64_t h = 0xcbf29ce484222325;
    const auto mix = [&](uint64_t v) { h = (h ^ v) * 0x100000001b3; };
    const auto mix_pins = [&](const std::vector<Pin>& list) {
        mix(list.size());
        for (const Pin& p : list) mix(uint64_t(p.slot) << 8 | p.reg);
    };
    mix_pins(pins.pins);
    mix(pins.regions.size());
    for (const PinRegion& r : pins.regions) {
        mix(uint64_t(r.start) << 32 | r.end);
        mix_pins(r.pins);
    }
    mix(pins.xmm.size());
    for (const XmmPin& p : pins.xmm) mix(uint64_t(p.slot) << 8 | p.reg);
    mix(pins.result_slots);
    return h;
}

// Per defined function, whether some function of the module calls it
// directly from within a loop, where a way in past its test pays: the
// others keep their code as it was, and so where every function after
// them lies.
std::vector<uint8_t> called_directly(const ModuleData& module) {
    const uint32_t imported = module.info.imported_funcs;
    std::vector<uint8_t> called(module.funcs.size(), 0);
    std::vector<std::pair<uint32_t, uint32_t>> loops, calls; // (head, way back), (call, callee)
    for (const CompiledFunc& f : module.funcs) {
        const uint32_t* c = f.code.data();
        loops.clear(), calls.clear();
        for (size_t pos = 0, w = 0, n = f.code.size(); pos < n; pos += w) {
            w = whole_width(c, pos);
            if (w == 0 || pos + w > n) break;
            if (const Op op = Op(c[pos]); (op == Op::call_local || op == Op::call_local_fuel) && c[pos + 1] >= imported &&
                                          c[pos + 1] - imported < called.size())
                calls.emplace_back(uint32_t(pos), c[pos + 1] - imported);
            for_each_target(c, pos, [&](size_t k) {
                if (const int64_t t = branch_target(c, pos, k); t >= 0 && t <= int64_t(pos))
                    loops.emplace_back(uint32_t(t), uint32_t(pos));
            });
        }
        for (const auto& [at, callee] : calls)
            if (std::ranges::any_of(loops, [&](const auto& l) { return l.first <= at && at <= l.second; }))
                called[callee] = 1;
    }
    return called;
}

void clear_function_scratch(Plan& plan, uint32_t index) {
    auto& scratch = plan.scratch;
    for (size_t at : scratch.flagged) scratch.kept_stores[at] = scratch.unclaimed[at] = 0;
    scratch.flagged.clear();
    if (const size_t n = plan.stubs[index].code.size(); scratch.kept_stores.size() < n)
        scratch.kept_stores.resize(n), scratch.unclaimed.resize(n);
    scratch.dead_answers.clear();
    scratch.dead_sorted = 0;
}

// Metered, a function whose charges the covers can leave untested has a
// second copy, testing every charge, which a run makes the first time its
// fuel runs short there (careful_copy). It is compiled here too, and
// dropped: the function is taken only when that copy compiles, and its size
// tells the room to keep for it.
// Either copy finding rdx taken (Plan::rdx_clashed) ends the function's compile.
bool compile_function(Assembler& a, Plan& plan, uint32_t index) {
    clear_function_scratch(plan, index);
    plan.rdx_clashed = false;
    if (!plan.fuel_in_rbp) return compile_copy(a, plan, index, nullptr, false);
    const FuelCovers covers = find_fuel_covers(plan.stubs[index], plan.callees);
    if (covers.tests.empty()) return compile_copy(a, plan, index, nullptr, false);
    const size_t start = a.size(), accesses = plan.accesses->size();
    ModuleCode::CarefulWays ways{index, fingerprint((*plan.pins)[index]), {}, {}};
    plan.ways_out = &ways;
    const bool plain = compile_copy(a, plan, index, &covers, false);
    plan.ways_out = nullptr;
    if (plan.rdx_clashed) return false;
    if (plain) {
        const size_t end = a.size(), taken = plan.accesses->size();
        plan.ways = &ways;
        clear_function_scratch(plan, index);
        const bool careful = compile_copy(a, plan, index, &covers, true);
        const size_t size = a.size() - end;
        plan.ways = nullptr;
        a.rewind(end);
        plan.accesses->resize(taken);
        if (plan.rdx_clashed) return false;
        if (careful) {
            plan.careful_room += 2 * size + vmem::page_size();
            plan.careful_ways->push_back(std::move(ways));
            return true;
        }
    }
    a.rewind(start);
    plan.accesses->resize(accesses);
    return compile_copy(a, plan, index, nullptr, false);
}

} // namespace

std::shared_ptr<const ModuleCode> compile_module(const ModuleData& module, std::string* why_none) {
    auto say = [&](std::string why) {
        if (why_none) *why_none = std::move(why);
        return nullptr;
    };
    if (auto why = unavailable()) return say(*why);
    auto code = std::make_shared<ModuleCode>();
    // Each pass over a large module's code finds it out of the cache, so a
    // function's copy is made, its pins chosen and its machine code emitted
    // one after the other; only the fuel is looked for across the module first.
    // Without fuel the preparation emits no charge, and code charging anyway
    // (a damaged serialised module) still runs right with the fuel in the state.
    size_t words = 0;
    bool fuel_in_rbp = false;
    const bool may_charge = !module.engine || module.engine->config.consume_fuel;
    for (const CompiledFunc& f : module.funcs) {
        words += f.code.size();
        fuel_in_rbp = fuel_in_rbp || (may_charge && function_charges(f, 0));
    }
    code->stubs.reserve(module.funcs.size());
    std::vector<Pins> pins(module.funcs.size());
    // Machine code runs to about a dozen bytes a word of interpreter code;
    // room that stays unwritten costs no memory.
    Assembler a;
    if (words * 32 + 4096 > Assembler::kMaxBytes)
        return say(fmt::format("the module's {} MB of code is more than its machine code can hold in 2 GB",
                               words * 4 >> 20));
    if (!a.reserve(words * 32 + 4096)) return say("the system refused memory for the machine code");
    // A jump forward comes about every twenty words.
    a.expect_jumps(words / 16);
    // Bytes before the way in: a caller's checks of a function pointer (as
    // clang's -fsanitize=function does) read what precedes its target.
    for (int i = 0; i < 16; ++i) a.int3();
    const size_t enter_at = a.size();
    Plan plan{module, code->stubs, std::vector<bool>(module.funcs.size(), true), {}, {}};
    if (module.engine)
        for (uint32_t f : module.engine->config.interpreted_functions)
            if (f >= module.info.imported_funcs && f - module.info.imported_funcs < plan.take.size())
                plan.take[f - module.info.imported_funcs] = false;
    // A 32-bit memory gets guard pages where faults can be caught; an
    // instance whose memory has none runs the interpreter's code instead.
    const auto& memories = module.info.memories;
    code->guarded = leaves_bounds_to_guards(module.info);
    code->fuel_in_rbp = fuel_in_rbp;
    plan.guarded = code->guarded;
    plan.accesses = &code->accesses;
    plan.prepaid = &code->prepaid;
    code->loop_padding.assign(module.funcs.size(), 0);
    plan.loop_padding = &code->loop_padding;
    // An access comes about every ten words of a library's code; growing
    // the list copies it whole, and room never written costs no memory.
    if (code->guarded) code->accesses.reserve(words / 8);
    plan.fuel_in_rbp = fuel_in_rbp;
    plan.pins = &pins;
    plan.careful_ways = &code->careful;
    emit_trampoline(a, plan.unwind, fuel_in_rbp);
    const size_t funcs_at = a.size();
    // Each function is compiled once, assuming the callees after it taken;
    // one the compiler refuses leaves no bytes. A call to a refused callee
    // goes through a helper, which refuses nothing, so only a caller that
    // went straight to a function refused later must compile again: then
    // all do, knowing which are taken.
    plan.entries.resize(module.funcs.size());
    SmallCallees small(module);
    const CalleeCharges callees = std::ref(small);
    if (fuel_in_rbp) {
        plan.callees = &callees;
        plan.called_directly = called_directly(module);
        plan.past_test.resize(module.funcs.size());
        plan.past_test_at.assign(module.funcs.size(), SIZE_MAX);
    }
    // Where the callers of a small callee enter it, once it compiled.
    const auto bind_past_test = [&](uint32_t i) {
        if (!fuel_in_rbp) return;
        const size_t at = plan.past_test_at[i];
        a.bind_at(plan.past_test[i], at != SIZE_MAX ? at : size_t(plan.entries[i].position()));
    };
    bool called_refused = false;
    for (uint32_t i = 0; i < module.funcs.size(); ++i) {
        const size_t start = a.size(), accesses = code->accesses.size();
        const bool called = a.awaited(plan.entries[i]) || (fuel_in_rbp && a.awaited(plan.past_test[i]));
        code->stubs.push_back(stub_of(module.funcs[i]));
        if (!plan.take[i]) {
            called_refused |= called;
            continue;
        }
        const bool state_free = code->guarded || memories.empty();
        // With rdx offered first, and again without where an op took it after all.
        for (const bool rdx_free : {true, false}) {
            pins[i] = choose_pins(module.info, i, code->stubs[i], !fuel_in_rbp, state_free, rdx_free, plan.scratch.pins);
            plan.take[i] = compile_function(a, plan, i);
            if (plan.take[i]) break;
            a.rewind(start);
            code->accesses.resize(accesses);
            if (!plan.rdx_clashed) break;
        }
        if (!plan.take[i]) called_refused |= called;
        else bind_past_test(i);
    }
    if (called_refused) {
        a.rewind(funcs_at);
        code->accesses.clear();
        code->careful.clear();
        plan.careful_room = 0;
        plan.entries.clear();
        plan.entries.resize(module.funcs.size());
        if (fuel_in_rbp) {
            plan.past_test.clear();
            plan.past_test.resize(module.funcs.size());
        }
        for (uint32_t i = 0; i < module.funcs.size(); ++i) {
            if (!plan.take[i]) continue;
            if (!compile_function(a, plan, i)) return say("a function failed to compile twice alike");
            bind_past_test(i);
        }
    }
    size_t count = 0;
    for (bool t : plan.take) count += t;
    if (count == 0) return say("the compiler takes none of the module's functions");
    for (Plan::SharedCall& c : plan.shared_calls)
        if (a.awaited(c.at)) emit_shared_call(a, c, plan.unwind, fuel_in_rbp);
    int os_error = 0;
    const size_t used = a.size();
    code->used = used;
    code->addresses = a.take_addresses();
    code->unwind_at = uint32_t(plan.unwind.position());
    // The careful copies runs make lie past the code, within a jump's reach of all of it.
    const size_t room = std::min(plan.careful_room, Assembler::kMaxBytes - std::min(Assembler::kMaxBytes, used + 4096));
    if (room != 0 && !a.reserve(used + vmem::page_size() + room))
        return say("the system refused memory for the machine code");
    code->region = vmem::CodeRegion::seal(a.release(), used, os_error, room);
    if (!code->region) return say(fmt::format("the system refused executable memory ({})", std::strerror(os_error)));
    for (uint32_t i = 0; i < module.funcs.size(); ++i) {
        if (!plan.take[i]) continue;
        code->stubs[i].native = code->region.base() + plan.entries[i].position();
        code->stubs[i].native_enter = code->region.base() + enter_at;
    }
    code->compiled = std::move(plan.take);
    code->count = count;
    // The fault handler mends a folded access whose bound was wrong only from this list, as for loaded code.
    collect_wrapped(*code);
    ready_careful(*code);
    return code;
}

Result<const ModuleCode::CarefulCopy*> careful_copy(const ModuleData& module, const ModuleCode& code, uint32_t func) {
    ModuleCode::Made& made = *code.made;
    if (const ModuleCode::CarefulCopy* c = made.of[func].load(std::memory_order_acquire)) return c;
    std::lock_guard lock(made.lock);
    if (const ModuleCode::CarefulCopy* c = made.of[func].load(std::memory_order_relaxed)) return c;
    const auto ways = std::ranges::lower_bound(code.careful, func, {}, &ModuleCode::CarefulWays::func);
    if (ways == code.careful.end() || ways->func != func) return err("the function has no copy testing every charge");
    const auto why = [](std::string_view what) {
        return err(fmt::format("the machine code testing every charge of fuel could not be made: {}", what));
    };
    const std::vector<CompiledFunc>& stubs = code.stubs;
    std::vector<Pins> pins(stubs.size());
    Plan plan{module, stubs, code.compiled, {}, {}};
    // As compile_module chose them: with rdx, or without where an op took it.
    const bool state_free = code.guarded || module.info.memories.empty();
    pins[func] = choose_pins(module.info, func, stubs[func], !code.fuel_in_rbp, state_free, true, plan.scratch.pins);
    if (fingerprint(pins[func]) != ways->pins)
        pins[func] = choose_pins(module.info, func, stubs[func], !code.fuel_in_rbp, state_free, false, plan.scratch.pins);
    if (fingerprint(pins[func]) != ways->pins) return why("its registers differ from the other copy's");
    std::vector<ModuleCode::Access> accesses;
    plan.guarded = code.guarded;
    plan.accesses = &accesses;
    plan.fuel_in_rbp = code.fuel_in_rbp;
    plan.pins = &pins;
    plan.ways = &*ways;
    plan.origin = made.next;
    Assembler a;
    if (!a.reserve(stubs[func].code.size() * 32 + 4096)) return why("the system refused memory for it");
    // What it reaches of the module's code: the functions it calls, and where a trap unwinds.
    const uint8_t* const base = code.region.base();
    plan.entries.resize(stubs.size());
    for (uint32_t i = 0; i < stubs.size(); ++i)
        if (code.compiled[i])
            a.bind_at(plan.entries[i], plan.here(uint64_t(static_cast<const uint8_t*>(stubs[i].native) - base)));
    a.bind_at(plan.unwind, plan.here(code.unwind_at));
    clear_function_scratch(plan, func);
    // The covers its first copy was compiled with, calls of small callees as charges.
    SmallCallees small(module);
    const CalleeCharges callees = std::ref(small);
    const FuelCovers covers = find_fuel_covers(stubs[func], &callees);
    if (!compile_copy(a, plan, func, &covers, true)) return why("it did not compile as it did before");
    for (Plan::SharedCall& c : plan.shared_calls)
        if (a.awaited(c.at)) emit_shared_call(a, c, plan.unwind, code.fuel_in_rbp);
    const size_t size = a.size();
    int os_error = 0;
    if (size > code.region.size() - made.next || !code.region.add(made.next, a.data(), size, os_error))
        return why(os_error != 0 ? fmt::format("the system refused it executable memory ({})", std::strerror(os_error))
                                 : std::string("the room kept for it is full"));
    ModuleCode::CarefulCopy& copy = made.copies.emplace_back();
    copy.tests = covers.tests;
    for (const size_t at : plan.scratch.careful_at) copy.entries.push_back(uint32_t(made.next + at));
    for (ModuleCode::Access& x : accesses) {
        x.offset += uint32_t(made.next);
        made.accesses.push_back(x);
    }
    const size_t page = vmem::page_size();
    made.next += (size + page - 1) / page * page;
    made.bytes += size;
    made.of[func].store(&copy, std::memory_order_release);
    return &copy;
}

} // namespace wasm::jit
