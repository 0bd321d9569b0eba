#pragma once
// Mesa's software renderer (llvmpipe), the GL of machines without a GPU.

namespace tallowin::platform {

// Threads the software renderer starts when the user has not chosen
// (LP_NUM_THREADS): it starts one per core otherwise, and a terminal's frames
// are small enough that waking them all costs more than they save.
inline constexpr unsigned kSoftwareRendererThreads = 2;

// Holds the software renderer to `threads` (never more than the cores) unless
// LP_NUM_THREADS is set already. Call before the GL library loads and before
// any other thread starts.
void limit_software_renderer_threads(unsigned threads = kSoftwareRendererThreads);

} // namespace tallowin::platform
