#include "ui/cell_layers.hpp"

#include "ui/color_sheet.hpp"
#include "ui/gl_programs.hpp"
#include "ui/gl_texture.hpp"
#include "ui/style.hpp"
#include "base/log.hpp"

#include <SDL_video.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <array>
#include <climits>
#include <cstddef>
#include <utility>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::app::cells {
namespace {

// Which cell a pixel centre falls in is decided as the rasteriser decides it
// for a rectangle from column × cell width, so the pass covers exactly the
// pixels the per-cell quads it replaces covered. Lines repeat the rounding of
// the glyph painter's metrics.
//
// A pass draws one quad per band of rows with the same columns to draw, each
// a little larger than its cells; a pixel outside its band's cells is left to
// the band that owns it, so none is drawn twice.
constexpr const char* kVertex = R"(#version 330 core
layout (location = 0) in vec2 Position;
layout (location = 1) in ivec4 BandIn;
uniform mat4 Projection;
flat out ivec4 Band;
void main() {
    Band = BandIn;
    gl_Position = Projection * vec4(Position, 0, 1);
}
)";

// The passes are programs of their own: a software renderer runs both sides of
// a branch for every pixel, and the line code is many times the background's.
constexpr const char* kBackgroundPass = "#version 330 core\n";
constexpr const char* kLinePass = "#version 330 core\n#define LINE_PASS 1\n";
constexpr const char* kGlyphPass = "#version 330 core\n";
constexpr const char* kCellLookup = R"(
uniform sampler2D Cells;
uniform vec2 Origin;
uniform vec2 Cell;
uniform vec2 DisplayPos;
uniform vec2 Scale;
uniform float FramebufferHeight;
uniform float Px;
uniform float Ascent;
flat in ivec4 Band;  // first row, end row, first column, end column
out vec4 Out;

int byte_of(float v) { return int(v * 255.0 + 0.5); }
float round_px(float v) { return floor(v + 0.5); }

// Edges as the rasteriser places them: in window pixels (y up), on its
// grid of 1/256 pixel. A pixel centre on a left or bottom edge is inside.
float snap(float v) { return floor(v * 256.0 + 0.5) / 256.0; }
float edge_x(int i) { return snap((Origin.x + float(i) * Cell.x - DisplayPos.x) * Scale.x); }
float edge_y(int i) { return snap(FramebufferHeight - (Origin.y + float(i) * Cell.y - DisplayPos.y) * Scale.y); }

int column_at(float fx, float px) {
    int i = int(floor((px - Origin.x) / Cell.x));
    if (fx < edge_x(i)) --i;
    else if (fx >= edge_x(i + 1)) ++i;
    return i;
}

int row_at(float fy, float py) {
    int i = int(floor((py - Origin.y) / Cell.y));
    if (fy >= edge_y(i)) --i;
    else if (fy < edge_y(i + 1)) ++i;
    return i;
}

vec2 point_at() {
    return vec2(gl_FragCoord.x / Scale.x + DisplayPos.x, (FramebufferHeight - gl_FragCoord.y) / Scale.y + DisplayPos.y);
}
)";

constexpr const char* kFragment = R"(
const int kPerCell = 5;
vec4 at(int c, int r, int k) { return texelFetch(Cells, ivec2(c * kPerCell + k, r), 0); }

vec4 acc = vec4(0);
void over(vec4 c, float cover) {
    float a = c.a * cover;
    acc = vec4(c.rgb * a, a) + acc * (1.0 - a);
}

bool band(float p, float y0, float y1) { return p >= y0 && p < y1; }

float segment_distance(vec2 p, vec2 a, vec2 b) {
    vec2 ab = b - a;
    float h = clamp(dot(p - a, ab) / dot(ab, ab), 0.0, 1.0);
    return length(p - a - ab * h);
}

