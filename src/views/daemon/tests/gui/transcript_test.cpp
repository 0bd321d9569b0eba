/*
 * Draws the Daemon tile's pieces in a Dear ImGui context without a real window, feeds keys, text
 * and mouse positions through ImGuiIO, and checks the outcomes, the kept state, the vertices and
 * the clipboard. Most tests go through TileFrames, which wraps a drawing callback in one whole
 * frame and returns the TileOutcome the callback filled. The test owns the TileState and passes it
 * to frame after frame, so focus, expansion and row heights carry over. Input acts over several
 * frames, so the order and number of frames drawn are part of each test.
 */
#include "views/daemon/status_column.hpp"
#include "views/daemon/tile.hpp"
#include "views/daemon/transcript.hpp"
#include "ui/style.hpp"
#include "ui/tests/fresh_context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tallowin;
using namespace tallowin::views::daemon_view;

namespace {

// Slots in io.KeysDown. The constructor enters the same numbers in io.KeyMap, so ImGui finds a key
// where the tests press it.
constexpr int kEnterKey = 13;
constexpr int kCKey = 67;

// A window-less Dear ImGui context that draws the tile's pieces frame by frame.
class TileFrames {
  public:
    // The context is made in the initializer because the body's GetIO needs a current one.
    TileFrames() : context_(ui::testing::fresh_context(), ImGui::DestroyContext) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {900, 700};
        io.DeltaTime = 1.0f / 60.0f;
        // Without an ini file no window positions are read or written, so one run cannot change
        // the layout of the next.
        io.IniFilename = nullptr;
        io.KeyMap[ImGuiKey_Enter] = kEnterKey;
        io.KeyMap[ImGuiKey_C] = kCKey;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // NewFrame needs a built font atlas, and asking for the pixels builds it. The pixels
        // themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }

    // The outcome starts empty in every frame, so a request shows up only in the frame that made
    // it.
    TileOutcome frame(const std::function<void(TileOutcome&)>& draw) {
        ImGui::NewFrame();
        // Fixed place and size, set before Begin, so the mouse coordinates written into the tests
        // keep hitting the same spots.
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize({900, 700});
        ImGui::Begin("daemon", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
        TileOutcome outcome;
        draw(outcome);
        ImGui::End();
        ImGui::Render();
        return outcome;
    }

    TileOutcome compose(TileState& state) {
        return frame([&](TileOutcome& out) { composer("Axo", state, out); });
    }

    // Enter is down for a single frame. The release is seen by the next frame drawn, and a second
    // call without a frame between would look like one key held down.
    TileOutcome press_enter(TileState& state) {
        ImGui::GetIO().KeysDown[kEnterKey] = true;
        TileOutcome out = compose(state);
        ImGui::GetIO().KeysDown[kEnterKey] = false;
        return out;
    }

  private:
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context_;
};

// A second window's tile says where its Daemon is: the note wraps inside a
// tile that stands away from the screen's left edge, as a right-hand tile does.
TEST(DaemonTile, TheAbsentNoteWrapsInsideATileOnTheRight) {
    // Sets up its own context because TileFrames puts its window at the left edge, where a wrong
    // wrap position could go unnoticed.
    std::unique_ptr<ImGuiContext, void (*)(ImGuiContext*)> context(ui::testing::fresh_context(), ImGui::DestroyContext);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {1100, 720};
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    // No window border: its smoothed line would count as drawn past the edge.
    ImGui::GetStyle().WindowBorderSize = 0;
    tab::DaemonView view;
    view.absent_note = "This is a second window: the Daemon runs in the first one, and it talks to you there. "
                       "Close this window, or go on in it without a Daemon.";
    constexpr float kLeft = 662, kWidth = 300;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({kLeft, 100});
    ImGui::SetNextWindowSize({kWidth, 400});
    ImGui::Begin("tile", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    (void)daemon_view_ui(view, [] { return std::filesystem::path(); });
    // GetWindowDrawList means the current window, so it is fetched before End.
    const ImDrawList* drawn = ImGui::GetWindowDrawList();
    ImGui::End();
    ImGui::Render();
    // The glyphs' corners: a glyph past the window's edge is not drawn at
    // all, so a note that runs off is one line of text.
    float right = 0, top = 1e9f, bottom = 0;
    const ImVec2 white = io.Fonts->TexUvWhitePixel;
    for (const ImDrawVert& v : drawn->VtxBuffer) {
        // Plain shapes such as the background take the white pixel's texture position. Skipping
        // those vertices leaves the corners of the glyphs.
        if (v.uv.x == white.x && v.uv.y == white.y) continue;
        // The start values make the first glyph set both top and bottom. With no text drawn,
        // bottom - top stays hugely negative and the height check fails.
        right = std::max(right, v.pos.x), top = std::min(top, v.pos.y), bottom = std::max(bottom, v.pos.y);
    }
    // The tile ends at 662 + 300 = 962 pixels.
    EXPECT_LE(right, kLeft + kWidth);
    EXPECT_GT(bottom - top, 3 * ImGui::GetFontSize()) << "the whole note, wrapped over several lines";
}

TEST(DaemonTile, EnterSendsTheTypedLineOnceAndClearsTheInput) {
    TileFrames frames;
    TileState state;
    state.focus_input = true;
    // Two frames let the focus request take hold. ImGui drops queued characters at the end of a
    // frame, so text typed before the field is active would be lost.
    frames.compose(state);
    frames.compose(state);
    ImGui::GetIO().AddInputCharactersUTF8("hello");
    frames.compose(state);
    EXPECT_EQ(state.input, "hello");
    EXPECT_TRUE(state.input_had_focus);

    const TileOutcome sent = frames.press_enter(state);
    EXPECT_EQ(sent.submitted_line, "hello");
    EXPECT_EQ(state.input, "");
    // Sending asks for focus again, so the next line can be typed without a click.
    EXPECT_TRUE(state.focus_input);
    // Another frame with Enter up and the input empty must not send the line a second time.
    EXPECT_EQ(frames.compose(state).submitted_line, std::nullopt);
}

TEST(DaemonTile, BlankInputSendsNothingAndKeepsFocus) {
    TileFrames frames;
    TileState state;
    state.focus_input = true;
    frames.compose(state);
    frames.compose(state);
    ImGui::GetIO().AddInputCharactersUTF8("   ");
    frames.compose(state);
    const TileOutcome out = frames.press_enter(state);
    EXPECT_EQ(out.submitted_line, std::nullopt);
    // Unlike a sent line, the three spaces stay in the input.
    EXPECT_EQ(state.input, "   ");
    EXPECT_TRUE(state.focus_input);
}

TEST(DaemonTile, ShiftEnterBreaksTheLineAndSendsNothing) {
    TileFrames frames;
    TileState state;
    state.focus_input = true;
    frames.compose(state);
    frames.compose(state);
    ImGui::GetIO().AddInputCharactersUTF8("one");
    frames.compose(state);
    ImGui::GetIO().KeyShift = true;
    const TileOutcome out = frames.press_enter(state);
    // Shift goes up before the next frame, since the last press below has to be a plain Enter that
    // sends.
    ImGui::GetIO().KeyShift = false;
    EXPECT_EQ(out.submitted_line, std::nullopt);
    // Ctrl must read as up once the frame is over, or later frames would take typed keys for
    // shortcuts.
    EXPECT_FALSE(ImGui::GetIO().KeyCtrl);
    // Draws a frame with Enter released before more text is typed, so the last press counts as a
    // new one.
    frames.compose(state);
    ImGui::GetIO().AddInputCharactersUTF8("two");
    frames.compose(state);
    EXPECT_EQ(state.input, "one\ntwo");
    // A plain Enter sends both lines as one text, with the line feed inside it.
    EXPECT_EQ(frames.press_enter(state).submitted_line, "one\ntwo");
}

// The two variants differ in the resolved flag alone, so a difference in how clicks are handled
// comes from that flag.
daemon::ChatMessage offer(bool resolved) {
    daemon::ChatMessage m;
    m.id = "00000000-0000-4000-8000-000000000001";
    m.speaker = daemon::Speaker::Daemon;
    m.body = std::string(900, 'x');
    m.consent = "runs `ls`";
    m.resolved = resolved;
    m.actions.push_back({.id = "a1", .label = "run"});
    return m;
}

// Clicks down the left edge of the tile, where the first button of each row
// sits, and gathers every action the clicks asked for.
std::vector<std::pair<std::string, std::string>> click_down_the_tile(const daemon::ChatMessage& message) {
    TileFrames frames;
    TileState state;
    // Marked as expanded by its id, so the 900-character body is not shown in its collapsed form.
    state.expanded.insert(message.id);
    const std::vector<daemon::ChatMessage> messages{message};
    std::vector<std::pair<std::string, std::string>> clicked;
    ImGuiIO& io = ImGui::GetIO();
    // Steps of 5 pixels give 140 positions, with three frames at each.
    for (float y = 0; y < 700; y += 5) {
        io.MousePos = {24, y};
        // The first frame lets the hover settle at the new position. An ImGui button fires on
        // release over the item that was pressed, so down and up need a frame each.
        for (bool down : {false, true, false}) {
            io.MouseDown[0] = down;
            const TileOutcome out = frames.frame([&](TileOutcome& o) { transcript(messages, "Axo", state, o); });
            if (out.clicked_action) clicked.push_back(*out.clicked_action);
        }
    }
    return clicked;
}

TEST(DaemonTile, ButtonsOfAResolvedMessageIgnoreClicks) {
    const auto open = click_down_the_tile(offer(false));
    // The open message shows that the sweep does hit the button; without this, an empty result for
    // the resolved one would prove nothing. It also has to hold before front() is called.
    ASSERT_FALSE(open.empty());
    EXPECT_EQ(open.front(), (std::pair<std::string, std::string>{offer(false).id, "a1"}));
    EXPECT_TRUE(click_down_the_tile(offer(true)).empty());
}

TEST(DaemonTile, IdleStatusLinesAskForTheNextFrameInEighteenSeconds) {
    TileFrames frames;
    // Returns what status_column asks for at one activity value, with an empty transcript. A call
    // count above zero makes the column draw its cost text as well.
    const auto repaint_for = [&](std::uint8_t activity) {
        std::optional<std::chrono::milliseconds> repaint;
        StatusInputs in;
        in.activity = activity;
        in.usage.calls = 2;
        in.usage.cost_usd = 0.01;
        in.now = std::chrono::system_clock::now();
        // The delay leaves through the captured variable, since frame() returns nothing but the
        // TileOutcome.
        frames.frame([&](TileOutcome&) { repaint = status_column(in); });
        return repaint;
    };
    EXPECT_EQ(repaint_for(0), std::chrono::milliseconds(18'000));
    EXPECT_EQ(repaint_for(3), std::chrono::milliseconds(18'000));
    // Activity 1 is not idle, so the column names no time.
    EXPECT_EQ(repaint_for(1), std::nullopt);
}

} // namespace

namespace {

// Rows out of sight are skipped with the height they had: the column keeps
// its length frame after frame, and a row that scrolls into view is drawn.
// The transcript's own scrolling child, to read where it rests.
ImGuiWindow* transcript_window() {
    // ImGui builds a child window's name from its parent's name and an id, so the label is looked
    // for inside the name. The result is null until the transcript has been drawn once.
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string_view(w->Name).find("##daemon-transcript") != std::string_view::npos) return w;
    return nullptr;
}

daemon::ChatMessage line_of(daemon::Speaker speaker, int n, std::string body) {
    daemon::ChatMessage m;
    // The number is padded to twelve digits. Row heights are kept by message id, so n must differ
    // for each message in a test.
    m.id = fmt::format("00000000-0000-4000-8000-{:012}", n);
    m.speaker = speaker;
    m.body = std::move(body);
    return m;
}

TEST(DaemonTile, AfterAReplyItsFirstLineStaysInViewWhateverFollowsIt) {
    TileFrames frames;
    TileState state;
    std::vector<daemon::ChatMessage> messages;
    int n = 0;
    // Adds 42 messages: a reply of eight lines, a usage line and 40 tool lines. A view that simply
    // followed the end would move away from the reply.
    const auto add_reply_and_what_follows = [&] {
        std::string reply;
        for (int i = 0; i < 8; ++i) reply += fmt::format("reply {} line {}\n", n, i);
        messages.push_back(line_of(daemon::Speaker::Daemon, n++, reply));
        messages.push_back(line_of(daemon::Speaker::System, n++, "usage · 1,234 in · 56 out · $0.01"));
        for (int i = 0; i < 40; ++i) messages.push_back(line_of(daemon::Speaker::Tool, n++, fmt::format("tool {}", i)));
    };
    for (int i = 0; i < 30; ++i) messages.push_back(line_of(daemon::Speaker::User, n++, fmt::format("earlier {}", i)));
    const auto draw = [&] {
        // A new scroll position takes effect in a later frame, so one frame is not enough to see
        // where the view comes to rest.
        for (int i = 0; i < 3; ++i) frames.frame([&](TileOutcome& o) { transcript(messages, "Axo", state, o); });
    };
    // Where the reply's first line sits in the view, from the top of the view.
    const auto reply_in_view = [&](std::size_t reply) {
        // Adds the stored heights of the rows before the reply to the top padding and takes off
        // the scroll. at() throws if one of those rows was never measured.
        float top = ImGui::GetStyle().WindowPadding.y;
        for (std::size_t i = 0; i < reply; ++i) top += state.row_heights.at(messages[i].id).height;
        ImGuiWindow* w = transcript_window();
        return top - w->Scroll.y;
    };
    // The second round starts with an older reply already in the transcript, so the view has to
    // move on to the new one. The reply's index is 30 in the first round and 30 + 42 + 1 = 73 in
    // the second.
    for (int round = 0; round < 2; ++round) {
        const std::size_t reply = messages.size();
        add_reply_and_what_follows();
        draw();
        // reply_in_view uses the window without a check, so the test stops here if there is none.
        ASSERT_NE(transcript_window(), nullptr);
        const float at = reply_in_view(reply);
        EXPECT_GE(at, 0.0f) << "round " << round << ": the reply's first line is not scrolled off the top";
        EXPECT_LT(at, transcript_window()->Size.y - ImGui::GetTextLineHeightWithSpacing())
            << "round " << round << ": the reply's first line is on screen";
        // A tool line more: the view keeps the reply.
        messages.push_back(line_of(daemon::Speaker::Tool, n++, "one more"));
        draw();
        // The small tolerance leaves room for a scroll position rounded to whole pixels.
        EXPECT_NEAR(reply_in_view(reply), at, 1.5f) << "round " << round;
    }
}

TEST(DaemonTile, RowsOutOfSightKeepTheirPlace) {
    TileFrames frames;
    TileState state;
    std::vector<daemon::ChatMessage> messages;
    for (int i = 0; i < 60; ++i) {
        daemon::ChatMessage m;
        m.id = fmt::format("00000000-0000-4000-8000-{:012}", i);
        m.speaker = daemon::Speaker::Tool;
        // Lengths run from 100 to 260 characters, and two rows in three get a second line. Row 4
        // has 260 and a second line, row 6 has 140 and none. Heights that differ make a wrongly
        // kept one show in the total.
        m.body = std::string(static_cast<std::size_t>(100 + 40 * (i % 5)), 'x') + (i % 3 ? "\nmore" : "");
        messages.push_back(std::move(m));
    }
    auto total = [&] {
        float sum = 0;
        for (const auto& [id, row] : state.row_heights) sum += row.height;
        return sum;
    };
    frames.frame([&](TileOutcome& o) { transcript(messages, "Axo", state, o); });
    // One frame is enough to give every row a height, including those out of sight.
    ASSERT_EQ(state.row_heights.size(), messages.size());
    const float first = total();
    EXPECT_GT(first, 700.0f) << "taller than the view, so some rows are out of sight";
    for (int i = 0; i < 3; ++i) frames.frame([&](TileOutcome& o) { transcript(messages, "Axo", state, o); });
    EXPECT_EQ(state.row_heights.size(), messages.size());
    EXPECT_FLOAT_EQ(total(), first);

    // Expanding a row out of sight lays it out again at its new size.
    messages[0].body = std::string(2000, 'y');
    state.expanded.insert(messages[0].id);
    frames.frame([&](TileOutcome& o) { transcript(messages, "Axo", state, o); });
    // The stored row notes whether its height was measured expanded, which tells a height of the
    // collapsed form from a current one.
    EXPECT_TRUE(state.row_heights.at(messages[0].id).expanded);
    EXPECT_GT(total(), first);

    // A larger body text lays rows out of sight out again too.
    const std::string& hidden = messages[1].id;
    const float before = state.row_heights.at(hidden).height;
    tallowin::app::style::set_ui_scale(2.0f);
    frames.frame([&](TileOutcome& o) { transcript(messages, "Axo", state, o); });
    // The scale is not part of the TileState or the context, so it is set back before later tests
    // draw.
    tallowin::app::style::set_ui_scale(1.0f);
    EXPECT_GT(state.row_heights.at(hidden).height, before);
}

} // namespace

namespace {

// A long paragraph that wraps over several rows, then a line of its own.
daemon::ChatMessage wrapping_message() {
    daemon::ChatMessage m;
    m.id = "00000000-0000-4000-8000-00000000beef";
    m.speaker = daemon::Speaker::Daemon;
    // Sixty different words of seven characters with their space, 420 in all, so a copied piece
    // can be matched to one place in the body.
    for (int i = 0; i < 60; ++i) m.body += fmt::format("word{:02} ", i);
    m.body += "\ntail";
    return m;
}

// Plays the mouse and the copy keys over one transcript. It holds references, so the frames,
// messages and state must outlive it.
struct Pointer {
    TileFrames& frames;
    const std::vector<daemon::ChatMessage>& messages;
    TileState& state;

    // One call is one frame, so a click or a drag is written as a row of calls.
    void at(float x, float y, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = {x, y};
        io.MouseDown[0] = down;
        draw();
    }
    void draw() {
        frames.frame([&](TileOutcome& o) { transcript(messages, "Axo", state, o); });
    }
    // Ctrl+C is down for one frame, followed by a frame with both keys up, so that the next copy
    // is a fresh press.
    void copy() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeysDown[kCKey] = true;
        draw();
        io.KeysDown[kCKey] = false;
        io.KeyCtrl = false;
        draw();
    }
};

TEST(DaemonTile, ADragOverAWrappedBodyCopiesItsExactCharacters) {
    TileFrames frames;
    TileState state;
    const std::vector<daemon::ChatMessage> messages{wrapping_message()};
    const std::string& body = messages[0].body;
    Pointer pointer{frames, messages, state};
    // A known text in the clipboard: if nothing is copied, its six characters fail the size check
    // below.
    ImGui::SetClipboardText("before");

    // Press at the start of the body's first row, drag past its last row.
    pointer.at(9, 30, false);
    pointer.at(9, 30, true);
    pointer.at(300, 60, true);
    // The pointer ends to the right of and below the text, so the selection has to reach the
    // body's last character.
    pointer.at(890, 690, true);
    pointer.at(890, 690, false);
    pointer.copy();
    const std::string copied = ImGui::GetClipboardText();
    ASSERT_GT(copied.size(), 200u) << "more than one wrapped row";
    // The copied text must equal the end of the body character for character, so a line feed added
    // at a wrap would fail here.
    EXPECT_EQ(body.substr(body.size() - copied.size()), copied);
    EXPECT_EQ(std::ranges::count(copied, '\n'), 1) << "only the body's own line feed";

    // A drag within the first row takes part of it.
    pointer.at(9, 30, false);
    pointer.at(9, 30, true);
    pointer.at(60, 30, true);
    pointer.at(60, 30, false);
    pointer.copy();
    const std::string part = ImGui::GetClipboardText();
    EXPECT_FALSE(part.empty());
    // The drag covers 51 pixels, room for a few characters of the first word or two.
    EXPECT_LT(part.size(), 12u);
    EXPECT_TRUE(body.starts_with(part)) << part;

    // A click away from the text ends the selection: Ctrl+C copies nothing.
    ImGui::SetClipboardText("kept");
    pointer.at(450, 650, false);
    pointer.at(450, 650, true);
    pointer.at(450, 650, false);
    pointer.copy();
    // The text set just before is still there, so the copy keys wrote nothing.
    EXPECT_STREQ(ImGui::GetClipboardText(), "kept");
}

} // namespace
