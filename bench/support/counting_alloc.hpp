#pragma once
// Counts every heap allocation of the process: the global allocator replaced
// by malloc and free. Include it in exactly one file of a benchmark program.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench_support {

inline std::atomic<std::uint64_t> g_allocations{0};

[[nodiscard]] inline std::uint64_t allocations() { return g_allocations.load(std::memory_order_relaxed); }

} // namespace bench_support

// GCC cannot see that the replacements pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    bench_support::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
