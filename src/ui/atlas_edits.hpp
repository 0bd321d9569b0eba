#pragma once
// Glyphs added to a built font atlas in place, as the texture must take them:
// their pixels and where they go, and the atlas's height and channels once
// they are in (it grows downwards, and turns to colour with its first emoji).

#include <cstdint>
#include <vector>

namespace tallowin::app {

struct AtlasEdits {
    struct Patch {
        int x = 0, y = 0, width = 0, height = 0;
        std::vector<std::uint8_t> pixels;  // rows, one byte a pixel, four with colours
    };
    int height = 0;
    bool colours = false;
    std::vector<Patch> patches;
};

} // namespace tallowin::app
