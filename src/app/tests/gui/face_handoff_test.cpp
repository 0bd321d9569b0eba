// The Daemon's face on headless frames: the face gallery's keys and outcomes,
// the Daemon tiles' face requests, letting the face float, and what the
// floating face is told, with a fake face window and injected clocks.

#include "app_fixture.hpp"

#include "daemon/face/presets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tallowin::app {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using daemon::face::NoticeKind;
using daemon::face::PickerButton;

constexpr std::string_view kGlyphSubject =
    "a small slate-grey terminal with a glowing cyan prompt on its screen, two antennae and stubby feet, pixel art";

class FaceDaemon final : public DaemonService {
  public:
    std::filesystem::path dir;
    bool on = false;
    int enabled = 0;
    std::optional<DaemonGlimpse> seen;
    bool running() const override { return on; }
    bool set_enabled(bool turn_on) override {
        ++enabled;
        on = turn_on;
        return true;
    }
    void reflect_now() override {}
    void persist_ambient(bool) override {}
    std::filesystem::path identity_file() const override { return dir / "daemon.md"; }
    std::filesystem::path folder() const override { return dir; }
    std::optional<DaemonGlimpse> glimpse() const override { return on ? seen : std::nullopt; }
};

class FakeFaceWindow final : public PresenceWindow {
  public:
    int loads = 0, saves = 0, draws = 0;
    std::vector<FaceAction> next;
    FaceFrameInput last;
    Presence load(const std::filesystem::path&, Utc) override {
        ++loads;
        return {};
    }
    void save_json(const Presence&, const std::filesystem::path&) override { ++saves; }
    std::vector<FaceAction> draw(Presence&, const FaceFrameInput& input) override {
        ++draws;
        last = input;
        return std::exchange(next, {});
    }
};

InputEvent key(Key k) { return ev::Key{k, true, false, {}, k}; }

std::size_t remarks_of(const Presence& p, NoticeKind kind) {
    return static_cast<std::size_t>(
        std::ranges::count_if(p.remarks, [&](const auto& r) { return r.notice.kind == kind; }));
}

class Face : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon = std::make_shared<FaceDaemon>();
        daemon->dir = h.dir / "daemon";
        auto deps = h.fakes();
        deps.services.daemon = daemon;
        app = &h.make(std::move(deps));
        app->views.onboarding.open = false;
        window = std::make_shared<FakeFaceWindow>();
        app->views.face_handoff.window = window;
        app->views.face_handoff.default_folder = [this] { return h.dir / "default-daemon"; };
        app->views.face_handoff.utc_now = [this] { return utc; };
        app->views.face_handoff.mono_now = [this] { return mono; };
        app->views.presence = Presence{};
    }
    Presence& face() { return *app->views.presence; }
    // One frame `step` later on both clocks.
    void later(std::chrono::seconds step, std::vector<InputEvent> events = {}) {
        utc += step;
        mono += step;
        h.frame(std::move(events));
    }

    Headless h;
    App* app = nullptr;
    std::shared_ptr<FaceDaemon> daemon;
    std::shared_ptr<FakeFaceWindow> window;
    Utc utc{std::chrono::hours(24 * 365 * 50)};
    Mono mono{std::chrono::hours(1)};
};

// ---------------------------------------------------------------- the gallery

TEST_F(Face, TheGalleryOpensOnTheFaceOfTheDaemonsFolder) {
    daemon->on = true;
    app->open_avatar_picker();
    EXPECT_EQ(app->views.face_gallery.selected, 0u) << "no avatar.zeln";
    ASSERT_TRUE(daemon::presets::install(*daemon::presets::find("wisp"), daemon->dir));
    app->open_avatar_picker();
    EXPECT_EQ(app->views.face_gallery.selected, 3u);
    EXPECT_EQ(app->views.face_gallery.generation, 2u);
    daemon->on = false;  // then the default folder, which holds none
    app->open_avatar_picker();
    EXPECT_EQ(app->views.face_gallery.selected, 0u);
}

TEST_F(Face, ArrowsMoveTheSelectionAndEscapeWinsOverThem) {
    struct Case {
        std::size_t from;
        std::vector<Key> keys;
        bool open;
        std::size_t selected;
    };
    const Case cases[] = {
        {5, {Key::Right}, true, 0},
        {0, {Key::Left}, true, 5},
        {1, {Key::Up}, true, 4},
        {4, {Key::Down}, true, 1},
        {0, {Key::Right, Key::Right, Key::Down}, true, 5},  // each arrow applies
        {2, {Key::Left, Key::Escape}, false, 2},
    };
    for (const auto& c : cases) {
        app->open_avatar_picker();
        app->views.face_gallery.selected = c.from;
        std::vector<InputEvent> events;
        for (Key k : c.keys) events.push_back(key(k));
        h.frame(std::move(events));
        EXPECT_EQ(app->views.face_gallery.open, c.open) << "from " << c.from;
        EXPECT_EQ(app->views.face_gallery.selected, c.selected) << "from " << c.from;
        if (!c.open) {
            EXPECT_TRUE(app->views.face_gallery.previews.empty());
        }
        app->views.face_gallery.close();
    }
}

