// Terminal tabs around real programs on real pseudo-terminals.

#include "tab/tab.hpp"

#include "platform/tests/support.hpp"
#include "procs/process_table.hpp"
#include "pty/output_scan.hpp"

#include <pwd.h>

namespace tallowin::tab {
namespace {

using namespace std::chrono_literals;
using platform::testing::eventually;
using platform::testing::LogCapture;

// Holds 4,096 events. Past that `emit_event` drops them without a message, and a test that counts
// events would fail with no hint why.
std::shared_ptr<EventQueue> new_sink() { return std::make_shared<EventQueue>(4096); }

Tab spawn_program(platform::ShellCommand shell, std::uint64_t id = 1, std::optional<std::string> folder = {},
                  std::optional<std::string> replay = {}) {
    // The empty `Repaint` has no callbacks, so nothing asks for frames and each test pumps by
    // itself.
    auto tab = tab::Tab::new_shell(id, {}, 14, folder, replay, shell);
    // Throwing ends the test with the start's error, before anything reads a tab that was not
    // made.
    if (!tab) throw std::runtime_error(tab.error().message);
    return std::move(*tab);
}

Tab spawn(const std::string& script, std::uint64_t id = 1, std::optional<std::string> folder = {},
          std::optional<std::string> replay = {}, const std::string& shell = "/bin/sh") {
    // Runs the script as `<shell> -c <script>`; when the script ends, so does the tab's session.
    return spawn_program({shell, {"-c", script}, false}, id, std::move(folder), std::move(replay));
}

// Takes what is waiting now and returns; it does not wait for more.
std::vector<TabEvent> drain(const std::shared_ptr<EventQueue>& sink) {
    std::vector<TabEvent> out;
    while (auto e = sink->try_recv())
        out.push_back(std::move(*e));
    return out;
}

// What the tab's output events showed, in order.
struct Seen {
    // The events' summaries joined together. A summary is cut at 120 bytes, so this is the full
    // text only while chunks are short.
    std::string text;
    // All events received, those that are not output included.
    std::vector<TabEvent> events;
};

// Collects into an empty `Seen` with a new sink on each call, so output taken by an earlier call
// does not show up again. A timeout is not reported: the caller has to check what came back.
Seen pump_until(Tab& tab, const std::function<bool(const Seen&)>& done, std::chrono::milliseconds timeout = 10s) {
    Seen seen;
    auto sink = new_sink();
    // Attached before the first pump, as that pump opens the feed and asks for output events only
    // when a sink is there.
    tab.terminal()->event_sink = sink;
    eventually(
        [&] {
            tab.pump_output();
            for (auto& e : drain(sink)) {
                // Read before the event is moved below, since `out` points into it.
                if (auto* out = std::get_if<TabEvent::Output>(&e.event)) seen.text += out->summary;
                seen.events.push_back(std::move(e));
            }
            return done(seen);
        },
        timeout);
    return seen;
}

bool contains(const Seen& s, std::string_view what) { return s.text.find(what) != std::string::npos; }

// A program that reports every byte it receives as hex, after "ready". It
// replaces the shell, so it runs no program of its own: it is at its prompt.
const std::string kDumpInput = "stty raw -echo; echo ready; exec od -An -tx1 -v -w1";

// Two lower-case digits a byte, the form `od -tx1` prints, so both sides can be compared as text.
// The unsigned type keeps bytes from 0x80 up from turning negative.
std::string hex(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out += fmt::format("{:02x}", c);
    return out;
}

// Joins the digits `od` printed: " 15\n 6c\n" becomes "156c". Everything up to and including
// "ready" is skipped, because its letters e, a and d would pass for hex digits. Text without
// "ready", as in calls after `wait_ready`, is read from its start.
std::string hex_seen(const Seen& s) {
    const std::size_t ready = s.text.find("ready");
    std::string out;
    for (char c : s.text.substr(ready == std::string::npos ? 0 : ready + 5))
        if (std::isxdigit(static_cast<unsigned char>(c))) out += c;
    return out;
}

// Also uses up the "ready" output, so the next `pump_until` sees only what the program received.
void wait_ready(Tab& tab) {
    pump_until(tab, [](const Seen& s) { return contains(s, "ready"); });
}

// The input `actions` reach the program (ready) as `want`, and nothing before them.
void expect_received(Tab& tab, std::initializer_list<app::TermAction> actions, std::string_view want) {
    for (const auto& a : actions)
        tab.send_text(a, {});
    // A closing mark. It shows that everything sent earlier has arrived, which makes an empty
    // `want` a real check: a stray byte would stand where "7a" is expected. It is typed like any
    // key, so it also clears an offered command with Ctrl+U first.
    tab.send_text({app::TermAction::Kind::Bytes, "z"}, {});
    const std::string expected = hex(want) + hex("z");
    // Counts digits, two for each byte expected.
    Seen seen = pump_until(tab, [&](const Seen& s) { return hex_seen(s).size() >= expected.size(); });
    EXPECT_EQ(hex_seen(seen).substr(0, expected.size()), expected);
}

TEST(TerminalTab, PrintfAbcGivesOneOutputEventThenOneExit) {
    base::log::set_filter("info");
    LogCapture log("tallowin::tab");
    Tab tab = spawn("printf abc");
    Seen seen = pump_until(tab, [&](const Seen&) { return tab.exited; });
    ASSERT_TRUE(tab.exited);
    ASSERT_EQ(seen.events.size(), 1u);
    // The first 16 hex digits of the SHA-256 of "abc", the visible text and its three bytes.
    EXPECT_EQ(seen.events[0], (TabEvent{TabEvent::Output{"ba7816bf8f01cfea", "abc", 3}}));
    // Pumping goes on after the end to show that `exited` keeps the log line below from being
    // written again.
    for (int i = 0; i < 3; ++i)
        tab.pump_output();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO tab 1 backend exited (shell ended / console closed)"});
    EXPECT_EQ(tab.terminal()->term->line(0)[0].ch, U'a');
}

TEST(TerminalTab, HistoryKeepsTheLinesAskedFor) {
    // Made directly, as `spawn` has no argument for the history size.
    auto made = tab::Tab::new_shell(1, {}, 14, std::nullopt, std::nullopt,
                                {"/bin/sh", {"-c", "i=0; while [ $i -lt 400 ]; do echo line$i; i=$((i+1)); done"}, false},
                                150);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    Tab tab = std::move(*made);
    pump_until(tab, [&](const Seen&) { return tab.exited; });
    for (int i = 0; i < 3; ++i) tab.pump_output();
    const vt::Terminal& term = *tab.terminal()->term;
    // The shell prints line0 to line399. With 30 rows, the screen ends up with line371 to line399
    // and the empty cursor line, so the 150 lines above it are line221 to line370. Column 4 of the
    // oldest holds the first digit, '2'.
    EXPECT_EQ(term.history_size(), 150u);
    // The oldest line kept is the one 150 lines above the screen.
    EXPECT_EQ(term.line(-150)[4].ch, U'2');
}

TEST(TerminalTab, NewTabFields) {
    // The sleep keeps the shell alive while the fields are read, so `exited` has to be false.
    Tab tab = spawn("sleep 5", 3);
    EXPECT_EQ(tab.kind(), TabKind::Terminal);
    EXPECT_EQ(tab.title, "shell 3");
    EXPECT_EQ(tab.id, 3u);
    EXPECT_EQ(tab.font_size, 14);
    // The tab's record of the size and the terminal's own size are set in different places and
    // have to agree from the start.
    EXPECT_EQ(std::pair(tab.grid_cols, tab.grid_rows), (std::pair<std::uint16_t, std::uint16_t>(100, 30)));
    EXPECT_EQ(std::pair(tab.terminal()->term->cols(), tab.terminal()->term->rows()),
              (std::pair<std::uint16_t, std::uint16_t>(100, 30)));
    EXPECT_FALSE(tab.exited || tab.active_this_frame || tab.last_command || tab.bell_at || tab.user_title);
    EXPECT_TRUE(tab.terminal()->pid());
    EXPECT_EQ(tab.terminal()->replay_command, std::nullopt);
}

TEST(TerminalTab, StartingFolder) {
    platform::testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "real");
    std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    // The home folder from the user database, expected where HOME is empty.
    const std::string home = ::getpwuid(::getuid())->pw_dir;
    struct Case {
        const char* name;
        std::optional<std::string> home_env;
        std::optional<std::string> folder;
        // Where the shell really runs; `pwd -P` prints it with links resolved.
        std::string shell_in;
        // What the tab records, which is the folder as given: the link instead of its target, and
        // a missing folder even though the shell starts in HOME.
        std::optional<std::string> cwd;
    };
    const Case cases[] = {
        {"existing folder", dir.path().string(), (dir.path() / "link").string(), (dir.path() / "real").string(),
         (dir.path() / "link").string()},
        {"folder that is gone", dir.path().string(), "/no/such/folder", dir.path().string(), "/no/such/folder"},
        {"no folder", dir.path().string(), std::nullopt, dir.path().string(), dir.path().string()},
        {"HOME empty", "", std::nullopt, home, home},
    };
    for (const Case& c : cases) {
        // Set before the spawn, which reads HOME for both the shell and the tab's folder.
        platform::testing::EnvVar env("HOME", c.home_env);
        Tab tab = spawn("pwd -P", 1, c.folder);
        Seen seen = pump_until(tab, [&](const Seen&) { return tab.exited; });
        // The temporary folder may itself lie behind a link, so the expected path is resolved too.
        EXPECT_EQ(seen.text, std::filesystem::canonical(c.shell_in).string() + "\n") << c.name;
        EXPECT_EQ(tab.cwd, c.cwd) << c.name;
    }
}

TEST(TerminalTab, TypedLinesBecomeTheLastCommand) {
    using K = app::TermAction::Kind;
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        // None means that no line is kept and no `Command` event is sent.
        std::optional<std::string> last_command;
    };
    // Each case is fed key by key through the line scanner. Both 0x7f and 0x08 erase one
    // character, so "make test" loses two and becomes "make te". Arrow sequences are skipped
    // without moving the insertion point: "gi", two arrows and "t" give "git".
    const Case cases[] = {
        {"typed key by key", {"l", "s", " ", "-", "l", "\r"}, "ls -l"},
        {"two backspaces", {"make test", "\x7f", "\x08", "\r"}, "make te"},
        {"Ctrl+U clears", {"rm -rf x", "\x15", "\r"}, std::nullopt},
        {"arrows add nothing", {"gi", "\x1b[D", "\x1bOA", "t", "\r"}, "git"},
        {"a blank line", {"\r"}, std::nullopt},
    };
    for (const Case& c : cases) {
        // `cat` as the shell: it runs no program, so it is always at its prompt.
        Tab tab = spawn_program({"/bin/cat", {}, false});
        auto sink = new_sink();
        tab.terminal()->event_sink = sink;
        for (const auto& k : c.keys)
            tab.send_text({K::Bytes, k}, {});
        // No pump is needed, as `send_text` captures the line before it returns.
        EXPECT_EQ(tab.last_command, c.last_command) << c.name;
        std::vector<TabEvent> commands = drain(sink);
        if (c.last_command)
            EXPECT_EQ(commands, (std::vector<TabEvent>{TabEvent{TabEvent::Command{*c.last_command, 0}}})) << c.name;
        else
            EXPECT_TRUE(commands.empty()) << c.name;
    }
}

