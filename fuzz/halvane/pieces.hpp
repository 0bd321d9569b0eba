#pragma once
// Splits a fuzzer's input into the pieces a network would deliver: the first
// byte picks the piece size, so lines and frames are cut at every place.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvane::fuzz {

template <class Feed> void in_pieces(const std::uint8_t* data, std::size_t size, Feed feed) {
    if (size == 0) return;
    std::size_t step = std::size_t{data[0]} + 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!rest.empty()) {
        std::size_t n = std::min(step, rest.size());
        feed(rest.substr(0, n));
        rest.remove_prefix(n);
    }
}

} // namespace halvane::fuzz