void main() {
    vec2 p = point_at();
    int c = column_at(gl_FragCoord.x, p.x);
    int r = row_at(gl_FragCoord.y, p.y);
    if (c < Band.z || r < Band.x || c >= Band.w || r >= Band.y) discard;
#ifndef LINE_PASS
    vec4 bg = at(c, r, 0);
    if (bg.a == 0.0) discard;
    Out = bg;
#else
    vec4 flags = at(c, r, 4);
    int kind = byte_of(flags.r), bits = byte_of(flags.g);
    if (kind == 0 && bits == 0) discard;
    float oy = Origin.y + float(r) * Cell.y;
    float top = round_px(oy), bottom = round_px(oy + Cell.y);
    float t = max(1.0, floor(Px / 14.0));
    float baseline = round_px(oy + Ascent);
    float below = max(0.0, bottom - baseline);
    float under = min(baseline + max(1.0, round_px(below / 4.0)), bottom - t);
    float cx = Origin.x + float(c) * Cell.x;
    vec4 u = at(c, r, 1);
    if (kind == 1) {
        if (band(p.y, under, under + t)) over(u, 1.0);
    } else if (kind == 2) {
        float y = min(under, bottom - 3.0 * t);
        if (band(p.y, y, y + t) || band(p.y, y + 2.0 * t, y + 3.0 * t)) over(u, 1.0);
    } else if (kind == 3) {
        float amp = clamp(floor(below / 3.0), 1.0, 2.0 * t);
        float mid = min(under + amp / 2.0, bottom - amp - t / 2.0);
        float d = 1e9;
        vec2 a = vec2(cx, mid);
        for (int s = 1; s <= 6; ++s) {
            float f = float(s) / 6.0;
            vec2 b = vec2(cx + f * Cell.x, mid - amp * sin(f * 6.2831853));
            d = min(d, segment_distance(p, a, b));
            a = b;
        }
        float cover = clamp(t * 0.5 + 0.5 - d, 0.0, 1.0);
        if (cover > 0.0) over(u, cover);
    } else if (kind == 4) {
        int col0 = byte_of(flags.b) + 256 * byte_of(flags.a);
        float x0 = round_px(Origin.x + float(col0) * Cell.x);
        if (band(p.y, under, under + t) && mod(floor(p.x) - x0, 2.0 * t) < t) over(u, 1.0);
    } else if (kind == 5) {
        if (band(p.y, under, under + t) && band(p.x, round_px(cx + Cell.x / 6.0), round_px(cx + Cell.x * 5.0 / 6.0)))
            over(u, 1.0);
    }
    if ((bits & 1) != 0) {
        float y = round_px(baseline - Px * 0.27);
        if (band(p.y, y, y + t)) over(at(c, r, 2), 1.0);
    }
    if ((bits & 2) != 0 && band(p.y, top, top + t)) over(at(c, r, 3), 1.0);
    if (acc.a <= 0.0) discard;
    Out = vec4(acc.rgb / acc.a, acc.a);
#endif
}
)";

// Each cell names the glyph over it (a wide one from both its cells) in one
// texel: its colour, its top-left pixel from the grid's whole-pixel corner,
// the atlas texel there and its size. The pixel is the atlas texel under it
// times the colour, as the quad it replaces gives when sampled unfiltered; a
// colour glyph's texel row is marked 0x8000 and is on the colour sheet.
// Every glyph lies inside its cells by more than any rounding, so the cell of
// a pixel is found without the rasteriser's rules; a row's quad is inside its
// cells too, so none draws a pixel another does.
constexpr const char* kGlyphFragment = R"(
uniform usampler2D Cells;
uniform sampler2D Atlas;
uniform sampler2D Colours;
uniform vec2 Origin;
uniform vec2 Cell;
uniform vec2 DisplayPos;
uniform vec2 Scale;
uniform float FramebufferHeight;
uniform vec2 GlyphCorner;
out vec4 Out;

ivec2 halves(uint v) { return ivec2(v & 0xFFFFu, v >> 16); }

void main() {
    vec2 p = vec2(gl_FragCoord.x / Scale.x + DisplayPos.x, (FramebufferHeight - gl_FragCoord.y) / Scale.y + DisplayPos.y);
    ivec2 cell = ivec2(floor((p - Origin) / Cell));
    uvec4 g = texelFetch(Cells, cell, 0);
    ivec2 d = ivec2(floor(p) - GlyphCorner) - halves(g.y);
    uvec2 size = uvec2(halves(g.w));
    if (uint(d.x) >= size.x || uint(d.y) >= size.y) discard;
    vec4 color = vec4(uvec4(g.x, g.x >> 8, g.x >> 16, g.x >> 24) & 255u) / 255.0;
    ivec2 at = halves(g.z);
    Out = color * (at.y >= 0x8000 ? texelFetch(Colours, at - ivec2(0, 0x8000) + d, 0) : texelFetch(Atlas, at + d, 0));
}
)";

UnderlineCode underline_code(LineKind kind) {
    switch (kind) {
    case LineKind::Single: return UnderlineCode::Single;
    case LineKind::Double: return UnderlineCode::Double;
    case LineKind::Curly: return UnderlineCode::Curly;
    case LineKind::Dotted: return UnderlineCode::Dotted;
    case LineKind::Dashed: return UnderlineCode::Dashed;
    case LineKind::Strike:
    case LineKind::Overline: break;
    }
    return UnderlineCode::None;
}

// Little-endian bytes r, g, b, a: the layout GL reads for RGBA bytes.
constexpr ImU32 bytes(unsigned r, unsigned g, unsigned b, unsigned a) { return r | g << 8 | b << 16 | a << 24; }

