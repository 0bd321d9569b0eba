#pragma once
// Which part of the window a frame changed: each draw list is compared with
// the same list of the frame before, by a signature of what it draws; of a
// list that differs, what lies between the triangles and callbacks that begin
// and end both frames alike (where it was and where it is) must be drawn
// again, so a key's echo redraws its cell and the cursor, not the whole tile.
// A frame that changed nothing draws nothing.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tallowin::app {

// A region in the interface's points, top-left origin.
struct DamageBox {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    [[nodiscard]] bool empty() const { return !(x1 > x0) || !(y1 > y0); }
    [[nodiscard]] float area() const { return empty() ? 0 : (x1 - x0) * (y1 - y0); }
    friend bool operator==(const DamageBox&, const DamageBox&) = default;
};

// What the one owner of a draw list knows changed in it since the frame
// before, carried in the list as a command whose callback draws nothing: a
// terminal tile whose output changed a few rows names those rows, and the
// rest of the tile keeps its pixels. Read only against a list of the frame
// just before that carried the same `key` (all the list is drawn from but for
// the changes named) and the `serial` just before; otherwise the list's
// shapes are compared, as any list's are.
struct DamageHint {
    std::uint64_t key = 0;
    std::uint64_t serial = 0;  // one more in each frame the owner draws
    DamageBox changed;         // empty when nothing did
};
// Puts `hint` in `dl`; it must live until the frame is rendered.
void add_damage_hint(ImDrawList* dl, const DamageHint* hint);

// The signature of a command drawn by a callback; none for a callback whose
// pixels cannot be told apart from one frame to the next.
using CallbackSignature = std::function<std::optional<std::uint64_t>(const ImDrawCmd&)>;

class FrameDamage {
public:
    // What of `data` differs from the frame compared last; none when nothing
    // does. The whole display when the lists cannot be compared (the first
    // frame, a new size, after `invalidate`), and when most of it changed.
    // A list that samples a texture other than `stable` (whose pixels may
    // change under the same name) counts as changed in every frame.
    [[nodiscard]] std::optional<DamageBox> compare(const ImDrawData& data, ImTextureID stable,
                                                   const CallbackSignature& signature);
    // The next comparison draws everything: what is on screen is not what
    // the last frame drew (the window was exposed, a texture was replaced).
    void invalidate() { lists_.clear(); known_ = false; }

private:
    // A command as drawn: its own data, and a callback's signature.
    struct Command {
        DamageBox clip;
        ImTextureID texture = nullptr;
        ImDrawCallback callback = nullptr;
        std::uint64_t drawn = 0;
        // The state the list's callbacks left for its triangles since the last reset.
        std::uint64_t state = 0;
        unsigned vtx_offset = 0, idx_offset = 0;
        // Shapes (triangles, or the callback) before this command's in the list.
        std::size_t first_shape = 0;
    };
    struct List {
        std::uint64_t signature = 0;
        DamageBox bounds;
        bool volatile_pixels = false;
        std::optional<DamageHint> hint;
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<Command> commands;
        std::size_t shapes = 0;
    };
    class Shapes;
    // Where two frames' versions of a list differ.
    static DamageBox difference(const List& was, const List& is);
    std::vector<List> lists_;
    std::vector<List> spare_;
    ImVec2 size_{0, 0}, scale_{0, 0};
    bool known_ = false;
};

// Narrows every command of `data` to `box`: what lies outside is left as the
// last frame drew it.
void clip_draw_data(ImDrawData& data, const DamageBox& box);

} // namespace tallowin::app
