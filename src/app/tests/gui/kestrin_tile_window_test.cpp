// A kestrin opened with --kestrin in the real window: its tile asks once
// before it runs, and once allowed the kestrin's canvas is drawn in the tile,
// a press and a key reach it, and the grant is kept for the next start.

#include "kestrin-runtime/engine/module_cache.hpp"
#include "live_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace tallowin::gui_test;
using namespace std::chrono_literals;

namespace {

struct KestrinTileFound {
    int count = 0;
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

struct KestrinTileArea {
    int x0 = 0, y0 = 0, x1 = 1 << 30, y1 = 1 << 30;
};

KestrinTileFound kestrin_tile_pixels(const Png& png, int r, int g, int b, KestrinTileArea area = {}, int within = 90) {
    KestrinTileFound f;
    for (int y = std::max(0, area.y0); y < std::min(png.height, area.y1); ++y)
        for (int x = std::max(0, area.x0); x < std::min(png.width, area.x1); ++x) {
            const std::uint8_t* p = &png.rgba[(static_cast<std::size_t>(y) * png.width + x) * 4];
            if (std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) > within) continue;
            ++f.count;
            f.x0 = std::min(f.x0, x), f.y0 = std::min(f.y0, y), f.x1 = std::max(f.x1, x), f.y1 = std::max(f.y1, y);
        }
    return f;
}

// The theme's accent (obrix neon) and the kestrin's one colour.
constexpr int kNeon[] = {0x4d, 0xdc, 0xdc};
constexpr int kHelloInk[] = {230, 26, 153};
constexpr int kPressedInk[] = {26, 204, 77};
constexpr int kKeyedInk[] = {26, 77, 230};

// The kestrin's tile is the right half of the deck; its frame, title and the
// face in its corner stay out of it.
KestrinTileArea card_area(const Png& png) {
    return {png.width / 2 + 130, int(kTopStrip) + 30, png.width - 150, png.height - int(kCommandBar) - 60};
}

class KestrinTileWindowTest : public WindowTest {
protected:
    fs::path shot;
    std::string window;

    std::optional<Png> picture(const std::string& keep) { return window_picture(shot, home / "log", keep); }
    bool log_has(const std::string& text) const { return read_text(home / "log").find(text) != std::string::npos; }

    // The test kestrin data/<name>_kestrin, built into a folder of the home,
    // with `fillers` more functions that lengthen its machine code.
    fs::path built_kestrin(const std::string& name, int fillers = 0) {
        const fs::path folder = home / name;
        fs::create_directories(folder);
        const fs::path data = fs::path(TALLOWIN_GUI_DATA) / (name + "_kestrin");
        fs::copy_file(data / "kestrin.json", folder / "kestrin.json");
        std::string text = read_text(data / (name + ".wat"));
        text.erase(text.find_last_of(')'));
        for (int i = 0; i < fillers; ++i)
            text += "(func (param i32) (result i32) (i32.add (i32.mul (local.get 0) (i32.const " + std::to_string(i) +
                    ")) (i32.load (i32.and (local.get 0) (i32.const 1020)))))\n";
        std::ofstream(folder / (name + ".wat")) << text << ")";
        EXPECT_EQ(std::system(("wat2wasm '" + (folder / (name + ".wat")).string() + "' -o '" +
                               (folder / (name + ".wasm")).string() + "'")
                                  .c_str()),
                  0)
            << "wat2wasm (Debian's wabt) builds the test kestrin";
        return folder;
    }

