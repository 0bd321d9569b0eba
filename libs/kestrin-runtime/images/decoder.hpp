#pragma once
// What the image loader asks of the application's picture decoders: a size
// read from the header alone, then a decode held to exactly that size.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin_runtime {

// Told from the first bytes, never from a name.
enum class ImageFormat : std::uint8_t { Unknown, Png, Jpeg, Gif, WebP, Bmp, Tiff };

[[nodiscard]] ImageFormat image_format(std::span<const std::uint8_t> bytes);
// The format's name as the decoders give it ("Tiff").
[[nodiscard]] std::string_view image_format_name(ImageFormat format);
// PNG, JPEG, GIF, WebP and BMP: the formats a browser draws.
[[nodiscard]] bool browser_draws(ImageFormat format);

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Shared by a kestrin's loader threads: both calls may run at once.
class ImageDecoder {
  public:
    virtual ~ImageDecoder() = default;
    [[nodiscard]] virtual std::expected<ImageSize, std::string> read_size(std::span<const std::uint8_t> bytes,
                                                                          ImageFormat format) const = 0;
    // Straight RGBA8 of the first image at `size`, or the decoder's sentence;
    // a picture that would come out at another size fails.
    [[nodiscard]] virtual std::expected<std::vector<std::uint8_t>, std::string>
    decode(std::span<const std::uint8_t> bytes, ImageFormat format, ImageSize size,
           std::uint64_t working_bytes) const = 0;
};

} // namespace kestrin_runtime
