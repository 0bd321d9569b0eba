/*
 * Builds ImGui draw data by hand, without a context or a renderer, and checks which parts of the
 * display are found changed from one frame to the next. DrawFrame owns the lists and hands out an
 * ImDrawData; compare() holds it against the frame given to the same FrameDamage before, so the
 * order of calls matters and a first call yields the whole display. compare_twice() wraps that
 * pair where the bounds are enough; other tests keep the object to read parts() or to carry its
 * state further. The joining, clipping and triangle-dropping functions are tested on their own,
 * the last two changing the draw data in place.
 */
#include "ui/frame_damage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <variant>
#include <vector>

namespace tallowin::app {
namespace {

// Nothing is ever loaded or drawn from these ids; they only have to differ. compare() is told
// kAtlas, so a list drawn with kPicture stands for a texture whose pixels it cannot vouch for.
const auto kAtlas = reinterpret_cast<ImTextureID>(1);
const auto kPicture = reinterpret_cast<ImTextureID>(2);

// The bodies stay empty because the tests only use the addresses: signature_of() knows
// signed_callback by its address and gives no signature for the other.
void no_signature_callback(const ImDrawList*, const ImDrawCmd*) {}
void signed_callback(const ImDrawList*, const ImDrawCmd*) {}

// A frame of draw lists as the window's windows make them: each a filled
// rectangle in its own clip rectangle.
class DrawFrame {
public:
    // The scale of 1 makes a point equal a pixel, so the expected boxes can be read in either
    // unit. The default size has to agree with kWhole.
    explicit DrawFrame(ImVec2 size = {800, 600}) {
        data_.Valid = true;
        data_.DisplayPos = {0, 0};
        data_.DisplaySize = size;
        data_.FramebufferScale = {1, 1};
    }
    ImDrawList& add(ImVec4 clip, ImU32 colour, ImTextureID texture = kAtlas) {
        // A list made with null shared data has only its plain buffers to offer, so vertices,
        // indices and commands are pushed by hand here and ImGui's own drawing calls are left
        // alone.
        ImDrawList& dl = lists_.emplace_back(nullptr);
        const ImVec2 corners[] = {{clip.x, clip.y}, {clip.z, clip.y}, {clip.z, clip.w}, {clip.x, clip.w}};
        for (const ImVec2& p : corners) dl.VtxBuffer.push_back(ImDrawVert{p, {0, 0}, colour});
        // Two triangles share the corners 0 and 2, so every rectangle costs four vertices and six
        // indices. The numbers can start at 0 because the list is new.
        for (const ImDrawIdx i : {0, 1, 2, 0, 2, 3}) dl.IdxBuffer.push_back(i);
        ImDrawCmd cmd;
        cmd.ClipRect = clip;
        cmd.TextureId = texture;
        cmd.ElemCount = 6;
        dl.CmdBuffer.push_back(cmd);
        return dl;
    }
    // Another rectangle drawn by the list's last command.
    static void add_quad(ImDrawList& dl, ImVec4 rect, ImU32 colour) {
        // Indices count from the start of the list's vertex buffer, so they must be shifted by the
        // vertices already there: the second rectangle of a list uses 4 to 7.
        const auto first = static_cast<ImDrawIdx>(dl.VtxBuffer.Size);
        const ImVec2 corners[] = {{rect.x, rect.y}, {rect.z, rect.y}, {rect.z, rect.w}, {rect.x, rect.w}};
        for (const ImVec2& p : corners) dl.VtxBuffer.push_back(ImDrawVert{p, {0, 0}, colour});
        for (const int i : {0, 1, 2, 0, 2, 3}) dl.IdxBuffer.push_back(static_cast<ImDrawIdx>(first + i));
        // A callback's command cannot carry triangles, so a rectangle after one opens a new
        // command with the clip and texture of the list's first. The six indices are already
        // pushed by now, hence the offset of Size - 6.
        if (dl.CmdBuffer.back().UserCallback) {
            ImDrawCmd cmd;
            cmd.ClipRect = dl.CmdBuffer[0].ClipRect;
            cmd.TextureId = dl.CmdBuffer[0].TextureId;
            cmd.IdxOffset = static_cast<unsigned>(dl.IdxBuffer.Size - 6);
            dl.CmdBuffer.push_back(cmd);
        }
        // Serves both paths: a command just opened goes from 0 to 6, and one that was already
        // drawing grows by 6.
        dl.CmdBuffer.back().ElemCount += 6;
    }
    // One list drawing several rectangles in one command, as a panel draws its rows.
    struct Rect {
        ImVec4 at;
        ImU32 colour;
    };
    ImDrawList& add_rects(ImVec4 clip, const std::vector<Rect>& rects) {
        ImDrawList& dl = lists_.emplace_back(nullptr);
        for (const Rect& r : rects) {
            const auto first = static_cast<ImDrawIdx>(dl.VtxBuffer.Size);
            const ImVec2 corners[] = {{r.at.x, r.at.y}, {r.at.z, r.at.y}, {r.at.z, r.at.w}, {r.at.x, r.at.w}};
            for (const ImVec2& p : corners) dl.VtxBuffer.push_back(ImDrawVert{p, {0, 0}, r.colour});
            for (const int i : {0, 1, 2, 0, 2, 3}) dl.IdxBuffer.push_back(static_cast<ImDrawIdx>(first + i));
        }
        // One command covers the whole list from index 0, so five rows give it 30 elements, and a
        // change to one row cannot be told from the commands alone.
        ImDrawCmd cmd;
        cmd.ClipRect = clip;
        cmd.TextureId = kAtlas;
        cmd.ElemCount = static_cast<unsigned>(dl.IdxBuffer.Size);
        dl.CmdBuffer.push_back(cmd);
        return dl;
    }
    static void add_callback(ImDrawList& dl, ImDrawCallback callback, void* data = nullptr) {
        ImDrawCmd cmd;
        // Reads the list's first command, so the list must already have one; each caller gets its
        // list from add() or add_rects(), which push it.
        cmd.ClipRect = dl.CmdBuffer[0].ClipRect;
        cmd.UserCallback = callback;
        cmd.UserCallbackData = data;
        dl.CmdBuffer.push_back(cmd);
    }
    ImDrawData& data() {
        // The pointers are gathered again on each call, so lists added since the last one are
        // included. What is returned points into this object, which must therefore outlive its
        // use.
        pointers_.clear();
        for (ImDrawList& dl : lists_) pointers_.push_back(&dl);
        data_.CmdLists = pointers_.data();
        data_.CmdListsCount = static_cast<int>(pointers_.size());
        return data_;
    }

private:
    // A deque keeps references to its elements valid as it grows at the end. Tests hold the list
    // returned by add() while adding others, which a vector would break by moving its elements.
    std::deque<ImDrawList> lists_;
    std::vector<ImDrawList*> pointers_;
    ImDrawData data_;
};

// The signature the tile layers give: what the command's data points at.
std::optional<std::uint64_t> signature_of(const ImDrawCmd& cmd) {
    // No value means that the callback cannot say what it draws, and the list's region then counts
    // as changed in every frame.
    if (cmd.UserCallback != signed_callback) return std::nullopt;
    // The number is read when compare() asks, not when the command is made. A test can thus change
    // what a callback draws by writing to the variable behind the pointer, which must still be
    // alive.
    return *static_cast<const std::uint64_t*>(cmd.UserCallbackData);
}

// Deck and dock meet at x = 500 without overlapping, so a change in one never accounts for pixels
// of the other. kMoved is only half as tall as kDock and starts 100 points below its end.
const ImVec4 kDeck{0, 0, 500, 600}, kDock{500, 0, 800, 200}, kMoved{500, 300, 800, 400};
constexpr DamageBox kWhole{0, 0, 800, 600};

std::optional<DamageBox> compare_twice(DrawFrame& first, DrawFrame& second, float whole_past = kMostOfTheDisplay) {
    FrameDamage damage;
    // The limit is set before either comparison. Above this share of the display the answer
    // becomes the whole display; 1 lets any region stand by itself.
    damage.whole_past(whole_past);
    // This has to be EXPECT and not ASSERT: a fatal assertion returns without a value, which a
    // function returning one does not allow.
    EXPECT_EQ(damage.compare(first.data(), kAtlas, signature_of), kWhole) << "the first frame is drawn whole";
    return damage.compare(second.data(), kAtlas, signature_of);
}

TEST(FrameDamage, RedrawsOnlyTheListsThatChangedWhereTheyWereAndWhereTheyAre) {
    struct Case {
        const char* what;
        ImU32 dock_colour;
        ImVec4 dock_then;
        std::optional<DamageBox> expected;
    };
    // A list that moved needs both places redrawn, the old one to uncover what lay beneath it.
    // From 0..200 to 300..400 in y, the bounds are 0..400, the gap included. The deck is the same
    // in both frames and never adds to the region.
    const Case cases[] = {
        {"nothing changed", 0xff00ff00, kDock, std::nullopt},
        {"the dock's pixels changed", 0xff0000ff, kDock, DamageBox{500, 0, 800, 200}},
        {"the dock moved down", 0xff00ff00, kMoved, DamageBox{500, 0, 800, 400}},
    };
    for (const Case& c : cases) {
        DrawFrame before, after;
        before.add(kDeck, 0xffffffff);
        before.add(kDock, 0xff00ff00);
        after.add(kDeck, 0xffffffff);
        after.add(c.dock_then, c.dock_colour);
        EXPECT_EQ(compare_twice(before, after), c.expected) << c.what;
    }
}

TEST(FrameDamage, AListsOwnerNamesWhatChangedInItAgainstTheFrameJustBefore) {
    const ImVec4 kTile{100, 100, 400, 300};
    constexpr DamageBox kWholeTile{100, 100, 400, 300};
    constexpr DamageBox kTwoRows{100, 150, 400, 170};
    struct Case {
        const char* what;
        std::optional<DamageHint> then, now;
        std::optional<DamageBox> expected;
    };
    // The first number of a hint stands for what the list is drawn from, the second counts up by
    // frame, and the box is what changed. The box is used only if the first number is the same and
    // the second exactly one higher, as 7, 1 then 7, 2. Otherwise the shapes are compared, and the
    // one recoloured rectangle gives the whole tile.
    const Case cases[] = {
        {"two rows named", DamageHint{7, 1, {}}, DamageHint{7, 2, kTwoRows}, kTwoRows},
        {"nothing named", DamageHint{7, 1, {}}, DamageHint{7, 2, {}}, std::nullopt},
        {"a name past the list is held to it", DamageHint{7, 1, {}}, DamageHint{7, 2, {0, 150, 800, 170}}, kTwoRows},
        {"what it is drawn from changed", DamageHint{7, 1, {}}, DamageHint{8, 2, kTwoRows}, kWholeTile},
        {"a frame between them", DamageHint{7, 1, {}}, DamageHint{7, 3, kTwoRows}, kWholeTile},
        {"no hint the frame before", std::nullopt, DamageHint{7, 2, kTwoRows}, kWholeTile},
        {"no hint now", DamageHint{7, 1, {}}, std::nullopt, kWholeTile},
    };
    for (const Case& c : cases) {
        DrawFrame before, after;
        before.add(kDock, 0xff00ff00);
        after.add(kDock, 0xff00ff00);
        ImDrawList& then = before.add(kTile, 0xffffffff);
        // The colour differs in every case, so a comparison of shapes would find the whole tile
        // changed. A smaller answer, or none, can only come from the hint.
        ImDrawList& now = after.add(kTile, 0xff0000ff);
        // The hint is passed by address and lies in the case table, which outlives both frames and
        // the comparisons.
        if (c.then) add_damage_hint(&then, &*c.then);
        if (c.now) add_damage_hint(&now, &*c.now);
        EXPECT_EQ(compare_twice(before, after), c.expected) << c.what;
    }
}

// A tile's list: its background, a row of cells and the cursor after them, as
// the terminal draws them; a key's echo adds a cell and moves the cursor.
TEST(FrameDamage, RedrawsOnlyTheShapesOfAListThatChanged) {
    // The cells are 8 points wide and touch, so a box's x range tells which of them it covers. The
    // cell at y = 100 lies far below and must stay out of every region.
    const ImVec4 cell_a{10, 20, 18, 36}, cell_b{18, 20, 26, 36}, cell_c{26, 20, 34, 36}, cursor_b{18, 20, 26, 36},
        cursor_c{26, 20, 34, 36}, below{10, 100, 18, 116};
    struct Case {
        const char* what;
        std::vector<std::pair<ImVec4, ImU32>> before, after;
        std::optional<DamageBox> expected;
    };
    // Shapes are matched as sequences, not by position: in the echo case the lower cell goes from
    // third to fourth but is not redrawn, while the old cursor at 18..26, the new cell there and
    // the new cursor at 26..34 give 18..34. Fractions grow outwards, 18.5 to 18 and 34.5 to 35.
    // When two shapes swap, redrawing one is enough, since any overlap lies inside both.
    const Case cases[] = {
        {"a key's echo: a new cell, the cursor moved on",
         {{cell_a, 0xffffffff}, {below, 0xffffffff}, {cursor_b, 0xff00ff00}},
         {{cell_a, 0xffffffff}, {cell_b, 0xffffffff}, {below, 0xffffffff}, {cursor_c, 0xff00ff00}},
         DamageBox{18, 20, 34, 36}},
        {"the cursor alone moved",
         {{cell_a, 0xffffffff}, {cursor_b, 0xff00ff00}},
         {{cell_a, 0xffffffff}, {cursor_c, 0xff00ff00}},
         DamageBox{18, 20, 34, 36}},
        {"one cell's colour changed",
         {{cell_a, 0xffffffff}, {cell_b, 0xffffffff}, {cell_c, 0xffffffff}},
         {{cell_a, 0xffffffff}, {cell_b, 0xff0000ff}, {cell_c, 0xffffffff}},
         DamageBox{18, 20, 26, 36}},
        {"the last cell erased",
         {{cell_a, 0xffffffff}, {cell_b, 0xffffffff}},
         {{cell_a, 0xffffffff}},
         DamageBox{18, 20, 26, 36}},
        {"the cursor between pixels, as a thin line's fringe is: the pixels it touches",
         {{cell_a, 0xffffffff}, {{18.5f, 20.25f, 26.5f, 35.75f}, 0xff00ff00}},
         {{cell_a, 0xffffffff}, {{26.5f, 20.25f, 34.5f, 35.75f}, 0xff00ff00}},
         DamageBox{18, 20, 35, 36}},
        {"two cells drawn in the other order",
         {{cell_a, 0xffffffff}, {cell_b, 0xff0000ff}, {cell_c, 0xffffffff}},
         {{cell_a, 0xffffffff}, {cell_c, 0xffffffff}, {cell_b, 0xff0000ff}},
         DamageBox{26, 20, 34, 36}},
    };
    for (const Case& c : cases) {
        DrawFrame before, after;
        before.add(kDock, 0xffffffff);
        // Every shape follows a background that fills the deck and is the same in both frames.
        // Were the list taken as one piece, each case would give the whole deck.
        ImDrawList& was = before.add(kDeck, 0xff000000);
        for (const auto& [rect, colour] : c.before) DrawFrame::add_quad(was, rect, colour);
        after.add(kDock, 0xffffffff);
        ImDrawList& is = after.add(kDeck, 0xff000000);
        for (const auto& [rect, colour] : c.after) DrawFrame::add_quad(is, rect, colour);
        EXPECT_EQ(compare_twice(before, after), c.expected) << c.what;
    }
}

// A window's list as a panel's kept drawing makes it: its own background over
// the whole display, then its sections, each under its own clip rectangle.
ImDrawList& add_sections(DrawFrame& frame, const std::vector<std::pair<ImVec4, int>>& sections) {
    ImDrawList& dl = frame.add({0, 0, 800, 600}, 0xff000000);
    for (const auto& [clip, quads] : sections) {
        ImDrawCmd cmd;
        cmd.ClipRect = clip;
        cmd.TextureId = kAtlas;
        // Taken before the section's rectangles are pushed, so it marks where its indices start.
        // After the background's 6, sections of 3, 4 and 5 rectangles start at 6, 24 and 48.
        cmd.IdxOffset = static_cast<unsigned>(dl.IdxBuffer.Size);
        for (int q = 0; q < quads; ++q) {
            const auto base = static_cast<ImDrawIdx>(dl.VtxBuffer.Size);
            // Rectangle q is one point wide, q points in from the clip's left edge and as tall as
            // the clip, so the x range in an expected box names the bars that changed.
            const float x = clip.x + static_cast<float>(q);
            for (const ImVec2& p : {ImVec2{x, clip.y}, ImVec2{x + 1, clip.y}, ImVec2{x + 1, clip.w}, ImVec2{x, clip.w}})
                dl.VtxBuffer.push_back(ImDrawVert{p, {0, 0}, 0xffffffff});
            for (const int i : {0, 1, 2, 0, 2, 3}) dl.IdxBuffer.push_back(static_cast<ImDrawIdx>(base + i));
        }
        cmd.ElemCount = static_cast<unsigned>(quads * 6);
        dl.CmdBuffer.push_back(cmd);
    }
    return dl;
}

// The fifth bar of the meters lands at x = 504..505 and pushes the stream's indices from 48 to 54
// and its vertices along with them. Comparing raw offsets or index values would redraw the stream
// as well; only the bar may be reported.
TEST(FrameDamage, InAListOnlyWhatChangedIsDrawnAgainWhereverItsCommandsSit) {
    const ImVec4 header{500, 0, 800, 40}, meters{500, 40, 800, 120}, stream{500, 120, 800, 600};
    DrawFrame before, after;
    add_sections(before, {{header, 3}, {meters, 4}, {stream, 5}});
    // The meters gain a bar: the stream after them sits further down the buffers but draws the same.
    add_sections(after, {{header, 3}, {meters, 5}, {stream, 5}});
    EXPECT_EQ(compare_twice(before, after), (DamageBox{504, 40, 505, 120})) << "the new bar alone";

    DrawFrame split;
    // The bars at 502 and 503 are gone, a short one appears at 500, and the bars at 500 and 501
    // are drawn once more after it. Together that spans x 500..504 at the meters' full height,
    // while the header and the stream, now two commands further on, stay out.
    add_sections(split, {{header, 3}, {meters, 2}, {{500, 60, 800, 80}, 1}, {meters, 2}, {stream, 5}});
    // The meters' last two bars give way to one of another height and the two after it.
    EXPECT_EQ(compare_twice(before, split), (DamageBox{500, 40, 504, 120})) << "a command split in two";
}

// A row of new text, however many cells: the row, not the tile.
TEST(FrameDamage, ManyChangedShapesInOneRowRedrawTheRow) {
    const ImVec4 tile{0, 0, 400, 300};
    struct Case {
        int cells;
        DamageBox expected;
    };
    // A row of 8-point cells along the top, each two triangles.
    for (const Case& c : {Case{1000, DamageBox{0, 0, 400, 16}}, Case{3000, DamageBox{0, 0, 400, 16}}}) {
        DrawFrame before, after;
        for (auto [frame, colour] : {std::pair{&before, 0xffffffffu}, std::pair{&after, 0xff0000ffu}}) {
            ImDrawList& dl = frame->add(tile, 0xff000000);
            // After 50 cells the row is full at 400 points and the next ones land on top of it, so
            // 1000 and 3000 cells cover the same strip. Even 3000 need only 12004 vertices with
            // the background, which 16-bit indices can still number.
            for (int i = 0; i < c.cells; ++i) {
                const float x = static_cast<float>(i % 50) * 8;
                DrawFrame::add_quad(dl, {x, 0, x + 8, 16}, colour);
            }
        }
        EXPECT_EQ(compare_twice(before, after), c.expected) << c.cells << " cells changed";
    }
}

// A strip of triangles that share their corners, as a chart's fill is: a
// change at its end is drawn about that end, within a short run of the strip,
// however long the strip; separate shapes beside it are told apart as before.
TEST(FrameDamage, AStripIsComparedInShortRunsOfItsTriangles) {
    // The height raises only the last top corner, from y = 100 to 90 when it is 10. The same
    // number recolours the second square once it is above 5, so the two calls differ in exactly
    // two places.
    const auto strip = [](DrawFrame& frame, float last_height) {
        ImDrawList& dl = frame.add({500, 0, 800, 200}, 0xff000000);
        const auto first = static_cast<ImDrawIdx>(dl.VtxBuffer.Size);
        constexpr int kPoints = 200;  // 1.5 points apart
        for (int i = 0; i < kPoints; ++i) {
            const float x = 500 + 1.5f * static_cast<float>(i);
            const float top = i == kPoints - 1 ? 100 - last_height : 100;
            dl.VtxBuffer.push_back(ImDrawVert{{x, top}, {0, 0}, 0xff00ff00});
            dl.VtxBuffer.push_back(ImDrawVert{{x, 120}, {0, 0}, 0xff004400});
        }
        // Each step uses its own two corners and the next two, so neighbouring triangles share
        // vertices and the strip has no natural break between shapes.
        for (int i = 0; i + 1 < kPoints; ++i)
            for (const int k : {0, 1, 2, 1, 3, 2}) dl.IdxBuffer.push_back(static_cast<ImDrawIdx>(first + 2 * i + k));
        // Set before the squares are added, because add_quad() counts on from it: 6 for the
        // background and 199 times 6 for the strip make 1200, then 6 more for each square.
        dl.CmdBuffer.back().ElemCount = static_cast<unsigned>(dl.IdxBuffer.Size);
        // Two separate squares after it in the same command.
        DrawFrame::add_quad(dl, {510, 150, 518, 158}, 0xffffffff);
        DrawFrame::add_quad(dl, {520, 150, 528, 158}, last_height > 5 ? 0xff0000ff : 0xffffffff);
    };
    DrawFrame before, after;
    before.add(kDeck, 0xffffffff);
    strip(before, 0);
    after.add(kDeck, 0xffffffff);
    strip(after, 10);
    // The object is kept here instead of calling compare_twice(), since the bounds alone would
    // hide that the square and the strip's end are separate parts.
    FrameDamage damage;
    ASSERT_EQ(damage.compare(before.data(), kAtlas, signature_of), kWhole);
    ASSERT_TRUE(damage.compare(after.data(), kAtlas, signature_of).has_value());
    std::vector<DamageBox> parts = damage.parts();
    // Sorted so that the checks do not depend on the order in which parts() lists them; the square
    // at 520 comes before the strip's end.
    std::ranges::sort(parts, [](const DamageBox& a, const DamageBox& b) { return a.x0 < b.x0; });
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0], (DamageBox{520, 150, 528, 158})) << "the square that changed, not its neighbour";
    // Only a lower limit, 764.5, is asked of the left edge: the changed triangles begin at 797,
    // but the run holding them may start earlier. The right edge is 798.5 grown to the next pixel,
    // 799, and the top is the raised corner.
    EXPECT_GE(parts[1].x0, 798.5f - 34) << "the strip's end, within a run of it";
    EXPECT_EQ(parts[1].x1, 799);
    EXPECT_EQ(parts[1].y0, 90);
    EXPECT_EQ(parts[1].y1, 120);
}

