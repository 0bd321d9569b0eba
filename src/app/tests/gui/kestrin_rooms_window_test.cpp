// Built-in kestrins' rooms in the real window: Notes comes back in the room
// it used, with its note, after its tile was closed and the program started
// again; two Board tiles opened in the room "team" from the kestrins window
// see each other's cards; a question asked after "Add" takes the keys
// without a click on its field; a whiteboard's pen mark stays on screen and in
// its room when a tool is picked; a built-in's canvas takes its deck tile's
// size, so its text keeps its size, and lays out again when the window grows;
// Dev tools' field takes typing and pastes; a note, a card and a habit in
// Chinese with emoji are drawn from the installed fonts; a board over the
// running limit says why and runs once a slot is free, and a narrow waiting
// tile says one word and the sentence on hover; a permission card answers the
// keys alone; in a deck of eight a permission card's buttons are on screen,
// and eight kestrin tiles in a row keep their text readable and their buttons
// in reach.

#include "live_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <regex>
#include <vector>

using namespace tallowin::gui_test;
using namespace std::chrono_literals;

namespace {

struct RoomsSpot {
    int count = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    [[nodiscard]] int mid_x() const { return (x0 + x1) / 2; }
    [[nodiscard]] int mid_y() const { return (y0 + y1) / 2; }
};

// The pixels near one colour in the columns [x0, x1).
RoomsSpot rooms_colour_spot(const Png& png, const int (&rgb)[3], int x0 = 0, int x1 = 1 << 30, int y0 = 0, int y1 = 1 << 30,
                            int within = 24) {
    RoomsSpot s;
    for (int y = std::max(0, y0); y < std::min(png.height, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(png.width, x1); ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            if (std::abs(p[0] - rgb[0]) + std::abs(p[1] - rgb[1]) + std::abs(p[2] - rgb[2]) > within) continue;
            ++s.count;
            s.x0 = std::min(s.x0, x), s.y0 = std::min(s.y0, y), s.x1 = std::max(s.x1, x), s.y1 = std::max(s.y1, y);
        }
    return s;
}

// The separate patches of one colour bigger than `least` pixels, each with its box:
// pixels within 40 of each other belong to one patch.
std::vector<RoomsSpot> colour_patches(const Png& png, const int (&rgb)[3], int least) {
    constexpr int cell = 40;
    const int cols = png.width / cell + 1, rows = png.height / cell + 1;
    std::vector<RoomsSpot> cells(static_cast<std::size_t>(cols * rows));
    for (int y = 0; y < png.height; ++y)
        for (int x = 0; x < png.width; ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            if (std::abs(p[0] - rgb[0]) + std::abs(p[1] - rgb[1]) + std::abs(p[2] - rgb[2]) > 24) continue;
            RoomsSpot& s = cells[static_cast<std::size_t>((y / cell) * cols + x / cell)];
            ++s.count;
            s.x0 = std::min(s.x0, x), s.y0 = std::min(s.y0, y), s.x1 = std::max(s.x1, x), s.y1 = std::max(s.y1, y);
        }
    std::vector<int> seen(cells.size(), 0);
    std::vector<RoomsSpot> out;
    for (int start = 0; start < cols * rows; ++start) {
        if (seen[start] || cells[start].count == 0) continue;
        RoomsSpot patch;
        std::vector<int> todo{start};
        seen[start] = 1;
        while (!todo.empty()) {
            const int at = todo.back();
            todo.pop_back();
            const RoomsSpot& c = cells[at];
            patch.count += c.count;
            patch.x0 = std::min(patch.x0, c.x0), patch.y0 = std::min(patch.y0, c.y0);
            patch.x1 = std::max(patch.x1, c.x1), patch.y1 = std::max(patch.y1, c.y1);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int cx = at % cols + dx, cy = at / cols + dy;
                    if (cx < 0 || cy < 0 || cx >= cols || cy >= rows) continue;
                    const int next = cy * cols + cx;
                    if (!seen[next] && cells[next].count > 0) seen[next] = 1, todo.push_back(next);
                }
        }
        if (patch.count >= least) out.push_back(patch);
    }
    return out;
}

// How many pixels of the box differ between two pictures.
int changed_in(const Png& a, const Png& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min({a.height, b.height, y1}); ++y)
        for (int x = std::max(0, x0); x < std::min({a.width, b.width, x1}); ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 4;
            n += std::equal(&a.rgba[at], &a.rgba[at] + 3, &b.rgba[at]) ? 0 : 1;
        }
    return n;
}

// The theme's accent (the card's buttons) and the kestrins' own (their "Add"), and their canvas's ground.
constexpr int kRoomsNeon[] = {0x4d, 0xdc, 0xdc};
constexpr int kRoomsKestrinAccent[] = {0x34, 0xd3, 0x99};
constexpr int kRoomsCanvasGround[] = {0x0b, 0x0d, 0x12};

// The canvas's left edge: its ground runs left from "Add" along the toolbar's
// top rows, where no text is, to the tile's own ground (a shade off it).
int canvas_left(const Png& png, const RoomsSpot& add) {
    const int y = add.y0 + 2;
    int x = add.x0 - 2;
    while (x > 0 && rooms_colour_spot(png, kRoomsCanvasGround, x - 1, x, y, y + 1, 2).count == 1) --x;
    return x;
}
// One past its right edge, the same way from the other side of "Add".
int canvas_right(const Png& png, const RoomsSpot& add) {
    const int y = add.y0 + 2;
    int x = add.x1 + 2;
    while (x < png.width && rooms_colour_spot(png, kRoomsCanvasGround, x, x + 1, y, y + 1, 2).count == 1) ++x;
    return x;
}

