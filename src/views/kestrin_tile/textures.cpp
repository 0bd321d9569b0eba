/*
 * Holds a tile's canvas picture in one OpenGL texture, created on the first reset and released by
 * the destructor. A reset sets the size and whole picture; later writes replace rectangles within
 * it. These calls need the OpenGL context that owns the texture to be current.
 */
#include "views/kestrin_tile/textures.hpp"

#include "ui/gl_texture.hpp"

#include <SDL_opengl.h>

#include <utility>
#include <vector>

namespace tallowin::views::kestrin_tile {

CanvasGlTexture::~CanvasGlTexture() { ui::delete_texture(m_id); }

// Zeroing the source's id leaves one owner, so the texture isn't deleted twice.
CanvasGlTexture::CanvasGlTexture(CanvasGlTexture&& other) noexcept
    : m_id(std::exchange(other.m_id, 0)), m_size(other.m_size) {}

void CanvasGlTexture::reset(Size size, std::span<const std::uint8_t> rgba) {
    if (m_id == 0) {
        m_id = ui::new_linear_texture();
    } else {
        glBindTexture(GL_TEXTURE_2D, m_id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    }
    // Declared outside the branch because rgba may view it until the upload below.
    std::vector<std::uint8_t> black;
    if (rgba.empty()) {
        black.assign(std::size_t(size.width) * size.height * 4, 0);
        // Every fourth byte is alpha, so an empty picture starts opaque black.
        for (std::size_t i = 3; i < black.size(); i += 4) black[i] = 255;
        rgba = black;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(size.width), static_cast<GLsizei>(size.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    m_size = size;
}

void CanvasGlTexture::write(std::uint32_t x, std::uint32_t y, Size size, std::span<const std::uint8_t> rgba) {
    // Before the first reset there is no storage to update, so the write is dropped.
    if (m_id == 0) return;
    glBindTexture(GL_TEXTURE_2D, m_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(size.width),
                    static_cast<GLsizei>(size.height), GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

} // namespace tallowin::views::kestrin_tile
