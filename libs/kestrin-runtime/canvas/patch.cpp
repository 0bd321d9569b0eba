// What leaves the canvas after a frame: the smallest rectangle of pixels
// that differ from the shadow of what was last handed out, unpremultiplied.

#include "kestrin-runtime/canvas/canvas.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrin_runtime {

namespace {

std::uint64_t word(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The first byte in [0, n) where a and b differ, or n; eight bytes at a time.
std::size_t first_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t x = word(a + i) ^ word(b + i);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i + static_cast<std::size_t>(std::countr_zero(x)) / 8;
            else
                return i + static_cast<std::size_t>(std::countl_zero(x)) / 8;
        }
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return i;
    return n;
}

// The last byte in [0, n) where a and b differ, or n when none does.
std::size_t last_difference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    std::size_t i = n;
    for (; i >= 8; i -= 8) {
        const std::uint64_t x = word(a + i - 8) ^ word(b + i - 8);
        if (x != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return i - 1 - static_cast<std::size_t>(std::countl_zero(x)) / 8;
            else
                return i - 1 - static_cast<std::size_t>(std::countr_zero(x)) / 8;
        }
    }
    while (i > 0) {
        --i;
        if (a[i] != b[i]) return i;
    }
    return n;
}

// `n` bytes of whole pixels from p to o.
void unpremultiply(const std::uint8_t* p, std::size_t n, std::uint8_t* o) {
    // Opaque pixels are the common case and leave unchanged: copy everything,
    // then mend only the 32-byte stretches that hold a pixel that is not opaque.
    constexpr std::uint64_t kAlphas =
        std::endian::native == std::endian::little ? 0xFF000000FF000000ull : 0x000000FF000000FFull;
    std::memcpy(o, p, n);
    const auto mend = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; i += 4) {
            const std::uint32_t a = p[i + 3];
            if (a == 255) continue;
            if (a == 0) {
                std::memset(o + i, 0, 4);
                continue;
            }
            for (std::size_t k = 0; k < 3; ++k) {
                const std::uint32_t c = (p[i + k] * 255u + a / 2) / a;
                o[i + k] = static_cast<std::uint8_t>(c < 255 ? c : 255);
            }
        }
    };
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const std::uint64_t all = word(p + i) & word(p + i + 8) & word(p + i + 16) & word(p + i + 24);
        if ((all & kAlphas) != kAlphas) mend(i, i + 32);
    }
    mend(i, n);
}

} // namespace

void unpremultiply_into(std::span<const std::uint8_t> premultiplied, std::vector<std::uint8_t>& out) {
    const std::size_t n = premultiplied.size() / 4 * 4;
    const std::size_t start = out.size();
    out.resize(start + n);
    unpremultiply(premultiplied.data(), n, out.data() + start);
}

std::optional<FramePatch> Canvas::take_patch() {
    const DirtyRect d = dirty_;
    dirty_ = {};
    if (!d.set) return std::nullopt;
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    const std::size_t span = static_cast<std::size_t>(d.x1 - d.x0) * 4;
    const auto at = [&](auto& buf, std::uint32_t y, std::uint32_t x) {
        return buf.data() + y * stride + static_cast<std::size_t>(x) * 4;
    };
    const auto row_differs = [&](std::uint32_t y) {
        return std::memcmp(at(pixels_, y, d.x0), at(shadow_, y, d.x0), span) != 0;
    };

    std::uint32_t top = d.y0;
    while (top < d.y1 && !row_differs(top))
        ++top;
    if (top == d.y1) return std::nullopt;

    std::uint32_t left = d.x1, right = d.x0, bottom = top;
    std::uint32_t y = top;
    for (; y < d.y1; ++y) {
        if (y != top && !row_differs(y)) continue;
        bottom = y;
        if (left > d.x0) {
            const std::size_t n = static_cast<std::size_t>(left - d.x0) * 4;
            const std::size_t i = first_difference(at(pixels_, y, d.x0), at(shadow_, y, d.x0), n);
            if (i < n) left = d.x0 + static_cast<std::uint32_t>(i / 4);
        }
        if (right < d.x1) {
            const std::size_t n = static_cast<std::size_t>(d.x1 - right) * 4;
            const std::size_t i = last_difference(at(pixels_, y, right), at(shadow_, y, right), n);
            if (i < n) right = right + static_cast<std::uint32_t>(i / 4) + 1;
        }
        if (left == d.x0 && right == d.x1) break;
    }
    if (y < d.y1) {
        // The extent spans the whole dirty width: only the lowest differing row is left to find.
        for (std::uint32_t k = d.y1; k-- > y + 1;) {
            if (row_differs(k)) {
                bottom = k;
                break;
            }
        }
    }

    FramePatch patch{.x = left, .y = top, .width = right - left, .height = bottom - top + 1};
    const std::size_t bytes = static_cast<std::size_t>(patch.width) * 4;
    patch.pixels.resize(bytes * patch.height);
    std::uint8_t* out = patch.pixels.data();
    for (std::uint32_t row = top; row <= bottom; ++row, out += bytes) {
        std::memcpy(at(shadow_, row, left), at(pixels_, row, left), bytes);
        unpremultiply(at(pixels_, row, left), bytes, out);
    }
    return patch;
}

FramePatch Canvas::full_frame() const {
    FramePatch frame{.x = 0, .y = 0, .width = width_, .height = height_};
    frame.pixels.resize(pixels_.size());
    unpremultiply(pixels_.data(), pixels_.size(), frame.pixels.data());
    return frame;
}

} // namespace kestrin_runtime