// The columns of a row a pass has something to draw in; none when col0 == col1.
struct Span {
    std::uint16_t col0 = 0, col1 = 0;
    [[nodiscard]] bool empty() const { return col0 >= col1; }
    friend bool operator==(const Span&, const Span&) = default;
    void add(std::uint16_t c0, std::uint16_t c1) {
        if (c0 >= c1) return;
        if (empty()) *this = {c0, c1};
        else *this = {std::min(col0, c0), std::max(col1, c1)};
    }
};

struct BandVertex {
    float x, y;
    std::array<std::int32_t, 4> band;  // first row, end row, first column, end column
};

void add_quad(std::vector<BandVertex>& out, ImVec2 a, ImVec2 c, const std::array<std::int32_t, 4>& cells) {
    for (const auto& [x, y] : {std::pair{a.x, a.y}, {c.x, a.y}, {a.x, c.y}, {c.x, a.y}, {c.x, c.y}, {a.x, c.y}})
        out.push_back({x, y, cells});
}

// Two triangles for each run of rows with the same columns to draw, over
// those columns and a little beyond every side that is not the grid's edge:
// coloured lines of many lengths (a log, a compiler's output) cost the pixels
// of their own cells, not those of the longest.
std::vector<BandVertex> band_quads(const std::vector<Span>& spans, std::uint16_t cols, ImVec2 origin,
                                   const Metrics& m) {
    // Past the cells by more than the rasteriser's rounding of their edges:
    // every pixel a cell owns is inside its band's quad.
    constexpr float kMargin = 1.0f;
    std::vector<BandVertex> out;
    const auto rows = static_cast<std::uint16_t>(spans.size());
    const ImVec2 grid_end{origin.x + cols * m.cell_width, origin.y + rows * m.cell_height};
    for (std::uint16_t r = 0; r < rows;) {
        if (spans[r].empty()) {
            ++r;
            continue;
        }
        const Span band = spans[r];
        std::uint16_t end = r;
        while (end < rows && spans[end] == band) ++end;
        const float x0 = band.col0 == 0 ? origin.x : origin.x + band.col0 * m.cell_width - kMargin;
        const float x1 = band.col1 >= cols ? grid_end.x : origin.x + band.col1 * m.cell_width + kMargin;
        const float y0 = r == 0 ? origin.y : origin.y + r * m.cell_height - kMargin;
        const float y1 = end >= rows ? grid_end.y : origin.y + end * m.cell_height + kMargin;
        add_quad(out, {x0, y0}, {x1, y1}, {r, end, band.col0, band.col1});
        r = end;
    }
    return out;
}

// The pixels a row's glyphs of the glyph pass cover, whole.
struct Ink {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    [[nodiscard]] bool empty() const { return !(x1 > x0); }
    friend bool operator==(const Ink&, const Ink&) = default;
    void add(ImVec2 a, ImVec2 c) {
        if (empty()) *this = {a.x, a.y, c.x, c.y};
        else *this = {std::min(x0, a.x), std::min(y0, a.y), std::max(x1, c.x), std::max(y1, c.y)};
    }
};

// Two triangles over the glyphs of each row: a software renderer shades every
// pixel a quad covers, and the ink of a line of text is a part of its cells.
std::vector<BandVertex> ink_quads(const std::vector<Ink>& rows) {
    std::vector<BandVertex> out;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Ink& k = rows[r];
        if (k.empty()) continue;
        const auto row = static_cast<std::int32_t>(r);
        add_quad(out, {k.x0, k.y0}, {k.x1, k.y1}, {row, row + 1, 0, INT_MAX});
    }
    return out;
}

} // namespace

enum class PassKind : std::uint8_t { Backgrounds, Glyphs, Lines };

// What one pass draws with, kept until the frame that added it is rendered.
struct LayerPass {
    Layers::Gpu* gpu;
    ImVec2 origin;
    float px;
    Metrics metrics;
    PassKind kind;
    std::vector<BandVertex> quads;
    std::uint64_t generation = 0;  // of the texels it draws
    ImTextureID atlas{};           // the glyphs'
};

// Whether the glyphs between two callbacks sample unfiltered, known once they are painted.
struct GlyphPass {
    Layers::Gpu* gpu;
    bool exact = false;
};

// The shader and where its inputs go: one for each GL context, shared by
// every tile drawn in it.
struct Shader::Program {
    // One linked program of a pass and where its inputs go; a pass's unused
    // inputs have no place (-1), and setting them does nothing.
    struct Pass {
        GLuint program = 0;
        GLint u_projection = -1, u_origin = -1, u_cell = -1, u_display_pos = -1, u_scale = -1, u_fb_height = -1,
              u_px = -1, u_ascent = -1, u_cells = -1, u_atlas = -1, u_colours = -1, u_glyph_corner = -1;
        bool from_kept_binary = false;
    };
    bool failed = false;
    bool built = false;
    bool lines_failed = false;
    bool glyphs_failed = false;
    Pass backgrounds, lines, glyphs;

