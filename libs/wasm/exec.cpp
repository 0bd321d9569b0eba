// The interpreter: one function with a computed-goto dispatch over the
// internal code. Guest calls never recurse on the host stack; frames and call
// records live on the store's guest stack, frames growing up and records
// down, and a call checks that they don't meet.

#include "wasm/exec.hpp"

#include "wasm/exec_loops.hpp"
#include "wasm/exec_ops.hpp"
#include "wasm/exec_simd.hpp"
#include "wasm/jit/jit.hpp"
#include "wasm/store_internals.hpp"

#include "base/thread.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <utility>

// Computed goto (labels as values) is the dispatch; GCC and clang both have it.
#pragma GCC diagnostic ignored "-Wpedantic"

namespace wasm {
namespace {

#ifdef TALLOWIN_WASM_OP_PROFILE
// Counts of the calling thread, so noting an op takes no lock. take_op_profile() moves them out
// and leaves empty vectors, which is why note() checks for emptiness and sizes them again.
thread_local OpProfile t_profile;

// Remembers the two ops run before the current one, so that pairs and triples can be counted.
// Op::count_ is no real op and stands for "none yet": the first op of a run counts alone, the
// second completes a pair and the third a triple.
struct ProfileCursor {
    uint64_t before_last = uint64_t(Op::count_), last = uint64_t(Op::count_);
    void note(uint32_t op) {
        constexpr uint64_t n = uint64_t(Op::count_);
        if (t_profile.ops.empty()) t_profile.ops.resize(n), t_profile.pairs.resize(n * n);
        ++t_profile.ops[op];
        if (last != n) ++t_profile.pairs[last * n + op];
        // Packs three op numbers into one key: the oldest from bit 40 up, the next from bit 20,
        // the current one in the low 20 bits. Ops 3, 5 and 7 give 3<<40 | 5<<20 | 7, which stays
        // unambiguous while op numbers fit in 20 bits. Pairs index a flat square instead, at last
        // * n + op.
        if (before_last != n) ++t_profile.triples[before_last << 40 | last << 20 | op];
        before_last = last;
        last = op;
    }
};
#endif

using limits::kFuelSlice;

struct Frame {
    const FuncInst* func;
    const uint32_t* pc;
};

// Turns a position in the internal code into a frame for people: the function's name, or "func[7]"
// when function 7 has none, and the byte offset of the instruction in the wasm module.
// `is_return_address` tells that pc already points past the call the frame is waiting in.
BacktraceFrame describe_frame(const FuncInst* f, const uint32_t* pc, bool is_return_address) {
    BacktraceFrame b;
    b.func_index = f->index;
    const ModuleData& md = *f->instance->module;
    const ModuleInfo& m = md.info;
    b.module = m.name;
    b.module_id = md.id;
    auto it = m.func_names.find(f->index);
    b.name = it != m.func_names.end() ? it->second : fmt::format("func[{}]", f->index);
    const CompiledFunc& cf = *f->code;
    uint32_t at = uint32_t(pc - cf.code.data());
    // A return address may be the first word of the op after the call, which can belong to the
    // next instruction. One word back lies inside the call op, so the lookup below finds the call
    // itself.
    if (is_return_address && at > 0) --at;
    auto& offs = cf.offsets;
    // The offsets are pairs of code word and module byte, sorted by word. Pairing `at` with the
    // largest second value finds the first entry past it, and the one before covers it: with
    // (0,40), (3,44), (7,50) and at = 5 the search stops at (7,50) and the frame gets 44. When
    // nothing lies at or before `at`, the code offset stays 0 and func_offset absent.
    auto pos = std::upper_bound(offs.begin(), offs.end(), std::make_pair(at, UINT32_MAX));
    if (pos != offs.begin()) {
        b.code_offset = std::prev(pos)->second;
        // Bodies are numbered without the imports. Were the index below the number of imports, the
        // unsigned difference would wrap to a huge number and fail the size test in the next line.
        uint32_t body = f->index - m.imported_funcs;
        if (body < m.bodies.size() && b.code_offset >= m.bodies[body].body_begin)
            b.func_offset = b.code_offset - m.bodies[body].body_begin;
    }
    return b;
}

// Innermost frame first, then each caller through the call records.
std::vector<BacktraceFrame> frames_of(const GuestPoint& at) {
    // A call record names the function it called, which is the one running above it. Below the
    // oldest record runs the entry function, which no record names.
    auto running = [&](const CallRecord* r) { return r == at.rec_base ? at.entry : r->callee; };
    std::vector<BacktraceFrame> frames;
    frames.push_back(describe_frame(running(at.rp), at.pc, at.pc_returns));
    // Records grow down, so ++r goes towards the older callers. The record at r holds the return
    // address into its caller, and the caller's name stands in the next older record, hence r + 1.
    // Past the limit the outermost callers are the ones dropped.
    for (const CallRecord* r = at.rp; r != at.rec_base && frames.size() < kMaxBacktraceFrames; ++r)
        frames.push_back(describe_frame(running(r + 1), r->pc(), true));
    return frames;
}

// Writes `values` of `types` into frame slots laid out from `slots` on.
void store_results(const std::vector<ValType>& types, std::span<const Value> values, uint64_t* slots) {
    // i counts values while k counts slots, and the two part after a v128, which takes two: an
    // i32, a v128 and an i64 go to slot 0, slots 1 and 2, and slot 3.
    for (size_t i = 0, k = 0; i < values.size(); k += slot_width(types[i]), ++i) {
        uint64_t bits = values[i].bits;
        // Clears the upper half, so a 32-bit value starts out zero-extended in its slot whatever
        // the host left in those bits.
        if (types[i] == ValType::I32 || types[i] == ValType::F32) bits = uint32_t(bits);
        slots[k] = bits;
        if (types[i] == ValType::V128) slots[k + 1] = values[i].hi;
    }
}

// Calls a host function on guest slots: its arguments are read from `slots` and its results
// written over them, from the same slot on. The slots must therefore have room for the wider of
// the two lists. After a failure nothing is written back and the error goes to the caller as it
// is.
Result<void> call_host(Store& store, const FuncInst* f, InstanceData* caller, uint64_t* slots) {
    const FuncType& t = *f->type;
    // Room for the usual few values, left uninitialised: each one in use is
    // written below, and initialising all 32 cost more than the call itself.
    union Room {
        // The empty constructor is what leaves the array uninitialised; a union runs no member's
        // constructor by itself.
        Room() {}
        Value v[16];
    } args_room, res_room;
    std::vector<Value> args_vec, res_vec;
    std::span<Value> args, res;
    // Up to 16 values live in the room on the stack, more in a vector, and the span hides which.
    // Arguments and results choose separately, so 20 parameters with one result allocate only
    // once.
    if (t.params.size() <= 16) args = std::span(args_room.v, t.params.size());
    else args_vec.resize(t.params.size()), args = args_vec;
    if (t.results.size() <= 16) res = std::span(res_room.v, t.results.size());
    else res_vec.resize(t.results.size()), res = res_vec;
    for (size_t i = 0, k = 0; i < args.size(); k += slot_width(t.params[i]), ++i)
        args[i] = Value{t.params[i], slots[k], t.params[i] == ValType::V128 ? slots[k + 1] : 0};
    // Each result starts as a zero of its declared type, so a host function that sets none of them
    // hands the guest zeros and not leftovers of the native stack.
    for (size_t i = 0; i < res.size(); ++i) res[i] = Value{t.results[i], 0};
    Caller c(store, caller);
    auto r = f->host->fn(c, args, res);
    if (!r) return r;
    store_results(t.results, res, slots);
    return {};
}

// What the interpreter leaves where the fault handler's jump can find it: the
// state a trap report needs at the moment a guarded access faults.
struct Landing {
    // Holds the address range in which a fault counts as the guest's, lo to hi, and the jump
    // buffer that execute() sets. An empty range, with both null, claims no fault.
    vmem::FaultTrap trap;
    // The function this run started with; frames_of() needs it because no call record names it.
    const FuncInst* entry = nullptr;
    const uint32_t* pc = nullptr;
    CallRecord* rp = nullptr;
    CallRecord* rec_base = nullptr;
    int64_t fuel = 0;
    // Rewritten each time run() changes how the fuel is split, as no fixed register holds it for
    // the fault handler to save.
    int64_t fuel_held = 0;
};

// Builds the error that leaves the interpreter. A host error that already has a trap kind, such as
// one from a guest call nested in the host function, keeps it; another one is wrapped as
// HostError. Without a host error, `kind` alone makes the trap.
Error trap_error(const FuncInst* entry, const uint32_t* pc, CallRecord* rp, CallRecord* rec_base,
                 std::optional<Error> host_error, TrapKind kind) {
    std::vector<BacktraceFrame> frames = frames_of(GuestPoint{entry, pc, rp, rec_base, false});
    Error e = host_error ? std::move(*host_error) : Error::trap(kind);
    // The optional still counts as set after the move above, which took only its contents, so this
    // test remains good for "came from the host".
    if (host_error && !e.trap_kind()) e = std::move(e).into_trap(TrapKind::HostError);
    // A backtrace found anywhere in the chain was taken nearer to the failure, so it stays and the
    // frames gathered here are dropped.
    if (e.backtrace().empty()) e.set_backtrace(std::move(frames));
    return e;
}

// Asks the store's callback what to do at the epoch deadline.
Result<void> reached_deadline(Store& store, Store::Internals& s) {
    // Without a callback, the deadline itself ends the guest.
    if (!s.epoch_callback) return trap(TrapKind::Interrupt);
    auto u = s.epoch_callback(store);
    if (!u) return std::unexpected(std::move(u.error()));
    if (u->interrupt) return trap(TrapKind::Interrupt);
    // Counted from the epoch as it is now, not from the old deadline, so a late check does not
    // shorten the next period. At least one tick is granted: at epoch 12, an answer of 0 ticks
    // gives deadline 13.
    s.epoch_deadline = s.engine->epoch.load(std::memory_order_relaxed) + std::max<uint64_t>(u->ticks, 1);
    return {};
}

// GCC's allocator leaves state that nearly every op reads (frame, dispatch
// table, fuel) on the C stack, as the function is large and its slow paths
// call out; callee-saved registers hold them across those calls instead.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PINNED(decl, reg) register decl asm(reg)
#else
#define PINNED(decl, reg) decl
#endif

// Where the fault handler saves the faulting access's registers, a guarded
// access is written in asm with the pc in r10, the call records' top in rbx
// and the fuel in r13, so a fault reads them back and nothing has to store
// them for it. Elsewhere a guarded access stores them in the landing first.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define FAULT_REGISTERS 1
#else
#define FAULT_REGISTERS 0
#endif

// Runs `entry` to its return. A guarded access that faults jumps from the
// handler to execute(), past this frame, which therefore holds nothing that
// needs destroying while guest code runs. Aligned, so that its handlers lie
// at the same places in their cache lines whatever code comes before it in
// the program: moved by half a line, single kernels ran up to a third slower.
[[gnu::noinline, gnu::aligned(64)]] Result<void> run(Store& store, const FuncInst* entry, uint64_t* base,
                                                     Landing& land, std::optional<Error>& host_error) {
    // Two dispatch tables, alike but for loads and stores: one for memories
    // whose guards catch out-of-bounds accesses, one that checks in software.
    static void* const kChecked[] = {
#define WASM_LABEL(name, layout) &&L_##name,
        WASM_OPS(WASM_LABEL)
#undef WASM_LABEL
    };
    // Starts as a copy of kChecked and replaces just the entries that have a `G_` label, so an op
    // without one runs the same handler under both tables. A statement expression builds it here
    // because label addresses can be taken only inside their own function; being static, it is
    // built once.
    static const auto kGuarded = ({
        std::array<void*, size_t(Op::count_)> t;
        std::copy(std::begin(kChecked), std::end(kChecked), t.begin());
#define WASM_GUARDED(name) t[size_t(Op::name)] = &&G_##name;
        WASM_MEMORY_ACCESS(WASM_GUARDED)
#undef WASM_GUARDED
        t;
    });
    Store::Internals& s = store.internals();
    // Records grow down from here, so rp == rec_base means that no guest call is open and the
    // entry function runs.
    CallRecord* const rec_base = land.rec_base;
    // Every call and return moves it: in memory, each would load it through
    // the landing. A fault finds it in its register.
    PINNED(CallRecord* rp, "rbx") = rec_base;
    const std::atomic<uint64_t>& epoch = s.engine->epoch;

    // Set before any guest code runs: RUNNING_FUNC reads it, and after a fault execute() has only
    // the landing to tell it where the guest was.
    land.entry = entry;
    // The function running now: the top call record names it, or the entry
    // when there is none.
#define RUNNING_FUNC() (rp == rec_base ? land.entry : rp->callee)
    // The entry's code, for its frame setup below. It does not follow calls, so handlers must not
    // read it for the running function.
    const CompiledFunc* const cf = entry->code;
    // The instance of the running function. It changes when a call or return crosses instances,
    // and RELOAD must follow each such change, as memory, globals and dispatch table are cached
    // from it.
    InstanceData* inst = entry->instance;
    PINNED(uint64_t* fp, "r15") = base;
    const uint32_t* pc = cf->code.data();
    // mem and mem_size cache the instance's first memory, the one that the load and store handlers
    // use. Anything that may resize it has to run RELOAD before the next op.
    PINNED(uint8_t* mem, "r12") = nullptr;
    uint64_t mem_size = 0;
    PINNED(void* const* labels, "r14") = kChecked;
    GlobalInst* const* globals = nullptr;
    // With fuel and epochs both on, loop heads only test the fuel: `fuel`
    // holds at most a slice of the store's fuel and `fuel_held` the rest, so
    // the count runs out at least once a slice, and the head where it does
    // refills it and looks at the epoch. A fuel of -1 makes the next head look
    // at once. The sum is the exact fuel, which is what runs out.
    const bool sliced = s.engine->config.consume_fuel && s.engine->config.epoch_interruption;
    PINNED(int64_t fuel, "r13") = 0;
    int64_t fuel_held = 0;
// Takes the store's fuel into the local count. Sliced, 100 becomes fuel = -1 and fuel_held = 101:
// the sum is still 100, but the next loop head sees a negative count and looks at the epoch. The
// cap of INT64_MAX - 1 keeps the + 1 from overflowing. Otherwise `fuel` holds it all and nothing
// is held back.
#define LOAD_FUEL()                                                           \
    do {                                                                      \
        if (sliced) {                                                         \
            fuel = -1;                                                        \
            fuel_held = int64_t(std::min<uint64_t>(s.fuel, INT64_MAX - 1)) + 1; \
        } else {                                                              \
            fuel = int64_t(std::min<uint64_t>(s.fuel, INT64_MAX));            \
        }                                                                     \
        land.fuel_held = fuel_held;                                           \
    } while (0)
    LOAD_FUEL();
    // The last epoch at which the guest may still run, compared with `>`. It is a copy, so it is
    // read again after a host call, an epoch callback or machine code, which may have moved the
    // deadline.
    int64_t epoch_limit = s.last_epoch();
    // Used only when do_trap is reached without a host error. TRAP sets it, so the value given
    // here is a placeholder.
    TrapKind trap_kind = TrapKind::Unreachable;
    // callee and nfp carry a call's target and its new frame from the call ops to the shared code
    // at do_call and to GUEST_CALL.
    const FuncInst* callee = nullptr;
    uint64_t* nfp = nullptr;

    // After a host call or a move to another instance. Within one instance
    // nothing changes between calls: growth reloads where it happens, and the
    // base of a guarded memory never moves.
#define RELOAD()                                                 \
    do {                                                         \
        land.trap.lo = land.trap.hi = nullptr;                   \
        labels = kChecked;                                       \
        if (!inst->memories.empty()) {                           \
            const MemoryInst& m0 = *inst->memories[0];           \
            mem = m0.data();                                     \
            mem_size = m0.size();                                \
            if (m0.guarded()) {                                  \
                labels = kGuarded.data();                        \
                land.trap.lo = mem;                              \
                land.trap.hi = mem + vmem::kGuardedBytes;        \
            }                                                    \
        } else {                                                 \
            mem = nullptr;                                       \
            mem_size = 0;                                        \
        }                                                        \
        globals = inst->globals.data();                          \
    } while (0)
#ifdef TALLOWIN_WASM_OP_PROFILE
    // New for each run, so no pair or triple joins ops of two separate entries into the guest.
    ProfileCursor profile;
// Notes the op before jumping to it, so an op that traps is counted too.
#define NEXT()                                                   \
    do {                                                         \
        profile.note(*pc);                                       \
        goto* labels[*pc];                                       \
    } while (0)
#else
// Goes straight from one handler to the next, with no loop around them: the word at pc is the op's
// number and indexes the current table. Before this, a handler must have moved pc past its own
// operands or to its branch target, as any other word would be taken for an op.
#define NEXT() goto* labels[*pc]
#endif
// Leaves pc as it is, because do_trap reports the trap at that place. A handler that traps before
// moving pc is therefore reported at its own op.
#define TRAP(kind)                                               \
    do {                                                         \
        trap_kind = (kind);                                      \
        goto do_trap;                                            \
    } while (0)
// The frame slot whose number stands in operand word i of the current op. It is evaluated against
// pc as it stands, so a handler has to finish with its operands before it moves pc.
#define S(i) fp[pc[i]]

    // The frame grows up and the records down in one block, so the end of the frame plus its spare
    // slots must not pass the first record. Tested before anything is written to the frame.
    if (fp + cf->frame_size + kStackSpare > reinterpret_cast<uint64_t*>(rec_base))
        return trap(TrapKind::StackOverflow);
    // The parameters are already in the frame, put there by the caller. Only num_zeroed slots
    // after them are cleared, the locals that code might read before writing.
    std::fill_n(fp + cf->num_params, cf->num_zeroed, 0);
    // Constants get slots right behind the locals, so an op can name a constant just as it names a
    // local.
    std::copy(cf->consts.begin(), cf->consts.end(), fp + cf->num_locals);
    // Has to come before the first dispatch: up to here mem and globals are null and the landing's
    // fault range is not set for this memory.
    RELOAD();
    NEXT();

L_unreachable:
    TRAP(TrapKind::Unreachable);
// Branch distances are signed, in code words, and count from the branch op's own first word. The
// operand 0xFFFFFFF6 becomes -10, ten words back.
L_br:
    pc += int32_t(pc[1]);
    NEXT();

    // Back to a loop head whose metering op is `fuel_epoch n`: charge n and
    // land past it. Anything out of the ordinary runs the head op itself.
    // Inline in each branch: a shared tail costs a jump and a spill of the pc.
#define BACK_EDGE(target)                                                     \
    do {                                                                      \
        pc += int32_t(target);                                                \
        fuel -= pc[1];                                                        \
        if (fuel < 0) [[unlikely]] goto fuel_epoch_slow;                      \
        pc += 2;                                                              \
        NEXT();                                                               \
    } while (0)
L_br_loop:
    BACK_EDGE(pc[1]);
// A copy and a branch in one op, which saves a dispatch. The copy comes first because its slots
// are found through pc, which the branch moves.
L_copy_br:
    S(1) = S(2);
    pc += int32_t(pc[3]);
    NEXT();
L_copy_br_loop:
    S(1) = S(2);
    BACK_EDGE(pc[3]);
// A loop's counter step joined with its back edge. The sum is cut to 32 bits, so 0xFFFFFFFF plus 1
// stores 0, as i32.add wraps.
L_i32_add_imm_br_loop:
    S(1) = uint32_t(S(2) + pc[3]);
    BACK_EDGE(pc[4]);
L_br_if_loop:
    // BACK_EDGE ends in a jump on each of its paths and never falls out, so the lines after it are
    // the branch not taken. With fuel 5 and a head that charges 8, the count drops to -3 and the
    // slow path takes over with pc on the head.
    if (uint32_t(S(1))) BACK_EDGE(pc[2]);
    pc += 3;
    NEXT();
// The test is on the low 32 bits alone, as the upper half of an i32's slot may hold a sign
// extension.
L_br_unless_loop:
    if (!uint32_t(S(1))) BACK_EDGE(pc[2]);
    pc += 3;
    NEXT();
L_br_eqz32_loop:
    if (uint32_t(S(1)) == 0) BACK_EDGE(pc[2]);
    pc += 3;
    NEXT();
// Tests the whole slot, unlike br_eqz32, since an i64 of 1<<32 is not zero though its low half is.
L_br_eqz64_loop:
    if (S(1) == 0) BACK_EDGE(pc[2]);
    pc += 3;
    NEXT();
// These plain branches charge no fuel and look at no epoch. The _loop and _fuel forms do the
// charging within the branch itself.
L_br_if:
    pc = uint32_t(S(1)) ? pc + int32_t(pc[2]) : pc + 3;
    NEXT();
L_br_unless:
    pc = uint32_t(S(1)) ? pc + 3 : pc + int32_t(pc[2]);
    NEXT();
L_br_eqz32:
    pc = uint32_t(S(1)) == 0 ? pc + int32_t(pc[2]) : pc + 3;
    NEXT();
L_br_eqz64:
    pc = S(1) == 0 ? pc + int32_t(pc[2]) : pc + 3;
    NEXT();
    // Charges `n` where no epoch is looked at. Out of the slice, the fuel
    // held back pays, and the next loop head or call looks at the epoch.
#define CHARGE(n)                                                             \
    do {                                                                      \
        fuel -= (n);                                                          \
        if (fuel < 0) [[unlikely]] {                                          \
            if (fuel + fuel_held < 0) goto out_of_fuel;                       \
            fuel_held += fuel + 1;                                            \
            fuel = -1;                                                        \
            land.fuel_held = fuel_held;                                       \
        }                                                                     \
    } while (0)
    // Not taken: charge the segment that follows, as its `fuel` op would.
#define UNTAKEN(w)                                                            \
    do {                                                                      \
        CHARGE(pc[w]);                                                        \
        pc += (w) + 1;                                                        \
        NEXT();                                                               \
    } while (0)
    // Taken: a forward target most often starts its segment with a `fuel`
    // op; charge it here and land past it, saving its dispatch.
#define TAKEN(target)                                                         \
    do {                                                                      \
        pc += int32_t(target);                                                \
        if (*pc == uint32_t(Op::fuel)) [[likely]] {                           \
            CHARGE(pc[1]);                                                    \
            pc += 2;                                                          \
        }                                                                     \
        NEXT();                                                               \
    } while (0)
    // Branches on one slot, metered: `TAKE` of the target, else the charge
    // of the segment that follows.
#define BR_TESTS_FUEL(SFX, TAKE)                                              \
    L_br_if##SFX : if (uint32_t(S(1))) TAKE(pc[2]);                           \
    UNTAKEN(3);                                                               \
    L_br_unless##SFX : if (!uint32_t(S(1))) TAKE(pc[2]);                      \
    UNTAKEN(3);                                                               \
    L_br_eqz32##SFX : if (uint32_t(S(1)) == 0) TAKE(pc[2]);                   \
    UNTAKEN(3);                                                               \
    L_br_eqz64##SFX : if (S(1) == 0) TAKE(pc[2]);                             \
    UNTAKEN(3);
    // In these forms word 3 holds the charge of the code that follows, so a branch not taken pays
    // it and moves on by four words. A taken one pays for its target instead: just one of the two
    // paths is charged.
    BR_TESTS_FUEL(_fuel, TAKEN)
L_br_table: {
    // The table holds n + 1 distances from word 3 on, the last being the default. An index of n or
    // more picks that one: with n = 4, index 2 reads word 5 and index 9 reads word 7. The index is
    // unsigned, so a negative one also ends at the default.
    uint32_t i = uint32_t(S(1));
    uint32_t n = pc[2];
    pc += int32_t(pc[3 + (i < n ? i : n)]);
    NEXT();
}
    // Metered, a table's target most often starts its segment with a
    // charge: a `fuel` op, or in a dispatch loop whose head each way back
    // took a copy of, a `fuel_epoch`. Charged here and landed past, it
    // saves a dispatch, and the case's first op is reached from the table's
    // own jump, which predicts it far better than the charge's shared one.
    // Falling through to the `fuel` charge keeps a taken jump out of the
    // path that bytecode dispatch loops run.
#define CHARGE_TABLE_TARGET()                                                 \
    do {                                                                      \
        if (*pc != uint32_t(Op::fuel)) [[unlikely]] {                         \
            if (*pc != uint32_t(Op::fuel_epoch)) NEXT();                      \
            fuel -= pc[1];                                                    \
            if (fuel < 0) goto fuel_epoch_slow;                               \
            pc += 2;                                                          \
            NEXT();                                                           \
        }                                                                     \
        CHARGE(pc[1]);                                                        \
        pc += 2;                                                              \
        NEXT();                                                               \
    } while (0)
// Chooses its target as br_table does, then pays the charge found there. The target may start with
// another op altogether, which is then dispatched with nothing charged.
L_br_table_fuel: {
    uint32_t i = uint32_t(S(1));
    uint32_t n = pc[2];
    pc += int32_t(pc[3 + (i < n ? i : n)]);
    CHARGE_TABLE_TARGET();
}
// Charges a stretch of code up front, before its first op runs. It looks at no epoch, yet when the
// slice runs out CHARGE leaves fuel at -1, so the next loop head does.
L_fuel:
    CHARGE(pc[1]);
    pc += 2;
    NEXT();
// The op at a loop head or a function's start: two words, the op and its charge. BACK_EDGE and
// callee_head do the same work without dispatching it, and rely on this layout.
L_fuel_epoch:
    fuel -= pc[1];
    if (fuel < 0) goto fuel_epoch_slow;
    pc += 2;
    NEXT();
// Entered with pc on a fuel_epoch op whose charge is already taken from `fuel`, so nothing here
// charges again. After LOAD_FUEL took 100 units, a head that charges 8 arrives with -9, and adding
// the 101 held back gives 92, the exact remainder. Only a sum below zero is out of fuel; spending
// the last unit is allowed.
fuel_epoch_slow:
    // Out of the slice (or of fuel without epochs): refill from the fuel
    // held back, then look at the epoch.
    fuel += fuel_held;
    if (fuel < 0) goto out_of_fuel;
    // Splits the fuel anew: at most one slice stays in `fuel`, the rest is held. Were the slice
    // 1000, 2500 would become 1000 and 1500. Without slicing nothing is held, so the count runs
    // down in one piece.
    fuel_held = sliced && fuel > kFuelSlice ? fuel - kFuelSlice : 0;
    fuel -= fuel_held;
    // Written to the landing before guest code goes on, or a later fault would report fuel from
    // the old split.
    land.fuel_held = fuel_held;
    // Comes after the refill, so the fuel is whole and non-negative if the callback is asked. The
    // epoch is a relaxed load, so a change made by another thread is seen at some later head, not
    // at an exact point.
    if (int64_t(epoch.load(std::memory_order_relaxed)) > epoch_limit) goto deadline_reached;
    pc += 2;
    NEXT();
// The one-word form for code that watches the epoch without metering fuel here.
L_epoch:
    if (int64_t(epoch.load(std::memory_order_relaxed)) > epoch_limit) goto deadline_reached;
    pc += 1;
    NEXT();
// Both parts are set to zero because do_trap writes their sum to the store as an unsigned number,
// in which a small negative rest would turn into a huge amount of fuel.
out_of_fuel:
    fuel = 0;
    fuel_held = 0;
    TRAP(TrapKind::OutOfFuel);
// pc is still on the fuel_epoch or epoch op that found the deadline, and a fuel_epoch's charge is
// already paid.
deadline_reached:
    // The result lives in its own block: an indirect goto may not leave the
    // scope of a variable with a destructor.
    {
        // The callback gets the store, so the store must hold the exact fuel before it runs.
        s.fuel = uint64_t(fuel + fuel_held);
        const GuestPoint here{land.entry, pc, rp, rec_base, false};
        // Makes the guest's position known while the callback runs, so Store::backtrace() called
        // from it has frames to show. The former point is put back afterwards, as this run may
        // itself be nested in an outer one.
        const GuestPoint* outer = std::exchange(s.guest_point, &here);
        auto r = reached_deadline(store, s);
        s.guest_point = outer;
        // The callback may have set the fuel: the guest runs on exactly that.
        LOAD_FUEL();
        // An interrupt comes this way too: it is an error that already has its trap kind, which
        // trap_error() keeps.
        if (!r) host_error = std::move(r.error());
    }
    if (host_error) goto do_trap;
    // The callback's answer has moved the deadline. With the old limit, the next head would stop
    // here again.
    epoch_limit = s.last_epoch();
    // Steps over the op that brought it here, one word for epoch and two for fuel_epoch, so that
    // the op is not charged or tested a second time.
    pc += *pc == uint32_t(Op::epoch) ? 1 : 2;
    NEXT();

    // Enters guest function `callee` with its frame at `nfp`; the caller
    // continues at `pc`. Most functions write every local before reading it
    // and name no constant; GCC turns a zeroing loop into a call to memset,
    // which costs more than the few stores the others need.
    // `cross` says whether the callee may belong to another instance.
#define GUEST_CALL(cross)                                                     \
    do {                                                                      \
        const CompiledFunc* ncf = callee->code;                               \
        if (nfp + ncf->frame_size + kStackSpare >                             \
            reinterpret_cast<uint64_t*>(rp - 1))                              \
            TRAP(TrapKind::StackOverflow);                                    \
        bool other = (cross) && callee->instance != inst;                     \
        *--rp = CallRecord{uintptr_t(pc) | other, fp, callee};                \
        /* A few locals take four stores whatever their number: past them   \
           lie constants, copied next, and slots written before read, or    \
           the frame's spare slots. */                                      \
        if (uint32_t nz = ncf->num_zeroed; nz != 0) [[unlikely]] {            \
            uint64_t* z = nfp + ncf->num_params;                              \
            if (nz <= 4) [[likely]]                                           \
                z[0] = z[1] = z[2] = z[3] = 0;                                \
            else                                                              \
                std::fill_n(z, nz, 0);                                        \
        }                                                                     \
        if (!ncf->consts.empty()) [[unlikely]]                                \
            std::copy(ncf->consts.begin(), ncf->consts.end(),                 \
                      nfp + ncf->num_locals);                                 \
        fp = nfp;                                                             \
        pc = ncf->code.data();                                                \
        /* Tested from the record just written: a flag would be spilled. */   \
        if ((cross) && (rp->ret & 1)) [[unlikely]] {                          \
            inst = callee->instance;                                          \
            RELOAD();                                                         \
        }                                                                     \
    } while (0)
L_call:
    // The caller has already laid the arguments out in its own frame, from the slot that word 2
    // names. The callee's frame starts there, so they become its first slots without a copy.
    callee = inst->funcs[pc[1]];
    nfp = fp + pc[2];
    // Moved before the call, because pc is what the call record keeps as the return address.
    pc += 3;
    goto do_call;
L_call_fuel:
    callee = inst->funcs[pc[1]];
    nfp = fp + pc[2];
    pc += 3;
    // A host function has no guest code whose head could be charged, so it takes the shared path.
    // A guest callee is entered right here and then pays for its first op at callee_head.
    if (callee->host) goto do_call;
    GUEST_CALL(true);
    goto callee_head;
L_call_local:
    // For a callee that is a guest function of the same instance: neither is tested here, so code
    // may hold this op only where both are known. It saves the comparison and any reload on entry,
    // and the record's low bit stays 0, so the return reloads nothing either.
    callee = inst->funcs[pc[1]];
    nfp = fp + pc[2];
    pc += 3;
    GUEST_CALL(false);
    NEXT();
// The same direct entry as call_local, followed by the charge of the callee's head.
L_call_local_fuel:
    callee = inst->funcs[pc[1]];
    nfp = fp + pc[2];
    pc += 3;
    GUEST_CALL(false);
    goto callee_head;
    // The caller runs the function it calls: its record names it already,
    // and its code, frame size and parameters are the call's constants.
#define SELF_CALL(width)                                                      \
    do {                                                                      \
        const uint32_t* entry = pc - pc[3];                                   \
        nfp = fp + pc[2];                                                     \
        uint32_t size = pc[4], params = pc[5];                                \
        pc += (width);                                                        \
        if (nfp + size + kStackSpare > reinterpret_cast<uint64_t*>(rp - 1))   \
            TRAP(TrapKind::StackOverflow);                                    \
        const FuncInst* self = RUNNING_FUNC();                                \
        *--rp = CallRecord{uintptr_t(pc), fp, self};                          \
        uint64_t* z = nfp + params;                                           \
        z[0] = z[1] = z[2] = z[3] = 0;                                        \
        fp = nfp;                                                             \
        pc = entry;                                                           \
    } while (0)
// Everything the call needs stands in its operands: the new frame in word 2, the distance back to
// the function's start in word 3, the frame size in word 4 and the parameter slots in word 5.
// Unlike GUEST_CALL it copies no constants and clears exactly four slots after the parameters, so
// it suits only a function for which that is enough.
L_call_self:
    SELF_CALL(6);
    NEXT();
L_call_self_add_imm:
    // Word 2 names both this destination and the start of the new frame, so the sum lands in the
    // callee's first parameter. It has to be written before SELF_CALL, which moves fp and pc. The
    // two extra operands make the op 8 words long instead of 6.
    S(2) = uint32_t(S(6) + pc[7]);
    SELF_CALL(8);
    NEXT();
// As call_self_add_imm, but the function's head is charged on the way in.
L_call_self_add_imm_fuel:
    S(2) = uint32_t(S(6) + pc[7]);
    SELF_CALL(8);
    goto callee_head;
L_call_self_fuel:
    SELF_CALL(6);
// Pays for a callee's first op when that is a fuel_epoch, and lands past it, which saves a
// dispatch on each call. Any other first op is run as usual. When the count runs out, pc is on
// that head, as the slow path expects.
callee_head:
    if (*pc != uint32_t(Op::fuel_epoch)) NEXT();
    fuel -= pc[1];
    if (fuel < 0) [[unlikely]] goto fuel_epoch_slow;
    pc += 2;
    NEXT();
// Calls through a table. The operands are the expected type, the table, the slot with the index
// and the start of the callee's frame.
L_call_indirect: {
    const TableInst* t = inst->tables[pc[2]];
    uint32_t i = uint32_t(S(3));
    // The three tests go in this order because each makes the next one possible: the element is
    // read only inside the table, and its type only when the element is not null.
    if (i >= t->elems.size()) TRAP(TrapKind::TableOutOfBounds);
    callee = reinterpret_cast<const FuncInst*>(t->elems[i]);
    if (!callee) TRAP(TrapKind::UninitializedElement);
    const FuncType& want = inst->module->info.types[pc[1]];
    // Equal addresses settle it quickly when the callee's type is the very entry of this module's
    // type list. A function from another module has a type object elsewhere, so the contents are
    // compared before the call is refused.
    if (callee->type != &want && *callee->type != want) TRAP(TrapKind::IndirectCallTypeMismatch);
    // Set only after the tests, and pc moves later still, so a failed test is reported at the call
    // op.
    nfp = fp + pc[4];
    pc += 5;
    goto do_call;
}
// Shared by calls whose target may be a host function or belong to another instance. It expects
// callee and nfp set and pc past the call op.
do_call:
    if (callee->host) {
        // The host result lives in its own block: an indirect goto may not leave
        // the scope of a variable with a destructor.
        {
            // The host may read or change the fuel through the store, so the whole of it is handed
            // over, the part held back included.
            s.fuel = uint64_t(fuel + fuel_held);
            // Saved because a host function can call into the guest again, and that inner call
            // needs marks of its own. Both are put back whether the host succeeds or fails.
            uint64_t* saved_top = s.stack_top;
            CallRecord* saved_rec = s.record_top;
            // Tells a nested invoke() where free slots begin. The arguments and the results share
            // the slots from nfp on, so the longer list counts: 3 argument slots and 1 result slot
            // put the mark at nfp + 4. A lower mark would let the nested frame overwrite values
            // that this call still needs.
            s.stack_top = nfp + std::max(slot_count(callee->type->params), slot_count(callee->type->results)) + 1;
            // The lowest record now in use, as records grow down.
            s.record_top = rp;
            // The last field is true because pc already lies past the call op; the backtrace steps
            // back one word to name the call.
            const GuestPoint here{land.entry, pc, rp, rec_base, true};
            const GuestPoint* outer = std::exchange(s.guest_point, &here);
            // A fault while the host runs is the host's own.
            land.trap.lo = land.trap.hi = nullptr;
            // On success the results now stand from nfp on, the same slots that a guest callee
            // would leave them in, so the caller's code need not know which kind it called.
            auto r = call_host(store, callee, inst, nfp);
            s.stack_top = saved_top;
            s.record_top = saved_rec;
            s.guest_point = outer;
            // What the host did to the store takes effect here: fuel, deadline, and memory or
            // instance state are all read anew before the guest goes on. RELOAD also restores the
            // landing's fault range, cleared for the time of the call.
            LOAD_FUEL();
            epoch_limit = s.last_epoch();
            RELOAD();
            if (!r) host_error = std::move(r.error());
        }
        // Tested after the marks and caches are back in place, so do_trap writes the true fuel and
        // builds the backtrace from the guest's own records.
        if (host_error) goto do_trap;
        // pc already points to the op after the call, and no frame was opened, so the caller
        // simply goes on.
        NEXT();
    }
    GUEST_CALL(true);
    NEXT();
    // Inline in each op that returns: a dispatch of its own predicts better.
#define RETURN()                                                              \
    do {                                                                      \
        if (rp == rec_base) goto leave;                                       \
        uintptr_t ret = rp->ret;                                              \
        fp = rp->fp;                                                          \
        ++rp;                                                                 \
        pc = reinterpret_cast<const uint32_t*>(ret & ~uintptr_t(1));          \
        if (ret & 1) [[unlikely]] goto other_instance;                        \
        NEXT();                                                               \
    } while (0)
// Nothing is copied on a return: the results already stand at the start of the callee's frame,
// which lies inside the caller's. The code is made of 4-byte words, so the low bit of a return
// address is free, and GUEST_CALL uses it to mark a call into another instance.
L_ret:
    RETURN();
// RETURN has already dropped the callee's record, so RUNNING_FUNC names the caller here, and its
// instance is the one to go back to.
other_instance:
    inst = RUNNING_FUNC()->instance;
    RELOAD();
    NEXT();
// The entry function has returned. Its results stay at the start of its frame, where invoke()
// reads them, and the exact fuel goes back to the store.
leave:
    s.fuel = uint64_t(fuel + fuel_held);
    return {};

L_copy:
    S(1) = S(2);
    pc += 3;
    NEXT();
// Two copies in order, not at once: if slot S(4) is the one S(1) names, the second copy takes the
// value just written. The op stands for two copies in sequence and would be wrong for a swap.
L_copy2:
    S(1) = S(2);
    S(3) = S(4);
    pc += 5;
    NEXT();
// The 32-bit word is zero-extended, so a constant -1 is stored as 0x00000000FFFFFFFF.
L_const32:
    S(1) = pc[2];
    pc += 3;
    NEXT();
// The low half comes first: the words 0x89ABCDEF and 0x01234567 give 0x0123456789ABCDEF.
L_const64:
    S(1) = uint64_t(pc[2]) | (uint64_t(pc[3]) << 32);
    pc += 4;
    NEXT();
// Wasm's select evaluates both values beforehand, so this op only picks one. Both are read before
// the write, as the destination may be one of the operand slots.
L_select: {
    uint64_t a = S(3), b = S(4);
    S(1) = uint32_t(S(2)) ? a : b;
    pc += 5;
    NEXT();
}
// The table holds pointers to globals, so a write through it is seen by whoever else holds the
// same GlobalInst.
L_global_get:
    S(1) = globals[pc[2]]->value;
    pc += 3;
    NEXT();
L_global_set:
    globals[pc[1]]->value = S(2);
    pc += 3;
    NEXT();

    // v128 ops: their second slot follows the one they name. Each reads
    // all it reads before it writes, as operands and results may overlap,
    // and writes all 16 bytes at once: a v128 stored in halves and loaded
    // whole by the next op would wait for both stores.
#define S2(i) fp[pc[i] + 1]
L_copy128:
    simd::put(&S(1), simd::get<simd::u64v>(&S(2)));
    pc += 3;
    NEXT();
// Chooses the address first and loads once, so the 16 bytes move whole and only the chosen operand
// is read.
L_select128:
    simd::put(&S(1), simd::get<simd::u64v>(uint32_t(S(2)) ? &S(3) : &S(4)));
    pc += 5;
    NEXT();
L_global_get128:
    simd::put(&S(1), simd::u64v{globals[pc[2]]->value, globals[pc[2]]->value_hi});
    pc += 3;
    NEXT();
// A global keeps its two halves in separate fields, so this op takes the operand apart into value
// and value_hi.
L_global_set128:
    globals[pc[1]]->value = S(2), globals[pc[1]]->value_hi = S2(2);
    pc += 3;
    NEXT();
// One handler serves many operations: word 3 tells simd::unary which. The frequent ones have
// handlers of their own further down and save that second choice.
L_v_unary:
    simd::unary(pc[3], &S(1), &S(2));
    pc += 4;
    NEXT();
// As v_unary with two operands, so the operation's number moves to word 4.
L_v_binary:
    simd::binary(pc[4], &S(1), &S(2), &S(3));
    pc += 5;
    NEXT();
L_v128_bitselect:
    simd::bitselect(&S(1), &S(2), &S(3), &S(4));
    pc += 5;
    NEXT();
// Turns a vector into a scalar, so it writes one slot and not two.
L_v_test:
    S(1) = simd::test(pc[3], &S(2));
    pc += 4;
    NEXT();
L_v_shift:
    simd::shift(pc[4], &S(1), &S(2), uint32_t(S(3)));
    pc += 5;
    NEXT();
// The lane choice is part of the code: the four words from pc + 4 are passed as they stand, which
// makes the op 8 words long.
L_v_shuffle:
    simd::shuffle(&S(1), &S(2), &S(3), pc + 4);
    pc += 8;
    NEXT();
    // Checked in software on every memory: the guard pages' fault handler
    // knows only the scalar accesses.
L_v_load:
    // The address is cut to 32 bits and the offset added in 64, so the sum cannot wrap back into
    // the memory: 0xFFFFFFF0 plus an offset of 0x20 is 0x100000010 and fails the check. simd::load
    // reports that by returning false.
    if (!simd::load(pc[4], &S(1), mem, mem_size, uint64_t(uint32_t(S(2))) + pc[3]))
        TRAP(TrapKind::MemoryOutOfBounds);
    pc += 5;
    NEXT();
// Changes its slot in place, so the op needs only one operand.
L_canon_f32x4:
    simd::canon_f32x4(&S(1));
    pc += 2;
    NEXT();
L_canon_f64x2:
    simd::canon_f64x2(&S(1));
    pc += 2;
    NEXT();
    // Whole v128s to and from memory: `ADDRESS` is the effective address.
#define V128_ACCESS(name, ADDRESS, to, from, width)                           \
    L_##name: {                                                               \
        const uint64_t at = (ADDRESS);                                        \
        if (at + 16 > mem_size) TRAP(TrapKind::MemoryOutOfBounds);            \
        std::memcpy((to), (from), 16);                                        \
        pc += (width);                                                        \
        NEXT();                                                               \
    }
    // The end of the access is tested, not just its start: with a memory of 65536 bytes, address
    // 65520 is the last one that works. The _add forms first add their constant with a 32-bit
    // wrap, as a separate i32.add would have done, and only then the offset, which does not wrap.
    V128_ACCESS(v128_load, uint64_t(uint32_t(S(2))) + pc[3], &S(1), mem + at, 4)
    V128_ACCESS(v128_load_add, uint64_t(uint32_t(S(2) + pc[4])) + pc[3], &S(1), mem + at, 5)
    V128_ACCESS(v_store, uint64_t(uint32_t(S(1))) + pc[3], mem + at, &S(2), 4)
    V128_ACCESS(v128_store_add, uint64_t(uint32_t(S(1) + pc[4])) + pc[3], mem + at, &S(2), 5)
#undef V128_ACCESS
    // A lane read straight from the slots' bytes.
#define V_EXTRACT(name, T, cast)                                              \
    L_##name: {                                                               \
        T x;                                                                  \
        std::memcpy(&x, reinterpret_cast<const uint8_t*>(&S(2)) + (pc[3] * sizeof(T) & 15), sizeof(T)); \
        S(1) = cast(x);                                                       \
        pc += 4;                                                              \
        NEXT();                                                               \
    }
    V_EXTRACT(v_extract_8s, int8_t, uint32_t)
    V_EXTRACT(v_extract_8u, uint8_t, uint32_t)
    V_EXTRACT(v_extract_16s, int16_t, uint32_t)
    V_EXTRACT(v_extract_16u, uint16_t, uint32_t)
    V_EXTRACT(v_extract_32, uint32_t, uint32_t)
    V_EXTRACT(v_extract_64, uint64_t, uint64_t)
#undef V_EXTRACT
    // Lane `k` (operand `i + 1`) of the v128 of 32-bit offsets at operand
    // `i`, plus the slot at operand `i + 2`, wrapped as i32.add wraps.
#define LANE_SUM(i)                                                           \
    ({                                                                        \
        uint32_t x_;                                                          \
        std::memcpy(&x_, reinterpret_cast<const uint8_t*>(&S(i)) + (pc[(i) + 1] * 4 & 15), 4); \
        uint32_t(x_ + S((i) + 2));                                            \
    })
L_v_extract_32_add:
    // Operand 2 names the vector, 3 the lane and 4 the slot added to it. Lane 3 lies at byte 12;
    // the mask with 15 keeps the place inside the 16 bytes.
    S(1) = LANE_SUM(2);
    pc += 5;
    NEXT();
// Joins a lane extract, an add and a load. The sum of lane and slot wraps at 32 bits, then the
// offset in word 5 is added in 64 bits, and word 6 says which kind of load.
L_v_load_at:
    if (!simd::load(pc[6], &S(1), mem, mem_size, uint64_t(LANE_SUM(2)) + pc[5])) TRAP(TrapKind::MemoryOutOfBounds);
    pc += 7;
    NEXT();
// Reads the source vector whole, changes one lane in that copy and writes all 16 bytes, so the
// destination may be the source itself.
#define V_REPLACE(name, V, T, n)                                              \
    L_##name:                                                                 \
    simd::put(&S(1), simd::with_lane(simd::get<simd::V>(&S(2)), simd::kLanes##n, pc[4], T(S(3)))); \
    pc += 5;                                                                  \
    NEXT();
    // The four lane widths differ only in the vector type and in the cast, which takes the low
    // bits of the scalar slot: 0x1FF put into an 8-bit lane becomes 0xFF.
    V_REPLACE(v_replace_8, u8v, uint8_t, 8)
    V_REPLACE(v_replace_16, u16v, uint16_t, 16)
    V_REPLACE(v_replace_32, u32v, uint32_t, 32)
    V_REPLACE(v_replace_64, u64v, uint64_t, 64)
#undef V_REPLACE
#define V_SPLAT(name, V, T)                                                   \
    L_##name:                                                                 \
    simd::put(&S(1), simd::V{} + T(S(2)));                                    \
    pc += 3;                                                                  \
    NEXT();
    V_SPLAT(v_splat_8, u8v, uint8_t)
    V_SPLAT(v_splat_16, u16v, uint16_t)
    V_SPLAT(v_splat_32, u32v, uint32_t)
    V_SPLAT(v_splat_64, u64v, uint64_t)
#undef V_SPLAT
#define V_BINARY(name, V, op)                                                 \
    L_##name: {                                                               \
        simd::V a = simd::get<simd::V>(&S(2)), b = simd::get<simd::V>(&S(3)); \
        simd::put(&S(1), op);                                                 \
        pc += 4;                                                              \
        NEXT();                                                               \
    }
    V_BINARY(i8x16_add, u8v, a + b)
    V_BINARY(i8x16_sub, u8v, a - b)
    V_BINARY(i16x8_add, u16v, a + b)
    V_BINARY(i16x8_sub, u16v, a - b)
    V_BINARY(i16x8_mul, u16v, a * b)
    V_BINARY(i32x4_add, u32v, a + b)
    V_BINARY(i32x4_sub, u32v, a - b)
    V_BINARY(i32x4_mul, u32v, a * b)
    V_BINARY(i64x2_add, u64v, a + b)
    V_BINARY(i64x2_sub, u64v, a - b)
    V_BINARY(f32x4_add, f32v, a + b)
    V_BINARY(f32x4_sub, f32v, a - b)
    V_BINARY(f32x4_mul, f32v, a * b)
    V_BINARY(f64x2_add, f64v, a + b)
    V_BINARY(f64x2_sub, f64v, a - b)
    V_BINARY(f64x2_mul, f64v, a * b)
    V_BINARY(v128_and, u64v, a & b)
    V_BINARY(v128_or, u64v, a | b)
    V_BINARY(v128_xor, u64v, a ^ b)
    V_BINARY(v128_andnot, u64v, a & ~b)
#undef V_BINARY
#define V_SHIFT(name, V, op)                                                  \
    L_##name: {                                                               \
        simd::V a = simd::get<simd::V>(&S(2));                                \
        const uint32_t n = uint32_t(S(3)) & 31;                               \
        simd::put(&S(1), op);                                                 \
        pc += 4;                                                              \
        NEXT();                                                               \
    }
    V_SHIFT(i32x4_shl, u32v, a << n)
    V_SHIFT(i32x4_shr_s, i32v, a >> n)
    V_SHIFT(i32x4_shr_u, u32v, a >> n)
#undef V_SHIFT
    // A lane's bytes go to or come from memory as they lie in the v128.
#define V_LOAD_LANE(name, V, T, n, ADDRESS, lane, width)                      \
    L_##name: {                                                               \
        const uint64_t at = (ADDRESS);                                        \
        if (at + sizeof(T) > mem_size) TRAP(TrapKind::MemoryOutOfBounds);     \
        T x;                                                                  \
        std::memcpy(&x, mem + at, sizeof x);                                  \
        simd::put(&S(1), simd::with_lane(simd::get<simd::V>(&S(2)), simd::kLanes##n, pc[lane], x)); \
        pc += (width);                                                        \
        NEXT();                                                               \
    }
#define V_LANE(n, V, T)                                                       \
    V_LOAD_LANE(v_load##n##_lane, V, T, n, uint64_t(uint32_t(S(3))) + pc[4], 5, 6) \
    V_LOAD_LANE(v_load##n##_lane_at, V, T, n, uint64_t(LANE_SUM(3)) + pc[6], 7, 8) \
    L_v_store##n##_lane : {                                                   \
        const uint64_t at = uint64_t(uint32_t(S(1))) + pc[3];                 \
        if (at + (n) / 8 > mem_size) TRAP(TrapKind::MemoryOutOfBounds);       \
        const uint64_t v[2] = {S(2), S2(2)};                                  \
        std::memcpy(mem + at, reinterpret_cast<const uint8_t*>(v) + (pc[4] * ((n) / 8) & 15), (n) / 8); \
        pc += 5;                                                              \
        NEXT();                                                               \
    }
    V_LANE(8, u8v, uint8_t)
    V_LANE(16, u16v, uint16_t)
    V_LANE(32, u32v, uint32_t)
    V_LANE(64, u64v, uint64_t)
#undef V_LANE
#undef V_LOAD_LANE
#undef LANE_SUM
#undef S2

// Each access twice: `L_` checks the bounds in software, `G_` (guarded)
// lets an address past the size fault, and execute() reports the trap at the
// pc the access left for the handler.
#define CHECKED(ea, n) \
    if ((ea) + (n) > mem_size) TRAP(TrapKind::MemoryOutOfBounds)
#define GUARDED(ea, n) (void)0
// Loads leave the value extended to 64 bits as the wasm load does.
#define L_LOAD(T, AT, wide, ea, insn)                                         \
    do {                                                                      \
        T v;                                                                  \
        std::memcpy(&v, mem + ea, sizeof(T));                                 \
        wide = std::is_signed_v<T> ? uint64_t(int64_t(v)) : uint64_t(v);      \
    } while (0)
#define L_STORE(T, AT, v, ea, insn) std::memcpy(mem + ea, &v, sizeof(T))
#if FAULT_REGISTERS
    using Byte = uint8_t;
    using Half [[gnu::may_alias]] = uint16_t;
    using Word [[gnu::may_alias]] = uint32_t;
    using Dword [[gnu::may_alias]] = uint64_t;
// The register variables tie pc, rp and fuel to the registers that execute() reads back after a
// fault, so the names here, the PINNED ones and the landing's must stay in step. `volatile` keeps
// the access even when its value is never used, since a load out of bounds has to trap anyway.
// fuel_held has no register, so it is in the landing beforehand.
#define G_LOAD(T, AT, wide, ea, insn)                                         \
    do {                                                                      \
        register const uint32_t* at_pc asm("r10") = pc;                       \
        register CallRecord* at_rp asm("rbx") = rp;                           \
        register int64_t at_fuel asm("r13") = fuel;                           \
        asm volatile(insn : [v] "=r"(wide)                                    \
                     : [m] "m"(*reinterpret_cast<const AT*>(mem + ea)),       \
                       "r"(at_pc), "r"(at_rp), "r"(at_fuel));                 \
    } while (0)
// The stored value goes through a register as well, so the one instruction is the only access that
// can fault, and at that moment nothing of the store op has taken effect.
#define G_STORE(T, AT, v, ea, insn)                                           \
    do {                                                                      \
        register const uint32_t* at_pc asm("r10") = pc;                       \
        register CallRecord* at_rp asm("rbx") = rp;                           \
        register int64_t at_fuel asm("r13") = fuel;                           \
        asm volatile(insn : [m] "=m"(*reinterpret_cast<AT*>(mem + ea))        \
                     : [v] "r"(v), "r"(at_pc), "r"(at_rp), "r"(at_fuel));     \
    } while (0)
#else
// Without the saved registers, each guarded access first writes pc, rp and fuel to the landing.
// They have to be there before the access: once it faults, this code never goes on.
#define G_LOAD(T, AT, wide, ea, insn)                                         \
    do {                                                                      \
        land.pc = pc;                                                         \
        land.rp = rp;                                                         \
        land.fuel = fuel;                                                     \
        L_LOAD(T, AT, wide, ea, insn);                                        \
    } while (0)
// The same order as for the load: the landing first, then the access that may fault.
#define G_STORE(T, AT, v, ea, insn)                                           \
    do {                                                                      \
        land.pc = pc;                                                         \
        land.rp = rp;                                                         \
        land.fuel = fuel;                                                     \
        L_STORE(T, AT, v, ea, insn);                                          \
    } while (0)
#endif
// `_add` forms first add their constant with the 32-bit wrap of i32.add.
#define PLAIN_ADDRESS(i) uint32_t(S(i))
// A slot of 0xFFFFFFFC with a constant of 8 gives address 4, not one past 4 GiB. The constant
// takes word 4, so these ops are one word longer than the plain ones.
#define ADDED_ADDRESS(i) uint32_t(S(i) + pc[4])
// The asm forms extend as the wasm load does and leave all 64 bits set.
#define LOAD(P, CHECK, ADDRESS, name, T, AT, insn, width)                     \
    P##_##name : {                                                            \
        uint64_t ea = uint64_t(ADDRESS(2)) + pc[3];                           \
        CHECK(ea, sizeof(T));                                                 \
        uint64_t wide;                                                        \
        P##_LOAD(T, AT, wide, ea, insn);                                      \
        S(1) = wide;                                                          \
        pc += (width);                                                        \
        NEXT();                                                               \
    }
// Cuts the slot to the width of the access, so a one-byte store of 0x1234 writes 0x34. The address
// operand comes first here, as there is no result slot.
#define STORE(P, CHECK, ADDRESS, name, T, AT, insn, width)                    \
    P##_##name : {                                                            \
        uint64_t ea = uint64_t(ADDRESS(1)) + pc[3];                           \
        CHECK(ea, sizeof(T));                                                 \
        T v = T(S(2));                                                        \
        P##_STORE(T, AT, v, ea, insn);                                        \
        pc += (width);                                                        \
        NEXT();                                                               \
    }
// Lists each plain access once, for any prefix, address form and op length. The C++ type serves
// the software path and the instruction the guarded one, so the two must extend alike: 0x80 loaded
// signed fills the slot with 0xFFFFFFFFFFFFFF80 both ways. The zero-extending forms write a 32-bit
// register, which on x86-64 clears its upper half.
#define ACCESSES_(P, CHECK, ADDRESS, S_, W)                                                       \
    LOAD(P, CHECK, ADDRESS, load8_s##S_, int8_t, Byte, "movsbq %[m], %q[v]", W)                   \
    LOAD(P, CHECK, ADDRESS, load8_u##S_, uint8_t, Byte, "movzbl %[m], %k[v]", W)                  \
    LOAD(P, CHECK, ADDRESS, load16_s##S_, int16_t, Half, "movswq %[m], %q[v]", W)                 \
    LOAD(P, CHECK, ADDRESS, load16_u##S_, uint16_t, Half, "movzwl %[m], %k[v]", W)                \
    LOAD(P, CHECK, ADDRESS, load32_s##S_, int32_t, Word, "movslq %[m], %q[v]", W)                 \
    LOAD(P, CHECK, ADDRESS, load32_u##S_, uint32_t, Word, "movl %[m], %k[v]", W)                  \
    LOAD(P, CHECK, ADDRESS, load64##S_, uint64_t, Dword, "movq %[m], %q[v]", W)                   \
    STORE(P, CHECK, ADDRESS, store8##S_, uint8_t, Byte, "movb %b[v], %[m]", W)                    \
    STORE(P, CHECK, ADDRESS, store16##S_, uint16_t, Half, "movw %w[v], %[m]", W)                  \
    STORE(P, CHECK, ADDRESS, store32##S_, uint32_t, Word, "movl %k[v], %[m]", W)                  \
    STORE(P, CHECK, ADDRESS, store64##S_, uint64_t, Dword, "movq %q[v], %[m]", W)
// An index scaled by a shift, plus a constant, all wrapping at 32 bits: index 3, shift 2 and
// constant 16 give 28. The static offset in word 3 is added afterwards without a wrap.
#define SHIFTED_ADDRESS(i) uint32_t((uint32_t(S(i)) << (pc[5] & 31)) + pc[4])
// A br_table on a word so loaded: the index slot, the offset, the constant
// and the shift, then the table.
#define TABLE_LOAD_JUMP(P, CHECK)                                             \
    do {                                                                      \
        uint64_t ea = uint64_t(uint32_t((uint32_t(S(1)) << (pc[4] & 31)) + pc[3])) + pc[2]; \
        CHECK(ea, 4);                                                         \
        uint64_t wide;                                                        \
        P##_LOAD(uint32_t, Word, wide, ea, "movl %[m], %k[v]");               \
        uint32_t i = uint32_t(wide);                                          \
        uint32_t n = pc[5];                                                   \
        if (i > n) [[unlikely]] i = n;                                        \
        pc += int32_t(pc[6 + i]);                                             \
    } while (0)
// Loads a word and uses it at once as a table index. An index above n falls back to entry n, the
// default, and the table starts at word 6. The distance is added to the op's own address, so the
// load must come before pc moves. The _fuel form also pays the target's charge.
#define TABLE_LOAD(P, CHECK)                                                  \
    P##_br_table_load : {                                                     \
        TABLE_LOAD_JUMP(P, CHECK);                                            \
        NEXT();                                                               \
    }                                                                         \
    P##_br_table_load_fuel : {                                                \
        TABLE_LOAD_JUMP(P, CHECK);                                            \
        CHARGE_TABLE_TARGET();                                                \
    }
// `_idx` forms: a base slot plus an index slot shifted, plus a constant.
#define INDEXED_ADDRESS(i) uint32_t(S(i) + (uint32_t(S((i) + 1)) << (pc[6] & 31)) + pc[5])
// Operands: result, base slot, index slot, offset, constant and shift, 7 words with the op. Base
// 100, index 5, shift 2 and constant 8 give 128 before the offset is added.
#define INDEXED_LOAD(P, CHECK, name, T, AT, insn)                             \
    P##_##name : {                                                            \
        uint64_t ea = uint64_t(INDEXED_ADDRESS(2)) + pc[4];                   \
        CHECK(ea, sizeof(T));                                                 \
        uint64_t wide;                                                        \
        P##_LOAD(T, AT, wide, ea, insn);                                      \
        S(1) = wide;                                                          \
        pc += 7;                                                              \
        NEXT();                                                               \
    }
// The base and index take words 1 and 2 here, and the value word 3, so the shared address form is
// used with another starting operand.
#define INDEXED_STORE(P, CHECK, name, T, AT, insn)                            \
    P##_##name : {                                                            \
        uint64_t ea = uint64_t(INDEXED_ADDRESS(1)) + pc[4];                   \
        CHECK(ea, sizeof(T));                                                 \
        T v = T(S(3));                                                        \
        P##_STORE(T, AT, v, ea, insn);                                        \
        pc += 7;                                                              \
        NEXT();                                                               \
    }
// The access widths that have an indexed form. The offset, constant and shift stand at the same
// words in loads and stores, which lets both use one address macro.
#define INDEXED(P, CHECK)                                                     \
    INDEXED_LOAD(P, CHECK, load8_u_idx, uint8_t, Byte, "movzbl %[m], %k[v]")  \
    INDEXED_LOAD(P, CHECK, load32_u_idx, uint32_t, Word, "movl %[m], %k[v]")  \
    INDEXED_LOAD(P, CHECK, load64_idx, uint64_t, Dword, "movq %[m], %q[v]")   \
    INDEXED_STORE(P, CHECK, store8_idx, uint8_t, Byte, "movb %b[v], %[m]")    \
    INDEXED_STORE(P, CHECK, store32_idx, uint32_t, Word, "movl %k[v], %[m]")  \
    INDEXED_STORE(P, CHECK, store64_idx, uint64_t, Dword, "movq %q[v], %[m]")
// A word loaded from base + constant, added to a slot.
#define LOAD_ADD(P, CHECK)                                                    \
    P##_load32_i32_add : {                                                    \
        uint64_t ea = uint64_t(uint32_t(S(3) + pc[5])) + pc[4];               \
        CHECK(ea, 4);                                                         \
        uint64_t wide;                                                        \
        P##_LOAD(uint32_t, Word, wide, ea, "movl %[m], %k[v]");               \
        S(1) = uint32_t(S(2) + uint32_t(wide));                               \
        pc += 6;                                                              \
        NEXT();                                                               \
    }
// A byte stored as `store8_add` does, then a loop's step and test.
#define STORE_STEP_BODY_(P, CHECK, sum)                                       \
    uint64_t ea = uint64_t(ADDED_ADDRESS(1)) + pc[3];                         \
    CHECK(ea, 1);                                                             \
    {                                                                         \
        uint8_t v = uint8_t(S(2));                                            \
        P##_STORE(uint8_t, Byte, v, ea, "movb %b[v], %[m]");                  \
    }                                                                         \
    uint32_t n = (sum);                                                       \
    S(5) = n;
// A loop of this op alone (a strided fill) runs here with its operands in
// registers, when the stepped slot is the address and nothing else the op
// reads changes. Metered, each turn charges its loop head as the back edge
// would, and leaves through the head when the fuel runs short.
#define STORE_STEP_SELF_(P, CHECK, step_slot, step, cond, metered)             \
    if (pc[5] == pc[1] && pc[5] == pc[6] && pc[5] != pc[2] && (!step_slot || pc[5] != pc[7])) { \
        const uint8_t v = uint8_t(S(2));                                      \
        const uint32_t k = pc[4];                                             \
        const uint64_t offset = pc[3];                                        \
        const uint32_t by = (step);                                           \
        const uint32_t limit = pc[8];                                         \
        const uint32_t head = metered ? pc[-1] : 0;                           \
        const int shift = std::bit_width(head - 1);                           \
        for (;;) {                                                            \
            if (metered) {                                                    \
                STORE_STEP_BLOCK_(P, CHECK)                                   \
                if (!(cond)) break;                                           \
                fuel -= head;                                                 \
                if (fuel < 0) [[unlikely]] {                                  \
                    S(5) = n;                                                 \
                    pc -= 2;                                                  \
                    goto fuel_epoch_slow;                                     \
                }                                                             \
            }                                                                 \
            uint64_t at = uint64_t(uint32_t(n + k)) + offset;                 \
            CHECK(at, 1);                                                     \
            P##_STORE(uint8_t, Byte, v, at, "movb %b[v], %[m]");              \
            n += by;                                                          \
            if (!(cond)) break;                                               \
        }                                                                     \
        S(5) = n;                                                             \
        pc += 10;                                                             \
        NEXT();                                                               \
    }
// The turns that the fuel surely covers (a power of two at least the head's
// charge divides it), with their charges and no look at the fuel. They stop
// short of the limit and of a wrap of the step, where the loop's own test
// might first differ, and of a wrap of the address's add, so that a 64-bit
// count steps the address itself.
#define STORE_STEP_BLOCK_(P, CHECK)                                           \
    {                                                                         \
        const uint64_t turns = fuel < 0 ? 0 : std::min<uint64_t>(uint64_t(fuel) >> shift, 1ull << 32); \
        uint64_t end = std::min<uint64_t>(n < limit ? limit : 1ull << 32, n + by * turns); \
        const bool wraps = (uint64_t(n) + k) >> 32;                           \
        if (!wraps) end = std::min<uint64_t>(end, (1ull << 32) - k);          \
        const uint64_t base = k + offset - (wraps ? 1ull << 32 : 0);          \
        uint64_t at = n + base;                                               \
        for (const uint64_t stop = end + base; at < stop; at += by) {         \
            fuel -= head;                                                     \
            CHECK(at, 1);                                                     \
            P##_STORE(uint8_t, Byte, v, at, "movb %b[v], %[m]");              \
        }                                                                     \
        n = uint32_t(at - base);                                              \
    }
// Stores a byte, steps a counter and branches, ten words in all, the branch distance last.
// Distance 0 means that the op branches to itself, and -2 in the _loop form that only a two-word
// fuel_epoch lies before it; both may run as a tight loop. Its turns in a block are few enough for
// the fuel: a charge of 5 rounds up to 8, so 100 units allow 100 / 8 = 12 turns, which cost 60. If
// the loop's slots overlap in an unsuitable way, the normal branch is taken.
#define STORE_STEP_(P, CHECK, name, sum, cond, step_slot, step, self_cond)    \
    P##_##name : {                                                            \
        STORE_STEP_BODY_(P, CHECK, sum)                                       \
        if (!(cond)) {                                                        \
            pc += 10;                                                         \
            NEXT();                                                           \
        }                                                                     \
        if (pc[9] == 0) STORE_STEP_SELF_(P, CHECK, step_slot, step, self_cond, false)         \
        pc += int32_t(pc[9]);                                                 \
        NEXT();                                                               \
    }                                                                         \
    P##_##name##_loop : {                                                     \
        STORE_STEP_BODY_(P, CHECK, sum)                                       \
        if (!(cond)) {                                                        \
            pc += 10;                                                         \
            NEXT();                                                           \
        }                                                                     \
        if (int32_t(pc[9]) == -2) STORE_STEP_SELF_(P, CHECK, step_slot, step, self_cond, true) \
        BACK_EDGE(pc[9]);                                                     \
    }
// A scan of bytes whose loop is this op and the step of its address slot
// (a `step_imm_eq` that leaves the loop, or a `step_imm_ne` that goes on with
// it), which it branches to, runs here with its operands in registers until
// either leaves the loop.
#define LOAD_TEST_SCAN_(P, CHECK, cond)                                       \
    {                                                                         \
        const uint32_t* step = pc + int32_t(pc[6]);                           \
        const uint32_t* out = nullptr;                                        \
        if (*step == uint32_t(Op::step_imm_eq) && step + 6 == pc) out = step + int32_t(step[5]); \
        if (*step == uint32_t(Op::step_imm_ne) && step + int32_t(step[5]) == pc) out = step + 6; \
        if (out && step[1] == step[2] && step[1] == pc[2] && step[1] != pc[1]) { \
            uint32_t i = uint32_t(S(2));                                      \
            const uint32_t by = step[3], last = step[4], k = pc[4], mask = pc[5]; \
            const uint64_t offset = pc[3];                                    \
            for (;;) {                                                        \
                i += by;                                                      \
                if (i == last) {                                              \
                    S(1) = wide;                                              \
                    S(2) = i;                                                 \
                    pc = out;                                                 \
                    NEXT();                                                   \
                }                                                             \
                uint64_t at = uint64_t(uint32_t(i + k)) + offset;             \
                CHECK(at, 1);                                                 \
                P##_LOAD(uint8_t, Byte, wide, at, "movzbl %[m], %k[v]");      \
                uint32_t a = uint32_t(wide) & mask;                           \
                if (!(cond)) break;                                           \
            }                                                                 \
            S(1) = wide;                                                      \
            S(2) = i;                                                         \
            pc += 7;                                                          \
            NEXT();                                                           \
        }                                                                     \
    }
// A byte loaded as `load8_u_add` does, into `wide` and the first slot.
#define LOAD8_ADDED_(P, CHECK)                                                \
    uint64_t ea = uint64_t(ADDED_ADDRESS(2)) + pc[3];                         \
    CHECK(ea, 1);                                                             \
    uint64_t wide;                                                            \
    P##_LOAD(uint8_t, Byte, wide, ea, "movzbl %[m], %k[v]");                  \
    S(1) = wide;
// A byte loaded so, then a test of its masked bits.
#define LOAD_TEST_(P, CHECK, name, cond)                                      \
    P##_##name : {                                                            \
        LOAD8_ADDED_(P, CHECK)                                                \
        uint32_t a = uint32_t(wide) & pc[5];                                  \
        if (!(cond)) {                                                        \
            pc += 7;                                                          \
            NEXT();                                                           \
        }                                                                     \
        LOAD_TEST_SCAN_(P, CHECK, cond)                                       \
        pc += int32_t(pc[6]);                                                 \
        NEXT();                                                               \
    }
// A scan of bytes, metered, its operands and charges worked out (see
// MeteredScan): each turn charges the step's way on, then the head and the
// path its test takes, as those ops would; when the fuel left might not
// cover a turn, or the step is to leave, the step runs itself.
#define LOAD_SCAN_(P, CHECK, name, cond)                                      \
    P##_##name : {                                                            \
        LOAD8_ADDED_(P, CHECK)                                                \
        const uint32_t* head = pc + int32_t(pc[5]);                           \
        const uint32_t mask = pc[6];                                          \
        uint32_t a = uint32_t(wide) & mask;                                   \
        const int64_t again = pc[10], leave = pc[11];                         \
        if (!(cond)) {                                                        \
            if (fuel < leave) [[unlikely]] {                                  \
                pc = head;                                                    \
                NEXT();                                                       \
            }                                                                 \
            fuel -= leave;                                                    \
            pc = head + 7;                                                    \
            NEXT();                                                           \
        }                                                                     \
        if (fuel < again) [[unlikely]] {                                      \
            pc = head;                                                        \
            NEXT();                                                           \
        }                                                                     \
        fuel -= again;                                                        \
        const uint32_t by = pc[7], last = pc[8], k = pc[4];                   \
        const uint64_t offset = pc[3];                                        \
        const int64_t step = pc[12], need = step + std::max(again, leave);    \
        uint32_t i = uint32_t(S(2));                                          \
        LOAD_SCAN_BLOCKS_(cond)                                               \
        while (i + by != last && fuel >= need) {                              \
            fuel -= step;                                                     \
            i += by;                                                          \
            uint64_t at = uint64_t(uint32_t(i + k)) + offset;                 \
            CHECK(at, 1);                                                     \
            P##_LOAD(uint8_t, Byte, wide, at, "movzbl %[m], %k[v]");          \
            a = uint32_t(wide) & mask;                                        \
            if (!(cond)) {                                                    \
                fuel -= leave;                                                \
                S(1) = wide;                                                  \
                S(2) = i;                                                     \
                pc = head + 7;                                                \
                NEXT();                                                       \
            }                                                                 \
            fuel -= again;                                                    \
        }                                                                     \
        S(1) = wide;                                                          \
        S(2) = i;                                                             \
        pc += int32_t(pc[9]);                                                 \
        NEXT();                                                               \
    }
// Blocks of the turns above that can neither fault nor run short of fuel,
// charged when they end: a power of two at least a turn's charge divides the
// fuel left over the need, and the addresses stay below the memory's size,
// short of the step's last value and of a wrap of the step or of the
// address's add, so that a 64-bit count steps the address itself.
#define LOAD_SCAN_BLOCKS_(cond)                                               \
    const int64_t turn = step + again;                                        \
    const int shift = std::bit_width(uint64_t(std::max<int64_t>(turn, 1)) - 1); \
    while (by != 0 && fuel >= need) {                                         \
        const uint64_t first = uint64_t(i) + by;                              \
        const uint64_t turns = std::min<uint64_t>(uint64_t(fuel - need) >> shift, (1ull << 32) - 2) + 1; \
        uint64_t end = std::min<uint64_t>(i < last ? last : 1ull << 32, i + by * turns + 1); \
        const bool wraps = (first + k) >> 32;                                 \
        if (!wraps) end = std::min<uint64_t>(end, (1ull << 32) - k);          \
        if (first >= end) break;                                              \
        const uint64_t base = k + offset - (wraps ? 1ull << 32 : 0);          \
        const uint64_t stop = std::min<uint64_t>(end + base, mem_size);       \
        uint64_t at = first + base;                                           \
        if (at >= stop) break;                                                \
        int64_t done = 0;                                                     \
        do {                                                                  \
            wide = mem[at];                                                   \
            a = uint32_t(wide) & mask;                                        \
            if (!(cond)) {                                                    \
                fuel -= done * turn + step + leave;                           \
                S(1) = wide;                                                  \
                S(2) = uint32_t(at - base);                                   \
                pc = head + 7;                                                \
                NEXT();                                                       \
            }                                                                 \
            ++done;                                                           \
            at += by;                                                         \
        } while (at < stop);                                                  \
        fuel -= done * turn;                                                  \
        i = uint32_t(at - base - by);                                         \
    }
// A byte loaded so, then the back edge to a head whose test of it runs here.
#define LOAD_HEAD_TEST_(P, CHECK, name, cond)                                 \
    P##_##name : {                                                            \
        LOAD8_ADDED_(P, CHECK)                                                \
        const uint32_t* head = pc + int32_t(pc[5]);                           \
        /* The head's charge and its test's, on the path the test takes. */   \
        const uint32_t* test = head + 2;                                      \
        uint32_t a = uint32_t(wide) & test[2];                                \
        int64_t charge = head[1];                                             \
        const uint32_t* to = test + 5;                                        \
        if (cond) {                                                           \
            to = test + int32_t(test[3]);                                     \
            if (*to == uint32_t(Op::fuel)) charge += to[1], to += 2;          \
        } else {                                                              \
            charge += test[4];                                                \
        }                                                                     \
        /* Out of the slice, the head and its test meter one by one. */       \
        if (fuel < charge) [[unlikely]] {                                     \
            pc = head;                                                        \
            NEXT();                                                           \
        }                                                                     \
        fuel -= charge;                                                       \
        pc = to;                                                              \
        NEXT();                                                               \
    }
// Byte tests that steer loops. The loop_and forms also do the work of the head they branch to: a
// fuel_epoch of 2 words and a test of 5, hence head + 7 for the way out. The scan forms stay in a
// local loop while the fuel covers a whole turn. Their blocks round a turn's cost up to a power of
// two: with cost 12 and 100 units above the need, 100 >> 4 = 6, plus the one turn the need itself
// covers. The real cost is taken when the block ends.
#define LOAD_TESTS(P, CHECK)                                                  \
    LOAD_TEST_(P, CHECK, br_load8_u_and_z, a == 0) LOAD_TEST_(P, CHECK, br_load8_u_and_nz, a != 0) \
    LOAD_HEAD_TEST_(P, CHECK, load8_u_add_loop_and_z, a == 0)                 \
    LOAD_HEAD_TEST_(P, CHECK, load8_u_add_loop_and_nz, a != 0)                \
    LOAD_SCAN_(P, CHECK, load8_u_add_loop_and_z_scan, a == 0)                 \
    LOAD_SCAN_(P, CHECK, load8_u_add_loop_and_nz_scan, a != 0)
// The first form takes its step from a slot, the other two from the code. That is why only the
// first also requires, before it runs as a tight loop, that the stepped slot is not the step
// itself. The test is given twice, once on the operand and once on the local copy of the limit.
#define STORE_STEPS(P, CHECK)                                                                      \
    STORE_STEP_(P, CHECK, store8_step_lt_u, uint32_t(S(6) + S(7)), n < pc[8], true, S(7), n < limit) \
    STORE_STEP_(P, CHECK, store8_step_imm_lt_u, uint32_t(S(6) + pc[7]), n < pc[8], false, pc[7],    \
                n < limit)                                                                         \
    STORE_STEP_(P, CHECK, store8_step_imm_ne, uint32_t(S(6) + pc[7]), n != pc[8], false, pc[7],     \
                n != limit)
// Gathers all families of scalar memory ops, so that one line makes a complete set of handlers for
// a prefix and a way of checking. The numbers 4, 5 and 6 are the ops' lengths in words.
#define ACCESSES(P, CHECK)                                                    \
    ACCESSES_(P, CHECK, PLAIN_ADDRESS, , 4) ACCESSES_(P, CHECK, ADDED_ADDRESS, _add, 5) \
    LOAD(P, CHECK, SHIFTED_ADDRESS, load32_u_shl, uint32_t, Word, "movl %[m], %k[v]", 6) TABLE_LOAD(P, CHECK) \
    INDEXED(P, CHECK) LOAD_ADD(P, CHECK) STORE_STEPS(P, CHECK) LOAD_TESTS(P, CHECK)
    // Two sets from the same text: the `L_` handlers compare with mem_size, the `G_` ones leave
    // that to the memory's guard range. kGuarded leads to the second set and is chosen by RELOAD
    // only for a memory that is guarded.
    ACCESSES(L, CHECKED)
    ACCESSES(G, GUARDED)
#undef ACCESSES
#undef ACCESSES_
#undef STORE_STEPS
#undef STORE_STEP_
#undef STORE_STEP_BODY_
#undef STORE_STEP_SELF_
#undef STORE_STEP_BLOCK_
#undef LOAD_TESTS
#undef LOAD_TEST_
#undef LOAD_TEST_SCAN_
#undef LOAD_HEAD_TEST_
#undef LOAD8_ADDED_
#undef LOAD_SCAN_
#undef LOAD_SCAN_BLOCKS_
#undef INDEXED
#undef LOAD_ADD
#undef INDEXED_LOAD
#undef INDEXED_STORE
#undef INDEXED_ADDRESS
#undef TABLE_LOAD
#undef TABLE_LOAD_JUMP
#undef PLAIN_ADDRESS
#undef ADDED_ADDRESS
#undef SHIFTED_ADDRESS
#undef STORE
#undef LOAD
#undef GUARDED
#undef CHECKED
#undef L_LOAD
#undef L_STORE
#undef G_LOAD
#undef G_STORE

    // Its own function keeps the loop's values out of the registers that
    // this one allocates; it checks each access against the size itself.
L_f64_dot2_loop:
// Both tables share this handler, as the loop checks its accesses itself. The fuel is taken over
// before the result is looked at, so a trap reports what the loop has used. When the loop is done,
// control goes past the op's 19 words, otherwise to the target in word 18.
G_f64_dot2_loop: {
    auto exit = ops::run_dot2_loop(fp, pc, mem, mem_size, fuel);
    fuel = exit.fuel;
    if (exit.kind == ops::LoopExit::OutOfBounds) TRAP(TrapKind::MemoryOutOfBounds);
    pc = exit.kind == ops::LoopExit::Done ? pc + 19 : pc + int32_t(pc[18]);
    NEXT();
}

L_memory_size:
    // The size is reported in pages, as wasm counts it, not in bytes.
    S(1) = mem_size / kPageSize;
    pc += 2;
    NEXT();
// The store's fuel is brought up to date because grow_memory() gets the store. The local count
// goes on as it was.
L_memory_grow: {
    s.fuel = uint64_t(fuel + fuel_held);
    int64_t r = grow_memory(store, *inst->memories[0], uint32_t(S(2)));
    // The result is cut to the 32 bits of an i32, so a result of -1 reads as 0xFFFFFFFF, wasm's
    // sign that the memory did not grow.
    S(1) = uint32_t(int32_t(r));
    // The size has changed, and for an unguarded memory the base may have moved, so the cached
    // values are stale.
    RELOAD();
    pc += 3;
    NEXT();
}
L_memory_fill:
    // The bulk ops take the memory object instead of the cached base and check the whole range
    // themselves. False means out of bounds, and pc has not moved yet, so the trap is reported
    // here.
    if (!ops::memory_fill(*inst->memories[0], uint32_t(S(1)), uint8_t(S(2)), uint32_t(S(3))))
        TRAP(TrapKind::MemoryOutOfBounds);
    pc += 4;
    NEXT();
L_memory_copy:
    if (!ops::memory_copy(*inst->memories[0], uint32_t(S(1)), uint32_t(S(2)), uint32_t(S(3))))
        TRAP(TrapKind::MemoryOutOfBounds);
    pc += 4;
    NEXT();
L_memory_init:
    // Word 1 is the number of the data segment, written in the code; the other three are slots.
    if (!ops::memory_init(*inst, pc[1], uint32_t(S(2)), uint32_t(S(3)), uint32_t(S(4))))
        TRAP(TrapKind::MemoryOutOfBounds);
    pc += 5;
    NEXT();
L_data_drop:
    // Only sets a mark on the instance. The module's data is shared with other instances and
    // cannot be freed here.
    inst->data_dropped[pc[1]] = true;
    pc += 2;
    NEXT();
// The index is unsigned, so one test against the size also catches negative values. Elements are
// raw 64-bit words: a function reference is the address of its FuncInst, and null is 0.
L_table_get: {
    const TableInst* t = inst->tables[pc[2]];
    uint32_t i = uint32_t(S(3));
    if (i >= t->elems.size()) TRAP(TrapKind::TableOutOfBounds);
    S(1) = t->elems[i];
    pc += 4;
    NEXT();
}
// Stores the slot's 64 bits unchanged, so the value must already be a reference of the table's
// type; validation has seen to that before the code runs.
L_table_set: {
    TableInst* t = inst->tables[pc[1]];
    uint32_t i = uint32_t(S(2));
    if (i >= t->elems.size()) TRAP(TrapKind::TableOutOfBounds);
    t->elems[i] = S(3);
    pc += 4;
    NEXT();
}
L_table_size:
    S(1) = inst->tables[pc[2]]->elems.size();
    pc += 3;
    NEXT();
L_table_grow: {
    // Takes the fill value from word 3 and the number of new elements from word 4. No reload
    // follows, since table ops look the table up anew each time.
    int64_t r = grow_table(store, *inst->tables[pc[2]], uint32_t(S(4)), S(3));
    S(1) = uint32_t(int32_t(r));
    pc += 5;
    NEXT();
}
L_table_fill:
    if (!ops::table_fill(*inst->tables[pc[1]], uint32_t(S(2)), S(3), uint32_t(S(4))))
        TRAP(TrapKind::TableOutOfBounds);
    pc += 5;
    NEXT();
L_table_copy:
    // Words 1 and 2 are table numbers in the code, the rest slots. The two tables may be the same
    // one.
    if (!ops::table_copy(*inst->tables[pc[1]], *inst->tables[pc[2]], uint32_t(S(3)), uint32_t(S(4)),
                         uint32_t(S(5))))
        TRAP(TrapKind::TableOutOfBounds);
    pc += 6;
    NEXT();
L_table_init:
    // Gets the whole instance as well as the table, because the element segment, named by word 1,
    // belongs to the instance.
    if (!ops::table_init(*inst, pc[1], *inst->tables[pc[2]], uint32_t(S(3)), uint32_t(S(4)), uint32_t(S(5))))
        TRAP(TrapKind::TableOutOfBounds);
    pc += 6;
    NEXT();
L_elem_drop:
    // Frees this instance's copy of the list at once, as clear() alone would keep its storage. By
    // wasm's rules, a dropped segment then counts as empty.
    inst->elems[pc[1]].clear();
    inst->elems[pc[1]].shrink_to_fit();
    pc += 2;
    NEXT();
// Writes the function's address in the form that table elements have, so call_indirect can use it
// after a table_set.
L_ref_func:
    S(1) = reinterpret_cast<uint64_t>(inst->funcs[pc[2]]);
    pc += 3;
    NEXT();
// Rewrites the slot in place through ops::canon32, after an operation that may have made a NaN.
// Only the low 32 bits are read.
L_canon_f32:
    S(1) = ops::canon32(uint32_t(S(1)));
    pc += 2;
    NEXT();
L_canon_f64:
    S(1) = ops::canon64(S(1));
    pc += 2;
    NEXT();
L_simd:
    TRAP(TrapKind::Unreachable);
// Hands the whole function over, on the frame that the call has already set up with its arguments.
L_jit_enter:
    // The machine code runs the function on this frame, as a host call would run.
    {
        s.fuel = uint64_t(fuel + fuel_held);
        // While machine code runs, a fault must not jump to this interpreter's landing, so its
        // range is empty until RELOAD sets it again.
        land.trap.lo = land.trap.hi = nullptr;
        // Passes the current rp and rec_base, so records made in there lie below those of the
        // interpreter.
        auto r = jit::enter(store, RUNNING_FUNC(), fp, rp, rec_base, land.entry);
        LOAD_FUEL();
        epoch_limit = s.last_epoch();
        RELOAD();
        if (!r) host_error = std::move(r.error());
    }
    if (host_error) goto do_trap;
    // The function has run to its end over there, with its results in this frame, so the
    // interpreter returns from it at once and runs none of its remaining ops.
    RETURN();

    // ---- integer arithmetic ----
#define BIN(name, expr)                                                       \
    L_##name : {                                                              \
        uint64_t a = S(2), b = S(3);                                          \
        S(1) = (expr);                                                        \
        pc += 4;                                                              \
        NEXT();                                                               \
    }
// The constant is one 32-bit word, sign-extended to 64 bits: 0xFFFFFFFF means -1 for an i64 op
// too. An i64 constant outside the 32-bit signed range does not fit this form. The i32 ops cut the
// extension off again.
#define BIN_IMM(name, expr)                                                   \
    L_##name : {                                                              \
        uint64_t a = S(2);                                                    \
        uint64_t b = uint64_t(int64_t(int32_t(pc[3])));                       \
        S(1) = (expr);                                                        \
        pc += 4;                                                              \
        NEXT();                                                               \
    }
