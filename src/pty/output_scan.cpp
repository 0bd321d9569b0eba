/*
 * Draws facts about a tab from raw terminal output: the working folder the shell reports, a short
 * readable summary, an id and a usable title. For the folder, `scan_working_folder` finds each
 * introducer, cuts the report out at its terminator and has `folder_of_report` decode it. Its
 * `carry` is the only state kept between calls, so one stream's chunks must come in order with the
 * same vector. The other functions depend on their arguments alone.
 */
#include "pty/output_scan.hpp"

#include "base/sha256.hpp"
#include "base/text.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallowin::tab {
namespace {

// OSC 7, with which shells report their current directory as a file URL.
constexpr std::string_view kFolderIntroducer = "\x1b]7;";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value of a hex digit, or -1 for any other character, which callers test before using it.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the UTF-8 sequence at `s[i]` when valid, else 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    // The bytes E2 82 AC build up 0x20AC and give 3. C0 80 gives 0, since it spells in two bytes
    // what fits in one.
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    char32_t cp, min;
    if (b0 < 0x80) return 1;
    if ((b0 & 0xE0) == 0xC0)
        len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0)
        len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0)
        len = 4, cp = b0 & 0x07, min = 0x10000;
    else
        return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Length of the sequence its lead byte announces, cut at the end.
std::size_t announced_length(std::string_view s, std::size_t i) {
    // Never 0, so a caller that skips by it always moves on; a stray continuation byte counts as
    // 1.
    auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 1;
    return std::min(len, s.size() - i);
}

#if defined(__SSE2__)
// Bit k set where `s[at + k]` and `s[at + k + 1]` are the escape and the bracket.
unsigned escape_brackets(const char* at) {
    // Reads 17 bytes from `at`, which the caller must have.
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(here, _mm_set1_epi8('\x1b')), _mm_cmpeq_epi8(next, _mm_set1_epi8(']')))));
}
#endif

// Where the next introducer starts at or after `from`, or npos. Plain text has
// no escape and the library's search skips it fastest; coloured output has an
// escape every few bytes, where a search for the escape alone stops at each:
// from the first escape on, the escape-bracket pair is looked for sixty-four
// bytes at a time, then sixteen.
std::size_t find_introducer(std::string_view s, std::size_t from) {
    if (from >= s.size()) return std::string_view::npos;
    const void* escape_at = std::memchr(s.data() + from, '\x1b', s.size() - from);
    if (!escape_at) return std::string_view::npos;
    from = static_cast<std::size_t>(static_cast<const char*>(escape_at) - s.data());
#if defined(__SSE2__)
    // Tries the set bits from the lowest up, clearing each in turn, so the earliest match wins.
    // The full comparison is needed because other sequences, such as titles, also start with the
    // escape and the bracket.
    auto first_in = [&](std::size_t base, std::uint64_t pairs) {
        for (; pairs != 0; pairs &= pairs - 1) {
            const std::size_t at = base + static_cast<std::size_t>(__builtin_ctzll(pairs));
            if (s.substr(at, kFolderIntroducer.size()) == kFolderIntroducer) return at;
        }
        return std::string_view::npos;
    };
    const __m128i bracket = _mm_set1_epi8(']');
    // The 65th byte is the bracket of a pair that starts on the 64th, so stepping by 64 misses no
    // pair across a boundary.
    for (; from + 65 <= s.size(); from += 64) {
        const char* p = s.data() + from;
        // The bracket is rare in coloured output, the escape is not: sixty-four
        // bytes without one are passed over on a single test.
        __m128i brackets = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), bracket);
        // With the load at 1, those at 17, 33 and 49 cover bytes 1 to 64, the places where the
        // bracket of a pair from this block can be.
        for (std::size_t k = 17; k < 65; k += 16)
            brackets = _mm_or_si128(
                brackets, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), bracket));
        if (_mm_movemask_epi8(brackets) == 0) continue;
        // Each mask fills 16 bits and is widened before its shift, as a 32-bit value cannot be
        // shifted by 32 or 48.
        const std::uint64_t pairs = std::uint64_t{escape_brackets(p)} | std::uint64_t{escape_brackets(p + 16)} << 16 |
                                    std::uint64_t{escape_brackets(p + 32)} << 32 |
                                    std::uint64_t{escape_brackets(p + 48)} << 48;
        if (std::size_t at = first_in(from, pairs); at != std::string_view::npos) return at;
    }
    for (; from + 17 <= s.size(); from += 16)
        if (std::size_t at = first_in(from, escape_brackets(s.data() + from)); at != std::string_view::npos)
            return at;
