#pragma once
// Bounds-checked cursor over untrusted bytes with LEB128 decoding. Every read
// either succeeds or leaves a message in `error`; callers check `ok()` at the
// points where continuing would be meaningless.

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace wasm {

class Reader {
public:
    Reader() = default;
    Reader(const uint8_t* begin, const uint8_t* end, size_t base = 0)
        : m_begin(begin), m_pos(begin), m_end(end), m_base(base) {}

    [[nodiscard]] bool ok() const { return m_error.empty(); }
    [[nodiscard]] bool at_end() const { return m_pos >= m_end; }
    [[nodiscard]] size_t remaining() const { return size_t(m_end - m_pos); }
    // Offset of the cursor in the whole module.
    [[nodiscard]] size_t offset() const { return m_base + size_t(m_pos - m_begin); }
    [[nodiscard]] const uint8_t* pos() const { return m_pos; }
    [[nodiscard]] const uint8_t* end() const { return m_end; }
    // Makes the cursor the end: what follows is not read.
    void end_here() { m_end = m_pos; }
    [[nodiscard]] const std::string& error() const { return m_error; }
    void fail(std::string message) {
        if (m_error.empty()) {
            m_error = std::move(message);
            m_error_offset = offset();
        }
        m_pos = m_end;
    }
    [[nodiscard]] size_t error_offset() const { return m_error_offset; }

    uint8_t u8() {
        if (m_pos >= m_end) {
            fail("unexpected end");
            return 0;
        }
        return *m_pos++;
    }
    // Where the caller has seen that the reader is not at its end.
    uint8_t u8_unchecked() { return *m_pos++; }
    uint8_t peek() const { return m_pos < m_end ? *m_pos : 0; }

    // Most numbers in code take one byte: those are read inline.
    [[gnu::always_inline]] uint32_t u32() { return one_byte() ? *m_pos++ : uint32_t(uleb(32)); }
    uint64_t u64() { return uleb(64); }
    // Constants take two bytes about as often as one: both are read inline.
    [[gnu::always_inline]] int32_t s32() {
        if (one_byte()) return int32_t(small_signed());
        return two_bytes() ? int32_t(two_byte_signed()) : int32_t(sleb(32));
    }
    [[gnu::always_inline]] int64_t s64() {
        if (one_byte()) return small_signed();
        return two_bytes() ? two_byte_signed() : sleb(64);
    }
    uint32_t s33() { return uint32_t(sleb(33)); }
    int64_t s33_full() { return sleb(33); }

    uint32_t fixed32() {
        uint32_t v = 0;
        if (remaining() < 4) {
            fail("unexpected end");
            return 0;
        }
        std::memcpy(&v, m_pos, 4);
        m_pos += 4;
        return v;
    }
    uint64_t fixed64() {
        uint64_t v = 0;
        if (remaining() < 8) {
            fail("unexpected end");
            return 0;
        }
        std::memcpy(&v, m_pos, 8);
        m_pos += 8;
        return v;
    }
    std::span<const uint8_t> bytes(size_t n) {
        if (remaining() < n) {
            fail("unexpected end of section or function");
            return {};
        }
        std::span<const uint8_t> s(m_pos, n);
        m_pos += n;
        return s;
    }
    void skip(size_t n) { (void)bytes(n); }

private:
    [[nodiscard]] bool one_byte() const { return m_pos < m_end && *m_pos < 0x80; }
    // A one-byte signed number: seven bits, the top one the sign.
    int64_t small_signed() { return int64_t(int8_t(uint8_t(*m_pos++ << 1))) >> 1; }
    // A number in two bytes, the first continued (one_byte said so), the
    // second not: fourteen bits, which any width holds.
    [[nodiscard]] bool two_bytes() const { return m_end - m_pos >= 2 && m_pos[1] < 0x80; }
    int64_t two_byte_signed() {
        const uint64_t v = uint64_t(m_pos[0] & 0x7F) | uint64_t(m_pos[1]) << 7;
        m_pos += 2;
        return int64_t(v << 50) >> 50;
    }
    [[gnu::noinline]] uint64_t uleb(unsigned bits) {
        uint64_t result = 0;
        unsigned shift = 0;
        for (;;) {
            if (m_pos >= m_end) {
                fail("unexpected end");
                return 0;
            }
            uint8_t b = *m_pos++;
            if (shift + 7 >= bits && shift < bits) {
                // Last permitted byte: no continuation and no bits beyond the width.
                unsigned used = bits - shift;
                if (b & 0x80) {
                    fail("integer representation too long");
                    return 0;
                }
                if (used < 7 && (b >> used) != 0) {
                    fail("integer too large");
                    return 0;
                }
            }
            result |= uint64_t(b & 0x7F) << shift;
            shift += 7;
            if (!(b & 0x80)) return result;
        }
    }
    [[gnu::noinline]] int64_t sleb(unsigned bits) {
        int64_t result = 0;
        unsigned shift = 0;
        uint8_t b = 0;
        for (;;) {
            if (m_pos >= m_end) {
                fail("unexpected end");
                return 0;
            }
            b = *m_pos++;
            if (shift + 7 >= bits) {
                if (b & 0x80) {
                    fail("integer representation too long");
                    return 0;
                }
                // The unused high bits must all equal the sign bit.
                unsigned used = bits - shift; // 1..7 bits carry value
                uint8_t rest = uint8_t(b & 0x7F) >> (used - 1);
                uint8_t all = uint8_t(0x7F >> (used - 1));
                if (rest != 0 && rest != all) {
                    fail("integer too large");
                    return 0;
                }
                result |= int64_t(uint64_t(b & 0x7F) << shift);
                shift += 7;
                break;
            }
            result |= int64_t(uint64_t(b & 0x7F) << shift);
            shift += 7;
            if (!(b & 0x80)) break;
        }
        if (shift < 64 && (b & 0x40)) result |= int64_t(~uint64_t(0) << shift);
        return result;
    }

    const uint8_t* m_begin = nullptr;
    const uint8_t* m_pos = nullptr;
    const uint8_t* m_end = nullptr;
    size_t m_base = 0;
    size_t m_error_offset = 0;
    std::string m_error;
};

} // namespace wasm