class KestrinRoomsWindowTest : public LiveShellTest {
protected:
    void SetUp() override { WindowTest::SetUp(); }
    std::string log() const { return read_text(home / "log"); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    int count(const std::string& what) const {
        const std::string text = log();
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    fs::path kestrins() const { return home / "data" / "tallowin" / "kestrins"; }

    void start() {
        fs::remove(home / "log");
        start_shell({"TALLOWIN_LOG=info,tallowin::app=debug,tallowin::app::kestrins=debug,tallowin::kestrin::host=debug,tallowin::kestrin::view=debug"});
        ASSERT_TRUE(wait_for([&] { return logged("kestrins :: found 17 kestrin(s) in the kestrin folders"); })) << log();
    }
    // The kestrins window from the palette, the room typed when given, the
    // row `row` (in slug order) opened with Enter.
    void open_from_window(int row, const std::string& room = {}) {
        key("ctrl+shift+k");
        std::this_thread::sleep_for(300ms);
        type("Kestrins");
        key("Return");
        std::this_thread::sleep_for(500ms);
        if (!room.empty()) {
            // Tab gives the room field, the window's one text field, the keyboard.
            key("Tab");
            std::this_thread::sleep_for(300ms);
            type(room);
            (void)picture("kestrins-window-room.png");
        }
        for (int i = 0; i < row; ++i) key("Down");
        key("Return");
    }
    // "allow" on the permission card in the right half of the window (the face
    // in its corner left out), once armed.
    void allow() {
        run("xdotool mousemove 1919 1079");
        std::this_thread::sleep_for(900ms);
        RoomsSpot buttons;
        ASSERT_TRUE(wait_for([&] {
            const auto seen = picture("kestrin-rooms-card.png");
            if (!seen) return false;
            // Inside the tile's frame, which is drawn in the accent too.
            const int x0 = seen->width / 2 + 130, x1 = seen->width - 150;
            const RoomsSpot accent = rooms_colour_spot(*seen, kRoomsNeon, x0, x1, int(kTopStrip) + 30,
                                                       seen->height - int(kCommandBar) - 60, 90);
            if (accent.count == 0) return false;
            buttons = rooms_colour_spot(*seen, kRoomsNeon, x0, x1, accent.y1 - 14, accent.y1 + 1, 90);
            return buttons.count > 10 && buttons.x1 - buttons.x0 > 60;
        })) << log();
        click_window_at(window, buttons.x0 + 6, buttons.mid_y());
    }
    // Presses the kestrin's "Add" in the columns [x0, x1) (the window's right half
    // when x1 is 0), then types `words` into its question and Enter: into
    // the answer field clicked first, or as the keys come when `click_field` is false.
    void add(int x0, int x1, const std::string& words, bool click_field = true,
             const std::function<void()>& fill = {}) {
        RoomsSpot add_button;
        ASSERT_TRUE(wait_for([&] {
            const auto seen = picture("kestrin-rooms-add.png");
            const int from = x1 ? x0 : (seen ? seen->width / 2 : 0), to = x1 ? x1 : 1 << 30;
            add_button = seen ? rooms_colour_spot(*seen, kRoomsKestrinAccent, from, to) : RoomsSpot{};
            return add_button.count > 200;
        })) << log();
        const auto opened = picture("kestrin-rooms-add.png");
        ASSERT_TRUE(opened);
        const int left = canvas_left(*opened, add_button);
        click_window_at(window, add_button.mid_x(), add_button.mid_y());
        // The question's band: its top line in the accent across the canvas's left (or a
        // narrow tile's whole width), its field 32 below.
        const int across = x1 ? std::min(140, (x1 - left) / 2) : 140;
        int band_top = -1;
        ASSERT_TRUE(wait_for([&] {
            const auto seen = picture("kestrin-rooms-asked.png");
            for (int y = add_button.y1 + 20; seen && y < seen->height; ++y)
                if (rooms_colour_spot(*seen, kRoomsNeon, left + 4, left + 150, y, y + 1, 90).count > across) {
                    band_top = y;
                    return true;
                }
            return false;
        })) << log();
        if (click_field) click_window_at(window, left + 40, band_top + 32);
        if (fill) fill();
        else type(words);
        key("Return");
    }
    // Started in the 1100 × 720 window, Notes opened beside the shell and allowed.
    void allowed_notes_at_1100() {
        start();
        ASSERT_FALSE(HasFailure());
        ASSERT_EQ(run("xdotool windowsize --sync " + window + " 1100 720"), 0);
        open_from_window(8); // notes
        ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Notes wants to run here"); })) << log();
        allow();
    }
    // The room the log says `slug` was last started in.
    std::string started_room(const std::string& slug) const {
        const std::regex line("kestrins :: starting " + slug + " in ([^\\s]+)");
        std::string room;
        const std::string text = log();
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            room = (*it)[1].str();
        return room;
    }
    // The room store of `slug` that holds `words`, as its file's name.
    std::string room_holding(const std::string& slug, const std::string& words) const {
        std::error_code ec;
        for (const auto& state : fs::directory_iterator(kestrins() / "state", ec)) {
            if (!state.path().filename().string().starts_with(slug + "-")) continue;
            for (const auto& file : fs::directory_iterator(state.path() / "rooms", ec))
                if (read_text(file.path()).find(words) != std::string::npos) return file.path().stem().string();
        }
        return {};
    }
};

TEST_F(KestrinRoomsWindowTest, NotesComeBackInTheirRoomAfterTheTileClosedAndARestart) {
    start();
    ASSERT_FALSE(HasFailure());
    open_from_window(8); // activity, agents, board, countdown, devtools, habits, keys, links, notes
    ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Notes wants to run here"); })) << log();
    allow();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return !started_room("notes").empty(); })) << log();
    const std::string first_room = started_room("notes");
    add(0, 0, "door code 4711");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return room_holding("notes", "door code 4711") == first_room; }))
        << "the note is kept in the tile's room " << first_room << "\n" << log();

    // The tile closed, the program ended and started again: no tile comes back by itself.
    key("ctrl+shift+w");
    ASSERT_TRUE(wait_for([&] { return logged("close_tab :: "); })) << log();
    app.stop();
    start();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(started_room("notes").empty()) << log();
    open_from_window(8);
    ASSERT_TRUE(wait_for([&] { return !started_room("notes").empty(); })) << log();
    EXPECT_EQ(started_room("notes"), first_room) << "opened again where its note is";
    EXPECT_FALSE(logged("shows its permission card")) << "the yes was kept";
    EXPECT_TRUE(warnings_and_errors(log()).empty()) << log();
}