    // Clicks the left one of the lowest row of accent-coloured controls in
    // `area` once both are drawn in the accent: armed, they have stood still
    // long enough. The pointer stays away until then, so no hint covers them.
    void click_lowest_accent(const KestrinTileArea& area, const std::string& keep) {
        run("xdotool mousemove 1919 1079");
        std::this_thread::sleep_for(900ms);
        KestrinTileFound buttons;
        ASSERT_TRUE(wait_for([&] {
            const auto seen = picture(keep);
            if (!seen) return false;
            const KestrinTileFound accent = kestrin_tile_pixels(*seen, kNeon[0], kNeon[1], kNeon[2], area);
            if (accent.count == 0) return false;
            buttons = kestrin_tile_pixels(*seen, kNeon[0], kNeon[1], kNeon[2],
                                          {area.x0, accent.y1 - 14, area.x1, accent.y1 + 1});
            return buttons.count > 10 && buttons.x1 - buttons.x0 > 60;
        })) << "both buttons in the accent\n"
            << read_text(home / "log");
        click_window_at(window, buttons.x0 + 6, (buttons.y0 + buttons.y1) / 2);
    }
    void TearDown() override {
        run("xdotool mousemove 1919 1079");
        WindowTest::TearDown();
    }
};


TEST_F(KestrinTileWindowTest, AKestrinAsksOnceThenDrawsItsCanvas) {
    ASSERT_EQ(run("command -v xdotool"), 0) << "xdotool is not installed (scripts/setup installs it)";
    // Machine code long enough that the second start reads it into the pages it runs in.
    const fs::path folder = built_kestrin("hello", 5000);
    ASSERT_FALSE(HasFailure());

    shot = home / "shot.png";
    start(shot, {"--kestrin", folder.string()}, {"TALLOWIN_LOG=info,tallowin::kestrin::view=debug"});
    ASSERT_TRUE(wait_for([&] { return !(window = run_out("xdotool search --name '^tallowin$' | head -1")).empty(); }));
    ASSERT_TRUE(wait_for([&] { return log_has("shows its permission card: Hello wants to run here"); }))
        << read_text(home / "log");
    EXPECT_FALSE(log_has("kestrins :: starting hello"));

    // Past the 600 ms the card waits, "allow" is drawn in the accent like
    // "not now": the lowest accent row of the card holds both, "allow" first.
    // The kestrin's tile is the right half of the deck; its frame, title and
    // the face in its corner stay out of the area searched.
    const auto before = picture("kestrin_tile_card.png");
    ASSERT_TRUE(before);
    EXPECT_EQ(kestrin_tile_pixels(*before, kHelloInk[0], kHelloInk[1], kHelloInk[2]).count, 0) << "drawn before allowed";
    click_lowest_accent(card_area(*before), "kestrin_tile_card.png");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_for([&] { return log_has("kestrins :: starting hello in tile-"); })) << read_text(home / "log");

    // The canvas, scaled into the tile without distortion (240 × 160 is 3:2).
    std::optional<Png> drawn;
    KestrinTileFound ink;
    ASSERT_TRUE(wait_for([&] {
        drawn = picture("kestrin_tile_drawn.png");
        if (!drawn) return false;
        ink = kestrin_tile_pixels(*drawn, kHelloInk[0], kHelloInk[1], kHelloInk[2]);
        return ink.count > 240 * 160;
    })) << read_text(home / "log");
    const double w = ink.x1 - ink.x0 + 1, h = ink.y1 - ink.y0 + 1;
    EXPECT_NEAR(w / h, 1.5, 0.03);
    EXPECT_GT(ink.count, 0.97 * w * h) << "the canvas is one filled rectangle";

    // A press on the canvas and a key reach the kestrin, which shows each in its colour.
    const auto shows = [&](const int (&colour)[3], const char* keep) {
        return wait_for([&] {
            const auto now = picture(keep);
            return now && kestrin_tile_pixels(*now, colour[0], colour[1], colour[2]).count > 240 * 160;
        });
    };
    click_window_at(window, (ink.x0 + ink.x1) / 2, (ink.y0 + ink.y1) / 2);
    EXPECT_TRUE(shows(kPressedInk, "kestrin_tile_pressed.png")) << read_text(home / "log");
    run("xdotool windowfocus --sync " + window);
    run("xdotool key a");
    EXPECT_TRUE(shows(kKeyedInk, "kestrin_tile_keyed.png")) << read_text(home / "log");