// Callbacks may set how the triangles after them are drawn, until a reset.
TEST(FrameDamage, TrianglesAreAlikeOnlyUnderTheSameCallbacks) {
    const ImVec4 a{10, 20, 18, 36}, b{18, 20, 26, 36}, c{26, 20, 34, 36};
    std::uint64_t state = 7;
    using Step = std::variant<ImVec4, ImDrawCallback>;
    struct Case {
        const char* what;
        std::vector<Step> before, after;
        std::optional<DamageBox> expected;
    };
    // In the first case the reset sits one rectangle later but c still follows it, so only the new
    // b is redrawn. In the second, c has the same vertices in both frames, yet loses the reset
    // before it and is drawn under signed_callback's state, so it counts as changed while a does
    // not.
    const Case cases[] = {
        {"a reset that moves draws nothing itself",
         {a, ImDrawCallback_ResetRenderState, c},
         {a, b, ImDrawCallback_ResetRenderState, c},
         DamageBox{18, 20, 26, 36}},
        {"a reset gone: what followed it is drawn under the callback's state",
         {signed_callback, a, ImDrawCallback_ResetRenderState, c},
         {signed_callback, a, c},
         DamageBox{26, 20, 34, 36}},
    };
    for (const Case& t : cases) {
        DrawFrame before, after;
        for (auto [frame, steps] : {std::pair{&before, &t.before}, std::pair{&after, &t.after}}) {
            ImDrawList& dl = frame->add(kDeck, 0xff000000);
            for (const Step& step : *steps) {
                // The callbacks all share one state that never changes, so their signatures agree
                // between frames and only the order of steps can make a difference.
                // ImDrawCallback_ResetRenderState is a marker for the renderer, not a function
                // that gets called.
                if (const auto* rect = std::get_if<ImVec4>(&step)) DrawFrame::add_quad(dl, *rect, 0xffffffff);
                else DrawFrame::add_callback(dl, std::get<ImDrawCallback>(step), &state);
            }
        }
        EXPECT_EQ(compare_twice(before, after), t.expected) << t.what;
    }
}