// The pixels of the crab emoji's reds in the columns [x0, x1).
int crab_reds(const Png& png, int x0, int x1) {
    int n = 0;
    for (int y = 0; y < png.height; ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, png.width); ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            n += p[0] >= 170 && p[1] <= 110 && p[2] <= 90;
        }
    return n;
}

// A built-in that draws what it is given: its row in the kestrins window, its
// title, and whether its tile is zoomed (a canvas wider than half the window).
struct DrawsWords {
    const char* slug;
    int row;
    const char* title;
    bool zoomed = false;
};

class InstalledFontsTest : public KestrinRoomsWindowTest, public ::testing::WithParamInterface<DrawsWords> {};

TEST_P(InstalledFontsTest, ChineseAndEmojiAreDrawnFromTheInstalledFonts) {
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    const DrawsWords& kestrin = GetParam();
    const std::string words = "中文 🦀 👩\u200d👩\u200d👧\u200d👦";
    start();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(run("xdotool windowsize --sync " + window + " 1100 720"), 0);
    open_from_window(kestrin.row);
    ASSERT_TRUE(wait_for([&] { return logged(std::string("shows its permission card: ") + kestrin.title + " wants to run here"); }))
        << log();
    allow();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return !started_room(kestrin.slug).empty(); })) << log();
    if (kestrin.zoomed) key("ctrl+shift+Return");
    const auto before = settled_picture("installed-fonts-before.png");
    ASSERT_TRUE(before);
    const int reds_before = crab_reds(*before, 0, before->width);
    std::ofstream(home / "clipboard") << words;
    ASSERT_EQ(run("xclip -selection clipboard -i " + (home / "clipboard").string()), 0);
    ASSERT_TRUE(wait_for([&] { return run_out("xclip -selection clipboard -o") == words; }));
    // Zoomed, the canvas takes the window: "Add" may be in its left half.
    add(0, kestrin.zoomed ? 1 << 20 : 0, words, true, [&] { key("ctrl+v"); });
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return !room_holding(kestrin.slug, words).empty(); })) << "kept exactly\n" << log();
    // The crab in its own reds, where the built-in face drew it in the text's colour.
    EXPECT_TRUE(wait_for([&] {
        const auto seen = picture(std::string("installed-fonts-") + kestrin.slug + ".png");
        return seen && crab_reds(*seen, 0, seen->width) > reds_before + 30;
    })) << reds_before << " red pixels before\n" << log();
    // The Chinese came from the installed font the window's own text uses for it.
    EXPECT_TRUE(logged("kestrins :: canvas text draws from the installed font /usr/share/fonts/truetype/wqy/wqy-microhei.ttc"))
        << log();
    EXPECT_TRUE(logged("kestrins :: canvas text draws from the installed font /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"))
        << log();
    EXPECT_TRUE(warnings_and_errors(log()).empty()) << log();
}

INSTANTIATE_TEST_SUITE_P(ANoteACardAHabit, InstalledFontsTest,
                         ::testing::Values(DrawsWords{"notes", 8, "Notes"}, DrawsWords{"board", 2, "Board"},
                                           DrawsWords{"habits", 5, "Habits", true}),
                         [](const auto& info) { return std::string(info.param.slug); });

TEST_F(KestrinRoomsWindowTest, AQuestionAfterAddTakesTheKeysAfterATabElsewhere) {
    // Tab gave the kestrins window's room field the keys before the tile
    // opened; the answer field then takes the words typed after "Add" unclicked.
    start();
    ASSERT_FALSE(HasFailure());
    open_from_window(8, "desk"); // notes
    ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Notes wants to run here"); })) << log();
    allow();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return started_room("notes") == "desk"; })) << log();
    add(0, 0, "typed straight in", false);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(wait_for([&] { return room_holding("notes", "typed straight in") == "desk"; })) << log();
}

TEST_F(KestrinRoomsWindowTest, TwoBoardsInTheRoomTeamSeeEachOthersCards) {
    start();
    ASSERT_FALSE(HasFailure());
    open_from_window(2, "team"); // activity, agents, board
    ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Board wants to run here"); })) << log();
    allow();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return started_room("board") == "team"; })) << log();
    // The second one opens beside the first, in the same room, and runs at once.
    open_from_window(2, "team");
    std::vector<RoomsSpot> adds;
    std::optional<Png> before;
    ASSERT_TRUE(wait_for([&] {
        before = picture("kestrin-rooms-two-boards.png");
        adds = before ? colour_patches(*before, kRoomsKestrinAccent, 200) : std::vector<RoomsSpot>{};
        return adds.size() == 2;
    })) << adds.size() << " boards drawn\n" << log();
    // Each "Add" is 80 of the canvas's points wide, 100 in from its right edge and 12 down.
    const auto canvas_of = [&](const RoomsSpot& add) {
        const double k = (add.x1 - add.x0 + 1) / 80.0;
        // Below the toolbar, where the cards are.
        return std::array<int, 4>{canvas_left(*before, add), int(add.y0 + 36 * k), int(add.x0 + 100 * k),
                                  int(add.y0 + 328 * k)};
    };
    // The one opened last has the keyboard, so its question gets the words; the other only watches.
    std::ranges::sort(adds, {}, &RoomsSpot::x0);
    const auto second = canvas_of(adds[0]), first = canvas_of(adds[1]);
    const RoomsSpot writer = adds[1];
    add(writer.x0, writer.x1 + 1, "ship it");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return room_holding("board", "ship it") == "team"; })) << log();
    std::optional<Png> after;
    EXPECT_TRUE(wait_for([&] {
        after = picture("kestrin-rooms-card-shared.png");
        return after && changed_in(*before, *after, second[0], second[1], second[2], second[3]) > 150;
    })) << "the other board shows the card\n" << log();
    if (after) {
        EXPECT_GT(changed_in(*before, *after, first[0], first[1], first[2], first[3]), 150);
    }
    EXPECT_TRUE(warnings_and_errors(log()).empty()) << log();
}

