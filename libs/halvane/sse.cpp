#include "halvane/sse.hpp"

#include "halvane/provider.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvane {

namespace {

#if defined(__SSE2__)
// The 64 bytes of text from i, the last block padded with bytes that are
// neither CR, LF nor high.
const char* block_at(const char* text, std::size_t i, std::size_t to, char (&tail)[64]) {
    if (to - i >= 64) return text + i;
    std::memset(tail, ' ', sizeof tail);
    std::memcpy(tail, text + i, to - i);
    return tail;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
// A bit for each byte of the 64 in a and b that is x.
__attribute__((target("avx2"), always_inline)) inline std::uint64_t bits_of(__m256i a, __m256i b, __m256i x) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, x)))} |
           std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, x)))} << 32;
}

// scan_piece's loop 32 bytes at a time, for processors that have AVX2.
__attribute__((target("avx2"))) std::pair<std::size_t, bool> scan_blocks_avx2(const char* text, std::size_t to,
                                                                               std::uint64_t* bits) {
    std::size_t first = to;
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    __m256i bytes = _mm256_setzero_si256();
    alignas(32) char tail[64];
    for (std::size_t i = 0; i < to; i += 64) {
        const auto* at = reinterpret_cast<const __m256i*>(block_at(text, i, to, tail));
        const __m256i a = _mm256_loadu_si256(at), b = _mm256_loadu_si256(at + 1);
        bytes = _mm256_or_si256(bytes, _mm256_or_si256(a, b));
        bits[i / 64] = bits_of(a, b, lf);
        if (first == to &&
            !_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, cr), _mm256_cmpeq_epi8(b, cr)), _mm256_set1_epi8(-1)))
            first = i + static_cast<std::size_t>(__builtin_ctzll(bits_of(a, b, cr)));
    }
    return {first, _mm256_movemask_epi8(bytes) == 0};
}
#endif

// The first CR of text[0, to) (`to` when there is none), whether those bytes
// are all ASCII, and a bit for each LF in `lf_bits`, in one pass: a piece would
// otherwise be read once for each, and again for every line.
std::pair<std::size_t, bool> scan_piece(const char* text, std::size_t to, std::vector<std::uint64_t>& lf_bits) {
    std::size_t first = to;
    lf_bits.resize((to + 63) / 64);
    std::uint64_t* bits = lf_bits.data();
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return scan_blocks_avx2(text, to, bits);
#endif
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    __m128i bytes = _mm_setzero_si128();
    alignas(16) char tail[64];
    for (std::size_t i = 0; i < to; i += 64) {
        const char* block = block_at(text, i, to, tail);
        const auto* at = reinterpret_cast<const __m128i*>(block);
        const __m128i a = _mm_loadu_si128(at), b = _mm_loadu_si128(at + 1);
        const __m128i c = _mm_loadu_si128(at + 2), d = _mm_loadu_si128(at + 3);
        bytes = _mm_or_si128(bytes, _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d)));
        auto mask = [&](__m128i x) {
            // movemask leaves the upper bits clear: no narrowing needed.
            auto word = [&](__m128i v) {
                return std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, x)))};
            };
            return word(a) | word(b) << 16 | word(c) << 32 | word(d) << 48;
        };
        bits[i / 64] = mask(lf);
        // Most streams have no CR: one test a block, the place only where there is one.
        if (first == to) {
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, cr), _mm_cmpeq_epi8(b, cr)),
                                             _mm_or_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(d, cr)));
            if (_mm_movemask_epi8(any) != 0) first = i + static_cast<std::size_t>(__builtin_ctzll(mask(cr)));
        }
    }
    return {first, _mm_movemask_epi8(bytes) == 0};
#else
    unsigned high = 0;
    std::fill(lf_bits.begin(), lf_bits.end(), 0);
    for (std::size_t i = 0; i < to; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        high |= c & 0x80u;
        if (c == '\r' && first == to) first = i;
        if (c == '\n') bits[i / 64] |= std::uint64_t{1} << (i % 64);
    }
    return {first, high == 0};
#endif
}

} // namespace

