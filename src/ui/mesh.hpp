#pragma once
// Vertices drawn once and copied into later frames' draw lists.

#include <imgui.h>

#include <vector>

namespace tallowin::app::cells {

// Indices count from the mesh's first vertex.
struct Mesh {
    std::vector<ImDrawVert> vtx;
    std::vector<ImDrawIdx> idx;
};

// Adds `mesh` to the draw list's current command.
void replay(ImDrawList* dl, const Mesh& mesh);

} // namespace tallowin::app::cells
