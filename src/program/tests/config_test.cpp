/*
 * Tests how settings are read from config.toml and saved back, on real files in temporary folders.
 * A test typically writes a file, calls config or AppConfig on it, then compares the bytes, the
 * mode or a fresh load. The functions under test remember, for the rest of the process, that a
 * path was found unreadable, so the order of steps within a guard test matters. The race tests use
 * a fixture of their own and let two threads or two processes edit one file.
 */
#include "app_config.hpp"
#include "config.hpp"

#include "base/files.hpp"
#include "platform/tests/support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <latch>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tallowin;

namespace {

// Gives each test an empty folder and a path to a config.toml that doesn't exist until put writes
// it. The override variables are cleared under both prefixes, since one inherited from the shell
// would win over the file's values. text() needs the file to exist.
struct ConfigFolder : testing::Test {
    fs::path dir;
    fs::path file;
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tallowin-config-XXXXXX").string();
        // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer.
        dir = ::mkdtemp(tmpl.data());
        file = dir / "config.toml";
        for (const char* v : {"FONT_SIZE", "IDLE_MIN", "SIDEBAR_THRESHOLD", "ACCENT", "THEME"}) {
            ::unsetenv((std::string("TALLOWIN_") + v).c_str());
            ::unsetenv((std::string("TARNIXTTY_") + v).c_str());
        }
    }
    void TearDown() override { fs::remove_all(dir); }
    // The stream is a temporary, closed at the end of the statement, so the whole text is on file
    // when put returns. Earlier content is replaced.
    void put(std::string_view text) { std::ofstream(file, std::ios::binary) << text; }
    std::string text() { return *base::read_file(file); }
};

using ConfigGuard = ConfigFolder;

// Follows one path through three states: broken, repaired while running, and removed. Only removal
// lets writes through again.
TEST_F(ConfigGuard, ABrokenFileIsNeverWrittenThisRun) {
    const std::string broken = "[app]\nfont_size = 12\nx = = 1\n";
    put(broken);
    auto reason = config::check_file(file);
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->starts_with("has a mistake in it (TOML parse error at line 3, column ")) << *reason;
    EXPECT_TRUE(reason->ends_with(")"));

    auto refused = AppConfig{}.save_to(file);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "invalid_data");
    // The refusal carries the very reason that check_file gave, so the user sees one wording for
    // one mistake.
    EXPECT_EQ(refused.error().message, "tallowin's settings file " + *reason +
                                           ", so nothing is saved to it until it is fixed or moved away (" +
                                           file.string() + ")");
    EXPECT_EQ(text(), broken);

    put("[app]\nfont_size = 12\n"); // repaired while running
    // The file parses now but is still refused, because this run never took its values from it and
    // a save could undo the repair.
    auto still = AppConfig{}.save_to(file);
    ASSERT_FALSE(still);
    EXPECT_EQ(still.error().message,
              "tallowin's settings file could not be read earlier and reads now, so nothing is saved to it until "
              "tallowin is started again, and what you fixed in it is kept (" +
                  file.string() + ")");
    EXPECT_EQ(text(), "[app]\nfont_size = 12\n");

    fs::remove(file); // moved away: written afresh, and later writes go through
    ASSERT_TRUE(config::write_section_at(file, "daemon", toml::table{{"enabled", true}}));
    EXPECT_EQ(text(), "[daemon]\nenabled = true\n");
    // This second write meets an existing file, which shows that the first one ended the guard
    // instead of slipping past it once.
    ASSERT_TRUE(config::write_section_at(file, "hub", toml::table{{"url", "x"}}));
    EXPECT_FALSE(config::unreadable_at_start(file));
}

