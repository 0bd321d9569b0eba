#pragma once
// A validating, allocation-free walk over one JSON document: the fast path of
// the stream readers. It visits every value with its path (member names and
// array positions) and the value's raw text, so a reader can pick the few
// fields a common event carries without building a document. Anything it is
// not sure of (a member name with escapes, nesting past kMaxDepth) makes it
// give up, and the caller takes the general path. Internal.

#include "base/text.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace halvane::detail {

enum class JsonKind : std::uint8_t { Object, Array, String, Number, True, False, Null };

struct JsonStep {
    std::string_view key; // member name (raw, no escapes); empty inside an array
    int index = -1;       // array position; -1 inside an object
};

inline constexpr int kMaxScanDepth = 32;

// Decodes the raw text of a JSON string (between its quotes) into `out`
// (appended). False on a bad escape or a lone surrogate.
[[nodiscard]] bool json_unescape(std::string_view raw, std::string& out);

namespace scan_impl {

inline bool hex4(const char* p, std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
        char c = p[i];
        v <<= 4;
        if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return false;
    }
    return true;
}

template <class Visit>
class Scanner {
public:
    Scanner(std::string_view text, Visit& visit) : p_(text.data()), end_(text.data() + text.size()), visit_(visit) {}

    bool run() {
        if (!value()) return false;
        ws();
        return p_ == end_;
    }

private:
    void ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    // The raw text between the quotes of the string at p_; advances past it.
    bool string(std::string_view& raw, bool& escaped) {
        const char* start = ++p_;
        escaped = false;
        // Eight plain bytes at a time: no quote, no backslash, no control character.
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
        while (end_ - p_ >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p_, 8);
            std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
            std::uint64_t special = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
            if ((special & kHigh) != 0) break;
            p_ += 8;
        }
        while (p_ < end_) {
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                raw = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                escaped = true;
                if (++p_ >= end_) return false;
                char e = *p_;
                if (e == 'u') {
                    std::uint32_t v;
                    if (end_ - p_ < 5 || !hex4(p_ + 1, v)) return false;
                    p_ += 5;
                    if (v >= 0xDC00 && v <= 0xDFFF) return false;
                    if (v >= 0xD800 && v <= 0xDBFF) {
                        std::uint32_t lo;
                        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u' || !hex4(p_ + 2, lo) || lo < 0xDC00 ||
                            lo > 0xDFFF)
                            return false;
                        p_ += 6;
                    }
                    continue;
                }
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                    return false;
            }
            ++p_;
        }
        return false;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    bool number() {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        visit_(path_, depth_, JsonKind::Number, std::string_view(start, static_cast<std::size_t>(p_ - start)));
        return true;
    }

    bool value() {
        ws();
        if (p_ >= end_) return false;
        switch (*p_) {
        case '{': {
            visit_(path_, depth_, JsonKind::Object, {});
            ++p_;
            ws();
            if (p_ < end_ && *p_ == '}') return ++p_, true;
            if (depth_ >= kMaxScanDepth) return false;
            for (;;) {
                ws();
                if (p_ >= end_ || *p_ != '"') return false;
                std::string_view key;
                bool escaped;
                if (!string(key, escaped) || escaped) return false;
                ws();
                if (p_ >= end_ || *p_ != ':') return false;
                ++p_;
                path_[depth_++] = {key, -1};
                if (!value()) return false;
                --depth_;
                ws();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < end_ && *p_ == '}') return ++p_, true;
                return false;
            }
        }
        case '[': {
            visit_(path_, depth_, JsonKind::Array, {});
            ++p_;
            ws();
            if (p_ < end_ && *p_ == ']') return ++p_, true;
            if (depth_ >= kMaxScanDepth) return false;
            for (int i = 0;; ++i) {
                path_[depth_++] = {{}, i};
                if (!value()) return false;
                --depth_;
                ws();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    continue;
                }
                if (p_ < end_ && *p_ == ']') return ++p_, true;
                return false;
            }
        }
        case '"': {
            std::string_view raw;
            bool escaped;
            if (!string(raw, escaped)) return false;
            visit_(path_, depth_, JsonKind::String, raw);
            return true;
        }
        case 't': return literal("true") && (visit_(path_, depth_, JsonKind::True, {}), true);
        case 'f': return literal("false") && (visit_(path_, depth_, JsonKind::False, {}), true);
        case 'n': return literal("null") && (visit_(path_, depth_, JsonKind::Null, {}), true);
        default: return number();
        }
    }

    const char* p_;
    const char* end_;
    Visit& visit_;
    JsonStep path_[kMaxScanDepth];
    int depth_ = 0;
};

} // namespace scan_impl

// Calls visit(const JsonStep* path, int depth, JsonKind kind, std::string_view raw)
// for every value, containers before their contents. False when the text is
// not one JSON document the scanner accepts.
template <class Visit>
[[nodiscard]] bool json_scan(std::string_view text, Visit&& visit) {
    scan_impl::Scanner<std::remove_reference_t<Visit>> s(text, visit);
    return s.run();
}

inline bool json_unescape(std::string_view raw, std::string& out) {
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t bs = raw.find('\\', i);
        if (bs == std::string_view::npos) {
            out.append(raw.substr(i));
            return true;
        }
        out.append(raw.substr(i, bs - i));
        if (bs + 1 >= raw.size()) return false;
        char e = raw[bs + 1];
        i = bs + 2;
        switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            std::uint32_t cp;
            if (raw.size() - i < 4 || !scan_impl::hex4(raw.data() + i, cp)) return false;
            i += 4;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                std::uint32_t lo;
                if (raw.size() - i < 6 || raw[i] != '\\' || raw[i + 1] != 'u' || !scan_impl::hex4(raw.data() + i + 2, lo) ||
                    lo < 0xDC00 || lo > 0xDFFF)
                    return false;
                i += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            base::append_utf8(out, cp);
            break;
        }
        default: return false;
        }
    }
    return true;
}

} // namespace halvane::detail