    Program() = default;
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() {
        for (const Pass* pass : {&backgrounds, &lines, &glyphs})
            if (pass->program) glDeleteProgram(pass->program);
    }

    // The pass's program; none when it does not build. The lines pass is
    // linked when a tile first draws lines, if an earlier start kept its
    // binary: most terminals at idle draw none, and a linked program is a
    // megabyte in a software renderer. Without a kept binary it was linked with
    // the rest, so that its compile comes at a start, which keeps it.
    [[nodiscard]] const Pass* pass(PassKind kind) {
        switch (kind) {
        case PassKind::Backgrounds: return &backgrounds;
        case PassKind::Glyphs: return glyphs_failed ? nullptr : &glyphs;
        case PassKind::Lines: break;
        }
        if (!lines.program && !lines_failed) lines_failed = !link(lines, kLinePass);
        return lines_failed ? nullptr : &lines;
    }

    static bool link(Pass& pass, const char* fragment_head, const char* lookup = kCellLookup,
                     const char* body = kFragment) {
        const std::array<const char*, 1> vertex{kVertex};
        const std::array<const char*, 3> fragment{fragment_head, lookup ? lookup : "", body};
        auto linked = gl_programs::link(vertex, fragment);
        if (!linked) {
            base::log::warn("tallowin::app", "a pass of the cell shader could not be built, and what it draws is not drawn. {}",
                            linked.error().message);
            return false;
        }
        pass.program = linked->program;
        pass.from_kept_binary = linked->from_cache;
        const GLuint p = pass.program;
        pass.u_projection = glGetUniformLocation(p, "Projection");
        pass.u_origin = glGetUniformLocation(p, "Origin");
        pass.u_cell = glGetUniformLocation(p, "Cell");
        pass.u_display_pos = glGetUniformLocation(p, "DisplayPos");
        pass.u_scale = glGetUniformLocation(p, "Scale");
        pass.u_fb_height = glGetUniformLocation(p, "FramebufferHeight");
        pass.u_px = glGetUniformLocation(p, "Px");
        pass.u_ascent = glGetUniformLocation(p, "Ascent");
        pass.u_cells = glGetUniformLocation(p, "Cells");
        pass.u_atlas = glGetUniformLocation(p, "Atlas");
        pass.u_colours = glGetUniformLocation(p, "Colours");
        pass.u_glyph_corner = glGetUniformLocation(p, "GlyphCorner");
        return true;
    }

    bool ready() {
        if (failed) return false;
        if (built) return true;
        const std::array<const char*, 1> vertex{kVertex};
        const std::array<const char*, 3> line_fragment{kLinePass, kCellLookup, kFragment};
        const bool lines_later = gl_programs::kept(vertex, line_fragment);
        if (!link(backgrounds, kBackgroundPass) || (!lines_later && !link(lines, kLinePass))) {
            failed = true;
            return false;
        }
        // Without it the glyphs are quads, as they were before it.
        glyphs_failed = !link(glyphs, kGlyphPass, nullptr, kGlyphFragment);
        built = true;
        ++compiled;
        return true;
    }

    static inline std::atomic<int> compiled{0};
};

namespace {

// The shader of each live GL context. Only a weak hold: the program goes with
// its last tile (or the window's own hold), while its context is still current.
struct ShaderOfContext {
    SDL_GLContext context = nullptr;
    std::weak_ptr<Shader::Program> program;
};
std::mutex g_shaders_mutex;
std::vector<ShaderOfContext> g_shaders;

} // namespace

Shader Shader::current() {
    const SDL_GLContext context = SDL_GL_GetCurrentContext();
    const std::lock_guard lock(g_shaders_mutex);
    std::erase_if(g_shaders, [](const ShaderOfContext& s) { return s.program.expired(); });
    Shader shader;
    for (const ShaderOfContext& s : g_shaders)
        if (s.context == context) {
            shader.program_ = s.program.lock();
            return shader;
        }
    shader.program_ = std::make_shared<Program>();
    g_shaders.push_back({context, shader.program_});
    return shader;
}

base::Result<void> keep_programs_ahead(const std::filesystem::path& folder) {
    const std::array<const char*, 1> vertex{kVertex};
    const std::array<std::array<const char*, 3>, 3> fragments{{{kBackgroundPass, kCellLookup, kFragment},
                                                               {kLinePass, kCellLookup, kFragment},
                                                               {kGlyphPass, "", kGlyphFragment}}};
    for (const auto& fragment : fragments)
        if (auto kept = gl_programs::keep_ahead(folder, vertex, fragment); !kept) return kept;
    return {};
}

