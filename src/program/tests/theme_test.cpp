/*
 * Exercises theme parsing, loading, listing and the process-wide current theme against real files
 * in a temporary home folder. A global environment creates that home before the first test and
 * removes it after the last. Tests that write theme files share the folder, so they delete what
 * they made before they end. The current theme cannot be reset once set, so its checks run in a
 * child process that reports back through its exit status and standard error.
 */
#include "paths.hpp"
#include "theme.hpp"

#include "base/log.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace tallowin;

namespace {

// Every test of this executable shares one TALLOWIN_HOME, set before any folder is asked for.
struct HomeEnvironment : testing::Environment {
    fs::path home;
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string and not a
        // literal.
        std::string tmpl = (fs::temp_directory_path() / "tallowin-home-XXXXXX").string();
        home = ::mkdtemp(tmpl.data());
        ::setenv("TALLOWIN_HOME", home.c_str(), 1);
    }
    // Also called by hand from the child process, which exits before the framework would get here.
    void TearDown() override { fs::remove_all(home); }
};
// Registered during static initialisation, hence before the tests run. The framework owns and
// deletes the object; this pointer must not be deleted, and is kept so that the child process can
// clean up.
testing::Environment* const g_home = testing::AddGlobalTestEnvironment(new HomeEnvironment);

// Dereferences the optional unchecked, so call it from a running test, once SetUp has set
// TALLOWIN_HOME.
fs::path themes_dir() { return *paths::config_dir() / "themes"; }

