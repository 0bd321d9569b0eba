// Who takes the typing, in the real program under Xvfb with XTEST keys: what
// is drawn in front, else the focused tile, whatever its kind. The Daemon's
// composer after Escape and after the welcome card, a tab's rename under the
// talk box, the persona wizard and a kestrin's band by keys alone. The
// Daemon's model is a loopback server playing the far end.

#include "live_window.hpp"

#include "testing/http_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tallowin::gui_test;
namespace ts = testing_support;

namespace {

class KeyboardOwnerTest : public LiveShellTest {
protected:
    ts::HttpServer model;
    // The model's answer to a request whose body holds the key; the rest
    // stay silent.
    std::mutex replies_mutex;
    std::vector<std::pair<std::string, std::string>> replies;

    void SetUp() override {
        WindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        model.set_handler([this](const ts::RecordedRequest& request) {
            // The yes/no gate in front of a typed line lets it through.
            std::string content = R"({"force": true, "reason": "a question"})";
            if (request.body.find("MUST respond to the operator") == std::string::npos) {
                content = R"({"speak":false})";
                std::lock_guard lock(replies_mutex);
                for (const auto& [key, reply] : replies)
                    if (request.body.find(key) != std::string::npos) content = reply;
            }
            const nlohmann::json body{{"model", "tiny"}, {"message", {{"content", content}}}, {"done", true},
                                      {"prompt_eval_count", 5}, {"eval_count", 2}};
            return ts::Response::json(200, body.dump());
        });
    }
    void TearDown() override {
        run("xdotool mousemove 1919 1079");
        LiveShellTest::TearDown();
    }

    std::string log() { return read_text(home / "log"); }
    bool logged(const std::string& line) { return log().find(line) != std::string::npos; }
    fs::path daemon_dir() const { return home / "data" / "tallowin" / "daemon"; }
    std::string chat() const { return read_text(daemon_dir() / "chat.jsonl"); }
    bool model_saw(std::string_view text) const {
        return std::ranges::any_of(model.requests(),
                                   [&](const ts::RecordedRequest& r) { return r.body.find(text) != std::string::npos; });
    }

    // The Daemon on, its model the loopback one; the welcome card first
    // unless `onboarded`; its face floating or in a tile.
    void start_with_daemon(bool onboarded, bool face_floats = false) {
        std::ofstream(config_dir() / "config.toml")
            << "[app]\nonboarded = " << (onboarded ? "true" : "false") << "\nface_floats = "
            << (face_floats ? "true" : "false")
            << "\nactivity_panel = false\nmetrics_panel = false\nagents_panel = false\n"
               "[daemon]\nenabled = true\nambient_enabled = false\nheartbeat_min = 0\nreflect_cadence_min = 0\n"
               "[ai]\nprovider = \"ollama\"\nmodel = \"tiny\"\nollama_endpoint = \""
            << model.base_url() << "\"\n[ai.roles.gate]\nprovider = \"ollama\"\n";
        start_shell();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_for([&] { return logged("daemon observer ::"); })) << "the Daemon never started\n" << log();
        if (!onboarded) {
            ASSERT_TRUE(wait_for([&] { return logged("onboarding :: opened"); })) << log();
        }
        ASSERT_TRUE(settled_picture("keyboard_owner_start.png"));
    }

    // A command of the palette, by its name.
    void palette(const std::string& name) {
        key("ctrl+shift+k");
        type(name);
        key("Return");
    }

    // Typed where the keyboard is, then Return held until a frame has been
    // drawn with it down (the editor reads Return only while it is down at a
    // frame); whether the line reached the Daemon.
    bool said(const std::string& line) {
        type(line);
        run("xdotool keydown Return");
        picture("keyboard_owner_return.png");
        run("xdotool keyup Return");
        return wait_for([&] { return chat().find("\"body\":\"" + line + "\"") != std::string::npos; });
    }
};

