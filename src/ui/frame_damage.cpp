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

void hint_draws_nothing(const ImDrawList*, const ImDrawCmd*) {}

// Whether the hint of `now` tells what changed since `before`, the same list a frame earlier.
bool hint_follows(const std::optional<DamageHint>& now, const std::optional<DamageHint>& before) {
    return now && before && now->key == before->key && now->serial == before->serial + 1;
}

// What a command draws, wherever its vertices sit in the list: a command after
// one that grew is the same command.
std::uint64_t content_hash(const ImDrawList& dl, const ImDrawCmd& cmd) {
    if (cmd.ElemCount == 0) return 0;
    const ImDrawIdx* idx = dl.IdxBuffer.Data + cmd.IdxOffset;
    const auto [low, high] = std::minmax_element(idx, idx + cmd.ElemCount);
    std::uint64_t h = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(dl.VtxBuffer.Data + cmd.VtxOffset + *low),
                         (static_cast<std::size_t>(*high) - *low + 1) * sizeof(ImDrawVert)));
    for (unsigned i = 0; i < cmd.ElemCount; ++i) h = (h ^ static_cast<unsigned>(idx[i] - *low)) * 0x100000001b3ull;
    return h;
}

// What changed in a list whose commands differ: those between the ones it
// begins and ends with as before, where they were and where they are.
DamageBox changed_commands(const std::vector<FrameDamage::Command>& before, const std::vector<FrameDamage::Command>& now) {
    std::size_t head = 0;
    while (head < before.size() && head < now.size() && before[head].signature == now[head].signature) ++head;
    std::size_t tail = 0;
    while (tail < before.size() - head && tail < now.size() - head &&
           before[before.size() - 1 - tail].signature == now[now.size() - 1 - tail].signature)
        ++tail;
    DamageBox out;
    for (std::size_t i = head; i < before.size() - tail; ++i) out = unite(out, before[i].box);
    for (std::size_t i = head; i < now.size() - tail; ++i) out = unite(out, now[i].box);
    return out;
}

} // namespace

void add_damage_hint(ImDrawList* dl, const DamageHint* hint) {
    dl->AddCallback(hint_draws_nothing, const_cast<DamageHint*>(hint));
}

std::optional<DamageBox> FrameDamage::compare(const ImDrawData& data, ImTextureID stable,
                                              const CallbackSignature& signature) {
    const DamageBox display{data.DisplayPos.x, data.DisplayPos.y, data.DisplayPos.x + data.DisplaySize.x,
                            data.DisplayPos.y + data.DisplaySize.y};
    std::vector<List> now;
    now.reserve(static_cast<std::size_t>(data.CmdListsCount));
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& dl = *data.CmdLists[l];
        List list;
        std::uint64_t h = 0;
        for (const ImDrawCmd& cmd : dl.CmdBuffer) {
            if (cmd.UserCallback == hint_draws_nothing) {
                // Not a picture: what it says is weighed below.
                list.hint = *static_cast<const DamageHint*>(cmd.UserCallbackData);
                continue;
            }
            const float clip[] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
            std::uint64_t c = mix(std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(clip), sizeof clip)),
                                  cmd.ElemCount);
            if (cmd.UserCallback) {
                const auto kind = reinterpret_cast<std::uintptr_t>(cmd.UserCallback);
                const std::optional<std::uint64_t> drawn =
                    cmd.UserCallback == ImDrawCallback_ResetRenderState ? std::optional<std::uint64_t>(0)
                                                                        : signature(cmd);
                if (!drawn) list.volatile_pixels = true;
                c = mix(mix(c, kind), drawn.value_or(0));
            } else {
                if (cmd.ElemCount > 0 && cmd.TextureId != stable) list.volatile_pixels = true;
                c = mix(mix(c, reinterpret_cast<std::uintptr_t>(cmd.TextureId)), content_hash(dl, cmd));
            }
            const DamageBox box = meet({cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w}, display);
            if (cmd.ElemCount > 0 || cmd.UserCallback) list.commands.push_back({c, box});
            list.bounds = unite(list.bounds, box);
            h = mix(h, c);
        }
        list.signature = h;
        now.push_back(list);
    }
    const bool comparable = known_ && now.size() == lists_.size() && data.DisplaySize.x == size_.x &&
                            data.DisplaySize.y == size_.y && data.FramebufferScale.x == scale_.x &&
                            data.FramebufferScale.y == scale_.y;
    DamageBox changed;
    if (comparable) {
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (!now[i].volatile_pixels && !lists_[i].volatile_pixels && now[i].signature == lists_[i].signature)
                continue;
            if (!now[i].volatile_pixels && !lists_[i].volatile_pixels && now[i].bounds == lists_[i].bounds &&
                hint_follows(now[i].hint, lists_[i].hint))
                changed = unite(changed, meet(now[i].hint->changed, now[i].bounds));
            else if (!now[i].volatile_pixels && !lists_[i].volatile_pixels)
                changed = unite(changed, changed_commands(lists_[i].commands, now[i].commands));
            else
                changed = unite(changed, unite(now[i].bounds, lists_[i].bounds));
        }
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

} // namespace tallowin::app
