/*
 * Reads a picture's width and height from the fixed fields of five file formats, and decodes
 * pixels through the viewer under limits made from a size the caller passes in. The size readers
 * check lengths and markers before they use a field, and return a sentence as the error when the
 * bytes don't fit. Decoding doesn't read the header again here; it compares the finished picture
 * with the given size.
 */
#include "kestrin/picture_decoder.hpp"

#include "viewer/decode.hpp"

#include <algorithm>

namespace tallowin::kestrin {

namespace {

using kestrin_runtime::ImageFormat;
using kestrin_runtime::ImageSize;
using Bytes = std::span<const std::uint8_t>;
using SizeResult = std::expected<ImageSize, std::string>;

// None of these readers checks bounds, so callers test the length first. Bytes are widened before
// the shift because a byte of 0x80 or more shifted by 24 wouldn't fit a signed int.
std::uint32_t be32(Bytes b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::uint32_t be16(Bytes b, std::size_t at) { return std::uint32_t(b[at]) << 8 | b[at + 1]; }
std::uint32_t le16(Bytes b, std::size_t at) { return b[at] | std::uint32_t(b[at + 1]) << 8; }
std::uint32_t le24(Bytes b, std::size_t at) { return le16(b, at) | std::uint32_t(b[at + 2]) << 16; }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

SizeResult ends_early() { return std::unexpected(std::string("the header ends early")); }

SizeResult png_size(Bytes b) {
    if (b.size() < 24) return ends_early();
    // Eight signature bytes and a four-byte chunk length come before the type at 12. Width and
    // height follow at 16 and 20, hence the 24 bytes required.
    if (std::string_view(reinterpret_cast<const char*>(b.data()) + 12, 4) != "IHDR")
        return std::unexpected(std::string("the PNG doesn't begin with its header"));
    return ImageSize{be32(b, 16), be32(b, 20)};
}

SizeResult jpeg_size(Bytes b) {
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xff) return std::unexpected(std::string("damaged JPEG markers"));
        const std::uint8_t marker = b[at + 1];
        // A marker may be padded with extra 0xff bytes, so this moves on by one until the real
        // code is found.
        if (marker == 0xff) {
            ++at;
            continue;
        }
        const std::uint32_t length = be16(b, at + 2);
        // Codes c0 to cf start a frame, except c4 (Huffman tables), c8 (reserved) and cc
        // (arithmetic coding settings).
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            if (at + 9 > b.size()) return ends_early();
            return ImageSize{be16(b, at + 7), be16(b, at + 5)};
        }
        // The length counts its own two bytes, so anything under 2 is impossible. With at = 2 and
        // length = 16, the next marker is at 20.
        if (length < 2) return std::unexpected(std::string("damaged JPEG markers"));
        at += 2 + length;
    }
    return std::unexpected(std::string("the JPEG has no frame header"));
}

SizeResult gif_size(Bytes b) {
    if (b.size() < 10) return ends_early();
    return ImageSize{le16(b, 6), le16(b, 8)};
}

SizeResult webp_size(Bytes b) {
    if (b.size() < 30) return ends_early();
    const std::string_view chunk(reinterpret_cast<const char*>(b.data()) + 12, 4);
    // The extended header stores each side less one in 24 bits: bytes 7f 07 00 are 1919, so the
    // width is 1920.
    if (chunk == "VP8X") return ImageSize{le24(b, 24) + 1, le24(b, 27) + 1};
    if (chunk == "VP8L") {
        if (b[20] != 0x2f) return std::unexpected(std::string("damaged lossless WebP header"));
        // Lossless files pack both sides, each less one, into 14 bits apiece with the width
        // lowest.
        const std::uint32_t bits = le32(b, 21);
        return ImageSize{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    if (chunk == "VP8 ") {
        if (b[23] != 0x9d || b[24] != 0x01 || b[25] != 0x2a) return std::unexpected(std::string("damaged WebP header"));
        // The top two bits of each field are a scaling hint, not part of the size.
        return ImageSize{le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff};
    }
    return std::unexpected(std::string("an unknown WebP chunk"));
}

SizeResult bmp_size(Bytes b) {
    if (b.size() < 26) return ends_early();
    const std::uint32_t header = le32(b, 14);
    // The old 12-byte header has 16-bit sides; the longer ones have signed 32-bit sides.
    if (header == 12) return ImageSize{le16(b, 18), le16(b, 20)};
    const auto width = std::int32_t(le32(b, 18));
    const auto height = std::int32_t(le32(b, 22));
    if (width < 0) return std::unexpected(std::string("a negative width"));
    // Negative heights are rows stored top to bottom.
    return ImageSize{std::uint32_t(width), height < 0 ? 0u - std::uint32_t(height) : std::uint32_t(height)};
}

} // namespace

std::expected<ImageSize, std::string> PictureDecoder::read_size(Bytes bytes, ImageFormat format) const {
    switch (format) {
    case ImageFormat::Png:
        return png_size(bytes);
    case ImageFormat::Jpeg:
        return jpeg_size(bytes);
    case ImageFormat::Gif:
        return gif_size(bytes);
    case ImageFormat::WebP:
        return webp_size(bytes);
    case ImageFormat::Bmp:
        return bmp_size(bytes);
    default:
        break;
    }
    return std::unexpected(std::string("not a format these decoders read"));
}

// The working memory is held by streaming rows into the one exact-size
// buffer; the only extra the decoders take is a few rows.
std::expected<std::vector<std::uint8_t>, std::string> PictureDecoder::decode(Bytes bytes, ImageFormat format,
                                                                             ImageSize size,
                                                                             std::uint64_t) const {
    if (!kestrin_runtime::browser_draws(format)) return std::unexpected(std::string("not a format a browser draws"));
    // The width is widened before multiplying so the product can't wrap at 32 bits. A 1920 by 1080
    // picture gives limits of 2073600 and 1920.
    const viewer::DecodeLimits exact{std::uint64_t(size.width) * size.height, std::max(size.width, size.height)};
    auto picture = viewer::decode_picture(bytes, exact);
    if (!picture) return std::unexpected(picture.error().message);
    if (picture->downscaled() || picture->width != size.width || picture->height != size.height)
        return std::unexpected(std::string("the picture isn't the size its header gives"));
    return std::move(picture->rgba);
}

std::shared_ptr<const PictureDecoder> picture_decoder() {
    static const auto decoder = std::make_shared<const PictureDecoder>();
    return decoder;
}

} // namespace tallowin::kestrin
