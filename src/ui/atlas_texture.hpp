#pragma once
// The font atlas on the graphics side: one channel, drawn as white at that
// coverage, a quarter of the memory of the four channels ImGui's backend
// uploads, megabytes once several sizes are baked; and the colour glyphs'
// sheet (fonts::color_sheet) in a small texture of its own, bound to its unit.

#include "ui/atlas_edits.hpp"

#include <cstdint>

struct ImFontAtlas;

namespace tallowin::app {

class AtlasTexture {
public:
    AtlasTexture() = default;
    AtlasTexture(const AtlasTexture&) = delete;
    AtlasTexture& operator=(const AtlasTexture&) = delete;
    // The texture belongs to the GL context, which frees it with itself.
    ~AtlasTexture() = default;

    // Brings the texture up to the atlas and points the atlas at it. With the
    // atlas's pixels, the texture is replaced by them; without them, the
    // glyphs the fonts added in place since (fonts::take_texture_edits) are
    // written into it; with neither, the atlas is baked first. The sheet's
    // texture is brought up to it too. The GL context must be current.
    void upload(ImFontAtlas& atlas);
    // Writes glyphs added in place into the texture, growing it or turning it
    // to colour first when they ask.
    void edit(const AtlasEdits& edits);
    // Replaces the texture with one channel of coverage, `width` × `height`
    // bytes, as an atlas without colour glyphs is uploaded.
    void replace_with_coverage(int width, int height, const std::uint8_t* pixels);
    // Frees the textures while the GL context is still current.
    void release();

    [[nodiscard]] std::uint32_t id() const { return id_; }
    // The colour glyphs' texture; 0 while there are none.
    [[nodiscard]] std::uint32_t sheet_id() const { return sheet_id_; }
    // One channel of coverage rather than colours.
    [[nodiscard]] bool single_channel() const { return single_channel_; }

private:
    void replace(int width, int height, bool colours, const void* pixels);
    // Remakes the texture at another height or with colours, keeping its pixels.
    void reshape(int height, bool colours);
    void upload_sheet();
    void release_sheet();

    std::uint32_t id_ = 0;
    int width_ = 0, height_ = 0;
    bool single_channel_ = false;
    std::uint32_t sheet_id_ = 0;
    std::uint64_t sheet_version_ = 0;
};

} // namespace tallowin::app