TEST_F(Face, AFailedInstallStaysOpenAndASecondOneSwitchesTheFace) {
    LogCapture log;
    daemon->on = true;
    std::ofstream(h.dir / "file") << "x";
    daemon->dir = h.dir / "file" / "daemon";  // a folder under a file cannot be made
    app->prefs.config.wispet_active = true;
    app->prefs.config.avatar_mode = "pixel";
    app->open_avatar_picker();
    app->views.face_gallery.selected = 1;
    app->views.face_gallery.click_button = PickerButton::Use;
    h.frame();
    EXPECT_TRUE(app->views.face_gallery.open);
    ASSERT_TRUE(app->views.face_gallery.status);
    EXPECT_TRUE(app->views.face_gallery.status->starts_with("could not install: ")) << *app->views.face_gallery.status;
    EXPECT_EQ(app->views.face_gallery.selected, 1u);
    EXPECT_EQ(app->prefs.config.avatar_mode, "pixel");

    daemon->dir = h.dir / "daemon";
    const auto epoch = app->views.face_handoff.avatar_epoch;
    app->views.face_gallery.click_button = PickerButton::Use;
    h.frame();
    EXPECT_FALSE(app->views.face_gallery.open);
    EXPECT_TRUE(log.has("avatar :: chose preset `owl` (" + (daemon->dir / "avatar.zeln").string() + ")"));
    EXPECT_EQ(app->prefs.config.avatar_mode, "zeln");
    EXPECT_FALSE(app->prefs.config.wispet_active);
    EXPECT_EQ(app->views.face_handoff.avatar_epoch, epoch + 1);
    EXPECT_TRUE(face().reload_avatar);
    EXPECT_EQ(daemon::face::installed_name(daemon->dir), "owl");
    std::ifstream saved(h.dir / "config.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find("wispet_active = false"), std::string::npos) << text;
}

TEST_F(Face, DescribeMyOwnSeedsTheWizardWithTheFacesSubject) {
    app->open_avatar_picker();
    const auto instance = app->views.persona_wizard.instance;
    std::string drafted;
    app->views.persona_wizard.jobs.spawn = [](std::string, std::function<void()> body) { body(); };
    app->views.persona_wizard.jobs.draft = [&drafted](auto, std::string description) {
        drafted = std::move(description);
    };
    app->views.face_gallery.click_button = PickerButton::Describe;
    h.frame();
    EXPECT_EQ(drafted, kGlyphSubject);
    EXPECT_FALSE(app->views.face_gallery.open);
    EXPECT_TRUE(app->views.persona_wizard.open);
    EXPECT_EQ(app->views.persona_wizard.description, kGlyphSubject);
    EXPECT_EQ(app->views.persona_wizard.instance, instance + 1);
}

TEST_F(Face, TheCloseChipAndAPreviewClickAnswer) {
    app->open_avatar_picker();
    app->views.face_gallery.click_cell = 4;
    h.frame();
    EXPECT_EQ(app->views.face_gallery.selected, 4u);
    EXPECT_FALSE(app->views.face_gallery.click_cell);
    app->views.face_gallery.click_button = PickerButton::Close;
    h.frame();
    EXPECT_FALSE(app->views.face_gallery.open);
    EXPECT_EQ(app->prefs.config.avatar_mode, "zeln");
}

// ---------------------------------------------------------------- requests and floating

TEST_F(Face, TheDaemonTilesFaceRequests) {
    struct Case {
        std::string request;
        std::string mode;
        bool wispet;
        bool gallery;
    };
    const Case cases[] = {
        {"pixel", "pixel", true, false},
        {"zeln", "zeln", false, false},
        {"__pick__", "zeln", false, true},
    };
    for (const auto& c : cases) {
        app->views.face_request = c.request;
        h.frame();
        EXPECT_FALSE(app->views.face_request) << c.request;
        EXPECT_EQ(app->prefs.config.avatar_mode, c.mode) << c.request;
        EXPECT_EQ(app->prefs.config.wispet_active, c.wispet) << c.request;
        EXPECT_EQ(app->views.face_gallery.open, c.gallery) << c.request;
    }
}

TEST_F(Face, FloatingTwiceChangesNothingAndBackWithTheDaemonOffOnlySaves) {
    app->prefs.config.face_floats = true;
    app->set_face_floats(true);
    EXPECT_EQ(window->loads, 0) << "it already floats";
    const auto tabs = app->tab_deck.tabs.size();
    app->set_face_floats(false);
    EXPECT_FALSE(app->views.presence);
    EXPECT_EQ(window->saves, 1);
    EXPECT_EQ(app->tab_deck.tabs.size(), tabs);
    EXPECT_EQ(daemon->enabled, 0);
    std::ifstream saved(h.dir / "config.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find("face_floats = false"), std::string::npos) << text;
    app->set_face_floats(true);
    EXPECT_EQ(window->loads, 1);
    EXPECT_TRUE(app->views.presence);
}

TEST_F(Face, OneBreakReminderAfterTwoHoursOfTypingThenNoneForThree) {
    const auto typing = [&](std::chrono::seconds until) {
        for (auto t = 0s; t < until; t += 300s) later(300s, {ev::Text{"x"}});
    };
    later(0s, {ev::Text{"x"}});
    typing(2h - 5min);
    EXPECT_EQ(remarks_of(face(), NoticeKind::TakeABreak), 0u);
    typing(5min);
    EXPECT_EQ(remarks_of(face(), NoticeKind::TakeABreak), 1u);
    typing(2h + 55min);
    EXPECT_EQ(remarks_of(face(), NoticeKind::TakeABreak), 1u);
    typing(5min);
    EXPECT_EQ(remarks_of(face(), NoticeKind::TakeABreak), 2u);
    later(11min);  // a pause
    typing(1h);
    EXPECT_EQ(remarks_of(face(), NoticeKind::TakeABreak), 2u) << "the streak started again";
}

TEST_F(Face, TheDaemonsNewestLineBecomesABubble) {
    daemon->on = true;
    const auto line = [&](std::string id, std::string body) {
        daemon->seen = DaemonGlimpse{"ada", DaemonGlimpse::Line{std::move(id), true, std::move(body)}, false};
        later(1s);
    };
    line("a", "written before the face appeared");
    EXPECT_TRUE(face().bubbles.empty());
    line("b", "```\ncode only\n```");
    EXPECT_TRUE(face().bubbles.empty());

    std::string long_body;
    for (int i = 0; i < 10; ++i) long_body += "# " + std::string(49, static_cast<char>('a' + i)) + "\n";
    line("c", long_body);
    ASSERT_EQ(face().bubbles.size(), 1u);
    const std::string& words = face().bubbles[0].text;
    EXPECT_EQ(ui::char_count(words), 220u);
    EXPECT_TRUE(words.ends_with("…"));
    EXPECT_TRUE(words.starts_with(std::string(49, 'a') + " " + std::string(49, 'b'))) << words;

    face().talk_open = true;
    line("d", "seen in the talk box");
    EXPECT_EQ(face().bubbles.size(), 1u);
    EXPECT_EQ(face().last_line, "d");
    face().talk_open = false;
    line("d", "the same line again");
    EXPECT_EQ(face().bubbles.size(), 1u);
}

TEST(FaceWords, MarksFencesAndBlankLinesGo) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"## Done\r\n\n- built it\n> quoted\n* starred", "Done built it quoted starred"},
        {"```sh\nls\n```", ""},
        {"Run this:\n```\nls -la\n```\nthen tell me", "Run this: then tell me"},
        {"   \n\t\n", ""},
        {"#-*> ", ""},
    };
    for (const auto& [body, words] : cases) EXPECT_EQ(daemon_line_words(body), words) << body;
}