// One FrameDamage runs through the first half of this test, and each call is compared with the
// frame of the call before, so these steps cannot be reordered. The last two checks start afresh
// through compare_twice().
TEST(FrameDamage, DrawsEverythingWhenTheFramesCannotBeCompared) {
    FrameDamage damage;
    DrawFrame one;
    one.add(kDeck, 0xffffffff);
    ASSERT_EQ(damage.compare(one.data(), kAtlas, signature_of), kWhole);
    ASSERT_EQ(damage.compare(one.data(), kAtlas, signature_of), std::nullopt);

    DrawFrame two_lists;
    two_lists.add(kDeck, 0xffffffff);
    two_lists.add(kDock, 0xffffffff);
    EXPECT_EQ(damage.compare(two_lists.data(), kAtlas, signature_of), kWhole) << "a window opened";

    DrawFrame larger({1000, 600});
    larger.add(kDeck, 0xffffffff);
    larger.add(kDock, 0xffffffff);
    EXPECT_EQ(damage.compare(larger.data(), kAtlas, signature_of), (DamageBox{0, 0, 1000, 600})) << "a new size";

    // Makes the object forget the frame it held: the same draw data, which would otherwise give
    // nothing, is now drawn whole. That call stores it again, so the next one finds no change.
    damage.invalidate();
    EXPECT_EQ(damage.compare(larger.data(), kAtlas, signature_of), (DamageBox{0, 0, 1000, 600}))
        << "the screen was exposed";
    EXPECT_EQ(damage.compare(larger.data(), kAtlas, signature_of), std::nullopt);

    DrawFrame most;
    most.add({0, 0, 700, 600}, 0xff123456);
    most.add(kDock, 0xffffffff);
    DrawFrame most_changed;
    most_changed.add({0, 0, 700, 600}, 0xff654321);
    most_changed.add(kDock, 0xffffffff);
    // The changed list covers 700 of 800 points at full height, 87.5% of the display. That is past
    // the default limit, so everything is drawn; with the limit at 1 the same change yields just
    // its own box.
    EXPECT_EQ(compare_twice(most, most_changed), kWhole) << "most of the window changed";
    EXPECT_EQ(compare_twice(most, most_changed, 1.0f), (DamageBox{0, 0, 700, 600}))
        << "most of the window changed, and any region is shown alone";
}