// Makes the two-slot form and the `_imm` form from one expression over a and b, so the two cannot
// drift apart.
#define BIN_BOTH(name, expr) BIN(name, expr) BIN_IMM(name##_imm, expr)
// Results of i32 ops go through this before they are stored, which leaves them zero-extended.
// Operands need it where upper bits could matter, as a signed load leaves its sign in them.
#define U32(x) uint32_t(x)
// Goes through uint32_t first, so only the low half of the slot decides the sign.
#define I32(x) int32_t(uint32_t(x))
#define I64(x) int64_t(x)
    BIN_BOTH(i32_add, U32(a + b))
    BIN(i32_sub, U32(a - b))
L_i32_add_shl:
    // Shifts all 64 bits and cuts the sum at the end. That is right because bits move only upwards
    // in a left shift and in an addition, so the low 32 bits never depend on the upper half.
    S(1) = U32(S(2) + (S(3) << (pc[4] & 31)));
    pc += 5;
    NEXT();
    // Shift counts are masked with 31, as wasm takes them modulo the width: a shift by 33 moves by
    // 1. Without the mask, such a shift of a 32-bit value has no defined result in C++. The right
    // shifts cut or sign-extend `a` first, since its upper bits would otherwise move down into the
    // result.
    BIN_BOTH(i32_mul, U32(U32(a) * U32(b)))
    BIN_BOTH(i32_and, U32(a & b))
    BIN_BOTH(i32_or, U32(a | b))
    BIN_BOTH(i32_xor, U32(a ^ b))
    BIN_BOTH(i32_shl, U32(U32(a) << (b & 31)))
    BIN_BOTH(i32_shr_s, U32(I32(a) >> (b & 31)))
    BIN_BOTH(i32_shr_u, U32(U32(a) >> (b & 31)))
    BIN(i32_rotl, std::rotl(U32(a), int(b & 31)))
    BIN_IMM(i32_rotl_imm, std::rotl(U32(a), int(b & 31)))
