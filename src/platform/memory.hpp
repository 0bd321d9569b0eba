#pragma once
// This process's own memory.

#include <cstddef>

namespace tallowin::platform {

// Hands the free pages the allocator keeps back to the system, so that large
// buffers let go of (a font atlas's pixels once uploaded) stop counting in the
// resident size.
void return_free_memory();

// Bytes the allocator holds free in all its arenas, given back or not.
[[nodiscard]] std::size_t free_heap_bytes();

} // namespace tallowin::platform