// The permission card answered by keys alone. Its focus starts on "not now",
// which Esc, Return and Space also take; Return or Space on the card that
// follows shows it again; Tab and the arrows move the focus, wrapping, and
// Return on "allow" starts the board.
TEST_F(KestrinRoomsWindowTest, ThePermissionCardIsAnsweredByTheKeyboardAlone) {
    start();
    ASSERT_FALSE(HasFailure());
    open_from_window(2); // activity, agents, board
    ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Board wants to run here"); })) << log();
    const std::string not_now = "board's permission card: not now", again = "board shows what it asks for again";
    const struct {
        std::vector<const char*> keys;
        std::string line;
        int times;
    } steps[] = {
        {{"Escape"}, not_now, 1},
        {{"Return"}, again, 1},
        {{"Return"}, not_now, 2},
        {{"space"}, again, 2},
        {{"Tab", "Tab", "space"}, not_now, 3}, // round and back to "not now"
        {{"Return"}, again, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        for (const char* k : step.keys) key(k);
        ASSERT_TRUE(wait_for([&] { return count(step.line) == step.times; })) << log();
    }
    // "allow" takes a key only once armed, as it takes a click: Return until it is.
    for (const char* k : {"Right", "Left", "Down"}) key(k);
    EXPECT_TRUE(wait_for([&] {
        if (count("board's permission card: allow") == 0) key("Return");
        return started_room("board") != "";
    })) << log();
    EXPECT_EQ(count("board's permission card: allow"), 1) << log();
    EXPECT_EQ(count(not_now), 3) << "no key was taken twice";
    EXPECT_TRUE(warnings_and_errors(log()).empty()) << log();
}

TEST_F(KestrinRoomsWindowTest, ABoardOverTheRunningLimitSaysWhyAndRunsOnceASlotIsFree) {
    std::ofstream(config_dir() / "config.toml", std::ios::app) << "[kestrins]\nmax_running = 1\n";
    const std::string waits = "waits: paused — too many kestrins running; close one or minimize it";
    start();
    ASSERT_FALSE(HasFailure());
    open_from_window(2, "one"); // board
    ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Board wants to run here"); })) << log();
    allow();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return started_room("board") == "one"; })) << log();
    // A second board, in a room of its own and allowed already, waits for the one slot and says why in its tile.
    open_from_window(2, "two");
    ASSERT_TRUE(wait_for([&] { return count(waits) == 1; })) << log();
    (void)settled_picture("kestrin-waiting.png");
    // Zoomed, it is the one shown: the other gives its slot back, and it runs.
    key("ctrl+shift+Return");
    EXPECT_TRUE(wait_for([&] { return logged("kestrins :: board has a running slot now"); })) << log();
    // Both come back after a restart: one runs, the other waits and says why.
    app.stop();
    start();
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(wait_for([&] { return count(waits) == 1; })) << log();
    (void)settled_picture("kestrin-waiting-restored.png");
    EXPECT_TRUE(warnings_and_errors(log()).empty()) << log();
}

// Ten tiles at 800 × 560, one kestrin running and eight Notes waiting: a
// waiting tile too narrow for its sentence says one word on one line (where
// the sentence ran a letter a line down the tile), and the sentence shows
// when the pointer rests on it.
TEST_F(KestrinRoomsWindowTest, ANarrowWaitingTileSaysAWordAndTheSentenceOnHover) {
    std::ofstream(config_dir() / "config.toml", std::ios::app) << "[kestrins]\nmax_running = 1\n";
    const std::string waits = "kestrins :: notes waits: paused";
    start();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(run("xdotool windowsize --sync " + window + " 800 560"), 0);
    open_from_window(8); // notes
    ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Notes wants to run here"); })) << log();
    allow();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return !started_room("notes").empty(); })) << log();
    const std::string room = started_room("notes");
    for (int waiting = 1; waiting <= 8; ++waiting) {
        open_from_window(8, room);
        ASSERT_TRUE(wait_for([&] { return count(waits) == waiting; })) << waiting << " waiting\n" << log();
    }
    run("xdotool mousemove 1919 1079");
    // The waiting tiles' canvases are black (none has drawn); in each, the rows holding anything else.
    const auto is_black = [](const Png& png, int x, int y) {
        const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
    };
    struct Strip {
        int x0, x1, y0 = 1 << 30, y1 = -1;
    };
    std::vector<Strip> strips;
    std::optional<Png> before;
    ASSERT_TRUE(wait_for([&] {
        before = settled_picture("kestrin-waiting-narrow.png");
        strips.clear();
        const int probe = before ? before->height / 3 : 0;
        for (int x = 0; before && x < before->width; ++x) {
            if (!is_black(*before, x, probe) || !is_black(*before, x, probe + 100)) continue;
            // Words drawn across a canvas cut its black columns, never by 14 pixels.
            if (!strips.empty() && x - strips.back().x1 <= 14) strips.back().x1 = x;
            else strips.push_back({x, x});
        }
        std::erase_if(strips, [](const Strip& s) { return s.x1 - s.x0 < 6; });
        return strips.size() == 8;
    })) << strips.size() << " black canvases\n" << log();
    for (Strip& s : strips)
        for (int y = 40; y < before->height - 200; ++y)
            for (int x = s.x0; x <= s.x1; ++x)
                if (!is_black(*before, x, y) && is_black(*before, s.x0, y) && is_black(*before, s.x1, y)) {
                    s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y);
                    break;
                }
    for (std::size_t i = 0; i < strips.size(); ++i) {
        EXPECT_GE(strips[i].y1, strips[i].y0) << "tile " << i << " says something";
        EXPECT_LE(strips[i].y1 - strips[i].y0, 20) << "tile " << i << " says it on one line";
    }
    const Strip& last = strips.back();
    const int mid_y = (last.y0 + last.y1) / 2;
    run("xdotool mousemove --window " + window + " " + std::to_string((last.x0 + last.x1) / 2) + " " +
        std::to_string(mid_y));
    EXPECT_TRUE(wait_for([&] {
        const auto after = picture("kestrin-waiting-narrow-hover.png");
        // The sentence, wider than any tile, beside the pointer.
        return after && changed_in(*before, *after, 0, mid_y - 40, after->width, mid_y + 60) > 400;
    })) << log();
    EXPECT_TRUE(warnings_and_errors(log()).empty()) << log();
}

