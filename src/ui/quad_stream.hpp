#pragma once
// Quads (and small meshes) written straight into a draw list, many to one
// reservation: a cell grid adds thousands of them a frame, and reserving each
// on its own costs more than writing it. A quad's vertices and indices are
// those ImDrawList::PrimRectUV writes.

#include <imgui.h>

#include <algorithm>

namespace tallowin::app {

class QuadStream {
public:
    // Room for `expected` quads is reserved at the first write; more as needed.
    explicit QuadStream(ImDrawList* dl, int expected = 64)
        : dl_(dl), white_(ImGui::GetFontTexUvWhitePixel()), chunk_(std::clamp(expected, 1, kMaxChunk)) {}
    ~QuadStream() { close(); }
    QuadStream(const QuadStream&) = delete;
    QuadStream& operator=(const QuadStream&) = delete;

    // A filled rectangle from the top-left `a` to the bottom-right `c`;
    // nothing for a fully transparent colour, as ImDrawList::AddRectFilled.
    void rect(ImVec2 a, ImVec2 c, ImU32 col) {
        if ((col & IM_COL32_A_MASK) != 0) quad(a, c, white_, white_, col);
    }

    void quad(ImVec2 a, ImVec2 c, ImVec2 uv_a, ImVec2 uv_c, ImU32 col) {
        const Room r = take(4, 6);
        const auto idx = r.first;
        r.idx[0] = idx;
        r.idx[1] = static_cast<ImDrawIdx>(idx + 1);
        r.idx[2] = static_cast<ImDrawIdx>(idx + 2);
        r.idx[3] = idx;
        r.idx[4] = static_cast<ImDrawIdx>(idx + 2);
        r.idx[5] = static_cast<ImDrawIdx>(idx + 3);
        r.vtx[0] = {a, uv_a, col};
        r.vtx[1] = {{c.x, a.y}, {uv_c.x, uv_a.y}, col};
        r.vtx[2] = {c, uv_c, col};
        r.vtx[3] = {{a.x, c.y}, {uv_a.x, uv_c.y}, col};
    }

    // Room for `nv` vertices and `ni` indices, to be filled by the caller;
    // `first` is the index of the first of the vertices.
    struct Room {
        ImDrawVert* vtx;
        ImDrawIdx* idx;
        ImDrawIdx first;
    };
    Room take(int nv, int ni) {
        if (nv > left_vtx_ || ni > left_idx_) open(nv, ni);
        // Read once before handing out: a colour stored through the room may
        // alias the counters.
        const Room r{vtx_, idx_, static_cast<ImDrawIdx>(next_)};
        vtx_ += nv;
        idx_ += ni;
        next_ += static_cast<unsigned>(nv);
        left_vtx_ -= nv;
        left_idx_ -= ni;
        return r;
    }

    // Gives back what was reserved and not written. Anything else that draws
    // into the list must come after a close.
    void close() {
        if (!vtx_) return;
        dl_->_VtxWritePtr = vtx_;
        dl_->_IdxWritePtr = idx_;
        dl_->_VtxCurrentIdx = next_;
        dl_->PrimUnreserve(left_idx_, left_vtx_);
        left_vtx_ = left_idx_ = 0;
        vtx_ = nullptr;
    }

private:
    // 16-bit indices: a reservation must stay well inside one vertex block.
    static constexpr int kMaxChunk = 2048;

    void open(int nv, int ni) {
        close();
        const int vtx = std::max(4 * chunk_, nv), idx = std::max(6 * chunk_, ni);
        dl_->PrimReserve(idx, vtx);
        // Written through copies of the list's pointers, handed back at the close.
        vtx_ = dl_->_VtxWritePtr;
        idx_ = dl_->_IdxWritePtr;
        next_ = dl_->_VtxCurrentIdx;
        left_vtx_ = vtx;
        left_idx_ = idx;
        // Later reservations of a long stream grow, up to the cap.
        chunk_ = std::min(chunk_ * 2, kMaxChunk);
    }

    ImDrawList* dl_;
    ImVec2 white_;
    int chunk_;
    int left_vtx_ = 0, left_idx_ = 0;
    ImDrawVert* vtx_ = nullptr;
    ImDrawIdx* idx_ = nullptr;
    unsigned next_ = 0;
};

} // namespace tallowin::app