L_i32_xor_rotl:
    // Rotation has to work on exactly 32 bits, so its operand is cut first. The xor can take the
    // full slot, as the result is cut anyway.
    S(1) = U32(S(2) ^ std::rotl(U32(S(3)), int(pc[4] & 31)));
    pc += 5;
    NEXT();
L_i32_xor_rotl2:
    // Each operand has its own count, in words 4 and 5.
    S(1) = U32(std::rotl(U32(S(2)), int(pc[4] & 31)) ^ std::rotl(U32(S(3)), int(pc[5] & 31)));
    pc += 6;
    NEXT();
// Three rotations of one value, xored together, for the four ops below. They share this operand
// layout, with the counts in words 3, 4 and 5.
#define SIGMA_ROTL3(x) (std::rotl(x, int(pc[3] & 31)) ^ std::rotl(x, int(pc[4] & 31)) ^ std::rotl(x, int(pc[5] & 31)))
// Differs from the form above in its last term, a plain right shift that fills with zeros instead
// of bringing bits round. x must be a uint32_t, or sign bits could come in.
#define SIGMA_SHR(x) (std::rotl(x, int(pc[3] & 31)) ^ std::rotl(x, int(pc[4] & 31)) ^ (x >> (pc[5] & 31)))
L_i32_xor_rotl3: {
    // Copied out first, since S(1) may name the same slot and the expression uses the value three
    // times.
    uint32_t x = U32(S(2));
    S(1) = U32(SIGMA_ROTL3(x));
    pc += 6;
    NEXT();
}
L_i32_xor_rotl2_shr_u: {
    uint32_t x = U32(S(2));
    S(1) = U32(SIGMA_SHR(x));
    pc += 6;
    NEXT();
}
// Adds a further slot, named by word 6, which makes it one word longer than the form without the
// add.
L_i32_add_xor_rotl3: {
    uint32_t x = U32(S(2));
    S(1) = U32(SIGMA_ROTL3(x) + U32(S(6)));
    pc += 7;
    NEXT();
}
L_i32_add_xor_rotl2_shr_u: {
    uint32_t x = U32(S(2));
    S(1) = U32(SIGMA_SHR(x) + U32(S(6)));
    pc += 7;
    NEXT();
}
#undef SIGMA_ROTL3
#undef SIGMA_SHR
L_i32_xor_and:
    // From here on, several small steps are joined into one op to save dispatches. And, xor and
    // add pass nothing from upper bits to lower ones, so they run on whole slots with one cut at
    // the end.
    S(1) = U32((S(2) ^ S(3)) & S(4));
    pc += 5;
    NEXT();
