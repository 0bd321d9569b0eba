/*
 * Copies the draw commands a window and its children made between `begin` and `end` into meshes of
 * their own, and adds them to the window's list again in later frames. Each frame `draw_or_replay`
 * asks `reusable`, then either calls `replay` or runs `begin`, the drawing code and `end`. `end`
 * cuts the lists back to the mark `begin` took and adds the copy through `put_back`, the path
 * `replay` takes too. All of it works on ImGui's current window.
 */
#include "ui/kept_drawing.hpp"

#include "ui/fonts.hpp"
#include "ui/style.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace tallowin::ui {
namespace {

bool pointer_over(const ImGuiWindow& window) {
    const ImVec2 p = ImGui::GetIO().MousePos;
    return ImGui::IsMousePosValid(&p) && window.Rect().Contains(p);
}

// The key with what every drawing depends on: where the window is and how it
// looks. A new theme shows in the toolkit's colours, which are set from it at
// every switch.
std::uint64_t placed(std::uint64_t key, const ImGuiWindow& window) {
    DrawingKey look;
    look.add(key).add(window.Pos.x).add(window.Pos.y).add(window.Size.x).add(window.Size.y);
    look.add(app::fonts::generation()).add(app::style::ui_scale());
    for (const ImVec4& c : ImGui::GetStyle().Colors) look.add(c.x).add(c.y).add(c.z).add(c.w);
    return look.value();
}

} // namespace

DrawingKey& DrawingKey::bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    // The product wraps at 64 bits, and the order of the bytes counts, so the same values added in
    // another order give another key.
    for (std::size_t i = 0; i < size; ++i) hash_ = (hash_ ^ p[i]) * 0x100000001b3ull;
    return *this;
}

bool KeptDrawing::reusable(std::uint64_t key, Clock::time_point now, bool readings_alone) const {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiWindow* window = g.CurrentWindow;
    if (!valid_ || !window || now < built_) return false;
    // With showings at 0 and 150 ms, a frame at 300 ms passes (gaps of 150 and 150), while one at
    // 360 ms does not (210).
    if (readings_alone ? now >= changes_at_
                       : now >= stale_at_ || now - shown_ >= kBusy || shown_ - shown_before_ >= kBusy)
        return false;
    if (placed(key, *window) != key_) return false;
    // A drawing built under the pointer may hold hover looks, and one under it now may need them.
    if (pointer_over_ || pointer_over(*window)) return false;
    return g.ActiveId == 0 && g.OpenPopupStack.empty();
}

void KeptDrawing::begin(std::uint64_t key, Clock::time_point now, std::optional<Clock::time_point> changes_at) {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    key_ = placed(key, *window);
    shown_before_ = std::exchange(shown_, now);
    built_ = now;
    changes_at_ = changes_at.value_or(Clock::time_point::max());
    // A change due in 300 ms makes the drawing stale then; one due in 5 s, or none, leaves the
    // limit at 1000 ms.
    stale_at_ = std::min(now + kLongest, changes_at_);
    replayed_ = false;
    pointer_over_ = pointer_over(*window);
    const ImDrawList& dl = *window->DrawList;
    // The last command's element count is kept as well, because the body's first triangles may
    // extend that command instead of opening a new one.
    mark_ = {dl.CmdBuffer.Size, dl.CmdBuffer.back().ElemCount, dl.IdxBuffer.Size, dl.VtxBuffer.Size, dl._VtxCurrentIdx,
             dl._CmdHeader};
    recording_ = true;
}

