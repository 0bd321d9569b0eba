#pragma once
// Reading canvas pixels in tests, and the analytic coverage they are judged by.

#include "kestrin-runtime/canvas/canvas.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace canvas_test {

using Pixel = std::array<int, 4>;

inline constexpr Pixel kBlack{0, 0, 0, 255};
inline constexpr Pixel kWhite{255, 255, 255, 255};

// A 2 × 2 picture: red, green on top; blue, white below.
inline const std::vector<std::uint8_t> kQuad = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
inline kestrin_runtime::ImageView quad_image() { return {kQuad, 2, 2}; }

inline Pixel pixel(const kestrin_runtime::Canvas& c, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = c.pixels().data() + (static_cast<std::size_t>(y) * c.width() + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

inline std::string show(const Pixel& p) {
    return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," +
           std::to_string(p[3]) + ")";
}

// The fraction of pixel (x, y) inside a shape, by 64 × 64 point sampling.
inline double sampled_coverage(std::uint32_t x, std::uint32_t y, const std::function<bool(double, double)>& inside) {
    constexpr int kSteps = 64;
    int hits = 0;
    for (int j = 0; j < kSteps; ++j)
        for (int i = 0; i < kSteps; ++i)
            hits += inside(x + (i + 0.5) / kSteps, y + (j + 0.5) / kSteps) ? 1 : 0;
    return static_cast<double>(hits) / (kSteps * kSteps);
}

// White at full opacity over opaque black at `coverage`: the byte each colour channel gets.
inline int white_over_black(double coverage) { return static_cast<int>(coverage * 255.0 + 0.5); }

// Every pixel compared with the shape's coverage: exact where the coverage is 0
// or 1, within `slack` per channel on edge pixels.
inline void expect_white_shape(const kestrin_runtime::Canvas& c, const std::function<bool(double, double)>& inside,
                               int slack = 2) {
    for (std::uint32_t y = 0; y < c.height(); ++y) {
        for (std::uint32_t x = 0; x < c.width(); ++x) {
            const double cov = sampled_coverage(x, y, inside);
            const Pixel p = pixel(c, x, y);
            const int want = white_over_black(cov);
            const bool corners_agree = inside(x, y) == inside(x + 1, y) && inside(x, y) == inside(x, y + 1) &&
                                       inside(x, y) == inside(x + 1, y + 1);
            const bool edge = (cov > 0 && cov < 1) || !corners_agree;
            // Sampling resolves coverage to 1/4096; an edge pixel also gets that much leeway.
            const int allowed = edge ? slack + 1 : 0;
            EXPECT_LE(std::abs(p[0] - want), allowed)
                << "pixel " << x << "," << y << " is " << show(p) << ", coverage " << cov;
            EXPECT_EQ(p[3], 255) << "pixel " << x << "," << y;
        }
    }
}

} // namespace canvas_test