// Leaves the alpha out; colour_table checks that separately. Six digits and the terminator take
// seven of the eight bytes.
std::string hex(const theme::Color& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

// Flattens a theme into one line: 19 named colours, then the 16 palette entries, in the same order
// as the table in theme::parse. The expected strings below depend on this order, so a colour added
// or moved here changes all seven of them.
std::string colour_table(const theme::Theme& t) {
    std::vector<theme::Color> all{t.surfaces.bg_deep, t.surfaces.bg_panel, t.surfaces.bg_bar, t.surfaces.bg_modal,
                                  t.text.fg_bright,   t.text.fg_muted,     t.text.fg_ghost,   t.accents.neon,
                                  t.accents.magenta,  t.accents.cyan,      t.accents.purple,  t.accents.amber,
                                  t.accents.danger,   t.borders.idle,      t.borders.active,  t.terminal.fg,
                                  t.terminal.bg,      t.terminal.cursor,   t.terminal.selection_bg};
    all.insert(all.end(), t.terminal.palette.begin(), t.terminal.palette.end());
    std::string out;
    for (const auto& c : all) {
        EXPECT_EQ(c.a, 255);
        // The separator goes before each colour but the first, so the line has no trailing space
        // to upset the comparison.
        out += (out.empty() ? "" : " ") + hex(c);
    }
    return out;
}

TEST(Theme, EveryBuiltInParsesToItsColourTable) {
    // Each row holds 35 colours. In obrix the 19th, 132c2e, is the selection background and the
    // 20th, 0a0f12, is palette entry 0.
    const std::pair<std::string_view, std::string_view> expected[] = {
        {"obrix", "060a0c 0d1416 0a0f12 111b1e dfeaeb a3adae 52595c 4ddcdc ee6ad4 22d3ee b3a6ea fbbf24 f87171 192c2e 286b6d dfeaeb 0a0f12 4ddcdc 132c2e 0a0f12 f87171 34d399 fbbf24 22d3ee 4ddcdc 22d3ee dfeaeb 52595c f87171 34d399 fbbf24 22d3ee 4ddcdc 22d3ee dfeaeb"},
        {"obrix-magenta", "060a0c 0d1416 0a0f12 111b1e dfeaeb a3adae 52595c ee6ad4 4ddcdc 22d3ee b3a6ea fbbf24 f87171 2b212f 713869 dfeaeb 0a0f12 ee6ad4 2a1c2d 0a0f12 f87171 34d399 fbbf24 22d3ee ee6ad4 22d3ee dfeaeb 52595c f87171 34d399 fbbf24 22d3ee ee6ad4 22d3ee dfeaeb"},
        {"obrix-amber", "060a0c 0d1416 0a0f12 111b1e dfeaeb a3adae 52595c ffb84d ee6ad4 22d3ee b3a6ea fbbf24 f87171 2c2920 785b2d dfeaeb 0a0f12 ffb84d 2c271a 0a0f12 f87171 34d399 fbbf24 22d3ee ffb84d 22d3ee dfeaeb 52595c f87171 34d399 fbbf24 22d3ee ffb84d 22d3ee dfeaeb"},
        {"obrix-phosphor", "060a0c 0d1416 0a0f12 111b1e dfeaeb a3adae 52595c 4dfa9e ee6ad4 22d3ee b3a6ea fbbf24 f87171 193029 287951 dfeaeb 0a0f12 4dfa9e 133026 0a0f12 f87171 34d399 fbbf24 22d3ee 4dfa9e 22d3ee dfeaeb 52595c f87171 34d399 fbbf24 22d3ee 4dfa9e 22d3ee dfeaeb"},
        {"obrix-ice", "060a0c 0d1416 0a0f12 111b1e dfeaeb a3adae 52595c a8d8ff ee6ad4 22d3ee b3a6ea fbbf24 f87171 232d33 51697d dfeaeb 0a0f12 a8d8ff 202b33 0a0f12 f87171 34d399 fbbf24 22d3ee a8d8ff 22d3ee dfeaeb 52595c f87171 34d399 fbbf24 22d3ee a8d8ff 22d3ee dfeaeb"},
        {"neonwire", "05080a 090d12 070a0e 0b1018 c8d6e3 4a5868 2a3441 00ff9c ff2e88 00e5ff b46cff ffc84f ff3b6b 18222e 1f6b4f 00ff9c 05080a ff2e88 1a3340 05080a ff2e6c 00ff9c f7ff00 00b3ff ff00ff 00ffff c8d6e3 2a3441 ff5277 5dffba ffea4f 4dc8ff ff5cff 5cffff ffffff"},
        {"midnight", "1e1e2e 181825 11111b 313244 cdd6f4 7f849c 585b70 a6e3a1 f5c2e7 89dceb cba6f7 fab387 f38ba8 313244 cba6f7 cdd6f4 1e1e2e f5e0dc 45475a 45475a f38ba8 a6e3a1 f9e2af 89b4fa f5c2e7 94e2d5 bac2de 585b70 f38ba8 a6e3a1 f9e2af 89b4fa f5c2e7 94e2d5 a6adc8"},
    };
    for (const auto& [name, colours] : expected) {
        auto t = theme::parse(theme::builtin_text(name));
        // Must be an ASSERT: the lines after it dereference t, which holds no theme when parsing
        // failed.
        ASSERT_TRUE(t) << name << ": " << t.error().message;
        // Names and texts sit in two arrays matched by index; a text stored in the wrong place
        // shows up here as a foreign name.
        EXPECT_EQ(t->name, name);
        EXPECT_FALSE(t->description.empty());
        EXPECT_EQ(colour_table(*t), colours) << name;
    }
}

// Makes a variant of the built-in obrix text by replacing the first match of from. If from is
// absent the expectation fails and replace then throws std::out_of_range, so a stale search text
// cannot pass unnoticed.
std::string obrix_with(std::string_view from, std::string_view to) {
    std::string text(theme::builtin_text("obrix"));
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(Theme, ColourSyntax) {
    // Length is checked before digits, and counted in bytes. In \"#aé123\" the é takes two bytes,
    // so a, é and 123 make six, and the text fails on its digits instead of its length. The
    // message quotes the text with the # already removed.
    const std::pair<std::string_view, std::string_view> bad[] = {
        {"#fff", "color 'fff' must be #RRGGBB"},   {"#4ddcdcff", "color '4ddcdcff' must be #RRGGBB"},
        {"", "color '' must be #RRGGBB"},         {"#", "color '' must be #RRGGBB"},
        {"#4ddcdg", "invalid digit found in string"}, {"#aé123", "invalid digit found in string"},
    };
    for (const auto& [text, error] : bad) {
        auto c = theme::parse_color(text);
        ASSERT_FALSE(c) << text;
        EXPECT_EQ(c.error().message, error);
    }
    // Surrounding spaces, upper case, a missing # and a repeated # all lead to the same colour.
    for (std::string_view good : {" #4DDCDC ", "4ddcdc", "##4ddcdc"})
        EXPECT_EQ(theme::parse_color(good), (theme::Color{0x4d, 0xdc, 0xdc, 255})) << good;
}

TEST(Theme, FileErrors) {
    // The first two cases remove a section or key, the third spoils a colour and the last has the
    // wrong type. The type error names the full key path, while the colour error quotes just the
    // value.
    const std::pair<std::string, std::string> cases[] = {
        {obrix_with("[borders]\nidle = \"#192c2e\"\nactive = \"#286b6d\"\n", ""), "missing field `borders`"},
        {obrix_with("bright_white = \"#dfeaeb\"", ""), "missing field `bright_white`"},
        {obrix_with("bg_bar = \"#0a0f12\"", "bg_bar = \"#12\"") + "", "color '12' must be #RRGGBB"},
        {obrix_with("bg_deep = \"#060a0c\"", "bg_deep = 5"),
         "invalid type: integer `5`, expected a string in `surfaces.bg_deep`"},
    };
    for (const auto& [text, error] : cases) {
        auto t = theme::parse(text);
        ASSERT_FALSE(t) << error;
        EXPECT_EQ(t.error().message, error);
    }
    // The earlier key in reading order decides.
    auto early = obrix_with("bg_bar = \"#0a0f12\"", "bg_bar = \"#12\"");
    // The replaced text, danger = \"#f87171\", is 18 characters long. The file now has two faulty
    // colours, and bg_bar stands before danger in the parse table.
    early.replace(early.find("danger = \"#f87171\""), 18, "danger = \"#zzzzzz\"");
    EXPECT_EQ(theme::parse(early).error().message, "color '12' must be #RRGGBB");
    // A key without a value breaks the TOML itself, so the error comes from the TOML parser,
    // before fields are looked at.
    auto syntax = theme::parse("name = \n");
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(syntax.error().message.starts_with("TOML parse error at line 1, column ")) << syntax.error().message;
    // Extra keys and sections are ignored; a missing description is empty.
    auto extra = theme::parse(obrix_with("description = ", "extra = 1\ndescription_x = ") + "\n[more]\nx = 1\n");
    // The edit turned description into description_x, so obrix's own description now counts as an
    // unknown key.
    ASSERT_TRUE(extra) << extra.error().message;
    EXPECT_EQ(extra->description, "");
}

TEST(Theme, LoadingListingAndUnsafeNames) {
    fs::create_directories(themes_dir());
    // Three of these yield no listed name: notes.txt and x.TOML have the wrong extension, and
    // .toml counts as a hidden file with no extension at all. A further one, neonwire.toml, shares
    // its name with a built-in and must not appear twice.
    for (const char* name : {"zeta.toml", "Alpha.toml", "alpha.toml", "notes.txt", ".toml", "x.TOML", "a.b.toml",
                             "neonwire.toml"})
        std::ofstream(themes_dir() / name) << theme::builtin_text("midnight");
    // A folder with a fitting name is listed too, because list() looks at the name alone; loading
    // it is what fails.
    fs::create_directories(themes_dir() / "dir.toml");
    std::ofstream(themes_dir() / "obrix.toml") << obrix_with("name = \"obrix\"", "name = \"mine\"");

    auto names = theme::list();
    // The built-ins keep their own order and user themes follow in byte order: Alpha before a.b
    // because capitals sort first, and a.b before alpha because '.' sorts before 'l'.
    const std::vector<std::string> want{"obrix",    "obrix-magenta", "obrix-amber", "obrix-phosphor", "obrix-ice",
                                        "neonwire", "midnight",      "Alpha",       "a.b",            "alpha",
                                        "dir",      "zeta"};
    EXPECT_EQ(names, want);

    EXPECT_EQ(theme::load("obrix")->name, "mine"); // the user's file wins
    auto dir = theme::load("dir");
    ASSERT_FALSE(dir);
    EXPECT_TRUE(dir.error().message.starts_with("read " + (themes_dir() / "dir.toml").string() + ": "));
    EXPECT_NE(dir.error().message.find(": it is a folder, not a file"), std::string::npos) << dir.error().message;

    // Names are case-sensitive, so Obrix matches neither the built-in nor the file written above.
    auto missing = theme::load("Obrix");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "theme 'Obrix' not found — available: obrix, obrix-magenta, obrix-amber, obrix-phosphor, obrix-ice, "
              "neonwire, midnight, Alpha, a.b, alpha, dir, zeta");

    // A name that could leave the folder is never used as a path.
    std::ofstream(*paths::config_dir() / "escape.toml") << theme::builtin_text("midnight");
    // escape.toml is a valid theme one level above the themes folder, so ../escape would load if
    // the name were joined to the path. The \"theme '\" prefix shows that the name was refused
    // before a read, whose errors begin with \"read \".
    for (const char* name : {"../escape", "..", "sub/zeta", "..\\escape"}) {
        auto t = theme::load(name);
        ASSERT_FALSE(t) << name;
        EXPECT_TRUE(t.error().message.starts_with("theme '")) << t.error().message;
    }
    // The folder is shared with the other tests, so leftovers would change what they list and
    // load.
    fs::remove_all(themes_dir());
    fs::remove(*paths::config_dir() / "escape.toml");
}

// A theme file that is there but cannot be read says so; it is never "not found".
TEST(Theme, UnreadableFilesAreNotMissingOnes) {
    fs::create_directories(themes_dir());
    // The link points at itself, so opening it fails with the system's loop error although the
    // entry exists.
    fs::create_symlink(themes_dir() / "loop.toml", themes_dir() / "loop.toml");
    auto loop = theme::load("loop");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().message,
              "read " + (themes_dir() / "loop.toml").string() + ": Too many levels of symbolic links");
    // A valid theme past the size cap is refused, not read.
    std::ofstream(themes_dir() / "huge.toml") << theme::builtin_text("midnight") << "#" << std::string(17u << 20, 'x');
    // The 17 MiB of padding, 17825792 bytes, follows a # and is therefore a TOML comment: size is
    // the sole reason for refusal.
    auto huge = theme::load("huge");
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().message.find("is larger than 16777216 bytes"), std::string::npos) << huge.error().message;
    fs::remove_all(themes_dir());
}

