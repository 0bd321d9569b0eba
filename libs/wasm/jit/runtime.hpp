#pragma once
// What compiled code and its helpers share: the run's state, laid out for
// the machine code to reach at fixed offsets from r14, and the helpers the
// code calls for slow paths. Each helper returns 0 to go on, or 1 when the
// run traps, with the error in the state.

#include "wasm/code.hpp"
#include "wasm/error.hpp"
#include "wasm/jit/fuel_covers.hpp"
#include "wasm/jit/x64.hpp"
#include "wasm/vmem.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace wasm {
class Store;
struct CallRecord;
struct CompiledFunc;
struct FuncInst;
struct GlobalInst;
struct InstanceData;
struct ModuleData;
struct ModuleInfo;
} // namespace wasm

namespace wasm::jit {

// The fuel in rbp is the slice's less this: a charge that finds it negative
// tests whether the run is out, and one that does not has the fuel for the
// untested charges after it (fuel_covers.hpp).
inline constexpr int64_t kFuelBias = kMaxFuelReserve;

// The part of a run's state the machine code reads.
struct CtxHot {
    uint8_t* mem = nullptr;
    uint64_t mem_size = 0;
    int64_t fuel = 0;      // the interpreter's slice of fuel
    int64_t fuel_held = 0; // and the rest of it
    int64_t epoch_limit = 0;
    const uint64_t* epoch = nullptr;
    FuncInst* const* funcs = nullptr;
    GlobalInst* const* globals = nullptr;
    uintptr_t native_limit = 0; // lowest native stack pointer the code may reach
    uintptr_t saved_rsp = 0;    // the entry's, where a trap unwinds to
    // An indirect call the code makes itself (indirect_helper said 2).
    const void* indirect_target = nullptr;
    const FuncInst* indirect_callee = nullptr;
    // Where the copy testing every charge goes on (careful_helper said 0).
    const void* careful_target = nullptr;
};

struct Ctx : CtxHot {
    Store* store = nullptr;
    InstanceData* inst = nullptr;
    const FuncInst* entry = nullptr;
    CallRecord* rec_base = nullptr;
    bool sliced = false;
    std::optional<Error> error;
};

using Helper = int (*)(Ctx*, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t arg);

int trap_helper(Ctx*, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t kind);
int charge_helper(Ctx*, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t);
int fuel_epoch_helper(Ctx*, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t);
int epoch_helper(Ctx*, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t);
int call_helper(Ctx*, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t);
// 2 when the callee is compiled code of this instance, which the code then
// calls itself, so a recursion through a table takes no C++ frames.
int call_indirect_helper(Ctx*, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t);
// Runs one op the compiler leaves to C++, as the interpreter runs it.
int slow_op_helper(Ctx*, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t);
// The interpreter's whole dot-product loop: 0 when it is done, 2 to go to its target.
int dot2_loop_helper(Ctx*, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t);
// Where the function's copy testing every charge has the op after the test
// at `pc`, into careful_target; the first time, that copy is made.
int careful_helper(Ctx*, const uint32_t* pc, uint64_t* fp, CallRecord* rp, uint64_t);
// Every helper the code calls, in a fixed order: saved code names each by its place.
inline constexpr std::array<Helper, 9> kHelpers{trap_helper,    charge_helper,    fuel_epoch_helper,
                                                epoch_helper,   call_helper,      call_indirect_helper,
                                                slow_op_helper, dot2_loop_helper, careful_helper};
// What an address the code holds is, as the assembler notes it: a helper by
// its place in kHelpers, or word `pos` of defined function `func`'s code.
inline constexpr uint32_t kHelperAddress = UINT32_MAX;
[[nodiscard]] constexpr uint64_t word_address(uint32_t func, uint32_t pos) { return uint64_t(func) << 32 | pos; }
[[nodiscard]] inline uint64_t helper_address(Helper h) {
    for (size_t i = 0; i < kHelpers.size(); ++i)
        if (kHelpers[i] == h) return uint64_t(kHelperAddress) << 32 | i;
    return UINT64_MAX;
}
// The ops slow_op_helper runs: bulk memory and tables, growth, and the
// float ops whose x86 forms differ from wasm's at the edges.
#define WASM_JIT_SLOW_OPS(X)                                                                       \
    X(memory_grow) X(memory_fill) X(memory_copy) X(memory_init) X(data_drop) X(table_get)          \
    X(table_set) X(table_size) X(table_grow) X(table_fill) X(table_copy) X(table_init) X(elem_drop) \
    X(ref_func) X(canon_f32) X(canon_f64) X(f32_min) X(f32_max) X(f64_min) X(f64_max) X(f32_ceil)  \
    X(f32_floor) X(f32_trunc) X(f32_nearest) X(f64_ceil) X(f64_floor) X(f64_trunc) X(f64_nearest)  \
    X(i32_trunc_f32_s) X(i32_trunc_f32_u) X(i32_trunc_f64_s) X(i32_trunc_f64_u) X(i64_trunc_f32_s) \
    X(i64_trunc_f32_u) X(i64_trunc_f64_s) X(i64_trunc_f64_u) X(i32_trunc_sat_f32_s)                \
    X(i32_trunc_sat_f32_u) X(i32_trunc_sat_f64_s) X(i32_trunc_sat_f64_u) X(i64_trunc_sat_f32_s)    \
    X(i64_trunc_sat_f32_u) X(i64_trunc_sat_f64_s) X(i64_trunc_sat_f64_u) X(f32_convert_i64_u)      \
    X(f64_convert_i64_u)
// Per op, whether slow_op_helper runs it: the compiler asks at every op,
// and a table it sees folds where the op is known.
inline constexpr auto kRunsSlow = [] {
    std::array<bool, size_t(Op::count_)> t{};
#define WASM_JIT_SLOW_ENTRY(name) t[size_t(Op::name)] = true;
    WASM_JIT_SLOW_OPS(WASM_JIT_SLOW_ENTRY)
#undef WASM_JIT_SLOW_ENTRY
    return t;
}();
#undef WASM_JIT_SLOW_OPS
[[nodiscard]] constexpr bool runs_slow(uint32_t op) { return op < kRunsSlow.size() && kRunsSlow[op]; }

// The state of the instance whose code runs now.
void set_instance(Ctx& ctx, InstanceData* inst);

// A module's machine code, and for each defined function the code an
// instance runs: a copy of the interpreter's whose first op enters the
// machine code, or none when the function stays interpreted.
struct ModuleCode {
    vmem::CodeRegion region;
    std::vector<CompiledFunc> stubs;
    std::vector<bool> compiled;
    size_t count = 0;
    // Loads and stores leave the bounds to the memory's guard pages: only an
    // instance whose first memory has them may run this code.
    bool guarded = false;
    // The fuel is in rbp while the code runs, less kFuelBias, not in the state.
    bool fuel_in_rbp = false;
    // Each guest memory access, by its offset in the code, and the op it
    // belongs to; where the top call record is then: rbx, or when a slot is
    // pinned there, the word `record_at` bytes past rsp.
    struct Access {
        uint32_t offset;
        int32_t record_at;
        const uint32_t* pc;
        uint32_t prepaid = 0; // 1 + the index in `prepaid` of the loop it is in, which charged its turns first
        uint32_t owed = 0;    // charges made before it that rbp has not paid yet
        vmem::WrappedAccess wrap{}; // when its address may wrap (length not 0); `at` is `offset`
    };
    static constexpr int32_t kRecordInRbx = -1;
    // Where a fault's handler copied the stack it found (vmem::FaultTrap::stack).
    static constexpr bool record_within_fault_copy(int32_t at) {
        return at == kRecordInRbx || (at >= 0 && at % 8 == 0 && size_t(at) / 8 < vmem::FaultTrap::kStackWords);
    }
    std::vector<Access> accesses;
    // Those whose address may wrap, for the fault handler, in the same order.
    std::vector<vmem::WrappedAccess> wrapped;
    // A loop that charged all its turns as it started (KnownLoop): a fault
    // in it gives back `charge` for each turn after the faulting one, which
    // the stepped slot, in register `reg` or else in the frame, tells.
    // One going on while below its limit (`below`) has its own limit here,
    // or pushed at rsp (`on_stack`) for the turns of a chunk, and its step
    // may be a slot (`step_reg`, as `reg`): the fault adds a step less one.
    struct Prepaid {
        uint32_t slot;
        uint8_t reg; // kInFrame when in the frame
        int32_t step;
        uint32_t limit;
        uint32_t charge;
        uint8_t step_reg = kConstStep;
        uint32_t step_slot = 0;
        bool below = false;
        bool on_stack = false;
        static constexpr uint8_t kInFrame = 0xFF;
        static constexpr uint8_t kConstStep = 0xFE; // `step` is the step
    };
    std::vector<Prepaid> prepaid;
    // Per defined function, the bytes of no-ops its loop heads were placed
    // after, as compiled (code loaded from saved bytes has none listed).
    std::vector<uint32_t> loop_padding;
    // How many bytes of the region are code, and the addresses in them.
    size_t used = 0;
    std::vector<Assembler::Address> addresses;
    // Where a trap's unwinding starts (the offset of the trampoline's).
    uint32_t unwind_at = 0;

