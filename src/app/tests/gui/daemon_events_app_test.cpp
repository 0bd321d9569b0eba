// What terminal tabs tell the running Daemon: a real shell on a real
// pseudo-terminal, the real Daemon's trigger scanner, and a turn loop that
// writes down what reaches it.

#include "app/tests/gui/app_fixture.hpp"
#include "app/tests/quiet_daemon.hpp"

#include "app/daemon_handoff.hpp"
#include "app/daemon_host.hpp"

#include "daemon/daemon.hpp"
#include "platform/tests/support.hpp"
#include "vt/terminal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>

namespace tallowin::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the turn loop was handed, in order: a trigger's kind and note, or "line: " and an operator's line.
struct Reached {
    // Guards items: the turn loop appends while the test reads.
    std::mutex mutex;
    std::vector<std::string> items;
    // Hands back a snapshot, so a caller can search it without holding the lock. Iterators that
    // are to be compared must come from one such copy.
    std::vector<std::string> copy() {
        std::lock_guard lock(mutex);
        return items;
    }
};

// Flattens a turn message to one searchable line. An operator line "hi" becomes "line: hi", and a
// tool result begins with "result: " or "failed result: ", so a starts_with test on "result: "
// counts successes alone.
std::string describe(const daemon::TurnMsg& m) {
    if (const auto* t = std::get_if<daemon::Trigger>(&m.msg))
        return std::string(daemon::trigger_kind_name(t->kind)) + ": " + t->note;
    if (const auto* line = std::get_if<daemon::TurnMsg::OperatorLine>(&m.msg)) return "line: " + line->text;
    if (const auto* result = std::get_if<daemon::ToolResultMsg>(&m.msg))
        return (result->ok ? "result: " : "failed result: ") + result->text;
    // A message of a kind not handled above still leaves an item, so a check that goes through the
    // whole list notices it.
    return "other";
}

class DaemonEvents : public ::testing::Test {
  protected:
    // The Daemon is started and put into the fake host before h.make builds the App, so the App
    // comes up with a Daemon already running. The closing frame lets it draw once before a test
    // begins.
    DaemonEvents() {
        daemon::DaemonConfig config = quiet_config(h.dir);
        config.ambient_enabled = true;
        config.heartbeat_min = 0;
        // The lambda takes its own copy of the shared pointer, so the record stays alive as long
        // as the loop may write to it. The loop ends when recv hands back nothing.
        the_daemon = start_quiet_daemon([] {}, std::move(config), [reached = reached](daemon::TurnLoopInputs in) {
            while (auto m = in.turns->recv()) {
                std::lock_guard lock(reached->mutex);
                reached->items.push_back(describe(*m));
            }
        });
        auto deps = h.fakes();
        h.daemon->running_ = true;
        h.daemon->handle_ = the_daemon;
        app = &h.make(std::move(deps));
        h.frame();
    }

    // Finds the first tab that holds a terminal, afresh on each call, so no reference is kept
    // while tabs open and close. It throws because gtest's ASSERT macros work only in functions
    // that return void.
    tab::Tab& shell() {
        for (auto& t : app->tab_deck.tabs())
            if (t.terminal()) return t;
        throw std::runtime_error("no shell tab");
    }

    // Sends the bytes as they stand. A caller that wants the shell to run the line adds "\r", the
    // Enter key; without it the text stays at the prompt.
    void type(const std::string& text) { shell().send_text({app::TermAction::Kind::Bytes, text}, {}); }

    // Draws frames until one row holds the text, so output that arrives late is waited for. Text
    // that wraps over two rows is not found, as each row is searched by itself.
    bool screen_has(std::string_view text) {
        return h.frames_until([&] {
            const pty::Pty* term = shell().terminal();
            // Held for one look at the terminal and released when the lambda returns, before the
            // next frame is drawn.
            const auto lock = term->lock();
            // Negative indices reach into the scrollback: with 280 lines of history and 24 rows
            // the loop runs from -280 to 23. Text that has already scrolled off is therefore still
            // found.
            for (int l = -static_cast<int>(term->term->history_size()); l < static_cast<int>(term->term->rows()); ++l) {
                std::string row;
                // Keeps printable ASCII and drops the rest, so a cell holding 0 adds nothing to
                // the row, not even a space.
                for (const vt::Cell& c : term->term->line(l).cells())
                    if (c.ch >= 0x20 && c.ch < 0x7f) row += static_cast<char>(c.ch);
                if (row.find(text) != std::string::npos) return true;
            }
            return false;
        });
    }