// The first ink, a pen mark's colour.
constexpr int kWhiteboardInk[] = {230, 232, 237};

TEST_F(KestrinRoomsWindowTest, AWhiteboardPenMarkStaysOnScreenAndInItsRoomWhenAToolIsPicked) {
    start();
    ASSERT_FALSE(HasFailure());
    open_from_window(16); // the last of the seventeen
    ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Whiteboard wants to run here"); })) << log();
    allow();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return !started_room("whiteboard").empty(); })) << log();
    // "Pen", the tool picked, is the accent's largest patch (the green ink's swatch is
    // smaller): 56 of the canvas's 720 wide, 12 in and 9 down.
    const auto tool_button = [](const Png& png) {
        const auto patches = colour_patches(png, kRoomsKestrinAccent, 200);
        const auto largest = std::ranges::max_element(patches, {}, &RoomsSpot::count);
        return largest != patches.end() && largest->x1 - largest->x0 > 30 ? *largest : RoomsSpot{};
    };
    RoomsSpot pen;
    ASSERT_TRUE(wait_for([&] {
        const auto seen = picture("whiteboard-opened.png");
        pen = seen ? tool_button(*seen) : RoomsSpot{};
        return pen.count > 0;
    })) << log();
    const double k = (pen.x1 - pen.x0 + 1) / 56.0;
    const auto at = [&](double x, double y) { return std::pair(int(pen.x0 + (x - 12) * k), int(pen.y0 + (y - 9) * k)); };
    const auto [from_x, from_y] = at(200, 200);
    run("xdotool mousemove --window " + window + " " + std::to_string(from_x) + " " + std::to_string(from_y));
    std::this_thread::sleep_for(200ms);
    run("xdotool mousedown 1");
    for (int step = 1; step <= 12; ++step) {
        std::this_thread::sleep_for(60ms);
        const auto [x, y] = at(200 + step * 20, 200 + (step % 3) * 15);
        run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y));
    }
    std::this_thread::sleep_for(150ms);
    run("xdotool mouseup 1");
    const std::string room = started_room("whiteboard");
    ASSERT_TRUE(wait_for([&] { return room_holding("whiteboard", R"(pen\")") == room; })) << log();

    // The board's mark, counted below the toolbar, where no text is.
    const auto [board_x0, board_y0] = at(0, 52);
    const auto [board_x1, board_y1] = at(720, 420);
    const auto ink = [&](const Png& png) {
        return rooms_colour_spot(png, kWhiteboardInk, board_x0, board_x1, board_y0, board_y1).count;
    };
    int drawn = 0;
    ASSERT_TRUE(wait_for([&] {
        const auto seen = picture("whiteboard-pen-mark.png");
        drawn = seen ? ink(*seen) : 0;
        return drawn > 150;
    })) << drawn << " pixels of the mark\n" << log();
    // "Line" picked: the accent moves to it, and the mark stays as it was.
    const auto [line_x, line_y] = at(74 + 28, 24);
    click_window_at(window, line_x, line_y);
    std::optional<Png> after;
    ASSERT_TRUE(wait_for([&] {
        after = picture("whiteboard-line-picked.png");
        return after && tool_button(*after).x0 > pen.x1;
    })) << log();
    EXPECT_GT(ink(*after), drawn * 9 / 10);
    EXPECT_TRUE(warnings_and_errors(log()).empty()) << log();
}

TEST_F(KestrinRoomsWindowTest, ABuiltInIsDrawnAtItsTextSizeInADeckTileAndLaysOutAgainWhenTheWindowGrows) {
    allowed_notes_at_1100();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return !started_room("notes").empty(); })) << log();

    // "Add" is 80 of the canvas's pixels wide, 20 in from its right edge. The
    // tile beside the shell is narrower than the manifest's 720 but wider than
    // the least canvas, so the canvas takes its size, one pixel a point.
    std::optional<Png> seen;
    RoomsSpot first;
    ASSERT_TRUE(wait_for([&] {
        seen = picture("kestrin-canvas-1100x720.png");
        first = seen ? rooms_colour_spot(*seen, kRoomsKestrinAccent, seen->width / 2) : RoomsSpot{};
        return first.count > 200 && std::abs(first.x1 - first.x0 + 1 - 80) <= 1;
    })) << first.x1 - first.x0 + 1 << " wide\n" << log();
    const double on_screen = canvas_right(*seen, first) - canvas_left(*seen, first);
    ASSERT_LT(on_screen, 720) << "the tile is narrower than the manifest's canvas";
    EXPECT_NEAR(canvas_right(*seen, first) - (first.x1 + 1), 20, 2) << "laid out for the tile's width";

    // A larger window, a larger tile: the canvas takes the tile's size, so
    // "Add" stays 80 wide and moves with the tile's right edge.
    ASSERT_EQ(run("xdotool windowsize --sync " + window + " 1600 1000"), 0);
    RoomsSpot grown;
    EXPECT_TRUE(wait_for([&] {
        seen = picture("kestrin-canvas-1600x1000.png");
        grown = seen ? rooms_colour_spot(*seen, kRoomsKestrinAccent, seen->width / 2) : RoomsSpot{};
        // Until the picture of the new size replaces the old one, stretched over the tile.
        return grown.count > 200 && grown.x0 > first.x0 + 200 && std::abs(grown.x1 - grown.x0 + 1 - 80) <= 1;
    })) << "\"Add\" went from x " << first.x0 << " to " << grown.x0 << ", " << grown.x1 - grown.x0 + 1 << " wide\n"
        << log();
    EXPECT_NEAR(grown.x1 - grown.x0 + 1, 80, 1) << "one canvas pixel a point";
    EXPECT_NEAR(grown.y1 - grown.y0 + 1, 30, 1);
    ASSERT_TRUE(seen);
    EXPECT_NEAR(canvas_right(*seen, grown) - (grown.x1 + 1), 20, 2) << "laid out for the new width";
    EXPECT_TRUE(warnings_and_errors(log()).empty()) << log();
}