TEST_F(ConfigGuard, ProblemsNamedByTheCheck) {
    put("app = 5\n");
    EXPECT_EQ(config::check_file(file), "has an [app] that is not a section");
    // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this fails as text before it can
    // fail as TOML.
    put("\xff\xfe = 1\n");
    // A file that doesn't exist is no problem to report: it simply means no settings yet.
    EXPECT_EQ(config::check_file(dir / "nothing.toml"), std::nullopt);
    EXPECT_EQ(config::check_file(file), "could not be read (stream did not contain valid UTF-8)");
    // An unclosed string of 300 characters, so that an error quoting the line would run long. The
    // detail is cut to 120 bytes, which with the 22 of the fixed words allows 142 at most.
    put(std::string("a = \"") + std::string(300, 'x') + "\n");
    auto long_reason = config::check_file(file);
    ASSERT_TRUE(long_reason);
    EXPECT_LE(long_reason->size(), std::string("has a mistake in it ()").size() + 120);
}

TEST_F(ConfigFolder, WriteSectionKeepsOtherEntriesAndTheirLines) {
    put("# my notes\ntheme = \"midnight\"\n[daemon]\nb = 2\na = 1\n[app]\nold_key = true\nfont_size = 12\n");
    // The section is replaced as a whole, not merged: old_key and font_size disappear. Outside it
    // the text stays as it was, with the comment in place and b still ahead of a.
    ASSERT_TRUE(config::write_section_at(file, "app", toml::table{{"z", 1}, {"m", "x"}}));
    EXPECT_EQ(text(), "# my notes\ntheme = \"midnight\"\n[daemon]\nb = 2\na = 1\n[app]\nm = \"x\"\nz = 1\n");
    for (const auto& entry : fs::directory_iterator(dir))  // no temporary left behind, only the lock of edits
        EXPECT_TRUE(entry.path().filename() == "config.toml" || entry.path().filename() == ".config.toml.lock")
            << entry.path();
}