    // Metered, a function whose charges the covers leave untested has its
    // copy testing every charge (fuel_covers.hpp) made only when a run first
    // goes on in it, in the region's spare room: what making it needs of the
    // copy callers enter, per such function in order. Code positions go with
    // offsets in the region: the careful copy's ways back to the other, and
    // the way in of each counted loop there, which the careful copy comes
    // back to.
    struct CarefulWays {
        uint32_t func = 0;
        uint64_t pins = 0; // fingerprint of the pins, which the later copy must keep
        std::vector<std::pair<uint32_t, uint32_t>> returns, reentries;
    };
    std::vector<CarefulWays> careful;
    // A copy made: per test of the covers, in order, its position and where
    // that copy has the op after it (an offset in the region).
    struct CarefulCopy {
        std::vector<uint32_t> tests, entries;
    };
    // What runs make, shared by every instance and thread running this code.
    struct Made {
        std::mutex lock;
        // Per defined function, its copy once made (read without the lock).
        std::unique_ptr<std::atomic<const CarefulCopy*>[]> of;
        std::deque<CarefulCopy> copies;
        std::vector<Access> accesses; // of the copies made, by offset
        size_t next = 0;              // the first page of the spare room no copy took
        size_t bytes = 0;             // of machine code made
        // The careful functions' code, by where it starts, to find one by a pc.
        std::vector<std::pair<const uint32_t*, uint32_t>> starts;
    };
    std::unique_ptr<Made> made = std::make_unique<Made>();
};

// Lists the accesses whose address may wrap from code.accesses, in order.
void collect_wrapped(ModuleCode& code);

// Readies `code`, its region sealed, for the copies runs make.
void ready_careful(ModuleCode& code);

// The copy testing every charge of defined function `func`, made now unless
// it was made before (under the lock of code.made); an error when it cannot be.
[[nodiscard]] Result<const ModuleCode::CarefulCopy*> careful_copy(const ModuleData& module, const ModuleCode& code,
                                                                  uint32_t func);

// Whether the module's loads and stores leave their bounds to guard pages.
[[nodiscard]] bool leaves_bounds_to_guards(const ModuleInfo& info);

// A copy of `f` whose first op enters its machine code: positions in it are the original's plus one.
[[nodiscard]] CompiledFunc stub_of(const CompiledFunc& f);

// The memory access that is the instruction at `rip`, or null when no access is there.
[[nodiscard]] const ModuleCode::Access* access_at(const ModuleCode& code, uint64_t rip);

} // namespace wasm::jit
