#include "platform/memory.hpp"

#include <malloc.h>

namespace tallowin::platform {

void return_free_memory() {
#if defined(__GLIBC__)
    (void)::malloc_trim(0);
#endif
}

void map_large_buffers_apart() {
#if defined(__GLIBC__)
    // Naming the threshold also stops it rising to each large buffer let go of.
    (void)::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
}

std::size_t free_heap_bytes() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
    return ::mallinfo2().fordblks;
#else
    return 0;
#endif
}

} // namespace tallowin::platform
