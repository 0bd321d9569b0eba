#pragma once
// Byte streams shaped like real program output, generated from a seed, for comparing the
// terminal against an independent emulator.

#include <cstdint>
#include <string>
#include <vector>

namespace vt::test {

struct Stream {
    std::string name;
    std::string bytes;
};

// `ls --color=always -l` of real folders (when `ls` can be run), and a generated listing.
Stream ls_color(std::uint32_t seed);
// An editor on the alternate screen: full redraws, a status line, scrolling in a region,
// inserted and deleted lines, cursor hidden and shown.
Stream editor_session(std::uint32_t seed, int cols, int rows);
// A process monitor: meters and tables redrawn in place by cursor addressing.
Stream monitor_updates(std::uint32_t seed, int cols, int rows);
// A manual page shown by a pager: bold and underlined words, paging forward and back.
Stream pager_session(std::uint32_t seed, int cols, int rows);
// Shell work: prompts, long wrapping lines, tabs, progress bars redrawn with CR,
// box drawing, wide and combining characters.
Stream shell_session(std::uint32_t seed);

// Line editing as readline does it: inserting before and among wide characters with
// `CSI n @` and with insert mode, deleting with `CSI n P`.
Stream line_editing(std::uint32_t seed, int cols);

std::vector<Stream> corpus(std::uint32_t seed, int cols, int rows);

} // namespace vt::test