TEST(FrameDamage, PixelsItCannotSeeCountAsChangedInEveryFrame) {
    struct Case {
        const char* what;
        void (*build)(DrawFrame&, std::uint64_t& state);
        bool same_state_redraws;
    };
    // The flag says whether two frames with equal draw data still redraw the dock. The builders
    // take the state by reference because the signed callback keeps its address in the command.
    const Case cases[] = {
        {"a picture's texture, whose pixels may change under its name",
         [](DrawFrame& f, std::uint64_t&) { f.add(kDock, 0xffffffff, kPicture); }, true},
        {"a callback that cannot say what it draws",
         [](DrawFrame& f, std::uint64_t&) { DrawFrame::add_callback(f.add(kDock, 0xffffffff), no_signature_callback); }, true},
        {"a callback that says what it draws",
         [](DrawFrame& f, std::uint64_t& state) { DrawFrame::add_callback(f.add(kDock, 0xffffffff), signed_callback, &state); },
         false},
    };
    for (const Case& c : cases) {
        std::uint64_t state = 7;
        DrawFrame before, after;
        before.add(kDeck, 0xffffffff);
        c.build(before, state);
        after.add(kDeck, 0xffffffff);
        c.build(after, state);
        FrameDamage damage;
        ASSERT_EQ(damage.compare(before.data(), kAtlas, signature_of), kWhole) << c.what;
        const auto same = damage.compare(after.data(), kAtlas, signature_of);
        if (c.same_state_redraws) EXPECT_EQ(same, (DamageBox{500, 0, 800, 200})) << c.what;
        else EXPECT_EQ(same, std::nullopt) << c.what;
        // The draw data is the same object as in the call before, and only the number behind the
        // callback's pointer differs. The signed case is noticed because the earlier signature was
        // kept as a value; the other two redraw as they did already.
        state = 8;  // what the callback draws changed
        EXPECT_EQ(damage.compare(after.data(), kAtlas, signature_of), (DamageBox{500, 0, 800, 200})) << c.what;
    }
}