    // Copies the message bodies out under the view's lock, as the Daemon may add lines while the
    // test looks.
    std::vector<std::string> transcript() const {
        std::lock_guard lock(the_daemon->view->mutex);
        std::vector<std::string> out;
        for (const auto& m : the_daemon->view->data.transcript.lines) out.push_back(m.body);
        return out;
    }

    // The operator clicks the button of a held "type it" for `command`.
    void click_type_it(const std::string& command) {
        // Builds the held message directly, with no model involved. The click itself then goes
        // through decide_action, which names the chat line and the button by id.
        auto held = daemon::held_action_message("try this", daemon::ToolCall{daemon::RunInTab{command, std::nullopt}},
                                                "card", std::nullopt);
        // Both ids are copied out before held is moved from on the next line. The first action is
        // the button that runs the command.
        const std::string line = held.id, run = held.actions.at(0).id;
        // Recorded first, so that the id given to decide_action belongs to a line the chat already
        // has.
        the_daemon->record_chat(std::move(held));
        the_daemon->decide_action(line, run);
    }

    // Keeps drawing frames while it waits, and matches a part of an item, so a caller need not
    // know a trigger's full note.
    bool reached_with(std::string_view text) {
        return h.frames_until([&] {
            return std::ranges::any_of(reached->copy(), [&](const std::string& s) { return s.find(text) != s.npos; });
        });
    }

    // Declared before home, whose initialiser reads h.dir. Members are set up in this order, and
    // all of them before the constructor's body, so HOME already points at the test folder when
    // the App is made.
    Headless h;
    platform::testing::EnvVar home{"HOME", h.dir.string()};
    std::shared_ptr<Reached> reached = std::make_shared<Reached>();
    std::shared_ptr<daemon::Daemon> the_daemon;
    // Points at the App that h.make returns by reference; the fixture does not own it.
    App* app = nullptr;
};

TEST_F(DaemonEvents, FailuresLongOutputAndAMentionInAShellReachTheTurnLoopInOrder) {
    ASSERT_TRUE(the_daemon);
    ASSERT_TRUE(shell().terminal()->event_sink) << "the shell tab sends to the running Daemon";
    // The quotes tell output from echo: the typed line shows shell-is-'up', and just the shell's
    // own output reads shell-is-up. Finding it proves that the shell has started and runs
    // commands.
    type("echo shell-is-'up'\r");
    ASSERT_TRUE(screen_has("shell-is-up"));
    for (int i = 1; i <= 3; ++i) {
        // The echo after || succeeds, so the whole line exits with 0. What marks it as a failure
        // is the text, not the exit status.
        type("false || echo step" + std::to_string(i) + " failed\r");
        ASSERT_TRUE(screen_has("step" + std::to_string(i) + " failed"));
    }
    // Prints rows 0 to 299. The typed command holds "row $i", so waiting for "row 299" sees output
    // and not the echoed command, and the mention is typed after the listing has ended.
    type("i=0; while [ $i -lt 300 ]; do echo \"row $i of the long listing\"; i=$((i+1)); done\r");
    ASSERT_TRUE(screen_has("row 299 of the long listing"));
    type("@daemon why?\r");
    ASSERT_TRUE(reached_with("user_addressed")) << ::testing::PrintToString(reached->copy());

    // Both searches below run on this one copy, as their iterators are compared with each other.
    const auto items = reached->copy();
    const auto first_burst = std::ranges::find_if(items, [](auto& s) { return s.starts_with("error_burst: "); });
    // Compares the whole item, so the note has to quote the command exactly as it was typed.
    const auto mention = std::ranges::find(items, "user_addressed: @daemon mention in command: @daemon why?");
    ASSERT_NE(first_burst, items.end()) << "three failures in a row wake the Daemon";
    ASSERT_NE(mention, items.end());
    EXPECT_LT(first_burst, mention) << "triggers keep the order of what the terminal did";
    for (const auto& s : items)
        EXPECT_TRUE(s.starts_with("error_burst: ") || s.starts_with("large_output: ") || s.starts_with("user_addressed: "))
            << s;

    // Off: the tab lets go of the Daemon, and what it does reaches nobody.
    app->turn_daemon_off();
    EXPECT_FALSE(shell().terminal()->event_sink);
    // With a sink still in place this line would count as another mention. The shell itself must
    // go on working, which the wait for the text shows.
    type("echo @daemon again\r");
    ASSERT_TRUE(screen_has("@daemon again"));
    h.frame();
    // A marker: the turn loop is still running and takes messages in order. Once this line has
    // arrived, an event sent earlier would have been written down too, so the absence can be
    // checked without a fixed pause.
    the_daemon->send_operator_line("after the switch");
    ASSERT_TRUE(reached_with("line: after the switch"));
    EXPECT_FALSE(std::ranges::any_of(reached->copy(), [](auto& s) { return s.find("again") != s.npos; }));

    // On again: the tab is handed the Daemon at once.
    h.daemon->running_ = true;
    ASSERT_TRUE(app->set_assistant_enabled(true));
    EXPECT_TRUE(shell().terminal()->event_sink);
}

