// The Daemon's settings changed in the real program's settings window take
// effect in the running Daemon, without a restart: watching on its own, and
// the day's spending cap, whose refusal the talk box shows.

#include "app/tests/gui/face_pictures.hpp"
#include "app/tests/gui/live_window.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace tallowin::gui_test;
namespace ts = testing_support;

namespace {

// Where the settings window, centred in the 1100×720 window, has what these
// tests click: its "daemon" tab, and once its page is scrolled by three turns
// of the wheel, the "on its own" section; "save" at the bottom.
constexpr int kDaemonTabX = 344, kDaemonTabY = 151;
constexpr int kAmbientBoxX = 247, kAmbientBoxY = 402;
constexpr int kDailyCapX = 512, kDailyCapY = 446;
constexpr int kSaveX = 258, kSaveY = 628;
// The page unscrolled: "this computer" under "where it thinks".
constexpr int kThisComputerX = 248, kThisComputerY = 302;

class DaemonSettingsWindowTest : public LiveShellTest {
  protected:
    ts::HttpServer model;

    // The Daemon on a loopback model that prices like a paid one, its gate on
    // the same model, watching on its own off.
    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        model.set_handler([](const ts::RecordedRequest& r) {
            const std::string content = is_gate(r) ? R"({\"force\": true, \"reason\": \"asked\"})"
                                                   : R"({\"speak\": true, \"body\": \"Seen.\"})";
            return ts::Response::json(200, R"({"model":"claude-sonnet-4","message":{"role":"assistant","content":")" +
                                               content + R"("},"done":true,"prompt_eval_count":1,"eval_count":1})");
        });
        // Written by hand: comments, odd spacing and keys of the user's own in the tables a save writes into.
        std::ofstream(config_dir() / "config.toml")
            << "# mine\n[app]\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\nagents_panel = false\n"
               "my_app_note = \"mine\"\n\n"
               "[daemon]  # the Daemon\nenabled = true\nambient_enabled   = false   # quiet\nheartbeat_min = 0\n"
               "reflect_cadence_min = 0\nowner_note = \"mine\"\n\n"
               "[ai]\nprovider = \"ollama\"\nmodel = \"claude-sonnet-4\"\nollama_endpoint = \""
            << model.base_url()
            << "\"\n[ai.roles.gate]\nprovider = \"ollama\"\ntemperature_note = \"cold\"\n\n"
               "[machines]\nauto_update = true\nowner_note = \"mine\"\n";
        start_shell();
        ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("daemon observer ::") != std::string::npos; }))
            << read_text(home / "log");
    }
    void TearDown() override {
        run("xdotool mousemove 1919 1079");
        LiveShellTest::TearDown();
    }

    static bool is_gate(const ts::RecordedRequest& r) { return r.body.find("strict yes/no gate") != std::string::npos; }
    std::size_t gate_requests() const {
        const auto all = model.requests();
        return static_cast<std::size_t>(std::ranges::count_if(all, is_gate));
    }
    fs::path daemon_dir() const { return home / "data" / "tallowin" / "daemon"; }

    void click_at(int x, int y) { click_window_at(window, x, y); }
    // Ctrl+, then the daemon page, scrolled to its "on its own" section.
    void open_the_daemon_page() {
        key("ctrl+comma");
        ASSERT_TRUE(settled_picture("daemon_settings_opening.png"));
        click_at(kDaemonTabX, kDaemonTabY);
        run("xdotool mousemove --window " + window + " 500 400");
        for (int turn = 0; turn < 3; ++turn)
            run("xdotool click 5");
        std::this_thread::sleep_for(300ms);
    }
    // "save", and back once config.toml says `line`.
    void save_until_the_file_says(const std::string& line) {
        (void)picture("daemon_settings_before_save.png");
        click_at(kSaveX, kSaveY);
        ASSERT_TRUE(wait_for([&] { return read_text(config_dir() / "config.toml").find(line) != std::string::npos; }))
            << read_text(config_dir() / "config.toml") << read_text(home / "log");
        key("Escape");
    }
};

// One box ticked and saved: of the hand-written file only that key's line
// differs, every key of the user's own and every comment where it was.
TEST_F(DaemonSettingsWindowTest, ASaveRewritesOnlyTheLineOfWhatChanged) {
    const fs::path file = config_dir() / "config.toml";
    const std::string before = read_text(file);
    open_the_daemon_page();
    click_at(kAmbientBoxX, kAmbientBoxY);
    save_until_the_file_says("ambient_enabled   = true   # quiet");
    std::istringstream was(before), now(read_text(file));
    std::vector<std::string> changed;
    std::string a, b;
    while (std::getline(was, a)) {
        ASSERT_TRUE(std::getline(now, b)) << read_text(file);
        if (a != b) changed.push_back(a + " → " + b);
    }
    EXPECT_FALSE(std::getline(now, b)) << "a line was added: " << b << "\n" << read_text(file);
    EXPECT_EQ(changed, std::vector<std::string>{"ambient_enabled   = false   # quiet → ambient_enabled   = true   # quiet"})
        << read_text(file);
}

// "watch what's happening" ticked and saved: the next burst of errors in a
// shell goes to the gate at once, with no new start of the Daemon.
TEST_F(DaemonSettingsWindowTest, WatchingTurnedOnInTheSettingsWindowHearsTheNextErrorBurst) {
    open_the_daemon_page();
    click_at(kAmbientBoxX, kAmbientBoxY);
    save_until_the_file_says("ambient_enabled   = true");
    EXPECT_EQ(gate_requests(), 0u) << "nothing was asked of the gate before the burst";

    click_at(200, 300);
    type("for n in 1 2 3 4; do echo \"error: step $n\"; sleep 1; done");
    key("Return");
    EXPECT_TRUE(wait_for([&] { return gate_requests() >= 1; })) << "the burst never reached the gate\n"
                                                                << read_text(home / "log");
    EXPECT_EQ(read_text(home / "log").find("daemon observer :: ambient=true"), std::string::npos)
        << "the Daemon was started again";
}

