// The font atlas on the graphics side: one channel of coverage unless it holds
// colour glyphs, sampled as the four channels ImGui's own upload would give.

#include "ui/atlas_texture.hpp"
#include "ui/assets.hpp"

#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_freetype.h>

#include <cstring>
#include <vector>

namespace tallowin::app {
namespace {

// A hidden window's OpenGL 3.3 context, current for the test.
struct GlContext {
    // Both stay null when a step of the constructor fails, so the tests need to check only gl, and
    // SDL_GetError() then gives the reason.
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    GlContext() {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        // SDL reads these attributes while it creates the window and the context, so they have to
        // be set before both.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        window = SDL_CreateWindow("atlas", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window) gl = SDL_GL_CreateContext(window);
        if (gl) SDL_GL_MakeCurrent(window, gl);
    }
    ~GlContext() {
        // The context goes before the window it was made for, and the video subsystem goes last.
        if (gl) SDL_GL_DeleteContext(gl);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// Bakes one 13 pixel text face with the FreeType builder as soon as it is constructed, so a test
// finds the Alpha8 pixels and the atlas size ready to read.
struct TextAtlas {
    ImFontAtlas atlas;
    TextAtlas() {
        atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
        ImFontConfig cfg;
        // Otherwise the atlas would free the face's bytes with ImGui's allocator when it is
        // destroyed.
        cfg.FontDataOwnedByAtlas = false;
        const auto face = assets::jbmono_regular();
        atlas.AddFontFromMemoryTTF(const_cast<std::byte*>(face.data()), static_cast<int>(face.size()), 13, &cfg);
        atlas.Build();
    }
};

// Reads level 0 of whatever is bound to GL_TEXTURE_2D, so the caller binds the texture first.
GLint level_parameter(GLenum which) {
    GLint value = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, which, &value);
    return value;
}

TEST(AtlasTexture, TextIsOneChannelSampledAsWhiteAtItsCoverage) {
    GlContext context;
    ASSERT_NE(context.gl, nullptr) << SDL_GetError();
    TextAtlas text;
    // Copied before the upload, so the comparison does not rest on what the upload leaves in the
    // atlas.
    const std::vector<unsigned char> coverage(text.atlas.TexPixelsAlpha8,
                                              text.atlas.TexPixelsAlpha8 + text.atlas.TexWidth * text.atlas.TexHeight);
    AtlasTexture texture;
    texture.upload(text.atlas);
    ASSERT_NE(texture.id(), 0u);
    EXPECT_TRUE(texture.single_channel());
    // ImGui passes TexID on with its draw commands, so it has to carry the GL name itself.
    EXPECT_EQ(text.atlas.TexID, reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture.id())));

    glBindTexture(GL_TEXTURE_2D, texture.id());
    EXPECT_EQ(level_parameter(GL_TEXTURE_INTERNAL_FORMAT), GL_R8);
    // With this swizzle a shader that samples a stored coverage of 128 reads white with an alpha
    // of 128/255.
    GLint swizzle[4] = {};
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    EXPECT_EQ(swizzle[0], GL_ONE);
    EXPECT_EQ(swizzle[1], GL_ONE);
    EXPECT_EQ(swizzle[2], GL_ONE);
    EXPECT_EQ(swizzle[3], GL_RED);
    std::vector<unsigned char> stored(coverage.size());
    // The default alignment of 4 pads each row: one of 6 one-byte texels would take 8 bytes, and
    // the read would run past the end of the vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The swizzle applies to sampling only; this returns the red bytes as they are stored.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, stored.data());
    EXPECT_EQ(stored, coverage);