bool Shader::prepare() { return program_ && program_->ready(); }

bool Shader::from_kept_binary() const { return program_ && program_->backgrounds.from_kept_binary; }

void Shader::reset() { program_.reset(); }

int Shader::compiled_count() { return Program::compiled.load(); }

namespace {

// A texture of a few words for each cell, each row written apart and only the
// rows written since uploaded. A texel is one word of RGBA bytes, or with
// `whole_words` four words a shader reads as unsigned integers.
struct CellTexture {
    CellTexture(int per_cell, bool whole_words) : per_cell(per_cell), whole_words(whole_words) {}
    CellTexture(const CellTexture&) = delete;
    CellTexture& operator=(const CellTexture&) = delete;
    ~CellTexture() {
        if (id) glDeleteTextures(1, &id);
    }

    const int per_cell;
    const bool whole_words;
    std::uint16_t cols = 0, rows = 0;
    std::vector<ImU32> texels;
    int dirty_first = INT_MAX, dirty_last = -1;
    bool reallocate = true;
    GLuint id = 0;

    [[nodiscard]] std::size_t stride() const { return static_cast<std::size_t>(cols) * per_cell; }
    void resize(std::uint16_t c, std::uint16_t r) {
        cols = c;
        rows = r;
        texels.assign(stride() * r, 0);
        reallocate = true;
    }
    [[nodiscard]] std::span<ImU32> row(std::uint16_t r) { return {texels.data() + r * stride(), stride()}; }
    [[nodiscard]] std::span<const ImU32> row(std::uint16_t r) const { return {texels.data() + r * stride(), stride()}; }
    // Takes `from` as row `r`; false when the row already was that.
    bool write(std::uint16_t r, std::span<const ImU32> from) {
        const std::span<ImU32> to = row(r);
        if (std::ranges::equal(from, to)) return false;
        std::ranges::copy(from, to.begin());
        dirty_first = std::min(dirty_first, static_cast<int>(r));
        dirty_last = std::max(dirty_last, static_cast<int>(r));
        return true;
    }
    void create() {
        id = ui::new_nearest_texture();
        reallocate = true;
    }
    // Binds the texture to the active unit, its rows written since brought up to date.
    void upload() {
        if (!id) create();
        glBindTexture(GL_TEXTURE_2D, id);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        const auto width = static_cast<GLsizei>(stride() / (whole_words ? 4 : 1));
        const GLenum format = whole_words ? GL_RGBA_INTEGER : GL_RGBA;
        const GLenum type = whole_words ? GL_UNSIGNED_INT : GL_UNSIGNED_BYTE;
        if (reallocate) {
            glTexImage2D(GL_TEXTURE_2D, 0, whole_words ? GL_RGBA32UI : GL_RGBA8, width, rows, 0, format, type,
                         texels.data());
            reallocate = false;
        } else if (dirty_first <= dirty_last) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, dirty_first, width, dirty_last - dirty_first + 1, format, type,
                            texels.data() + static_cast<std::size_t>(dirty_first) * stride());
        }
        dirty_first = INT_MAX;
        dirty_last = -1;
    }
};

// The words of one cell's glyph, in this order.
enum GlyphWord : std::uint8_t {
    kGlyphColor,
    kGlyphPlace,  // its top-left pixel from the grid's whole-pixel corner: x, then y, 16 bits each
    kGlyphAtlas,  // the atlas texel there, likewise
    kGlyphSize,   // its width and height in pixels; none where the cell has no glyph of the pass
    kGlyphWords,
};

constexpr ImU32 halves(unsigned lo, unsigned hi) { return (lo & 0xFFFFu) | (hi & 0xFFFFu) << 16; }

} // namespace

struct Layers::Gpu {
    std::uint16_t cols = 0, rows = 0;
    CellTexture looks{kTexelsPerCell, false}, glyph_cells{kGlyphWords, true};
    // Per row, where each pass has something to draw.
    std::vector<Span> backgrounds, lines;
    // Per row, the box about its glyphs of the glyph pass.
    std::vector<Ink> glyph_ink;
    // Per row, whether a background lets what is under it show through; and how many rows do.
    std::vector<std::uint8_t> translucent;
    int translucent_rows = 0;
    // Moves with every change of the texels, so a pass drawn from them can tell.
    std::uint64_t generation = 0;
    // A row being written, kept apart until it is known to differ.
    std::vector<ImU32> row;
    // The whole pixel the glyph pass's glyphs are placed from: the grid's corner, rounded down.
    ImVec2 glyph_corner{0, 0};
    // Passes of the frame being built; a tile may be drawn more than once.
    std::deque<LayerPass> passes;
    std::deque<GlyphPass> glyph_passes;
    int frame = -1;

