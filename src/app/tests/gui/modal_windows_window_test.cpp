// The real program under Xvfb from an empty home, driven through XTEST: every
// window the palette opens comes over the first start's welcome card, the
// program stays up, and once they are closed a typed line reaches the shell.

#include "live_window.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

namespace tallowin::gui_test {
namespace {

// The middle of a picture, where the card is and the windows over it are
// drawn; the meters at the edge change on their own.
std::vector<std::uint8_t> middle(const Png& p) {
    std::vector<std::uint8_t> out;
    for (int y = p.height / 4; y < p.height * 3 / 4; ++y) {
        const auto row = p.rgba.begin() + (std::ptrdiff_t(y) * p.width + p.width / 4) * 4;
        out.insert(out.end(), row, row + std::ptrdiff_t(p.width / 2) * 4);
    }
    return out;
}

class ModalWindowsTest : public LiveShellTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (!HasFatalFailure()) first_launch();
    }
    // A home with nothing of the program's in it, as a newcomer's.
    void first_launch() {
        app.stop();
        fs::remove_all(home);
        fs::create_directories(user_home());
    }
    std::string log() { return read_text(home / "log"); }
    bool up() { return ::waitpid(app.pid, nullptr, WNOHANG) == 0; }
    // Started, the card up and the window at rest; its picture.
    std::optional<Png> start_to_the_card() {
        start_shell({}, 1);
        if (HasFatalFailure()) return std::nullopt;
        EXPECT_TRUE(wait_for([&] { return log().find("onboarding :: opened") != std::string::npos; })) << log();
        return settled_picture("modal_windows_card.png");
    }
    void run_from_palette(const std::string& command) {
        key("ctrl+shift+k");
        std::this_thread::sleep_for(300ms);
        type(command);
        key("Return");
    }
    // The shell runs a typed line: it writes the file the line names.
    void a_typed_line_reaches_the_shell() {
        const fs::path out = home / "typed.txt";
        type("echo typed-$((6*7)) > " + out.string());
        key("Return");
        EXPECT_TRUE(wait_for([&] { return read_text(out) == "typed-42\n"; })) << read_text(out) << "\n" << log();
    }
};

// The steps a newcomer takes, on many first launches: the window opens over
// the card every time, and takes the name typed into it.
TEST_F(ModalWindowsTest, NewLocalMachineOverTheWelcomeCardOnEveryFirstLaunch) {
    for (int launch = 1; launch <= 20; ++launch) {
        SCOPED_TRACE("first launch " + std::to_string(launch));
        first_launch();
        const auto card = start_to_the_card();
        ASSERT_TRUE(card);
        run_from_palette("New local machine");
        const auto over = settled_picture("modal_windows_new_local_machine.png");
        ASSERT_TRUE(up()) << log();
        ASSERT_TRUE(over);
        EXPECT_TRUE(middle(*over) != middle(*card)) << "the window was not drawn";
        if (launch < 20) continue;
        // The last launch goes on: the window has the keyboard, then the card
        // comes back, is put off, and the shell has it.
        std::this_thread::sleep_for(300ms);
        type("   lab");
        key("Return");
        ASSERT_TRUE(wait_for([&] { return log().find("machine lab :: runs the built-in machine") != std::string::npos; }))
            << log();
        ASSERT_TRUE(up()) << log();
    }
}

// Each window the palette opens, over the card in one run: drawn, closed with
// Escape, the card back as it was; then the card is put off and a line typed
// reaches the shell.
TEST_F(ModalWindowsTest, EveryWindowThePaletteOpensComesOverTheWelcomeCard) {
    struct Case {
        const char* command;
        int escapes;  // to close it
    };
    const Case cases[] = {
        {"New local machine", 1}, {"Open local machine", 1}, {"Settings", 1},         {"Sign in to obrix", 1},
        {"Attach to machine", 1}, {"Switch tab", 1},         {"Kestrins", 1},         {"Kestrin store", 1},
        {"Create a persona", 1},  {"Keyboard reference", 1}, {"Quit tallowin", 1},
    };
    const auto card = start_to_the_card();
    ASSERT_TRUE(card);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        run_from_palette(c.command);
        const auto over = settled_picture("modal_windows_over_card.png");
        ASSERT_TRUE(up()) << log();
        ASSERT_TRUE(over);
        EXPECT_TRUE(middle(*over) != middle(*card)) << "the window was not drawn";
        for (int i = 0; i < c.escapes; ++i) key("Escape");
        const auto back = settled_picture("modal_windows_card_again.png");
        ASSERT_TRUE(back);
        EXPECT_TRUE(middle(*back) == middle(*card)) << "the card is not back as it was";
    }
    key("Escape");  // decide next launch
    a_typed_line_reaches_the_shell();
}

