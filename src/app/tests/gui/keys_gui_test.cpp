// Keys typed through the real window (XTEST) and read as the bytes the program
// in the terminal receives: a raw-mode `cat` records them in a file.

#include "live_window.hpp"

#include "scrollback/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

using namespace tallowin::gui_test;

namespace {

// Shown in failures: control bytes spelled out.
std::string visible(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == 0x1b) out += "ESC ";
        else if (c < 0x20 || c == 0x7f) out += "^" + std::to_string(c) + " ";
        else out.push_back(static_cast<char>(c));
    }
    return out;
}

class KeyBytesTest : public LiveShellTest {
protected:
    fs::path recorded;
    // Every byte the terminal sends from now on lands in `recorded`, unchanged.
    void start_recorder() {
        recorded = home / "recorded";
        type("stty raw -echo; cat > " + recorded.string());
        key("Return");
        ASSERT_TRUE(wait_for([&] { return fs::exists(recorded); })) << read_text(home / "log").substr(0, 6000);
        // The redirection exists before cat has the terminal; one more byte shows it reads.
        type("^");
        ASSERT_TRUE(wait_for([&] { return read_text(recorded) == "^"; })) << visible(read_text(recorded));
        so_far = "^";
    }
    // Presses the chord and waits until exactly the expected bytes follow.
    void expect_bytes(const std::string& chord, const std::string& bytes) {
        so_far += bytes;
        key(chord);
        const bool arrived = wait_for([&] { return read_text(recorded).size() >= so_far.size(); });
        const std::string got = read_text(recorded);
        EXPECT_TRUE(arrived && got == so_far) << chord << " → " << visible(got.substr(std::min(got.size(), so_far.size() - bytes.size())))
                                              << " (wanted " << visible(bytes) << ")";
        so_far = got;  // one wrong chord does not fail the rest
    }
    std::string so_far;
};

TEST_F(KeyBytesTest, ChordsReachTheProgramAsXtermSendsThem) {
    start_recorder();
    ASSERT_EQ(run("sh -c 'printf clip | xclip -selection clipboard'"), 0) << "xclip is not installed (scripts/test installs it)";
    struct Case {
        const char* chord;
        const char* bytes;
    };
    const Case cases[] = {
        {"Up", "\x1b[A"},
        {"F5", "\x1b[15~"},
        {"ctrl+a", "\x01"},
        {"ctrl+Left", "\x1b[1;5D"},
        {"shift+Up", "\x1b[1;2A"},
        {"ctrl+Delete", "\x1b[3;5~"},
        {"shift+F3", "\x1b[1;2R"},
        {"ctrl+F5", "\x1b[15;5~"},
        {"shift+Tab", "\x1b[Z"},
        {"alt+b", "\x1b" "b"},
        {"alt+Return", "\x1b\r"},
        // Ctrl+V is the program's; the terminal's paste chords paste.
        {"ctrl+v", "\x16"},
        {"ctrl+shift+v", "clip"},
        {"shift+Insert", "clip"},
    };
    for (const Case& c : cases) expect_bytes(c.chord, c.bytes);
}

// A clipboard of megabytes is handed over in pieces (xclip does so past
// about one); the paste still arrives whole.
TEST_F(KeyBytesTest, AClipboardHandedOverInPiecesIsPastedWhole) {
    start_recorder();
    std::string text;
    for (int i = 0; text.size() < (std::size_t{3} << 20); ++i)
        text += std::to_string(100000 + i) + std::string(90, static_cast<char>('a' + i % 26)) + "\n";
    const fs::path clip = home / "clip.txt";
    std::ofstream(clip, std::ios::binary) << text;
    ASSERT_EQ(run("sh -c 'xclip -selection clipboard < " + clip.string() + "'"), 0)
        << "xclip is not installed (scripts/test installs it)";
    so_far += text;
    key("ctrl+shift+v");
    // Raw mode turns the newlines the terminal sends into carriage returns.
    std::string wanted = so_far;
    std::replace(wanted.begin(), wanted.end(), '\n', '\r');
    std::size_t last = 0;
    std::string got;
    while (wait_for([&] { return (got = read_text(recorded)).size() > last || got.size() >= wanted.size(); }) &&
           got.size() < wanted.size())
        last = got.size();
    EXPECT_EQ(got.size(), wanted.size()) << read_text(home / "log").substr(0, 6000);
    EXPECT_TRUE(got == wanted) << "the paste arrived changed";
}

// The Escape that closes a window, and the text X11 sends with Ctrl+= or with
// the Alt+1 that focuses a tile (which can come a batch after its key), stay
// out of the terminal: what is typed next arrives whole and alone.
TEST_F(KeyBytesTest, ClosingAWindowChangingTheSizeOrFocusingATileTypesNothing) {
    start_recorder();
    for (const char* opens : {"ctrl+shift+k", "ctrl+shift+p"}) {  // the palette, the switcher
        // The chord opens a frame of its own: the Escape meets the open window.
        key(opens);
        key("Escape");
        expect_bytes("e", "e");
    }
    for (const char* chord : {"ctrl+equal", "ctrl+minus", "ctrl+0", "alt+1"}) {
        key(chord);
        expect_bytes("x", "x");
    }
}

// The program ended as a user's logout ends it, given time to save.
class RestartTest : public LiveShellTest {
protected:
    void end_app() {
        ASSERT_EQ(::kill(app.pid, SIGTERM), 0);
        int status = -1;
        const bool gone = wait_for([&] { return ::waitpid(app.pid, &status, WNOHANG) == app.pid; });
        if (gone) app.pid = -1;
        ASSERT_TRUE(gone) << read_text(home / "log");
    }
    // Started again on the saved session: waits until the restored shell has
    // its last command typed at the prompt.
    void restart() {
        end_app();
        start_shell();
        ASSERT_TRUE(wait_for([&] { return read_text(home / "log").find("replaying last command") != std::string::npos; }))
            << read_text(home / "log");
    }
    // The one tab's saved output.
    std::string saved_output() {
        for (const auto& e : fs::recursive_directory_iterator(home))
            if (e.path().extension() == ".zst")
                return tallowin::scrollback::load(e.path().parent_path().parent_path(), e.path().stem().string())
                    .value_or("");
        return {};
    }
};

std::size_t occurrences(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// A restored tab offers its last command at the prompt: what the user types
// replaces it, and restarts without typing add nothing to the saved output.
TEST_F(RestartTest, ARestoredCommandNeverJoinsWhatIsTypedAndIsNeverSavedAsOutput) {
    const fs::path first = home / "first", second = home / "second";
    type("echo first-$((6*7)) > " + first.string());
    key("Return");
    ASSERT_TRUE(wait_for([&] { return read_text(first) == "first-42\n"; })) << read_text(first);
    restart();
    type("echo second-$((6*7)) > " + second.string());
    key("Return");
    ASSERT_TRUE(wait_for([&] { return fs::exists(second); })) << read_text(home / "log");
    EXPECT_TRUE(wait_for([&] { return read_text(second) == "second-42\n"; })) << read_text(second);
    EXPECT_EQ(read_text(first), "first-42\n");  // the offered command did not run

    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE("restart " + std::to_string(run + 1) + " without typing");
        restart();
    }
    end_app();
    // Two sessions were used: one marker between them, and each command once.
    const std::string saved = saved_output();
    EXPECT_EQ(occurrences(saved, "\u2500\u2500 earlier"), 1u) << saved;
    EXPECT_EQ(occurrences(saved, "echo second-"), 1u) << saved;
}

} // namespace