TEST_F(DaemonEvents, TypeItTypesIntoTheTerminalFocusedBeforeAndSaysWhenThereIsNone) {
    type("echo shell-is-'up'\r");
    ASSERT_TRUE(screen_has("shell-is-up"));
    // The id outlives the tab, so it serves both to see which tab is in front and to close it
    // later.
    const auto shell_id = shell().id;
    app->open_assistant_tab(true);
    h.frame();
    ASSERT_EQ(app->tab_deck.active_tab()->kind(), tab::TabKind::Daemon) << "the button is clicked in the Daemon's tile";

    click_type_it("echo typed-by-the-daemon");
    // The word echo is part of the search, so this finds the typed command and not what it would
    // print.
    ASSERT_TRUE(screen_has("echo typed-by-the-daemon"));
    EXPECT_EQ(app->tab_deck.active_tab()->id, shell_id) << "the shell comes to the front to be reviewed";
    ASSERT_TRUE(reached_with("result: typed into the tile"));

    // With a reopen window a closed tab can still be brought back. Even so, the next click must
    // find no terminal to type into.
    app->prefs.config.reopen_window_min = 5;
    app->close_tab(*app->tab_deck.index_of(shell_id));
    app->open_assistant_tab(true);
    h.frame();
    click_type_it("echo nowhere-to-go");
    ASSERT_TRUE(h.frames_until([&] {
        return std::ranges::any_of(transcript(), [](auto& l) { return l.find("not typed: there is no terminal tile") != l.npos; });
    }));
    // A marker again: when it has arrived, a result sent by the second click before it would be in
    // the list.
    the_daemon->send_operator_line("after the click");
    ASSERT_TRUE(reached_with("line: after the click"));
    const auto items = reached->copy();
    // The one result comes from the first click; a refused one must not add a second.
    EXPECT_EQ(std::ranges::count_if(items, [](auto& s) { return s.starts_with("result: "); }), 1)
        << "nothing is reported done when nothing was typed";
}