    Shader shader;
    GLuint vao = 0, vbo = 0, unfiltered = 0;

    ~Gpu() {
        if (unfiltered) glDeleteSamplers(1, &unfiltered);
        if (vbo) glDeleteBuffers(1, &vbo);
        if (vao) glDeleteVertexArrays(1, &vao);
    }

    void new_frame() {
        if (const int now = ImGui::GetFrameCount(); now != frame) {
            passes.clear();
            glyph_passes.clear();
            frame = now;
        }
    }

    // The backend's own state goes back with the render-state reset that follows.
    void sample_unfiltered() {
        if (!unfiltered) {
            glGenSamplers(1, &unfiltered);
            glSamplerParameteri(unfiltered, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glSamplerParameteri(unfiltered, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glSamplerParameteri(unfiltered, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glSamplerParameteri(unfiltered, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        glBindSampler(0, unfiltered);
    }

    Shader::Program* ready() {
        if (!shader.program()) shader = Shader::current();
        Shader::Program& p = *shader.program();
        if (!p.ready()) return nullptr;
        if (vao) return &p;
        glGenVertexArrays(1, &vao);
        glGenBuffers(1, &vbo);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(BandVertex),
                              reinterpret_cast<const void*>(offsetof(BandVertex, x)));
        glEnableVertexAttribArray(1);
        glVertexAttribIPointer(1, 4, GL_INT, sizeof(BandVertex),
                               reinterpret_cast<const void*>(offsetof(BandVertex, band)));
        return &p;
    }

    // Whether glyphs can be drawn by their pass in the frame being built: a GL
    // context is current and the pass's program builds. Only at the
    // interface's own scale, where a pixel is a pixel of the frame.
    bool glyph_pass_ready() {
        if (!SDL_GL_GetCurrentContext()) return false;
        const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
        if (scale.x != 1 || scale.y != 1) return false;
        if (!shader.program()) shader = Shader::current();
        Shader::Program& p = *shader.program();
        return p.ready() && !p.glyphs_failed;
    }

    void draw(const LayerPass& pass, const ImVec4& clip) {
        if (cols == 0 || rows == 0 || pass.quads.empty()) return;
        Shader::Program* shaders = ready();
        if (!shaders) return;
        const ImDrawData* data = ImGui::GetDrawData();
        if (!data) return;
        const ImVec2 pos = data->DisplayPos, size = data->DisplaySize, scale = data->FramebufferScale;
        const float fb_height = size.y * scale.y;
        const ImVec2 c0{(clip.x - pos.x) * scale.x, (clip.y - pos.y) * scale.y};
        const ImVec2 c1{(clip.z - pos.x) * scale.x, (clip.w - pos.y) * scale.y};
        if (c1.x <= c0.x || c1.y <= c0.y) return;
        const Shader::Program::Pass* of_pass = shaders->pass(pass.kind);
        if (!of_pass) return;
        const Shader::Program::Pass& p = *of_pass;
        glScissor(static_cast<GLint>(c0.x), static_cast<GLint>(fb_height - c1.y), static_cast<GLsizei>(c1.x - c0.x),
                  static_cast<GLsizei>(c1.y - c0.y));
        const bool of_glyphs = pass.kind == PassKind::Glyphs;
        if (of_glyphs) {
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::intptr_t>(pass.atlas)));
        }
        glActiveTexture(GL_TEXTURE0);
        (of_glyphs ? glyph_cells : looks).upload();

        const float l = pos.x, r = pos.x + size.x, t = pos.y, bt = pos.y + size.y;
        const std::array<float, 16> projection{2 / (r - l), 0, 0, 0, 0, 2 / (t - bt), 0, 0, 0, 0, -1, 0,
                                               (r + l) / (l - r), (t + bt) / (bt - t), 0, 1};
        glUseProgram(p.program);
        glUniformMatrix4fv(p.u_projection, 1, GL_FALSE, projection.data());
        glUniform2f(p.u_origin, pass.origin.x, pass.origin.y);
        glUniform2f(p.u_cell, pass.metrics.cell_width, pass.metrics.cell_height);
        glUniform2f(p.u_display_pos, pos.x, pos.y);
        glUniform2f(p.u_scale, scale.x, scale.y);
        glUniform1f(p.u_fb_height, fb_height);
        glUniform1f(p.u_px, pass.px);
        glUniform1f(p.u_ascent, pass.metrics.ascent);
        glUniform1i(p.u_cells, 0);
        glUniform1i(p.u_atlas, 1);
        glUniform1i(p.u_colours, color_sheet::kTextureUnit);
        glUniform2f(p.u_glyph_corner, std::floor(pass.origin.x), std::floor(pass.origin.y));
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(pass.quads.size() * sizeof(BandVertex)),
                     pass.quads.data(), GL_STREAM_DRAW);
        // Opaque backgrounds replace what is under them: blending them gives
        // the same pixels, and costs a software renderer a read of each.
        // ImGui's own state, blending on, comes back with the reset after the pass.
        if (pass.kind == PassKind::Backgrounds && translucent_rows == 0) glDisable(GL_BLEND);
        glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(pass.quads.size()));
    }
};