// The current theme is the process's, and a test before this one (a terminal's)
// may have set it, so this runs in a process of its own.
void current_slot_apply_and_init() {
    // The paths say once where they keep things, on first use: not a line of the theme's.
    ASSERT_TRUE(paths::config_dir());
    std::vector<std::string> logged;
    int id = base::log::add_listener(
        [&](base::log::Level, std::string_view, std::string_view message) { logged.emplace_back(message); });
    // Has to come before the first call to current(), which would fill the empty slot itself.
    EXPECT_FALSE(theme::has_current());
    theme::init(""); // no such theme: warning, then obrix
    // Two messages are due: the warning about the failed load, then the line naming the theme used
    // instead.
    ASSERT_GE(logged.size(), 2u);
    EXPECT_TRUE(logged[0].starts_with("theme load failed (theme '' not found — available: obrix, ")) << logged[0];
    EXPECT_TRUE(logged[0].ends_with("); falling back to obrix"));
    EXPECT_TRUE(logged[1].starts_with("theme :: obrix — obrix console")) << logged[1];
    auto before = theme::current();
    EXPECT_EQ(before->name, "obrix");

    logged.clear();
    EXPECT_FALSE(theme::apply("nope"));
    EXPECT_TRUE(logged.empty());
    // Compares handles, not contents: a failed switch must leave the very same object in place.
    EXPECT_EQ(theme::current(), before);

    bool restyled = false;
    // The callback asks for the current theme itself, so this also proves that the slot is
    // switched and its lock released before the callback runs.
    ASSERT_TRUE(theme::apply("neonwire", [&] { restyled = theme::current()->name == "neonwire"; }));
    EXPECT_TRUE(restyled);
    EXPECT_EQ(logged.back(), "theme :: switched to neonwire");
    EXPECT_EQ(before->name, "obrix"); // an old handle keeps its colours
    EXPECT_EQ(hex(theme::current()->accents.neon), "00ff9c");

    theme::init("midnight"); // a theme is current already: it stays
    EXPECT_EQ(theme::current()->name, "neonwire");
    base::log::remove_listener(id);
}

