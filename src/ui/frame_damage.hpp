#pragma once
// Which part of the window a frame changed: each draw list is compared with
// the same list of the frame before, by a signature of what it draws, and
// the region of the lists that differ (where they were and where they are)
// is what must be drawn again. A frame that changed nothing draws nothing.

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
// the changes named) and the `serial` just before; otherwise the whole list
// counts as changed, as any list does.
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

    // One command as compared: what it draws and where.
    struct Command {
        std::uint64_t signature = 0;
        DamageBox box;
    };

private:
    struct List {
        std::uint64_t signature = 0;
        DamageBox bounds;
        bool volatile_pixels = false;
        std::optional<DamageHint> hint;
        std::vector<Command> commands;
    };
    std::vector<List> lists_;
    ImVec2 size_{0, 0}, scale_{0, 0};
    bool known_ = false;
};

// Narrows every command of `data` to `box`: what lies outside is left as the
// last frame drew it.
void clip_draw_data(ImDrawData& data, const DamageBox& box);

} // namespace tallowin::app