TEST_F(Face, WaitingAgentsAreAnnouncedThenEscalatedOncePerSpell) {
    AgentRecord agent{.name = "api", .waiting = true, .waiting_since = utc, .processes = {1}, .label = "api server"};
    app->views.face_handoff.agents = {agent};
    app->views.face_handoff.events = {{.kind = 1, .name = "api", .text = "api server"}};
    later(1s);
    EXPECT_EQ(remarks_of(face(), NoticeKind::Waiting), 1u);
    ASSERT_EQ(face().notices.size(), 1u);
    EXPECT_EQ(face().notices[0].text, "api server");
    later(1199s);  // announced 1,199 s ago
    EXPECT_EQ(remarks_of(face(), NoticeKind::StillWaiting), 0u);
    later(1s);
    later(60s);
    EXPECT_EQ(remarks_of(face(), NoticeKind::StillWaiting), 1u);
    EXPECT_EQ(face().remarks.back().key, "api");
    EXPECT_EQ(face().remarks.back().notice.number, 20);  // whole minutes since it began waiting

    app->views.face_handoff.events = {{.kind = 2, .name = "api"}, {.kind = 1, .name = "api", .text = "api server"}};
    later(1s);
    EXPECT_EQ(remarks_of(face(), NoticeKind::Waiting), 2u) << "a new spell is announced anew";
    later(1201s);
    EXPECT_EQ(remarks_of(face(), NoticeKind::StillWaiting), 2u);
}