void KeptDrawing::keep(const ImDrawList& list, int from_cmd, int from_idx) {
    for (int c = from_cmd; c < list.CmdBuffer.Size; ++c) {
        const ImDrawCmd& cmd = list.CmdBuffer[c];
        if (cmd.UserCallback) {
            valid_ = false;
            return;
        }
        // Leaves out the part of a command drawn before the mark: with offset 60, 90 elements and
        // the mark at 96, indices 96 to 149 are kept.
        const auto first = static_cast<int>(std::max<unsigned>(cmd.IdxOffset, static_cast<unsigned>(from_idx)));
        const auto end = static_cast<int>(cmd.IdxOffset + cmd.ElemCount);
        if (first >= end) continue;
        unsigned low = std::numeric_limits<unsigned>::max(), high = 0;
        for (int i = first; i < end; ++i) {
            low = std::min<unsigned>(low, list.IdxBuffer[i]);
            high = std::max<unsigned>(high, list.IdxBuffer[i]);
        }
        Command& kept = commands_.emplace_back();
        kept.clip = cmd.ClipRect;
        kept.texture = cmd.TextureId;
        const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
        // Only the span of vertices in use is copied, and the indices are shifted to match: 40 to
        // 57 become 0 to 17.
        kept.mesh.vtx.assign(vtx + low, vtx + high + 1);
        kept.mesh.idx.reserve(static_cast<std::size_t>(end - first));
        for (int i = first; i < end; ++i) kept.mesh.idx.push_back(static_cast<ImDrawIdx>(list.IdxBuffer[i] - low));
    }
}

void KeptDrawing::end() {
    if (!std::exchange(recording_, false)) return;
    commands_.clear();
    valid_ = true;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // What comes before the mark is the window's frame, which Begin draws again.
    keep(*window->DrawList, mark_.commands - 1, mark_.indices);
    // The renderer takes a window's list, then each child's the same way.
    std::vector<ImDrawList*> children;
    const auto walk = [&](const ImGuiWindow& parent, auto&& self) -> void {
        for (const ImGuiWindow* child : parent.DC.ChildWindows) {
            if (!valid_) return;
            if (!child->Active || child->Hidden) continue;
            keep(*child->DrawList, 0, 0);
            children.push_back(child->DrawList);
            self(*child, self);
        }
    };
    walk(*window, walk);
    // Decided before any list is cut, so the frame still shows all that was drawn.
    if (!valid_) {
        commands_.clear();
        return;
    }
    // This frame draws what later frames will, the same way, so that the
    // frame's damage finds them alike.
    ImDrawList& dl = *window->DrawList;
    dl.CmdBuffer.resize(mark_.commands);
    dl.CmdBuffer.back().ElemCount = mark_.elements;
    dl.IdxBuffer.resize(mark_.indices);
    dl.VtxBuffer.resize(mark_.vertices);
    dl._VtxCurrentIdx = mark_.vertex_index;
    dl._CmdHeader = mark_.header;
    // The write pointers must follow the cut sizes, or the next primitive would be written past
    // the new end.
    dl._VtxWritePtr = dl.VtxBuffer.Data + dl.VtxBuffer.Size;
    dl._IdxWritePtr = dl.IdxBuffer.Data + dl.IdxBuffer.Size;
    for (ImDrawList* child : children) {
        // One empty command is left in each child's list; its contents would otherwise be drawn
        // twice, here and from the window's list.
        child->CmdBuffer.resize(1);
        child->CmdBuffer[0].ElemCount = 0;
        child->IdxBuffer.resize(0);
        child->VtxBuffer.resize(0);
        child->_VtxCurrentIdx = 0;
        child->_VtxWritePtr = child->VtxBuffer.Data;
        child->_IdxWritePtr = child->IdxBuffer.Data;
    }
    put_back(dl);
}

void KeptDrawing::replay(Clock::time_point now) {
    replayed_ = true;
    // A replay counts as a showing but leaves `stale_at_` alone, so replaying never prolongs a
    // drawing's life.
    shown_before_ = std::exchange(shown_, now);
    put_back(*ImGui::GetWindowDrawList());
}

void KeptDrawing::put_back(ImDrawList& list) const {
    ImDrawList* dl = &list;
    for (const Command& cmd : commands_) {
        // Not intersected with the current clip: the kept rectangle is already the final one, in
        // screen coordinates.
        dl->PushClipRect({cmd.clip.x, cmd.clip.y}, {cmd.clip.z, cmd.clip.w}, false);
        dl->PushTextureID(cmd.texture);
        app::cells::replay(dl, cmd.mesh);
        dl->PopTextureID();
        dl->PopClipRect();
    }
}

} // namespace tallowin::ui
