#pragma once
// Where a kestrin tile's pump puts the pictures its kestrin sends.

#include <cstdint>
#include <optional>
#include <span>

namespace tallowin::kestrin::tile {

// The latest picture of a canvas, on the GPU; the view makes it.
class CanvasTexture {
public:
    virtual ~CanvasTexture() = default;
    struct Size {
        std::uint32_t width = 0, height = 0;
        friend bool operator==(Size, Size) = default;
    };
    [[nodiscard]] virtual std::optional<Size> size() const = 0;
    // A texture of this size holding `rgba`, or opaque black when it is empty.
    virtual void reset(Size size, std::span<const std::uint8_t> rgba) = 0;
    // The pixels written in at (x, y); the caller checked that they fit.
    virtual void write(std::uint32_t x, std::uint32_t y, Size size, std::span<const std::uint8_t> rgba) = 0;
};

} // namespace tallowin::kestrin::tile