TEST(TerminalTab, LinesTypedIntoARunningProgramAreNotKept) {
    // The skipped capture is logged at trace level, which "info" alone would hide.
    base::log::set_filter("info,tallowin::tab=trace");
    LogCapture log("tallowin::tab");
    // The `true` after it keeps the shell from replacing itself with `sleep`, so there is a child
    // process to find.
    Tab tab = spawn("sleep 30; true");
    const std::uint32_t pid = *tab.terminal()->pid();
    // Until the child shows up in the process table the shell counts as being at its prompt, and
    // the line would be kept.
    ASSERT_TRUE(eventually([&] {
        auto table = procs::ProcessTable::snapshot();
        return table && procs::foreground_child(*table, pid);
    }));
    tab.send_text({app::TermAction::Kind::Bytes, ":wq\r"}, {});
    EXPECT_EQ(tab.last_command, std::nullopt);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"TRACE tab 1 :: skipped last_command capture — child process owns tty"});
    // The filter outlives the test, so it is put back for the next one.
    base::log::set_filter("info");
}

// A password typed at `read -s` would be stored in clear in session.json.
TEST(TerminalTab, LinesTypedWithEchoOffAreNeverKept) {
    // Needs bash, since `read -s` is not part of the standard shell. `read` is built in and starts
    // no child, so only the echo check can keep the hidden line out.
    Tab tab = spawn("read a; read -s b; sleep 30", 1, {}, {}, "/bin/bash");
    tab.send_text({app::TermAction::Kind::Bytes, "visible\r"}, {});
    EXPECT_EQ(tab.last_command, "visible");
    // Input sent before `read -s` has turned echo off would still count as visible.
    ASSERT_TRUE(eventually([&] { return !tab.terminal()->input_shown(); }));
    tab.send_text({app::TermAction::Kind::Bytes, "hunter2"}, {});
    // The line end completes the line, so "hunter2pass" would be captured here if hidden input
    // were scanned like any other.
    tab.send_text({app::TermAction::Kind::Paste, "pass\n"}, {});
    EXPECT_EQ(tab.last_command, "visible");
    // Hidden text was also discarded from the line being built, so a later Enter finds nothing
    // left to capture, whether echo is back or not.
    tab.send_text({app::TermAction::Kind::Bytes, "\r"}, {});
    EXPECT_EQ(tab.last_command, "visible");
}