TEST_F(DaemonEvents, OpeningReopeningAndClosingATabAreTold) {
    // The test's own queue takes the place of the Daemon's, so the events can be read back here as
    // values.
    auto queue = std::make_shared<tab::EventQueue>(64);
    app->workers.tab_events = queue;
    app->prefs.config.reopen_window_min = 5;
    ASSERT_TRUE(app->spawn_shell_tab(h.dir.string(), std::nullopt));
    const auto id = app->tab_deck.tabs().back().id;
    // Built while the tab is open, from its live title. The same value is expected twice, so a
    // reopened tab must report the same title and folder.
    const tab::TabEvent opened{tab::TabEvent::Opened{app->tab_deck.tabs().back().title, h.dir.string()}};
    EXPECT_EQ(app->tab_deck.tabs().back().terminal()->event_sink, app->workers.tab_events);
    app->close_tab(app->tab_deck.tabs().size() - 1);
    ASSERT_TRUE(app->reopen_closed(id));
    // Takes what is already queued and stops when the queue is empty, without waiting for more.
    std::vector<tab::TabEvent> seen;
    while (auto e = queue->try_recv()) seen.push_back(std::move(*e));
    // The reopening is told as a plain Opened, after the Closed that gives the reason.
    EXPECT_EQ(seen, (std::vector<tab::TabEvent>{opened, {tab::TabEvent::Closed{"user-closed"}}, opened}));
    EXPECT_EQ(app->tab_deck.tabs().back().terminal()->event_sink, app->workers.tab_events);
}

// The pointers lead into the deck, so the tests call this again after frames that may change it.
// An index into the result is good only after the size has been checked.
std::vector<const tab::Tab*> daemon_tabs(const App& app) {
    std::vector<const tab::Tab*> out;
    for (const auto& t : app.tab_deck.tabs())
        if (t.kind() == tab::TabKind::Daemon) out.push_back(&t);
    return out;
}

// Throws std::bad_variant_access when the tab is not a Daemon tab.
const tab::DaemonView& view_of(const tab::Tab& t) { return std::get<tab::DaemonView>(t.payload); }

TEST(DaemonStartUp, TheWindowOpensWithoutWaitingAndTheTileSaysStartingUntilTheDaemonIsUp) {
    Headless h;
    platform::testing::EnvVar home{"HOME", h.dir.string()};
    // The face in a tile of its own, not floating over the deck.
    std::ofstream(h.dir / "config.toml") << "[app]\nface_floats = false\n";
    auto deps = h.fakes();
    // Starting with no handle yet: the state in which the App must open its window and show a tile
    // with a note.
    h.daemon->starting_ = true;
    App& app = h.make(std::move(deps));
    // No floating face, so the config written above was read, and the Daemon has to appear as a
    // tile.
    ASSERT_FALSE(app.views.presence);
    h.frame();
    ASSERT_EQ(daemon_tabs(app).size(), 1u);
    EXPECT_EQ(view_of(*daemon_tabs(app)[0]).absent_note, kDaemonStarting);
    EXPECT_EQ(view_of(*daemon_tabs(app)[0]).daemon, nullptr);
    const auto active = app.tab_deck.active();
    EXPECT_NE(app.tab_deck.active_tab()->kind(), tab::TabKind::Daemon) << "the tile takes no focus";

    // The start ends between two frames: the handle is in place before the flags change, and the
    // next frame has to pick it up.
    h.daemon->handle_ = start_quiet_daemon([] {}, quiet_config(h.dir), true);
    h.daemon->starting_ = false;
    h.daemon->running_ = true;
    h.frame();
    ASSERT_EQ(daemon_tabs(app).size(), 1u) << "the same tile takes the Daemon up";
    EXPECT_EQ(view_of(*daemon_tabs(app)[0]).daemon, h.daemon->handle_);
    EXPECT_EQ(app.tab_deck.active(), active) << "without taking the focus";
    // This shell was opened before there was a Daemon, so it must be given the sink afterwards.
    EXPECT_TRUE(app.tab_deck.tabs().front().terminal()->event_sink);
    // One more frame, to see that taking the Daemon up does not add a second tile.
    h.frame();
    EXPECT_EQ(daemon_tabs(app).size(), 1u);
}

