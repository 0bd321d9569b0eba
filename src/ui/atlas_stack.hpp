#pragma once
// A font atlas made of parts baked apart (on threads of their own) and
// stacked top to bottom in one texture: the glyphs and pixels are those of one
// bake of every face, which takes as long as all the parts in a row.

#include <span>
#include <vector>

struct ImFontAtlas;

namespace tallowin::app::atlas_stack {

// A built atlas whose fonts are, in order, the whole atlas's fonts at these indices.
struct Part {
    const ImFontAtlas* atlas = nullptr;
    std::vector<int> fonts;
};

// Fills `whole` (its fonts added, not built) from the parts, as wide as they
// all are and as high as they are together; the first part's own rectangles
// (ImGui's white pixel and lines) serve the whole. False, leaving `whole`
// unbuilt, when the parts differ in width or would stack too high.
[[nodiscard]] bool stack(ImFontAtlas& whole, std::span<const Part> parts);

} // namespace tallowin::app::atlas_stack