// A cap of $0.01 a day saved: the next question, whose reply could cost far
// more at the model's prices, is refused before anything is sent, and the
// refusal stands in the talk box under the question.
TEST_F(DaemonSettingsWindowTest, ACapSavedInTheSettingsWindowRefusesTheNextQuestionInTheTalkBox) {
    open_the_daemon_page();
    // Ctrl+click turns the slider into a field, its number chosen.
    run("xdotool mousemove --window " + window + " " + std::to_string(kDailyCapX) + " " + std::to_string(kDailyCapY));
    std::this_thread::sleep_for(200ms);
    run("xdotool keydown ctrl");
    run("xdotool mousedown 1");
    std::this_thread::sleep_for(150ms);
    run("xdotool mouseup 1");
    run("xdotool keyup ctrl");
    std::this_thread::sleep_for(300ms);
    type("0.01");
    key("Return");
    save_until_the_file_says("daily_cost_budget_usd = 0.01\n");

    const int deck_top = static_cast<int>(kTopStrip) + 30, deck_bottom = 720 - static_cast<int>(kCommandBar);
    std::optional<Png> first;
    Found face;
    ASSERT_TRUE(wait_for([&] {
        first = picture("daemon_cap_face.png");
        face = first ? light_grey_in(*first, 550, deck_top, 1100, deck_bottom) : Found{};
        return face.count > 400;
    })) << "no face in the deck's right half";
    click_at(face.cx(), face.cy());
    run("xdotool mousemove --window " + window + " 20 20");
    std::this_thread::sleep_for(500ms);
    const std::size_t asked_before = model.requests().size();
    type("what does the log say?");
    key("Return");

    const fs::path chat = daemon_dir() / "chat.jsonl";
    ASSERT_TRUE(wait_for([&] { return read_text(chat).find("this call could cost up to $") != std::string::npos; }))
        << read_text(chat) << read_text(home / "log");
    EXPECT_NE(read_text(chat).find("\"speaker\":\"System\""), std::string::npos) << read_text(chat);
    const auto asked = model.requests();
    EXPECT_TRUE(std::none_of(asked.begin() + static_cast<std::ptrdiff_t>(asked_before), asked.end(),
                             [](const ts::RecordedRequest& r) {
                                 return !is_gate(r) && r.body.find("what does the log say?") != std::string::npos;
                             }))
        << "the question reached the model";
    // The box, left of the face with their bottoms level, grows to its lines
    // over a few frames. The question ends at its right edge; the refusal's
    // light grey text is under it at the left, where the field's hint is too dim to count.
    const int fx0 = face.cx() - 72, fy1 = face.cy() + 72;
    const int bx0 = fx0 - 12 - 380, bx1 = fx0 - 12;
    int under = 0;
    EXPECT_TRUE(wait_for([&] {
        const auto shown = picture("daemon_cap_refused.png");
        if (!shown) return false;
        const Found question = light_grey_in(*shown, bx1 - 40, deck_top, bx1 - 12, fy1);
        under = question.count > 0 ? light_grey_in(*shown, bx0 + 10, question.y1 + 4, bx0 + 210, fy1).count : 0;
        return under > 150;
    })) << "no refusal under the question in the talk box: "
        << under << " light grey pixels";
}

} // namespace

namespace {

// The Daemon page over a file whose brain has a role of its own: the page
// names that role's provider and model, and "this computer" saved moves the
// brain there, its own provider and model out of the file.
class DaemonPlaceWindowTest : public LiveShellTest {
  protected:
    void SetUp() override { WindowTest::SetUp(); }
};

TEST_F(DaemonPlaceWindowTest, ThisComputerPickedMovesTheBrainWithIt) {
    const fs::path file = config_dir() / "config.toml";
    std::ofstream(file) << "[app]\nonboarded = true\nactivity_panel = false\nmetrics_panel = false\n"
                           "agents_panel = false\n\n[ai]\nprovider = \"ollama\"\nmodel = \"llama3.1:8b\"\n\n"
                           "# what thinks\n[ai.roles.brain]\nprovider = \"anthropic\"\nmodel = \"claude-x\"\n";
    start_shell();
    if (HasFatalFailure()) return;
    key("ctrl+comma");
    ASSERT_TRUE(settled_picture("daemon_place_opening.png"));
    click_window_at(window, kDaemonTabX, kDaemonTabY);
    ASSERT_TRUE(settled_picture("daemon_place_page.png"));
    click_window_at(window, kThisComputerX, kThisComputerY);
    (void)settled_picture("daemon_place_picked.png");
    click_window_at(window, kSaveX, kSaveY);
    ASSERT_TRUE(wait_for([&] { return read_text(file).find("provider = \"nexary\"") != std::string::npos; }))
        << read_text(file) << read_text(home / "log");
    const std::string text = read_text(file);
    for (const char* gone : {"anthropic", "claude-x", "llama3.1:8b"})
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
    EXPECT_NE(text.find("# what thinks\n[ai.roles.brain]"), std::string::npos) << text;
    EXPECT_NE(read_text(home / "log").find("settings :: saved [ai] — brain=nexary/"), std::string::npos)
        << read_text(home / "log");
}

} // namespace