L_i32_and_xor:
    S(1) = U32((S(2) & S(3)) ^ S(4));
    pc += 5;
    NEXT();
L_i32_and_xor_add:
    S(1) = U32(((S(2) & S(3)) ^ S(4)) + S(5));
    pc += 6;
    NEXT();
L_i32_and_add:
    S(1) = U32((S(2) & S(3)) + S(4));
    pc += 5;
    NEXT();
L_i32_and_not_add:
    // The complement also turns the upper 32 bits on, and the and may let some of them through;
    // the cut removes them.
    S(1) = U32((S(2) & ~S(3)) + S(4));
    pc += 5;
    NEXT();
L_i32_and_not:
    S(1) = U32(S(2) & ~S(3));
    pc += 4;
    NEXT();
L_i32_add_shl_imm:
    // Two sums and a shift, again with a single cut, as none of them carries downwards.
    S(1) = U32(S(2) + (S(3) << (pc[4] & 31)) + pc[5]);
    pc += 6;
    NEXT();
L_i32_add3:
    S(1) = U32(S(2) + S(3) + S(4));
    pc += 5;
    NEXT();
L_i32_xor_shr_u:
    // Cut before the shift, unlike in the left-shift ops, because a right shift would bring upper
    // bits down into the result.
    S(1) = U32(S(2) ^ (U32(S(3)) >> (pc[4] & 31)));
    pc += 5;
    NEXT();
    // The compares that follow cast both operands to the width and sign they need. For 0xFFFFFFFF
    // and 1, the signed form sees -1 < 1 and the unsigned one 4294967295 > 1. Their result is 0 or
    // 1 in a full slot.
    BIN(i32_rotr, std::rotr(U32(a), int(b & 31)))
