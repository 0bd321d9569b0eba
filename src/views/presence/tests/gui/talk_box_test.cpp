// The floating face's card, menu and talk box on headless frames, with a
// Daemon that records what the box asked of it.

#include "views/presence/presence_view.hpp"
#include "views/presence/tests/gui/frames.hpp"

#include "ui/theme_colors.hpp"
#include "ui/widgets.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tallowin::views::presence_view {
namespace {

using namespace std::chrono_literals;
using namespace presence_test;
using daemon::ChatMessage;
using daemon::Speaker;
using presence::BubbleKind;
using presence::BubbleTarget;

// Drops the plain space alone; other characters stay. Expected hints go through it because text_of
// gives the glyphs with no spaces between words.
std::string without_blanks(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != ' ') out += c;
    return out;
}

// How many times the window shows the text.
std::size_t count_of(const ImGuiWindow* w, std::string_view text) {
    const std::string all = text_of(w);
    std::size_t n = 0;
    // The search moves on by one character after a match, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
}

// The colour of the glyph drawn where the text begins.
ImU32 colour_at(const ImGuiWindow* w, std::string_view text) {
    const auto at = where(w, text);
    // Zero is a fully transparent colour, so a text that isn't shown can't pass for a visible
    // theme colour.
    if (!at) return 0;
    for (const ImGuiWindow* win : GImGui->Windows) {
        // Child windows draw into lists of their own, so the window's active descendants are
        // searched along with it. Inactive windows are passed over, as their lists date from an
        // earlier frame.
        if (!win->Active || (win != w && win->RootWindow != w)) continue;
        for (const auto& v : win->DrawList->VtxBuffer)
            if (std::abs(v.pos.x - (at->x - 2)) < 0.01f && std::abs(v.pos.y - (at->y - 3)) < 0.01f) return v.col;
    }
    return 0;
}

