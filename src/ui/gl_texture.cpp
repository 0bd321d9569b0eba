/*
 * Creates and deletes the interface's GL textures, through one helper that sets filtering and
 * edges; a GL context must be current.
 */
#include "ui/gl_texture.hpp"

#include <SDL_opengl.h>

namespace tallowin::ui {

namespace {

GLuint new_texture(GLint filter) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Level 0 is the only one, so the texture is complete without further levels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    return t;
}

} // namespace

std::uint32_t new_linear_texture() {
    const GLuint t = new_texture(GL_LINEAR);
    // This belongs to the context, not the texture, and stays set for later uploads. A row of
    // three RGB pixels is then read as 9 bytes, not padded to 12 as under GL's default of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return t;
}

std::uint32_t new_nearest_texture() { return new_texture(GL_NEAREST); }

void delete_texture(std::uint32_t id) {
    if (id == 0) return;
    const GLuint t = id;
    glDeleteTextures(1, &t);
}

} // namespace tallowin::ui