// A config.toml kept in a dotfiles folder through a link: the save goes into
// that file, in its own folder, and the link stays a link.
TEST_F(ConfigFolder, ASymlinkedFileIsWrittenThrough) {
    struct Case {
        const char* name;
        bool target_exists;
        bool chained;  // a link to a link
    } cases[] = {{"link to a file", true, false}, {"link to a link", true, true}, {"dangling link", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dotfiles = dir / "dotfiles";
        fs::remove_all(dotfiles);
        // Removes the link from the previous case, not what it points to, so that create_symlink
        // finds the name free.
        fs::remove(file);
        fs::create_directories(dotfiles);
        const fs::path target = dotfiles / "tallowin.toml";
        if (c.target_exists) {
            std::ofstream(target) << "theme = \"midnight\"\n";
            ::chmod(target.c_str(), 0644);
        }
        if (c.chained) {
            // A relative link is resolved from the folder that holds it, so the two links need
            // different paths: hop.toml names its neighbour, while config.toml has to go down into
            // dotfiles.
            fs::create_symlink("tallowin.toml", dotfiles / "hop.toml");
            fs::create_symlink("dotfiles/hop.toml", file);
        } else {
            fs::create_symlink("dotfiles/tallowin.toml", file);
        }
        ASSERT_TRUE(config::write_section_at(file, "app", toml::table{{"a", 1}}));
        // symlink_status looks at the link itself; status would follow it and report a regular
        // file.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
        // Existing text is followed by a blank line and then the new section. Through the dangling
        // link the target is created with the section alone.
        EXPECT_EQ(*base::read_file(target),
                  std::string(c.target_exists ? "theme = \"midnight\"\n\n" : "") + "[app]\na = 1\n");
        // A target that was 0644 comes out as 0600. It lies in a folder made with the default
        // mode, unlike the owner-only folder of ASaveMakesAFileWithASecretPrivate, where a file
        // without secrets keeps 0644.
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        // The temporary was made beside the target, and nothing is left of it.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_TRUE(entry.path().filename() != "config.toml" || fs::is_symlink(entry.symlink_status()));
        for (const auto& entry : fs::directory_iterator(dotfiles))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

// One saved setting must not turn a private config.toml (API keys) readable by all.
TEST_F(ConfigFolder, SavingASettingKeepsTheFilePrivate) {
    put("[ai]\napi_key = \"secret\"\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    // A default AppConfig has nothing to say about [ai], so the key has to survive as a section
    // the save doesn't own.
    ASSERT_TRUE(AppConfig{}.save_to(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(text().find("secret"), std::string::npos);
    // A new file in a new folder is private from the start.
    const fs::path fresh = dir / "new" / "config.toml";
    // Neither the folder nor the file exists yet: the write creates both, as 0700 and 0600.
    ASSERT_TRUE(config::write_section_at(fresh, "app", toml::table{{"a", 1}}));
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(fresh.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A file its owner left readable by others in a private folder keeps its
// mode, unless it holds a secret: then a save makes it private.
TEST_F(ConfigFolder, ASaveMakesAFileWithASecretPrivate) {
    // A secret is a non-empty api_key or hub_token in [ai], or a pat in [torvane] or in a plugin's
    // own section. Empty values don't count, nor does a list that merely names a plugin.
    const struct Case {
        const char* text;
        bool secret;
    } cases[] = {
        {"[ai]\napi_key = \"k\"\n", true},
        {"[ai]\nhub_token = \"t\"\n", true},
        {"[torvane]\npat = \"p\"\n", true},
        {"[plugins]\nenabled = [\"torvane\"]\n[plugins.torvane]\nbase_url = \"https://t\"\npat = \"p\"\n", true},
        {"[plugins.epistra]\npat = \"p\"\n", true},
        {"[ai]\napi_key = \"\"\n[plugins.torvane]\npat = \"\"\nbase_url = \"https://t\"\n", false},
        {"[plugins]\nenabled = [\"torvane\"]\n", false},
    };
    // With the folder owner-only in every case, the file's content is the one thing that can
    // change the outcome.
    fs::permissions(dir, fs::perms::owner_all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        put(c.text);
        ::chmod(file.c_str(), 0644);
        ASSERT_TRUE(config::write_section_at(file, "app", toml::table{{"a", 1}}));
        // 0600 for a file with a secret; otherwise the 0644 it was given just above.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  c.secret ? fs::perms::owner_read | fs::perms::owner_write
                           : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
    }
}

// A settings file far beyond any real one is refused unread and guarded like a broken one.
// Edits of different keys by two writers at once, `count` each: every one
// must be in the file at the end. Both writers are held at a gate and let go
// together, so their edits overlap from the first one on.
constexpr int kEdits = 200;

// Writes k0 = 0, k1 = 1 and so on, with a separate merge for each key, so every key is one more
// chance for two writers to overlap. Stops at the first failure and returns false.
bool edit_keys(const fs::path& file, std::string_view section, int count) {
    for (int i = 0; i < count; ++i) {
        base::toml::Table one;
        one.insert("k" + std::to_string(i), i);
        if (!config::merge_section_at(file, section, std::move(one))) return false;
    }
    return true;
}

// Counts the keys that hold their own index, so a lost edit and a wrong value both lower the
// result. An unreadable file or a missing section counts as 0.
int keys_in(const fs::path& file, std::string_view section) {
    auto doc = config::read_document(file);
    const auto* table = doc ? doc->get_as<base::toml::Table>(section) : nullptr;
    if (!table) return 0;
    int found = 0;
    // A missing key gives an empty optional, which is unequal to any number, so a lost k0 isn't
    // mistaken for its value 0.
    for (int i = 0; i < kEdits; ++i) found += (*table)["k" + std::to_string(i)].value<int>() == i;
    return found;
}

// In memory where the system has such a folder: thousands of flushes to a disk take a minute.
struct EditRace : testing::Test {
    fs::path dir;
    fs::path file;
    void SetUp() override {
        std::error_code ec;
        // The error_code overload returns false where /dev/shm doesn't exist, instead of throwing.
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string tmpl = (base / "tallowin-config-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        file = dir / "config.toml";
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(EditRace, TwoThreadsEditingAtOnceLoseNoEdit) {
    bool first = false, second = false;
    {
        // The threads join at the end of this block, before the latch is destroyed and before
        // first and second are read. Without the block the checks below would race with the
        // writers.
        std::latch gate(2);
        std::jthread a([&] {
            gate.arrive_and_wait();
            first = edit_keys(file, "hub", kEdits);
        });
        std::jthread b([&] {
            gate.arrive_and_wait();
            second = edit_keys(file, "app", kEdits);
        });
    }
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // The writers use different sections of one file, so a write based on an old copy would drop
    // the other's keys and leave fewer than 200.
    EXPECT_EQ(keys_in(file, "hub"), kEdits);
    EXPECT_EQ(keys_in(file, "app"), kEdits);
}

// Repeats the race across processes, where a lock held only in one process's memory would not keep
// the writers apart.
TEST_F(EditRace, TwoProcessesEditingAtOnceLoseNoEdit) {
    // The child starts once the parent is about to: a byte down a pipe.
    int gate[2];
    // The pipe is made before the fork so that both processes hold its ends. Each then closes the
    // end it doesn't use.
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(gate[1]);
        char go = 0;
        // Blocks until the parent's byte arrives. A read of 0 means that the parent closed its end
        // without writing; it can only be seen because the child has closed its own copy of the
        // write end.
        if (::read(gate[0], &go, 1) != 1) _exit(2);
        // _exit skips the rest of the test in the child: no TearDown that would delete the folder
        // under the parent, and no second test report. The codes are 0 for success, 1 for a failed
        // edit, 2 for no start signal.
        _exit(edit_keys(file, "fleet", kEdits) ? 0 : 1);
    }
    ::close(gate[0]);
    const bool told = ::write(gate[1], "g", 1) == 1;
    ::close(gate[1]);  // without the byte the child reads the end and gives up
    EXPECT_TRUE(told);
    EXPECT_TRUE(edit_keys(file, "hub", kEdits));
    int status = 0;
    // The child has to be finished before its keys are counted below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's edits failed";
    EXPECT_EQ(keys_in(file, "hub"), kEdits);
    EXPECT_EQ(keys_in(file, "fleet"), kEdits);
}

TEST_F(ConfigGuard, AHugeFileIsRefusedBeforeItIsRead) {
    put("[app]\n");
    // Grows the file to 200 MiB without writing that much text; the added part reads as zeros.
    fs::resize_file(file, 200u << 20);
    auto reason = config::check_file(file);
    ASSERT_TRUE(reason);
    EXPECT_TRUE(reason->starts_with("could not be read (")) << *reason;
    // 16777216 is 16 MiB, and the limit is named in the reason that the user sees.
    EXPECT_NE(reason->find("is larger than 16777216 bytes"), std::string::npos) << *reason;
    EXPECT_FALSE(AppConfig{}.save_to(file));
    // An unchanged size shows that the refused save didn't truncate or replace the file.
    EXPECT_EQ(fs::file_size(file), 200u << 20);
    // Valid TOML past the cap is not read either: its settings are not used.
    put("[app]\nfont_size = 21\n#" + std::string(17u << 20, 'x') + "\n");
    // The padding is a 17 MiB comment, so the size alone keeps 21 from being used. The same
    // setting without it loads below, even though this path was refused earlier.
    EXPECT_NE(AppConfig::load_from(dir).font_size, 21.0f);
    put("[app]\nfont_size = 21\n");
    EXPECT_EQ(AppConfig::load_from(dir).font_size, 21.0f);
}

TEST_F(ConfigFolder, DocumentHelpers) {
    // An absent file loads as an empty document, not as an error, so a first save needs no special
    // case.
    auto doc = config::load_document(dir / "absent.toml");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->empty());
    config::insert_key(*doc, "k", "v");
    // Inserting an existing key replaces its value.
    config::insert_key(*doc, "k", "w");
    EXPECT_EQ((*doc)["k"].value<std::string>(), "w");
    // An empty string removes the key just as nullopt does, and removing a key that isn't there
    // changes nothing.
    config::set_or_remove_key(*doc, "k", "");
    EXPECT_FALSE(doc->contains("k"));
    config::set_or_remove_key(*doc, "other", std::nullopt);
    EXPECT_TRUE(doc->empty());
    EXPECT_EQ(config::toml_error("bad").code, "invalid_data");
}

TEST_F(ConfigFolder, EnvironmentOverrideTakesTheNewPrefixFirst) {
    ::setenv("TARNIXTTY_THEME", "old", 1);
    EXPECT_EQ(config::env_override("THEME"), "old");
    ::setenv("TALLOWIN_THEME", "new", 1);
    EXPECT_EQ(config::env_override("THEME"), "new");
    ::setenv("TALLOWIN_THEME", "", 1);
    // Set but empty still counts as set: the new prefix hides "old" even with nothing in it. Only
    // with both variables gone is there no override.
    EXPECT_EQ(config::env_override("THEME"), "");
    ::unsetenv("TALLOWIN_THEME");
    ::unsetenv("TARNIXTTY_THEME");
    EXPECT_EQ(config::env_override("THEME"), std::nullopt);
}

TEST(HexColor, Forms) {
    // Surrounding blanks, repeated "#" signs and mixed case are all accepted.
    EXPECT_EQ(config::parse_hex_color("  ##0a0B0c "), (config::Rgb{0x0a, 0x0b, 0x0c}));
    // Each "é" is two bytes in UTF-8, so "#ééé" has six bytes after the sign and passes a check of
    // length alone; the digits have to be checked too.
    for (const char* bad : {"#abcd", "#abcdefg", "#gg0000", "", "#ééé"}) EXPECT_FALSE(config::parse_hex_color(bad));
}

struct AppCase {
    std::string app; // body of [app]
    std::function<void(const AppConfig&)> check;
};

using AppConfigLoad = ConfigFolder;

// A text size no window can use is reported, and the run uses the default.
TEST_F(AppConfigLoad, AnOutOfRangeFontSizeIsReportedAndReplaced) {
    for (const auto& [value, shown] :
         {std::pair{"500", "500"}, std::pair{"0", "0"}, std::pair{"-inf", "-inf"}, std::pair{"5.5", "5.5"}}) {
        // A new capture for each value, so that exactly one warning is expected from each load.
        platform::testing::LogCapture log("tallowin::app::settings");
        put(std::string("[app]\nfont_size = ") + value + "\n");
        EXPECT_EQ(AppConfig::load_from(dir).font_size, 16.0f) << value;
        EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("WARN settings :: [app] font_size = ") + shown +
                                                        " is not between 6 and 64, so this run uses 16"});
    }
    platform::testing::LogCapture log("tallowin::app::settings");
    put("[app]\nfont_size = 64\n");
    // The upper limit itself is allowed and brings no warning.
    EXPECT_EQ(AppConfig::load_from(dir).font_size, 64.0f);
    EXPECT_TRUE(log.lines().empty());
}

// Numbers beyond a limit mostly move to that limit: sidebar_threshold 1 becomes 2 and 30 becomes
// 24. A font_size out of range goes back to the default 16 instead, as 100 does here. A value of
// the wrong kind, such as 2.5 for idle_after_min or nan for dock_width, gives the default too. The
// exception is machine_sites, which becomes empty when it isn't text and takes its default only
// when absent.
TEST_F(AppConfigLoad, ReadingRules) {
    const AppCase cases[] = {
        {"font_size = 100", [](auto& c) { EXPECT_EQ(c.font_size, 16.0f); }},
        {"font_size = 12", [](auto& c) { EXPECT_EQ(c.font_size, 12.0f); }},
        {"sidebar_threshold = 1", [](auto& c) { EXPECT_EQ(c.sidebar_threshold, 2u); }},
        {"sidebar_threshold = 30", [](auto& c) { EXPECT_EQ(c.sidebar_threshold, 24u); }},
        {"idle_after_min = 0", [](auto& c) { EXPECT_EQ(c.idle_after_min, 1u); }},
        {"idle_after_min = 2.5", [](auto& c) { EXPECT_EQ(c.idle_after_min, 15u); }},
        {"bell_flash_ms = -4", [](auto& c) { EXPECT_EQ(c.bell_flash_ms, 0u); }},
        {"tabs_width = 50", [](auto& c) { EXPECT_EQ(c.tabs_width, 120.0f); }},
        {"face_size = 1000.5", [](auto& c) { EXPECT_EQ(c.face_size, 288.0f); }},
        {"tabs_width = \"wide\"", [](auto& c) { EXPECT_EQ(c.tabs_width, 200.0f); }},
        {"dock_width = nan", [](auto& c) { EXPECT_EQ(c.dock_width, 340.0f); }},
        {"reopen_window_min = 5000", [](auto& c) { EXPECT_EQ(c.reopen_window_min, 1440u); }},
        {"scrollback_lines = 10", [](auto& c) { EXPECT_EQ(c.scrollback_lines, 100u); }},
        {"accent_color = \"  ##0a0B0c \"", [](auto& c) { EXPECT_EQ(c.accent_color, "  ##0a0B0c "); }},
        {"accent_color = \"#abcd\"", [](auto& c) { EXPECT_EQ(c.accent_color, "#4ddcdc"); }},
        {"avatar_mode = \"portrait\"", [](auto& c) { EXPECT_EQ(c.avatar_mode, "zeln"); }},
        {"avatar_mode = \"PORTRAIT\"", [](auto& c) { EXPECT_EQ(c.avatar_mode, "zeln"); }},
        {"avatar_mode = \"pixel\"", [](auto& c) { EXPECT_EQ(c.avatar_mode, "pixel"); }},
        {"deck_preset = \"Focus\"", [](auto& c) { EXPECT_EQ(c.deck_preset, "ops"); }},
        {"resume_agents = \"  Never \"", [](auto& c) { EXPECT_EQ(c.resume_agents, "off"); }},
        {"resume_agents = \"ask\"", [](auto& c) { EXPECT_EQ(c.resume_agents, "type"); }},
        {"resume_agents = \"whatever\"", [](auto& c) { EXPECT_EQ(c.resume_agents, "run"); }},
        {"editor = \"  code -w \"", [](auto& c) { EXPECT_EQ(c.editor, "code -w"); }},
        {"pet = false\npet_size = 96",
         [](auto& c) {
             // The older keys pet and pet_size are read into face_floats and face_size.
             EXPECT_FALSE(c.face_floats);
             EXPECT_EQ(c.face_size, 96.0f);
         }},
        {"machine_sites = 5", [](auto& c) { EXPECT_EQ(c.machine_sites, ""); }},
        {"", [](auto& c) { EXPECT_EQ(c.machine_sites, config::default_machine_sites()); }},
    };
    for (const auto& c : cases) {
        put("[app]\n" + c.app + "\n");
        SCOPED_TRACE(c.app);
        c.check(AppConfig::load_from(dir));
    }
}

TEST_F(AppConfigLoad, EnvironmentOverrides) {
    // No config.toml exists here, so a rejected value shows the built-in default. For the idle
    // time 0 is a number below the limit and becomes 1, while -3 isn't accepted as a number at all
    // and leaves 15. The sidebar threshold does take -5 and raises it to 2.
    const std::tuple<const char*, const char*, std::function<void(const AppConfig&)>> cases[] = {
        {"TALLOWIN_FONT_SIZE", "20", [](auto& c) { EXPECT_EQ(c.font_size, 20.0f); }},
        {"TARNIXTTY_FONT_SIZE", "21", [](auto& c) { EXPECT_EQ(c.font_size, 21.0f); }},
        {"TALLOWIN_FONT_SIZE", "99", [](auto& c) { EXPECT_EQ(c.font_size, 16.0f); }},
        {"TALLOWIN_SIDEBAR_THRESHOLD", "-5", [](auto& c) { EXPECT_EQ(c.sidebar_threshold, 2u); }},
        {"TALLOWIN_IDLE_MIN", "0", [](auto& c) { EXPECT_EQ(c.idle_after_min, 1u); }},
        {"TALLOWIN_IDLE_MIN", "-3", [](auto& c) { EXPECT_EQ(c.idle_after_min, 15u); }},
        {"TALLOWIN_IDLE_MIN", "+7", [](auto& c) { EXPECT_EQ(c.idle_after_min, 7u); }},
        {"TALLOWIN_ACCENT", "#112233", [](auto& c) { EXPECT_EQ(c.accent_color, "#112233"); }},
        {"TALLOWIN_ACCENT", "red", [](auto& c) { EXPECT_EQ(c.accent_color, "#4ddcdc"); }},
    };
    for (const auto& [name, value, check] : cases) {
        ::setenv(name, value, 1);
        SCOPED_TRACE(std::string(name) + "=" + value);
        // The load has to happen while the variable is set; it is cleared right after, so that
        // cases don't add up.
        check(AppConfig::load_from(dir));
        ::unsetenv(name);
    }
}

// A one-run environment override must not become permanent through an unrelated save.
TEST_F(AppConfigLoad, EnvironmentOverrideIsNotSavedIntoTheFile) {
    put("[app]\nfont_size = 12.0\n");
    ::setenv("TALLOWIN_FONT_SIZE", "20", 1);
    ::setenv("TALLOWIN_ACCENT", "#010203", 1);
    AppConfig c = AppConfig::load_from(dir);
    ::unsetenv("TALLOWIN_FONT_SIZE");
    ::unsetenv("TALLOWIN_ACCENT");
    // The override is taken at load time and stays in the object after the variable is gone.
    EXPECT_EQ(c.font_size, 20.0f);
    c.command_bar = false;
    ASSERT_TRUE(c.save_to(file));
    AppConfig reread = AppConfig::load_from(dir);
    // The save compares with what was loaded: font_size is still the 20 from the environment, so
    // the file keeps its 12. The accent was never in the file and stays out of it.
    EXPECT_EQ(reread.font_size, 12.0f);
    EXPECT_EQ(reread.accent_color, "#4ddcdc");
    EXPECT_FALSE(reread.command_bar);
    // A value the user changes during the run is saved.
    c.font_size = 18.0f;
    // 18 differs from the loaded 20, which marks it as the user's own change.
    ASSERT_TRUE(c.save_to(file));
    EXPECT_EQ(AppConfig::load_from(dir).font_size, 18.0f);
}

// The start-up check empties machine_sites for the run only: a save writes back
// what the file held, not "", until the user sets sites of their own.
TEST_F(AppConfigLoad, SitesEmptiedByTheStartUpCheckAreNotSavedEmpty) {
    put("[app]\nmachine_sites = 5\n");
    AppConfig c = AppConfig::load_from(dir);
    EXPECT_EQ(c.machine_sites, "");
    c.command_bar = false;
    ASSERT_TRUE(c.save_to(file));
    auto doc = *base::toml::parse(text());
    // The file's value comes back as the integer 5, neither emptied nor turned into text.
    EXPECT_EQ(doc["app"]["machine_sites"].value<std::int64_t>(), 5) << text();
    EXPECT_EQ(doc["app"]["command_bar"].value<bool>(), false);
    c.machine_sites = "mirror.example.org";
    ASSERT_TRUE(c.save_to(file));
    EXPECT_EQ(AppConfig::load_from(dir).machine_sites, "mirror.example.org");

    // A file broken at start and then moved away is written afresh with the
    // sites the run would have had, not with none.
    put("[app]\nx = = 1\n");
    // A file that doesn't parse leaves the sites empty for this run, just as a machine_sites of
    // the wrong type does.
    AppConfig broken = AppConfig::load_from(dir);
    EXPECT_EQ(broken.machine_sites, "");
    fs::remove(file);
    // With the file gone the guard lets this save through. Writing the empty sites would make them
    // permanent, so the reload must find the defaults.
    ASSERT_TRUE(broken.save_to(file));
    EXPECT_EQ(AppConfig::load_from(dir).machine_sites, config::default_machine_sites());
}

TEST_F(AppConfigLoad, SaveWritesWhatDiffersFromTheDefaultsKeepsHandWrittenOnesAndDropsLegacyOnes) {
    put("theme = \"neonwire\"\n[app]\npet = false\npet_size = 96\nreopen_window_min = 3\nmine = \"kept\"\n"
        "[daemon]\nx = 1\n");
    AppConfig c = AppConfig::load_from(dir);
    // Values set in memory pass through the reading rules when saved: 5 is raised to 100, and "
    // ASK " is trimmed, lowered and written as "type".
    c.scrollback_lines = 5;
    c.resume_agents = " ASK ";
    ASSERT_TRUE(c.save_to(file));
    auto doc = *base::toml::parse(text());
    const auto& app = *doc["app"].as_table();
    // The two the user changed, the two the file had, and the face's keys
    // that replace the legacy ones; nothing else is at anything but its default.
    EXPECT_EQ(app.size(), 6u) << text();
    EXPECT_FALSE(app.contains("pet"));
    EXPECT_FALSE(app.contains("pet_size"));
    EXPECT_EQ(app["mine"].value<std::string>(), "kept"); // a key written by hand survives
    EXPECT_EQ(app["face_floats"].value<bool>(), false);
    EXPECT_EQ(app["face_size"].value<double>(), 96.0);
    EXPECT_EQ(app["scrollback_lines"].value<std::int64_t>(), 100);
    EXPECT_EQ(app["resume_agents"].value<std::string>(), "type");
    EXPECT_EQ(doc["theme"].value<std::string>(), "neonwire");
    EXPECT_EQ(doc["daemon"]["x"].value<std::int64_t>(), 1);
    // The file's keys where they were, the new ones after them.
    EXPECT_NE(text().find("[app]\nreopen_window_min = 3\nmine = \"kept\"\nface_floats = false\nface_size = 96.0\n"
                          "resume_agents = \"type\"\nscrollback_lines = 100\n"),
              std::string::npos)
        << text();
}

TEST_F(AppConfigLoad, AppThatIsNotASectionGivesDefaultsAndRefusesSaves) {
    put("app = 5\n");
    AppConfig c = AppConfig::load_from(dir);
    EXPECT_EQ(c.font_size, 16.0f);
    EXPECT_EQ(c.machine_sites, "");
    // A save would have to replace the user's "app = 5" with a section, so it is refused and the
    // file keeps its bytes.
    auto saved = c.save_to(file);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("has an [app] that is not a section, so nothing is saved"),
              std::string::npos);
    EXPECT_EQ(text(), "app = 5\n");
}

TEST_F(ConfigFolder, MachineSitesLookup) {
    const std::string def = config::default_machine_sites();
    EXPECT_EQ(def, AppConfig{}.machine_sites);
    struct Case {
        const char* file;
        base::Result<std::string> expected;
    };
    // An absent key means the default, while an empty or blank one means no sites. Only the ends
    // are trimmed, so the double space after the comma stays. A value that isn't text is reported
    // as an error here, whereas AppConfig::load_from turns it into an empty string. The key counts
    // only in [app] and only in its exact spelling.
    const Case cases[] = {
        {"[app]\nfont_size = 12\n", def},
        {"", def},
        {"[app]\nmachine_sites = \"\"\n", ""},
        {"[app]\nmachine_sites = \"   \"\n", ""},
        {"[app]\nmachine_sites = \"  a.example,  b.example \"\n", "a.example,  b.example"},
        {"[app]\nmachine_sites = [\"a.example\"]\n", base::fail("has a machine_sites that is not text")},
        {"[app]\nmachine_sites = 5\n", base::fail("has a machine_sites that is not text")},
        {"[app]\n[app.machine_sites]\nx = 1\n", base::fail("has a machine_sites that is not text")},
        {"[app]\nMachine_Sites = \"x\"\nmachine-sites = \"y\"\n", def},
        {"[machines]\nmachine_sites = \"x\"\n", def},
        {"app = 1\n", base::fail("has an [app] that is not a section")},
    };
    for (const auto& c : cases) {
        put(c.file);
        EXPECT_EQ(config::read_machine_sites_at(file), c.expected) << c.file;
    }
    // No path and a path without a file are both treated like a file that doesn't mention the key.
    EXPECT_EQ(config::read_machine_sites_at(std::nullopt), def);
    EXPECT_EQ(config::read_machine_sites_at(dir / "missing.toml"), def);
}

} // namespace
