// A kestrin tile driven without a window: its kestrin is a stand-in runner
// that hands the tile queued events and keeps every command the tile sends.

#include "kestrin/tile/tile.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

namespace kt = tallowin::kestrin::tile;
namespace ti = kestrin_runtime::tile_input;
namespace he = kestrin_runtime::host_event;
using namespace std::chrono_literals;

// Shared by the test and its runner, so what was sent, the Stop included, can still be read after
// the tile has let its runner go.
struct PumpTestRunnerLog {
    std::vector<kestrin_runtime::TileInput> sent;
    std::vector<kestrin_runtime::HostEvent> queued;
    int starts = 0;
    std::optional<kt::StartRequest> last_start;
};

class PumpTestRunner final : public kestrin_runtime::KestrinRunner {
public:
    // A second runner started by the same tile gets the same log, so messages from before and
    // after a restart stand in one list.
    explicit PumpTestRunner(std::shared_ptr<PumpTestRunnerLog> log) : m_log(std::move(log)) {}
    // Returns true every time; a send that reports failure is not played here.
    bool send(kestrin_runtime::TileInput input) override {
        m_log->sent.push_back(std::move(input));
        return true;
    }
    // Takes the queue and leaves it empty, so an event reaches the tile once even if the tile is
    // pumped again.
    std::vector<kestrin_runtime::HostEvent> drain() override { return std::exchange(m_log->queued, {}); }

private:
    std::shared_ptr<PumpTestRunnerLog> m_log;
};

// Keeps the canvas in plain memory, four bytes a pixel, so a test can look at single pixels.
// `have` stays empty until the first reset, which is how a dropped first picture shows.
class PumpTestTexture final : public kt::CanvasTexture {
public:
    std::optional<Size> have;
    std::vector<std::uint8_t> pixels;
    int writes = 0;
    [[nodiscard]] std::optional<Size> size() const override { return have; }
    void reset(Size size, std::span<const std::uint8_t> rgba) override {
        have = size;
        // Starts from zeros and then sets each fourth byte, the alpha, to 255: the opaque black
        // the interface promises when no pixels are given.
        pixels.assign(std::size_t(size.width) * size.height * 4, 0);
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
        // Replaces the buffer whole, so `rgba` has to hold exactly width × height × 4 bytes for
        // later offsets to be right.
        if (!rgba.empty()) pixels.assign(rgba.begin(), rgba.end());
    }
    void write(std::uint32_t x, std::uint32_t y, Size size, std::span<const std::uint8_t> rgba) override {
        ++writes;
        // Copies row by row because the patch and the canvas differ in width. At (10, 10) on a
        // canvas 480 wide, the first row lands at byte (10 × 480 + 10) × 4 = 19,240. A reset must
        // have come first, since `have` is read here.
        for (std::uint32_t row = 0; row < size.height; ++row)
            std::memcpy(&pixels[(std::size_t(y + row) * have->width + x) * 4], &rgba[std::size_t(row) * size.width * 4],
                        std::size_t(size.width) * 4);
    }
};

// `capabilities` is the inside of a JSON array, quotes and commas included. Two builds with the
// same capabilities can be told apart by `digest`.
std::shared_ptr<const kestrin_runtime::Bundle> pump_test_build(std::string_view capabilities,
                                                               std::string_view digest = "sha256:0123456789abcdef0123") {
    auto manifest = kestrin_runtime::Manifest::from_json(
        R"({"slug":"hello","version":"1.0.0","title":"Hello","capabilities":[)" + std::string(capabilities) + "]}");
    EXPECT_TRUE(manifest);
    kestrin_runtime::Bundle b;
    if (manifest) b.manifest = *manifest;
    b.module_digest = digest;
    b.source.where = kestrin_runtime::BundleSource::Folder{"/k/hello"};
    return std::make_shared<const kestrin_runtime::Bundle>(std::move(b));
}

// The host call set stays empty; a test that lets calls through does so by the HostCall capability
// alone.
kt::GrantedAsks pump_test_asks(std::vector<kestrin_runtime::Capability> caps) { return {std::move(caps), {}}; }

// A granted tile started with a stand-in kestrin.
struct PumpTestTile {
    // Declared ahead of the tile and copied into the spawner by value, so each runner holds its
    // own share of the log.
    std::shared_ptr<PumpTestRunnerLog> log = std::make_shared<PumpTestRunnerLog>();
    kt::KestrinTile tile{"/k/hello", std::nullopt, "", "tile-1"};
    kt::Clock::time_point t0 = kt::Clock::now();
    PumpTestTexture texture;

    explicit PumpTestTile(std::vector<kestrin_runtime::Capability> caps = {kestrin_runtime::Capability::Canvas,
                                                                           kestrin_runtime::Capability::InputKeyboard,
                                                                           kestrin_runtime::Capability::InputPointer,
                                                                           kestrin_runtime::Capability::HostCall}) {
        tile.spawner = [log = log](kt::StartRequest start) {
            ++log->starts;
            log->last_start = std::move(start);
            return std::make_unique<PumpTestRunner>(log);
        };
        // What the tile may do comes from `caps`, not from the manifest, which names CANVAS alone;
        // so one build serves tests with different grants.
        tile.take_build(pump_test_build(R"("CANVAS")"), kt::Granted{pump_test_asks(std::move(caps))});
        tile.start_if_ready();
    }
    // The time is passed in, so waits of seconds are tested without sleeping. The events replace
    // whatever was still queued.
    void pump(std::vector<kestrin_runtime::HostEvent> events, kt::Clock::time_point at) {
        log->queued = std::move(events);
        tile.pump(at, &texture, true);
    }
    // Copies out the commands of one kind in the order they were sent; commands of other kinds
    // between them are skipped, so order across kinds is not checked this way.
    template <class T>
    std::vector<T> sent_of() const {
        std::vector<T> out;
        for (const auto& input : log->sent)
            if (const auto* t = std::get_if<T>(&input)) out.push_back(*t);
        return out;
    }
    std::vector<std::string> host_call_answers() const {
        std::vector<std::string> out;
        for (const auto& a : sent_of<ti::HostCallAnswer>()) out.emplace_back(a.answer.begin(), a.answer.end());
        return out;
    }
};

