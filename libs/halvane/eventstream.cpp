/*
 * Cuts a byte stream into checksummed event-stream messages and also builds such frames. feed
 * appends bytes to a buffer, and next reads one frame at the read position: it checks the prelude,
 * waits until the frame is complete, checks the whole and then points message_ at the headers and
 * payload inside the buffer. Call next until it says NeedMore, then feed again. The first error is
 * final, as error_ is not cleared.
 */
#include "halvane/eventstream.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstring>

namespace halvane::aws {

namespace {

std::uint32_t be32(const char* p) {
    // Goes through unsigned char, because a signed char such as 0xFF would spread ones over the
    // higher bits.
    auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

std::uint16_t be16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}

void put32(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

// Size of a header value of `type` that has no length field, or -1.
int fixed_size(unsigned char type) {
    switch (type) {
    case 0:
    case 1: return 0; // true, false
    case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    case 5: return 8;
    case 8: return 8; // timestamp
    case 9: return 16; // uuid
    default: return -1;
    }
}

} // namespace

std::optional<std::string_view> EventMessage::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return std::nullopt;
}

void EventStreamDecoder::feed(std::string_view bytes) {
    // Read bytes are dropped only once they fill half the buffer, which limits copying: at pos_
    // 600 of 1000 the last 400 bytes move to the front, at 100 nothing moves.
    if (pos_ > 0 && pos_ >= buf_.size() / 2) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
    buf_.append(bytes);
}

EventStreamDecoder::Step EventStreamDecoder::fail(std::string why) {
    error_ = std::move(why);
    return Step::Error;
}

namespace {

// Slicing by eight: eight table lookups per eight bytes. Event-stream frames
// are a few hundred bytes, where this beats zlib's per-call set-up.
constexpr std::array<std::array<std::uint32_t, 256>, 8> make_crc_tables() {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    // Table s carries a byte's effect through s further zero bytes, so eight lookups can be
    // combined in one step.
    for (std::size_t s = 1; s < 8; ++s)
        for (std::size_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}
constexpr auto kCrcTables = make_crc_tables();

} // namespace

std::uint32_t crc32(std::string_view bytes) {
    const auto& t = kCrcTables;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    std::uint32_t c = 0xFFFFFFFFu;
    if constexpr (std::endian::native == std::endian::little) {
        for (; n >= 8; p += 8, n -= 8) {
            std::uint32_t lo = 0, hi = 0;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + 4, 4);
            // Folds the running value into the first four bytes; this needs the first byte in the
            // low bits, hence the little-endian condition.
            lo ^= c;
            c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
                t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        }
    }
    // Takes what is left: for 20 bytes, the last 4 after two rounds of eight.
    for (; n > 0; ++p, --n) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return ~c;
}

EventStreamDecoder::Step EventStreamDecoder::next() {
    if (!error_.empty()) return Step::Error;
    std::size_t avail = buf_.size() - pos_;
    if (avail < 12) return Step::NeedMore;
    const char* p = buf_.data() + pos_;
    std::uint32_t total = be32(p), header_len = be32(p + 4);
    // Checked before the lengths are used, so a damaged length does not leave the caller waiting
    // for bytes that never come.
    if (crc32(std::string_view(p, 8)) != be32(p + 8)) return fail("the event stream's prelude checksum does not match");
    if (total < 16 || total > kMaxMessageBytes)
        return fail(fmt::format("an event-stream message of {} bytes is outside the limit of 16 to {} bytes", total,
                                kMaxMessageBytes));
    // total is at least 16 here, so the subtraction cannot wrap.
    if (header_len > kMaxHeaderBytes || header_len > total - 16)
        return fail(fmt::format("event-stream headers of {} bytes do not fit their message", header_len));
    if (avail < total) return Step::NeedMore;
    if (crc32(std::string_view(p, total - 4)) != be32(p + total - 4))
        return fail("the event stream's message checksum does not match");

    message_.headers.clear();
    const char* h = p + 12;
    const char* end = h + header_len;
    while (h < end) {
        std::size_t name_len = static_cast<unsigned char>(*h++);
        // The extra 1 is the type byte, read below without another check.
        if (static_cast<std::size_t>(end - h) < name_len + 1) return fail("an event-stream header is cut short");
        const char* name = h;
        h += name_len;
        unsigned char type = static_cast<unsigned char>(*h++);
        if (type == 6 || type == 7) {
            if (end - h < 2) return fail("an event-stream header is cut short");
            std::size_t len = be16(h);
            h += 2;
            if (static_cast<std::size_t>(end - h) < len) return fail("an event-stream header is cut short");
            message_.headers.emplace_back(std::string_view(name, name_len), std::string_view(h, len));
            h += len;
        } else {
            int size = fixed_size(type);
            if (size < 0) return fail(fmt::format("an event-stream header has the unknown type {}", type));
            if (end - h < size) return fail("an event-stream header is cut short");
            h += size;
        }
    }
    // 16 is the 12-byte prelude plus the 4-byte closing checksum: a total of 100 with 40 header
    // bytes leaves a payload of 44 at offset 52.
    message_.payload = std::string_view(p + 12 + header_len, total - header_len - 16);
    pos_ += total;
    return Step::Message;
}

std::string encode_event(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view payload) {
    std::string hdr;
    for (const auto& [k, v] : headers) {
        // One byte holds the name's length and two the value's, so a name may have at most 255
        // bytes and a value 65535.
        hdr += static_cast<char>(k.size());
        hdr += k;
        hdr += static_cast<char>(7);
        hdr += static_cast<char>(v.size() >> 8);
        hdr += static_cast<char>(v.size() & 0xFF);
        hdr += v;
    }
    std::string out;
    put32(out, static_cast<std::uint32_t>(16 + hdr.size() + payload.size()));
    put32(out, static_cast<std::uint32_t>(hdr.size()));
    // The argument is computed before put32 appends, so this checksum covers just the two lengths.
    put32(out, crc32(out));
    out += hdr;
    out += payload;
    put32(out, crc32(out));
    return out;
}

} // namespace halvane::aws
