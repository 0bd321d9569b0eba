/*
 * Splits a service's raw output into lines and keeps the latest of them. append() gathers bytes in
 * m_piece until a newline, service_line_text() turns the piece into bounded text, and push() puts
 * it in the ring and evicts the oldest lines. drain() empties all of that state. No method here
 * but drain_locked() takes the lock.
 */
#include "zemlar-workload/service_log.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zemlar_workload {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

} // namespace

std::string service_line_text(std::string_view bytes, bool cut) {
    std::string text = base::lossy_utf8(bytes);
    if (text.size() > kServiceLineBytes) {
        size_t end = kServiceLineBytes;
        // text[end] is the first byte to go; while it is a continuation byte, a character
        // straddles the cut. With a three-byte character at 4,095 to 4,097, end falls from 4,096
        // to 4,095 and the whole character goes.
        while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
        cut = true;
    }
    if (cut) text += kEllipsis;
    return text;
}

void ServiceLog::push(std::string line) {
    m_bytes += line.size();
    m_lines.push_back(std::move(line));
    // Either bound can evict: sixteen lines of 4,099 bytes, the longest with the ellipsis, make
    // 65,584 and push out the oldest.
    while (!m_lines.empty() && (m_lines.size() > kServiceLogLines || m_bytes > kServiceLogBytes)) {
        m_bytes -= m_lines.front().size();
        m_lines.pop_front();
        ++m_dropped;
    }
}

void ServiceLog::append(std::span<const uint8_t> bytes) {
    const auto newlines = size_t(std::ranges::count(bytes, uint8_t('\n')));
    // Of one write only its last lines can be kept: the rest are dropped unread.
    if (newlines > kServiceLogLines) {
        // With 300 newlines, 44 lines are skipped; the held piece began the first of them, so it
        // goes too.
        size_t skip = newlines - kServiceLogLines;
        m_dropped += skip;
        m_piece.clear();
        m_piece_cut = false;
        size_t at = 0;
        for (; skip > 0; ++at)
            if (bytes[at] == '\n') --skip;
        bytes = bytes.subspan(at);
    }
    for (uint8_t b : bytes) {
        if (b != '\n') {
            if (m_piece.size() < kServicePieceBytes)
                m_piece.push_back(b);
            else
                m_piece_cut = true;
            continue;
        }
        if (!m_piece.empty())
            push(service_line_text({reinterpret_cast<const char*>(m_piece.data()), m_piece.size()}, m_piece_cut));
        m_piece.clear();
        m_piece_cut = false;
    }
}

std::optional<std::string> ServiceLog::take_unfinished() {
    if (m_piece.empty()) return std::nullopt;
    std::string text = service_line_text({reinterpret_cast<const char*>(m_piece.data()), m_piece.size()}, m_piece_cut);
    m_piece.clear();
    m_piece_cut = false;
    return text;
}

std::vector<std::string> ServiceLog::drain() {
    std::optional<std::string> unfinished = take_unfinished();
    std::vector<std::string> out;
    out.reserve(m_lines.size() + 2);
    if (m_dropped != 0) out.push_back(fmt::format("{} {} earlier lines dropped", kEllipsis, m_dropped));
    // Each drain reports only the drops since the last one.
    m_dropped = 0;
    for (auto& line : m_lines)
        out.push_back(std::move(line));
    m_lines.clear();
    if (unfinished) out.push_back(std::move(*unfinished));
    m_bytes = 0;
    return out;
}

std::vector<std::string> ServiceLog::drain_locked() {
    std::lock_guard held(lock);
    return drain();
}

} // namespace zemlar_workload