// Dev tools' field takes what is typed into it, what Ctrl+Shift+V pastes
// and what Ctrl+V pastes, and its question goes once answered. Each answer is
// JSON to lay out: good JSON brings the "Copy" button under the answer (a
// patch of the kestrin's accent below "Lay out"); bad JSON takes it away.
class DevToolsFieldTest : public KestrinRoomsWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DevToolsFieldTest, TakesTypingAndBothPastes) {
    const bool zoomed = GetParam();
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    start();
    ASSERT_FALSE(HasFailure());
    open_from_window(4); // activity, agents, board, countdown, devtools
    ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Dev tools wants to run here"); })) << log();
    allow();
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return !started_room("devtools").empty(); })) << log();
    if (zoomed) key("ctrl+shift+Return");
    // "Lay out", picked, is drawn in the kestrin's accent, 42 of the canvas's
    // points under the field, which is 34 high.
    // Until the picture at the tile's size comes, an earlier one is stretched
    // over the tile: the button is taken once two pictures agree on it.
    RoomsSpot lay_out, before;
    ASSERT_TRUE(wait_for([&] {
        const auto seen = picture("devtools-opened.png");
        // The rows of the accent at least 40 wide: the button's, not the
        // picked tab's underline.
        RoomsSpot button;
        for (int y = 0; seen && y < seen->height; ++y) {
            const RoomsSpot row =
                rooms_colour_spot(*seen, kRoomsKestrinAccent, zoomed ? 0 : seen->width / 2, 1 << 30, y, y + 1);
            if (row.count < 40) continue;
            button.count += row.count;
            button.x0 = std::min(button.x0, row.x0), button.x1 = std::max(button.x1, row.x1);
            button.y0 = std::min(button.y0, y), button.y1 = std::max(button.y1, y);
        }
        before = std::exchange(lay_out, button);
        const int high = lay_out.y1 - lay_out.y0 + 1;
        return lay_out.count > 0 && high >= 20 && high <= 31 && lay_out.x0 == before.x0 && lay_out.y0 == before.y0 &&
               lay_out.x1 == before.x1 && lay_out.y1 == before.y1;
    })) << log();
    const double k = (lay_out.y1 - lay_out.y0 + 1) / 30.0;
    const int field_x = lay_out.x0 + int(40 * k), field_y = lay_out.y0 - int(25 * k);
    const auto copy_shown = [&](const std::string& keep) {
        const auto seen = picture(keep);
        if (!seen) return false;
        return std::ranges::any_of(colour_patches(*seen, kRoomsKestrinAccent, 200),
                                   [&](const RoomsSpot& p) { return p.y0 > lay_out.y1 + 60; });
    };
    EXPECT_FALSE(copy_shown("devtools-empty.png")) << "nothing to copy yet";
    // xclip holds the clipboard until another program takes it; it may take it
    // a moment after it returns.
    const auto clipboard = [&](const std::string& text) {
        std::ofstream(home / "clipboard") << text;
        ASSERT_EQ(run("xclip -selection clipboard -i " + (home / "clipboard").string()), 0);
        ASSERT_TRUE(wait_for([&] { return run_out("xclip -selection clipboard -o") == text; })) << "the clipboard holds " << text;
    };
    // The field asks its question in the tile's prompt, which takes the keys;
    // what the field held is there, taken away first. Each step waits for the
    // log to say the answer holds what it was given, so Enter answers with it.
    const auto holds = [&](std::size_t from) -> std::optional<std::size_t> {
        static const std::regex said("answer holds ([0-9]+) characters");
        const std::string text = log();
        std::optional<std::size_t> last;
        if (from > text.size()) return last;
        for (auto it = std::sregex_iterator(text.begin() + std::ptrdiff_t(from), text.end(), said);
             it != std::sregex_iterator(); ++it)
            last = std::stoul((*it)[1].str());
        return last;
    };
    const auto answer = [&](const std::function<void()>& fill, std::size_t length) {
        const std::size_t from = log().size();
        click_window_at(window, field_x, field_y);
        ASSERT_TRUE(wait_for([&] { return log().find("question has the keys", from) != std::string::npos; })) << log();
        key("--repeat 20 BackSpace");
        ASSERT_TRUE(wait_for([&] { return holds(from) == 0U; })) << "the field emptied\n" << log();
        fill();
        ASSERT_TRUE(wait_for([&] { return holds(from) == length; })) << length << " characters came in\n" << log();
        key("Return");
    };

    // Each good answer follows a bad one: only what came into the field brings "Copy" back.
    const auto bad = [&](const std::string& keep) {
        answer([&] { type("x"); }, 1);
        EXPECT_TRUE(wait_for([&] { return !copy_shown(keep); })) << "no answer to copy after bad JSON\n" << log();
    };
    answer([&] { type("{\"typed\": 1}"); }, 12);
    EXPECT_TRUE(wait_for([&] { return copy_shown("devtools-typed.png"); })) << "typed JSON laid out\n" << log();
    bad("devtools-bad.png");
    clipboard("[1, 2]");
    // The chord comes while the program is held, as on a loaded machine: its
    // press and release reach the window in one burst.
    answer([&] {
        focus();
        ASSERT_EQ(run("kill -STOP " + std::to_string(app.pid)), 0);
        run("xdotool key ctrl+shift+v");
        ASSERT_EQ(run("kill -CONT " + std::to_string(app.pid)), 0);
    }, 6);
    EXPECT_TRUE(wait_for([&] { return copy_shown("devtools-shift-pasted.png"); }))
        << "JSON pasted with Ctrl+Shift+V laid out\n" << log();
    bad("devtools-bad-again.png");
    // An owner that takes longer than a second to answer still pastes
    // (SDL's own reader gave up after one, and a loaded machine's xclip can
    // take that long).
    std::ofstream(home / "clipboard") << "[3]";
    const std::string owner = run_out("sh -c 'xclip -selection clipboard -quiet -i " + (home / "clipboard").string() +
                                      " > /dev/null 2>&1 & echo $!'");
    ASSERT_FALSE(owner.empty());
    ASSERT_TRUE(wait_for([&] { return run_out("xclip -selection clipboard -o") == "[3]"; })) << "the clipboard holds [3]";
    answer([&] {
        ASSERT_EQ(run("sh -c 'kill -STOP " + owner + "; (sleep 1.5; kill -CONT " + owner + ") &'"), 0);
        key("ctrl+v");
    }, 3);
    run("kill " + owner);
    EXPECT_TRUE(wait_for([&] { return copy_shown("devtools-pasted.png"); })) << "JSON pasted with Ctrl+V laid out\n" << log();
    // Five lines come into the one line joined by blanks, and the bar says so.
    bad("devtools-bad-lines.png");
    clipboard("[1,\n2,\r\n3,\n4,\n5]");
    std::size_t from = log().size();
    // Ctrl held down a frame or more before V, then V pressed and Ctrl let go
    // before V in one burst (the program held), as a loaded machine delivers them.
    answer([&] {
        focus();
        run("xdotool keydown ctrl");
        ASSERT_TRUE(picture("devtools-ctrl-down.png")) << "a frame with Ctrl down";
        ASSERT_EQ(run("kill -STOP " + std::to_string(app.pid)), 0);
        run("xdotool keydown v keyup ctrl keyup v");
        ASSERT_EQ(run("kill -CONT " + std::to_string(app.pid)), 0);
    }, 15);
    EXPECT_NE(log().find("(5 lines pasted as one, joined by spaces)", from), std::string::npos) << log();
    EXPECT_TRUE(wait_for([&] { return copy_shown("devtools-lines.png"); })) << "five lines pasted and laid out\n" << log();
    // Long JSON, up to a megabyte, comes in whole and is laid out whole (a
    // kestrin that read only its head would find a text without its end), the
    // terminal's chord pressed while the program is held (its press and
    // release in one burst).
    for (const std::size_t bytes : {std::size_t{69'972}, std::size_t{999'600}}) {
        SCOPED_TRACE(bytes);
        bad("devtools-bad-before-" + std::to_string(bytes) + ".png");
        std::string json = "[";
        while (json.size() + 64 < bytes) json += "\"" + std::string(60, 'j') + "\",";
        json.append(bytes - json.size() - 2, ' ').append("0]");
        clipboard(json);
        answer([&] {
            focus();
            ASSERT_EQ(run("kill -STOP " + std::to_string(app.pid)), 0);
            run("xdotool key ctrl+shift+v");
            ASSERT_EQ(run("kill -CONT " + std::to_string(app.pid)), 0);
        }, bytes);
        EXPECT_TRUE(wait_for([&] { return copy_shown("devtools-" + std::to_string(bytes) + ".png"); }))
            << bytes << " bytes of JSON laid out\n" << log();
    }
    // A paste that would take the answer past what it holds brings nothing and says why.
    clipboard(std::string(1024 * 1024 + 1, '7'));
    from = log().size();
    click_window_at(window, field_x, field_y);
    ASSERT_TRUE(wait_for([&] { return log().find("question has the keys", from) != std::string::npos; })) << log();
    key("ctrl+shift+v");
    EXPECT_TRUE(wait_for([&] {
        return log().find("took a paste of 0 bytes (nothing pasted: an answer holds at most 1.0 MiB)", from) !=
               std::string::npos;
    })) << log();
    (void)picture("devtools-refused-paste.png");
    key("Escape");
    EXPECT_TRUE(warnings_and_errors(log()).empty()) << log();
}

