#pragma once
// Implementation limits on untrusted modules and tuning knobs, in one place.
// Counts follow the limits that web engines agree on, so modules that run
// elsewhere run here.

#include <cstddef>
#include <cstdint>

namespace wasm::limits {

constexpr uint32_t kMaxTypes = 1'000'000;
constexpr uint32_t kMaxFunctions = 1'000'000;
constexpr uint32_t kMaxImports = 100'000;
constexpr uint32_t kMaxExports = 100'000;
constexpr uint32_t kMaxGlobals = 1'000'000;
constexpr uint32_t kMaxTables = 100'000;
constexpr uint32_t kMaxDataSegments = 100'000;
constexpr uint32_t kMaxElemSegments = 10'000'000;
constexpr uint32_t kMaxParams = 1'000;
constexpr uint32_t kMaxResults = 1'000;
constexpr uint32_t kMaxLocals = 50'000;          // per function, parameters included
constexpr uint32_t kMaxFunctionSize = 7'654'321; // bytes of one body
constexpr uint32_t kMaxModuleSize = 1u << 30;
constexpr uint32_t kMaxBlockDepth = 10'000;       // nested blocks in one function
constexpr uint32_t kMaxTableElements = 10'000'000;
constexpr uint32_t kMaxBrTable = 1'000'000;

// Guest stack: value slots and call records share this many bytes. A bigger
// stack allows deeper recursion and costs that much memory per store.
constexpr size_t kDefaultStackBytes = 512 * 1024;
// Native stack that must be left when the host enters the guest. It covers
// one round of host -> guest -> host up to the next entry (interpreter and
// host-call frames and a small host function); the sanitizers' redzones make
// those frames several times larger. Host functions that need much stack of
// their own must check for it themselves.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kNativeStackReserve = 64 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr size_t kNativeStackReserve = 64 * 1024;
#else
constexpr size_t kNativeStackReserve = 16 * 1024;
#endif
#else
constexpr size_t kNativeStackReserve = 16 * 1024;
#endif

// Linear memories of stores that are gone, kept per engine so the next stores
// reuse their mappings instead of paying page faults and unmapping again.
// Each costs its committed bytes of resident memory while it waits.
constexpr size_t kPooledMemories = 16;
constexpr size_t kPooledMemoryBytes = 16u << 20; // larger memories are released

// Most fuel a run spends between two looks at the epoch when both meter:
// some tens of microseconds of guest code. Both tiers slice it alike; the
// compiled tier may refill a slice, and look at the epoch, before it is gone.
constexpr int64_t kFuelSlice = 1 << 16;

} // namespace wasm::limits
