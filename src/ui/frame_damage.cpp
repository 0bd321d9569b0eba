#include "ui/frame_damage.hpp"

#include <algorithm>
#include <string_view>

namespace tallowin::app {
namespace {

// Past this share of the display the region is as dear as the whole of it.
constexpr float kMostOfTheDisplay = 0.6f;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ull + (h >> 29); }

template <class T>
std::uint64_t hash_of(const ImVector<T>& items) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(items.Data), static_cast<std::size_t>(items.Size) * sizeof(T)));
}

DamageBox unite(const DamageBox& a, const DamageBox& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

DamageBox meet(const DamageBox& a, const DamageBox& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

} // namespace

std::optional<DamageBox> FrameDamage::compare(const ImDrawData& data, ImTextureID stable,
                                              const CallbackSignature& signature) {
    const DamageBox display{data.DisplayPos.x, data.DisplayPos.y, data.DisplayPos.x + data.DisplaySize.x,
                            data.DisplayPos.y + data.DisplaySize.y};
    std::vector<List> now;
    now.reserve(static_cast<std::size_t>(data.CmdListsCount));
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& dl = *data.CmdLists[l];
        List list;
        std::uint64_t h = mix(hash_of(dl.VtxBuffer), hash_of(dl.IdxBuffer));
        for (const ImDrawCmd& cmd : dl.CmdBuffer) {
            const float clip[] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
            h = mix(h, std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(clip), sizeof clip)));
            h = mix(mix(mix(h, cmd.VtxOffset), cmd.IdxOffset), cmd.ElemCount);
            if (cmd.UserCallback) {
                const auto kind = reinterpret_cast<std::uintptr_t>(cmd.UserCallback);
                const std::optional<std::uint64_t> drawn =
                    cmd.UserCallback == ImDrawCallback_ResetRenderState ? std::optional<std::uint64_t>(0)
                                                                        : signature(cmd);
                if (!drawn) list.volatile_pixels = true;
                h = mix(mix(h, kind), drawn.value_or(0));
            } else {
                if (cmd.ElemCount > 0 && cmd.TextureId != stable) list.volatile_pixels = true;
                h = mix(h, reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            }
            list.bounds = unite(list.bounds, meet({cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w}, display));
        }
        list.signature = h;
        now.push_back(list);
    }
    const bool comparable = known_ && now.size() == lists_.size() && data.DisplaySize.x == size_.x &&
                            data.DisplaySize.y == size_.y && data.FramebufferScale.x == scale_.x &&
                            data.FramebufferScale.y == scale_.y;
    DamageBox changed;
    if (comparable) {
        for (std::size_t i = 0; i < now.size(); ++i)
            if (now[i].volatile_pixels || lists_[i].volatile_pixels || now[i].signature != lists_[i].signature)
                changed = unite(changed, unite(now[i].bounds, lists_[i].bounds));
        changed = meet(changed, display);
    }
    lists_ = std::move(now);
    size_ = data.DisplaySize;
    scale_ = data.FramebufferScale;
    known_ = true;
    if (!comparable || changed.area() > kMostOfTheDisplay * display.area()) return display;
    if (changed.empty()) return std::nullopt;
    return changed;
}

void clip_draw_data(ImDrawData& data, const DamageBox& box) {
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
            const DamageBox clip = meet({cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w}, box);
            // An empty clip is one the renderer skips; callbacks read it as their scissor.
            cmd.ClipRect = clip.empty() ? ImVec4(box.x0, box.y0, box.x0, box.y0) : ImVec4(clip.x0, clip.y0, clip.x1, clip.y1);
        }
}

void drop_unseen_triangles(ImDrawData& data) {
    // A pixel's worth of margin: the renderer's scissor is the clip rectangle
    // cut to whole pixels, and a triangle wholly outside it shows nothing.
    const float mx = data.FramebufferScale.x > 0 ? 1 / data.FramebufferScale.x : 1;
    const float my = data.FramebufferScale.y > 0 ? 1 / data.FramebufferScale.y : 1;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        ImDrawList& dl = *data.CmdLists[l];
        for (ImDrawCmd& cmd : dl.CmdBuffer) {
            if (cmd.UserCallback || cmd.ElemCount == 0) continue;
            const ImVec4 clip = cmd.ClipRect;
            if (!(clip.z > clip.x) || !(clip.w > clip.y)) continue;
            ImDrawIdx* const idx = dl.IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* const vtx = dl.VtxBuffer.Data + cmd.VtxOffset;
            unsigned kept = 0;
            for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
                const ImVec2 a = vtx[idx[i]].pos, b = vtx[idx[i + 1]].pos, c = vtx[idx[i + 2]].pos;
                const bool outside = std::max({a.x, b.x, c.x}) < clip.x - mx || std::min({a.x, b.x, c.x}) > clip.z + mx ||
                                     std::max({a.y, b.y, c.y}) < clip.y - my || std::min({a.y, b.y, c.y}) > clip.w + my;
                if (outside) continue;
                if (kept != i) std::copy_n(idx + i, 3, idx + kept);
                kept += 3;
            }
            cmd.ElemCount = kept;
        }
    }
}

} // namespace tallowin::app
