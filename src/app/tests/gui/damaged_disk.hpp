#pragma once
// Machine disk files with bad blocks: one in its middle, after an empty
// snapshot (52 bytes with the magic line), and one of damaged saves only.

#include "testing/disk_file.hpp"

#include <string>

namespace tallowin::gui_test {

inline std::string disk_damaged_after_52_bytes() {
    using namespace testing_support::disk_file;
    return kMagic + block("", false) + block(kRecord, true) + block(kRecord, false);
}

// An empty snapshot, then `count` saves of a `value_bytes` value each, every
// one with its digest spoiled.
inline std::string disk_of_damaged_saves(std::size_t count, std::size_t value_bytes) {
    using namespace testing_support::disk_file;
    const auto le32 = [](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFFU));
        return out;
    };
    std::string file = kMagic + block("", false);
    file.reserve(file.size() + count * (value_bytes + 60));
    for (std::size_t i = 0; i < count; ++i) {
        const std::string key = "k" + std::to_string(i);
        file += block("\x01" + le32(key.size()) + key + le32(value_bytes) + std::string(value_bytes, 'v'), true);
    }
    return file;
}

} // namespace tallowin::gui_test
