#pragma once
// The viewer's picture decoders as a kestrin's image loader uses them: the
// size read from the header alone, then a decode held to exactly that size
// (never downscaled), so the loader's pixel budget also bounds the decoder.

#include "kestrin-runtime/images/decoder.hpp"

#include <memory>

namespace tallowin::kestrin {

class PictureDecoder final : public kestrin_runtime::ImageDecoder {
  public:
    [[nodiscard]] std::expected<kestrin_runtime::ImageSize, std::string>
    read_size(std::span<const std::uint8_t> bytes, kestrin_runtime::ImageFormat format) const override;
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string>
    decode(std::span<const std::uint8_t> bytes, kestrin_runtime::ImageFormat format, kestrin_runtime::ImageSize size,
           std::uint64_t working_bytes) const override;
};

// One for the whole program; it holds no state.
[[nodiscard]] std::shared_ptr<const PictureDecoder> picture_decoder();

} // namespace tallowin::kestrin
