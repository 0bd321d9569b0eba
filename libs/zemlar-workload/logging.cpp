/*
 * Passes guest log lines on to the computer's log within limits. Both log overloads hand their
 * counters, a MachineRate and the time to pass_on. It checks the run's call cap, the machine's
 * minute and the run's byte budget in that order, cuts a long line and leaves escaping to
 * write_guest_text. The run's counters are changed through references without a lock, while
 * MachineRate locks because threads share it. Notices about dropped lines go through write_record,
 * which escapes nothing.
 */
#include "zemlar-workload/logging.hpp"

#include "zemlar-workload/run_host.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace zemlar_workload::logging {

namespace {

constexpr base::log::Level as_facade(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return base::log::Level::Debug;
    case LogLevel::Info:
        return base::log::Level::Info;
    case LogLevel::Warn:
        return base::log::Level::Warn;
    case LogLevel::Error:
        return base::log::Level::Error;
    }
    // Reached only by a value outside the four cases, such as one cast from 7.
    return base::log::Level::Error;
}

bool is_c0_or_del(unsigned char c) { return c < 0x20 || c == 0x7f; }
// A C1 character is U+0080 to U+009F: 0xC2 then 0x80 to 0x9F in UTF-8.
bool is_c1_at(std::string_view text, size_t i) {
    // The i + 1 test keeps a text ending in 0xc2 from being read past its end.
    return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

// Whether any byte is below 0x20 or at least 0x7f: eight bytes a step, so a
// plain ASCII line costs next to nothing.
bool may_need_escaping(std::string_view text) {
    constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
    size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        // A high bit marks a hit. The first half finds bytes below 0x20 (0x1b - 0x20 gives 0xfb),
        // the second finds 0x80 and up, and 0x7f, which plus one is 0x80. 'A', 0x41, gives 0x21
        // and 0x42 and passes. Borrows and carries start only at a byte that is itself a hit, so a
        // plain word is never flagged.
        if (((w - 0x20 * kOnes) & ~w & kHigh) | ((w | (w + kOnes)) & kHigh)) return true;
    }
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7f) return true;
    }
    return false;
}

bool needs_escaping(std::string_view text) {
    // The quick test also stops at ordinary UTF-8, so the loop decides: "é", 0xc3 0xa9, reaches it
    // yet needs no escaping.
    if (!may_need_escaping(text)) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (is_c0_or_del(static_cast<unsigned char>(text[i])) || is_c1_at(text, i)) return true;
    return false;
}

// Keeps no record of having warned; pass_on ensures the once through calls and budget_warned.
void warn_once(std::string_view message, uint64_t cap) {
    write_record(base::log::Level::Warn, kGuestTarget, message, {{"cap", std::to_string(cap)}});
}

// The caps of one run's log: its calls and its bytes.
struct RunCaps {
    uint32_t& calls;
    uint64_t& bytes;
    bool& budget_warned;
};

uint64_t saturating_add(uint64_t a, uint64_t b) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Compared by subtraction, since a + b could wrap.
    return a > max - b ? max : a + b;
}

void pass_on(RunCaps caps, MachineRate& rate, std::chrono::steady_clock::time_point now, LogLevel level,
             std::string_view message) {
    // Returning before admits means a run past its cap takes nothing from the machine's minute.
    if (caps.calls > kCallCap) return;
    if (!rate.admits(now)) return;
    // The 1,001st admitted call writes the notice in place of its text and moves the count past
    // the cap, so later calls end at the first test.
    if (caps.calls == kCallCap) {
        caps.calls = kCallCap + 1;
        warn_once("guest log cap reached; dropping further log calls", kCallCap);
        return;
    }
    ++caps.calls;

    if (caps.bytes >= kByteBudget) {
        if (!caps.budget_warned) {
            caps.budget_warned = true;
            warn_once("guest log byte budget spent; dropping further log lines", kByteBudget);
        }
        return;
    }

    std::string cut;
    std::string_view text = message;
    if (message.size() > kLineCap) {
        size_t kept = kLineCap;
        // Steps back over UTF-8 continuation bytes so no character is split. With a three-byte
        // character at 8191 to 8193, kept drops to 8191 and a 9,000-byte message reports 809 more
        // bytes.
        while (kept > 0 && (static_cast<unsigned char>(message[kept]) & 0xc0) == 0x80)
            --kept;
        cut = fmt::format("{} \u2026 [cut, {} more bytes]", message.substr(0, kept), message.size() - kept);
        text = cut;
    }
    // Counts the text with its cut notice, but before escaping lengthens it.
    caps.bytes = saturating_add(caps.bytes, text.size());
    rate.spend(text.size());
    write_guest_text(as_facade(level), text);
}

} // namespace

std::string escaped_guest_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (is_c0_or_del(c)) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (is_c1_at(text, i)) {
            // After 0xc2 the second byte equals the code point: 0xc2 0x9b is U+009B. The extra
            // step of i keeps that byte from being copied raw.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

void write_guest_text(base::log::Level level, std::string_view text) {
    if (!base::log::enabled(level, kGuestTarget)) return;
    if (needs_escaping(text))
        base::log::write(level, kGuestTarget, escaped_guest_text(text));
    else
        base::log::write(level, kGuestTarget, text);
}

void write_record(base::log::Level level, std::string_view target, std::string_view text,
                  std::initializer_list<LogField> fields) {
    if (!base::log::enabled(level, target)) return;
    std::string record(text);
    for (const auto& f : fields) {
        if (f.value.find(' ') == std::string::npos) {
            record += fmt::format(" {}={}", f.name, f.value);
            continue;
        }
        std::string quoted;
        for (char c : f.value) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        record += fmt::format(" {}=\"{}\"", f.name, quoted);
    }
    base::log::write(level, target, record);
}

bool MachineRate::admits(std::chrono::steady_clock::time_point now) {
    std::lock_guard held(lock_);
    if (!rate_.since || now - *rate_.since >= kRateWindow) {
        // The count is told by the first record of a later window, so it stays untold while the
        // machine is silent. write_record takes no lock_, so calling it here cannot deadlock on
        // it.
        if (rate_.dropped)
            write_record(base::log::Level::Warn, kGuestTarget, fmt::format("\u2026{} records dropped", rate_.dropped),
                         {{"records_a_minute", std::to_string(kRecordsPerMinute)},
                          {"bytes_a_minute", std::to_string(kBytesPerMinute)}});
        rate_ = Rate{.since = now, .records = 0, .bytes = 0, .dropped = 0};
    }
    if (rate_.records >= kRecordsPerMinute || rate_.bytes >= kBytesPerMinute) {
        ++rate_.dropped;
        return false;
    }
    ++rate_.records;
    return true;
}

void MachineRate::spend(uint64_t bytes) {
    // Separate from admits because pass_on knows the size only after cutting the line.
    std::lock_guard held(lock_);
    rate_.bytes = saturating_add(rate_.bytes, bytes);
}

void log(RunHost& run, LogLevel level, std::string_view message) {
    pass_on({run.log_calls, run.log_bytes, run.log_budget_warned}, *run.log_rate, run.clocks.monotonic(), level,
            message);
}

void log(GuestLog& guest, LogLevel level, std::string_view message) {
    pass_on({guest.calls, guest.bytes, guest.budget_warned}, *guest.rate, std::chrono::steady_clock::now(), level,
            message);
}

} // namespace zemlar_workload::logging
