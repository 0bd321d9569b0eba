#pragma once
// Small documents for the face tests, built from ZELN text.

#include "mosaikon/reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tallowin::daemon::face_test {

// A `size` header, the aurora palette and the given blocks.
inline mosaikon::ZelnDocument document(std::string_view size, std::string_view blocks) {
    std::string text = "mosaikon 1\nsize " + std::string(size) + "\npalette aurora\n" + std::string(blocks);
    return mosaikon::zeln::parse_reply(text).document;
}

inline constexpr std::string_view kOwl = "sprite owl 2x2\nkN\nNk\n";
inline constexpr std::string_view kOwlBlink = "sprite owl_blink 2x2\nkk\nNN\n";
inline constexpr std::string_view kOwlBlinkOtherSize = "sprite owl_blink 3x2\nkkk\nNNN\n";

} // namespace tallowin::daemon::face_test