    // The yes is kept for the next start.
    const fs::path grants = home / "data" / "tallowin" / "kestrins" / "grants.json";
    EXPECT_TRUE(wait_for([&] { return read_text(grants).find("\"slug\": \"hello\"") != std::string::npos; }))
        << read_text(grants);
    // The first start compiled the module and sealed its machine code in the cache.
    const fs::path cache = home / "data" / "tallowin" / "kestrins" / "cache";
    const auto sealed = [&] {
        std::vector<std::pair<std::string, fs::file_time_type>> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache, ec))
            if (e.path().extension() == ".cwasm") files.emplace_back(e.path().filename().string(), e.last_write_time());
        return files;
    };
    const auto written = sealed();
    ASSERT_EQ(written.size(), 1U) << read_text(home / "log");
    const std::string file = read_text(cache / written[0].first);
    const auto code = wasm::Module::saved_code_range({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
    ASSERT_TRUE(code);
    EXPECT_GE(code->second, kestrin_runtime::ModuleCache::kOwnPagesFrom);
    app.stop();
    start(shot, {"--kestrin", folder.string()}, {"TALLOWIN_LOG=info,tallowin::kestrin::view=debug"});
    EXPECT_TRUE(wait_for([&] { return log_has("kestrins :: starting hello in tile-"); })) << read_text(home / "log");
    EXPECT_FALSE(log_has("shows its permission card"));
    // The second runs that machine code from the file: it draws, and nothing is compiled or written again.
    EXPECT_TRUE(wait_for([&] {
        const auto now = picture("kestrin_tile_cached.png");
        return now && kestrin_tile_pixels(*now, kHelloInk[0], kHelloInk[1], kHelloInk[2]).count > 240 * 160;
    })) << read_text(home / "log");
    EXPECT_EQ(sealed(), written);
    EXPECT_TRUE(warnings_and_errors(read_text(home / "log")).empty()) << read_text(home / "log");
}


// The asker kestrin's colours: it got the tile list; its copy was done.
constexpr int kListedInk[] = {230, 153, 26};
constexpr int kCopiedInk[] = {26, 77, 230};

// A kestrin asks tallowin for the open tiles and has the list at once; then it
// asks to fill the clipboard, which waits for the person's yes on the tile.
TEST_F(KestrinTileWindowTest, AKestrinsHostCallsAreAnswered) {
    ASSERT_EQ(run("command -v xdotool"), 0) << "xdotool is not installed (scripts/setup installs it)";
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    // The suite's display is shared: an earlier test may have left text on its clipboard.
    ASSERT_EQ(run("sh -c 'printf \"\" | xclip -selection clipboard'"), 0);
    const fs::path folder = built_kestrin("asker");
    ASSERT_FALSE(HasFailure());
    shot = home / "shot.png";
    start(shot, {"--kestrin", folder.string()}, {"TALLOWIN_LOG=info,tallowin::kestrin::view=debug"});
    ASSERT_TRUE(wait_for([&] { return !(window = run_out("xdotool search --name '^tallowin$' | head -1")).empty(); }));
    ASSERT_TRUE(wait_for([&] { return log_has("shows its permission card: Asker wants to run here"); }))
        << read_text(home / "log");
    const auto card = picture("kestrin_calls_card.png");
    ASSERT_TRUE(card);
    click_lowest_accent(card_area(*card), "kestrin_calls_card.png");
    ASSERT_FALSE(HasFailure());

    const auto shows = [&](const int (&colour)[3], const char* keep) {
        return wait_for([&] {
            const auto now = picture(keep);
            return now && kestrin_tile_pixels(*now, colour[0], colour[1], colour[2]).count > 240 * 160;
        });
    };
    EXPECT_TRUE(shows(kListedInk, "kestrin_calls_listed.png")) << read_text(home / "log");
    EXPECT_TRUE(log_has("asked tallowin:tiles.list: answered")) << read_text(home / "log");
    ASSERT_TRUE(wait_for([&] { return log_has("asked tallowin:clipboard.write: put to the person"); }))
        << read_text(home / "log");
    EXPECT_EQ(run_out("xclip -o -selection clipboard 2>/dev/null"), "") << "nothing copied before the yes";

    // The band under the canvas: its text and its buttons in the accent,
    // "allow" first, left of the face in the tile's corner.
    const auto band = picture("kestrin_calls_band.png");
    ASSERT_TRUE(band);
    const KestrinTileFound canvas = kestrin_tile_pixels(*band, kListedInk[0], kListedInk[1], kListedInk[2]);
    ASSERT_GT(canvas.count, 240 * 160);
    click_lowest_accent({canvas.x0, canvas.y1 + 1, canvas.x1 - 100, canvas.y1 + 140}, "kestrin_calls_band.png");
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(shows(kCopiedInk, "kestrin_calls_copied.png")) << read_text(home / "log");
    EXPECT_TRUE(wait_for([&] { return run_out("xclip -o -selection clipboard 2>/dev/null") == "from asker"; }))
        << run_out("xclip -o -selection clipboard 2>/dev/null");
    EXPECT_TRUE(warnings_and_errors(read_text(home / "log")).empty()) << read_text(home / "log");
}

} // namespace
