#pragma once
// Follows one transcript file as it grows: each pass reads only the bytes
// appended since the last one and hands on whole lines; a first read, a file
// that shrank or was replaced, or a jump of more than 8 MiB starts afresh from
// the file's last window. An unfinished line waits in `carry`, never beyond
// 8 MiB.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::claude {

struct TranscriptSummary;
struct TranscriptItems;

inline constexpr std::uint64_t kSessionWindow = 1'048'576;
inline constexpr std::uint64_t kHelperWindow = 262'144;
inline constexpr std::uint64_t kMaxStep = 8'388'608;
inline constexpr std::uint64_t kBackfillBytes = 524'288;

// Receives a block of whole lines, each ending in a line feed.
using LineConsumer = std::function<void(std::string_view)>;

struct TranscriptTail {
    std::string carry;
    std::optional<std::filesystem::path> last_path;
    std::uint64_t offset = 0;
    std::uint64_t window = 0; // 0: 1 MiB
    bool skip_partial = false;
    bool has_read = false;

    // Reads what is new in `path`, whose size is `size` now. The summary is
    // emptied when the file starts afresh; the items are in backfill mode for
    // a fresh start. An unreadable file changes nothing.
    void advance(const std::filesystem::path& path, std::uint64_t size, const LineConsumer& consume,
                 TranscriptSummary* summary, TranscriptItems* items);
};

// Fills a buffer made after the transcript was read with the items of the
// last 512 KiB before the tail's position; the tail is not changed.
void backfill_items(const TranscriptTail& tail, const std::filesystem::path& path, TranscriptItems& items);

// Parse each line of a block and apply it in order; lines that are not JSON
// are skipped.
void feed_summary(TranscriptSummary& summary, std::string_view block);
void feed_summary_and_items(TranscriptSummary& summary, TranscriptItems& items, std::string_view block);
void feed_items(TranscriptItems& items, std::string_view block);

} // namespace tallowin::claude
