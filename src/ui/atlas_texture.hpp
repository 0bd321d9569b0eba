#pragma once
// The font atlas on the graphics side. Without colour glyphs it is one
// channel, drawn as white at that coverage: a quarter of the memory of the
// four channels ImGui's backend uploads, megabytes once several sizes are baked.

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

    // Replaces the texture with the atlas's pixels (baked first when it has
    // none) and points the atlas at it. The GL context must be current.
    void upload(ImFontAtlas& atlas);
    // Frees the texture while the GL context is still current.
    void release();

    [[nodiscard]] std::uint32_t id() const { return id_; }
    // One channel of coverage rather than colours.
    [[nodiscard]] bool single_channel() const { return single_channel_; }

private:
    std::uint32_t id_ = 0;
    bool single_channel_ = false;
};

} // namespace tallowin::app
