#pragma once
// Tuning knobs of the terminal core, each with why it has the value it has.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vt::limits {

// History a terminal session keeps by default; every line costs cols × 16 bytes.
inline constexpr std::size_t kDefaultHistory = 10'000;
// Largest history a configuration may ask for; bounds memory at ~3 GB for a huge grid,
// so keep configurations near the default.
inline constexpr std::size_t kMaxHistory = 100'000;
// Grid sizes are held within this; a 4K screen with a tiny font stays below it.
inline constexpr std::uint16_t kMaxCols = 2'000;
inline constexpr std::uint16_t kMaxRows = 1'000;
// A history whose cells take more than this has left the cache by the time a line's slot
// comes round again: output then fetches each slot a few scrolls before it is written.
inline constexpr std::size_t kCachedHistoryBytes = 4u << 20;
// CSI parameters beyond this are ignored (xterm keeps 30; SGR with colons needs a few more).
inline constexpr std::size_t kMaxParams = 32;
// Parameter values saturate here, so a long digit run cannot overflow.
inline constexpr std::uint32_t kMaxParamValue = 65'535;
// An OSC string longer than this is dropped whole (OSC 52 copies of large text need room).
inline constexpr std::size_t kMaxOscBytes = 1u << 20;
// OSC 8 hyperlinks whose address or id is longer than this are not kept (every cell may
// hold a different link, so their size multiplies).
inline constexpr std::size_t kMaxHyperlinkBytes = 2'048;
// Link addresses and ids held by a terminal may take this much per line of screen and
// history (about what a line of 120 cells takes); past it the oldest history lines go, and
// with no history left a new link is not opened. A flood of distinct long links then costs
// no more than a history of cells.
inline constexpr std::size_t kHyperlinkBytesPerLine = 2'048;
// Combining marks kept on one cell; more are dropped, so a mark flood cannot grow a row.
inline constexpr std::size_t kMaxZeroWidthPerCell = 8;
// Events waiting to be drained; beyond this new ones are dropped (a query flood cannot
// grow memory between two frames).
inline constexpr std::size_t kMaxPendingEvents = 4'096;
// Synchronized output: bytes held back while a program updates the screen, and how long
// at most; past either limit the held bytes are applied as they are.
inline constexpr std::size_t kMaxSyncBytes = 4u << 20;
inline constexpr std::chrono::milliseconds kSyncTimeout{150};

} // namespace vt::limits
