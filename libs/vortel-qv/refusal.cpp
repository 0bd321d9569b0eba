/*
 * Builds the refusals that the image's decoders answer with, and reads and writes the byte forms
 * they share. `ImageCursor` moves forward over bytes it doesn't own and hands out views into them,
 * so those bytes must outlive what was read. Its larger reads go through `read_byte` and
 * `read_bytes`, which are where running out of input is noticed. A failed read may already have
 * moved the cursor.
 */
#include "vortel-qv/refusal.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace qv {

std::string_view code_text(RefusalCode code) {
    switch (code) {
    case RefusalCode::not_an_image: return "qv_not_an_image";
    case RefusalCode::bad_header: return "qv_bad_header";
    case RefusalCode::bad_section: return "qv_bad_section";
    case RefusalCode::too_large: return "qv_too_large";
    case RefusalCode::unknown_field: return "qv_unknown_field";
    case RefusalCode::corrupt: return "qv_corrupt";
    case RefusalCode::bad_srcmap: return "qv_bad_srcmap";
    }
    return "qv_bad_header";
}

std::string ImageRefusal::text() const { return fmt::format("{}: {}", code_text(code), message); }

std::unexpected<ImageRefusal> damaged(std::string_view detail, RefusalCode code) {
    return std::unexpected(ImageRefusal{fmt::format("the program image is damaged: {}", detail), code});
}

std::unexpected<ImageRefusal> newer(std::string_view detail) {
    return std::unexpected(
        ImageRefusal{fmt::format("the program image was made for a newer system: {}", detail), RefusalCode::unknown_field});
}

std::unexpected<ImageRefusal> refuse(RefusalCode code, std::string message) {
    return std::unexpected(ImageRefusal{std::move(message), code});
}

std::string excerpt(std::string_view text) {
    std::string out;
    std::size_t at = 0;
    for (int chars = 0; chars < 40 && at < text.size(); ++chars) {
        const auto c = base::decode_utf8(text, at);
        // Covers the controls below 0x20, DEL and 0x80 to 0x9F, so a quoted line feed can't break
        // the sentence: "a\nb" is quoted as "ab".
        const bool control = c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F);
        if (!control) out.append(text.substr(at, c.length));
        at += c.length;
    }
    return out;
}

Read<std::string_view> text_field(std::span<const std::uint8_t> body, std::string_view field) {
    const auto text = as_text(body);
    if (!base::valid_utf8(text)) return damaged(fmt::format("its {} is not UTF-8", field));
    return text;
}

std::unexpected<ImageRefusal> ImageCursor::ends_early() const {
    return damaged(fmt::format("the {} ends early", context_));
}

Read<std::uint8_t> ImageCursor::read_byte() {
    if (at_ >= bytes_.size()) return ends_early();
    return bytes_[at_++];
}

Read<std::span<const std::uint8_t>> ImageCursor::read_bytes(std::uint64_t count) {
    // Compares with what is left instead of adding to the position, so a huge count can't
    // overflow, and the casts below lose nothing.
    if (count > left()) return ends_early();
    const auto view = bytes_.subspan(at_, static_cast<std::size_t>(count));
    at_ += static_cast<std::size_t>(count);
    return view;
}

Read<std::uint64_t> ImageCursor::read_varint(unsigned max_bits) {
    auto first = read_byte();
    if (!first) return std::unexpected(first.error());
    std::uint64_t value = *first & 0x7FU;
    if ((*first & 0x80U) == 0) return value;
    unsigned taken = 7;
    for (;;) {
        auto byte = read_byte();
        if (!byte) return std::unexpected(byte.error());
        const std::uint64_t bits = *byte & 0x7FU;
        // Refuses bits that don't fit in `max_bits`. For 32 bits, four bytes supply 28, so the
        // fifth may use only its low 4 bits and a sixth is refused. This also keeps the shift
        // below in range.
        if (taken >= max_bits || (max_bits - taken < 7 && (bits >> (max_bits - taken)) != 0))
            return damaged(fmt::format("a number in the {} is too large", context_));
        value |= bits << taken;
        taken += 7;
        if ((*byte & 0x80U) == 0) {
            // A last byte of zero adds nothing: 0x80 0x00 would be a second spelling of 0. The
            // single byte 0x00 has already returned above.
            if (*byte == 0) return damaged(fmt::format("a number in the {} is not in its shortest form", context_));
            return value;
        }
    }
}

Read<std::string_view> ImageCursor::read_name(std::uint64_t max) {
    auto length = read_varint(32);
    if (!length) return std::unexpected(length.error());
    // Checked before the bytes are taken, and counted in bytes, not characters.
    if (*length > max) return damaged(fmt::format("a name in the {} is longer than {} bytes", context_, max));
    auto bytes = read_bytes(*length);
    if (!bytes) return std::unexpected(bytes.error());
    const auto text = as_text(*bytes);
    if (!base::valid_utf8(text)) return damaged(fmt::format("a name in the {} is not UTF-8", context_));
    return text;
}

// Low seven bits first, with the high bit set while more follow: 300 becomes 0xAC 0x02. The test
// comes last so that 0 still writes one byte.
void append_varint(std::string& out, std::uint64_t value) {
    do {
        auto byte = static_cast<std::uint8_t>(value & 0x7FU);
        value >>= 7;
        if (value != 0) byte |= 0x80U;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
}

void append_signed_varint(std::string& out, std::int64_t value) {
    for (;;) {
        const auto byte = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
        // Stops once the rest is only sign and bit 6 of this byte shows the same sign. 64 needs a
        // second byte, 0xC0 0x00, since 0x40 alone would read as -64; -1 is just 0x7F.
        const bool last = (value == 0 && (byte & 0x40U) == 0) || (value == -1 && (byte & 0x40U) != 0);
        out.push_back(static_cast<char>(last ? byte : (byte | 0x80U)));
        if (last) return;
    }
}

} // namespace qv
