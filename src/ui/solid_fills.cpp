#include "ui/solid_fills.hpp"

#include <imgui.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <optional>

namespace tallowin::app {
namespace {

// Smaller rectangles are cheap to draw, and each one turned into a clear
// splits a draw call in two.
constexpr float kMinPixels = 64 * 64;

// Beyond this many pieces a clear is left whole: some pixels cleared twice
// cost less than many small clears.
constexpr std::size_t kMaxParts = 16;

using Box = SolidFills::Box;

Box intersect(const Box& a, const Box& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// What is left of `a` outside `cut`: up to four boxes.
void subtract(const Box& a, const Box& cut, std::vector<Box>& out) {
    const Box in = intersect(a, cut);
    if (in.empty()) {
        out.push_back(a);
        return;
    }
    for (const Box& b : {Box{a.x0, a.y0, a.x1, in.y0}, Box{a.x0, in.y1, a.x1, a.y1}, Box{a.x0, in.y0, in.x0, in.y1},
                         Box{in.x1, in.y0, a.x1, in.y1}})
        if (!b.empty()) out.push_back(b);
}

// Drops from each clear what a later one clears again.
void drop_covered(std::deque<SolidFills::Clear>& clears) {
    std::vector<Box> next;
    for (auto it = clears.begin(); it != clears.end(); ++it) {
        std::vector<Box>& parts = it->parts;
        for (auto later = std::next(it); later != clears.end() && !parts.empty(); ++later) {
            next.clear();
            for (const Box& b : parts) subtract(b, later->whole, next);
            if (next.size() > kMaxParts) break;
            parts.swap(next);
        }
    }
}

struct Target {
    ImVec2 pos, scale;
    int fb_height = 0;
};

// The scissor box the OpenGL backend sets for a command, computed as it does;
// none when it skips the command.
std::optional<Box> scissor_of(const ImVec4& clip, const Target& t) {
    const ImVec2 lo{(clip.x - t.pos.x) * t.scale.x, (clip.y - t.pos.y) * t.scale.y};
    const ImVec2 hi{(clip.z - t.pos.x) * t.scale.x, (clip.w - t.pos.y) * t.scale.y};
    if (hi.x <= lo.x || hi.y <= lo.y) return std::nullopt;
    const int x = static_cast<int>(lo.x), y = static_cast<int>(static_cast<float>(t.fb_height) - hi.y);
    return Box{x, y, x + static_cast<int>(hi.x - lo.x), y + static_cast<int>(hi.y - lo.y)};
}

bool whole(float v) { return v == std::floor(v) && std::fabs(v) < 1e7f; }

// The pixels the six indices at `at` cover when they are the two triangles
// ImDrawList writes for a filled rectangle, opaque, of one colour, sampling the
// atlas's white pixel, with corners on whole pixels.
std::optional<Box> solid_rect(const ImDrawList& dl, const ImDrawCmd& cmd, unsigned at, ImVec2 white, ImU32& color,
                              const Target& t) {
    const ImDrawIdx* idx = dl.IdxBuffer.Data + cmd.IdxOffset + at;
    const ImDrawIdx v = idx[0];
    if (idx[1] != v + 1 || idx[2] != v + 2 || idx[3] != v || idx[4] != v + 2 || idx[5] != v + 3) return std::nullopt;
    if (cmd.VtxOffset + v + 3u >= static_cast<unsigned>(dl.VtxBuffer.Size)) return std::nullopt;
    const ImDrawVert* q = dl.VtxBuffer.Data + cmd.VtxOffset + v;
    color = q[0].col;
    if ((color & IM_COL32_A_MASK) != IM_COL32_A_MASK) return std::nullopt;
    for (int k = 0; k < 4; ++k)
        if (q[k].col != color || q[k].uv.x != white.x || q[k].uv.y != white.y) return std::nullopt;
    const ImVec2 a = q[0].pos, c = q[2].pos;
    if (q[1].pos.x != c.x || q[1].pos.y != a.y || q[3].pos.x != a.x || q[3].pos.y != c.y) return std::nullopt;
    const float x0 = (a.x - t.pos.x) * t.scale.x, x1 = (c.x - t.pos.x) * t.scale.x;
    const float y0 = (a.y - t.pos.y) * t.scale.y, y1 = (c.y - t.pos.y) * t.scale.y;
    if (x1 <= x0 || y1 <= y0 || (x1 - x0) * (y1 - y0) < kMinPixels) return std::nullopt;
    if (!whole(x0) || !whole(x1) || !whole(y0) || !whole(y1)) return std::nullopt;
    // Rows from the top become rows from the bottom.
    return Box{static_cast<int>(x0), t.fb_height - static_cast<int>(y1), static_cast<int>(x1),
               t.fb_height - static_cast<int>(y0)};
}

void clear_box(const ImDrawList*, const ImDrawCmd* cmd) {
    const auto* c = static_cast<const SolidFills::Clear*>(cmd->UserCallbackData);
    if (c->parts.empty()) return;
    glClearColor(c->rgba[0], c->rgba[1], c->rgba[2], c->rgba[3]);
    for (const Box& b : c->parts) {
        glScissor(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
}

ImDrawCmd part_of(const ImDrawCmd& cmd, unsigned from, unsigned to) {
    ImDrawCmd part = cmd;
    part.IdxOffset = cmd.IdxOffset + from;
    part.ElemCount = to - from;
    return part;
}

} // namespace

int SolidFills::convert(ImDrawData& data) {
    clears_.clear();
    const Target t{data.DisplayPos, data.FramebufferScale,
                   static_cast<int>(data.DisplaySize.y * data.FramebufferScale.y)};
    if (t.fb_height <= 0 || !ImGui::GetCurrentContext()) return 0;
    const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
    const ImVec2 white = ImGui::GetFontTexUvWhitePixel();
    int converted = 0;
    ImVector<ImDrawCmd> out;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        ImDrawList& dl = *data.CmdLists[l];
        out.resize(0);
        bool changed = false;
        for (const ImDrawCmd& cmd : dl.CmdBuffer) {
            const std::optional<Box> scissor = cmd.UserCallback || cmd.TextureId != atlas
                                                   ? std::nullopt
                                                   : scissor_of(cmd.ClipRect, t);
            unsigned from = 0;
            for (unsigned at = 0; scissor && at + 6 <= cmd.ElemCount; at += 3) {
                ImU32 color = 0;
                const std::optional<Box> rect = solid_rect(dl, cmd, at, white, color, t);
                if (!rect) continue;
                if (at > from) out.push_back(part_of(cmd, from, at));
                if (const Box box = intersect(*rect, *scissor); !box.empty()) {
                    const ImVec4 f = ImGui::ColorConvertU32ToFloat4(color);
                    clears_.push_back({box, {box}, {f.x, f.y, f.z, f.w}});
                    ImDrawCmd clear = part_of(cmd, at, at);
                    clear.UserCallback = clear_box;
                    clear.UserCallbackData = &clears_.back();
                    out.push_back(clear);
                }
                from = at + 6;
                at += 3;
                changed = true;
                ++converted;
            }
            if (from == 0) out.push_back(cmd);
            else if (from < cmd.ElemCount) out.push_back(part_of(cmd, from, cmd.ElemCount));
        }
        if (changed) dl.CmdBuffer.swap(out);
    }
    drop_covered(clears_);
    return converted;
}

} // namespace tallowin::app
