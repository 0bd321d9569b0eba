#pragma once
// The store's private state, shared by store.cpp, instance.cpp and exec.cpp.

#include "wasm/store.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>

namespace wasm {

// The caller of a record's call is the callee of the record pushed before it
// (the one above), or the function the run entered.
struct CallRecord {
    uintptr_t ret;          // where the caller continues; bit 0 set when it runs in another instance
    uint64_t* fp;           // the caller's frame
    const FuncInst* callee; // the function the call entered
    [[nodiscard]] const uint32_t* pc() const { return reinterpret_cast<const uint32_t*>(ret & ~uintptr_t(1)); }
};

// Where the guest stands while the host runs on its behalf (a host call, the
// epoch callback): what Store::backtrace() reads.
struct GuestPoint {
    const FuncInst* entry = nullptr;      // the function the run entered
    const uint32_t* pc = nullptr;         // in the innermost frame
    const CallRecord* rp = nullptr;       // the run's top call record
    const CallRecord* rec_base = nullptr; // where the run's records begin
    bool pc_returns = false;              // `pc` is past a call, where it returns
};

// Most frames a backtrace keeps: the innermost ones.
constexpr size_t kMaxBacktraceFrames = 64;

// Slots past the end of a frame that a call may write: it zeroes the first
// locals four at a time.
constexpr size_t kStackSpare = 4;

struct Store::Internals {
    EngineState* engine = nullptr;
    std::deque<FuncInst> funcs;
    std::deque<MemoryInst> memories;
    std::deque<TableInst> tables;
    std::deque<GlobalInst> globals;
    std::deque<InstanceData> instances;
    // Counted against the limiter's ceilings.
    size_t instance_count = 0, memory_count = 0, table_count = 0;

    // Guest stack: frames of value slots growing up from its start, and one
    // call record per active call growing down from its end, so that one
    // comparison finds the stack full.
    std::unique_ptr<uint64_t[]> stack;
    size_t stack_slots = 0;
    uint64_t* stack_top = nullptr;    // first free slot while the guest runs
    CallRecord* record_top = nullptr; // last record pushed while the guest runs
    // Where frames must stop and a run's records begin: the last record
    // pushed, or the stack's end while there is none.
    [[nodiscard]] CallRecord* frames_limit() const {
        return record_top ? record_top : reinterpret_cast<CallRecord*>(stack.get() + stack_slots);
    }

    // Set while the host runs inside a guest call; none otherwise.
    const GuestPoint* guest_point = nullptr;

    uint64_t fuel = 0;
    uint64_t epoch_deadline = UINT64_MAX;
    EpochCallback epoch_callback;
    std::unique_ptr<ResourceLimiter> limiter;
    std::vector<std::shared_ptr<void>> attached;

    void ensure_stack();
    // The last epoch a guest may run in. Metered code looks at the epoch at
    // loop heads whether or not epochs are on; without them the deadline is
    // never set, so it never ends. Inline: the interpreter's dispatch reads
    // it on entry and after every call out.
    [[nodiscard]] int64_t last_epoch() const { return int64_t(std::min<uint64_t>(epoch_deadline, INT64_MAX)) - 1; }
};

// Grows through the limiter: the old size, or -1 when refused or impossible.
int64_t grow_memory(Store& store, MemoryInst& mem, uint64_t delta_pages);
int64_t grow_table(Store& store, TableInst& table, uint64_t delta, uint64_t init);

} // namespace wasm
