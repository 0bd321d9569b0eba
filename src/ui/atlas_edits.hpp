#pragma once
// Glyphs added to a built font atlas in place, as the texture must take them:
// their pixels and where they go, and the atlas's height and channels once
// they are in (it grows downwards; the fonts' atlas stays one channel, its
// colour glyphs on a sheet of their own).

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