#define WASM_COMPARES(X) \
    X(i32_eq, U32(a) == U32(b)) \
    X(i32_ne, U32(a) != U32(b)) \
    X(i32_lt_s, I32(a) < I32(b)) \
    X(i32_lt_u, U32(a) < U32(b)) \
    X(i32_gt_s, I32(a) > I32(b)) \
    X(i32_gt_u, U32(a) > U32(b)) \
    X(i32_le_s, I32(a) <= I32(b)) \
    X(i32_le_u, U32(a) <= U32(b)) \
    X(i32_ge_s, I32(a) >= I32(b)) \
    X(i32_ge_u, U32(a) >= U32(b)) \
    X(i64_eq, a == b) \
    X(i64_ne, a != b) \
    X(i64_lt_s, I64(a) < I64(b)) \
    X(i64_lt_u, a < b) \
    X(i64_gt_s, I64(a) > I64(b)) \
    X(i64_gt_u, a > b) \
    X(i64_le_s, I64(a) <= I64(b)) \
    X(i64_le_u, a <= b) \
    X(i64_ge_s, I64(a) >= I64(b)) \
    X(i64_ge_u, a >= b)
    WASM_COMPARES(BIN_BOTH)
    BIN_BOTH(i64_add, a + b)
    BIN(i64_sub, a - b)
    BIN_BOTH(i64_mul, a * b)
    BIN_BOTH(i64_and, a & b)
    BIN_BOTH(i64_or, a | b)
    BIN_BOTH(i64_xor, a ^ b)
    BIN_BOTH(i64_shl, a << (b & 63))
    BIN_BOTH(i64_shr_s, uint64_t(I64(a) >> (b & 63)))
    BIN_BOTH(i64_shr_u, a >> (b & 63))
    BIN(i64_rotl, std::rotl(a, int(b & 63)))
    BIN_IMM(i64_rotl_imm, std::rotl(a, int(b & 63)))
    BIN(i64_rotr, std::rotr(a, int(b & 63)))

