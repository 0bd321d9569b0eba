#pragma once
// Numbers and runs of bytes written to and read from serialised forms, in
// the host's byte order or as LEB128 (small numbers in a byte or two); a
// read past the end fails.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace wasm {

class ByteWriter {
public:
    void u32(uint32_t v) { put(&v, 4); }
    void u64(uint64_t v) { put(&v, 8); }
    void leb(uint64_t v) {
        for (; v >= 0x80; v >>= 7)
            bytes.push_back(uint8_t(v | 0x80));
        bytes.push_back(uint8_t(v));
    }
    void put(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        // GCC 12 at -O3 loses track of the vector's new storage after the
        // insert grows it and reports a write into zero bytes (its bug 106199).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
        bytes.insert(bytes.end(), b, b + n);
#pragma GCC diagnostic pop
    }
    std::vector<uint8_t> bytes;
};

class ByteReader {
public:
    ByteReader(const uint8_t* p, size_t n) : m_p(p), m_end(p + n) {}
    bool u32(uint32_t& v) { return get(&v, 4); }
    bool u64(uint64_t& v) { return get(&v, 8); }
    // False past the end, or for more than 32 bits.
    bool leb(uint32_t& v) {
        uint64_t x = 0;
        for (unsigned shift = 0; shift < 35; shift += 7) {
            if (m_p == m_end) return false;
            const uint8_t b = *m_p++;
            x |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) {
                v = uint32_t(x);
                return x <= UINT32_MAX;
            }
        }
        return false;
    }
    bool get(void* out, size_t n) {
        if (size_t(m_end - m_p) < n) return false;
        if (n) std::memcpy(out, m_p, n);
        m_p += n;
        return true;
    }
    [[nodiscard]] size_t remaining() const { return size_t(m_end - m_p); }
    [[nodiscard]] const uint8_t* pos() const { return m_p; }
    void skip(size_t n) { m_p += n; }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

} // namespace wasm