// Each way of opening the Daemon, over the welcome card and without it, then
// Escape once or twice: the typing that follows is in the composer, and
// Return sends it.
TEST_F(KeyboardOwnerTest, TheDaemonsComposerTakesTheTypingAfterEscape) {
    struct Opening {
        const char* what;
        const char* command;  // of the palette, else
        const char* chord;
    };
    const Opening openings[] = {
        {"the palette's command", "Talk to your OBRIX Daemon", nullptr},
        {"Alt+Shift+E", nullptr, "alt+shift+e"},
        {"Ctrl+Shift+E", nullptr, "ctrl+shift+e"},
    };
    struct Case {
        bool card;
        int escapes;
    };
    // Without the card, once and twice follow each other in one run.
    const Case cases[] = {{true, 1}, {true, 2}, {false, 0}};
    for (const Opening& o : openings)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(o.what) + (c.card ? " over the welcome card, Escape × " + std::to_string(c.escapes)
                                                       : " without the card"));
            start_with_daemon(!c.card);
            if (HasFatalFailure()) return;
            if (o.command) palette(o.command);
            else key(o.chord);
            ASSERT_TRUE(settled_picture("keyboard_owner_opened.png"));
            if (c.card) {
                for (int i = 0; i < c.escapes; ++i) key("Escape");
                EXPECT_TRUE(said("after the card")) << chat() << log();
            } else {
                EXPECT_TRUE(said("first line")) << chat() << log();
                for (int escapes = 1; escapes <= 2; ++escapes) {
                    type("dropped");
                    for (int i = 0; i < escapes; ++i) key("Escape");
                    const std::string line = "after " + std::to_string(escapes) + " escapes";
                    EXPECT_TRUE(said(line)) << chat() << log();
                }
            }
            app.stop();
        }
}