namespace {

void draw_pass(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* pass = static_cast<const LayerPass*>(cmd->UserCallbackData);
    pass->gpu->draw(*pass, cmd->ClipRect);
}

void start_glyphs(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* pass = static_cast<const GlyphPass*>(cmd->UserCallbackData);
    if (pass->exact) pass->gpu->sample_unfiltered();
}

} // namespace

Layers::Layers() : gpu_(std::make_unique<Gpu>()) {}
Layers::~Layers() = default;
Layers::Layers(Layers&&) noexcept = default;
Layers& Layers::operator=(Layers&&) noexcept = default;

bool Layers::resize(std::uint16_t cols, std::uint16_t rows) {
    Gpu& g = *gpu_;
    if (g.cols == cols && g.rows == rows) return false;
    g.cols = cols;
    g.rows = rows;
    g.looks.resize(cols, rows);
    g.glyph_cells.resize(cols, rows);
    g.backgrounds.assign(rows, {});
    g.lines.assign(rows, {});
    g.glyph_ink.assign(rows, {});
    g.translucent.assign(rows, 0);
    g.translucent_rows = 0;
    ++g.generation;
    return true;
}

void Layers::set_row(std::uint16_t r, const Row& row) {
    Gpu& g = *gpu_;
    if (r >= g.rows) return;
    const std::size_t stride = g.looks.stride();
    g.row.assign(stride, 0u);
    auto cell = [&](std::uint16_t c) { return g.row.data() + static_cast<std::size_t>(c) * kTexelsPerCell; };
    auto end_of = [&](std::uint16_t col1) { return std::min(col1, g.cols); };
    Span backgrounds, lines;
    bool translucent = false;
    for (const Background& b : row.backgrounds) {
        const ImU32 color = style::to_imgui(b.color);
        const ImU32 alpha = color & IM_COL32_A_MASK;
        if (alpha != 0) backgrounds.add(b.col0, end_of(b.col1));
        translucent = translucent || (alpha != 0 && alpha != IM_COL32_A_MASK);
        for (std::uint16_t c = b.col0; c < end_of(b.col1); ++c) cell(c)[kBackground] = color;
    }
    for (const Decoration& d : row.decorations) {
        lines.add(d.col0, end_of(d.col1));
        const ImU32 color = style::to_imgui(d.color);
        const UnderlineCode code = underline_code(d.kind);
        for (std::uint16_t c = d.col0; c < end_of(d.col1); ++c) {
            ImU32* t = cell(c);
            ImU32& flags = t[kLineFlags];
            if (code != UnderlineCode::None) {
                t[kUnderline] = color;
                flags = (flags & 0x0000FF00u) |
                        bytes(static_cast<unsigned>(code), 0, d.col0 & 0xFFu, static_cast<unsigned>(d.col0) >> 8);
            } else if (d.kind == LineKind::Strike) {
                t[kStrike] = color;
                flags |= bytes(0, 1, 0, 0);
            } else {
                t[kOverline] = color;
                flags |= bytes(0, 2, 0, 0);
            }
        }
    }
    // A row written again as it was (a key's echo in a row without colours)
    // leaves the passes as they were, so the frame redraws only the glyphs.
    if (!g.looks.write(r, g.row) && backgrounds == g.backgrounds[r] && lines == g.lines[r]) return;
    g.backgrounds[r] = backgrounds;
    g.lines[r] = lines;
    g.translucent_rows += static_cast<int>(translucent) - static_cast<int>(g.translucent[r]);
    g.translucent[r] = static_cast<std::uint8_t>(translucent);
    ++g.generation;
}

