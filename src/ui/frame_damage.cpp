#include "ui/frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tallowin::app {
namespace {

// Past this share of the display the region is as dear as the whole of it.
constexpr float kMostOfTheDisplay = 0.6f;
// Past this many differing shapes (a screen of new text) their commands' clips
// are the region: the shapes' own boxes would cost more to find than they save.
constexpr std::size_t kShapesBoxedOneByOne = 2048;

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

// The box grown to the pixels it touches: the region is cleared to whole
// pixels, and a clip that ended inside one would leave that pixel cleared.
DamageBox whole_pixels(const DamageBox& box, const ImDrawData& data) {
    const ImVec2 pos = data.DisplayPos, scale = data.FramebufferScale;
    const auto down = [](float v, float origin, float s) { return std::floor((v - origin) * s) / s + origin; };
    const auto up = [](float v, float origin, float s) { return std::ceil((v - origin) * s) / s + origin; };
    return {down(box.x0, pos.x, scale.x), down(box.y0, pos.y, scale.y), up(box.x1, pos.x, scale.x),
            up(box.y1, pos.y, scale.y)};
}

void hint_draws_nothing(const ImDrawList*, const ImDrawCmd*) {}

// Whether the hint of `now` tells what changed since `before`, the same list a frame earlier.
bool hint_follows(const std::optional<DamageHint>& now, const std::optional<DamageHint>& before) {
    return now && before && now->key == before->key && now->serial == before->serial + 1;
}

bool same_vertex(const ImDrawVert& a, const ImDrawVert& b) {
    return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.uv.x == b.uv.x && a.uv.y == b.uv.y && a.col == b.col;
}

} // namespace

// One shape of a list: a triangle of a command, or a callback command whole.
class FrameDamage::Shapes {
public:
    explicit Shapes(const List& list) : list_(list) {}
    [[nodiscard]] std::size_t size() const { return list_.shapes; }

    [[nodiscard]] bool same(std::size_t k, const Shapes& other, std::size_t j) const {
        const Command& a = command(k);
        const Command& b = other.command(j);
        if (!(a.clip == b.clip) || a.texture != b.texture || a.callback != b.callback || a.drawn != b.drawn ||
            a.state != b.state)
            return false;
        if (a.callback) return true;
        for (std::size_t v = 0; v < 3; ++v)
            if (!same_vertex(vertex(a, k, v), other.vertex(b, j, v))) return false;
        return true;
    }

    // The pixels shape `k` may touch.
    [[nodiscard]] DamageBox box(std::size_t k) const {
        const Command& c = command(k);
        // A reset draws nothing; the triangles after it carry the state it brings back.
        if (c.callback == ImDrawCallback_ResetRenderState) return {};
        if (c.callback) return c.clip;
        const ImVec2 first = vertex(c, k, 0).pos;
        DamageBox b{first.x, first.y, first.x, first.y};
        for (std::size_t v = 1; v < 3; ++v) {
            const ImVec2 p = vertex(c, k, v).pos;
            b = {std::min(b.x0, p.x), std::min(b.y0, p.y), std::max(b.x1, p.x), std::max(b.y1, p.y)};
        }
        return meet(b, c.clip);
    }

    // The boxes of shapes [first, end), or the clips of their commands when they are many.
    [[nodiscard]] DamageBox boxes(std::size_t first, std::size_t end) const {
        DamageBox out;
        if (end - first <= kShapesBoxedOneByOne) {
            for (std::size_t k = first; k < end; ++k) out = unite(out, box(k));
            return out;
        }
        for (std::size_t i = 0; i < list_.commands.size(); ++i) {
            const std::size_t next = i + 1 < list_.commands.size() ? list_.commands[i + 1].first_shape : list_.shapes;
            if (list_.commands[i].first_shape < end && next > first) out = unite(out, list_.commands[i].clip);
        }
        return out;
    }

private:
    [[nodiscard]] const Command& command(std::size_t k) const {
        const auto after = std::ranges::upper_bound(list_.commands, k, {}, &Command::first_shape);
        return *(after - 1);
    }
    [[nodiscard]] const ImDrawVert& vertex(const Command& c, std::size_t k, std::size_t v) const {
        const std::size_t index = c.idx_offset + (k - c.first_shape) * 3 + v;
        return list_.vertices[c.vtx_offset + list_.indices[index]];
    }

    const List& list_;
};

void add_damage_hint(ImDrawList* dl, const DamageHint* hint) {
    dl->AddCallback(hint_draws_nothing, const_cast<DamageHint*>(hint));
}