TEST(TerminalTab, PastesWithoutBracketsEndLinesInCarriageReturns) {
    Tab tab = spawn(kDumpInput);
    wait_ready(tab);
    expect_received(tab, {{app::TermAction::Kind::Paste, "a\nb\r\nc"}}, "a\rb\rc");
    // The last line that was completed; "c" had no line end yet.
    EXPECT_EQ(tab.last_command, "b");
}

TEST(TerminalTab, BracketedPasteIsFramedOnce) {
    Tab tab = spawn(kDumpInput);
    wait_ready(tab);
    // Switches bracketed paste on in the grid directly, as if the program had printed the request.
    tab.terminal()->term->feed("\x1b[?2004h");
    // Taking out the first end mark leaves "\x1b[20" and another mark followed by "1~"; taking out
    // that one joins the rest into a new end mark, which has to go too. "xy\n" is left, its
    // newline unchanged because bracketed text is not converted.
    expect_received(tab, {{app::TermAction::Kind::Paste, "x\x1b[201~y\x1b[20\x1b[201~1~\n"}}, "\x1b[200~xy\n\x1b[201~");
}

TEST(TerminalTab, CopyOrInterrupt) {
    base::log::set_filter("info,tallowin::tab=debug");
    LogCapture log("tallowin::tab");
    // The program's raw mode also switches off the interrupt key, so the 0x03 sent at the end
    // arrives as a byte and does not stop it.
    Tab tab = spawn(kDumpInput);
    wait_ready(tab);
    std::vector<std::string> clipboard;
    auto clip = [&](const std::string& t) { clipboard.push_back(t); };
    // With nothing selected, a copy leaves the clipboard alone and logs nothing.
    tab.send_text({app::TermAction::Kind::Copy, {}}, clip);
    EXPECT_TRUE(clipboard.empty());
    EXPECT_TRUE(log.lines().empty());

    vt::Terminal& term = *tab.terminal()->term;
    // Row 0, columns 0 to 4: the word "ready".
    term.start_selection(vt::SelectionKind::Simple, {0, 0, vt::Side::Left});
    term.update_selection({0, 4, vt::Side::Right});
    tab.send_text({app::TermAction::Kind::Copy, {}}, clip);
    // A plain copy keeps the selection, while `CopyOrInterrupt` clears it after copying.
    EXPECT_TRUE(term.selection());
    tab.send_text({app::TermAction::Kind::CopyOrInterrupt, {}}, clip);
    EXPECT_EQ(clipboard, (std::vector<std::string>{"ready", "ready"}));
    EXPECT_FALSE(term.selection());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"DEBUG tab 1 :: copied 5 bytes to clipboard",
                                                     "DEBUG tab 1 :: copied 5 bytes to clipboard"}));
    base::log::set_filter("info");
    // Nothing selected: the interrupt byte, alone.
    expect_received(tab, {{app::TermAction::Kind::CopyOrInterrupt, {}}}, "\x03");
}

