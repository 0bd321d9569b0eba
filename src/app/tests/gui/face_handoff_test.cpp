// The Daemon's face on headless frames: the face gallery's keys and outcomes,
// the Daemon tiles' face requests, letting the face float, and what the
// floating face is told, with a fake face window and injected clocks.

#include "app_fixture.hpp"

#include "daemon/face/picker_state.hpp"
#include "daemon/face/presets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace tallowin::app {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using daemon::face::PickerButton;
using presence::BubbleKind;
using presence::BubbleTarget;
using views::presence_view::PresenceCommand;
using views::presence_view::PresenceFrame;
using views::presence_view::PresenceOutcome;

// The subject the wizard must receive when the gallery stands on index 0, the selection when the
// folder holds no avatar.zeln. It is compared word for word, so it has to change together with
// that preset's own subject.
constexpr std::string_view kGlyphSubject =
    "a small slate-grey terminal with a glowing cyan prompt on its screen, two antennae and stubby feet, pixel art";

// An in-memory Daemon whose fields the tests set directly. Turning it off through `on` also hides
// the glimpse, even when `seen` still holds one, so a test needs both `on` and `seen` before a
// line can reach the face.
class FaceDaemon final : public DaemonService {
  public:
    std::filesystem::path dir;
    bool on = false;
    // Counts calls of set_enabled in either direction, so a test can require that an action left
    // the Daemon's switch alone.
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

// Stands in for the face's view: what it was given, and what it answers.
struct FaceRecorder {
    int draws = 0;
    // Commands for the next draw. The draw callback moves them out, so one set of commands is
    // answered once; while the face is not drawn they stay here.
    std::vector<PresenceCommand> next;
    PresenceFrame last;
};

InputEvent key(Key k) { return ev::Key{k, true, false, {}, k}; }

// Counts bubbles the face holds now that match both kind and target, so bubbles about something
// else do not disturb a test. It cannot tell an old bubble from a fresh one in its place; tests
// that care compare shown_at instead.
std::size_t bubbles_of(const Presence& p, BubbleKind kind, const BubbleTarget& target) {
    return static_cast<std::size_t>(
        std::ranges::count_if(p.bubbles, [&](const auto& b) { return b.kind == kind && b.target == target; }));
}

// Builds a headless app around the fake Daemon, puts the recorder and the two test clocks into the
// face handoff, and then loads the face. Tests change the shared state, run a frame through
// `later`, and look at what the face or the recorder holds afterwards.
class Face : public ::testing::Test {
  protected:
    void SetUp() override {
        daemon = std::make_shared<FaceDaemon>();
        daemon->dir = h.dir / "daemon";
        // The face is drawn only where a Daemon runs.
        daemon->on = true;
        auto deps = h.fakes();
        deps.services.daemon = daemon;
        app = &h.make(std::move(deps));
        app->views.onboarding.open = false;
        window = std::make_shared<FaceRecorder>();
        // The callback holds its own reference to the recorder. The fixture's members are
        // destroyed in reverse order, so `window` goes before `h`, and the callback must not be
        // left with a dangling pointer.
        app->views.face_handoff.draw = [w = window](Presence&, const PresenceFrame& given) {
            ++w->draws;
            w->last = given;
            return PresenceOutcome{std::exchange(w->next, {}), std::nullopt};
        };
        app->views.face_handoff.default_folder = [this] { return h.dir / "default-daemon"; };
        // Both clocks read the fixture's members at the time of the call, so moving `utc` and
        // `mono` is enough to move the app's time without sleeping.
        app->views.face_handoff.utc_now = [this] { return utc; };
        app->views.face_handoff.mono_now = [this] { return mono; };
        // Comes after the callbacks are set, because the handoff with its folder and clocks is
        // what the face is loaded from.
        app->views.presence = load_presence(app->workers, app->views.face_handoff);
    }
    // Usable only while the face floats. Going back to the tile empties app->views.presence, so
    // check that first wherever the face may have been dropped.
    Presence& face() { return *app->views.presence; }
    // One frame `step` later on both clocks.
    void later(std::chrono::seconds step, std::vector<InputEvent> events = {}) {
        // The clocks move before the frame runs, so a bubble made in that frame is stamped with
        // the new `mono`. Comparisons such as shown_at == mono depend on this order. A step of
        // zero runs a frame with no time passing.
        utc += step;
        mono += step;
        h.frame(std::move(events));
    }