// Settings through the real window's keys: an arrow moves the focus to the
// next page's tab and Return opens that page; Escape closes the window.
TEST_F(ModalWindowsTest, SettingsTurnsAPageByTheKeyboard) {
    fs::create_directories(config_dir());
    std::ofstream(config_dir() / "config.toml") << "[app]\nonboarded = true\n";
    start_shell({}, 1);
    if (HasFatalFailure()) return;
    key("ctrl+comma");
    const auto general = settled_picture("settings_keys_general.png");
    ASSERT_TRUE(general);
    key("Right");
    key("Return");
    const auto daemon = settled_picture("settings_keys_daemon.png");
    ASSERT_TRUE(daemon);
    EXPECT_TRUE(middle(*daemon) != middle(*general)) << "the page did not turn";
    key("Escape");
    a_typed_line_reaches_the_shell();
}

// A checkbox saved by keys alone over a settings file its owner made
// read-only: nothing is written, the file keeps its bytes and its mode, and
// the window says why.
TEST_F(ModalWindowsTest, ASaveByKeysOverAReadOnlySettingsFileLeavesItAsItWas) {
    fs::create_directories(config_dir());
    fs::permissions(config_dir(), fs::perms::owner_all);
    const fs::path file = config_dir() / "config.toml";
    const std::string mine = "[app]\nonboarded = true\n";
    std::ofstream(file) << mine;
    fs::permissions(file, fs::perms(0444));
    start_shell({}, 1);
    if (HasFatalFailure()) return;
    key("ctrl+comma");
    ASSERT_TRUE(settled_picture("settings_read_only_general.png"));
    // The focus on to the machines page's tab, and Return opens the page.
    key("Tab");
    key("Right");
    key("Return");
    ASSERT_TRUE(settled_picture("settings_read_only_machines.png"));
    // The page's checkbox, turned by Space; then on to "save", pressed by Return.
    // A frame drawn after each key: the focus moves one step a frame.
    for (const char* k : {"Tab", "Tab", "space", "Tab", "Tab", "Return"}) {
        key(k);
        ASSERT_TRUE(picture("settings_read_only_keys.png")) << k;
    }
    const std::string said = "settings :: not saved: machines (the settings file is read-only)";
    EXPECT_TRUE(wait_for([&] { return log().find(said) != std::string::npos; })) << log();
    (void)settled_picture("settings_read_only_refused.png");
    EXPECT_EQ(read_text(file), mine);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0444));
    key("Escape");
    a_typed_line_reaches_the_shell();
}

struct Chord {
    const char* keys;
    const char* opens;  // the window it opens
    bool chooser;       // closed when another window comes over it
};

const Chord kChords[] = {
    {"ctrl+shift+k", "palette", true},      {"ctrl+comma", "settings", false},
    {"ctrl+shift+p", "switcher", true},     {"ctrl+shift+q", "quit", false},
    {"alt+shift+s", "kestrin store", false}, {"ctrl+shift+g", "agents", false},
    {"alt+shift+m", "settings", false},
};

// Each chord that opens a window pressed while each other window is up, the
// welcome card first: Escape closes the one in front and then the one it
// covered, if that stayed, and the line typed next reaches the shell.
TEST_F(ModalWindowsTest, EveryWindowChordOverEveryOtherWindowThenTheShellHasTheKeyboard) {
    const fs::path lines = home / "lines.txt";
    int typed = 0;
    const auto line_reaches_the_shell = [&] {
        ++typed;
        type("echo line-" + std::to_string(typed) + " >> " + lines.string());
        key("Return");
        const std::string line = "line-" + std::to_string(typed) + "\n";
        return wait_for([&] { return read_text(lines).ends_with(line); });
    };
    ASSERT_TRUE(start_to_the_card());
    for (const Chord& over : kChords) {
        SCOPED_TRACE(std::string(over.keys) + " over the welcome card");
        key(over.keys);
        key("Escape");
        ASSERT_TRUE(up()) << log();
    }
    key("Escape");  // decide next launch
    ASSERT_TRUE(line_reaches_the_shell()) << read_text(lines) << "\n" << log();
    for (const Chord& under : kChords) {
        for (const Chord& over : kChords) {
            if (&under == &over) continue;
            SCOPED_TRACE(std::string(over.keys) + " over " + under.keys);
            key(under.keys);
            key(over.keys);
            key("Escape");
            if (!under.chooser && std::string_view(over.opens) != under.opens) key("Escape");
            ASSERT_TRUE(up()) << log();
            ASSERT_TRUE(line_reaches_the_shell()) << read_text(lines) << "\n" << log();
        }
    }
}

} // namespace
} // namespace tallowin::gui_test
