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
// the changes named) and the `serial` just before; otherwise the list's
// triangles alone say what changed, as any list's do.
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

// Past this share of the display a region read back and sent through the
// display's connection costs more than showing the whole window.
inline constexpr float kMostOfTheDisplay = 0.6f;

class FrameDamage {
public:
    // From the next comparison on, a frame whose region covers more than
    // `share` of the display is drawn and shown whole (at first `kMostOfTheDisplay`).
    void whole_past(float share) { whole_past_ = share; }

    // What of `data` differs from the frame compared last; none when nothing
    // does. The whole display when the lists cannot be compared (the first
    // frame, a new size, after `invalidate`), and when most of it changed.
    // A list that samples a texture other than `stable` (whose pixels may
    // change under the same name) counts as changed in every frame.
    [[nodiscard]] std::optional<DamageBox> compare(const ImDrawData& data, ImTextureID stable,
                                                   const CallbackSignature& signature);
    // The boxes within the one `compare` returned that hold all it changed,
    // on whole pixels: a list that changed is compared triangle by triangle,
    // so a meter's new number is a box about that number, not its panel.
    [[nodiscard]] const std::vector<DamageBox>& parts() const { return parts_; }
    // The next comparison draws everything: what is on screen is not what
    // the last frame drew (the window was exposed, a texture was replaced).
    void invalidate() { lists_.clear(); known_ = false; }

    // What a list draws, in order: each callback and each run of triangles,
    // with the box it may colour. A triangle is the same only under the same
    // callbacks since the last reset, as they may set how it is drawn.
    struct Item {
        std::uint64_t hash = 0;
        DamageBox box;
    };

private:
    struct List {
        std::uint64_t signature = 0;
        DamageBox bounds;
        bool volatile_pixels = false;
        std::optional<DamageHint> hint;
        std::vector<Item> items;
    };
    std::vector<List> lists_;
    std::vector<DamageBox> parts_;
    std::vector<std::uint64_t> vertex_hashes_;  // of the list being walked, kept for its room
    ImVec2 pos_{0, 0}, size_{0, 0}, scale_{0, 0};
    bool known_ = false;
    float whole_past_ = kMostOfTheDisplay;
};

// Narrows every command of `data` to `box`: what lies outside is left as the
// last frame drew it.
void clip_draw_data(ImDrawData& data, const DamageBox& box);
// The same for several boxes: a command that meets more than one is drawn
// once in each, with its own copy of its indices.
void clip_draw_data(ImDrawData& data, const std::vector<DamageBox>& boxes);

// The boxes of the items that one sequence has and the other has not, in an
// order-keeping match of the two: a pixel no such box covers is coloured by
// the same items in the same order in both.
[[nodiscard]] std::vector<DamageBox> unmatched_boxes(const std::vector<FrameDamage::Item>& before,
                                                     const std::vector<FrameDamage::Item>& after);
// Joins boxes that overlap or lie so close that drawing the room between
// them costs less than drawing them apart, into at most `most` boxes.
[[nodiscard]] std::vector<DamageBox> join_boxes(std::vector<DamageBox> boxes, std::size_t most);

// Takes out of each command the triangles that lie wholly outside its clip
// rectangle, which a software renderer would shade and set up only to find
// no pixel of them inside: a scrolled list's hidden rows, and all but the
// changed region of a frame narrowed by `clip_draw_data`. The picture is the same.
void drop_unseen_triangles(ImDrawData& data);

} // namespace tallowin::app