TEST(FrameDamage, ClippingKeepsEveryCommandInsideTheRegion) {
    DrawFrame frame;
    frame.add(kDeck, 0xffffffff);
    frame.add(kDock, 0xffffffff);
    ImDrawData& data = frame.data();
    // The clip rectangles are cut in place to what they share with the region: the deck's 0..500
    // becomes 450..500 in x, and the dock's 0..200 becomes 100..200 in y.
    clip_draw_data(data, {450, 100, 700, 300});
    const ImVec4 deck = data.CmdLists[0]->CmdBuffer[0].ClipRect, dock = data.CmdLists[1]->CmdBuffer[0].ClipRect;
    EXPECT_EQ((DamageBox{deck.x, deck.y, deck.z, deck.w}), (DamageBox{450, 100, 500, 300}));
    EXPECT_EQ((DamageBox{dock.x, dock.y, dock.z, dock.w}), (DamageBox{500, 100, 700, 200}));
    // This cuts the rectangles left by the first call, not the original ones. The dock now starts
    // at x = 500 while the region ends at 100, so nothing is shared; the check asks only that no
    // area is left, not for particular numbers.
    clip_draw_data(data, {0, 500, 100, 600});
    const ImVec4 gone = data.CmdLists[1]->CmdBuffer[0].ClipRect;
    EXPECT_FALSE(gone.z > gone.x && gone.w > gone.y) << "a command outside the region draws nothing";
}

