#include "ui/interface_warmup.hpp"

#include "ui/atlas_texture.hpp"
#include "ui/cell_layers.hpp"
#include "ui/color_sheet.hpp"
#include "ui/gl_programs.hpp"

#include <SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace tallowin::app::interface_warmup {
namespace {

struct Sources {
    std::string version_line = std::string(kGlslVersion) + "\n";
    std::array<const char*, 2> vertex{}, fragment{};
    Sources() { ImGui_ImplOpenGL3_ShaderSources(version_line.c_str(), vertex.data(), fragment.data()); }
};

// The objects of the draw, freed while the context is current.
struct Objects {
    GLuint program = 0, vao = 0, buffers[2] = {}, framebuffer = 0;
    AtlasTexture atlas;
    Objects() = default;
    Objects(const Objects&) = delete;
    Objects& operator=(const Objects&) = delete;
    ~Objects() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        atlas.release();
        glDeleteBuffers(2, buffers);
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(program);
    }
};

} // namespace

bool earlier_start_kept(const std::filesystem::path& cache_folder) { return gl_programs::any_kept(cache_folder); }

namespace {

// The fragment code of the interface without its texture or blending: its
// inputs are read as the interface's are, so that linking leaves the vertex
// shader as it leaves the interface's.
constexpr const char* kPlainFragment = R"(
in vec2 Frag_UV;
in vec4 Frag_Color;
out vec4 Out_Color;
void main()
{
    Out_Color = Frag_Color + vec4(Frag_UV.st, 0.0, 0.0);
}
)";

base::Result<void> draw(std::span<const char* const> vertex, std::span<const char* const> fragment, bool textured) {
    Objects o;
    auto program = gl_programs::build(vertex, fragment);
    if (!program) return std::unexpected(program.error());
    o.program = *program;
    // What the driver's pipeline depends on is set as ImGui's backend sets it:
    // its blending and state, its vertex layout, the atlas's one channel (a
    // width of a power of two, a height of none) and a window's pixel format.
    if (!textured) {
        // Pixels with nowhere to go: the driver's fragment code is then a
        // fraction of a coloured pixel's, and the vertex code, which does not
        // hang on it, is built the sooner.
        glGenFramebuffers(1, &o.framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, o.framebuffer);
        glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_WIDTH, 16);
        glFramebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 16);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            while (glGetError() != GL_NO_ERROR) {
            }
        }
    }
    if (textured) {
        constexpr int kAtlasWidth = 1024, kAtlasHeight = 3;
        const std::vector<std::uint8_t> coverage(static_cast<std::size_t>(kAtlasWidth) * kAtlasHeight, 0xFF);
        o.atlas.replace_with_coverage(kAtlasWidth, kAtlasHeight, coverage.data());
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_PRIMITIVE_RESTART);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, 16, 16);
    glScissor(0, 0, 16, 16);
    const std::array<float, 16> projection{2.0f / 16, 0, 0, 0, 0, -2.0f / 16, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1};
    glUseProgram(o.program);
    glUniformMatrix4fv(glGetUniformLocation(o.program, "ProjMtx"), 1, GL_FALSE, projection.data());
    if (textured) {
        glUniform1i(glGetUniformLocation(o.program, "Texture"), 0);
        // The colour glyphs' sheet, on its own unit with nothing bound until an emoji is drawn.
        glUniform1i(glGetUniformLocation(o.program, "Colours"), color_sheet::kTextureUnit);
        glBindSampler(0, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, o.atlas.id());
    }

    const std::array<ImDrawVert, 4> corners{ImDrawVert{{0, 0}, {0, 0}, IM_COL32_WHITE},
                                            ImDrawVert{{16, 0}, {0, 0}, IM_COL32_WHITE},
                                            ImDrawVert{{16, 16}, {0, 0}, IM_COL32_WHITE},
                                            ImDrawVert{{0, 16}, {0, 0}, IM_COL32_WHITE}};
    const std::array<ImDrawIdx, 6> indices{0, 1, 2, 0, 2, 3};
    glGenVertexArrays(1, &o.vao);
    glBindVertexArray(o.vao);
    glGenBuffers(2, o.buffers);
    glBindBuffer(GL_ARRAY_BUFFER, o.buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners.data(), GL_STREAM_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, o.buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices.data(), GL_STREAM_DRAW);
    const auto attribute = [&](const char* name, GLint size, GLenum type, GLboolean normalized, std::size_t offset) {
        const GLint at = glGetAttribLocation(o.program, name);
        if (at < 0) return;
        glEnableVertexAttribArray(static_cast<GLuint>(at));
        glVertexAttribPointer(static_cast<GLuint>(at), size, type, normalized, sizeof(ImDrawVert),
                              reinterpret_cast<const void*>(offset));
    };
    attribute("Position", 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, pos));
    attribute("UV", 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, uv));
    attribute("Color", 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(ImDrawVert, col));
    glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(indices.size()),
                             sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, nullptr, 0);
    glFinish();
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
        return base::fail(fmt::format("The interface's trial draw failed with OpenGL error {:#x}.", error));
    return {};
}

} // namespace

base::Result<void> keep_programs(const std::filesystem::path& cache_folder) {
    const Sources s;
    auto kept = gl_programs::keep_ahead(cache_folder, s.vertex, s.fragment);
    if (kept) kept = cells::keep_programs_ahead(cache_folder);
    gl_programs::finish_keeping();
    return kept;
}

base::Result<void> draw_once() {
    const Sources s;
    return draw(s.vertex, s.fragment, true);
}

base::Result<void> draw_vertex_side_once() {
    const Sources s;
    const std::array<const char*, 2> fragment{s.version_line.c_str(), kPlainFragment};
    return draw(s.vertex, fragment, false);
}

} // namespace tallowin::app::interface_warmup