TEST_F(Face, AnAgentInTheTileInFrontIsNeverAnnounced) {
    const auto pid = app->tab_deck.active_tab()->terminal()->pid();
    ASSERT_TRUE(pid);
    app->views.face_handoff.agents = {
        {.name = "api", .waiting = true, .waiting_since = utc, .processes = {*pid}, .label = "api server"}};
    app->views.face_handoff.events = {{.kind = 1, .name = "api", .text = "api server"}};
    later(1s);
    later(1800s);
    EXPECT_TRUE(face().remarks.empty());
    ASSERT_EQ(face().notices.size(), 1u);
    EXPECT_TRUE(face().notices[0].seen);
}

TEST_F(Face, FiveIdleTilesBringTheOfferOnceAnHour) {
    app->prefs.config.idle_after_min = 0;
    while (app->tab_deck.tabs.size() < 5) app->new_shell_tab();  // four besides the active one
    later(1s);
    EXPECT_EQ(remarks_of(face(), NoticeKind::IdleTiles), 0u);
    app->new_shell_tab();
    later(1s);
    EXPECT_EQ(remarks_of(face(), NoticeKind::IdleTiles), 1u);
    EXPECT_EQ(face().remarks.back().notice.number, 5);
    later(3599s);
    EXPECT_EQ(remarks_of(face(), NoticeKind::IdleTiles), 1u);
    later(1s);
    EXPECT_EQ(remarks_of(face(), NoticeKind::IdleTiles), 2u);
}

TEST_F(Face, AModalWindowHidesTheFaceButARenameDoesNot) {
    later(1s);
    EXPECT_EQ(window->draws, 1);
    app->open_settings();
    face().capture = true;
    later(1s);
    EXPECT_EQ(window->draws, 1);
    EXPECT_FALSE(face().capture);
    app->views.settings_window.open = false;
    later(1s);
    EXPECT_EQ(window->draws, 2);
    app->begin_rename(app->tab_deck.tabs[0].id);
    later(1s);
    EXPECT_EQ(window->draws, 3);
}

TEST_F(Face, WithTheDaemonOffTheFaceIsNamedAfterItsPreset) {
    later(1s);
    EXPECT_EQ(window->last.display_name, "OBRIX Daemon");
    EXPECT_FALSE(window->last.daemon_running);
    EXPECT_EQ(window->last.daemon_folder, h.dir / "default-daemon");
    ASSERT_TRUE(daemon::presets::install(*daemon::presets::find("fox"), h.dir / "default-daemon"));
    later(1s);
    EXPECT_EQ(window->last.display_name, "fox");

    window->next = {{FaceActionKind::OpenConversation, {}}};
    later(1s);
    EXPECT_EQ(daemon->enabled, 1);
    EXPECT_TRUE(daemon->on);
    daemon->seen = DaemonGlimpse{"ada", std::nullopt, false};
    later(1s);
    EXPECT_EQ(window->last.display_name, "ada");
}

TEST_F(Face, ABubbleAboutAnUnknownTileTurnsTheAgentsPanelOn) {
    app->prefs.config.agents_panel = false;
    window->next = {{FaceActionKind::OpenAgent, "api"}};
    later(1s);
    EXPECT_TRUE(app->prefs.config.agents_panel);
    const auto active = app->tab_deck.active;
    window->next = {{FaceActionKind::OpenAgent, "api"}};
    later(1s);
    EXPECT_TRUE(app->prefs.config.agents_panel);
    EXPECT_EQ(app->tab_deck.active, active);
}

TEST_F(Face, TheFaceFileIsWrittenTwoSecondsAfterTheLastChange) {
    face().touch(mono);
    later(1s);
    EXPECT_EQ(window->saves, 0);
    later(1s);
    EXPECT_EQ(window->saves, 1);
    EXPECT_FALSE(face().dirty);
    later(5s);
    EXPECT_EQ(window->saves, 1);
}

} // namespace
} // namespace tallowin::app