TEST(TerminalTab, RestoredLastCommandIsTypedOnceWhenDue) {
    const auto start = std::chrono::steady_clock::now();
    // The two leading spaces have to survive into the typed text.
    Tab tab = spawn(kDumpInput, 1, {}, std::string("  make"));
    EXPECT_EQ(tab.terminal()->replay_command, "  make");
    wait_ready(tab);
    // The command falls due after 400 ms. If the start took longer, `wait_ready` might already
    // have pumped it out and the checks below would miss it.
    ASSERT_LT(std::chrono::steady_clock::now() - start, 400ms) << "the shell took too long to start";
    // Seven bytes: Ctrl+U, two spaces and "make".
    Seen seen = pump_until(tab, [&](const Seen& s) { return hex_seen(s).size() >= 2 * 7; });
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    // Ctrl+U and the command, no Enter.
    EXPECT_EQ(hex_seen(seen), hex("\x15  make"));
    EXPECT_EQ(tab.terminal()->replay_command, std::nullopt);
    // Typed once only; the next character typed replaces it.
    expect_received(tab, {}, "\x15");

    // Blank commands are dropped when the shell is started, so there is nothing to type later.
    for (const char* blank : {"", "   ", " \t "}) {
        Tab other = spawn("sleep 5", 2, {}, std::string(blank));
        EXPECT_EQ(other.terminal()->replay_command, std::nullopt) << '"' << blank << '"';
    }
}