// A tab's rename, then Alt+Shift+E: the talk box over the face, or the
// Daemon's tile, takes the typing and its Return; the tab keeps its name.
TEST_F(KeyboardOwnerTest, WhatOpensOverARenameTakesTheTyping) {
    struct Case {
        const char* what;
        bool face_floats;
    };
    const Case cases[] = {{"the talk box beside the floating face", true}, {"the Daemon's tile", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The tabs of the case before are not brought back.
        fs::remove(config_dir() / "session.json");
        start_with_daemon(true, c.face_floats);
        if (HasFatalFailure()) return;
        palette("Rename tab");
        ASSERT_TRUE(settled_picture("keyboard_owner_rename.png"));
        key("alt+shift+e");
        ASSERT_TRUE(settled_picture("keyboard_owner_talk.png"));
        EXPECT_TRUE(said("wv")) << chat() << log();
        // A new tab writes the session down, with every tab's name.
        const fs::path session = config_dir() / "session.json";
        const auto before = fs::exists(session) ? fs::last_write_time(session) : fs::file_time_type{};
        key("ctrl+shift+t");
        ASSERT_TRUE(wait_for([&] { return fs::exists(session) && fs::last_write_time(session) != before; }));
        ASSERT_TRUE(wait_for([&] { return read_text(session).find("\"tabs\"") != std::string::npos; }));
        EXPECT_EQ(read_text(session).find("wv"), std::string::npos) << read_text(session);
        app.stop();
    }
}

// "Create a persona…" by keys alone: the description field has the keyboard
// as the window opens, Tab reaches "Draft persona" and Return presses it; the
// draft's fields are filled by Tab and typing, and Tab and Return reach
// "Draw its face".
TEST_F(KeyboardOwnerTest, ThePersonaWizardGoesByKeysAlone) {
    {
        std::lock_guard lock(replies_mutex);
        replies.emplace_back("a calm release manager",
                             R"({"name": "Drafted", "identity_md": "I ship carefully.", )"
                             R"("sprite_subject": "a quill", "traits": {"helpful": 0.8}})");
    }
    start_with_daemon(true);
    if (HasFatalFailure()) return;
    palette("Create a persona");
    ASSERT_TRUE(settled_picture("keyboard_owner_wizard.png"));
    type("a calm release manager");
    ASSERT_TRUE(settled_picture("keyboard_owner_wizard_typed.png"));
    key("Tab");
    ASSERT_TRUE(settled_picture("keyboard_owner_wizard_tab.png"));
    key("Return");
    ASSERT_TRUE(settled_picture("keyboard_owner_wizard_return.png"));
    ASSERT_TRUE(wait_for([&] { return model_saw("a calm release manager"); })) << log();
    // The draft's fields under the button: the name, the identity, the subject.
    ASSERT_TRUE(settled_picture("keyboard_owner_wizard_draft.png"));
    key("Tab");
    type("Quill");
    key("Tab");
    key("Tab");
    type("a brass quill");
    key("Tab");
    key("Return");
    EXPECT_TRUE(wait_for([&] { return model_saw("a brass quill"); }))
        << "the face was never asked for with the subject typed\n" << log();
    ASSERT_TRUE(settled_picture("keyboard_owner_wizard_drawn.png"));
}

// The welcome card's interview by keys alone: its first field has the
// keyboard as the page opens, Tab reaches every choice and field, Return
// takes a choice and "draft my Daemon →", whose draft carries what was typed.
TEST_F(KeyboardOwnerTest, TheWelcomeCardsInterviewGoesByKeysAlone) {
    start_with_daemon(false);
    if (HasFatalFailure()) return;
    key("Return");  // "▸ set up my Daemon", where the card's focus starts
    ASSERT_TRUE(settled_picture("keyboard_owner_interview.png"));
    type("ada");
    // Past "quiet observer", "active copilot" and the four characters to "something else".
    for (int i = 0; i < 7; ++i) key("Tab");
    key("Return");
    ASSERT_TRUE(settled_picture("keyboard_owner_interview_own.png"));
    key("Tab");
    type("a weary noir detective");
    key("Tab");
    type("rust and coffee");
    ASSERT_TRUE(settled_picture("keyboard_owner_interview_filled.png"));
    key("Tab");
    key("Return");
    EXPECT_TRUE(wait_for([&] {
        return model_saw("a weary noir detective") && model_saw("rust and coffee") && model_saw("ada");
    })) << "the draft never carried the answers typed\n" << log();
}

// The face gallery: the arrows browse, Return chooses the face in focus.
TEST_F(KeyboardOwnerTest, TheFaceGalleryChoosesOnReturn) {
    start_with_daemon(true);
    if (HasFatalFailure()) return;
    palette("Choose the Daemon");
    ASSERT_TRUE(settled_picture("keyboard_owner_gallery.png"));
    key("Right");
    key("Return");
    EXPECT_TRUE(wait_for([&] { return logged("avatar :: chose preset"); })) << log();
}

class KestrinBandTest : public WindowTest {
protected:
    fs::path shot;
    std::string window;
    std::optional<Png> picture(const std::string& keep) { return window_picture(shot, home / "log", keep); }
    std::string log() { return read_text(home / "log"); }
    bool logged(const std::string& text) { return log().find(text) != std::string::npos; }
    void key(const std::string& k) {
        run("xdotool windowfocus --sync " + window);
        run("xdotool key " + k);
    }
    void TearDown() override {
        run("xdotool mousemove 1919 1079");
        WindowTest::TearDown();
    }
    // The card and the band arm their "allow" once they have stood still for
    // 600 ms: two pictures in a row that agree, twice, take longer than that.
    bool armed(const std::string& keep) {
        return settled([&] { return picture(keep); }) && settled([&] { return picture(keep); });
    }
};

// The canvas colours of the keyed asker kestrin.
constexpr int kWaitingInk[] = {230, 153, 26};
constexpr int kAskerCopiedInk[] = {26, 204, 77};
constexpr int kRefusedInk[] = {204, 26, 26};
constexpr int kAskerKeyedInk[] = {26, 77, 230};

// How many pixels of the window are close to the colour.
int pixels_like(const Png& png, const int (&rgb)[3]) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < png.rgba.size(); i += 4)
        n += std::abs(png.rgba[i] - rgb[0]) + std::abs(png.rgba[i + 1] - rgb[1]) + std::abs(png.rgba[i + 2] - rgb[2]) <= 60;
    return n;
}