void Layers::set_glyphs(std::uint16_t r, std::span<const CellGlyph> glyphs) {
    Gpu& g = *gpu_;
    if (r >= g.rows) return;
    g.row.assign(g.glyph_cells.stride(), 0u);
    Ink ink;
    for (const CellGlyph& glyph : glyphs) {
        const auto end = static_cast<std::uint16_t>(std::min<int>(glyph.col + glyph.cells, g.cols));
        ink.add(glyph.pos, {glyph.pos.x + glyph.width, glyph.pos.y + glyph.height});
        const auto x = static_cast<unsigned>(glyph.pos.x - g.glyph_corner.x);
        const auto y = static_cast<unsigned>(glyph.pos.y - g.glyph_corner.y);
        for (std::uint16_t c = glyph.col; c < end; ++c) {
            ImU32* t = g.row.data() + static_cast<std::size_t>(c) * kGlyphWords;
            t[kGlyphColor] = glyph.color;
            t[kGlyphPlace] = halves(x, y);
            t[kGlyphAtlas] = halves(glyph.u, glyph.v);
            t[kGlyphSize] = halves(glyph.width, glyph.height);
        }
    }
    if (!g.glyph_cells.write(r, g.row) && ink == g.glyph_ink[r]) return;
    g.glyph_ink[r] = ink;
    ++g.generation;
}

void Layers::paint(ImDrawList* dl, ImVec2 origin, float px, const Metrics& metrics, bool lines) {
    Gpu& g = *gpu_;
    if (g.cols == 0 || g.rows == 0) return;
    // Rows with nothing for this pass are not drawn at all; most output has no
    // lines and few backgrounds.
    std::vector<BandVertex> quads = band_quads(lines ? g.lines : g.backgrounds, g.cols, origin, metrics);
    if (quads.empty()) return;
    g.new_frame();
    g.passes.push_back(
        {&g, origin, px, metrics, lines ? PassKind::Lines : PassKind::Backgrounds, std::move(quads), g.generation, {}});
    dl->AddCallback(draw_pass, &g.passes.back());
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
}

void Layers::paint_backgrounds(ImDrawList* dl, ImVec2 origin, float px, const Metrics& metrics) {
    paint(dl, origin, px, metrics, false);
}

void Layers::paint_lines(ImDrawList* dl, ImVec2 origin, float px, const Metrics& metrics) {
    paint(dl, origin, px, metrics, true);
}

void Layers::paint_glyphs(ImDrawList* dl, ImVec2 origin, const Metrics& metrics, const std::function<bool(bool)>& paint) {
    Gpu& g = *gpu_;
    g.new_frame();
    // Glyphs placed from another corner are all written again: the caller
    // paints every row afresh when the grid moves.
    g.glyph_corner = {std::floor(origin.x), std::floor(origin.y)};
    const bool cells = g.cols > 0 && g.rows > 0 && g.glyph_pass_ready();
    // Added ahead of the glyphs it draws, which are known once they are painted.
    LayerPass* pass = nullptr;
    if (cells) {
        pass = &g.passes.emplace_back(
            LayerPass{&g, origin, 0, metrics, PassKind::Glyphs, {}, 0, ImGui::GetIO().Fonts->TexID});
        dl->AddCallback(draw_pass, pass);
        dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }
    GlyphPass& quads = g.glyph_passes.emplace_back(GlyphPass{&g});
    dl->AddCallback(start_glyphs, &quads);
    quads.exact = paint(cells);
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    if (pass) {
        pass->quads = ink_quads(g.glyph_ink);
        pass->generation = g.generation;
    }
}

std::optional<std::uint64_t> command_signature(const ImDrawCmd& cmd) {
    const auto mix = [](std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ull + (h >> 29); };
    const auto bytes = [](const void* data, std::size_t size) {
        return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(data), size));
    };
    if (cmd.UserCallback == draw_pass) {
        const auto* pass = static_cast<const LayerPass*>(cmd.UserCallbackData);
        std::uint64_t h = mix(reinterpret_cast<std::uintptr_t>(pass->gpu), pass->generation);
        h = mix(h, bytes(pass->quads.data(), pass->quads.size() * sizeof(BandVertex)));
        const float numbers[] = {pass->origin.x, pass->origin.y, pass->px, pass->metrics.cell_width,
                                 pass->metrics.cell_height, pass->metrics.ascent};
        h = mix(h, reinterpret_cast<std::uintptr_t>(pass->atlas));
        return mix(mix(h, bytes(numbers, sizeof numbers)), static_cast<std::uint64_t>(pass->kind) + 1);
    }
    if (cmd.UserCallback == start_glyphs) {
        const auto* pass = static_cast<const GlyphPass*>(cmd.UserCallbackData);
        return mix(reinterpret_cast<std::uintptr_t>(pass->gpu), pass->exact ? 5 : 6);
    }
    return std::nullopt;
}

std::uint16_t Layers::cols() const { return gpu_->cols; }
std::uint16_t Layers::rows() const { return gpu_->rows; }

std::span<const ImU32> Layers::row_texels(std::uint16_t r) const {
    if (r >= gpu_->rows) return {};
    return gpu_->looks.row(r);
}

} // namespace tallowin::app::cells