// The first character typed after the restored command replaces it (Ctrl+U
// goes first); Enter, arrows and editing keys keep it; later keys go as typed.
TEST(TerminalTab, TheFirstCharacterTypedReplacesTheOfferedCommand) {
    using K = app::TermAction::Kind;
    struct Case {
        app::TermAction first;
        // What the program gets for `first` alone, with the Ctrl+U where one is sent.
        std::string_view received;
    };
    // A paste or a first byte from 0x20 up, except 0x7f, starts new text. Enter, Escape sequences,
    // 0x7f and Ctrl+A do not, so no Ctrl+U goes before them.
    const Case cases[] = {
        {{K::Bytes, "l"}, "\x15l"},
        {{K::Paste, "ls"}, "\x15ls"},
        {{K::Bytes, "\r"}, "\r"},
        {{K::Bytes, "\x1b[D"}, "\x1b[D"},
        {{K::Bytes, "\x7f"}, "\x7f"},
        {{K::Bytes, "\x01"}, "\x01"},
    };
    for (const Case& c : cases) {
        // Names the failing case in hex, as most of the keys are not printable.
        SCOPED_TRACE(hex(c.first.data));
        Tab tab = spawn(kDumpInput, 1, {}, std::string("make"));
        wait_ready(tab);
        // Due at once, which saves waiting out the delay in each case.
        tab.terminal()->replay_due = std::chrono::steady_clock::now();
        // Takes Ctrl+U and "make", five bytes, so that they are not counted as received below.
        pump_until(tab, [&](const Seen& s) { return hex_seen(s).size() >= 2 * 5; });
        ASSERT_EQ(tab.terminal()->offered_command, "make");
        // The "s" after it goes as typed: a command is offered once, and the first key settles it.
        expect_received(tab, {c.first, {K::Bytes, "s"}}, std::string(c.received) + "s");
        EXPECT_FALSE(tab.terminal()->offered_command);
    }
}

// Run with Enter as it was offered, the restored command is the last command again.
TEST(TerminalTab, AnOfferedCommandRunWithEnterIsTheLastCommand) {
    Tab tab = spawn_program({"/bin/cat", {}, false}, 1, {}, std::string("make check"));
    tab.terminal()->replay_due = std::chrono::steady_clock::now();
    // One pump is enough, as a due command is typed and marked as offered within the same call.
    tab.pump_output();
    ASSERT_EQ(tab.terminal()->offered_command, "make check");
    // Emptied so that the value checked below can only come from the Enter. `send_text` first
    // scans the offered text into the line, and the Enter then completes it.
    tab.last_command.reset();
    tab.send_text({app::TermAction::Kind::Bytes, "\r"}, {});
    EXPECT_EQ(tab.last_command, "make check");
}