// Packs a theme colour the way ImGui stores it in a vertex, so it compares directly with
// colour_at.
ImU32 col(app::Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

// Fills in just the id, speaker and body; tests that need consent text, actions or the resolved
// flag set them on the result.
ChatMessage line(std::string id, Speaker who, std::string body) {
    ChatMessage m;
    m.id = std::move(id);
    m.speaker = who;
    m.body = std::move(body);
    return m;
}

// The flag picks kind and tool together: true gives an Affirm carrying a tool call, false a
// Dismiss with no tool.
daemon::ProposedAction action(std::string id, std::string label, bool with_tool) {
    daemon::ProposedAction a;
    a.id = std::move(id);
    a.label = std::move(label);
    a.kind = with_tool ? daemon::ActionKind::Affirm : daemon::ActionKind::Dismiss;
    if (with_tool) a.tool = daemon::ToolCall{daemon::Now{}};
    return a;
}

// One Presence lives through a whole test while frame after frame runs on it, so what an input did
// is read from p, the returned outcome or the FakeDaemon.
class Talk : public ::testing::Test {
  protected:
    // The frame shares the daemon pointer, so a later change to daemon->view or daemon->on reaches
    // the next frame without being set again. One frame must run before the face is located, since
    // its window exists only once it has been drawn.
    void SetUp() override {
        f.frame.name = "Mira";
        f.frame.daemon = daemon;
        f.run(p);
        face = Frames::centre_of(Frames::face());
    }
    // Opens the box and lets it measure itself.
    void open() {
        // Works on a closed box, also to reopen it later in a test. A failed ASSERT leaves just
        // this helper, not the calling test.
        f.click(p, face);
        ASSERT_TRUE(p.talk_open);
        for (int i = 0; i < 3; ++i) f.run(p);
    }
    // Takes the result of where() as it is: a text that isn't found fails the test here and gives
    // an empty outcome instead of dereferencing nothing. It uses EXPECT because gtest's ASSERT
    // macros need a function returning void.
    PresenceOutcome click_at(std::optional<ImVec2> at) {
        EXPECT_TRUE(at);
        return at ? f.click(p, *at) : PresenceOutcome{};
    }

    Frames f;
    std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
    Presence p = glyph_face();
    ImVec2 face{};
};

// ---------------------------------------------------------------- the card

TEST(FaceCard, TheTitleSaysWhoTheDaemonIs) {
    // The generic names match in any case but as a whole and untrimmed: " Daemon " and "Daemon2"
    // are kept as they are, while a name of nothing but spaces counts as none.
    const std::pair<std::string_view, std::string_view> names[] = {
        {"", "your OBRIX Daemon"},      {"   ", "your OBRIX Daemon"},   {"Daemon", "your OBRIX Daemon"},
        {"dAeMoN", "your OBRIX Daemon"}, {"obrix daemon", "your OBRIX Daemon"}, {"OBRIX Daemon", "your OBRIX Daemon"},
        {"Mira", "Mira"},               {" Daemon ", " Daemon "},   {"Daemon2", "Daemon2"},
    };
    for (const auto& [name, title] : names) EXPECT_EQ(card_title(name), title) << '"' << name << '"';

    // The phrase is expected once for both names. For "Mira" it stands apart from the title; for
    // "OBRIX Daemon" it is the title and must not be repeated beneath it.
    for (const auto& [name, own_line] : {std::pair{"Mira", 1u}, std::pair{"OBRIX Daemon", 1u}}) {
        Frames f;
        f.frame.name = name;
        Presence p = glyph_face();
        f.run(p);
        f.hover(p, Frames::centre_of(Frames::face()));
        ASSERT_NE(Frames::card(), nullptr);
        EXPECT_EQ(count_of(Frames::card(), "yourOBRIXDaemon"), own_line) << name;
        // name is a plain C string here, so it is wrapped in a string_view to compare characters
        // rather than pointers.
        EXPECT_EQ(count_of(Frames::card(), "Mira"), std::string_view(name) == "Mira" ? 1u : 0u);
        EXPECT_EQ(count_of(Frames::card(), "turnedoff"), 1u);
    }
}

TEST_F(Talk, TheCardListsWhoWaitsAndHushesOneOfThem) {
    // The keys "api" and "web" match the topics of the two bubbles below, which lets the test see
    // that hushing one topic removes its row and its bubble and leaves the other's.
    p.waiting = {{"api", "api tests", 90s, false}, {"web", "web build", 61min, true}};
    p.push_bubble("api waits", BubbleKind::Nudge, BubbleTarget::topic("api"), t0);
    p.push_bubble("web waits", BubbleKind::Nudge, BubbleTarget::topic("web"), t0);
    f.hover(p, face);
    const ImGuiWindow* card = Frames::card();
    ASSERT_NE(card, nullptr);
    const std::string shown = text_of(card);
    // Ages show as whole minutes, rounded down and not split into hours: 90 s reads as 1 min, and
    // 61 min stays 61 min.
    EXPECT_NE(shown.find("waitingonyou!apitests\u00b71min\u00d7!webbuild\u00b761min\u00d7"), std::string::npos) << shown;
    EXPECT_NE(shown.find("clicktotalk\u00b7dragtomove\u00b7right-clickformore"), std::string::npos) << shown;
    EXPECT_EQ(colour_at(card, "!api"), col(app::current_theme_colors().accents.magenta));

    const auto hush = where(card, "\u00d7");
    ASSERT_TRUE(hush);
    f.hover(p, hush);
    EXPECT_EQ(text_of(hint()), "stopmentioningthisoneforawhile");
    // A click made by hand: the button is down in one frame and up in the next at the same point.
    // The state is checked after the release.
    f.run(p, hush, true);
    f.run(p, hush);
    ASSERT_EQ(p.waiting.size(), 1u);
    EXPECT_EQ(p.waiting[0].key, "web");
    ASSERT_EQ(p.bubbles.size(), 1u);
    EXPECT_EQ(p.bubbles[0].target, BubbleTarget::topic("web"));
    EXPECT_TRUE(p.is_hushed("api"));
    EXPECT_TRUE(p.dirty);
    // The card is read again after one more frame, drawn from the shortened list.
    f.run(p, hush);
    EXPECT_EQ(count_of(Frames::card(), "!api"), 0u) << "the row is gone";
}

// ---------------------------------------------------------------- the menu

TEST_F(Talk, ARightClickOpensTheMenuAndItsEntriesAct) {
    f.right_click(p, face);
    ASSERT_NE(menu(), nullptr);
    EXPECT_GE(menu()->Size.x, kMenuWidth);
    EXPECT_EQ(text_of(menu()), "TalkPutidletilesawayOpentheconversationinatileChooseaface\u2026Backtoitstile");
    EXPECT_EQ(Frames::card(), nullptr) << "no card while the menu is open";
    EXPECT_FALSE(p.card_rect);

    using Kind = PresenceCommand::Kind;
    // Entries are looked up by the start of their text, written without spaces as the window's
    // glyphs are read. "Talk" is tested apart because it opens the box and returns no command.
    const std::pair<std::string_view, Kind> entries[] = {{"Putidle", Kind::PutIdleTilesAway},
                                                         {"Openthe", Kind::OpenConversation},
                                                         {"Choose", Kind::ChooseFace},
                                                         {"Backto", Kind::BackToTile}};
    for (const auto& [entry, kind] : entries) {
        // The first turn uses the menu opened above; later turns find it closed by the previous
        // click and open it again.
        if (!menu()) {
            f.right_click(p, face);
            f.run(p);
        }
        const auto out = click_at(where(menu(), entry));
        EXPECT_EQ(out.commands, (std::vector<PresenceCommand>{{kind, {}}})) << entry;
        f.run(p);
        EXPECT_EQ(menu(), nullptr) << "a click closes the menu";
    }
    f.right_click(p, face);
    f.run(p);
    EXPECT_TRUE(click_at(where(menu(), "Talk")).commands.empty());
    EXPECT_TRUE(p.talk_open);
    // Either flag will do, as the keyboard may still be on its way to the field or have arrived
    // there already.
    EXPECT_TRUE(p.talk_focus || p.talk_typing);
}

// ---------------------------------------------------------------- where the box stands

TEST(TalkPlace, BesideTheFaceLevelWithItsBottomAndInsideTheArea) {
    const std::pair<float, float> widths[] = {{150, 200}, {300, 280}, {1000, 360}};
    // The middle case is 20 narrower than its area; the other two rest on the bounds, 150 raised
    // to 200 and 1000 cut to 360.
    for (const auto& [area, content] : widths) EXPECT_FLOAT_EQ(talk_content_width({0, 0, area, 500}), content);

    const Box area{0, 0, 1000, 800};
    const std::array<float, 2> size{300, 200};
    // With true the box goes left of the face: 800 - 300 - 12 = 488. Its bottom is level with the
    // face's: 644 - 200 = 444.
    EXPECT_EQ(talk_origin({800, 500, 944, 644}, area, true, size), (presence::FacePos{488, 444}));
    // With false it goes to the right: 244 + 12 = 256.
    EXPECT_EQ(talk_origin({100, 500, 244, 644}, area, false, size), (presence::FacePos{256, 444}));
    // Unheld, this would be 100 - 300 - 12 = -212 across and 154 - 200 = -46 down; both are
    // brought back to 0.
    EXPECT_EQ(talk_origin({100, 10, 244, 154}, area, true, size), (presence::FacePos{0, 0})) << "held inside";
    // A box larger than its area can't fit, so the area's top left corner wins and the overflow
    // falls to the right and below.
    EXPECT_EQ(talk_origin({0, 0, 144, 144}, {0, 0, 150, 150}, false, {222, 160}), (presence::FacePos{0, 0}));
}

TEST_F(Talk, TheBoxMeasuresItselfAndStandsBesideTheFace) {
    f.click(p, face);
    ASSERT_TRUE(p.talk_size);
    // The size measured in the opening click's frames is kept, to show below that it still changes
    // before the box settles.
    const auto first = *p.talk_size;
    std::optional<std::chrono::milliseconds> asked;
    // Only the last frame's answer survives the loop, so the check is on the settled box and not
    // on the frames that led there.
    for (int i = 0; i < 3; ++i) asked = f.run(p).repaint_after;
    const ImGuiWindow* box = Frames::talk_box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(*p.talk_size, (std::array<float, 2>{box->Size.x, box->Size.y}));
    // The content's upper bound of 360 plus 10 of padding on both sides.
    EXPECT_FLOAT_EQ(box->Size.x, 360 + 2 * 10);
    EXPECT_FALSE(asked) << "a settled box asks for no frame";
    EXPECT_NE(first, *p.talk_size);
    // The face stands in the right half: the box is to its left, bottoms level.
    const ImGuiWindow* figure = Frames::face();
    EXPECT_FLOAT_EQ(box->Pos.x + box->Size.x + 12, figure->Pos.x);
    EXPECT_FLOAT_EQ(box->Pos.y + box->Size.y, figure->Pos.y + figure->Size.y);

    // A size that changes asks for the next frame to place the box by it.
    p.talk_size = std::array<float, 2>{10, 10};
    const auto out = f.run(p);
    ASSERT_TRUE(out.repaint_after);
    EXPECT_EQ(*out.repaint_after, kMinRepaint);

    // With talk_open set by hand no earlier frame has measured the box, so a single run shows the
    // placement by the assumed height: 760 - 160 = 600.
    Presence fresh = glyph_face();
    fresh.talk_open = true;
    Frames g;
    g.frame.daemon = daemon;
    g.run(fresh);
    const ImGuiWindow* placed = Frames::talk_box();
    ASSERT_NE(placed, nullptr);
    EXPECT_FLOAT_EQ(placed->Pos.y, 688 + 72 - 160) << "before it is measured it counts as 160 high";
}

// ---------------------------------------------------------------- what the box shows

TEST_F(Talk, TheTitleRowAndTheNewestLinesOrTheirHint) {
    // Set before opening, so the empty conversation shows its hint and the thinking mark together.
    daemon->view.activity = 1;
    open();
    const ImGuiWindow* box = Frames::talk_box();
    const std::string shown = text_of(box);
    // The title row shows the name in lower case: "Mira" becomes "//mira".
    EXPECT_TRUE(shown.starts_with("//mira")) << shown;
    EXPECT_NE(shown.find("openinatile"), std::string::npos) << shown;
    EXPECT_NE(shown.find("close"), std::string::npos) << shown;
    EXPECT_NE(shown.find("saysomething\u2014it'slistening.thinking\u2026"), std::string::npos) << shown;

    f.hover(p, where(box, "close"));
    EXPECT_EQ(text_of(hint()), "close(esc)");
    f.hover(p, where(box, "openina"));
    // The expected hint goes through ui::shown first, so the shortcut is compared in the form that
    // function gives it.
    EXPECT_EQ(text_of(hint()), without_blanks(ui::shown("the whole conversation, in a tile (\u2318E)")));

    daemon->view.activity = 0;
    daemon->view.warning = "disk full";
    daemon->view.lines = {line("1", Speaker::User, "hello there"), line("2", Speaker::Daemon, "hi back")};
    f.run(p);
    f.run(p); // the list grows to its lines in the frame after they came
    const std::string now = text_of(Frames::talk_box());
    EXPECT_NE(now.find("\u26a0diskfull"), std::string::npos) << now;
    // Finding both bodies joined proves their order and that nothing is written between them.
    EXPECT_NE(now.find("hellotherehiback"), std::string::npos) << now;
    EXPECT_EQ(now.find("listening"), std::string::npos);
    EXPECT_EQ(now.find("thinking"), std::string::npos);
    EXPECT_EQ(colour_at(Frames::talk_box(), "\u26a0disk"), col(app::current_theme_colors().accents.danger));
}

TEST_F(Talk, OpenInATileAsksForTheTileAndCloses) {
    open();
    const auto out = click_at(where(Frames::talk_box(), "openina"));
    EXPECT_EQ(out.commands, (std::vector<PresenceCommand>{{PresenceCommand::Kind::OpenConversation, {}}}));
    EXPECT_FALSE(p.talk_open);
    // The tile entry has closed the box, so a click on the face opens it for the second way out.
    open();
    click_at(where(Frames::talk_box(), "close"));
    EXPECT_FALSE(p.talk_open);
}

TEST_F(Talk, EnterSendsATypedLineAndKeepsTheFieldEscapeClosesAndKeepsTheText) {
    open();
    EXPECT_TRUE(p.talk_typing) << "the field has the keyboard";
    // A line of blanks is not sent, yet Enter still empties the field.
    f.type(p, "  ");
    f.press(p, Frames::kEnter);
    EXPECT_TRUE(daemon->sent.empty());
    EXPECT_EQ(p.talk_text, "");
    f.run(p);
    EXPECT_TRUE(p.talk_typing) << "the field takes the keyboard again";

    // The frame's clock is set to a known time so that the pulse's start can be compared exactly.
    f.frame.mono = t0 + 5s;
    f.type(p, "hi");
    EXPECT_EQ(p.talk_text, "hi");
    f.press(p, Frames::kEnter);
    EXPECT_EQ(daemon->sent, std::vector<std::string>{"hi"});
    EXPECT_EQ(p.talk_text, "");
    ASSERT_TRUE(p.pulse);
    EXPECT_EQ(p.pulse->kind, presence::Pulse::Speaking);
    EXPECT_EQ(p.pulse->start, t0 + 5s);
    f.run(p);
    EXPECT_TRUE(p.talk_typing);

    f.type(p, "half a thought");
    // ImGui's text input by itself restores the earlier text on Escape, so the draft's survival is
    // worth checking.
    f.press(p, Frames::kEscape);
    EXPECT_FALSE(p.talk_open);
    EXPECT_FALSE(p.talk_typing);
    EXPECT_EQ(p.talk_text, "half a thought");
    EXPECT_EQ(daemon->sent.size(), 1u);
    open();
    EXPECT_EQ(p.talk_text, "half a thought");
    // The keypad's Enter sends as the main one does, here the draft kept from before the box was
    // closed.
    f.press(p, Frames::kKeyPadEnter);
    EXPECT_EQ(daemon->sent.back(), "half a thought");
}

TEST_F(Talk, ConsentButtonsDecideAndGoOnceTheLineIsResolved) {
    ChatMessage offer = line("L", Speaker::Daemon, "shall I?");
    offer.consent = "writes a file";
    offer.actions = {action("run", "Run it", true), action("no", "Leave it", false)};
    ChatMessage plain = line("P", Speaker::Daemon, "just saying");
    ChatMessage mine = line("U", Speaker::User, "from me");
    // The user's line is given an action on purpose, to show that its button is left out.
    mine.actions = {action("mine", "Mine", true)};
    // The view holds copies: the offer is now lines[1], and later changes must be made there, not
    // on the local offer.
    daemon->view.lines = {mine, offer, plain};
    open();
    const ImGuiWindow* box = Frames::talk_box();
    const std::string shown = text_of(box);
    EXPECT_NE(shown.find("frommeshallI?writesafileRunitLeaveitjustsaying"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Mine"), std::string::npos) << "the user's own line has no buttons";
    EXPECT_EQ(colour_at(box, "writes"), col(app::current_theme_colors().accents.amber));

    // The user's card stands at the right edge, the Daemon's at the left.
    const float left = box->Pos.x + 10;
    const float right = box->Pos.x + box->Size.x - 10;
    // where() points 2 to the right of the glyph's edge, hence the subtraction; the 8 is the
    // card's own inset within the box's padding of 10.
    EXPECT_NEAR(where(box, "shall")->x - 2, left + 8, 1.0f);
    EXPECT_GT(where(box, "fromme")->x, (left + right) / 2);

    f.hover(p, where(box, "Runit"));
    EXPECT_EQ(text_of(hint()), "goahead");
    f.hover(p, where(box, "Leave"));
    EXPECT_EQ(text_of(hint()), "sayno");
    click_at(where(box, "Leave"));
    // A decision names the line first and the chosen action second.
    EXPECT_EQ(daemon->decided, (std::vector<Decision>{{"L", "no"}}));

    // The test sets the flag itself; once it is set, the buttons and the consent note go while the
    // body stays.
    daemon->view.lines[1].resolved = true;
    f.run(p);
    const std::string after = text_of(Frames::talk_box());
    EXPECT_EQ(after.find("Runit"), std::string::npos) << after;
    EXPECT_EQ(after.find("writes"), std::string::npos) << after;
    EXPECT_NE(after.find("shallI?"), std::string::npos);

    daemon->view.lines[1].resolved = false;
    // The buttons hang on the actions and the resolved flag, so clearing the consent text takes
    // away just the note.
    daemon->view.lines[1].consent.clear();
    f.run(p);
    EXPECT_EQ(text_of(Frames::talk_box()).find("writes"), std::string::npos) << "no note without consent text";
    EXPECT_NE(text_of(Frames::talk_box()).find("Runit"), std::string::npos);
}

TEST_F(Talk, WithTheDaemonOffTheBoxOffersToTurnItOn) {
    // Switched off before the box opens, so its first frame already shows the offer in place of
    // the conversation.
    daemon->on = false;
    open();
    const ImGuiWindow* box = Frames::talk_box();
    const std::string shown = text_of(box);
    EXPECT_NE(shown.find("//mira"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Ican'tanswerwhileI'mturnedoff.TurnmeonandIwill.Turniton"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("openinatile"), std::string::npos);
    EXPECT_EQ(shown.find("saysomething"), std::string::npos) << "no field";
    EXPECT_FALSE(p.talk_typing) << "the keyboard stays with the tiles";
    f.hover(p, where(box, "Turnit"));
    EXPECT_EQ(text_of(hint()), "starttheDaemonsoitcantalk");
    const auto out = click_at(where(box, "Turnit"));
    // The box returns the wish to start the Daemon as a command to its caller.
    EXPECT_EQ(out.commands, (std::vector<PresenceCommand>{{PresenceCommand::Kind::TurnDaemonOn, {}}}));

    // A line or a decision for a Daemon that is gone goes nowhere.
    f.type(p, "hello");
    f.press(p, Frames::kEnter);
    EXPECT_TRUE(daemon->sent.empty());
}

} // namespace
} // namespace tallowin::views::presence_view
