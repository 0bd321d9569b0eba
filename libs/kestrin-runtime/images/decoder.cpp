/*
 * Recognises picture formats by comparing leading bytes with known signatures, then maps the
 * result to a name or to whether a browser draws it. Data too short for a signature simply does
 * not match it.
 */
#include "kestrin-runtime/images/decoder.hpp"

#include <cstring>

namespace kestrin_runtime {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    // The length test comes first, so memcmp never reads past the data.
    return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

} // namespace

ImageFormat image_format(std::span<const std::uint8_t> bytes) {
    using namespace std::string_view_literals;
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (starts_with(bytes, "\xff\xd8\xff")) return ImageFormat::Jpeg;
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::Gif;
    // RIFF is a container shared with other formats, so the tag at offset 8 must match too; the
    // four bytes between are ignored.
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageFormat::WebP;
    if (starts_with(bytes, "BM")) return ImageFormat::Bmp;
    // The sv suffix keeps the embedded zero bytes; as a plain C string, "MM\0*" would shrink to
    // "MM" and match far too much.
    if (starts_with(bytes, "II*\0"sv) || starts_with(bytes, "MM\0*"sv) || starts_with(bytes, "II+\0"sv) ||
        starts_with(bytes, "MM\0+"sv))
        return ImageFormat::Tiff;
    return ImageFormat::Unknown;
}

std::string_view image_format_name(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png:
        return "Png";
    case ImageFormat::Jpeg:
        return "Jpeg";
    case ImageFormat::Gif:
        return "Gif";
    case ImageFormat::WebP:
        return "WebP";
    case ImageFormat::Bmp:
        return "Bmp";
    case ImageFormat::Tiff:
        return "Tiff";
    case ImageFormat::Unknown:
        break;
    }
    return "Unknown";
}

bool browser_draws(ImageFormat format) { return format != ImageFormat::Unknown && format != ImageFormat::Tiff; }

} // namespace kestrin_runtime