void LineSplitter::feed(std::string_view bytes) {
    keep_rest();
    piece_ = bytes;
    ppos_ = 0;
    next_cr_ = bytes.size();
    // One UTF-8 check for the piece up to its last line ending (lines end at
    // ASCII bytes, so each line in it is UTF-8 too); lines past it, or in a
    // piece that fails, are checked one by one.
    std::size_t last = 0;
    if (const void* lf = memrchr(bytes.data(), '\n', bytes.size()))
        last = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
    if (endings_ == Endings::Sse && last < bytes.size()) {
        std::string_view tail = bytes.substr(last);
        if (const void* cr = memrchr(tail.data(), '\r', tail.size()))
            last += static_cast<std::size_t>(static_cast<const char*>(cr) - tail.data()) + 1;
    }
    bool ascii = false;
    if (endings_ == Endings::Sse) {
        auto [cr, all_ascii] = scan_piece(bytes.data(), last, lf_bits_);
        lf_to_ = last;
        ascii = all_ascii;
        if (cr < last) {
            next_cr_ = cr;
        } else if (const void* tail_cr = std::memchr(bytes.data() + last, '\r', bytes.size() - last)) {
            next_cr_ = static_cast<std::size_t>(static_cast<const char*>(tail_cr) - bytes.data());
        }
    }
    bool checked_whole = last <= kMaxReadBytes &&
                        (check_ == Check::Raw || ascii || base::valid_utf8(bytes.substr(0, last)));
    valid_to_ = checked_whole && !overlong_ && !bad_utf8_ ? last : 0;
}

std::string LineSplitter::overlong_error() {
    return fmt::format("a line of the stream is longer than the limit of {} MiB", kMaxReadBytes >> 20);
}

// Copies the unread rest of the piece after the unread rest of carry_, so
// that the piece may go.
void LineSplitter::keep_rest() {
    if (cpos_ > 0 && cpos_ >= carry_.size() / 2) {
        carry_.erase(0, cpos_);
        cscan_ -= std::min(cscan_, cpos_);
        cpos_ = 0;
    }
    if (ppos_ < piece_.size()) carry_.append(piece_.substr(ppos_));
    piece_ = {};
    ppos_ = 0;
    valid_to_ = 0;
    lf_to_ = 0;
}

std::size_t LineSplitter::find_end(std::string_view s, std::size_t from) const {
    const char* base = s.data();
    std::size_t end = s.size();
    if (from >= end) return std::string_view::npos;
    const void* lf = std::memchr(base + from, '\n', end - from);
    std::size_t stop = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : end;
    if (endings_ == Endings::Sse) {
        // The first LF, then any CR before it: two memchr passes beat a byte loop.
        if (const void* cr = stop > from ? std::memchr(base + from, '\r', stop - from) : nullptr)
            return static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    }
    return lf != nullptr ? stop : std::string_view::npos;
}

// The next ending in the piece; the next CR is looked up once and kept,
// since most streams have none.
std::size_t LineSplitter::find_end_in_piece() {
    const char* base = piece_.data();
    std::size_t end = piece_.size();
    if (ppos_ >= end) return std::string_view::npos;
    const void* lf = std::memchr(base + ppos_, '\n', end - ppos_);
    std::size_t at = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : end;
    if (endings_ == Endings::Sse) {
        if (next_cr_ < ppos_) {
            const void* cr = std::memchr(base + ppos_, '\r', end - ppos_);
            next_cr_ = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - base) : end;
        }
        at = std::min(at, next_cr_);
    }
    return at < end ? at : std::string_view::npos;
}

void LineSplitter::skip_lf_after_cr() {
    if (cpos_ < carry_.size()) {
        if (carry_[cpos_] == '\n') ++cpos_;
        cscan_ = std::max(cscan_, cpos_);
    } else if (ppos_ < piece_.size()) {
        if (piece_[ppos_] == '\n') ++ppos_;
    } else {
        return; // the LF may come in the next piece
    }
    skip_lf_ = false;
}

std::optional<std::string_view> LineSplitter::next_line_slow() {
    if (overlong_ || bad_utf8_) return std::nullopt;
    if (cpos_ >= carry_.size() && !carry_.empty()) {
        carry_.clear();
        cpos_ = cscan_ = 0;
    }
    if (skip_lf_) skip_lf_after_cr();
    std::optional<std::string_view> line;
    std::size_t at = std::string_view::npos;
    bool known_valid = false;
    if (cpos_ < carry_.size()) {
        in_piece_ = false;
        at = find_end(carry_, std::max(cscan_, cpos_));
        if (at != std::string_view::npos) {
            line = std::string_view(carry_).substr(cpos_, at - cpos_);
            cpos_ = cscan_ = at + 1;
            if (carry_[at] == '\r') skip_lf_ = true;
        } else {
            cscan_ = carry_.size();
            at = find_end_in_piece();
            if (at != std::string_view::npos) {
                // The line began in an earlier piece: joined here, the one copy.
                if (at - ppos_ + carry_.size() - cpos_ > kMaxReadBytes) {
                    overlong_ = true;
                    return std::nullopt;
                }
                carry_.append(piece_.substr(ppos_, at - ppos_));
                line = std::string_view(carry_).substr(cpos_);
                cpos_ = cscan_ = carry_.size();
                ppos_ = at + 1;
                if (piece_[at] == '\r') skip_lf_ = true;
            }
        }
    } else if (at = find_end_in_piece(); at != std::string_view::npos) {
        in_piece_ = true;
        line = piece_.substr(ppos_, at - ppos_);
        ppos_ = at + 1;
        known_valid = at < valid_to_;
        if (piece_[at] == '\r') skip_lf_ = true;
    }
    if (line) {
        if (skip_lf_) skip_lf_after_cr();
        return checked(*line, known_valid);
    }
    keep_rest();
    cscan_ = carry_.size();
    if (finished_ && cpos_ < carry_.size()) {
        in_piece_ = false;
        std::string_view last = std::string_view(carry_).substr(cpos_);
        cpos_ = cscan_ = carry_.size();
        return checked(last, false);
    }
    overlong_ = carry_.size() - cpos_ > kMaxReadBytes;
    return std::nullopt;
}

