#include "ui/frame_damage.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <variant>

namespace tallowin::app {
namespace {

const auto kAtlas = reinterpret_cast<ImTextureID>(1);
const auto kPicture = reinterpret_cast<ImTextureID>(2);

void no_signature_callback(const ImDrawList*, const ImDrawCmd*) {}
void signed_callback(const ImDrawList*, const ImDrawCmd*) {}

// A frame of draw lists as the window's windows make them: each a filled
// rectangle in its own clip rectangle.
class DrawFrame {
public:
    explicit DrawFrame(ImVec2 size = {800, 600}) {
        data_.Valid = true;
        data_.DisplayPos = {0, 0};
        data_.DisplaySize = size;
        data_.FramebufferScale = {1, 1};
    }
    ImDrawList& add(ImVec4 clip, ImU32 colour, ImTextureID texture = kAtlas) {
        ImDrawList& dl = lists_.emplace_back(nullptr);
        const ImVec2 corners[] = {{clip.x, clip.y}, {clip.z, clip.y}, {clip.z, clip.w}, {clip.x, clip.w}};
        for (const ImVec2& p : corners) dl.VtxBuffer.push_back(ImDrawVert{p, {0, 0}, colour});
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
        const auto first = static_cast<ImDrawIdx>(dl.VtxBuffer.Size);
        const ImVec2 corners[] = {{rect.x, rect.y}, {rect.z, rect.y}, {rect.z, rect.w}, {rect.x, rect.w}};
        for (const ImVec2& p : corners) dl.VtxBuffer.push_back(ImDrawVert{p, {0, 0}, colour});
        for (const int i : {0, 1, 2, 0, 2, 3}) dl.IdxBuffer.push_back(static_cast<ImDrawIdx>(first + i));
        if (dl.CmdBuffer.back().UserCallback) {
            ImDrawCmd cmd;
            cmd.ClipRect = dl.CmdBuffer[0].ClipRect;
            cmd.TextureId = dl.CmdBuffer[0].TextureId;
            cmd.IdxOffset = static_cast<unsigned>(dl.IdxBuffer.Size - 6);
            dl.CmdBuffer.push_back(cmd);
        }
        dl.CmdBuffer.back().ElemCount += 6;
    }
    static void add_callback(ImDrawList& dl, ImDrawCallback callback, void* data = nullptr) {
        ImDrawCmd cmd;
        cmd.ClipRect = dl.CmdBuffer[0].ClipRect;
        cmd.UserCallback = callback;
        cmd.UserCallbackData = data;
        dl.CmdBuffer.push_back(cmd);
    }
    ImDrawData& data() {
        pointers_.clear();
        for (ImDrawList& dl : lists_) pointers_.push_back(&dl);
        data_.CmdLists = pointers_.data();
        data_.CmdListsCount = static_cast<int>(pointers_.size());
        return data_;
    }

private:
    std::deque<ImDrawList> lists_;
    std::vector<ImDrawList*> pointers_;
    ImDrawData data_;
};

// The signature the tile layers give: what the command's data points at.
std::optional<std::uint64_t> signature_of(const ImDrawCmd& cmd) {
    if (cmd.UserCallback != signed_callback) return std::nullopt;
    return *static_cast<const std::uint64_t*>(cmd.UserCallbackData);
}

const ImVec4 kDeck{0, 0, 500, 600}, kDock{500, 0, 800, 200}, kMoved{500, 300, 800, 400};
constexpr DamageBox kWhole{0, 0, 800, 600};

std::optional<DamageBox> compare_twice(DrawFrame& first, DrawFrame& second) {
    FrameDamage damage;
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
        ImDrawList& now = after.add(kTile, 0xff0000ff);
        if (c.then) add_damage_hint(&then, &*c.then);
        if (c.now) add_damage_hint(&now, &*c.now);
        EXPECT_EQ(compare_twice(before, after), c.expected) << c.what;
    }
}

// A tile's list: its background, a row of cells and the cursor after them, as
// the terminal draws them; a key's echo adds a cell and moves the cursor.
TEST(FrameDamage, RedrawsOnlyTheShapesOfAListThatChanged) {
    const ImVec4 cell_a{10, 20, 18, 36}, cell_b{18, 20, 26, 36}, cell_c{26, 20, 34, 36}, cursor_b{18, 20, 26, 36},
        cursor_c{26, 20, 34, 36}, below{10, 100, 18, 116};
    struct Case {
        const char* what;
        std::vector<std::pair<ImVec4, ImU32>> before, after;
        std::optional<DamageBox> expected;
    };
    const Case cases[] = {
        {"a key's echo: a new cell, the cursor moved on",
         {{cell_a, 0xffffffff}, {below, 0xffffffff}, {cursor_b, 0xff00ff00}},
         {{cell_a, 0xffffffff}, {cell_b, 0xffffffff}, {below, 0xffffffff}, {cursor_c, 0xff00ff00}},
         DamageBox{10, 20, 34, 116}},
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
         DamageBox{18, 20, 34, 36}},
    };
    for (const Case& c : cases) {
        DrawFrame before, after;
        before.add(kDock, 0xffffffff);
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
        cmd.IdxOffset = static_cast<unsigned>(dl.IdxBuffer.Size);
        for (int q = 0; q < quads; ++q) {
            const auto base = static_cast<ImDrawIdx>(dl.VtxBuffer.Size);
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

TEST(FrameDamage, InAListOnlyWhatChangedIsDrawnAgainWhereverItsCommandsSit) {
    const ImVec4 header{500, 0, 800, 40}, meters{500, 40, 800, 120}, stream{500, 120, 800, 600};
    DrawFrame before, after;
    add_sections(before, {{header, 3}, {meters, 4}, {stream, 5}});
    // The meters gain a bar: the stream after them sits further down the buffers but draws the same.
    add_sections(after, {{header, 3}, {meters, 5}, {stream, 5}});
    EXPECT_EQ(compare_twice(before, after), (DamageBox{504, 40, 505, 120})) << "the new bar alone";

    DrawFrame split;
    add_sections(split, {{header, 3}, {meters, 2}, {{500, 60, 800, 80}, 1}, {meters, 2}, {stream, 5}});
    // The meters' last two bars give way to one of another height and the two after it.
    EXPECT_EQ(compare_twice(before, split), (DamageBox{500, 40, 504, 120})) << "a command split in two";
}

// A screen of new text: past a point the changed shapes' commands give the
// region, whose boxes one by one would cost more than they save.
TEST(FrameDamage, ManyChangedShapesRedrawTheirCommandsClips) {
    const ImVec4 tile{0, 0, 400, 300};
    struct Case {
        int cells;
        DamageBox expected;
    };
    // A row of 8-point cells along the top, each two triangles.
    for (const Case& c : {Case{1000, DamageBox{0, 0, 400, 16}}, Case{1100, DamageBox{0, 0, 400, 300}}}) {
        DrawFrame before, after;
        for (auto [frame, colour] : {std::pair{&before, 0xffffffffu}, std::pair{&after, 0xff0000ffu}}) {
            ImDrawList& dl = frame->add(tile, 0xff000000);
            for (int i = 0; i < c.cells; ++i) {
                const float x = static_cast<float>(i % 50) * 8;
                DrawFrame::add_quad(dl, {x, 0, x + 8, 16}, colour);
            }
        }
        EXPECT_EQ(compare_twice(before, after), c.expected) << c.cells << " cells changed";
    }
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
                if (const auto* rect = std::get_if<ImVec4>(&step)) DrawFrame::add_quad(dl, *rect, 0xffffffff);
                else DrawFrame::add_callback(dl, std::get<ImDrawCallback>(step), &state);
            }
        }
        EXPECT_EQ(compare_twice(before, after), t.expected) << t.what;
    }
}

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
    EXPECT_EQ(compare_twice(most, most_changed), kWhole) << "most of the window changed";
}