std::optional<DamageBox> FrameDamage::compare(const ImDrawData& data, ImTextureID stable,
                                              const CallbackSignature& signature) {
    const DamageBox display{data.DisplayPos.x, data.DisplayPos.y, data.DisplayPos.x + data.DisplaySize.x,
                            data.DisplayPos.y + data.DisplaySize.y};
    // The lists of two frames ago lend their storage.
    std::vector<List> now = std::move(spare_);
    now.resize(static_cast<std::size_t>(data.CmdListsCount));
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& dl = *data.CmdLists[l];
        List& list = now[static_cast<std::size_t>(l)];
        list.bounds = {};
        list.volatile_pixels = false;
        list.hint.reset();
        list.vertices.assign(dl.VtxBuffer.begin(), dl.VtxBuffer.end());
        list.indices.assign(dl.IdxBuffer.begin(), dl.IdxBuffer.end());
        list.commands.clear();
        list.shapes = 0;
        std::uint64_t state = 0;
        std::uint64_t h = mix(hash_of(dl.VtxBuffer), hash_of(dl.IdxBuffer));
        for (const ImDrawCmd& cmd : dl.CmdBuffer) {
            if (cmd.UserCallback == hint_draws_nothing) {
                // Not a picture: what it says is weighed below.
                list.hint = *static_cast<const DamageHint*>(cmd.UserCallbackData);
                continue;
            }
            const float clip[] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
            h = mix(h, std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(clip), sizeof clip)));
            h = mix(mix(mix(h, cmd.VtxOffset), cmd.IdxOffset), cmd.ElemCount);
            Command kept{.clip = meet({clip[0], clip[1], clip[2], clip[3]}, display),
                         .texture = cmd.TextureId,
                         .callback = cmd.UserCallback,
                         .state = state,
                         .vtx_offset = cmd.VtxOffset,
                         .idx_offset = cmd.IdxOffset,
                         .first_shape = list.shapes};
            if (cmd.UserCallback) {
                const auto kind = reinterpret_cast<std::uintptr_t>(cmd.UserCallback);
                const std::optional<std::uint64_t> pixels =
                    cmd.UserCallback == ImDrawCallback_ResetRenderState ? std::optional<std::uint64_t>(0)
                                                                        : signature(cmd);
                if (!pixels) list.volatile_pixels = true;
                kept.drawn = pixels.value_or(0);
                h = mix(mix(h, kind), kept.drawn);
                list.shapes += 1;
                state = cmd.UserCallback == ImDrawCallback_ResetRenderState ? 0 : mix(mix(state, kind), kept.drawn);
            } else {
                if (cmd.ElemCount > 0 && cmd.TextureId != stable) list.volatile_pixels = true;
                h = mix(h, reinterpret_cast<std::uintptr_t>(cmd.TextureId));
                list.shapes += cmd.ElemCount / 3;
            }
            if (cmd.UserCallback || cmd.ElemCount >= 3) list.commands.push_back(kept);
            list.bounds = unite(list.bounds, kept.clip);
        }
        list.signature = h;
    }
    const bool comparable = known_ && now.size() == lists_.size() && data.DisplaySize.x == size_.x &&
                            data.DisplaySize.y == size_.y && data.FramebufferScale.x == scale_.x &&
                            data.FramebufferScale.y == scale_.y;
    DamageBox changed;
    if (comparable) {
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i].volatile_pixels || lists_[i].volatile_pixels)
                changed = unite(changed, unite(now[i].bounds, lists_[i].bounds));
            else if (now[i].signature == lists_[i].signature)
                continue;
            else if (now[i].bounds == lists_[i].bounds && hint_follows(now[i].hint, lists_[i].hint))
                // Both hold all that changed, so their overlap does: the shapes
                // narrow a row to its cells, the hint a callback's grid to its rows.
                changed = unite(changed, meet(meet(now[i].hint->changed, now[i].bounds), difference(lists_[i], now[i])));
            else
                changed = unite(changed, difference(lists_[i], now[i]));
        }
        changed = meet(changed, display);
    }
    spare_ = std::exchange(lists_, std::move(now));
    size_ = data.DisplaySize;
    scale_ = data.FramebufferScale;
    known_ = true;
    if (!comparable || changed.area() > kMostOfTheDisplay * display.area()) return display;
    if (changed.empty()) return std::nullopt;
    return meet(whole_pixels(changed, data), display);
}

// Draw order holds within a list, so a pixel no shape between the alike start
// and the alike end touches is drawn as it was. A triangle is alike only
// under the same callbacks since the last reset, as they may set how it is
// drawn; a callback's own box is its clip.
DamageBox FrameDamage::difference(const List& was, const List& is) {
    const Shapes before(was), after(is);
    const std::size_t common = std::min(before.size(), after.size());
    std::size_t head = 0;
    while (head < common && before.same(head, after, head)) ++head;
    std::size_t tail = 0;
    while (tail < common - head && before.same(before.size() - 1 - tail, after, after.size() - 1 - tail)) ++tail;
    return unite(before.boxes(head, before.size() - tail), after.boxes(head, after.size() - tail));
}

void clip_draw_data(ImDrawData& data, const DamageBox& box) {
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
            const DamageBox clip = meet({cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w}, box);
            // An empty clip is one the renderer skips; callbacks read it as their scissor.
            cmd.ClipRect = clip.empty() ? ImVec4(box.x0, box.y0, box.x0, box.y0) : ImVec4(clip.x0, clip.y0, clip.x1, clip.y1);
        }
}

} // namespace tallowin::app
