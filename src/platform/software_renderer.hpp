#pragma once
// Mesa's software renderer (llvmpipe), the GL of machines without a GPU.

namespace tallowin::platform {

// Threads the software renderer starts when the user has not chosen
// (LP_NUM_THREADS). None: it then draws on the thread that asks, where
// otherwise it starts one per core. Most frames redraw a few rows or a chart,
// and waking threads that sat cold for the frame cost several times what they
// drew; in floods the window kept pace as well without them.
inline constexpr unsigned kSoftwareRendererThreads = 0;

// Holds the software renderer to `threads` (never more than the cores; 0 for
// none of its own) unless LP_NUM_THREADS is set already. Call before the GL
// library loads and before any other thread starts.
void limit_software_renderer_threads(unsigned threads = kSoftwareRendererThreads);

} // namespace tallowin::platform
