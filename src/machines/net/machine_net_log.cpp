/*
 * Writes one machine's log lines and limits how many refusals and failures it can add. limited()
 * counts lines in a window that opens with the first of them and leaves the excess in
 * m_suppressed; flush_suppressed() reports that number ahead of the next line that gets through,
 * or on destruction. The mutex guards the counters and is released before anything is written.
 */
#include "machines/net/machine_net_log.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <utility>

namespace tallowin::machines {

namespace {

constexpr auto kWindow = std::chrono::seconds(10);
constexpr std::uint32_t kLinesPerWindow = 20;

// Control characters, and the line and paragraph separators and bidirectional
// marks that would make a log line read otherwise than it is.
bool escaped(char32_t cp) { return base::is_control(cp) || (cp >= 0x2028 && cp <= 0x202e); }

} // namespace

std::string clip_for_log(std::string_view text, std::size_t max) {
    std::string out;
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        // Tested only while text remains, so exactly max characters get no ellipsis: with max 3,
        // abc stays whole and abcd becomes abc and the ellipsis.
        if (kept == max) {
            out += "\u2026";
            break;
        }
        // U+FFFD with a length of 1 marks a bad byte, as the real character takes three bytes in
        // UTF-8.
        const auto [cp, length] = base::decode_utf8(text, at);
        if (escaped(cp))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else if (cp == 0xfffd && length == 1)
            out += "\ufffd";
        else
            out.append(text.substr(at, length));
        at += length;
        ++kept;
    }
    return out;
}

MachineNetLog::MachineNetLog(std::string name, Clock clock) : m_name(std::move(name)), m_clock(std::move(clock)) {
    if (!m_clock) m_clock = [] { return std::chrono::steady_clock::now(); };
}

MachineNetLog::~MachineNetLog() { flush_suppressed(); }

void MachineNetLog::note(std::string_view text) {
    flush_suppressed();
    base::log::info(kMachineNetLog, "{} :: {}", m_name, text);
}

void MachineNetLog::limited(base::log::Level level, std::string_view text) {
    {
        std::lock_guard lock(m_mutex);
        const auto now = m_clock();
        // Of 25 lines within 10 s, 20 are written and 5 counted; the first line after the window
        // then brings out the report of 5.
        if (!m_window_start || now - *m_window_start >= kWindow) {
            m_window_start = now;
            m_count = 1;
        } else if (m_count < kLinesPerWindow) {
            ++m_count;
        } else {
            ++m_suppressed;
            return;
        }
    }
    // Outside the block above, because flush_suppressed() takes the same non-recursive mutex.
    flush_suppressed();
    if (base::log::enabled(level, kMachineNetLog))
        base::log::write(level, kMachineNetLog, fmt::format("{} :: {}", m_name, text));
}

void MachineNetLog::flush_suppressed() {
    std::uint64_t left_out = 0;
    {
        std::lock_guard lock(m_mutex);
        left_out = std::exchange(m_suppressed, 0);
    }
    if (left_out != 0 && base::log::enabled(base::log::Level::Info, kMachineNetLog))
        base::log::info(kMachineNetLog, "{} :: {} more refusal(s) and failure(s) were not recorded", m_name, left_out);
}

} // namespace tallowin::machines