INSTANTIATE_TEST_SUITE_P(InTheDeckAndZoomed, DevToolsFieldTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Zoomed" : "InTheDeck"; });

// Seven shells and the Keys kestrin side by side, the tabs in their sidebar:
// in Keys' narrow tile its permission card's buttons stand on screen, one
// under the other ("allow", then "not now", in the accent, the card's lowest
// rows of it), and "allow" starts it.
TEST_F(KestrinRoomsWindowTest, InADeckOfEightTheKeysCardsButtonsAreOnScreen) {
    start();
    ASSERT_FALSE(HasFailure());
    for (std::size_t shells = 3; shells <= 8; ++shells) {
        key("ctrl+shift+t");
        ASSERT_TRUE(wait_for([&] { return children().size() == shells; })) << children().size();
    }
    open_from_window(6); // activity, agents, board, countdown, devtools, habits, keys
    ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Keys wants to run here"); })) << log();
    run("xdotool mousemove 1919 1079");
    std::this_thread::sleep_for(1200ms);
    // The last tile's body, inside its frame, above the deck's foot.
    const auto seen = picture("kestrin-keys-card-8-tiles.png");
    ASSERT_TRUE(seen);
    const int x0 = seen->width - 90, x1 = seen->width - 22, bottom = seen->height - int(kCommandBar) - 16;
    std::vector<std::pair<int, int>> rows;  // runs of rows holding the accent
    for (int y = 30; y < bottom; ++y) {
        if (rooms_colour_spot(*seen, kRoomsNeon, x0, x1, y, y + 1, 90).count == 0) continue;
        if (!rows.empty() && rows.back().second == y - 1) rows.back().second = y;
        else rows.emplace_back(y, y);
    }
    // The focus's outline around "not now" is in the accent too, in lines a pixel or two high.
    std::erase_if(rows, [](const std::pair<int, int>& r) { return r.second - r.first < 3; });
    ASSERT_GE(rows.size(), 3U) << "the title, \"allow\" and \"not now\" in the accent";
    const auto allow = rows[rows.size() - 2];
    const RoomsSpot label = rooms_colour_spot(*seen, kRoomsNeon, x0, x1, allow.first, allow.second + 1, 90);
    EXPECT_GT(label.count, 10);
    click_window_at(window, label.mid_x(), label.mid_y());
    EXPECT_TRUE(wait_for([&] { return !started_room("keys").empty(); })) << "\"allow\" was pressed\n" << log();
}


// Eight Notes tiles side by side, the smallest the deck makes them at
// 1100 × 720: each draws its text at least 9 pixels high (its line under the
// title, from the top of its capitals to the foot of its descenders), and its
// "Add", which the tile is too narrow to show, is brought in by Shift and the
// wheel; its question then takes the words.
TEST_F(KestrinRoomsWindowTest, EightKestrinTilesInARowKeepTheirTextReadableAndTheirButtonsReachable) {
    allowed_notes_at_1100();
    ASSERT_FALSE(HasFailure());
    const auto starts = [&] {
        const std::string text = log();
        std::size_t n = 0;
        for (std::size_t at = text.find("kestrins :: starting notes in"); at != std::string::npos;
             at = text.find("kestrins :: starting notes in", at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(wait_for([&] { return starts() == 1; })) << log();
    // Opened in the first one's room, each a tile of its own; then the shell's tile closed.
    const std::string room = started_room("notes");
    for (std::size_t tiles = 2; tiles <= 8; ++tiles) {
        open_from_window(8, room);
        ASSERT_TRUE(wait_for([&] { return starts() == tiles; })) << tiles << " tiles\n" << log();
    }
    key("alt+1");
    std::this_thread::sleep_for(300ms);
    key("ctrl+shift+w");
    ASSERT_TRUE(wait_for([&] { return logged("close_tab :: idx=0 id=1 "); })) << log();
    run("xdotool mousemove 1919 1079");

    // Each tile's title, "Notes" in the kestrins' near-white text, under the tiles' frames:
    // the columns holding it, apart from the tab sidebar's titles on the left.
    const auto bright = [](const Png& png, int x, int y0, int y1) {
        RoomsSpot s;
        for (int y = y0; y < y1; ++y) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            if (p[0] < 150 || p[1] < 150 || p[2] < 150) continue;
            ++s.count;
            s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y);
        }
        return s;
    };
    struct Title {
        int x0, x1, y0, y1;
    };
    std::vector<Title> titles;
    std::optional<Png> seen;
    ASSERT_TRUE(wait_for([&] {
        seen = settled_picture("kestrin-eight-notes.png");
        titles.clear();
        if (!seen) return false;
        for (int x = 0; x < seen->width; ++x) {
            const RoomsSpot column = bright(*seen, x, 24, 64);
            if (column.count == 0) continue;
            if (!titles.empty() && x - titles.back().x1 <= 12) {
                Title& t = titles.back();
                t.x1 = x, t.y0 = std::min(t.y0, column.y0), t.y1 = std::max(t.y1, column.y1);
            } else {
                titles.push_back({x, x, column.y0, column.y1});
            }
        }
        if (titles.size() > 8) titles.erase(titles.begin(), titles.end() - 8);
        return titles.size() == 8;
    })) << titles.size() << " titles\n" << log();
    const int tile_width = (titles[7].x0 - titles[0].x0) / 7;
    ASSERT_LT(tile_width, 140) << "eight narrow tiles";
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const Title& t = titles[i];
        // The line under the title: the longest run of rows below it holding more
        // than the canvas's ground, over the tile's first 60 pixels of text.
        int run = 0, longest = 0;
        for (int y = t.y1 + 4; y < t.y1 + 90; ++y) {
            const RoomsSpot ground = rooms_colour_spot(*seen, kRoomsCanvasGround, t.x0, t.x0 + 60, y, y + 1, 30);
            run = ground.count < 60 ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_GE(longest, 9) << "tile " << i + 1 << ": its line of text is " << longest << " pixels high";
        EXPECT_GE(t.y1 - t.y0 + 1, 9) << "tile " << i + 1 << ": its title";
    }

    // The last tile: its "Add" is past its right edge until Shift and the wheel bring it in.
    const int x0 = titles[7].x0 - 20, x1 = std::min(seen->width, titles[7].x0 + tile_width);
    EXPECT_EQ(rooms_colour_spot(*seen, kRoomsKestrinAccent, x0, x1).count, 0) << "\"Add\" is out of view";
    run("xdotool mousemove --window " + window + " " + std::to_string(titles[7].x1) + " 300");
    std::this_thread::sleep_for(200ms);
    run("xdotool keydown shift click --repeat 8 --delay 60 5 keyup shift");
    ASSERT_TRUE(wait_for([&] {
        const auto now = picture("kestrin-eight-notes-scrolled.png");
        return now && rooms_colour_spot(*now, kRoomsKestrinAccent, x0, x1).count > 200;
    })) << "\"Add\" scrolled into view\n" << log();
    add(x0, x1, "on the eighth tile", false);
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(wait_for([&] { return room_holding("notes", "on the eighth tile") == room; })) << log();
    (void)picture("kestrin-eight-notes-noted.png");
    EXPECT_TRUE(warnings_and_errors(log()).empty()) << log();
}

} // namespace