#define DIV(name, T, U, check_overflow, expr)                                 \
    L_##name : {                                                              \
        T a = T(U(S(2))), b = T(U(S(3)));                                     \
        if (b == 0) TRAP(TrapKind::IntegerDivideByZero);                      \
        check_overflow;                                                       \
        S(1) = uint64_t(U(expr));                                             \
        pc += 4;                                                              \
        NEXT();                                                               \
    }
    DIV(i32_div_s, int32_t, uint32_t, if (a == INT32_MIN && b == -1) TRAP(TrapKind::IntegerOverflow), a / b)
    DIV(i32_div_u, uint32_t, uint32_t, (void)0, a / b)
    DIV(i32_rem_s, int32_t, uint32_t, (void)0, (b == -1 ? 0 : a % b))
    DIV(i32_rem_u, uint32_t, uint32_t, (void)0, a % b)
    DIV(i64_div_s, int64_t, uint64_t, if (a == INT64_MIN && b == -1) TRAP(TrapKind::IntegerOverflow), a / b)
    DIV(i64_div_u, uint64_t, uint64_t, (void)0, a / b)
    DIV(i64_rem_s, int64_t, uint64_t, (void)0, (b == -1 ? 0 : a % b))
    DIV(i64_rem_u, uint64_t, uint64_t, (void)0, a % b)