    // A new bake replaces the texture; the old one is freed.
    const GLuint before = texture.id();
    texture.upload(text.atlas);
    EXPECT_NE(texture.id(), 0u);
    // GL may give a freed name out again. If the new texture got the old name, that name is live;
    // if not, it must be dead.
    EXPECT_EQ(glIsTexture(before), texture.id() == before ? GL_TRUE : GL_FALSE);
    texture.release();
    EXPECT_EQ(texture.id(), 0u);
}

TEST(AtlasTexture, AnAtlasWithColoursKeepsFourChannels) {
    GlContext context;
    ASSERT_NE(context.gl, nullptr) << SDL_GetError();
    TextAtlas text;
    // As the colour glyphs leave it: four channels only.
    unsigned char* rgba = nullptr;
    int width = 0, height = 0;
    // ImGui expands the coverage into this buffer, so the call has to come before the Alpha8
    // pixels are freed. The atlas owns the buffer, and rgba stays valid while text lives.
    text.atlas.GetTexDataAsRGBA32(&rgba, &width, &height);
    rgba[0] = 0xd0;  // a coloured pixel where ImGui's white would be
    IM_FREE(text.atlas.TexPixelsAlpha8);
    // Nulled so that the atlas does not free the same block again when it is destroyed.
    text.atlas.TexPixelsAlpha8 = nullptr;
    text.atlas.TexPixelsUseColors = true;

    AtlasTexture texture;
    texture.upload(text.atlas);
    EXPECT_FALSE(texture.single_channel());
    glBindTexture(GL_TEXTURE_2D, texture.id());
    EXPECT_EQ(level_parameter(GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
    std::vector<unsigned char> stored(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, stored.data());
    // The changed first byte matters here: pixels rebuilt as white from coverage would hold 255
    // there instead of 0xd0.
    EXPECT_EQ(std::memcmp(stored.data(), rgba, stored.size()), 0);
    texture.release();
}

// The two edits build on each other: the second has to keep the text and also the patch that the
// first one wrote.
TEST(AtlasTexture, GlyphsAddedInPlaceAreWrittenWhereTheyGoKeepingTheRest) {
    GlContext context;
    ASSERT_NE(context.gl, nullptr) << SDL_GetError();
    TextAtlas text;
    const int width = text.atlas.TexWidth, height = text.atlas.TexHeight;
    const std::vector<unsigned char> coverage(text.atlas.TexPixelsAlpha8, text.atlas.TexPixelsAlpha8 + width * height);
    AtlasTexture texture;
    texture.upload(text.atlas);
    const GLuint id = texture.id();

    // One channel, the same height: only the patch changes.
    AtlasEdits edits{.height = height, .colours = false, .patches = {{.x = 3, .y = height - 2, .width = 2, .height = 2,
                                                                      .pixels = {10, 20, 30, 40}}}};
    texture.edit(edits);
    std::vector<unsigned char> expected = coverage;
    // Patch pixels run row by row: 10 and 20 land in columns 3 and 4 of the second last row, 30
    // and 40 below them in the last, so the patch ends exactly at the texture's lower edge.
    expected[static_cast<std::size_t>(height - 2) * width + 3] = 10;
    expected[static_cast<std::size_t>(height - 2) * width + 4] = 20;
    expected[static_cast<std::size_t>(height - 1) * width + 3] = 30;
    expected[static_cast<std::size_t>(height - 1) * width + 4] = 40;
    glBindTexture(GL_TEXTURE_2D, id);
    std::vector<unsigned char> stored(coverage.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, stored.data());
    EXPECT_EQ(stored, expected);

    // Twice as high and in colour: the coverage turns to white at that alpha,
    // the new rows are empty, and the colour patch lands in them.
    edits = {.height = height * 2, .colours = true, .patches = {{.x = 1, .y = height, .width = 1, .height = 1,
                                                                  .pixels = {200, 100, 50, 255}}}};
    texture.edit(edits);
    EXPECT_EQ(texture.id(), id) << "the atlas keeps pointing at its texture";
    EXPECT_FALSE(texture.single_channel());
    glBindTexture(GL_TEXTURE_2D, id);
    EXPECT_EQ(level_parameter(GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA8);
    EXPECT_EQ(level_parameter(GL_TEXTURE_HEIGHT), height * 2);
    GLint swizzle[4] = {};
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    // Alpha now comes from its own channel; left on red, a coloured glyph would be blended by its
    // red value.
    EXPECT_EQ(swizzle[3], GL_ALPHA);
    std::vector<unsigned char> rgba(static_cast<std::size_t>(width) * height * 2 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    bool text_kept = true;
    // The width is unchanged, so texel i of the old rows is still texel i, now four bytes wide.
    // The first patch counts too: its 10 must read back as 255, 255, 255, 10.
    for (std::size_t i = 0; i < expected.size(); ++i)
        text_kept = text_kept && rgba[i * 4] == 255 && rgba[i * 4 + 1] == 255 && rgba[i * 4 + 2] == 255 &&
                    rgba[i * 4 + 3] == expected[i];
    EXPECT_TRUE(text_kept);
    // Row height, column 1, four bytes a texel: at 512 by 64 that is texel 32769, byte 131076.
    const unsigned char* added = rgba.data() + (static_cast<std::size_t>(height) * width + 1) * 4;
    EXPECT_EQ(std::vector<unsigned char>(added, added + 4), (std::vector<unsigned char>{200, 100, 50, 255}));
    // The alpha of column 0 in the same row, directly left of the patch, which also shows that the
    // patch did not spill sideways.
    EXPECT_EQ(rgba[static_cast<std::size_t>(height) * width * 4 + 3], 0) << "new rows start empty";
    // Released while the context is still current, since GL calls need one.
    texture.release();
}

} // namespace
} // namespace tallowin::app