// Ids count up from `first`, so an answer can be traced to its call: call 65 of a run that starts
// at 1 has id 65.
std::vector<kestrin_runtime::HostEvent> pump_test_calls(int n, std::uint32_t first = 1) {
    std::vector<kestrin_runtime::HostEvent> out;
    for (int i = 0; i < n; ++i) out.emplace_back(he::HostCall{first + std::uint32_t(i), "tallowin:theme.read", "{}"});
    return out;
}

TEST(KestrinTilePump, HostCallsSpendAnAllowanceThatRefills) {
    PumpTestTile t;
    // One more than the full allowance of 64: the first 64 go to the outbox and the last gets an
    // error at once, so the kestrin is not left waiting.
    t.pump(pump_test_calls(65), t.t0);
    EXPECT_EQ(t.tile.outbox.size(), 64U);
    ASSERT_EQ(t.host_call_answers(), std::vector<std::string>{
                                         R"({"error":"this kestrin is asking tallowin too often; ask again in a moment"})"});
    EXPECT_EQ(t.sent_of<ti::HostCallAnswer>()[0].id, 65U);
    t.tile.outbox.clear();
    // The allowance was spent, and one second gives back 60. Of 61 calls 60 pass and one is
    // refused, which makes two refusals in all since the log is not cleared.
    t.pump(pump_test_calls(61, 100), t.t0 + 1s);
    EXPECT_EQ(t.tile.outbox.size(), 60U);
    EXPECT_EQ(t.host_call_answers().size(), 2U);

    PumpTestTile without({kestrin_runtime::Capability::Canvas});
    without.pump(pump_test_calls(1), without.t0);
    EXPECT_TRUE(without.tile.outbox.empty());
    EXPECT_EQ(without.host_call_answers(),
              std::vector<std::string>{R"({"error":"this kestrin wasn't allowed to ask tallowin anything"})"});
    // A call refused for want of the capability costs nothing, so the reserve is still full.
    EXPECT_EQ(without.tile.call_credit, kt::kCallReserve);
}

TEST(KestrinTilePump, NoticesAreSpacedTenSecondsApart) {
    PumpTestTile t;
    t.pump({he::Notify{"\x01\x02"}}, t.t0);
    EXPECT_FALSE(t.tile.notice.has_value()); // nothing left: no gap started
    t.pump({he::Notify{"first"}}, t.t0);
    // 9.9 seconds after the first notice, so it is dropped rather than kept for later: "first" is
    // still the one held.
    t.pump({he::Notify{"too soon"}}, t.t0 + 9900ms);
    ASSERT_TRUE(t.tile.notice.has_value());
    EXPECT_EQ(t.tile.notice->first, "first");
    EXPECT_EQ(t.tile.display_name(t.t0 + 1s), "Hello · first");
    // The gap includes its end: exactly ten seconds after "first" is late enough.
    t.pump({he::Notify{"later"}}, t.t0 + 10s);
    EXPECT_EQ(t.tile.notice->first, "later");
    // Seven seconds after "later" arrived its text has left the tile's name, and the manifest's
    // title is back.
    EXPECT_EQ(t.tile.display_name(t.t0 + 17s), "Hello");
    t.pump({he::SetEmbed{"Mine"}}, t.t0 + 17s);
    EXPECT_EQ(t.tile.display_name(t.t0 + 17s), "Mine");
    // An empty name takes the kestrin's own name away again, so the title returns instead of a
    // blank.
    t.pump({he::SetEmbed{""}}, t.t0 + 17s);
    EXPECT_EQ(t.tile.display_name(t.t0 + 17s), "Hello");
}

// Each byte gets `value`, alpha too, so one byte read back tells which picture last covered a
// pixel.
kestrin_runtime::FramePatch pump_test_picture(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                                              std::uint8_t value = 200) {
    return {std::vector<std::uint8_t>(std::size_t(w) * h * 4, value), x, y, w, h};
}

TEST(KestrinTilePump, PicturesThatDoNotFitAreDropped) {
    struct Case {
        const char* name;
        kestrin_runtime::FramePatch patch;
        std::optional<kt::CanvasTexture::Size> made;
    };
    // 63 bytes where a 4 × 4 picture needs 64; a copy that went by the size alone would read past
    // the end.
    auto short_one = pump_test_picture(0, 0, 4, 4);
    short_one.pixels.pop_back();
    // A picture at the corner of an empty texture sets the canvas size, as 64 × 48 does. One with
    // an offset needs a canvas to land in, so the 480 × 480 default is made first; x 475 plus 10
    // is 485 and falls outside it.
    const Case cases[] = {
        {"8,193 wide", pump_test_picture(0, 0, 8193, 1), std::nullopt},
        {"a byte short", short_one, std::nullopt},
        {"outside the canvas", pump_test_picture(475, 0, 10, 1), std::nullopt},
        {"an offset patch first", pump_test_picture(10, 10, 2, 2), kt::CanvasTexture::Size{480, 480}},
        {"a whole picture", pump_test_picture(0, 0, 64, 48), kt::CanvasTexture::Size{64, 48}},
    };
    // A fresh tile and texture for each row, since a canvas made by one picture would change how
    // the next is judged.
    for (const Case& c : cases) {
        PumpTestTile t;
        t.pump({he::Frame{c.patch}}, t.t0);
        EXPECT_EQ(t.texture.have, c.made) << c.name;
    }
    PumpTestTile t;
    t.pump({he::Frame{pump_test_picture(10, 10, 2, 2)}}, t.t0);
    // The patch's first pixel, at row 10 and column 10 of a canvas 480 wide; the two checks after
    // it show that the rest was made opaque black.
    EXPECT_EQ(t.texture.pixels[(10 * 480 + 10) * 4], 200);
    EXPECT_EQ(t.texture.pixels[0], 0);
    EXPECT_EQ(t.texture.pixels[3], 255);
    // A smaller whole picture patches the corner; one of the canvas's size replaces it.
    t.pump({he::Frame{pump_test_picture(0, 0, 100, 100, 7)}}, t.t0);
    EXPECT_EQ(t.texture.have, (kt::CanvasTexture::Size{480, 480}));
    EXPECT_EQ(t.texture.pixels[0], 7);
    // 8,192 is the widest picture taken, one less than the case dropped above. It cannot be a
    // patch of a canvas 480 wide, so it becomes the canvas.
    t.pump({he::Frame{pump_test_picture(0, 0, 8192, 1)}}, t.t0);
    EXPECT_EQ(t.texture.have, (kt::CanvasTexture::Size{8192, 1}));
}

TEST(KestrinTilePump, ANewBuildSwapsOrWaitsForReview) {
    PumpTestTile t;
    // Both kinds of open question are set by hand, to see that a swap answers them instead of
    // leaving them to the build that is going away.
    t.tile.prompt = kt::OpenPrompt{7, "name?", "", false, false};
    t.tile.pending_request = kt::HostCallAsk{9, "put this on your clipboard", std::nullopt, std::nullopt};
    const auto same = pump_test_build(R"("CANVAS")", "sha256:fedcba9876543210fedcba");
    // The same asks under another digest: the running kestrin is handed the new build and is not
    // stopped.
    t.tile.take_build(same, kt::Granted{*t.tile.grants});
    ASSERT_EQ(t.sent_of<ti::NewBuild>().size(), 1U);
    EXPECT_EQ(t.sent_of<ti::NewBuild>()[0].bundle, same);
    ASSERT_EQ(t.sent_of<ti::PromptAnswer>().size(), 1U);
    // No answer at all, which the kestrin can tell from an empty one; the host call gets its
    // refusal as an error text.
    EXPECT_FALSE(t.sent_of<ti::PromptAnswer>()[0].answer.has_value());
    EXPECT_EQ(t.host_call_answers(), std::vector<std::string>{R"({"error":"the person said no"})"});
    EXPECT_FALSE(t.tile.prompt || t.tile.pending_request);
    // Without a reason this event ends the swap as a success: the new build becomes the tile's
    // own.
    t.pump({he::BuildRejected{std::nullopt}}, t.t0);
    EXPECT_EQ(t.tile.build, same);
    EXPECT_FALSE(t.tile.swapping_build);

    // Asking more: the kestrin runs on and the build waits for the review.
    auto ask = std::make_shared<const kt::ConsentAsk>();
    const auto more = pump_test_build(R"("CANVAS","NOTIFY")");
    t.tile.take_build(more, kt::Ask{ask});
    ASSERT_TRUE(t.tile.pending_build.has_value());
    EXPECT_EQ(t.tile.pending_build->build, more);
    EXPECT_TRUE(t.tile.has_instance());
    EXPECT_EQ(t.tile.build, same);

    t.tile.take_build(same, kt::Granted{*t.tile.grants});
    // With a reason the swap has failed: the text is kept to be shown and the tile stays on its
    // build.
    t.pump({he::BuildRejected{"it exports no memory"}}, t.t0);
    EXPECT_EQ(t.tile.build_error, "it exports no memory");
    EXPECT_EQ(t.tile.build, same);

    // Already granted but other asks: a restart under them.
    t.tile.take_build(more, kt::Granted{pump_test_asks({kestrin_runtime::Capability::Notify})});
    EXPECT_FALSE(t.tile.has_instance());
    EXPECT_EQ(t.sent_of<ti::Stop>().size(), 1U);
    t.tile.start_if_ready();
    EXPECT_EQ(t.log->starts, 2);
}

// A 480² canvas in a 1000 × 600 tile sits in a 600 × 600 square between two bars.
TEST(KestrinTilePump, PointerAndWheelReachTheCanvasOnlyWhereItShows) {
    const kt::Box tile_box{0, 0, 1000, 600};
    kt::CanvasScroll scroll;
    // The square canvas is limited by the height: 600 / 480 gives 1.25 points a pixel, and the 400
    // points left over make two bars of 200.
    const kt::Box box = kt::place_canvas(tile_box, {480, 480}, scroll).box;
    EXPECT_EQ(box, (kt::Box{200, 0, 800, 600}));
    using K = kt::PointerInput::Kind;
    struct Case {
        const char* name;
        kt::PointerInput event;
        std::optional<kestrin_runtime::TileInput> sent;
    };
    // Points become canvas pixels by taking off the box's corner and multiplying by 480 / 600:
    // (201 − 200) × 0.8 is 0.8 and 300 × 0.8 is 240. The wheel changes sign too: 40 points up is
    // sent as −32 pixels. Clicks with Shift or Ctrl and a Ctrl-wheel are not passed on.
    const Case cases[] = {
        {"a click 1 point inside the left edge", {K::Pressed, 201, 300, 0}, ti::Pointer{0, 0.8F, 240, 0}},
        {"a click on the bar", {K::Pressed, 100, 300, 0}, std::nullopt},
        {"a Shift-click", {K::Pressed, 400, 300, 0, true, false}, std::nullopt},
        {"a Ctrl-click", {K::Pressed, 400, 300, 0, false, true}, std::nullopt},
        {"a back button click", {K::Pressed, 400, 300, 3}, ti::Pointer{0, 160, 240, 3}},
        {"a Ctrl-wheel", {K::Wheel, 0, 0, 0, false, true, 0, 40}, std::nullopt},
        {"one wheel line up", {K::Wheel, 0, 0, 0, false, false, 0, 40}, ti::Wheel{0, -40 * 480.0F / 600}},
        {"a move over the bar", {K::Moved, 900, 300}, std::nullopt},
    };
    for (const Case& c : cases) {
        PumpTestTile t;
        // The wheel events carry 0, 0 as their place, which is on the left bar; this pointer,
        // inside the canvas box, is what lets a plain wheel through.
        const std::pair<float, float> pointer{400, 300};
        t.tile.pointer_input(std::span(&c.event, 1), {box, {480, 480}, {}, true, pointer});
        if (!c.sent) {
            EXPECT_TRUE(t.log->sent.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(t.log->sent.size(), 1U) << c.name;
        if (const auto* p = std::get_if<ti::Pointer>(&*c.sent)) {
            const auto& got = std::get<ti::Pointer>(t.log->sent[0]);
            EXPECT_EQ(got.phase, p->phase) << c.name;
            EXPECT_NEAR(got.x, p->x, 1e-3) << c.name;
            EXPECT_NEAR(got.y, p->y, 1e-3) << c.name;
            EXPECT_EQ(got.button, p->button) << c.name;
        } else {
            const auto& got = std::get<ti::Wheel>(t.log->sent[0]);
            EXPECT_FLOAT_EQ(got.dx, 0) << c.name;
            EXPECT_FLOAT_EQ(got.dy, std::get<ti::Wheel>(*c.sent).dy) << c.name;
        }
    }
    // Held, the pointer is followed outside the tile, clamped to the canvas, and let go there.
    PumpTestTile t;
    // Four events but three messages: the release of button 2 is dropped because button 0 is the
    // one held. The move to (1200, −50) is clamped to the canvas's right edge and top, (480, 0).
    const kt::PointerInput drag[] = {{K::Pressed, 400, 300, 0}, {K::Moved, 1200, -50}, {K::Released, 1200, -50, 2},
                                     {K::Released, 1200, -50, 0}};
    const kt::Box overlay{0, 550, 1000, 600};
    t.tile.pointer_input(drag, {box, {480, 480}, std::span(&overlay, 1), true, std::nullopt});
    const auto pointers = t.sent_of<ti::Pointer>();
    ASSERT_EQ(pointers.size(), 3U);
    EXPECT_EQ(pointers[1].x, 480);
    EXPECT_EQ(pointers[1].y, 0);
    // The press went out as phase 0, the release as phase 1; only the release of the held button
    // clears `pointer_held`.
    EXPECT_EQ(pointers[2].phase, 1);
    EXPECT_FALSE(t.tile.pointer_held);
    // Overlays keep presses from the canvas.
    const kt::PointerInput on_band{K::Pressed, 400, 560, 0};
    // y 560 lies in the canvas box but also in the overlay from 550 to 600, so the count stays at
    // the three messages of the drag.
    t.tile.pointer_input(std::span(&on_band, 1), {box, {480, 480}, std::span(&overlay, 1), true, std::nullopt});
    EXPECT_EQ(t.sent_of<ti::Pointer>().size(), 3U);
}

// Pairs of state and code, where 1 is down and 0 is up.
std::vector<std::pair<int, int>> pump_test_keys(const PumpTestTile& t) {
    std::vector<std::pair<int, int>> out;
    for (const auto& k : t.sent_of<ti::Key>()) out.emplace_back(k.state, k.code);
    return out;
}

TEST(KestrinTilePump, KeysGoDownAndUpAsTheyWerePressed) {
    using KI = kt::KestrinTile::KeyInput;
    const kt::ModifierFlags shift{.shift = true};
    {
        PumpTestTile t;
        // Shift comes as a flag and not as a key of its own. The tile makes code 16 from it and
        // sends that first, so the kestrin already knows Shift is down when 49 arrives.
        const KI bang[] = {{49, true, shift}};
        t.tile.key_input(bang, shift);
        EXPECT_EQ(pump_test_keys(t), (std::vector<std::pair<int, int>>{{1, 16}, {1, 49}}));
        // The window loses focus with both held: their ups next.
        t.log->sent.clear();
        // What the tile noted as held is let go in the order it went down, although no up event
        // came from the window.
        t.tile.release_held_input();
        EXPECT_EQ(pump_test_keys(t), (std::vector<std::pair<int, int>>{{0, 16}, {0, 49}}));
    }
    {
        PumpTestTile t;
        // Repeats of a held key are passed on as further downs, but there is one up. The up of 66,
        // which never went down, and the press without a code send nothing.
        const KI presses[] = {{65, true, {}}, {65, true, {}}, {65, true, {}}, {65, false, {}}, {66, false, {}}, {std::nullopt, true, {}}};
        t.tile.key_input(presses, {});
        EXPECT_EQ(pump_test_keys(t), (std::vector<std::pair<int, int>>{{1, 65}, {1, 65}, {1, 65}, {0, 65}}));
        EXPECT_TRUE(t.tile.keys.empty());
    }
}

TEST(KestrinTilePump, ShownAndFocusedAreToldOnChangeOnly) {
    PumpTestTile t;
    const auto visible = [&] {
        std::vector<bool> out;
        for (const auto& v : t.sent_of<ti::Visible>()) out.push_back(v.shown);
        return out;
    };
    t.tile.send_presence();
    t.tile.send_presence();
    EXPECT_EQ(visible(), std::vector<bool>{true});
    EXPECT_EQ(t.sent_of<ti::Focus>().size(), 1U);
    t.tile.window_hidden = true;
    // Called over and over, as each frame would, yet a state is told once: three calls while
    // hidden and three while shown add one message each.
    for (int i = 0; i < 3; ++i) t.tile.send_presence();
    t.tile.window_hidden = false;
    for (int i = 0; i < 3; ++i) t.tile.send_presence();
    EXPECT_EQ(visible(), (std::vector<bool>{true, false, true}));

    // A hidden window starts nothing; a shown one starts with the room's seed.
    auto log = std::make_shared<PumpTestRunnerLog>();
    // Built by hand because `PumpTestTile` starts its kestrin in the constructor, before the
    // window could be hidden.
    kt::KestrinTile hidden{"/k/hello", std::nullopt, "", "tile-1"};
    hidden.spawner = [log](kt::StartRequest start) {
        log->last_start = std::move(start);
        return std::make_unique<PumpTestRunner>(log);
    };
    hidden.take_build(pump_test_build(R"("CANVAS")"), kt::Granted{pump_test_asks({kestrin_runtime::Capability::Canvas})});
    hidden.window_hidden = true;
    hidden.start_if_ready();
    EXPECT_FALSE(hidden.has_instance());
    // The hidden tile kept its build and grant, so showing the window and asking again is enough
    // to start it.
    hidden.window_hidden = false;
    hidden.built_in = true;
    hidden.display_scale = 2;
    hidden.start_if_ready();
    ASSERT_TRUE(log->last_start.has_value());
    EXPECT_EQ(log->last_start->scale, 2.0F) << "the window's pixels per point";
    // The seed comes from the room, the last argument of the constructor, so tiles of one room
    // start with the same seed.
    EXPECT_EQ(log->last_start->seed, kt::room_hash("tile-1"));
    EXPECT_TRUE(log->last_start->scope_text.value_or("").starts_with("tz:"));
    // Two fixed results pin the hash; another way of computing it would give existing rooms other
    // seeds and fail here.
    EXPECT_EQ(kt::room_hash(""), 2166136261U);
    EXPECT_EQ(kt::room_hash("a"), 0xe40c292cU);
}

// A tab that is not drawn is told once that it is hidden, lets go of what
// it held and refuses what it asked.
TEST(KestrinTilePump, AnUndrawnTileIsHiddenAndLetsGo) {
    PumpTestTile t;
    // Tells the kestrin it is shown, so that being hidden below is a change and is sent.
    t.tile.send_presence();
    const kt::KestrinTile::KeyInput a[] = {{65, true, {}}};
    t.tile.key_input(a, {});
    t.tile.pending_request = kt::HostCallAsk{3, "type this", std::nullopt, std::nullopt};
    // Drops the messages so far, so the checks count only what the undrawn pumps send.
    t.log->sent.clear();
    t.tile.pump_undrawn(t.t0, &t.texture);
    // The second pump finds nothing left to tell: one hidden message, one key up and one refusal
    // remain the totals.
    t.tile.pump_undrawn(t.t0, &t.texture);
    ASSERT_EQ(t.sent_of<ti::Visible>().size(), 1U);
    EXPECT_FALSE(t.sent_of<ti::Visible>()[0].shown);
    EXPECT_EQ(pump_test_keys(t), (std::vector<std::pair<int, int>>{{0, 65}}));
    EXPECT_EQ(t.host_call_answers(), std::vector<std::string>{R"({"error":"the person said no"})"});
    // Drawn again, the tile says so, which makes the second message about being visible.
    t.tile.send_presence();
    EXPECT_EQ(t.sent_of<ti::Visible>().size(), 2U);
}

TEST(KestrinTilePump, PromptsWaitAfterADismissal) {
    PumpTestTile t;
    t.pump({he::TextPrompt{1, "name?", "Ann"}}, t.t0);
    ASSERT_TRUE(t.tile.prompt.has_value());
    EXPECT_EQ(t.tile.prompt->answer, "Ann");
    // No answer means the prompt was dismissed, and that starts the wait: 1.9 seconds later a new
    // prompt is still turned away, at two seconds it is shown.
    t.tile.answer_prompt(std::nullopt, t.t0);
    t.pump({he::TextPrompt{2, "again?", ""}}, t.t0 + 1900ms);
    EXPECT_FALSE(t.tile.prompt.has_value());
    t.pump({he::TextPrompt{3, "again?", ""}}, t.t0 + 2s);
    ASSERT_TRUE(t.tile.prompt.has_value());
    // An empty text is an answer and not a dismissal: it goes out as zero bytes, while a dismissal
    // carries no value.
    t.tile.answer_prompt(std::string(), t.t0 + 2s);
    const auto answers = t.sent_of<ti::PromptAnswer>();
    ASSERT_EQ(answers.size(), 3U);
    EXPECT_FALSE(answers[0].answer.has_value());
    // The prompt that came too soon was never shown, but it was answered with nothing at once, so
    // the kestrin does not hang on it.
    EXPECT_EQ(answers[1].id, 2U);
    EXPECT_EQ(answers[2].answer, std::vector<std::uint8_t>{});
    // Answered in the same pump with a failure and a sentence, without opening anything on the
    // tile.
    t.pump({he::AiQuestion{4, "why?"}}, t.t0);
    const auto ai = t.sent_of<ti::AiAnswer>();
    ASSERT_EQ(ai.size(), 1U);
    EXPECT_FALSE(ai[0].ok);
    EXPECT_EQ(std::string(ai[0].answer.begin(), ai[0].answer.end()), "asking the AI from a kestrin isn't in tallowin yet");
}

// "allow" waits until what it grants has stood still for 600 ms.
TEST(KestrinTilePump, AllowIsArmedOnceTheAskHasStoodStill) {
    PumpTestTile t;
    kt::ConsentAsk ask;
    ask.title = "Hello";
    struct CardStep {
        std::chrono::milliseconds at;
        std::string title;
        bool armed;
    };
    // A changed title starts the wait again: "Hello again" appears at 700 ms, so 1,200 ms is too
    // early and 1,300 ms is right. While unarmed, the result also names a time to look again,
    // since nothing else may cause a redraw.
    for (const CardStep& step : {CardStep{0ms, "Hello", false}, CardStep{599ms, "Hello", false},
                                 CardStep{600ms, "Hello", true}, CardStep{700ms, "Hello again", false},
                                 CardStep{1200ms, "Hello again", false}, CardStep{1300ms, "Hello again", true}}) {
        ask.title = step.title;
        const auto arming = t.tile.settle_card(ask, t.t0 + step.at);
        EXPECT_EQ(arming.armed, step.armed) << step.at.count();
        EXPECT_EQ(arming.recheck.has_value(), !step.armed) << step.at.count();
    }
    // A time before the one the card settled at does not count as waiting, so the button goes back
    // to unarmed.
    EXPECT_EQ(t.tile.settle_card(ask, t.t0).armed, false) << "a clock that went back";

    struct BandStep {
        std::chrono::milliseconds at;
        kt::Box band;
        bool armed;
    };
    // Set by hand because no host call opened the band here; the 600 ms are counted from this
    // moment.
    t.tile.request_shown_at = t.t0;
    // A shift of 0.3 points still counts as standing still, so rounding in the layout does not
    // restart the wait. A move of 50 points does: seen at 700 ms, the band is armed at 1,300 ms.
    const kt::Box here{0, 300, 400, 386}, nudged{0.3F, 300, 400.3F, 386}, moved{0, 250, 400, 336};
    for (const BandStep& step : {BandStep{0ms, here, false}, BandStep{600ms, nudged, true},
                                 BandStep{700ms, moved, false}, BandStep{1200ms, moved, false},
                                 BandStep{1300ms, moved, true}}) {
        EXPECT_EQ(t.tile.settle_band(step.band, t.t0 + step.at).armed, step.armed) << step.at.count();
    }
}

TEST(KestrinTilePump, ConsentMovesTheTileBetweenAskingDeclinedAndGranted) {
    auto log = std::make_shared<PumpTestRunnerLog>();
    kt::KestrinTile tile{"/k/hello", std::nullopt, "", "tile-1"};
    auto ask = std::make_shared<kt::ConsentAsk>();
    ask->asks = pump_test_asks({kestrin_runtime::Capability::Canvas});
    // Marks the record, so that the outbox check can tell it is the ask's own grant that gets
    // saved.
    ask->grant.slug = "hello";
    tile.take_build(pump_test_build(R"("CANVAS")"), kt::Ask{ask});
    EXPECT_TRUE(std::holds_alternative<kt::tile_state::Asking>(tile.state));
    tile.not_now();
    EXPECT_TRUE(std::holds_alternative<kt::tile_state::Declined>(tile.state));
    // Agreeing works from the declined state as well. It takes the grant at once and leaves one
    // message in the outbox for the record to be saved; no spawner is set, so nothing has to
    // start.
    tile.agree(*ask);
    EXPECT_TRUE(tile.granted());
    ASSERT_EQ(tile.outbox.size(), 1U);
    EXPECT_EQ(std::get<kt::outbox::SaveGrant>(tile.outbox[0]).grant.slug, "hello");
}

// A build whose manifest's canvas block is `canvas` (JSON), or has none.
kt::Build canvas_test_build(std::optional<std::string_view> canvas) {
    // The object is left open and closed at the parse, so the canvas block can be added in
    // between. No block at all is another case than a block without "resizable".
    std::string json = R"({"slug":"hello","version":"1.0.0","title":"Hello","capabilities":["CANVAS"])";
    if (canvas) json += R"(,"canvas":)" + std::string(*canvas);
    auto manifest = kestrin_runtime::Manifest::from_json(json + "}");
    EXPECT_TRUE(manifest) << json;
    kestrin_runtime::Bundle b;
    if (manifest) b.manifest = *manifest;
    b.source.where = kestrin_runtime::BundleSource::Folder{"/k/hello"};
    return std::make_shared<const kestrin_runtime::Bundle>(std::move(b));
}

constexpr std::string_view kResizable = R"({"width":720,"height":420,"resizable":true})";

TEST(KestrinTileCanvas, AResizableCanvasTakesTheTilesPointsAndNeverGoesBelowTheLeast) {
    using Size = kt::CanvasTexture::Size;
    struct Case {
        const char* name;
        std::optional<std::string_view> canvas;
        float width, height;
        Size want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The least canvas is 360 × 340, and a smaller tile is drawn shrunk, down to a scale of about
    // 0.82. A tile of 300 × 300 needs 300 / 360, or 0.83, so it gets 360 × 360. One of 125 × 600
    // would need far less, so the scale stops and the height becomes 600 / 0.82, or 732. Above the
    // top each side is cut to 4,096 by itself, and a zero or NaN side falls back to the manifest's
    // size.
    const Case cases[] = {
        {"a deck tile", kResizable, 900, 600, {900, 600}},
        {"points rounded", kResizable, 899.6F, 600.4F, {900, 600}},
        {"the least canvas itself", kResizable, 360, 340, {360, 340}},
        {"a little below the least: shrunk to fit", kResizable, 300, 300, {360, 360}},
        {"one of eight in a row: the least across, the tile's height down", kResizable, 125, 600, {360, 732}},
        {"wide and low: the least down", kResizable, 1000, 200, {1220, 340}},
        {"below the least both ways", kResizable, 100, 100, {360, 340}},
        {"larger than the largest canvas", kResizable, 10000, 5000, {4096, 4096}},
        {"an empty tile", kResizable, 0, 0, {720, 420}},
        {"a tile of no size", kResizable, nan, 600, {720, 420}},
        {"fixed: no resizable key", R"({"width":720,"height":420})", 900, 600, {720, 420}},
        {"fixed: resizable false", R"({"width":720,"height":420,"resizable":false})", 280, 170, {720, 420}},
        {"no canvas block", std::nullopt, 900, 600, {480, 480}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kt::canvas_for_tile(canvas_test_build(c.canvas), c.width, c.height), c.want) << c.name;
    // Before any build has arrived the answer is the same default as for a manifest without a
    // canvas block.
    EXPECT_EQ(kt::canvas_for_tile(nullptr, 900, 600), (Size{480, 480}));
}

// Never drawn below the least scale: a tile too small for its canvas at that
// scale shows part of it, scrolled, and the scroll stays within the canvas.
TEST(KestrinTileCanvas, ACanvasTooLargeForItsTileAtTheLeastScaleScrolls) {
    struct Case {
        const char* name;
        kt::Box tile;
        kt::CanvasTexture::Size canvas;
        kt::CanvasScroll scroll, kept;
        kt::Box box;
        float room_x, room_y;
    };
    const float s = kt::kLeastCanvasScale;
    // The room is in canvas pixels: a tile 125 points wide shows 125 / s, about 152, of 360 pixels
    // and leaves about 208 to scroll. A side with room starts at the tile's edge less the scroll;
    // a side without is centred and its scroll goes back to 0. So 900 is cut to the room, and −5
    // to 0.
    const Case cases[] = {
        {"fits: centred between bars", {0, 0, 1000, 600}, {480, 480}, {30, 30}, {0, 0}, {200, 0, 800, 600}, 0, 0},
        {"one of eight: scrolls across only", {10, 0, 135, 600}, {360, 732}, {0, 0}, {0, 0},
         {10, 0, 10 + 360 * s, 732 * s}, 360 - 125 / s, 0},
        {"scrolled across", {10, 0, 135, 600}, {360, 732}, {100, 0}, {100, 0},
         {10 - 100 * s, 0, 10 + 260 * s, 732 * s}, 360 - 125 / s, 0},
        {"scrolled past the end: stops at it", {10, 0, 135, 600}, {360, 732}, {900, -5}, {360 - 125 / s, 0},
         {135 - 360 * s, 0, 135, 732 * s}, 360 - 125 / s, 0},
        {"a fixed canvas in a narrow tile: across scrolls, down centred", {0, 0, 360, 600}, {720, 420}, {0, 0},
         {0, 0}, {0, 300 - 210 * s, 720 * s, 300 + 210 * s}, 720 - 360 / s, 0},
        {"a low tile: scrolls down", {0, 0, 1000, 100}, {1220, 340}, {0, 50}, {0, 50},
         {0, -50 * s, 1220 * s, 290 * s}, 0, 340 - 100 / s},
        {"a tile of no size", {5, 5, 5, 5}, {360, 340}, {9, 9}, {0, 0}, {5, 5, 5, 5}, 0, 0},
    };
    for (const Case& c : cases) {
        // A copy, because `place_canvas` writes the scroll it kept back into its argument.
        kt::CanvasScroll scroll = c.scroll;
        const kt::CanvasPlace place = kt::place_canvas(c.tile, c.canvas, scroll);
        EXPECT_NEAR(place.box.x0, c.box.x0, 0.01) << c.name;
        EXPECT_NEAR(place.box.y0, c.box.y0, 0.01) << c.name;
        EXPECT_NEAR(place.box.x1, c.box.x1, 0.01) << c.name;
        EXPECT_NEAR(place.box.y1, c.box.y1, 0.01) << c.name;
        EXPECT_NEAR(place.room_x, c.room_x, 0.01) << c.name;
        EXPECT_NEAR(place.room_y, c.room_y, 0.01) << c.name;
        EXPECT_NEAR(scroll.x, c.kept.x, 0.01) << c.name;
        EXPECT_NEAR(scroll.y, c.kept.y, 0.01) << c.name;
    }
}

// Over a canvas that scrolls across, a sideways turn or a Shift-wheel scrolls
// it and the kestrin hears nothing; a plain turn is the kestrin's; a click
// lands where the scrolled canvas shows under it.
TEST(KestrinTileCanvas, TheWheelScrollsACanvasAlongTheSideItDoesNotFit) {
    using K = kt::PointerInput::Kind;
    const kt::Box tile{0, 0, 125, 600};
    const kt::CanvasTexture::Size canvas{360, 732};
    // Places the canvas by the tile's present scroll, so it has to be called after a test sets
    // `canvas_scroll`; a frame made earlier would map clicks by the old place.
    const auto frame_of = [&](PumpTestTile& t) {
        const kt::CanvasPlace place = kt::place_canvas(tile, canvas, t.tile.canvas_scroll);
        return std::pair(place, kt::PointerFrame{place.box, canvas, {}, true, std::pair(60.0F, 300.0F),
                                                 place.room_x, place.room_y});
    };
    const float line = 40 / kt::kLeastCanvasScale; // canvas pixels a line of 40 points
    struct Case {
        const char* name;
        kt::PointerInput event;
        float scrolled;
        bool heard;
    };
    // Turning down moves the view on, so −40 points scroll by plus one line, and Shift turns an
    // up-and-down wheel sideways. At the start a turn back moves nothing, yet it still belongs to
    // the tile and the kestrin does not hear it.
    const Case cases[] = {
        {"Shift and one line down", {K::Wheel, 0, 0, 0, true, false, 0, -40}, line, false},
        {"one line sideways", {K::Wheel, 0, 0, 0, false, false, -40, 0}, line, false},
        {"one line down, no Shift", {K::Wheel, 0, 0, 0, false, false, 0, -40}, 0, true},
        {"Shift and a line up at the start", {K::Wheel, 0, 0, 0, true, false, 0, 40}, 0, false},
    };
    for (const Case& c : cases) {
        PumpTestTile t;
        const auto [place, f] = frame_of(t);
        // Without room across, each wheel would go to the kestrin and the rows would prove nothing
        // about scrolling.
        ASSERT_GT(place.room_x, 0) << c.name;
        t.tile.pointer_input(std::span(&c.event, 1), f);
        EXPECT_NEAR(t.tile.canvas_scroll.x, c.scrolled, 0.01) << c.name;
        EXPECT_EQ(t.sent_of<ti::Wheel>().size(), c.heard ? 1U : 0U) << c.name;
    }
    PumpTestTile t;
    t.tile.canvas_scroll.x = 100;
    const auto [place, f] = frame_of(t);
    const kt::PointerInput click{K::Pressed, 41, 300, 0};
    t.tile.pointer_input(std::span(&click, 1), f);
    ASSERT_EQ(t.sent_of<ti::Pointer>().size(), 1U);
    // The scroll is added in canvas pixels after the point is scaled: 100 + 41 / 0.82 is about
    // 150.
    EXPECT_NEAR(t.sent_of<ti::Pointer>()[0].x, 100 + 41 / kt::kLeastCanvasScale, 0.01);
}

TEST(KestrinTileCanvas, TheKestrinStartsAtItsTilesSizeAndHearsEachChangeOnce) {
    using Size = kt::CanvasTexture::Size;
    for (const bool resizable : {true, false}) {
        SCOPED_TRACE(resizable ? "resizable" : "fixed");
        PumpTestTile t;
        // Drops the kestrin the constructor started, so the next `start_if_ready` starts this
        // build and does not find one running.
        t.tile.instance.reset();
        t.tile.take_build(canvas_test_build(resizable ? kResizable : R"({"width":720,"height":420})"),
                          kt::Granted{pump_test_asks({kestrin_runtime::Capability::Canvas})});
        // The order matters: the size is set before the start so that the start request carries
        // it, and the resize is sent last, when a kestrin exists to hear it.
        const auto frame = [&](float w, float h) {
            t.tile.tile_canvas = kt::canvas_for_tile(t.tile.build, w, h);
            t.tile.start_if_ready();
            t.tile.send_canvas_size();
        };
        frame(900, 600);
        ASSERT_TRUE(t.log->last_start);
        EXPECT_EQ(t.log->last_start->canvas, resizable ? std::optional<Size>(Size{900, 600}) : std::nullopt);
        // The start already told this size, so the first two frames send no resize.
        frame(900, 600);
        frame(500, 300);
        frame(500, 300);
        frame(1000, 500);
        std::vector<Size> told;
        for (const ti::Resize& r : t.sent_of<ti::Resize>()) told.push_back({r.width, r.height});
        // 500 × 300 is too low for the least canvas: at 300 / 340 of full size the width comes to
        // 500 × 340 / 300, or 567. The repeated frame adds nothing, and a fixed canvas is told of
        // no size at all.
        const std::vector<Size> want = resizable ? std::vector<Size>{{567, 340}, {1000, 500}} : std::vector<Size>{};
        EXPECT_EQ(told, want);
    }
}

TEST(KestrinTileCanvas, APictureOfTheNewSizeReplacesTheOldTexture) {
    PumpTestTile t;
    t.tile.instance.reset();
    t.tile.take_build(canvas_test_build(kResizable), kt::Granted{pump_test_asks({kestrin_runtime::Capability::Canvas})});
    t.tile.tile_canvas = kt::CanvasTexture::Size{900, 600};
    t.tile.start_if_ready();
    t.pump({he::Frame{pump_test_picture(0, 0, 900, 600)}}, t.t0);
    t.tile.tile_canvas = kt::CanvasTexture::Size{700, 400};
    // Has to come before the picture: it records the size asked for, without which 700 × 400 would
    // be taken as a patch of the 900 × 600 canvas.
    t.tile.send_canvas_size();
    // Smaller both ways and not the manifest's size: only being the size asked for makes it the whole canvas.
    t.pump({he::Frame{pump_test_picture(0, 0, 700, 400, 9)}}, t.t0);
    EXPECT_EQ(t.texture.have, (kt::CanvasTexture::Size{700, 400}));
    // A patch of the new canvas lands inside it.
    t.pump({he::Frame{pump_test_picture(650, 350, 50, 50, 5)}}, t.t0);
    EXPECT_EQ(t.texture.have, (kt::CanvasTexture::Size{700, 400}));
    // The patch ends at 650 + 50 = 700 and 350 + 50 = 400, so this is the last pixel of the
    // canvas; laid out by the old width of 900 it would be elsewhere.
    EXPECT_EQ(t.texture.pixels[(399 * 700 + 699) * 4], 5);
}

} // namespace

// A paste into a question's one line: its lines joined, what cannot be typed
// left out, and a paste past what an answer holds refused with a sentence.
TEST(KestrinTilePrompt, APasteIsJoinedIntoTheAnswersOneLine) {
    // CR LF counts as one break and blank lines are left out, so the second row makes five lines;
    // a note appears only when more than one line held text. A tab becomes a space, while an
    // escape byte goes and the "[31m" after it stays. The last two rows meet the limit: a
    // full-size paste fits an empty answer, but with one byte already there it is refused whole,
    // not cut.
    const struct {
        std::string clipboard;
        std::size_t answer_bytes;
        std::string text;
        std::optional<std::string> note;
    } cases[] = {
        {"one line", 0, "one line", std::nullopt},
        {"first\nsecond\r\nthird\rfourth\n\n\nfifth\n", 0, "first second third fourth fifth",
         "5 lines pasted as one, joined by spaces"},
        {"\n\nonly\n", 0, "only", std::nullopt},
        {"a\tb\x1b[31mc\x07", 0, "a b[31mc", std::nullopt},
        {"\xe2\x80\xae" "cod.exe", 0, "cod.exe", std::nullopt},
        {"\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\xa6\x80 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 0,
         "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\xa6\x80 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", std::nullopt},
        {"", 0, "", "the clipboard holds no text"},
        {"\n\x01\n", 0, "", "the clipboard holds nothing that can be typed"},
        {std::string(kt::kMaxAnswerBytes, 'x'), 0, std::string(kt::kMaxAnswerBytes, 'x'), std::nullopt},
        {std::string(kt::kMaxAnswerBytes, 'x'), 1, "",
         "nothing pasted: an answer holds at most 1.0 MiB"},
    };
    for (const auto& c : cases) {
        const kt::PastedText got = kt::paste_for_answer(c.clipboard, c.answer_bytes);
        // The failure message shows only the first 40 bytes, since two of the clipboards are as
        // long as an answer may be.
        EXPECT_EQ(got.text, c.text) << c.clipboard.substr(0, 40);
        EXPECT_EQ(got.note, c.note) << c.clipboard.substr(0, 40);
    }
}
