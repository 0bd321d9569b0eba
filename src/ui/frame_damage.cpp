#include "ui/frame_damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

namespace tallowin::app {
namespace {

// A box drawn apart costs its own draw calls, read back and put: about as
// much as drawing this many square points more of a box it could join.
constexpr float kBoxCost = 4096;
constexpr std::size_t kMostBoxes = 8;
// How far ahead the match of two lists' items looks for the item it lost.
constexpr std::size_t kLookAhead = 32;

std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return (h ^ v) * 0x100000001b3ull + (h >> 29); }

template <class T>
std::uint64_t hash_of(const ImVector<T>& items) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(items.Data), static_cast<std::size_t>(items.Size) * sizeof(T)));
}

std::uint64_t hash_of(std::uint64_t h, const ImDrawVert& v) {
    std::uint32_t words[5];
    static_assert(sizeof words == sizeof v);
    std::memcpy(words, &v, sizeof v);
    for (const std::uint32_t w : words) h = mix(h, w);
    return h;
}

DamageBox unite(const DamageBox& a, const DamageBox& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

DamageBox meet(const DamageBox& a, const DamageBox& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

bool overlap(const DamageBox& a, const DamageBox& b) { return !meet(a, b).empty(); }

// How far a run of a mesh's triangles may reach, in points: about a meter's
// number, so that a new reading is still drawn about its digits.
constexpr float kRunSpan = 32;

// Whether a triangle in `box` joins the run in `run`: it is of the run's mesh
// (a corner among the vertices the run drew, as in a strip or a fan) and the
// run stays within its span.
bool joins_run(const DamageBox& run, const DamageBox& box, bool of_the_mesh) {
    if (!of_the_mesh) return false;
    const DamageBox both = unite(run, box);
    return both.x1 - both.x0 <= kRunSpan && both.y1 - both.y0 <= kRunSpan;
}

// What drawing `a` and `b` as one box costs more than drawing them apart.
float joining_cost(const DamageBox& a, const DamageBox& b) {
    return unite(a, b).area() - a.area() - b.area() - kBoxCost;
}

// Out to the whole pixels it touches, so that a box's scissor and its read back are the same pixels.
DamageBox on_pixels(const DamageBox& b, const ImDrawData& data) {
    const float sx = data.FramebufferScale.x > 0 ? data.FramebufferScale.x : 1;
    const float sy = data.FramebufferScale.y > 0 ? data.FramebufferScale.y : 1;
    const ImVec2 o = data.DisplayPos;
    return {o.x + std::floor((b.x0 - o.x) * sx) / sx, o.y + std::floor((b.y0 - o.y) * sy) / sy,
            o.x + std::ceil((b.x1 - o.x) * sx) / sx, o.y + std::ceil((b.y1 - o.y) * sy) / sy};
}

void hint_draws_nothing(const ImDrawList*, const ImDrawCmd*) {}

// Whether the hint of `now` tells what changed since `before`, the same list a frame earlier.
bool hint_follows(const std::optional<DamageHint>& now, const std::optional<DamageHint>& before) {
    return now && before && now->key == before->key && now->serial == before->serial + 1;
}

} // namespace

void add_damage_hint(ImDrawList* dl, const DamageHint* hint) {
    dl->AddCallback(hint_draws_nothing, const_cast<DamageHint*>(hint));
}

std::vector<DamageBox> unmatched_boxes(const std::vector<FrameDamage::Item>& before,
                                       const std::vector<FrameDamage::Item>& after) {
    std::vector<DamageBox> out;
    std::size_t i = 0, j = 0;
    const auto find = [](const std::vector<FrameDamage::Item>& in, std::size_t from, std::uint64_t hash) {
        for (std::size_t k = 1; k <= kLookAhead && from + k < in.size(); ++k)
            if (in[from + k].hash == hash) return k;
        return std::size_t{0};
    };
    // Past this many, the lists have little in common and the rest is taken whole.
    const std::size_t enough = (before.size() + after.size()) / 2 + kLookAhead;
    while (i < before.size() && j < after.size() && out.size() < enough) {
        if (before[i].hash == after[j].hash) {
            ++i, ++j;
            continue;
        }
        // The nearer of the two items found again further on; what lies before it is new, or gone.
        const std::size_t added = find(after, j, before[i].hash), removed = find(before, i, after[j].hash);
        if (added == 0 && removed == 0) {
            out.push_back(before[i++].box);
            out.push_back(after[j++].box);
        } else if (added != 0 && (removed == 0 || added <= removed)) {
            for (std::size_t k = 0; k < added; ++k) out.push_back(after[j++].box);
        } else {
            for (std::size_t k = 0; k < removed; ++k) out.push_back(before[i++].box);
        }
    }
    for (; i < before.size(); ++i) out.push_back(before[i].box);
    for (; j < after.size(); ++j) out.push_back(after[j].box);
    return out;
}

std::vector<DamageBox> join_boxes(std::vector<DamageBox> boxes, std::size_t most) {
    // Neighbours in a list's order mostly overlap (the triangles of a chart's
    // strip, the two of a glyph): joined first where that adds no pixel, the
    // sort and the search below see far fewer boxes and join as they would.
    std::size_t kept = 0;
    for (const DamageBox& b : boxes) {
        if (b.empty()) continue;
        if (kept > 0 && unite(boxes[kept - 1], b).area() <= boxes[kept - 1].area() + b.area())
            boxes[kept - 1] = unite(boxes[kept - 1], b);
        else
            boxes[kept++] = b;
    }
    boxes.resize(kept);
    std::ranges::sort(boxes, [](const DamageBox& a, const DamageBox& b) { return std::pair{a.y0, a.x0} < std::pair{b.y0, b.x0}; });
    std::vector<DamageBox> joined;
    for (const DamageBox& b : boxes) {
        const auto near = std::ranges::find_if(joined, [&](const DamageBox& j) { return overlap(j, b) || joining_cost(j, b) <= 0; });
        if (near != joined.end()) *near = unite(*near, b);
        else joined.push_back(b);
    }
    // Changes strewn all over are drawn as the one box around them, rather
    // than joined pair by pair.
    if (joined.size() > 4 * most) {
        DamageBox all;
        for (const DamageBox& b : joined) all = unite(all, b);
        return {all};
    }
    // Boxes drawn apart must not overlap (a command drawn in both would blend
    // twice there); past `most`, the two that are cheapest to join are joined.
    for (;;) {
        std::size_t a = 0, b = 0;
        float cheapest = 0;
        bool found = false;
        for (std::size_t x = 0; x < joined.size(); ++x)
            for (std::size_t y = x + 1; y < joined.size(); ++y) {
                const float cost = overlap(joined[x], joined[y]) ? -1e30f : joining_cost(joined[x], joined[y]);
                if ((cost <= 0 || joined.size() > most) && (!found || cost < cheapest)) {
                    a = x, b = y, cheapest = cost, found = true;
                }
            }
        if (!found) return joined;
        joined[a] = unite(joined[a], joined[b]);
        joined.erase(joined.begin() + static_cast<std::ptrdiff_t>(b));
    }
}

std::optional<DamageBox> FrameDamage::compare(const ImDrawData& data, ImTextureID stable,
                                              const CallbackSignature& signature) {
    const DamageBox display{data.DisplayPos.x, data.DisplayPos.y, data.DisplayPos.x + data.DisplaySize.x,
                            data.DisplayPos.y + data.DisplaySize.y};
    const bool same_display = known_ && data.DisplaySize.x == size_.x && data.DisplaySize.y == size_.y &&
                              data.FramebufferScale.x == scale_.x && data.FramebufferScale.y == scale_.y &&
                              data.DisplayPos.x == pos_.x && data.DisplayPos.y == pos_.y;
    const auto clip_hash_of = [](const ImDrawCmd& cmd) {
        const float clip[] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
        return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(clip), sizeof clip));
    };
    const auto clip_box_of = [&](const ImDrawCmd& cmd) {
        return meet({cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w}, display);
    };
    // What a list draws, in order: each callback, and each run of triangles
    // of one mesh within a small box, with the box they may colour. A chart's
    // strip or a rounded panel is then a few runs rather than a thousand
    // triangles, and a change in it is still told within a run's width.
    const auto items_of = [&](const ImDrawList& dl) {
        std::vector<Item> items;
        // Each vertex is hashed once, when a triangle inside its clip first
        // uses it (never 0 once hashed): a strip's vertices serve six triangles.
        vertex_hashes_.assign(static_cast<std::size_t>(dl.VtxBuffer.Size), 0);
        // What the callbacks since the last reset left for the triangles after them.
        std::uint64_t state = 0;
        for (const ImDrawCmd& cmd : dl.CmdBuffer) {
            if (cmd.UserCallback == hint_draws_nothing) continue;
            const std::uint64_t clip_hash = clip_hash_of(cmd);
            const DamageBox clip_box = clip_box_of(cmd);
            if (cmd.UserCallback) {
                const std::optional<std::uint64_t> drawn =
                    cmd.UserCallback == ImDrawCallback_ResetRenderState ? std::optional<std::uint64_t>(0)
                                                                        : signature(cmd);
                const auto kind = reinterpret_cast<std::uintptr_t>(cmd.UserCallback);
                // A reset draws nothing itself; the triangles after it carry the state it brings back.
                if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                    state = 0;
                } else {
                    items.push_back({mix(mix(clip_hash, kind), drawn.value_or(0)), clip_box});
                    state = mix(mix(state, kind), drawn.value_or(0));
                }
                continue;
            }
            const std::uint64_t base = mix(mix(clip_hash, reinterpret_cast<std::uintptr_t>(cmd.TextureId)), state);
            const ImDrawIdx* idx = dl.IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vtx = dl.VtxBuffer.Data + cmd.VtxOffset;
            std::uint64_t* const hashes = vertex_hashes_.data() + cmd.VtxOffset;
            const auto vh = [&](ImDrawIdx v) {
                if (hashes[v] == 0) hashes[v] = hash_of(0, vtx[v]) | 1;
                return hashes[v];
            };
            std::optional<Item> run;
            // The vertices the run's triangles use lie in this range: a mesh's are written together.
            ImDrawIdx low = 0, high = 0;
            for (unsigned i = 0; i + 3 <= cmd.ElemCount; i += 3) {
                const ImDrawIdx ia = idx[i], ib = idx[i + 1], ic = idx[i + 2];
                const auto in_run = [&](ImDrawIdx v) { return v >= low && v <= high; };
                const bool of_the_mesh = in_run(ia) || in_run(ib) || in_run(ic);
                const ImDrawVert &a = vtx[ia], &b = vtx[ib], &c = vtx[ic];
                const DamageBox box = meet({std::min({a.pos.x, b.pos.x, c.pos.x}), std::min({a.pos.y, b.pos.y, c.pos.y}),
                                            std::max({a.pos.x, b.pos.x, c.pos.x}), std::max({a.pos.y, b.pos.y, c.pos.y})},
                                           clip_box);
                // Wholly outside its clip, a triangle colours nothing.
                if (box.empty()) continue;
                const std::uint64_t hash = mix(mix(mix(base, vh(ia)), vh(ib)), vh(ic));
                if (run && joins_run(run->box, box, of_the_mesh)) {
                    run->hash = mix(run->hash, hash);
                    run->box = unite(run->box, box);
                    low = std::min({low, ia, ib, ic}), high = std::max({high, ia, ib, ic});
                    continue;
                }
                if (run) items.push_back(*run);
                run = Item{hash, box};
                low = std::min({ia, ib, ic}), high = std::max({ia, ib, ic});
            }
            if (run) items.push_back(*run);
        }
        return items;
    };
    std::vector<List> now;
    now.reserve(static_cast<std::size_t>(data.CmdListsCount));
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& dl = *data.CmdLists[l];
        List list;
        std::uint64_t h = mix(hash_of(dl.VtxBuffer), hash_of(dl.IdxBuffer));
        for (const ImDrawCmd& cmd : dl.CmdBuffer) {
            if (cmd.UserCallback == hint_draws_nothing) {
                // Not a picture: what it says is weighed below.
                list.hint = *static_cast<const DamageHint*>(cmd.UserCallbackData);
                continue;
            }
            h = mix(h, clip_hash_of(cmd));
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
            list.bounds = unite(list.bounds, clip_box_of(cmd));
        }
        list.signature = h;
        // A list that draws what it drew before has the same items: only a changed one is walked.
        const auto i = static_cast<std::size_t>(l);
        if (same_display && i < lists_.size() && lists_[i].signature == h) list.items = std::move(lists_[i].items);
        else list.items = items_of(dl);
        now.push_back(std::move(list));
    }
    const bool comparable = same_display && now.size() == lists_.size();
    std::vector<DamageBox> changed;
    if (comparable) {
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i].volatile_pixels || lists_[i].volatile_pixels) {
                changed.push_back(unite(now[i].bounds, lists_[i].bounds));
            } else if (now[i].signature != lists_[i].signature) {
                std::vector<DamageBox> parts = unmatched_boxes(lists_[i].items, now[i].items);
                // Both hold all that changed, so their overlap does: the triangles
                // narrow a row to its cells, the hint a callback's grid to its rows.
                if (now[i].bounds == lists_[i].bounds && hint_follows(now[i].hint, lists_[i].hint))
                    for (DamageBox& b : parts) b = meet(b, now[i].hint->changed);
                for (const DamageBox& b : parts)
                    if (!b.empty()) changed.push_back(b);
            }
        }
        for (DamageBox& b : changed) b = on_pixels(meet(b, display), data);
    }
    lists_ = std::move(now);
    pos_ = data.DisplayPos;
    size_ = data.DisplaySize;
    scale_ = data.FramebufferScale;
    known_ = true;
    parts_ = comparable ? join_boxes(std::move(changed), kMostBoxes) : std::vector<DamageBox>{};
    DamageBox bounds;
    float area = 0;
    for (const DamageBox& b : parts_) {
        bounds = unite(bounds, b);
        area += b.area();
    }
    if (!comparable || area > whole_past_ * display.area()) {
        parts_ = {display};
        return display;
    }
    if (parts_.empty()) return std::nullopt;
    return meet(bounds, display);
}

