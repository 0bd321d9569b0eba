#pragma once
// What a service wrote to its standard error, kept for the machine to drain:
// whole lines in a bounded ring, the line still being written, and a count
// of the lines the ring had to let go. The service's thread appends after
// each call and the machine drains, each under the log's lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

inline constexpr size_t kServiceLogLines = 256;
inline constexpr size_t kServiceLogBytes = 65'536;
inline constexpr size_t kServiceLineBytes = 4'096;  // of a kept line, then "…"
inline constexpr size_t kServicePieceBytes = 4'100; // of the line being written

// Valid UTF-8 (invalid bytes replaced), cut on a character boundary to at
// most 4,096 bytes with "…" after; "…" after a line that was `cut` already.
[[nodiscard]] std::string service_line_text(std::string_view bytes, bool cut = false);

class ServiceLog {
  public:
    std::mutex lock;

    // The caller holds `lock`. The lines of one call's output; what follows
    // the last newline waits for the next call to finish it.
    void append(std::span<const uint8_t> bytes);
    // The caller holds `lock`. The line being written, ended here; none when
    // no bytes of one are held.
    [[nodiscard]] std::optional<std::string> take_unfinished();
    // The caller holds `lock`. Everything kept, oldest first: a line telling
    // how many were dropped, the kept lines, then the unfinished one.
    [[nodiscard]] std::vector<std::string> drain();
    // Takes the lock, then drains.
    [[nodiscard]] std::vector<std::string> drain_locked();

  private:
    void push(std::string line);

    std::deque<std::string> m_lines;
    size_t m_bytes = 0;
    std::vector<uint8_t> m_piece;
    bool m_piece_cut = false;
    uint64_t m_dropped = 0;
};

} // namespace zemlar_workload