// A kestrin's "… wants to put this on your clipboard" band answered by keys
// alone: no key typed while it asks, nor the one that answers, reaches the
// kestrin behind it, and the answer is the one the keys gave.
TEST_F(KestrinBandTest, AKestrinsRequestBandIsAnsweredByKeysAndKeepsThemFromTheKestrin) {
    ASSERT_EQ(run("command -v xdotool"), 0) << "xdotool is not installed (scripts/setup installs it)";
    ASSERT_EQ(run("command -v xclip"), 0) << "xclip is not installed (scripts/setup installs it)";
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        bool allowed;
    };
    const Case cases[] = {
        {"Return on \"no\", where the band starts", {"Return"}, false},
        {"Escape", {"Escape"}, false},
        {"Tab to \"allow\", then Return", {"Tab", "Return"}, true},
        {"← to \"allow\", → back to \"no\", then Space", {"Left", "Right", "space"}, false},
    };
    const fs::path data = fs::path(TALLOWIN_GUI_DATA) / "keyed-asker_kestrin";
    const fs::path folder = home / "keyed-asker";
    fs::create_directories(folder);
    fs::copy_file(data / "kestrin.json", folder / "kestrin.json");
    ASSERT_EQ(std::system(("wat2wasm '" + (data / "keyed-asker.wat").string() + "' -o '" +
                           (folder / "keyed-asker.wasm").string() + "'")
                              .c_str()),
              0)
        << "wat2wasm (Debian's wabt) builds the test kestrin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The suite's display is shared: an earlier test may have left text on its clipboard.
        ASSERT_EQ(run("sh -c 'printf \"\" | xclip -selection clipboard'"), 0);
        // Asked anew each run: no grant kept from the run before.
        fs::remove_all(home / "data");
        fs::remove_all(config_dir() / "session.json");
        shot = home / "shot.png";
        start(shot, {"--kestrin", folder.string()}, {"TALLOWIN_LOG=info,tallowin::kestrin::view=debug"});
        if (HasFatalFailure()) return;
        ASSERT_TRUE(wait_for([&] { return !(window = run_out("xdotool search --name '^tallowin$' | head -1")).empty(); }));
        ASSERT_TRUE(wait_for([&] { return logged("shows its permission card: Keyed asker wants to run here"); }))
            << log();
        // The card by keys: ← to "allow", Return once it is armed.
        run("xdotool mousemove 1919 1079");
        ASSERT_TRUE(armed("keyboard_owner_kestrin_card.png")) << log();
        key("Left");
        key("Return");
        ASSERT_TRUE(wait_for([&] { return logged("asked tallowin:clipboard.write: put to the person"); })) << log();
        std::optional<Png> band;
        ASSERT_TRUE(wait_for([&] {
            band = picture("keyboard_owner_kestrin_band.png");
            return band && pixels_like(*band, kWaitingInk) > 240 * 160;
        })) << log();
        ASSERT_TRUE(armed("keyboard_owner_kestrin_band.png")) << log();
        // Keys the kestrin would take, typed while the band asks.
        key("a");
        key("b");
        for (const auto& k : c.keys) key(k);
        const int(&answer)[3] = c.allowed ? kAskerCopiedInk : kRefusedInk;
        std::optional<Png> after;
        EXPECT_TRUE(wait_for([&] {
            after = picture("keyboard_owner_kestrin_answered.png");
            return after && pixels_like(*after, answer) > 240 * 160;
        })) << "the band's answer never reached the kestrin\n" << log();
        if (after) {
            EXPECT_LT(pixels_like(*after, kAskerKeyedInk), 240 * 160) << "a key reached the kestrin";
        }
        EXPECT_EQ(run_out("xclip -o -selection clipboard 2>/dev/null"), c.allowed ? "from keyed asker" : "");
        app.stop();
    }
}

} // namespace
