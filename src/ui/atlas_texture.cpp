#include "ui/atlas_texture.hpp"

#include <SDL_opengl.h>
#include <imgui.h>

#include <cstdint>

namespace tallowin::app {

void AtlasTexture::upload(ImFontAtlas& atlas) {
    release();
    // Colour glyphs leave the atlas with four-channel pixels only.
    const bool colours = atlas.TexPixelsAlpha8 == nullptr && atlas.TexPixelsRGBA32 != nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    if (colours)
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    else
        atlas.GetTexDataAsAlpha8(&pixels, &width, &height);

    GLint bound = 0, alignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (colours) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    } else {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
        // Sampled as ImGui's own upload would be: white, with the coverage as alpha.
        const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
        glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    id_ = id;
    single_channel_ = !colours;
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id_)));
}

void AtlasTexture::release() {
    if (id_ == 0) return;
    const GLuint id = id_;
    glDeleteTextures(1, &id);
    id_ = 0;
}

} // namespace tallowin::app
