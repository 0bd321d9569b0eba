#pragma once
// Large opaque rectangles of one colour (window, panel and tile fills) cost a
// software renderer a textured, blended pixel each, and they lie on top of one
// another; cleared through a scissor box they cost a memory fill. The frame's
// draw lists are rewritten so that each such rectangle on whole pixels becomes
// a clear at its place in the drawing order, and what a later clear covers is
// not cleared before it. The picture is the same.

#include <deque>
#include <vector>

struct ImDrawData;

namespace tallowin::app {

class SolidFills {
public:
    // Rewrites the frame about to be rendered; returns how many rectangles
    // became clears. What the clears need is kept until the next call.
    int convert(ImDrawData& data);

    // Framebuffer pixels, x and y from the bottom left, end exclusive.
    struct Box {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        [[nodiscard]] bool empty() const { return x1 <= x0 || y1 <= y0; }
    };
    struct Clear {
        Box whole;
        // What is left to clear of it: no later clear covers these.
        std::vector<Box> parts;
        float rgba[4] = {};
    };

private:
    std::deque<Clear> clears_;
};

} // namespace tallowin::app
