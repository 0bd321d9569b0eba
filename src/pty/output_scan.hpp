#pragma once
// What the output pump reads out of each chunk a terminal produced: working-folder
// reports (OSC 7), a short visible summary with an id, and the title rules.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::tab {

// A report that never ends is carried at most this far; then it is dropped.
inline constexpr std::size_t kMaxOsc7Carry = 4096;
inline constexpr std::size_t kSummaryBytes = 120;

// Scans `carry` followed by `chunk` for "ESC ]7;file://host/path" reports ended by
// BEL or ESC \. Returns the folder of the last valid one; `carry` keeps what may be
// the start of a report that the next chunk completes.
[[nodiscard]] std::optional<std::string> scan_working_folder(std::vector<std::byte>& carry, std::string_view chunk);

// The folder named by one report's text ("file://host/path"), or none.
[[nodiscard]] std::optional<std::string> folder_of_report(std::string_view report);

// The visible text of a chunk: escape sequences and control bytes other than tab
// and line feed dropped, cut to 120 bytes plus "…".
[[nodiscard]] std::string output_summary(std::string_view chunk);

// The first 8 bytes of the chunk's SHA-256 digest in lower-case hexadecimal.
[[nodiscard]] std::string output_id(std::string_view chunk);

// The tab title a program's title request gives: empty (show the folder instead)
// for the titles shells set to their own program path.
[[nodiscard]] std::string title_from_program(std::string_view title);

} // namespace tallowin::tab