TEST(FrameDamage, AChangedListIsRedrawnOnlyAboutTheThingsInItThatChanged) {
    // A panel of five rows; the rows are 20 points tall, 100 apart.
    const ImVec4 panel{500, 0, 800, 600};
    const auto row = [](int i) { return ImVec4{510, 100.f * static_cast<float>(i) + 10, 790, 100.f * static_cast<float>(i) + 30}; };
    const auto box = [&](int i) { const ImVec4 r = row(i); return DamageBox{r.x, r.y, r.z, r.w}; };
    // A colour belongs to the row's number and not to its turn, so another order changes when rows
    // are drawn but not how any of them looks.
    const auto rows = [&](std::vector<ImU32> colours, std::vector<int> order = {0, 1, 2, 3, 4}) {
        std::vector<DrawFrame::Rect> out;
        for (const int i : order) out.push_back({row(i), colours[static_cast<std::size_t>(i)]});
        return out;
    };
    constexpr ImU32 a = 0xff00ff00, b = 0xff0000ff;
    struct Case {
        const char* what;
        std::vector<DrawFrame::Rect> after;
        std::vector<DamageBox> parts;
    };
    // The added row lies at y = 250..270, between rows 2 and 3, and is the only part because the
    // rows after it still match. For a row that went, the part is the place it used to fill, so
    // that what lies under it gets drawn.
    const Case cases[] = {
        {"the first and the last row changed", rows({b, b, a, a, b}), {box(0), box(4)}},
        {"a row was added", [&] { auto r = rows({a, b, a, a, a}); r.insert(r.begin() + 2, {{510, 250, 790, 270}, b}); return r; }(),
         {{510, 250, 790, 270}}},
        {"a row went", [&] { auto r = rows({a, b, a, a, a}); r.erase(r.begin() + 3); return r; }(), {box(3)}},
        // Rows that overlapped would show which came last: the one moved past the other is drawn again.
        {"two rows came in the other order", rows({a, b, a, a, a}, {0, 2, 1, 3, 4}), {box(2)}},
    };
    for (const Case& c : cases) {
        DrawFrame before, after;
        before.add(kDeck, 0xffffffff);
        before.add_rects(panel, rows({a, b, a, a, a}));
        after.add(kDeck, 0xffffffff);
        after.add_rects(panel, c.after);
        FrameDamage damage;
        ASSERT_EQ(damage.compare(before.data(), kAtlas, signature_of), kWhole);
        const std::optional<DamageBox> changed = damage.compare(after.data(), kAtlas, signature_of);
        std::vector<DamageBox> parts = damage.parts();
        std::ranges::sort(parts, [](const DamageBox& x, const DamageBox& y) { return x.y0 < y.y0; });
        EXPECT_EQ(parts, c.parts) << c.what;
        // compare() returns the bounds of all parts, worked out here from the expected ones: rows
        // 0 and 4 at y 10..30 and 410..430 give 10..430, though only the two rows themselves are
        // parts.
        DamageBox bounds = c.parts.front();
        for (const DamageBox& p : c.parts)
            bounds = {std::min(bounds.x0, p.x0), std::min(bounds.y0, p.y0), std::max(bounds.x1, p.x1), std::max(bounds.y1, p.y1)};
        EXPECT_EQ(changed, bounds) << c.what;
    }
}

