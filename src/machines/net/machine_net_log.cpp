#include "machines/net/machine_net_log.hpp"

#include <fmt/format.h>

namespace tallowin::machines {

namespace {

constexpr auto kWindow = std::chrono::seconds(10);
constexpr std::uint32_t kLinesPerWindow = 20;

// The code point at `at` and its length; a byte that starts no valid
// sequence is U+FFFD of length 1.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) return {lead, 1};
    if ((lead & 0xe0) == 0xc0) length = 2, cp = lead & 0x1f;
    else if ((lead & 0xf0) == 0xe0) length = 3, cp = lead & 0x0f;
    else if ((lead & 0xf8) == 0xf0) length = 4, cp = lead & 0x07;
    else return {0xfffd, 1};
    if (at + length > text.size()) return {0xfffd, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(text[at + i]);
        if ((b & 0xc0) != 0x80) return {0xfffd, 1};
        cp = (cp << 6) | (b & 0x3f);
    }
    static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {0xfffd, 1};
    return {cp, length};
}

bool escaped(char32_t cp) {
    return cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f) || (cp >= 0x2028 && cp <= 0x202e);
}

} // namespace

std::string clip_for_log(std::string_view text, std::size_t max) {
    std::string out;
    std::size_t kept = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (kept == max) {
            out += "\u2026";
            break;
        }
        const auto [cp, length] = next_code_point(text, at);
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