void clip_draw_data(ImDrawData& data, const DamageBox& box) {
    for (int l = 0; l < data.CmdListsCount; ++l)
        for (ImDrawCmd& cmd : data.CmdLists[l]->CmdBuffer) {
            const DamageBox clip = meet({cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w}, box);
            // An empty clip is one the renderer skips; callbacks read it as their scissor.
            cmd.ClipRect = clip.empty() ? ImVec4(box.x0, box.y0, box.x0, box.y0) : ImVec4(clip.x0, clip.y0, clip.x1, clip.y1);
        }
}

void clip_draw_data(ImDrawData& data, const std::vector<DamageBox>& boxes) {
    if (boxes.size() == 1) return clip_draw_data(data, boxes.front());
    for (int l = 0; l < data.CmdListsCount; ++l) {
        ImDrawList& dl = *data.CmdLists[l];
        ImVector<ImDrawCmd> out;
        std::size_t copied = 0;
        for (const ImDrawCmd& cmd : dl.CmdBuffer)
            if (!cmd.UserCallback) copied += static_cast<std::size_t>(cmd.ElemCount) * boxes.size();
        dl.IdxBuffer.reserve(dl.IdxBuffer.Size + static_cast<int>(copied));
        for (const ImDrawCmd& cmd : dl.CmdBuffer) {
            if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                out.push_back(cmd);
                continue;
            }
            bool drawn = false;
            for (const DamageBox& box : boxes) {
                const DamageBox clip = meet({cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w}, box);
                if (clip.empty()) continue;
                ImDrawCmd part = cmd;
                part.ClipRect = ImVec4(clip.x0, clip.y0, clip.x1, clip.y1);
                // Each copy its own indices, which the triangles outside its box leave.
                if (drawn && !cmd.UserCallback) {
                    part.IdxOffset = static_cast<unsigned>(dl.IdxBuffer.Size);
                    const ImDrawIdx* from = dl.IdxBuffer.Data + cmd.IdxOffset;
                    dl.IdxBuffer.resize(dl.IdxBuffer.Size + static_cast<int>(cmd.ElemCount));
                    std::copy_n(from, cmd.ElemCount, dl.IdxBuffer.Data + part.IdxOffset);
                }
                out.push_back(part);
                drawn = true;
            }
            // A callback may set state for what follows: it is still called, with nothing to draw.
            if (!drawn && cmd.UserCallback) {
                ImDrawCmd none = cmd;
                none.ClipRect = ImVec4(boxes.front().x0, boxes.front().y0, boxes.front().x0, boxes.front().y0);
                out.push_back(none);
            }
        }
        dl.CmdBuffer.swap(out);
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