// Typed before the restored command is due: what the user typed stays alone.
TEST(TerminalTab, TypingBeforeTheRestoredCommandComesDropsIt) {
    Tab tab = spawn(kDumpInput, 1, {}, std::string("make"));
    wait_ready(tab);
    tab.send_text({app::TermAction::Kind::Bytes, "l"}, {});
    // Dropped by the key itself, before the command's time came.
    EXPECT_EQ(tab.terminal()->replay_command, std::nullopt);
    // No Ctrl+U precedes the "z", because no command was ever offered.
    expect_received(tab, {}, "l");
}

TEST(TerminalTab, EarlierOutputIsPutBackWithoutActingOnIt) {
    base::log::set_filter("info");
    LogCapture log("tallowin::tab");
    Tab tab = spawn(kDumpInput, 4);
    wait_ready(tab);
    // Old output that asks for device attributes, sets a title and rings.
    tab.terminal()->earlier_output = "\x1b[2J\x1b[Hold\x1b[c\x1b]2;old title\a\a";
    tab.replay_earlier_output();
    // The second call finds `earlier_output` empty and does nothing, hence the single log line
    // below.
    tab.replay_earlier_output();
    EXPECT_EQ(tab.terminal()->earlier_output, std::nullopt);
    EXPECT_EQ(tab.terminal()->term->line(0)[0].ch, U'o');
    // Gives any event left over from the old output its chance to act, which the next checks rule
    // out.
    tab.pump_output();
    EXPECT_EQ(tab.title, "shell 4");
    EXPECT_FALSE(tab.bell_at);
    // The sequences and texts add up to 4 + 3 + 3 + 3 + 14 + 1 = 28 bytes.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"INFO tab 4 :: put back 28 bytes of earlier output"});
    // No answer to the old query reached the program.
    expect_received(tab, {}, "");
}

TEST(TerminalTab, TerminalRepliesTitlesAndBells) {
    Tab tab = spawn("stty raw -echo; printf '\\033]2;MINGW64:/c/x\\007\\007\\033[c'; od -An -tx1 -v -w1");
    // Six digits are the first three bytes of the answer. The script prints no "ready", so all of
    // its visible text is read as hex.
    Seen seen = pump_until(tab, [&](const Seen& s) { return tab.bell_at && hex_seen(s).size() >= 6; });
    // `title_from_program` turns this title into an empty one, for which the tab strip shows the
    // folder.
    EXPECT_EQ(tab.title, "");
    // The device-attribute answer went back to the program.
    EXPECT_EQ(hex_seen(seen).substr(0, 6), hex("\x1b[?"));
}

// Line l of the grid as text, blanks at the end dropped.
std::string grid_line(const vt::Terminal& term, int l) {
    // A negative `l` reaches into the history. Empty cells and characters outside ASCII become
    // blanks; on a line of blanks the search finds nothing, and adding 1 wraps to 0, which gives
    // an empty string.
    std::string out;
    for (const vt::Cell& cell : term.line(l).cells()) out += cell.ch < 0x80 && cell.ch ? static_cast<char>(cell.ch) : ' ';
    return out.substr(0, out.find_last_not_of(' ') + 1);
}

// The window opens the feed once and then never pumps: the reader parses the whole
// flood by itself, and the grid stays within its history budget.
TEST(TerminalTab, AFloodIsParsedWithoutTheWindowWithinTheHistoryBudget) {
    auto made = tab::Tab::new_shell(1, {}, 14, std::nullopt, std::nullopt, {"/bin/sh", {"-c", "seq 1 300000"}, false}, 1000);
    ASSERT_TRUE(made.has_value()) << made.error().message;
    Tab tab = std::move(*made);
    // The only pump: it opens the feed, and the reader works alone from then on.
    tab.pump_output();
    // The notice is set after the last block has been parsed, so the grid is complete once it
    // shows.
    ASSERT_TRUE(eventually([&] { return tab.terminal()->closed_notice(); }, 30s));
    // The reader parses on another thread, so the grid is read under the session's lock.
    const auto lock = tab.terminal()->lock();
    const vt::Terminal& term = *tab.terminal()->term;
    // The cursor stands on the empty line after the last number.
    const int last = term.cursor().row - 1;
    EXPECT_EQ(grid_line(term, last), "300000");
    ASSERT_EQ(term.history_size(), 1000u);
    // Each line up is one number less. With the last number on row 28, line -1000 holds 300000 -
    // 1000 - 28 = 298972.
    EXPECT_EQ(grid_line(term, -1000), std::to_string(300000 - 1000 - last));
    // 1,000 lines of history and the screen, 100 columns of 16-byte cells, with room
    // for the storage's blocks and per-line data.
    EXPECT_LT(term.memory_bytes(), 4u << 20);
}

