#pragma once
// This process's own memory.

namespace tallowin::platform {

// Hands the free pages the allocator keeps back to the system, so that large
// buffers let go of (a font atlas's pixels once uploaded) stop counting in the
// resident size.
void return_free_memory();

} // namespace tallowin::platform
