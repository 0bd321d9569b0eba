/*
 * Keeps GL textures in step with a font atlas and with the colour glyphs' sheet. An upload either
 * patches the existing texture or frees it and makes a new one, then checks the sheet. Patching
 * may first read the texture back and redefine it at another height or format under the same id,
 * so the atlas's pointer to it stays valid. The stored size and channel flag describe the texture
 * as last defined, and an id of 0 means there is none.
 */
#include "ui/atlas_texture.hpp"

#include "ui/color_sheet.hpp"
#include "ui/fonts.hpp"

#include <SDL_opengl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tallowin::app {
namespace {

// Restores the bound texture and the unpack alignment it found.
class Bound {
public:
    // The old state is read before it is changed, so an instance must outlive the last GL call
    // that relies on its binding and alignments.
    explicit Bound(GLuint id) {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound_);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_);
        glGetIntegerv(GL_PACK_ALIGNMENT, &pack_);
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // Rows are tightly packed. At GL's default alignment of 4, a one-channel row 5 pixels wide
        // would be read as 8 bytes, shifting every row after it.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
    }
    Bound(const Bound&) = delete;
    Bound& operator=(const Bound&) = delete;
    ~Bound() {
        glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_);
        glPixelStorei(GL_PACK_ALIGNMENT, pack_);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound_));
    }

private:
    GLint bound_ = 0, unpack_ = 4, pack_ = 4;
};

// Fills the bound texture; one channel is sampled as ImGui's own upload
// would be: white, with the coverage as alpha.
void define(int width, int height, bool colours, const void* pixels) {
    // Both branches set the swizzle because reshape can turn the same texture from one channel to
    // four, and texture parameters outlive glTexImage2D.
    if (colours) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        const GLint swizzle[] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
        const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    }
}

} // namespace

void AtlasTexture::upload(ImFontAtlas& atlas) {
    const bool has_pixels = atlas.TexPixelsAlpha8 != nullptr || atlas.TexPixelsRGBA32 != nullptr;
    std::optional<AtlasEdits> edits = fonts::take_texture_edits();
    // Edits apply only to a texture that exists and that this atlas still points at. An atlas
    // holding pixels takes the full path below even when there are edits.
    if (!has_pixels && edits && id_ != 0 && atlas.TexID == reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id_))) {
        edit(*edits);
        upload_sheet();
        return;
    }
    // This drops the sheet's texture too, so upload_sheet below considers it afresh even at an
    // unchanged version.
    release();
    // Colour glyphs leave the atlas with four-channel pixels only.
    const bool colours = atlas.TexPixelsAlpha8 == nullptr && atlas.TexPixelsRGBA32 != nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    if (colours)
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    else
        atlas.GetTexDataAsAlpha8(&pixels, &width, &height);

    replace(width, height, colours, pixels);
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(id_)));
    upload_sheet();
}

void AtlasTexture::upload_sheet() {
    const color_sheet::Sheet& sheet = fonts::color_sheet();
    // The version alone is not enough: after release_sheet it may still match, while id 0 shows
    // that no texture holds the sheet.
    if (sheet_id_ != 0 && sheet.version() == sheet_version_) return;
    sheet_version_ = sheet.version();
    if (sheet.height() == 0) {
        release_sheet();
        return;
    }
    GLint active = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + color_sheet::kTextureUnit);
    if (sheet_id_ == 0) {
        GLuint id = 0;
        glGenTextures(1, &id);
        sheet_id_ = id;
    }
    // Left bound to its unit, which nothing else draws with.
    glBindTexture(GL_TEXTURE_2D, sheet_id_);
    // The alignment is saved by hand rather than with Bound, whose destructor would take the sheet
    // off its unit.
    GLint unpack = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Small, and changed only by new colour glyphs: taken whole.
    define(sheet.width(), sheet.height(), true, sheet.pixels().data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack);
    glActiveTexture(static_cast<GLenum>(active));
}

void AtlasTexture::release_sheet() {
    if (sheet_id_ == 0) return;
    const GLuint id = sheet_id_;
    glDeleteTextures(1, &id);
    sheet_id_ = 0;
}

void AtlasTexture::replace_with_coverage(int width, int height, const std::uint8_t* pixels) {
    release();
    replace(width, height, false, pixels);
}

// Overwrites id_ without freeing the texture it named, so callers release first.
void AtlasTexture::replace(int width, int height, bool colours, const void* pixels) {
    GLuint id = 0;
    glGenTextures(1, &id);
    {
        const Bound bound(id);
        // GL's default minification filter expects mipmaps; with only level 0 defined, the texture
        // would be incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        define(width, height, colours, pixels);
    }
    id_ = id;
    width_ = width;
    height_ = height;
    single_channel_ = !colours;
}

void AtlasTexture::reshape(int height, bool colours) {
    const int from_channels = single_channel_ ? 1 : 4;
    const int to_channels = colours ? 4 : 1;
    const Bound bound(id_);
    std::vector<std::uint8_t> old(static_cast<std::size_t>(width_) * height_ * from_channels);
    glGetTexImage(GL_TEXTURE_2D, 0, single_channel_ ? GL_RED : GL_RGBA, GL_UNSIGNED_BYTE, old.data());
    std::vector<std::uint8_t> now(static_cast<std::size_t>(width_) * height * to_channels, 0);
    // The width stays the same, so kept rows keep their offsets and one run from the start covers
    // them. At width 512, growing from 256 to 512 rows keeps 131072 pixels and leaves the lower
    // half zero; shrinking cuts the bottom rows.
    const std::size_t kept = static_cast<std::size_t>(width_) * std::min(height, height_);
    if (from_channels == to_channels) {
        std::copy_n(old.begin(), kept * to_channels, now.begin());
    } else {
        // Coverage turns to white at that alpha, as ImGui turns it to colours.
        for (std::size_t i = 0; i < kept; ++i) {
            now[i * 4] = now[i * 4 + 1] = now[i * 4 + 2] = 255;
            now[i * 4 + 3] = old[i];
        }
    }
    define(width_, height, colours, now.data());
    height_ = height;
    single_channel_ = !colours;
}

void AtlasTexture::edit(const AtlasEdits& edits) {
    if (id_ == 0) return;
    // Reshaping comes first because glTexSubImage2D writes only inside existing storage. The flags
    // have opposite senses: both true means one channel must become four.
    if (edits.height != height_ || edits.colours == single_channel_) reshape(edits.height, edits.colours);
    const Bound bound(id_);
    for (const AtlasEdits::Patch& p : edits.patches)
        glTexSubImage2D(GL_TEXTURE_2D, 0, p.x, p.y, p.width, p.height, single_channel_ ? GL_RED : GL_RGBA,
                        GL_UNSIGNED_BYTE, p.pixels.data());
}

void AtlasTexture::release() {
    // Done ahead of the early return, so the sheet is freed even when there is no atlas texture.
    release_sheet();
    if (id_ == 0) return;
    const GLuint id = id_;
    glDeleteTextures(1, &id);
    id_ = 0;
    width_ = height_ = 0;
}

} // namespace tallowin::app
