#pragma once
// This process's own memory.

#include <cstddef>
#include <span>

namespace tallowin::platform {

// Hands the free pages the allocator keeps back to the system, so that large
// buffers let go of (a font atlas's pixels once uploaded) stop counting in the
// resident size.
void return_free_memory();

// Buffers of 256 KiB and more (font files, atlas pixels, decoded pictures) are
// mapped apart and unmapped when let go of, however large the last one was:
// the allocator would otherwise keep later ones in its heaps, between smaller
// blocks that outlive them and keep their pages. Call before other threads start.
void map_large_buffers_apart();

// Lets go of this process's hold on the pages wholly inside `bytes` when they
// are constant data of a loaded program file (a font built into the program):
// they stay in the page cache and are mapped again when next read. Bytes
// anywhere else (the heap, writable data) are left as they are, as dropping
// them would lose what is in them; so is a file patched at load. Safe while
// other threads read the bytes.
void drop_constant_pages(std::span<const std::byte> bytes) noexcept;

// Bytes the allocator holds free in all its arenas, given back or not.
[[nodiscard]] std::size_t free_heap_bytes();

} // namespace tallowin::platform