// The real host with a start held back: turning the Daemon on from the
// window thread (the settings page, Ctrl+E, onboarding) comes back at once
// with a tile that says "starting…", frames go on, and once the start ends
// the same tile has the Daemon, or says it could not start.
TEST(DaemonStartUp, TurningTheDaemonOnMidSessionNeverHoldsTheWindow) {
    for (const bool brings_a_daemon : {true, false}) {
        SCOPED_TRACE(brings_a_daemon ? "the start brings a Daemon" : "the start brings none");
        Headless h;
        platform::testing::EnvVar home{"HOME", h.dir.string()};
        std::ofstream(h.dir / "config.toml") << "[app]\nface_floats = false\n";
        // Stands in for the config file: the load and save hooks share it, so the test can read
        // what the App saved.
        auto config = std::make_shared<daemon::DaemonConfig>(quiet_config(h.dir));
        config->enabled = false;
        std::promise<void> go;
        // A shared future can be copied into the hook and waited on more than once. After go is
        // set it stays ready, so the second start in the failing case returns without a wait.
        const std::shared_future<void> released = go.get_future().share();
        // Set by the start hook when 20 seconds pass without go. If the window thread waited for
        // the start, it could never reach go.set_value, so the time limit turns a hang into a
        // failed check at the end.
        auto waited_out = std::make_shared<std::atomic<bool>>(false);
        DaemonHostHooks hooks;
        hooks.load = [config] { return *config; };
        hooks.save = [config](const daemon::DaemonConfig& c) -> base::Result<fs::path> {
            *config = c;
            return fs::path("config.toml");
        };
        hooks.start = [released, waited_out, brings_a_daemon](daemon::Repaint repaint, daemon::DaemonConfig c,
                                                               std::shared_ptr<daemon::Knowledge> memory) {
            // As the real start: none while [daemon] is off.
            if (!c.enabled) return std::shared_ptr<daemon::Daemon>();
            // A window thread that waited for the start would keep this waiting.
            if (released.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) *waited_out = true;
            // An empty pointer is how a start reports that it brought no Daemon.
            if (!brings_a_daemon) return std::shared_ptr<daemon::Daemon>();
            return start_quiet_daemon(std::move(repaint), std::move(c), true, std::move(memory));
        };
        auto host = std::make_shared<DaemonHost>([] {}, std::move(hooks));
        auto deps = h.fakes();
        deps.services.daemon = host;
        App& app = h.make(std::move(deps));
        h.frame();
        ASSERT_TRUE(daemon_tabs(app).empty());

        EXPECT_TRUE(app.set_assistant_enabled(true));
        EXPECT_TRUE(config->enabled) << "the choice is kept for the next start";
        ASSERT_EQ(daemon_tabs(app).size(), 1u);
        // Kept to show that later steps fill this same tile instead of opening another.
        const TabId tile = daemon_tabs(app)[0]->id;
        EXPECT_EQ(app.tab_deck.active_tab()->id, tile) << "the tile the user asked for is in front";
        // These frames run while the start is still held back; a blocked window thread would not
        // get through them.
        for (int i = 0; i < 3; ++i) h.frame();
        EXPECT_EQ(view_of(*daemon_tabs(app)[0]).absent_note, kDaemonStarting);
        EXPECT_TRUE(host->starting());

        go.set_value();
        ASSERT_TRUE(h.frames_until([&] { return !host->starting(); }));
        // The wait ends as soon as the host says it is done. This frame gives the App the chance
        // to act on that before the tile is looked at.
        h.frame();
        ASSERT_EQ(daemon_tabs(app).size(), 1u);
        const tab::Tab& after = *daemon_tabs(app)[0];
        EXPECT_EQ(after.id, tile);
        if (brings_a_daemon) {
            EXPECT_EQ(view_of(after).daemon, host->handle());
            EXPECT_TRUE(app.tab_deck.tabs().front().terminal()->event_sink) << "the shells report to it";
            // The focus is looked at after another frame, once the tile has been drawn with its
            // Daemon.
            h.frame();
            EXPECT_TRUE(view_of(after).input_had_focus) << "its composer has the keyboard";
        } else {
            EXPECT_EQ(view_of(after).daemon, nullptr);
            EXPECT_EQ(view_of(after).absent_note, kDaemonDidNotStart);
            // Asked again, the same tile serves.
            EXPECT_TRUE(app.set_assistant_enabled(true));
            EXPECT_TRUE(h.frames_until([&] { return !host->starting(); }));
            EXPECT_EQ(daemon_tabs(app).size(), 1u);
        }
        EXPECT_FALSE(*waited_out);
    }
}

} // namespace
} // namespace tallowin::app::testing