TEST(FrameDamage, BoxesCloseTogetherAreJoinedAndNoneOverlap) {
    struct Case {
        const char* what;
        std::vector<DamageBox> boxes;
        std::vector<DamageBox> joined;
    };
    // A joined box has to be tried against the rest again: 90..300 overlaps the first box and
    // makes {0, 0, 300, 10}, which then takes in the box 2 points below it. A box of no width, 5
    // to 5, is dropped before it can stretch another.
    const Case cases[] = {
        {"far apart", {{0, 0, 10, 10}, {200, 200, 210, 210}}, {{0, 0, 10, 10}, {200, 200, 210, 210}}},
        {"overlapping", {{0, 0, 100, 100}, {50, 50, 150, 150}}, {{0, 0, 150, 150}}},
        {"side by side, a few points apart", {{0, 0, 100, 20}, {104, 0, 200, 20}}, {{0, 0, 200, 20}}},
        {"a box across two, and one close under them",
         {{0, 0, 100, 10}, {0, 12, 100, 22}, {90, 5, 300, 7}},
         {{0, 0, 300, 22}}},
        {"empty boxes", {{5, 5, 5, 9}, {0, 0, 10, 10}}, {{0, 0, 10, 10}}},
    };
    for (const Case& c : cases) EXPECT_EQ(join_boxes(c.boxes, 8), c.joined) << c.what;
    // At most as many as asked for, the cheapest joined first.
    std::vector<DamageBox> many;
    // Ten points wide and 1000 apart, none of these would join by closeness, so the limit alone
    // forces it. The limit is an upper bound: 2 ends in one box from 0 to 11010, while 4 gives
    // exactly four.
    for (int i = 0; i < 12; ++i) many.push_back({1000.f * static_cast<float>(i), 0, 1000.f * static_cast<float>(i) + 10, 10});
    const std::vector<DamageBox> strewn{{0, 0, 11010, 10}};
    EXPECT_EQ(join_boxes(many, 2), strewn) << "strewn all over: one box";
    const std::vector<DamageBox> few = join_boxes(many, 4);
    EXPECT_EQ(few.size(), 4u);
    // All the boxes span y = 0..10, so two of them can only be apart in x; sharing an edge is
    // allowed.
    for (std::size_t i = 0; i < few.size(); ++i)
        for (std::size_t j = i + 1; j < few.size(); ++j)
            EXPECT_TRUE(few[i].x1 <= few[j].x0 || few[j].x1 <= few[i].x0) << "boxes " << i << " and " << j << " overlap";
}

TEST(FrameDamage, ClippingToSeveralBoxesDrawsEachCommandOnceInEachBoxItMeets) {
    DrawFrame frame;
    ImDrawList& panel = frame.add_rects({0, 0, 800, 600}, {{{0, 0, 800, 300}, 0xffffffff}, {{0, 300, 800, 600}, 0xff00ff00}});
    DrawFrame::add_callback(panel, signed_callback);
    DrawFrame::add_callback(panel, ImDrawCallback_ResetRenderState);
    ImDrawList& corner = frame.add({700, 500, 800, 600}, 0xffffffff);
    DrawFrame::add_callback(corner, no_signature_callback);
    ImDrawData& data = frame.data();
    const std::vector<DamageBox> boxes{{0, 0, 100, 100}, {0, 400, 100, 500}};
    clip_draw_data(data, boxes);

    // A reference to the list's own buffer, so it shows the commands as clipping rewrote them. The
    // assertion on the size guards the indexing that follows.
    const ImVector<ImDrawCmd>& cmds = panel.CmdBuffer;
    ASSERT_EQ(cmds.Size, 5) << "the rectangles and the callback in each box, the reset once";
    const auto clip = [](const ImDrawCmd& c) { return DamageBox{c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w}; };
    EXPECT_EQ(clip(cmds[0]), boxes[0]);
    EXPECT_EQ(clip(cmds[1]), boxes[1]);
    EXPECT_NE(cmds[0].IdxOffset, cmds[1].IdxOffset) << "each copy has indices of its own";
    // Clipping copies whole commands: all 12 indices of both rectangles go into the second box's
    // copy, although that box touches only the lower rectangle.
    EXPECT_EQ(cmds[1].ElemCount, 12u);
    // The copy must hold the same indices in the same order. Having its own range matters as soon
    // as one copy is compacted in place, as drop_unseen_triangles() does, since shared indices
    // would change under the other copy.
    for (unsigned i = 0; i < 12; ++i) EXPECT_EQ(panel.IdxBuffer[cmds[1].IdxOffset + i], panel.IdxBuffer[i]);
    // A callback that may draw is repeated for each box, the two calls side by side, while a reset
    // only restores state and is needed once.
    EXPECT_EQ(cmds[2].UserCallback, signed_callback);
    EXPECT_EQ(cmds[3].UserCallback, signed_callback);
    EXPECT_EQ(cmds[4].UserCallback, ImDrawCallback_ResetRenderState);
    // The corner meets neither box: nothing of it is drawn, but its callback is still called.
    ASSERT_EQ(corner.CmdBuffer.Size, 1);
    EXPECT_EQ(corner.CmdBuffer[0].UserCallback, no_signature_callback);
    // The clip left for the callback is empty, so it is told that it has no area to draw in.
    EXPECT_TRUE(clip(corner.CmdBuffer[0]).empty());
}

