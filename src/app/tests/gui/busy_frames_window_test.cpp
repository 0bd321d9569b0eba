// Frames of the real program while it is busy, with the side panels shown,
// read from its frame log: each typed key gets a frame that redraws the rows
// it changed and not the panels, and once a flood of output stops, the screen
// shows the terminal's last output as a whole fresh frame draws it.

#include "frame_log.hpp"
#include "live_window.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tallowin::gui_test {
namespace {

class BusyFramesTest : public LiveShellTest {
protected:
    void SetUp() override { WindowTest::SetUp(); }
    // The side panels shown and open (or folded on their rails), and no command bar.
    void start(const std::string& more_settings = "", bool panels = true) {
        std::ofstream(config_dir() / "config.toml")
            << "[app]\nonboarded = true\ncommand_bar = false\n"
            << (panels ? "agents_collapsed = false\ndock_collapsed = false\n" : "agents_collapsed = true\ndock_collapsed = true\n")
            << more_settings;
        start_shell({"TALLOWIN_LOG=info,tallowin::frames=trace"}, 1);
        ASSERT_TRUE(wait_for([&] { return log().find("frame :: the start has settled") != std::string::npos; }))
            << "the start never settled: " << log();
        focus();
    }
    std::string log() { return read_text(home / "log"); }
    std::vector<FrameLine> frames() { return frames_in(log()); }
    // Until no frame has drawn anything for half a second (the meters draw once a second).
    bool frames_stop() {
        return wait_for([&] {
            const std::size_t now = drawn_after(frames(), 0).size();
            std::this_thread::sleep_for(500ms);
            return drawn_after(frames(), 0).size() == now;
        });
    }
    void flood_and_compare(const std::string& command, const std::string& name, bool panels = true);
    static std::vector<FrameLine> drawn_after(const std::vector<FrameLine>& all, std::size_t from) {
        std::vector<FrameLine> out;
        for (std::size_t i = from; i < all.size(); ++i)
            if (all[i].width * all[i].height > 0) out.push_back(all[i]);
        return out;
    }
};

TEST_F(BusyFramesTest, EachTypedKeyIsDrawnInAFrameThatRedrawsItsRowsAlone) {
    ASSERT_NO_FATAL_FAILURE(start());
    type(": ");
    ASSERT_TRUE(frames_stop());
    const std::size_t start = frames().size();
    const std::string letters = "abcdefghijklmnopqrst";
    for (const char letter : letters) {
        const std::size_t before = frames().size();
        run(std::string("xdotool key ") + letter);
        // The key's echo is drawn before the next key is sent.
        ASSERT_TRUE(wait_for([&] { return !drawn_after(frames(), before).empty(); }))
            << "no frame drew the key " << letter << ":\n" << listed(frames());
    }
    ASSERT_TRUE(frames_stop());
    std::vector<FrameLine> drawn = drawn_after(frames(), start);
    ASSERT_GE(drawn.size(), letters.size()) << listed(drawn);
    // A key changes its row and the cursor's: a sliver of the 1100x720 window,
    // where a whole tile or a panel would be a third of it. A meters sample
    // landing in a key's frame widens that one, so the middle frame is weighed.
    std::ranges::sort(drawn, {}, [](const FrameLine& f) { return f.width * f.height; });
    const FrameLine& middle = drawn[drawn.size() / 2];
    EXPECT_LT(middle.width * middle.height, 1100 * 720 / 20) << listed(drawn);

    // Typed at the display's pace, about sixty keys a second.
    const std::size_t fast = frames().size();
    run("xdotool type --delay 16 " + std::string(60, 'x'));
    ASSERT_TRUE(frames_stop());
    const std::vector<FrameLine> typed = drawn_after(frames(), fast);
    ASSERT_GE(typed.size(), 2u) << listed(typed);
    const double seconds = typed.back().at - typed.front().at;
    std::printf("typing: %zu drawn frames for 60 keys in %.2f s, %.1f a second\n", typed.size(), seconds,
                static_cast<double>(typed.size() - 1) / std::max(seconds, 1e-3));
}

// Floods the terminal with `command`'s output and checks that the screen, once
// it stops, is what a fresh frame draws; prints how long after the output's end
// that screen came.
void BusyFramesTest::flood_and_compare(const std::string& command, const std::string& name, bool panels) {
    ASSERT_EQ(run("command -v xwd"), 0) << "xwd is not installed (scripts/setup installs it)";
    // Without the meters, nothing but the terminal changes the picture.
    ASSERT_NO_FATAL_FAILURE(start("metrics_panel = false\n", panels));
    const fs::path done = home / "flood-done";
    // `date` runs once the whole flood is in the pseudo-terminal: the output ends with its prompt.
    type(command + "; date +%s.%N > " + done.string());
    key("Return");
    ASSERT_TRUE(wait_for([&] { return !read_text(done).empty(); })) << log();
    ASSERT_TRUE(frames_stop());
    // Read from the X server first: the picture the program is asked for is drawn afresh.
    const std::optional<Png> screen = screen_picture(window, home / "screen.xwd", name + "-shown.png");
    const std::optional<Png> drawn = picture(name + "-drawn.png");
    ASSERT_TRUE(screen && drawn);
    ASSERT_EQ(screen->width, drawn->width);
    ASSERT_EQ(screen->height, drawn->height);
    int differ = 0;
    for (std::size_t i = 0; i + 3 < screen->rgba.size(); i += 4)
        differ += screen->rgba[i] != drawn->rgba[i] || screen->rgba[i + 1] != drawn->rgba[i + 1] ||
                  screen->rgba[i + 2] != drawn->rgba[i + 2];
    EXPECT_EQ(differ, 0) << "the screen kept rows of the flood that its last frame no longer draws";

    // How long after the output ended (its prompt follows `date` at once) the
    // frame that shows it came: measured, not held to a figure under load.
    const double ended = std::fmod(std::stod(read_text(done)), 86400.0);
    const std::vector<FrameLine> drawn_frames = drawn_after(frames(), 0);
    const auto shown = std::ranges::find_if(drawn_frames, [&](const FrameLine& f) { return f.at >= ended; });
    ASSERT_NE(shown, drawn_frames.end()) << "no frame drew the flood's end: " << listed(drawn_frames);
    std::printf("the last screen of the flood was drawn %.1f ms after its output ended\n", (shown->at - ended) * 1000);
}

TEST_F(BusyFramesTest, AfterAFloodTheScreenShowsTheTerminalsLastOutputWhole) {
    flood_and_compare("seq 1 400000", "flood");
}

// Wide characters, emoji and marked letters, written in their own pass.
TEST_F(BusyFramesTest, AfterAFloodOfWideAndMarkedTextTheScreenShowsItWhole) {
    // 中文 é😀ab, numbered so that each row differs; octal escapes, which every printf reads.
    flood_and_compare(
        R"sh(yes "$(printf "\344\270\255\346\226\207 e\314\201\360\237\230\200ab")" | head -n 100000 | cat -n)sh",
        "wide-flood");
}

// With the panels folded the tile fills most of the window: the flood's
// frames draw and show the grid's region rather than the whole window, and
// the screen still ends as a fresh frame draws it.
TEST_F(BusyFramesTest, AFloodInATileThatFillsMostOfTheWindowIsDrawnAsTheTile) {
    // Lines of random letters wider than the grid: every row changes all across.
    ASSERT_NO_FATAL_FAILURE(flood_and_compare("head -c 3000000 /dev/urandom | base64 -w 200", "filled-flood", false));
    const std::vector<FrameLine> drawn = drawn_after(frames(), 0);
    ASSERT_FALSE(drawn.empty());
    // The first frame is drawn whole.
    const int whole = drawn.front().width * drawn.front().height;
    const auto most_but_not_all = [&](const FrameLine& f) {
        const int area = f.width * f.height;
        return area > whole * 6 / 10 && area < whole;
    };
    EXPECT_TRUE(std::ranges::any_of(drawn, most_but_not_all))
        << "no frame of the flood drew the tile's region alone:\n" << listed(drawn);
}

// A program that floods, then asks where the cursor is and waits for the
// answer, as full-screen programs do: the answer reaches it.
TEST_F(BusyFramesTest, AQueryAfterAFloodIsAnswered) {
    ASSERT_NO_FATAL_FAILURE(start());
    const fs::path answer = home / "answer";
    // The cursor goes home first, so the answer is known: row 1, column 1.
    type("seq 1 200000; stty -icanon -echo min 1; printf \"\\033[H\\033[6n\"; head -c 6 | od -An -c > " +
         answer.string() + "; stty sane");
    key("Return");
    const auto answered = [&] {
        std::string text = read_text(answer);
        std::erase_if(text, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
        return text;
    };
    EXPECT_TRUE(wait_for([&] { return answered() == "033[1;1R"; })) << "the program got: " << answered();
}

} // namespace
} // namespace tallowin::gui_test
