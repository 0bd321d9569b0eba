#pragma once
// Long texts for tests, built from a repeated piece.

#include <cstddef>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

} // namespace testing_support