// The exit status of the checks run where nothing else has run; a failure
// reaches the parent only through standard error.
int current_slot_apply_and_init_alone() {
    // Failures are collected here instead of in the framework's own report, which nobody would
    // read in the child.
    testing::TestPartResultArray results;
    {
        // Catches this thread's test results until the block ends; after that the array can be
        // read and normal reporting is back.
        testing::ScopedFakeTestPartResultReporter reporter(&results);
        current_slot_apply_and_init();
    }
    int failed = 0;
    for (int k = 0; k < results.size(); ++k) {
        const testing::TestPartResult& r = results.GetTestPartResult(k);
        if (!r.failed()) continue;
        std::fprintf(stderr, "%s:%d: %s\n", r.file_name(), r.line_number(), r.message());
        ++failed;
    }
    g_home->TearDown(); // the child's own home; the test's end is never reached here
    return failed == 0 ? 0 : 1;
}

TEST(Theme, CurrentSlotApplyAndInit) {
    // This style starts the executable afresh for the child. A plain fork would inherit the
    // parent's memory, with a current theme possibly set by an earlier test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The call to std::exit turns the number of failed checks, reduced to 0 or 1, into the status
    // that the parent tests.
    EXPECT_EXIT(std::exit(current_slot_apply_and_init_alone()), testing::ExitedWithCode(0), "");
}

} // namespace