std::optional<std::string_view> LineSplitter::checked(std::string_view line, bool known_valid) {
    if (line.size() > kMaxReadBytes) {
        overlong_ = true;
        return std::nullopt;
    }
    if (check_ == Check::Utf8 && !known_valid && !base::valid_utf8(line)) {
        bad_utf8_ = true;
        valid_to_ = 0;
        return std::nullopt;
    }
    return line;
}
std::string utf8_lossy(std::string_view s) {
    if (base::valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + len <= s.size() && base::valid_utf8(s.substr(i, len))) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD"; // U+FFFD for each byte that starts no sequence
            ++i;
        }
    }
    return out;
}

namespace {
using base::trim;

std::optional<std::uint32_t> parse_retry(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFULL) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}
} // namespace

// Inlined: it runs once an event, and the call cost as much as its work.
__attribute__((always_inline)) inline bool SseReader::dispatch() {
    if (!has_data_) {
        pending() = {};
        pending_owned().data_owned = false;
        return false;
    }
    std::string_view& data = pending().data;
    while (!data.empty() && data.back() == '\n') data.remove_suffix(1);
    pending_slot_ ^= 1;
    pending() = {};
    pending_owned().data_owned = false;
    has_data_ = false;
    return true;
}

// The piece is about to go: what the pending event holds of it is copied.
void SseReader::stash() {
    auto keep = [](std::optional<std::string_view>& field, std::string& own) {
        if (field && field->data() != own.data()) {
            own.assign(*field);
            field = own;
        }
    };
    keep(pending().event, pending_owned().event);
    keep(pending().id, pending_owned().id);
    if (has_data_ && !pending_owned().data_owned) {
        pending_owned().data.assign(pending().data);
        pending().data = pending_owned().data;
        pending_owned().data_owned = true;
    }
}

void SseReader::add_data(std::string_view v, bool in_piece) {
    std::string& own = pending_owned().data;
    if (!has_data_ && in_piece) {
        pending().data = v;
        pending_owned().data_owned = false;
    } else {
        if (!has_data_) own.clear();
        else if (!pending_owned().data_owned) own.assign(pending().data);
        if (has_data_) own += '\n';
        own.append(v);
        pending().data = own;
        pending_owned().data_owned = true;
    }
    has_data_ = true;
}

std::string SseReader::error() const {
    return lines_.overlong() ? LineSplitter::overlong_error() : std::string(utf8_error());
}

SseReader::Step SseReader::next() {
    if (failed_) return Step::Error;
    while (auto line = lines_.next_line()) {
        std::string_view l = *line;
        if (l.empty()) {
            if (dispatch()) return Step::Event;
            continue;
        }
        bool in_piece = lines_.in_piece();
        auto set = [in_piece](std::optional<std::string_view>& field, std::string& own, std::string_view v) {
            if (in_piece) {
                field = v;
            } else {
                own.assign(v);
                field = own;
            }
        };
        if (l.starts_with("data:")) {
            std::string_view v = l.substr(5);
            if (!v.empty() && v.front() == ' ') v.remove_prefix(1);
            if (!has_data_ && in_piece) [[likely]] { // the usual event: one data line, read in place
                pending().data = v;
                pending_owned().data_owned = false;
                has_data_ = true;
            } else {
                add_data(v, in_piece);
            }
        } else if (l.starts_with("event:")) {
            set(pending().event, pending_owned().event, trim(l.substr(6)));
        } else if (l.starts_with("id:")) {
            set(pending().id, pending_owned().id, trim(l.substr(3)));
        } else if (l.starts_with("retry:")) {
            if (auto r = parse_retry(trim(l.substr(6)))) pending().retry = r;
        }
        // Comments (":"), unknown fields and lines without a colon are ignored.
    }
    if (lines_.overlong() || lines_.bad_utf8()) {
        failed_ = true;
        return Step::Error;
    }
    if (lines_.drained()) {
        // The body ended: data still collected is a last event.
        if (dispatch()) return Step::Event;
        return Step::End;
    }
    stash();
    return Step::NeedMore;
}

} // namespace halvane