    Headless h;
    App* app = nullptr;
    std::shared_ptr<FaceDaemon> daemon;
    std::shared_ptr<FaceRecorder> window;
    // A fixed start, 50 years of 365 days after the clock's zero, so that results do not depend on
    // the day the tests run.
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
    // Two openings so far, so the generation stands at 2: it goes up with an opening, not with a
    // change of selection.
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
    // Six faces, three to a row, wrapping at the edges. Up from 1 is (1 - 3 + 6) % 6 = 4, and Down
    // from 4 is (4 + 3) % 6 = 1. Right, Right, Down from 0 goes 1, 2, 5. In the last case Left
    // alone would give 1; the selection staying at 2 shows that Escape drops the arrows of its
    // frame, even one pressed before it.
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
        // Set after opening, since opening chooses the selection from the installed face and would
        // overwrite it.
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
    // Both settings start away from what a successful install leaves, so the failed try can be
    // seen to keep them and the second one to change them.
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

    // The gallery is still open on index 1, so with a usable folder the same click installs the
    // same preset. The epoch is read after the failure, so the one step expected below belongs to
    // the success alone.
    daemon->dir = h.dir / "daemon";
    const auto epoch = app->views.face_handoff.avatar_epoch;
    app->views.face_gallery.click_button = PickerButton::Use;
    h.frame();
    EXPECT_FALSE(app->views.face_gallery.open);
    EXPECT_TRUE(log.has("avatar :: chose preset `owl` (" + (daemon->dir / "avatar.zeln").string() + ")"));
    EXPECT_EQ(app->prefs.config.avatar_mode, "zeln");
    EXPECT_FALSE(app->prefs.config.wispet_active);
    EXPECT_EQ(app->views.face_handoff.avatar_epoch, epoch + 1);
    // The avatar held in memory is dropped along with the step in epoch, so the face does not go
    // on showing the one from before the install.
    EXPECT_TRUE(std::holds_alternative<presence::NotLoaded>(face().avatar));
    EXPECT_EQ(daemon::face::installed_name(daemon->dir), "owl");
    std::ifstream saved(h.dir / "config.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    // Off is the default, which the file needs no line for.
    EXPECT_EQ(text.find("wispet_active = true"), std::string::npos) << text;
    EXPECT_FALSE(AppConfig::load_from(h.dir).wispet_active) << text;
}

TEST_F(Face, DescribeMyOwnSeedsTheWizardWithTheFacesSubject) {
    app->open_avatar_picker();
    const auto instance = app->views.persona_wizard.instance;
    std::string drafted;
    // Runs the job inline instead of on a thread, so the draft is finished when the frame returns.
    // That is also what makes it sound for the draft callback to write to a local by reference.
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
    // The click is consumed by the frame that handles it; left set, it would select the cell again
    // on the next frame.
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
    // The rows run in order on one app. The last row expects the mode and the wispet flag that the
    // \"zeln\" row left behind, since asking for the gallery changes neither by itself.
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
    // SetUp loads the face without touching this setting, so it is set by hand to agree. The call
    // below then finds the face already floating and must leave its place alone.
    app->prefs.config.face_floats = true;
    face().pos = presence::FacePos{0.25f, 0.5f};
    app->set_face_floats(true);
    EXPECT_EQ(face().pos, (presence::FacePos{0.25f, 0.5f})) << "it already floats";
    const auto tabs = app->tab_deck.tabs().size();
    app->set_face_floats(false);
    EXPECT_FALSE(app->views.presence);
    EXPECT_TRUE(std::filesystem::exists(daemon->dir / "presence.json"));
    EXPECT_EQ(app->tab_deck.tabs().size(), tabs);
    EXPECT_EQ(daemon->enabled, 0);
    std::ifstream saved(h.dir / "config.toml");
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(text.find("face_floats = false"), std::string::npos) << text;
    app->set_face_floats(true);
    ASSERT_TRUE(app->views.presence);
    // 0.25 and 0.5 are exact in binary, so they can be compared for equality after the trip
    // through the file's text.
    EXPECT_EQ(face().pos, (presence::FacePos{0.25f, 0.5f})) << "read back from its file";
}

TEST_F(Face, ThePlaceIsSavedOnExitEvenWithinTwoSecondsOfTheLastSave) {
    const auto file = daemon->dir / "presence.json";
    face().dirty = true;
    later(2s);
    ASSERT_TRUE(std::filesystem::exists(file));
    face().pos = presence::FacePos{0.5f, 0.25f};
    face().dirty = true;
    // Only one second after the last save, so this frame does not write yet. The new place in the
    // file must therefore come from on_exit, which does not wait out the two seconds.
    later(1s);
    app->on_exit();
    std::ifstream saved(file);
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_EQ(text, "{\n  \"pos\": [\n    0.5,\n    0.25\n  ],\n  \"hushed\": []\n}");
}

TEST_F(Face, OneBreakReminderAfterTwoHoursOfTypingThenNoneForThree) {
    // One keystroke after each 300 s step, a gap short enough to keep the streak going. With the
    // first key at 0 s, 2h - 5min is 23 steps and ends at 6,900 s; one more reaches 7,200 s and
    // the first reminder. The second takes 36 further steps, three hours.
    const auto typing = [&](std::chrono::seconds until) {
        for (auto t = 0s; t < until; t += 300s) later(300s, {ev::Text{"x"}});
    };
    later(0s, {ev::Text{"x"}});
    const auto reminders = [&] { return bubbles_of(face(), BubbleKind::Quiet, BubbleTarget::nothing()); };
    typing(2h - 5min);
    EXPECT_EQ(reminders(), 0u);
    typing(5min);
    EXPECT_EQ(reminders(), 1u);
    typing(2h + 55min);
    EXPECT_EQ(reminders(), 1u);
    typing(5min);
    EXPECT_EQ(reminders(), 2u);
    later(11min);  // a pause
    typing(1h);
    EXPECT_EQ(reminders(), 2u) << "the streak started again";
}

TEST_F(Face, TheDaemonsNewestLineBecomesABubble) {
    daemon->on = true;
    const auto lines = [&](std::vector<DaemonGlimpse::Line> answers) {
        daemon->seen = DaemonGlimpse{"ada", std::move(answers), false};
        later(1s);
    };
    const auto line = [&](std::string id, std::string body) { lines({{std::move(id), std::move(body)}}); };
    // The first line the face sees is only remembered as the last one, so an old answer is not
    // spoken at start.
    line("a", "written before the face appeared");
    EXPECT_TRUE(face().bubbles.empty());
    line("b", "```\ncode only\n```");
    EXPECT_TRUE(face().bubbles.empty());

    std::string long_body;
    // Ten headings of 49 letters. Without their marks and joined by spaces they make 10 * 49 + 9 =
    // 499 characters, which are cut to 220 with the ellipsis counted among them.
    for (int i = 0; i < 10; ++i) long_body += "# " + std::string(49, static_cast<char>('a' + i)) + "\n";
    line("c", long_body);
    ASSERT_EQ(face().bubbles.size(), 1u);
    EXPECT_EQ(face().bubbles[0].kind, BubbleKind::Speech);
    EXPECT_EQ(face().bubbles[0].target, BubbleTarget::conversation());
    ASSERT_TRUE(face().pulse);
    EXPECT_EQ(face().pulse->kind, presence::Pulse::Speaking);
    const std::string& words = face().bubbles[0].text;
    EXPECT_EQ(ui::char_count(words), 220u);
    EXPECT_TRUE(words.ends_with("…"));
    EXPECT_TRUE(words.starts_with(std::string(49, 'a') + " " + std::string(49, 'b'))) << words;

    face().talk_open = true;
    line("d", "seen in the talk box");
    EXPECT_EQ(face().bubbles.size(), 1u);
    // The line makes no bubble while the talk box is open but is still remembered, so closing the
    // box does not bring it up late.
    EXPECT_EQ(face().last_line, "d");
    face().talk_open = false;
    // The id decides whether a line is new: the text differs here, yet no bubble comes.
    line("d", "the same line again");
    EXPECT_EQ(face().bubbles.size(), 1u);

    // A reply and the sentences after it that came within one frame each
    // get a bubble, in order; those seen before do not come again.
    lines({{"d", "seen in the talk box"}, {"e", "Scheduled."}, {"f", "✗ not that often"}});
    ASSERT_EQ(face().bubbles.size(), 3u);
    EXPECT_EQ(face().bubbles[1].text, "Scheduled.");
    EXPECT_EQ(face().bubbles[2].text, "✗ not that often");
    // The one seen last scrolled out of what the glimpse holds: all of it is new.
    face().bubbles.clear();
    lines({{"g", "one"}, {"h", "two"}});
    EXPECT_EQ(face().bubbles.size(), 2u);
}

TEST(FaceWords, MarksFencesAndBlankLinesGo) {
    // Fenced blocks go with their contents, marks at the start of a line go, and what is left is
    // joined by single spaces. An empty result means there is nothing to say, which is why a reply
    // of code alone brings no bubble.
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
    const auto about_api = [&] { return bubbles_of(face(), BubbleKind::Nudge, BubbleTarget::topic("api")); };
    // Looks at the newest bubble's time instead of the count, because a fresh announcement need
    // not raise the number of bubbles held.
    const auto newest_shown_now = [&] { return !face().bubbles.empty() && face().bubbles.back().shown_at == mono; };
    later(1s);
    EXPECT_EQ(about_api(), 1u);
    ASSERT_EQ(face().waiting.size(), 1u);
    EXPECT_EQ(face().waiting[0].what, "api server");
    later(1199s);  // announced 1,199 s ago
    EXPECT_EQ(about_api(), 1u);
    // Now 1,200 s after the announcement and 1,201 s into the wait, which is 20 whole minutes. The
    // reminder has to come in this frame: the one 60 s later is at 1,261 s and would say 21.
    later(1s);
    later(60s);
    EXPECT_EQ(about_api(), 2u) << "still waiting";
    EXPECT_NE(face().bubbles.back().text.find("20 min"), std::string::npos)  // whole minutes since it began waiting
        << face().bubbles.back().text;
    later(600s);
    EXPECT_EQ(about_api(), 2u) << "once per spell";

    app->views.face_handoff.events = {{.kind = 2, .name = "api"}, {.kind = 1, .name = "api", .text = "api server"}};
    later(1s);
    EXPECT_TRUE(newest_shown_now()) << "a new spell is announced anew";
    // `announced` lists the agents already escalated in their present spell, not those merely
    // announced. It is empty after the first bubble of a new spell and holds \"api\" once the
    // second has come.
    EXPECT_TRUE(face().announced.empty());
    later(1201s);
    EXPECT_TRUE(newest_shown_now());
    EXPECT_EQ(face().announced, std::vector<std::string>{"api"});
}

TEST_F(Face, AnAgentInTheTileInFrontIsNeverAnnounced) {
    // An agent is tied to a tile through its process ids, so giving it the active tile's shell
    // places it in front. It stays in the waiting list, marked as seen, but gets neither the
    // announcement nor the later reminder.
    const auto pid = app->tab_deck.active_tab()->terminal()->pid();
    ASSERT_TRUE(pid);
    app->views.face_handoff.agents = {
        {.name = "api", .waiting = true, .waiting_since = utc, .processes = {*pid}, .label = "api server"}};
    app->views.face_handoff.events = {{.kind = 1, .name = "api", .text = "api server"}};
    later(1s);
    later(1800s);
    EXPECT_TRUE(face().bubbles.empty());
    ASSERT_EQ(face().waiting.size(), 1u);
    EXPECT_TRUE(face().waiting[0].seen);
}

TEST_F(Face, FiveIdleTilesBringTheOfferOnceAnHour) {
    // With a limit of zero minutes the tiles other than the active one count as idle at once, so
    // the number of tabs alone decides whether the offer comes: five tabs give four idle ones, six
    // give five.
    app->prefs.config.idle_after_min = 0;
    while (app->tab_deck.tabs().size() < 5) app->new_shell_tab();  // four besides the active one
    const auto offers = [&] { return bubbles_of(face(), BubbleKind::Quiet, BubbleTarget::put_idle_tiles_away()); };
    later(1s);
    EXPECT_EQ(offers(), 0u);
    app->new_shell_tab();
    later(1s);
    ASSERT_EQ(offers(), 1u);
    EXPECT_NE(face().bubbles.back().text.find('5'), std::string::npos) << face().bubbles.back().text;
    const Mono offered = mono;
    // One second short of the hour the bubble still carries its first time; the next second brings
    // the offer again with a new one.
    later(3599s);
    EXPECT_EQ(face().bubbles.back().shown_at, offered);
    later(1s);
    EXPECT_EQ(face().bubbles.back().target, BubbleTarget::put_idle_tiles_away());
    EXPECT_EQ(face().bubbles.back().shown_at, mono) << "offered again";

    window->next = {{PresenceCommand::Kind::PutIdleTilesAway, {}}};
    later(1s);
    EXPECT_EQ(offers(), 0u);
    EXPECT_EQ(face().tidied, 5u);
    // Six tabs, five put away: the active tile stays on the deck.
    EXPECT_EQ(app->tab_deck.deck().minimized.size(), 5u);
}

TEST_F(Face, AModalWindowHidesTheFaceButARenameDoesNot) {
    later(1s);
    EXPECT_EQ(window->draws, 1);
    app->open_settings();
    face().talk_typing = true;
    later(1s);
    EXPECT_EQ(window->draws, 1);
    // Hiding the face also ends typing in its talk box, so the flag does not stay set behind the
    // modal window.
    EXPECT_FALSE(face().talk_typing);
    app->views.settings_window.open = false;
    later(1s);
    EXPECT_EQ(window->draws, 2);
    app->begin_rename(app->tab_deck.tabs()[0].id);
    later(1s);
    EXPECT_EQ(window->draws, 3);
}

// No Daemon, no face: "just a terminal" leaves the deck to the shells.
TEST_F(Face, WithTheDaemonOffNoFaceIsDrawn) {
    daemon->on = false;
    later(1s);
    EXPECT_EQ(window->draws, 0);
    daemon->on = true;
    daemon->seen = DaemonGlimpse{"ada", {}, false};
    later(1s);
    EXPECT_EQ(window->draws, 1);
    EXPECT_EQ(window->last.name, "ada");
    EXPECT_TRUE(window->last.daemon_running());
}

// What the face menu asks for, carried out after the frame.
TEST_F(Face, ChooseAFaceOpensTheGalleryOnItAndBackToItsTileSavesAndDropsTheFace) {
    ASSERT_TRUE(daemon::presets::install(*daemon::presets::find("fox"), daemon->dir));
    window->next = {{PresenceCommand::Kind::ChooseFace, {}}};
    later(1s);
    EXPECT_TRUE(app->views.face_gallery.open);
    EXPECT_EQ(app->views.face_gallery.selected, daemon::face::installed_index(daemon->dir));
    EXPECT_NE(app->views.face_gallery.selected, 0u) << "on the current face";
    app->views.face_gallery.close();

    face().hush("api", utc);
    // Taken now because the face, and its path with it, is gone after the next frame.
    const auto file = face().path;
    window->next = {{PresenceCommand::Kind::BackToTile, {}}};
    // No time passes and only a second has gone by since loading, so the hush reaches the file
    // because going back saves at once, not because a regular save was due.
    later(0s);
    EXPECT_FALSE(app->views.presence);
    EXPECT_FALSE(app->prefs.config.face_floats);
    std::ifstream kept(file);
    const std::string text((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_NE(text.find("\"api\""), std::string::npos) << text;
    std::ifstream saved(h.dir / "config.toml");
    const std::string config((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(config.find("face_floats = false"), std::string::npos) << config;
}

TEST_F(Face, PuttingAwayWithOneTileSaysThereIsNothingToPutAway) {
    while (app->tab_deck.tabs().size() > 1) app->close_tab(1);
    window->next = {{PresenceCommand::Kind::PutIdleTilesAway, {}}};
    later(1s);
    ASSERT_EQ(face().bubbles.size(), 1u);
    EXPECT_EQ(face().bubbles[0].text, "Nothing to put away.");
    EXPECT_EQ(face().bubbles[0].kind, BubbleKind::Quiet);
    ASSERT_TRUE(face().pulse);
    EXPECT_EQ(face().pulse->kind, presence::Pulse::Typing);
    EXPECT_TRUE(app->tab_deck.deck().minimized.empty());
}

TEST_F(Face, ABubbleAboutAnAgentBringsItsTileBackFromTheTray) {
    app->new_shell_tab();
    app->new_shell_tab();
    later(0s);
    // Gives no pid while the tile has no terminal or its shell has not started, so the test runs
    // frames until there is one to name in the agent's record.
    const auto shell = [&] { return app->tab_deck.tabs()[1].terminal() ? app->tab_deck.tabs()[1].terminal()->pid() : std::nullopt; };
    ASSERT_TRUE(h.frames_until([&] { return shell().has_value(); }));
    const TabId id = app->tab_deck.tabs()[1].id;
    app->views.face_handoff.agents = {AgentRecord{"api", true, utc, {*shell()}, "api tests"}};
    app->minimize_tile(id);
    ASSERT_TRUE(std::ranges::any_of(app->tab_deck.deck().minimized, [&](const auto& m) { return m.tab == id; }));
    window->next = {{PresenceCommand::Kind::ShowTile, "api"}};
    later(1s);
    EXPECT_TRUE(std::ranges::none_of(app->tab_deck.deck().minimized, [&](const auto& m) { return m.tab == id; }));
    EXPECT_EQ(app->tab_deck.active_id(), id);

    // An agent without a tile: the agents panel shows, and stays shown next time.
    std::ofstream(h.dir / "config.toml") << "[app]\nagents_panel = false\n";
    // File and memory both say false before the command, so the true found in the file afterwards
    // is the command's own doing.
    app->prefs.config.agents_panel = false;
    app->prefs.take_as_written({"agents_panel"}); // as the file now says
    window->next = {{PresenceCommand::Kind::ShowTile, "web"}};
    later(1s);
    EXPECT_EQ(app->tab_deck.active_id(), id);
    std::ifstream saved(h.dir / "config.toml");
    const std::string config((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(config.find("agents_panel = true"), std::string::npos) << config;
}

TEST_F(Face, ABubbleAboutAnUnknownTileTurnsTheAgentsPanelOn) {
    app->prefs.config.agents_panel = false;
    window->next = {{PresenceCommand::Kind::ShowTile, "api"}};
    later(1s);
    EXPECT_TRUE(app->prefs.config.agents_panel);
    const auto active = app->tab_deck.active();
    // Asked a second time, the panel stays on: the command shows it and does not toggle it.
    window->next = {{PresenceCommand::Kind::ShowTile, "api"}};
    later(1s);
    EXPECT_TRUE(app->prefs.config.agents_panel);
    EXPECT_EQ(app->tab_deck.active(), active);
}

TEST_F(Face, TheFaceFileIsWrittenAtMostEveryTwoSecondsWhileChanged) {
    const auto file = daemon->dir / "presence.json";
    face().dirty = true;
    later(1s);
    EXPECT_FALSE(std::filesystem::exists(file));
    later(1s);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(face().dirty);
    // Removed so that a needless second write would show up as the file coming back.
    std::filesystem::remove(file);
    later(5s);
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing changed";
    // hush marks the face as changed by itself. The last save is five seconds old, so the write
    // comes in the very next frame, with no further time passing.
    face().hush("api", utc);
    later(0s);
    EXPECT_TRUE(std::filesystem::exists(file));
}

} // namespace
} // namespace tallowin::app