#undef DIV

    // ---- compare and branch ----
#define BRCMP(name, expr)                                                     \
    L_br_##name : {                                                           \
        uint64_t a = S(1), b = S(2);                                          \
        pc = (expr) ? pc + int32_t(pc[3]) : pc + 4;                                  \
        NEXT();                                                               \
    }                                                                         \
    L_br_##name##_imm : {                                                     \
        uint64_t a = S(1);                                                    \
        uint64_t b = uint64_t(int64_t(int32_t(pc[2])));                       \
        pc = (expr) ? pc + int32_t(pc[3]) : pc + 4;                                  \
        NEXT();                                                               \
    }
    WASM_COMPARES(BRCMP)
#undef BRCMP
    // A compare of two slots or of a slot and a constant, then `TAKE` of the
    // target or `FALL` past the op's four words.
#define BRCMP_FORMS(name, expr, SFX, TAKE, FALL)                              \
    L_br_##name##SFX : {                                                      \
        uint64_t a = S(1), b = S(2);                                          \
        if (expr) TAKE(pc[3]);                                                \
        FALL(4);                                                              \
    }                                                                         \
    L_br_##name##_imm##SFX : {                                                \
        uint64_t a = S(1);                                                    \
        uint64_t b = uint64_t(int64_t(int32_t(pc[2])));                       \
        if (expr) TAKE(pc[3]);                                                \
        FALL(4);                                                              \
    }
#define PASS(w)                                                               \
    do {                                                                      \
        pc += (w);                                                            \
        NEXT();                                                               \
    } while (0)
#define BRCMP(name, expr) BRCMP_FORMS(name, expr, _loop, BACK_EDGE, PASS)
    WASM_COMPARES(BRCMP)
#undef BRCMP
#undef PASS
#define BRCMP(name, expr) BRCMP_FORMS(name, expr, _fuel, TAKEN, UNTAKEN)
    WASM_COMPARES(BRCMP)
#undef BRCMP
#define RET_UNLESS(c, expr)                                                   \
    L_ret_unless_i32_##c##_imm : {                                            \
        uint64_t a = S(1);                                                    \
        uint64_t b = uint64_t(int64_t(int32_t(pc[2])));                       \
        if (!(expr)) RETURN();                                                \
        pc += 3;                                                              \
        NEXT();                                                               \
    }                                                                         \
    L_ret_unless_i32_##c##_imm_fuel : {                                       \
        uint64_t a = S(1);                                                    \
        uint64_t b = uint64_t(int64_t(int32_t(pc[2])));                       \
        if (!(expr)) {                                                        \
            CHARGE(pc[3]);                                                    \
            RETURN();                                                         \
        }                                                                     \
        TAKEN(4);                                                             \
    }
    RET_UNLESS(eq, U32(a) == U32(b))
    RET_UNLESS(ne, U32(a) != U32(b))
    RET_UNLESS(lt_s, I32(a) < I32(b))
    RET_UNLESS(lt_u, U32(a) < U32(b))
    RET_UNLESS(gt_s, I32(a) > I32(b))
    RET_UNLESS(gt_u, U32(a) > U32(b))
    RET_UNLESS(le_s, I32(a) <= I32(b))
    RET_UNLESS(le_u, U32(a) <= U32(b))
    RET_UNLESS(ge_s, I32(a) >= I32(b))
    RET_UNLESS(ge_u, U32(a) >= U32(b))
#undef RET_UNLESS
    // ---- bit tests ----
#define TEST(name, expr)                                                      \
    L_##name : {                                                              \
        uint32_t a = uint32_t(S(1)) & pc[2];                                  \
        pc = (expr) ? pc + int32_t(pc[3]) : pc + 4;                                  \
        NEXT();                                                               \
    }                                                                         \
    L_##name##_loop : {                                                       \
        uint32_t a = uint32_t(S(1)) & pc[2];                                  \
        if (expr) BACK_EDGE(pc[3]);                                           \
        pc += 4;                                                              \
        NEXT();                                                               \
    }                                                                         \
    L_##name##_fuel : {                                                       \
        uint32_t a = uint32_t(S(1)) & pc[2];                                  \
        if (expr) TAKEN(pc[3]);                                               \
        UNTAKEN(4);                                                           \
    }
    TEST(br_i32_and_nz, a != 0)
    TEST(br_i32_and_z, a == 0)
#undef TEST
    // ---- the step and test of counted loops ----
#define STEP(name, sum, cond)                                                 \
    L_##name : {                                                              \
        uint32_t v = (sum);                                                   \
        S(1) = v;                                                             \
        pc = (cond) ? pc + int32_t(pc[5]) : pc + 6;                                  \
        NEXT();                                                               \
    }                                                                         \
    L_##name##_loop : {                                                       \
        uint32_t v = (sum);                                                   \
        S(1) = v;                                                             \
        if (cond) BACK_EDGE(pc[5]);                                           \
        pc += 6;                                                              \
        NEXT();                                                               \
    }
    STEP(step_imm_ne, U32(S(2) + pc[3]), v != pc[4])
    STEP(step_imm_lt_u, U32(S(2) + pc[3]), v < pc[4])
    STEP(step_imm_lt_s, U32(S(2) + pc[3]), int32_t(v) < int32_t(pc[4]))
    STEP(step_ne, U32(S(2) + S(3)), v != pc[4])
    STEP(step_lt_u, U32(S(2) + S(3)), v < pc[4])
    STEP(step_lt_s, U32(S(2) + S(3)), int32_t(v) < int32_t(pc[4]))
#undef STEP
L_step_imm_eq: {
    // The counterpart of step_imm_ne: it branches away when the counter reaches its last value.
    // The byte scans above read this op's operands directly, slots in words 1 and 2, step in 3,
    // last value in 4 and distance in 5, so its layout cannot change alone.
    uint32_t v = U32(S(2) + pc[3]);
    S(1) = v;
    pc = v == pc[4] ? pc + int32_t(pc[5]) : pc + 6;
    NEXT();
}
// Steps two counters in one op and tests the second. The first is written before the second is
// read, so where the slots coincide the second step starts from the new value, just as two
// separate adds would.
#define STEP2(name, cond)                                                     \
    L_##name : {                                                              \
        S(1) = U32(S(2) + pc[3]);                                             \
        uint32_t v = U32(S(5) + pc[6]);                                       \
        S(4) = v;                                                             \
        pc = (cond) ? pc + int32_t(pc[8]) : pc + 9;                           \
        NEXT();                                                               \
    }                                                                         \
    L_##name##_loop : {                                                       \
        S(1) = U32(S(2) + pc[3]);                                             \
        uint32_t v = U32(S(5) + pc[6]);                                       \
        S(4) = v;                                                             \
        if (cond) BACK_EDGE(pc[8]);                                           \
        pc += 9;                                                              \
        NEXT();                                                               \
    }
    // Not-equal stops only at the exact limit: counting from 0 by 3 against 10 goes 9, 12 and on
    // round the wrap. The less-than forms stop at 12, and the signed one reads both numbers as
    // signed.
    STEP2(step2_imm_ne, v != pc[7])
    STEP2(step2_imm_lt_u, v < pc[7])
    STEP2(step2_imm_lt_s, int32_t(v) < int32_t(pc[7]))
#undef STEP2
    // ---- metered: the fall-through charges the segment that follows ----
#define STEP_FUEL(name, cond)                                                 \
    L_##name##_fuel : {                                                       \
        uint32_t v = U32(S(2) + pc[3]);                                       \
        S(1) = v;                                                             \
        if (cond) TAKEN(pc[5]);                                               \
        UNTAKEN(6);                                                           \
    }
    STEP_FUEL(step_imm_ne, v != pc[4])
    STEP_FUEL(step_imm_lt_u, v < pc[4])
    STEP_FUEL(step_imm_lt_s, int32_t(v) < int32_t(pc[4]))
    STEP_FUEL(step_imm_eq, v == pc[4])
#undef STEP_FUEL
#define BRCMP(name, expr) BRCMP_FORMS(name, expr, _loop_fuel, BACK_EDGE, UNTAKEN)
    WASM_COMPARES(BRCMP)
#undef BRCMP
#undef BRCMP_FORMS
    BR_TESTS_FUEL(_loop_fuel, BACK_EDGE)
#undef BR_TESTS_FUEL
#undef BACK_EDGE
#undef TAKEN
#undef UNTAKEN
#undef WASM_COMPARES

    // ---- floats ----
#define F32(x) ops::f32_of(x)
#define F64(x) ops::f64_of(x)
#define R32(x) uint64_t(ops::bits32(x))
#define R64(x) ops::bits64(x)
    BIN(f32_add, R32(F32(a) + F32(b)))
    BIN(f32_sub, R32(F32(a) - F32(b)))
    BIN(f32_mul, R32(F32(a) * F32(b)))
    BIN(f32_div, R32(F32(a) / F32(b)))
    BIN(f32_min, R32(ops::fmin(F32(a), F32(b))))
    BIN(f32_max, R32(ops::fmax(F32(a), F32(b))))
    BIN(f32_copysign, uint64_t((U32(a) & 0x7FFFFFFFu) | (U32(b) & 0x80000000u)))
    BIN(f32_eq, F32(a) == F32(b))
    BIN(f32_ne, F32(a) != F32(b))
    BIN(f32_lt, F32(a) < F32(b))
    BIN(f32_gt, F32(a) > F32(b))
    BIN(f32_le, F32(a) <= F32(b))
    BIN(f32_ge, F32(a) >= F32(b))
    BIN(f64_add, R64(F64(a) + F64(b)))