#endif
    // Searches the tail too short for a vector step, or everything from the first escape on
    // without SSE2.
    return s.find(kFolderIntroducer, from);
}

} // namespace

std::optional<std::string> folder_of_report(std::string_view report) {
    if (!base::valid_utf8(report)) return std::nullopt;
    while (!report.empty() && is_space(report.front()))
        report.remove_prefix(1);
    while (!report.empty() && is_space(report.back()))
        report.remove_suffix(1);
    if (!report.starts_with("file://")) return std::nullopt;
    report.remove_prefix(7);
    std::size_t slash = report.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view path = report.substr(slash);
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A percent sign without two hex digits after it is kept as it is.
        if (path[i] == '%' && i + 2 < path.size() && hex_value(path[i + 1]) >= 0 && hex_value(path[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
            i += 2;
        } else {
            decoded += path[i];
        }
    }
    // The folder is later typed into a shell: control bytes there would act as keys.
    for (char c : decoded)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    // Escapes can decode to bytes that are not UTF-8, which the check at the top could not see.
    return platform::text::to_valid_utf8(decoded);
}

// Returns the last valid report that ends in this chunk; an invalid one after it does not undo it.
std::optional<std::string> scan_working_folder(std::vector<std::byte>& carry, std::string_view chunk) {
    // Joined only when something was carried: a block of output is large.
    std::string joined;
    if (!carry.empty()) {
        joined.assign(reinterpret_cast<const char*>(carry.data()), carry.size());
        joined.append(chunk);
        carry.clear();
    }
    const std::string_view buffer = joined.empty() ? chunk : std::string_view(joined);
    // Copies from `buffer`, which never points into `carry`: what was carried has been moved to
    // `joined` by then.
    auto keep = [&](std::size_t from) {
        auto* begin = reinterpret_cast<const std::byte*>(buffer.data()) + from;
        carry.assign(begin, reinterpret_cast<const std::byte*>(buffer.data()) + buffer.size());
    };

    std::optional<std::string> latest;
    std::size_t pos = 0;
    while (true) {
        std::size_t start = find_introducer(buffer, pos);
        if (start == std::string_view::npos) {
            // The chunk may end inside an introducer, however much came before it.
            for (std::size_t n = std::min(kFolderIntroducer.size() - 1, buffer.size() - pos); n > 0; --n)
                if (kFolderIntroducer.starts_with(buffer.substr(buffer.size() - n))) {
                    // At most three bytes, the longest match first. A chunk ending in ESC ] leaves
                    // those two, and a next chunk starting with `7;` completes the introducer.
                    keep(buffer.size() - n);
                    break;
                }
            return latest;
        }
        std::size_t text = start + kFolderIntroducer.size();
        std::size_t bel = buffer.find('\x07', text);
        std::size_t st = buffer.find("\x1b\\", text);
        // `npos` is the largest value, so the minimum is the nearer terminator, or `npos` when
        // neither is there.
        std::size_t end = std::min(bel, st);
        // The carry starts at the introducer, so the next call finds the report again from its
        // start, even when the two-byte terminator was split. Past the limit nothing is kept and
        // the report is lost.
        if (end == std::string_view::npos) {
            // An unterminated report is carried until it ends, but not without bound.
            if (buffer.size() - start <= kMaxOsc7Carry) keep(start);
            return latest;
        }
        if (auto folder = folder_of_report(buffer.substr(text, end - text)))
            latest = std::move(folder);
        // BEL is one byte, ESC with the backslash two.
        pos = end + (end == bel ? 1 : 2);
    }
}

// Drops escape sequences and control bytes other than tab and newline, and stops reading once
// enough text is gathered, so a large chunk of plain text costs little.
std::string output_summary(std::string_view chunk) {
    std::string out;
    std::size_t i = 0;
    while (i < chunk.size() && out.size() < kSummaryBytes) {
        auto b = static_cast<unsigned char>(chunk[i]);
        if (b == 0x1B) {
            if (i + 1 >= chunk.size()) break;
            char next = chunk[i + 1];
            if (next == ']') {
                std::size_t j = i + 2;
                while (j < chunk.size() && chunk[j] != '\x07' &&
                       !(chunk[j] == '\x1b' && j + 1 < chunk.size() && chunk[j + 1] == '\\'))
                    ++j;
                // Steps over the terminator; a sequence that does not end in this chunk takes the
                // rest with it.
                i = j >= chunk.size() ? j : j + (chunk[j] == '\x07' ? 1 : 2);
            } else if (next == '[') {
                std::size_t j = i + 2;
                while (j < chunk.size() &&
                       !(static_cast<unsigned char>(chunk[j]) >= 0x40 && static_cast<unsigned char>(chunk[j]) <= 0x7E))
                    ++j;
                // Steps over the final byte as well: ESC [ 3 1 m before `ok` leaves just `ok`.
                i = std::min(j + 1, chunk.size());
            } else {
                i += 2;
            }
            continue;
        }
        if (b == '\t' || b == '\n' || (b >= 0x20 && b < 0x7F)) {
            out += static_cast<char>(b);
            ++i;
        } else if (b < 0x80) {
            ++i;
        } else {
            std::size_t len = utf8_length(chunk, i);
            if (len > 0) {
                // Appended whole, so `out` can pass the limit by up to three bytes.
                out.append(chunk.substr(i, len));
                i += len;
            } else {
                i += announced_length(chunk, i);
            }
        }
    }
    if (out.size() >= kSummaryBytes) {
        std::size_t cut = kSummaryBytes;
        // Moves the cut back to the start of a character, so none is split. At exactly the limit
        // `out[cut]` is the string's terminating null, which ends the loop at once.
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
        out += "…";
    }
    return out;
}

// Made from the bytes alone, so equal chunks get equal ids.
std::string output_id(std::string_view chunk) {
    return base::hex(base::sha256(chunk), 8);
}

// Returns an empty string for a title that only names the shell or its program file. `t` serves
// the tests; any other title comes back as it was given, with its spaces and prefix.
std::string title_from_program(std::string_view title) {
    std::string_view t = title;
    while (!t.empty() && is_space(t.front()))
        t.remove_prefix(1);
    while (!t.empty() && is_space(t.back()))
        t.remove_suffix(1);
    while (t.starts_with("Administrator: "))
        t.remove_prefix(15);
    // The whole text before the colon must match: `MINGW64:/c/work` gives an empty title, `my
    // MINGW64:/c` is kept.
    if (std::size_t colon = t.find(":/"); colon != std::string_view::npos) {
        static constexpr std::string_view kMsysSystems[] = {"MSYS",    "UCRT64",  "MINGW64",   "MINGW32",
                                                            "CLANG64", "CLANG32", "CLANGARM64"};
        for (auto system : kMsysSystems)
            if (t.substr(0, colon) == system) return {};
    }
    // A drive path ending in `.exe` in either case, such as `C:\Windows\cmd.exe`. More than three
    // characters are required, so the last four exist.
    if (t.size() > 3 && is_ascii_letter(t[0]) && t[1] == ':' && (t[2] == '\\' || t[2] == '/')) {
        std::string_view ending = t.substr(t.size() - 4);
        bool exe = true;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = ending[k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            exe = exe && c == ".exe"[k];
        }
        if (exe) return {};
    }
    return std::string(title);
}

} // namespace tallowin::tab