TEST(FrameDamage, PixelsItCannotSeeCountAsChangedInEveryFrame) {
    struct Case {
        const char* what;
        void (*build)(DrawFrame&, std::uint64_t& state);
        bool same_state_redraws;
    };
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
        state = 8;  // what the callback draws changed
        EXPECT_EQ(damage.compare(after.data(), kAtlas, signature_of), (DamageBox{500, 0, 800, 200})) << c.what;
    }
}

TEST(FrameDamage, ClippingKeepsEveryCommandInsideTheRegion) {
    DrawFrame frame;
    frame.add(kDeck, 0xffffffff);
    frame.add(kDock, 0xffffffff);
    ImDrawData& data = frame.data();
    clip_draw_data(data, {450, 100, 700, 300});
    const ImVec4 deck = data.CmdLists[0]->CmdBuffer[0].ClipRect, dock = data.CmdLists[1]->CmdBuffer[0].ClipRect;
    EXPECT_EQ((DamageBox{deck.x, deck.y, deck.z, deck.w}), (DamageBox{450, 100, 500, 300}));
    EXPECT_EQ((DamageBox{dock.x, dock.y, dock.z, dock.w}), (DamageBox{500, 100, 700, 200}));
    clip_draw_data(data, {0, 500, 100, 600});
    const ImVec4 gone = data.CmdLists[1]->CmdBuffer[0].ClipRect;
    EXPECT_FALSE(gone.z > gone.x && gone.w > gone.y) << "a command outside the region draws nothing";
}

} // namespace
} // namespace tallowin::app