L_f64_mul_add:
    // Product and sum are two wasm operations, each rounded by itself. Merging them into one fused
    // multiply-add would round once and change the last bits of some results.
    S(1) = R64(F64(S(2)) * F64(S(3)) + F64(S(4)));
    pc += 5;
    NEXT();
// The same as f64_mul_add but for the order of the sum's operands, which can matter only for the
// NaN that comes out when both are NaN.
L_f64_add_mul:
    S(1) = R64(F64(S(2)) + F64(S(3)) * F64(S(4)));
    pc += 5;
    NEXT();
// The grouping is part of the result, as float addition is not associative: with a product of
// 1e16, then -1e16, then 1, this order gives 1.
L_f64_mul_add_add:
    S(1) = R64((F64(S(2)) * F64(S(3)) + F64(S(4))) + F64(S(5)));
    pc += 6;
    NEXT();
// Here the product and the last slot are added first. With 1e16 in front, a product of -1e16 and a
// last slot of 1, the inner sum rounds to -1e16 and the result is 0.
L_f64_add_mul_add:
    S(1) = R64(F64(S(2)) + (F64(S(3)) * F64(S(4)) + F64(S(5))));
    pc += 6;
    NEXT();
    // Float division needs no test for zero: it gives an infinity or a NaN, and wasm does not trap
    // on it. Copysign joins bits with masks, so a NaN passes through unchanged. Comparisons with a
    // NaN are false, apart from ne, which is true.
    BIN(f64_sub, R64(F64(a) - F64(b)))
    BIN(f64_mul, R64(F64(a) * F64(b)))
    BIN(f64_div, R64(F64(a) / F64(b)))
    BIN(f64_min, R64(ops::fmin(F64(a), F64(b))))
    BIN(f64_max, R64(ops::fmax(F64(a), F64(b))))
    BIN(f64_copysign, (a & 0x7FFFFFFFFFFFFFFFull) | (b & 0x8000000000000000ull))
    BIN(f64_eq, F64(a) == F64(b))
    BIN(f64_ne, F64(a) != F64(b))
    BIN(f64_lt, F64(a) < F64(b))
    BIN(f64_gt, F64(a) > F64(b))
    BIN(f64_le, F64(a) <= F64(b))
    BIN(f64_ge, F64(a) >= F64(b))
#undef BIN
#undef BIN_IMM
#undef BIN_BOTH

#define UN(name, expr)                                                        \
    L_##name : {                                                              \
        uint64_t a = S(2);                                                    \
        S(1) = (expr);                                                        \
        pc += 3;                                                              \
        NEXT();                                                               \
    }
    UN(i32_eqz, U32(a) == 0)
    UN(i32_clz, uint64_t(std::countl_zero(U32(a))))
    UN(i32_ctz, uint64_t(std::countr_zero(U32(a))))
    UN(i32_popcnt, uint64_t(std::popcount(U32(a))))
    UN(i64_eqz, a == 0)
    UN(i64_clz, uint64_t(std::countl_zero(a)))
    UN(i64_ctz, uint64_t(std::countr_zero(a)))
    UN(i64_popcnt, uint64_t(std::popcount(a)))
    UN(f32_abs, uint64_t(U32(a) & 0x7FFFFFFFu))
    UN(f32_neg, uint64_t(U32(a) ^ 0x80000000u))
    UN(f32_ceil, R32(ops::quiet(F32(a), std::ceil(F32(a)))))
    UN(f32_floor, R32(ops::quiet(F32(a), std::floor(F32(a)))))
    UN(f32_trunc, R32(ops::quiet(F32(a), std::trunc(F32(a)))))
    UN(f32_nearest, R32(ops::quiet(F32(a), std::nearbyint(F32(a)))))
    UN(f32_sqrt, R32(std::sqrt(F32(a))))
    UN(f64_abs, a & 0x7FFFFFFFFFFFFFFFull)
    UN(f64_neg, a ^ 0x8000000000000000ull)
    UN(f64_ceil, R64(ops::quiet(F64(a), std::ceil(F64(a)))))
    UN(f64_floor, R64(ops::quiet(F64(a), std::floor(F64(a)))))
    UN(f64_trunc, R64(ops::quiet(F64(a), std::trunc(F64(a)))))
    UN(f64_nearest, R64(ops::quiet(F64(a), std::nearbyint(F64(a)))))
    UN(f64_sqrt, R64(std::sqrt(F64(a))))
    UN(i32_wrap_i64, U32(a))
    UN(i64_extend_i32_s, uint64_t(int64_t(I32(a))))
    UN(i64_extend_i32_u, uint64_t(U32(a)))
    UN(f32_convert_i32_s, R32(float(I32(a))))
    UN(f32_convert_i32_u, R32(float(U32(a))))
    UN(f32_convert_i64_s, R32(float(I64(a))))
    UN(f32_convert_i64_u, R32(float(a)))
    UN(f32_demote_f64, R32(float(F64(a))))
    UN(f64_convert_i32_s, R64(double(I32(a))))
    UN(f64_convert_i32_u, R64(double(U32(a))))
    UN(f64_convert_i64_s, R64(double(I64(a))))
    UN(f64_convert_i64_u, R64(double(a)))
    UN(f64_promote_f32, R64(double(F32(a))))
    UN(i32_extend8_s, U32(int32_t(int8_t(a))))
    UN(i32_extend16_s, U32(int32_t(int16_t(a))))
    UN(i64_extend8_s, uint64_t(int64_t(int8_t(a))))
    UN(i64_extend16_s, uint64_t(int64_t(int16_t(a))))
    UN(i64_extend32_s, uint64_t(int64_t(int32_t(a))))
    UN(i32_trunc_sat_f32_s, U32(ops::sat<int32_t>(F32(a))))
    UN(i32_trunc_sat_f32_u, U32(ops::sat<uint32_t>(F32(a))))
    UN(i32_trunc_sat_f64_s, U32(ops::sat<int32_t>(F64(a))))
    UN(i32_trunc_sat_f64_u, U32(ops::sat<uint32_t>(F64(a))))
    UN(i64_trunc_sat_f32_s, uint64_t(ops::sat<int64_t>(F32(a))))
    UN(i64_trunc_sat_f32_u, uint64_t(ops::sat<uint64_t>(F32(a))))
    UN(i64_trunc_sat_f64_s, uint64_t(ops::sat<int64_t>(F64(a))))
    UN(i64_trunc_sat_f64_u, uint64_t(ops::sat<uint64_t>(F64(a))))
#undef UN

#define TRUNC(name, T, F, conv)                                               \
    L_##name : {                                                              \
        auto x = conv(S(2));                                                  \
        if (x != x) TRAP(TrapKind::InvalidConversion);                        \
        if (!ops::in_range<T>(x)) TRAP(TrapKind::IntegerOverflow);            \
        S(1) = uint64_t(F(T(x)));                                             \
        pc += 3;                                                              \
        NEXT();                                                               \
    }
    TRUNC(i32_trunc_f32_s, int32_t, U32, F32)
    TRUNC(i32_trunc_f32_u, uint32_t, U32, F32)
    TRUNC(i32_trunc_f64_s, int32_t, U32, F64)
    TRUNC(i32_trunc_f64_u, uint32_t, U32, F64)
    TRUNC(i64_trunc_f32_s, int64_t, uint64_t, F32)
    TRUNC(i64_trunc_f32_u, uint64_t, uint64_t, F32)
    TRUNC(i64_trunc_f64_s, int64_t, uint64_t, F64)
    TRUNC(i64_trunc_f64_u, uint64_t, uint64_t, F64)
#undef TRUNC

do_trap:
    // The common exit for traps and host errors. The store gets the exact fuel first, so a caller
    // can see what was used up to the trap. pc and rp still describe the place of the trap, and no
    // record has been dropped, which makes the full backtrace possible.
    s.fuel = uint64_t(fuel + fuel_held);
    return std::unexpected(trap_error(entry, pc, rp, rec_base, std::move(host_error), trap_kind));
#undef S
#undef NEXT
#undef TRAP
#undef RELOAD
#undef GUEST_CALL
#undef SELF_CALL
#undef RETURN
#undef RUNNING_FUNC
#undef LOAD_FUEL
}
#undef PINNED

} // namespace

// Frames of the guest code that is waiting while the host or a deadline callback runs.
std::vector<BacktraceFrame> Store::backtrace() const {
    // The point is set only for the time of such a call, so outside one the list is empty.
    if (!m_in->guest_point) return {};
    return frames_of(*m_in->guest_point);
}

// Takes the calling thread's counts and starts them from nothing again. A build without the
// profiling macro counts nothing and gives an empty profile.
OpProfile take_op_profile() {
#ifdef TALLOWIN_WASM_OP_PROFILE
    return std::exchange(t_profile, {});
#else
    return {};
#endif
}

// Follows the same rules as trap_error(), but takes a complete GuestPoint. Its pc_returns can thus
// tell that pc is a return address, while trap_error() takes its pc for the place of the trap
// itself.
Error trap_at(const GuestPoint& at, std::optional<Error> host_error, TrapKind kind) {
    // Taken first, though it is dropped when the host error brings a backtrace of its own.
    std::vector<BacktraceFrame> frames = frames_of(at);
    Error e = host_error ? std::move(*host_error) : Error::trap(kind);
    if (host_error && !e.trap_kind()) e = std::move(e).into_trap(TrapKind::HostError);
    if (e.backtrace().empty()) e.set_backtrace(std::move(frames));
    return e;
}

// Lets code outside the interpreter turn a guest position into frames by the same walk that traps
// use.
std::vector<BacktraceFrame> guest_frames(const GuestPoint& at) { return frames_of(at); }

// The deadline decision for callers outside the interpreter. On success it has set a new deadline
// in the store, so a caller that keeps a copy has to read it again.
Result<void> deadline_reached(Store& store) { return reached_deadline(store, store.internals()); }

// Opens call_host() to callers outside the interpreter. It does not touch the fuel, the stack
// marks or the guest point: do_call sets those around its own call, and other callers have to see
// to them.
Result<void> call_host_func(Store& store, const FuncInst* f, InstanceData* caller, uint64_t* slots) {
    return call_host(store, f, caller, slots);
}

// Runs a guest function whose arguments already stand at `base`, and leaves its results there. The
// function must not be a host one, as its code is read at once.
Result<void> execute(Store& store, const FuncInst* entry, uint64_t* base) {
    Store::Internals& s = store.internals();
    // Both record pointers are the same limit, as no call record exists yet.
    if (entry->code->native) return jit::enter(store, entry, base, s.frames_limit(), s.frames_limit(), entry);
    // Lives here and not in run(), because a fault jumps past run()'s frame and what it knew must
    // still be readable afterwards.
    Landing land;
    land.rec_base = s.frames_limit();
    // Kept outside run() too: it has a destructor, and the jump over run()'s frame would skip it
    // there.
    std::optional<Error> host_error;
    vmem::FaultScope scope(land.trap);
    // Returns 0 when it sets the jump point and something else when the fault handler jumps back,
    // so the code below runs only after a fault. The 0 passed to it means that the signal mask is
    // not saved here.
    if (sigsetjmp(land.trap.resume, 0) == 0) return run(store, entry, base, land, host_error);
    // A guarded load or store faulted: out of bounds.
#if FAULT_REGISTERS
    land.pc = reinterpret_cast<const uint32_t*>(land.trap.r10());
    // Only the innermost record pointer is needed: the older records are still on the guest stack,
    // and frames_of() walks them from there.
    land.rp = reinterpret_cast<CallRecord*>(land.trap.rbx());
    land.fuel = int64_t(land.trap.r13());
#endif
    // The fuel in the register may be -1 with 101 held back, which makes 100. The sum is kept from
    // going below zero, since the store's count is unsigned and a negative number would turn huge.
    s.fuel = uint64_t(std::max<int64_t>(land.fuel + land.fuel_held, 0));
    // A fault in the guarded range has just one meaning, so the kind is fixed and there is no host
    // error to pass on.
    return std::unexpected(
        trap_error(land.entry, land.pc, land.rp, land.rec_base, std::nullopt, TrapKind::MemoryOutOfBounds));
}

// The way in from the host: puts the arguments in guest slots, runs the function and reads its
// results back. `args` and `results` must match the function's type in number and order, as both
// loops index the type lists by the spans' positions and nothing here compares the counts. Called
// again from a host function, it works above the frames already in use.
Result<void> invoke(Store& store, const FuncInst* f, std::span<const Value> args, std::span<Value> results) {
    Store::Internals& s = store.internals();
    // Host functions may call back into the guest, which may call the host
    // again: each round takes native stack, so stop while enough is left.
    if (base::stack_left(__builtin_frame_address(0)) < limits::kNativeStackReserve)
        return trap(TrapKind::StackOverflow);
    // Puts the stack mark back on every way out, errors included, so the caller goes on with the
    // mark it had.
    struct Leave {
        Store::Internals& s;
        uint64_t* top;
        ~Leave() { s.stack_top = top; }
    } leave{s, s.stack_top};
    // A host function called directly needs no guest slots. It gets no calling instance, hence the
    // null, and the arguments are copied because it takes a span it could write to, while ours is
    // const.
    if (f->host) {
        std::vector<Value> a(args.begin(), args.end());
        Caller c(store, nullptr);
        return f->host->fn(c, a, results);
    }
    // The guest stack has to exist before its start or its limit is read.
    s.ensure_stack();
    // When the guest is already running, do_call has left the first free slot in stack_top. A null
    // mark means that this is the outermost call, which starts at the bottom of the stack.
    uint64_t* base = s.stack_top ? s.stack_top : s.stack.get();
    const FuncType& t = *f->type;
    // The same slots take the arguments and later the results, so the longer list sets the need:
    // two i32 and a v128 take 4 slots, even when the result takes 1.
    size_t need = std::max(slot_count(t.params), slot_count(t.results));
    // Protects the argument slots written next. The function's whole frame is larger, and run()
    // tests it separately.
    if (base + need >= reinterpret_cast<uint64_t*>(s.frames_limit()))
        return trap(TrapKind::StackOverflow);
    // Named for results, but the same layout holds for arguments: one slot for each value and two
    // for a v128.
    store_results(t.params, args, base);
    auto r = execute(store, f, base);
    // After a trap the slots hold whatever the guest left there, so `results` is not touched.
    if (!r) return r;
    for (size_t i = 0, k = 0; i < results.size(); k += slot_width(t.results[i]), ++i) {
        ValType rt = t.results[i];
        uint64_t bits = base[k];
        // A 32-bit slot may have upper bits set, say by a signed load, so they are cleared before
        // the value leaves the guest. 0xFFFFFFFFFFFFFF80 goes out as 0xFFFFFF80.
        if (rt == ValType::I32 || rt == ValType::F32) bits = uint32_t(bits);
        results[i] = Value{rt, bits, rt == ValType::V128 ? base[k + 1] : 0};
    }
    return {};
}

} // namespace wasm