TEST(FrameDamage, TrianglesWhollyOutsideTheirClipAreDroppedAndTheRestKeptInOrder) {
    struct Triangle {
        const char* what;
        ImVec2 a, b, c;
        bool kept;
    };
    // The clip is 100..200 on both axes.
    const Triangle triangles[] = {
        {"inside", {120, 120}, {150, 120}, {150, 150}, true},
        {"across the left edge", {80, 120}, {120, 120}, {120, 150}, true},
        {"left of it", {10, 120}, {50, 120}, {50, 150}, false},
        {"right of it", {250, 120}, {290, 120}, {290, 150}, false},
        {"above it", {120, 10}, {150, 10}, {150, 50}, false},
        {"below it", {120, 250}, {150, 250}, {150, 290}, false},
        {"within a pixel of its edge", {90, 120}, {99.5f, 120}, {99.5f, 150}, true},
        {"over it with every corner outside", {0, 0}, {400, 0}, {0, 400}, true},
    };
    ImDrawList dl(nullptr);
    std::vector<ImDrawIdx> expected;
    for (const Triangle& t : triangles) {
        // No vertices are shared, so triangle t owns the indices 3t to 3t + 2, and the first of
        // them is enough to recognise it later.
        for (const ImVec2& p : {t.a, t.b, t.c}) {
            if (t.kept) expected.push_back(static_cast<ImDrawIdx>(dl.VtxBuffer.Size));
            dl.IdxBuffer.push_back(static_cast<ImDrawIdx>(dl.VtxBuffer.Size));
            dl.VtxBuffer.push_back(ImDrawVert{p, {0, 0}, 0xffffffff});
        }
    }
    ImDrawCmd first;
    first.ClipRect = {100, 100, 200, 200};
    // The eight triangles take 24 indices, so the second command's start at 24. Four triangles are
    // kept, leaving the first command 12: 0 to 5 and 18 to 23.
    first.ElemCount = static_cast<unsigned>(dl.IdxBuffer.Size);
    dl.CmdBuffer.push_back(first);
    // A second command draws the same triangles elsewhere: nothing of it is
    // seen, and nothing of the first is moved into its indices.
    ImDrawCmd second = first;
    second.ClipRect = {600, 600, 700, 700};
    second.IdxOffset = static_cast<unsigned>(dl.IdxBuffer.Size);
    // A copy first: ImVector's push_back does not survive being handed one of its own elements as it grows.
    for (int i = 0; i < static_cast<int>(first.ElemCount); ++i) {
        const ImDrawIdx index = dl.IdxBuffer[i];
        dl.IdxBuffer.push_back(index);
    }
    dl.CmdBuffer.push_back(second);
    // The element count on a callback is set on purpose: it does not count triangles to be tested,
    // and must come through unchanged.
    ImDrawCmd callback;
    callback.ClipRect = second.ClipRect;
    callback.UserCallback = signed_callback;
    callback.ElemCount = 3;
    dl.CmdBuffer.push_back(callback);
    // Taken before the call, from the second command's start to the end of the buffer, to show
    // later that compacting the first command wrote nothing there.
    const std::vector<ImDrawIdx> second_before(dl.IdxBuffer.begin() + second.IdxOffset, dl.IdxBuffer.end());

    ImDrawList* lists[] = {&dl};
    ImDrawData data;
    data.CmdLists = lists;
    data.CmdListsCount = 1;
    // With a scale of 1 the pixel of leeway at the clip's edge is one point, which the 99.5 case
    // relies on.
    data.FramebufferScale = {1, 1};
    drop_unseen_triangles(data);

    const ImDrawCmd& kept = dl.CmdBuffer[0];
    ASSERT_EQ(kept.ElemCount, expected.size());
    // The kept indices are moved to the front of the command's own range, so its offset stays 0
    // and only its count shrinks.
    const std::vector<ImDrawIdx> drawn(dl.IdxBuffer.begin(), dl.IdxBuffer.begin() + kept.ElemCount);
    for (std::size_t t = 0; t < std::size(triangles); ++t) {
        const bool found = std::ranges::find(drawn, static_cast<ImDrawIdx>(t * 3)) != drawn.end();
        EXPECT_EQ(found, triangles[t].kept) << triangles[t].what;
    }
    EXPECT_EQ(drawn, expected) << "the kept triangles stay in their order";
    // A command with nothing left keeps its place with a count of 0, so the callback after it is
    // still the third command.
    EXPECT_EQ(dl.CmdBuffer[1].ElemCount, 0u);
    EXPECT_EQ(std::vector<ImDrawIdx>(dl.IdxBuffer.begin() + second.IdxOffset, dl.IdxBuffer.end()), second_before);
    EXPECT_EQ(dl.CmdBuffer[2].ElemCount, 3u) << "a callback's command is its own";
}

} // namespace
} // namespace tallowin::app
