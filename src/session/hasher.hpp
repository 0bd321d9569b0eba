#pragma once
// SipHash-1-3 with both keys zero, fed the way the session fingerprint needs:
// integers as 8 little-endian bytes, booleans as one byte, texts as their bytes
// and 0xFF, optional values as an 8-byte tag (1 present, 0 absent) and the value.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::session {

class Hasher {
public:
    void bytes(const void* data, std::size_t n);
    void u64(std::uint64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        bytes(b, 8);
    }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void boolean(bool v) {
        const unsigned char b = v ? 1 : 0;
        bytes(&b, 1);
    }
    void text(std::string_view s) {
        bytes(s.data(), s.size());
        const unsigned char end = 0xFF;
        bytes(&end, 1);
    }
    void optional_text(const std::optional<std::string>& s) {
        u64(s ? 1 : 0);
        if (s) text(*s);
    }
    [[nodiscard]] std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);
    std::uint64_t v0_ = 0x736f6d6570736575ULL;
    std::uint64_t v1_ = 0x646f72616e646f6dULL;
    std::uint64_t v2_ = 0x6c7967656e657261ULL;
    std::uint64_t v3_ = 0x7465646279746573ULL;
    std::uint64_t tail_ = 0;
    std::size_t ntail_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace tallowin::session