// A query in the middle of a flood is answered after the output before it was parsed.
TEST(TerminalTab, AQueryInAFloodIsAnsweredAfterTheOutputBeforeIt) {
    // The answer has no line end, so without `-icanon` it would never reach `od`. Output
    // processing stays on, unlike in raw mode, so each number starts at column 0. `od -w1` then
    // prints one byte a line, as " 63".
    Tab tab = spawn("stty -echo -icanon; seq 1 20000; printf '\\033[c'; exec od -An -tx1 -v -w1");
    ASSERT_TRUE(eventually(
        [&] {
            tab.pump_output();
            const auto lock = tab.terminal()->lock();
            const vt::Terminal& term = *tab.terminal()->term;
            return grid_line(term, term.cursor().row - 1) == " 63"; // the answer's final "c"
        },
        30s));
    const auto lock = tab.terminal()->lock();
    const vt::Terminal& term = *tab.terminal()->term;
    // Walks up from the answer's last byte to its first, the Escape, and stops at the top of the
    // history if there is none.
    int answer = term.cursor().row - 1;
    while (answer > -static_cast<int>(term.history_size()) && grid_line(term, answer) != " 1b") --answer;
    // Right above the answer stands the last number of the flood, so nothing was lost or put in
    // between.
    EXPECT_EQ(grid_line(term, answer - 1), "20000");
    EXPECT_EQ(grid_line(term, answer + 1), " 5b");
}

// A tab that is not drawn asks for frames sparingly, so once its output is
// taken it asks for one more: output that came meanwhile is not left waiting.
TEST(TerminalTab, AnUndrawnTabAsksForAFrameAfterItsOutputIsTaken) {
    // Records each delay the tab asks for, in order.
    std::vector<std::chrono::milliseconds> later;
    // `exec sleep` keeps the session open and silent after "abc", so its end cannot add a request.
    auto made = tab::Tab::new_shell(1, {{}, [&](std::chrono::milliseconds d) { later.push_back(d); }}, 14, std::nullopt,
                                std::nullopt, {"/bin/sh", {"-c", "printf abc; exec sleep 30"}, false});
    ASSERT_TRUE(made.has_value()) << made.error().message;
    Tab tab = std::move(*made);
    auto sink = new_sink();
    tab.terminal()->event_sink = sink;
    ASSERT_TRUE(eventually([&] {
        // `pump` is the undrawn path; `pump_output` on its own counts as drawn and does not ask
        // for this later frame.
        tab.pump();
        return !drain(sink).empty();
    }));
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.back(), pty::kUndrawnFrameGap);
    // Nothing more came: no more frames.
    const std::size_t asked = later.size();
    // Neither an undrawn nor a drawn pump may ask for a frame when no output was taken.
    tab.pump();
    tab.pump_output();
    EXPECT_EQ(later.size(), asked);
}

TEST(TerminalTab, CtrlCStopsAFloodPromptly) {
    // With `exec`, `yes` is the session's own process, so the tab ends as soon as it is
    // interrupted.
    Tab tab = spawn("exec yes");
    ASSERT_TRUE(eventually(
        [&] {
            tab.pump_output();
            const auto lock = tab.terminal()->lock();
            // A line in the history means more than a screenful was parsed, so the flood is under
            // way before the interrupt is typed.
            return tab.terminal()->term->history_size() > 0;
        },
        30s));
    // The terminal is in its ordinary mode here, where 0x03 raises an interrupt instead of
    // arriving as input.
    tab.send_text({app::TermAction::Kind::Bytes, "\x03"}, {});
    // A frame at a time, as the window pumps; `yes` ends at the interrupt, and the
    // ceiling leaves room for a loaded machine.
    EXPECT_TRUE(eventually(
        [&] {
            tab.pump_output();
            return tab.exited;
        },
        5s));
}

// A machine console: what the tab reads, writes and asks of it.
class FakeConsole : public pty::ConsoleLink {
  public:
    // Kept apart from the console because the tab owns the console; the test holds on to this part
    // to feed it and read it.
    struct Shared {
        std::vector<pty::Chunk> output;
        bool closed = false;
        std::string written;
        // Every value passed to `set_active`, in order.
        std::vector<bool> active;
        // Rows first, then columns, as `resize` receives them.
        std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes;
    };
    explicit FakeConsole(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    void write(std::string_view bytes) override { s_->written += bytes; }
    void resize(std::uint16_t rows, std::uint16_t cols) override { s_->sizes.emplace_back(rows, cols); }
    void set_active(bool active) override { s_->active.push_back(active); }
    pty::ConsoleStatus status() const override { return {}; }
    std::optional<pty::Chunk> try_output() override {
        // Nothing waiting ends the drain loop in `pump_output`.
        if (s_->output.empty()) return std::nullopt;
        pty::Chunk c = std::move(s_->output.front());
        s_->output.erase(s_->output.begin());
        return c;
    }
    bool closed_notice() const override { return s_->closed; }
    std::string machine_name() const override { return "alpha"; }
    std::string name() const override { return "alpha"; }
    bool is_local_machine() const override { return true; }
    // Lets typed lines be kept without a look at the process table, as a console has no local
    // shell to look up.
    bool captures_commands() const override { return true; }

  private:
    std::shared_ptr<Shared> s_;
};

pty::Chunk chunk(std::string_view s) {
    auto* b = reinterpret_cast<const std::byte*>(s.data());
    return {b, b + s.size()};
}

TEST(ConsoleTab, AttachPumpAndSend) {
    auto shared = std::make_shared<FakeConsole::Shared>();
    Tab tab = tab::Tab::attach_console(7, {}, 13, std::make_unique<FakeConsole>(shared));
    // A second tab on the same state, there to show that two tabs never share a key.
    Tab other = tab::Tab::attach_console(8, {}, 13, std::make_unique<FakeConsole>(shared));
    EXPECT_NE(tab.key, other.key);
    EXPECT_EQ(tab.title, "⌁ alpha");
    EXPECT_EQ(tab.cwd, std::nullopt);
    EXPECT_EQ(std::pair(tab.grid_cols, tab.grid_rows), (std::pair<std::uint16_t, std::uint16_t>(100, 30)));
    ASSERT_TRUE(tab.terminal()->console_view);
    // Attaching alone must not send anything to the machine.
    EXPECT_TRUE(shared->written.empty());

    auto sink = new_sink();
    tab.terminal()->event_sink = sink;
    // A frame split over two chunks, with text around it.
    shared->output.push_back(chunk("boot\x1b]7777;fb;1;1;AQAB"));
    // The picture is complete only with this chunk, so the view has to carry the unfinished
    // sequence over from the one before.
    shared->output.push_back(chunk("AgME\a ok"));
    tab.pump_output();
    const auto* shown = tab.terminal()->console_view->shown();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // The picture's bytes are cut out before the feed sees them: the events hold the text around
    // it, four and three bytes long.
    EXPECT_EQ(drain(sink), (std::vector<TabEvent>{TabEvent{TabEvent::Output{tab::output_id("boot"), "boot", 4}},
                                                  TabEvent{TabEvent::Output{tab::output_id(" ok"), " ok", 3}}}));
    // The grid reads "boot ok" with no gap where the picture was, so column 5 is the 'o' of "ok".
    EXPECT_EQ(tab.terminal()->term->line(0)[5].ch, U'o');

    tab.send_text({app::TermAction::Kind::Bytes, "reboot\r"}, {});
    EXPECT_EQ(shared->written, "reboot\r");
    EXPECT_EQ(tab.last_command, "reboot");
    // 40 rows by 120 columns, passed on to the console in that order.
    tab.terminal()->resize(40, 120);
    EXPECT_EQ(shared->sizes.back(), std::make_pair(std::uint16_t{40}, std::uint16_t{120}));

    tab.active_this_frame = true;
    tab.pump();
    EXPECT_FALSE(tab.active_this_frame);
    // A single entry: the earlier `pump_output` did not touch the active state, and `pump`
    // reported it once.
    EXPECT_EQ(shared->active, std::vector<bool>{false});
    shared->closed = true;
    // The end of a console is noticed by an undrawn tab too.
    tab.pump();
    EXPECT_TRUE(tab.exited);
}

} // namespace
} // namespace tallowin::tab
