/*
 * Runs apply() over a config.toml in a temporary folder and checks three results: the bytes of the
 * file, what the running app is handed, and the notice left in the draft. A draft holds each
 * section twice, as it stands in the window and as last saved, and a save works from the
 * difference. A typical test therefore puts a file, loads both copies from it, changes one of
 * them, saves, and reads the file back. The order matters: a draft loaded before the file is put,
 * or changed on both sides, describes another edit than the one meant. Fakes stand in for the
 * running app and the keychain, and count or keep what reaches them.
 */
#include "settings/credential_keys.hpp"
#include "settings/daemon_page.hpp"
#include "settings/save.hpp"

#include "ai/roles.hpp"
#include "config.hpp"
#include "hub/config.hpp"

#include "base/files.hpp"
#include "base/toml.hpp"

#include "platform/tests/support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <iterator>
#include <algorithm>
#include <vector>
#include <sstream>
#include <set>
#include <string>
#include <sys/resource.h>

namespace tallowin::settings {
namespace {

namespace fs = std::filesystem;
using platform::testing::EnvVar;
using platform::testing::TempDir;

// Stands in for the running program: it hands out a config the tests can set, and records whether
// a save got as far as the app and the Daemon.
class FakeRunning final : public RunningApp {
public:
    AppConfig config;
    // Off by default, so a changed Daemon setting gives a plain "✓ saved". With it on, the notice
    // gains the part about the Daemon's next start.
    bool daemon = false;
    // Counters rather than flags: two saves in a row must give 2, and a refused save must leave
    // the count where it was.
    int adopted = 0, daemon_saves = 0;
    const AppConfig& running_config() const override { return config; }
    void adopt_app_config(AppConfig next, const toml::table&) override {
        // Kept, not just counted, so the next save in the same test compares against what the
        // previous one handed over. The table passed along with it is ignored here.
        config = std::move(next);
        ++adopted;
    }
    bool daemon_running() const override { return daemon; }
    void daemon_saved() override { ++daemon_saves; }
};

// A keychain in memory that takes every key. Neither method fails, so tests using it see the path
// where the secrets stay out of the file.
class FakeKeys final : public KeyStore {
public:
    // Secrets by key name, the same name the file would use, such as "openai_api_key".
    std::map<std::string, std::string> kept;
    base::Result<void> store(std::string_view name, std::string_view secret) override {
        kept[std::string(name)] = secret;
        return {};
    }
    base::Result<void> erase(std::string_view name) override {
        // Erasing a name that is not there does nothing and still reports success.
        kept.erase(std::string(name));
        return {};
    }
};

// The update record over folders with no files; counts the switch reads.
struct Machines {
    // Declared before status, so it is already zero if the switch is read while the record is
    // being built.
    int switch_reads = 0;
    // The lambda below holds this object's address, so a Machines must stay where it was built: a
    // copy would go on counting in the original.
    machines::UpdatesState status{machines::VortelLock{}, machines::UpdatesSources{
                                                              .auto_update = [this] {
                                                                  ++switch_reads;
                                                                  // The switch reads as on, so setting
                                                                  // draft.machines_auto_update to false is what makes
                                                                  // the machines section a change.
                                                                  return true;
                                                              },
                                                              .now = [] { return std::uint64_t(0); },
                                                              .ca_file = {},
                                                          }};
};

// gtest builds a new one for each TEST_F, so folder, draft and counters do not carry over between
// tests. Inside one test they do, which is why the loops below reset them by hand.
struct SettingsSave : testing::Test {
    TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in the order they
    // are declared.
    fs::path file = dir.path() / "config.toml";
    FakeRunning running;
    Machines machines;
    SettingsDraft draft = fresh_draft();

    // Static, so it can initialise the draft member and also give a loop a new start for each
    // case.
    static SettingsDraft fresh_draft() {
        SettingsDraft d;
        d.theme = d.saved_theme = "obrix";
        // As the window opens on them: a save writes what differs.
        d.app = d.saved_app = AppConfig{};
        // Both copies of a section get the same value, so nothing counts as changed until a test
        // touches one side.
        d.daemon = d.saved_daemon = daemon::DaemonConfig{};
        d.ai = d.saved_ai = ai::AiSettings{};
        // The provider block is a copy beside draft.ai. Tests edit draft.provider, and a test that
        // reloads draft.ai has to copy the block out again, or the two describe different files.
        d.provider = d.saved_provider = d.ai.provider;
        return d;
    }
    // Without a key store, API keys are written into config.toml itself.
    void save(KeyStore* keys = nullptr) {
        // The machine folders are plain labels here; a test that asks the record about the switch
        // afterwards has to pass the same pair.
        apply(draft, running, {.config_dir = dir.path(), .machines = &machines.status, .machine_dirs = {"/i", "/m"}, .keys = keys});
    }
    void put(std::string_view text) { dir.write("config.toml", text); }
    // A missing file reads as empty text, which is valid TOML with no keys, so doc() can be asked
    // about a file that was never put.
    std::string text() { return base::read_file(file).value_or(""); }
    toml::table doc() { return *base::toml::parse(text()); }
};

// A refused save names the sections the user changed, and only those.
TEST_F(SettingsSave, ARefusalNamesWhatTheUserChanged) {
    struct Case {
        const char* what;
        std::function<void(SettingsDraft&)> change;
        const char* notice;
    };
    // "nothing" and the switch alone name no section, so the reason stands without brackets. Where
    // sections are named, the reason moves into brackets after them.
    const Case cases[] = {
        {"nothing", [](SettingsDraft&) {}, "⨯ not saved: no config dir available"},
        {"a checkbox", [](SettingsDraft& d) { d.app.restore_scrollback = false; },
         "⨯ not saved: general (no config dir available)"},
        {"the theme", [](SettingsDraft& d) { d.theme = "midnight"; }, "⨯ not saved: theme (no config dir available)"},
        {"the Daemon's heartbeat", [](SettingsDraft& d) { d.daemon.heartbeat_min = 33; },
         "⨯ not saved: the Daemon (no config dir available)"},
        // The on/off switch is saved on its own, not by this save.
        {"the Daemon's switch alone", [](SettingsDraft& d) { d.daemon.enabled = !d.daemon.enabled; },
         "⨯ not saved: no config dir available"},
        {"a model and machines",
         [](SettingsDraft& d) {
             // The model sits in the provider block, yet the notice counts it among the Daemon's
             // models, the same name it uses for the role tables.
             d.provider.model = "m";
             d.machines_auto_update = false;
         },
         "⨯ not saved: the Daemon's models, machines (no config dir available)"},
    };
    for (const Case& c : cases) {
        // Without a new draft the changes would add up: the theme case would also name general,
        // left over from the checkbox before it.
        draft = fresh_draft();
        c.change(draft);
        // With no config dir every save is refused, whatever the draft holds, so the cases differ
        // only in which sections are named.
        apply(draft, running, {.config_dir = std::nullopt, .machines = &machines.status, .machine_dirs = {"/i", "/m"}});
        EXPECT_EQ(draft.notice, std::string(c.notice)) << c.what;
    }
    // Checked after the loop, so it covers all the cases: a refused save must not reach the
    // running app either.
    EXPECT_EQ(running.adopted, 0);
}

// A file its owner made read-only keeps its bytes and its mode, and the
// notice says why nothing was saved; a file that may be written keeps its mode.
TEST_F(SettingsSave, AReadOnlyFileIsNotWrittenAndAWrittenOneKeepsItsMode) {
    // [app] comes last, so a key added to it lands at the end of the file and the expected text is
    // simply this one plus a line.
    const std::string mine = "# mine\n[app]\nfont_size = 14\n";
    struct Case {
        fs::perms mode;
        bool written;
    };
    // The first two modes lack the owner's write bit and must be refused. The other three have it,
    // and differ in what group and others may do, which a save has to carry over.
    for (const Case c : {Case{fs::perms(0444), false}, Case{fs::perms(0400), false}, Case{fs::perms(0640), true},
                         Case{fs::perms(0644), true}, Case{fs::perms(0600), true}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        put(mine);
        fs::permissions(file, c.mode);
        draft = fresh_draft();
        // Loading both copies from the file makes its font_size = 14 the saved value. Over a draft
        // of defaults that 14 would not match the saved copy, and the case would no longer be
        // about one checkbox.
        draft.app = draft.saved_app = AppConfig::load_from(dir.path());
        running.config = draft.app;
        running.adopted = 0;
        draft.app.restore_scrollback = false;
        save();
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, c.mode);
        if (c.written) {
            EXPECT_EQ(draft.notice, "✓ saved");
            EXPECT_EQ(text(), mine + "restore_scrollback = false\n");
        } else {
            EXPECT_EQ(draft.notice, "⨯ not saved: general (the settings file is read-only)");
            EXPECT_EQ(text(), mine);
            EXPECT_EQ(running.adopted, 0);
            EXPECT_TRUE(draft.saved_app.restore_scrollback) << "the window still has the change to save";
        }
    }
    // Through a link from a dotfiles folder: the file it leads to is the one kept.
    fs::create_directories(dir.path() / "dotfiles");
    const fs::path kept = dir.path() / "dotfiles" / "tallowin.toml";
    base::write_file_atomic(kept, mine).value();
    // The plain file has to go first: create_symlink fails when the name is taken.
    fs::remove(file);
    fs::create_symlink(kept, file);
    // Set on the target, since a link has no useful mode of its own. The save has to look through
    // the link to find out that it may not write.
    fs::permissions(kept, fs::perms(0444));
    draft = fresh_draft();
    draft.app.restore_scrollback = false;
    save();
    EXPECT_EQ(draft.notice, "⨯ not saved: general (the settings file is read-only)");
    EXPECT_EQ(base::read_file(kept).value_or(""), mine);
    // Replacing a file by renaming a new one over its name would turn the link into a plain file
    // and cut it off from the dotfiles folder.
    EXPECT_TRUE(fs::is_symlink(file));
}

// A blank colour means the default, #4ddcdc. Whether the notice speaks of a restart depends on the
// running app: coming from #112233 the colour will change, coming from #4ddcdc it will not.
TEST_F(SettingsSave, BlankAccentColour) {
    struct Case {
        const char* running;
        const char* notice;
    };
    for (const Case c : {Case{"#112233", "✓ saved · the new accent color shows next time tallowin starts"},
                         Case{"#4ddcdc", "✓ saved"}}) {
        running.config.accent_color = c.running;
        // Blanked again in each round, because the save before it put the default colour into the
        // draft in its place.
        draft.app.accent_color = "  ";
        save();
        EXPECT_EQ(draft.app.accent_color, "#4ddcdc");
        // The default colour needs no line of its own.
        EXPECT_FALSE(doc()["app"]["accent_color"]);
        EXPECT_EQ(draft.notice, c.notice) << c.running;
    }
}

// A hand-written file keeps its lines, comments and order: a save rewrites or
// adds only what the user changed, and a float is written as the shortest
// text that reads back the same.
TEST_F(SettingsSave, AHandWrittenFileGetsOnlyTheChangedSettings) {
    // The odd spacing and the trailing comment are there on purpose: writing the parsed table out
    // again would lose both.
    const std::string mine = "# mine\n\n[app]\n# past the greeting\nonboarded   = true # yes\n";
    const struct {
        const char* name;
        std::function<void(SettingsDraft&)> change;
        std::string want;
    } cases[] = {
        {"one [app] key", [](SettingsDraft& d) { d.app.font_size = 18.5f; }, mine + "font_size = 18.5\n"},
        {"the Daemon's temperature", [](SettingsDraft& d) { d.daemon.temperature = 0.7f; },
         mine + "\n[daemon]\ntemperature = 0.7\n"},
        {"a key back at its default stays out", [](SettingsDraft& d) { d.app.font_size = AppConfig{}.font_size; },
         mine},
    };
    // Why the shortest text matters: 0.7f widened to double is about 0.699999988, and that is what
    // would land in the file. 0.7 reads back as the same float.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(mine);
        draft = fresh_draft();
        // The file says onboarded = true, so the running app and the draft say so too. That
        // setting is taken from the running app, and its line must come out untouched.
        running.config.onboarded = true;
        draft.app.onboarded = true;
        c.change(draft);
        save();
        EXPECT_EQ(text(), c.want);
    }
    put("[daemon]\n# warmer\ntemperature = 0.5 # was 0.6\n\nheartbeat_min = 20\n");
    // The loop left onboarded = true in the running app. The new file has no [app], so the app
    // goes back to defaults before the save.
    running.config = AppConfig{};
    draft = fresh_draft();
    draft.daemon = draft.saved_daemon = daemon::DaemonConfig::load_from(dir.path());
    // Just the number on that line may change; the comment above it, the one behind it and the
    // blank line below are part of the expected text.
    draft.daemon.temperature = 0.6f;
    save();
    // Keys the file had stay where they were, at their defaults too.
    EXPECT_EQ(text(), "[daemon]\n# warmer\ntemperature = 0.6 # was 0.6\n\nheartbeat_min = 20\n");
}

TEST_F(SettingsSave, UnchangedAiAndMachinesAreNotWritten) {
    // Twice, so the second save also runs on the state the first one left in the draft, the file
    // and the running app.
    save();
    save();
    EXPECT_FALSE(doc().contains("ai"));
    EXPECT_FALSE(doc().contains("machines"));
    // Nothing differs from the defaults: no theme line and no [daemon] table.
    EXPECT_FALSE(doc().contains("theme"));
    EXPECT_FALSE(doc().contains("daemon"));
    // A save with nothing to write still succeeds and hands the config to the running app, once
    // per save.
    EXPECT_EQ(running.adopted, 2);
    // Counts from the building of the record through both saves: the switch is read once and its
    // answer kept, not asked for again at each save.
    EXPECT_EQ(machines.switch_reads, 1);

    draft.machines_auto_update = false;
    save();
    EXPECT_EQ(doc()["machines"]["auto_update"].value<bool>(), false);
    // The live record follows the save at once, although the lambda behind it would still answer
    // true.
    EXPECT_FALSE(machines.status.auto_update_for({"/i", "/m"}));
}

TEST_F(SettingsSave, RoleTablesAndTheProviderBlock) {
    // Here ai is a string where a table is needed. With an [ai] setting to save, the string gives
    // way to a table.
    put("ai = \"x\"\n");
    draft.ai.brain.model = " x ";
    // Spaces around a value are trimmed, and what is blank after that counts as not set: " x " is
    // written as "x", while a provider of two spaces gets no key.
    draft.ai.brain.provider = "  ";
    draft.ai.gate = ai::RoleChoice{};
    draft.provider.bedrock_region = "";
    save();
    auto d = doc();
    ASSERT_TRUE(d["ai"].is_table()) << text();
    EXPECT_EQ(d["ai"]["roles"]["brain"]["model"].value<std::string>(), "x");
    EXPECT_FALSE(d["ai"]["roles"]["brain"].as_table()->contains("provider"));
    // What the user left alone gets no table and no key, empty or default.
    EXPECT_FALSE(d["ai"]["roles"].as_table()->contains("gate")) << text();
    // Changed to empty, it is written empty.
    EXPECT_EQ(d["ai"]["bedrock_region"].value<std::string>(), "") << text();
    EXPECT_FALSE(d["ai"].as_table()->contains("openai_api_key"));
    // The saved copy has caught up with the draft, so the next save finds no change in this
    // section.
    EXPECT_EQ(draft.saved_ai, draft.ai);
    EXPECT_EQ(draft.notice, "✓ saved");
}

TEST_F(SettingsSave, HandWrittenKeysSurvive) {
    // A mix of keys from older files, such as brain_provider under [daemon], and keys of the
    // user's own. The change below touches [ai], so the rest has to come through the same write
    // unharmed.
    put("[app]\nmine = 1\n[daemon]\nbrain_provider = \"ollama\"\nwatch_ignore = [\"x\"]\nwatch_root = \"/old\"\n"
        "[ai]\nnote = \"mine\"\n");
    draft.ai.brain.model = "m";
    save();
    auto d = doc();
    EXPECT_EQ(d["app"]["mine"].value<std::int64_t>(), 1);
    EXPECT_EQ(d["daemon"]["brain_provider"].value<std::string>(), "ollama");
    EXPECT_TRUE(d["daemon"]["watch_ignore"].is_array());
    EXPECT_EQ(d["ai"]["note"].value<std::string>(), "mine");
    EXPECT_EQ(d["ai"]["roles"]["brain"]["model"].value<std::string>(), "m");
    // The draft was built from defaults and not from this file; after the save its Daemon section
    // agrees with what the file holds.
    EXPECT_EQ(draft.daemon.brain_provider, "ollama");
}

// Each page changed once over a hand-written file: only the changed keys'
// lines differ, and every key of the user's own stays where it was, in the
// tables the save writes into too.
TEST_F(SettingsSave, EachPageChangesOnlyItsKeysLines) {
    // The first two lines end in CRLF and the rest in LF, so a save that settled on one line end
    // for the whole file would show up as changed lines.
    const std::string mine = "# my settings\r\n"
                             "theme = \"obrix\"\r\n"
                             "\n"
                             "[app]\n"
                             "onboarded = true   # past the greeting\n"
                             "font_size = 14\n"
                             "mine = { a = 1, b = \"two\" }\n"
                             "\n"
                             "[daemon]\n"
                             "heartbeat_min   = 20\n"
                             "owner.note = \"daemon\"\n"
                             "\n"
                             "[ai]\n"
                             "model = \"own\"\n"
                             "[ai.roles.brain]\n"
                             "provider = \"ollama\"\n"
                             "temperature_note = \"warm\"\n"
                             "\n"
                             "[machines]\n"
                             "auto_update = true\n"
                             "owner_note = \"mine\"\n";
    struct Case {
        const char* page;
        std::function<void(SettingsDraft&)> change;
        // Whole lines, in sorted order, since that is how the comparison below yields them. Lines
        // from the CRLF part keep their "\r".
        std::vector<std::string> removed, added;
    };
    const Case cases[] = {
        {"general", [](SettingsDraft& d) { d.app.font_size = 16; }, {"font_size = 14"}, {"font_size = 16"}},
        {"look", [](SettingsDraft& d) { d.theme = "midnight"; }, {"theme = \"obrix\"\r"}, {"theme = \"midnight\"\r"}},
        {"Daemon", [](SettingsDraft& d) { d.daemon.heartbeat_min = 30; }, {"heartbeat_min   = 20"},
         {"heartbeat_min   = 30"}},
        {"where it thinks", [](SettingsDraft& d) { d.ai.brain.provider = "anthropic"; },
         {"provider = \"ollama\""}, {"provider = \"anthropic\""}},
        {"a model for a role with no table yet", [](SettingsDraft& d) { d.ai.gate.model = "g"; }, {},
         {"", "[ai.roles.gate]", "model = \"g\""}},  // a new table comes after a blank line
        {"machines", [](SettingsDraft& d) { d.machines_auto_update = false; }, {"auto_update = true"},
         {"auto_update = false"}},
    };
    // A multiset, because repeated lines must count. The file has four blank lines and the new
    // gate table brings a fifth; a plain set would hide it, while here the difference is one "".
    const auto lines = [](const std::string& text) {
        std::multiset<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) out.insert(line);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        put(mine);
        draft = fresh_draft();
        draft.app = draft.saved_app = AppConfig::load_from(dir.path());
        running.config = draft.app;
        draft.daemon = draft.saved_daemon = daemon::DaemonConfig::load_from(dir.path());
        draft.ai = draft.saved_ai = ai::AiSettings::from_text(mine);
        draft.provider = draft.saved_provider = draft.ai.provider;
        // As the file says, so this section is unchanged until the machines case turns it off.
        draft.machines_auto_update = true;
        c.change(draft);
        save();
        ASSERT_EQ(draft.notice, "✓ saved");
        const auto before = lines(mine), after = lines(text());
        std::vector<std::string> removed, added;
        // set_difference needs sorted input, which a multiset gives when walked in order. One call
        // finds the lines that went, the other those that came.
        std::ranges::set_difference(before, after, std::back_inserter(removed));
        std::ranges::set_difference(after, before, std::back_inserter(added));
        EXPECT_EQ(removed, c.removed) << text();
        EXPECT_EQ(added, c.added) << text();
    }
}

// One checkbox saved over each shape a hand-written file takes: only that
// key's bytes change, or nothing is written and the notice says why.
TEST_F(SettingsSave, OneCheckboxOverEachFileShape) {
    struct Case {
        const char* shape;
        std::string text;
        std::string want;  // empty: the file stays as it was
    };
    // Ends in LF. The CRLF case spells out its own line instead, since an added line takes the
    // line end the file uses.
    const std::string added = "restore_scrollback = false\n";
    // Where the line goes: after the last key of [app], ahead of the blank line and comments that
    // lead to the next table. A missing [app] goes above its own subtables, or at the end if it
    // has none. A "[daemon]" inside a multi-line string is text, not a header, so the key goes
    // after the closing quotes.
    const Case cases[] = {
        {"comments and blank lines", "# mine\n\n[app]\n# look\nfont_size = 14 # pt\n\n# end\n",
         "# mine\n\n[app]\n# look\nfont_size = 14 # pt\n" + added + "\n# end\n"},
        {"CRLF line ends", "[app]\r\nfont_size = 14\r\n", "[app]\r\nfont_size = 14\r\nrestore_scrollback = false\r\n"},
        {"a byte order mark", "\xEF\xBB\xBF# mine\n[app]\nfont_size = 14\n",
         "\xEF\xBB\xBF# mine\n[app]\nfont_size = 14\n" + added},
        {"the key already there", "[app]\nrestore_scrollback = true   # keep it\n",
         "[app]\nrestore_scrollback = false   # keep it\n"},
        {"the key quoted", "[app]\n\"restore_scrollback\" = true\n", "[app]\n\"restore_scrollback\" = false\n"},
        {"numbers and dates spelled the user's way",
         "[app]\nfont_size = 0x10\nscrollback_lines = 1_000\nwhen = 2024-01-02T03:04:05Z\nodd = nan\n",
         "[app]\nfont_size = 0x10\nscrollback_lines = 1_000\nwhen = 2024-01-02T03:04:05Z\nodd = nan\n" + added},
        {"a multi-line string that looks like a table", "[app]\nnote = \"\"\"\n[daemon]\n\"\"\"\n",
         "[app]\nnote = \"\"\"\n[daemon]\n\"\"\"\n" + added},
        {"[app] only through an array of tables", "# mine\n\n# places\n[[app.bookmarks]]\nname = \"home\"\n",
         "# mine\n\n[app]\n" + added + "\n# places\n[[app.bookmarks]]\nname = \"home\"\n"},
        {"[app] with an array of tables after it", "[app]\nfont_size = 14\n\n[[app.bookmarks]]\nname = \"home\"\n",
         "[app]\nfont_size = 14\n" + added + "\n[[app.bookmarks]]\nname = \"home\"\n"},
        {"[app] after an array of tables under it", "[[app.bookmarks]]\nname = \"home\"\n\n[app]\nfont_size = 14\n",
         "[[app.bookmarks]]\nname = \"home\"\n\n[app]\nfont_size = 14\n" + added},
        {"[app] only through a deeper table", "[app.win]\nw = 1\n", "[app]\n" + added + "\n[app.win]\nw = 1\n"},
        {"[app] as an inline table", "app = { onboarded = true, font_size = 0xE } # mine\n",
         "app = { onboarded = true, font_size = 0xE, restore_scrollback = false } # mine\n"},
        {"[app] as dotted keys", "app.font_size = 14\n\n[daemon]\nheartbeat_min = 20\n",
         "app.font_size = 14\napp.restore_scrollback = false\n\n[daemon]\nheartbeat_min = 20\n"},
        {"no [app] yet", "# mine\n[daemon]\nheartbeat_min = 20\n",
         "# mine\n[daemon]\nheartbeat_min = 20\n\n[app]\n" + added},
        {"only a comment", "# nothing yet\n", "# nothing yet\n\n[app]\n" + added},
        {"no line end at the end", "[app]\nfont_size = 14", "[app]\nfont_size = 14\n" + added},
        {"[machines] as an array of tables", "[[machines]]\nname = \"box\" # mine\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        put(c.text);
        draft = fresh_draft();
        draft.app = draft.saved_app = AppConfig::load_from(dir.path());
        running.config = draft.app;
        // The refused case comes last, after many saves that did reach the app, so its check for
        // zero needs the count reset.
        running.adopted = 0;
        draft.daemon = draft.saved_daemon = daemon::DaemonConfig::load_from(dir.path());
        draft.ai = draft.saved_ai = ai::AiSettings::from_text(c.text);
        draft.provider = draft.saved_provider = draft.ai.provider;
        // Where the file has [machines], its checkbox is the one clicked.
        const bool machines_box = c.text.find("[[machines]]") != std::string::npos;
        // For the other shapes this is true, the same as the switch reads, so no change. For the
        // [[machines]] file it is false, and auto_update would need a plain table where the file
        // has an array.
        draft.machines_auto_update = !machines_box;
        if (!machines_box) draft.app.restore_scrollback = false;
        save();
        if (c.want.empty()) {
            EXPECT_EQ(text(), c.text);
            // An ASSERT, because the lines after it look inside the optional.
            ASSERT_TRUE(draft.notice);
            EXPECT_TRUE(draft.notice->starts_with("⨯ not saved: ")) << *draft.notice;
            EXPECT_NE(draft.notice->find("cannot be written into its layout without writing the whole file anew"),
                      std::string::npos)
                << *draft.notice;
            EXPECT_EQ(running.adopted, 0);
        } else {
            EXPECT_EQ(text(), c.want);
            EXPECT_EQ(draft.notice, "✓ saved");
        }
    }
}

// "this computer" picked on the Daemon page over a brain of its own: the
// file read again runs the brain on this computer, from a role table and
// from an older file's [daemon] keys alike, whose other keys stay.
TEST_F(SettingsSave, APlacePickedMovesTheBrain) {
    // Two ways a file can give the brain a place of its own. The first also has a general
    // provider, ollama, in [ai], and the brain must not end up there either.
    for (const std::string& mine :
         {std::string("[ai]\nprovider = \"ollama\"\nmodel = \"llama3.1:8b\"\n[ai.roles.brain]\n"
                      "provider = \"anthropic\" # mine\nmodel = \"claude-x\"\nnote = \"kept\"\n"),
          std::string("[daemon]\nbrain_provider = \"ollama\"\nbrain_model = \"m\"\nheartbeat_min = 20\n")}) {
        SCOPED_TRACE(mine);
        put(mine);
        draft = fresh_draft();
        // The second text keeps the brain's choice under [daemon], so the Daemon section has to be
        // loaded too for the draft to know of it.
        draft.daemon = draft.saved_daemon = daemon::DaemonConfig::load_from(dir.path());
        draft.ai = draft.saved_ai = ai::AiSettings::from_text(mine);
        draft.provider = draft.saved_provider = draft.ai.provider;
        // Changes the draft alone; the file is written by the save after it.
        choose_place(draft, ProviderChoice::ThisComputer);
        save();
        ASSERT_EQ(draft.notice, "✓ saved") << text();
        // Asked of the file's text and not of the draft, so it shows what a later start would work
        // out, with whatever keys were left in place.
        const auto brain = ai::roles::resolve_model(ai::AiSettings::from_text(text()), ai::AiRole::Brain);
        ASSERT_TRUE(brain) << text();
        EXPECT_EQ(brain->provider, "nexary") << text();
        EXPECT_EQ(brain->model, "") << text();
    }
    // The file still holds the last round's text, the one that had heartbeat_min.
    EXPECT_NE(text().find("heartbeat_min = 20"), std::string::npos) << text();
}

TEST_F(SettingsSave, ApiKeysAreKeptFromOtherUsers) {
    put("theme = \"obrix\"\n");
    // Readable by all at first, so the 0600 below can only come from the save, which tightens the
    // mode once a key is in the file.
    fs::permissions(file, fs::perms(0644));
    draft.provider.anthropic_api_key = "sk-secret";
    save();
    EXPECT_EQ(doc()["ai"]["anthropic_api_key"].value<std::string>(), "sk-secret");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));

    // Blanked: the key leaves the file.
    draft.provider.anthropic_api_key = "";
    // An empty key is removed, unlike an empty bedrock_region, which is written as "".
    save();
    EXPECT_FALSE(doc()["ai"].as_table()->contains("anthropic_api_key"));

    // With a keychain the key goes there, not into the file, and the notice says so.
    FakeKeys keys;
    draft.provider.openai_api_key = "sk-other";
    save(&keys);
    EXPECT_EQ(keys.kept.at("openai_api_key"), "sk-other");
    // Searched in the raw text, so the secret would be found under any key or in a comment.
    EXPECT_EQ(text().find("sk-other"), std::string::npos);
    EXPECT_EQ(draft.notice, "✓ saved · the API keys are in the keychain, not in config.toml");

    // A key the draft does not hold stays in the keychain; a blanked one leaves it.
    draft.provider.openai_api_key.reset();
    // Unset and empty mean different things: unset says the window knows of no key and leaves the
    // keychain alone, empty says to erase it. The model gives this save something to write
    // meanwhile.
    draft.provider.model = "m2";
    save(&keys);
    EXPECT_EQ(keys.kept.count("openai_api_key"), 1u);
    draft.provider.openai_api_key = "";
    save(&keys);
    EXPECT_EQ(keys.kept.count("openai_api_key"), 0u);
}

// Without a credential store that answers, a key typed into the window is
// kept in config.toml, private to its owner, and the notice says so.
TEST_F(SettingsSave, WithoutAKeychainKeysStayInThePrivateFile) {
    put("theme = \"obrix\"\n");
    fs::permissions(file, fs::perms(0644));
    // Pointed at a library name that is not meant to exist, so the store cannot answer even on a
    // machine with a working keychain.
    CredentialKeys none(platform::CredentialStore("libtallowin-no-such-store.so.0"));
    draft.provider.anthropic_api_key = "sk-typed";
    save(&none);
    EXPECT_EQ(doc()["ai"]["anthropic_api_key"].value<std::string>(), "sk-typed");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(draft.notice,
              "✓ saved · no keychain took the API keys, so they are in config.toml, which only you can read");
}

// The save is one write: when it fails, the old [ai] is whole (the whole
// file is), every step says so, and the saved copies stay as they were.
TEST_F(SettingsSave, AFailedAiWriteLeavesTheOldAi) {
    put("[ai]\nmodel = \"old\"\n[ai.roles.brain]\nmodel = \"old\"\n");
    save(); // theme, [app], [daemon] are there now; [ai] is unchanged
    // Taken after a first save, so the comparison is with the file as the failing save finds it.
    const std::string before = text();
    draft.provider.model = "new";
    // Far longer than the room left below: in place of "old" it adds 4093 bytes, and the limit
    // allows 1024. The short model "new" would fit, so writing the keys one by one would leave
    // half a change behind.
    draft.ai.brain.model = std::string(4096, 'm');
    const auto saved_before = draft.saved_ai;

    // Going over the file size limit raises SIGXFSZ, which by default ends the process. Ignored,
    // it lets the write fail with an error the save can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Just the soft limit is lowered. The hard one stays as it was, so the old value can be put
    // back without special rights.
    small.rlim_cur = before.size() + 1024; // no room for the long model
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Nothing but the save runs under the limit, and it is lifted before the first ASSERT: one
    // that returned early would leave it in force for the tests that follow.
    save();
    ::setrlimit(RLIMIT_FSIZE, &old);

    ASSERT_TRUE(draft.notice && draft.notice->starts_with("⨯ not saved: the Daemon's models ("))
        << *draft.notice;
    EXPECT_EQ(*doc()["ai"].as_table(), *base::toml::parse(before)->get_as<toml::table>("ai"));
    EXPECT_EQ(text(), before);
    // The change still counts as unsaved, so another save would try it again.
    EXPECT_EQ(draft.saved_ai, saved_before);
}

TEST_F(SettingsSave, AnUnusableFileIsLeftAlone) {
    const std::string broken = "[app]\nfont_size = = 3\n";
    put(broken);
    (void)config::check_file(file); // found broken at start-up
    // The file on disk is good again, yet the save is refused: the earlier failure is remembered
    // for the process, and this draft never held the file's values.
    put("[app]\nfont_size = 3\n");  // repaired since
    draft.provider.model = "m";
    draft.machines_auto_update = false;
    save();
    EXPECT_EQ(text(), "[app]\nfont_size = 3\n");
    ASSERT_TRUE(draft.notice);
    EXPECT_TRUE(draft.notice->starts_with("⨯ not saved: the Daemon's models, machines "
                                          "(tallowin's settings file could not be read earlier"))
        << *draft.notice;
    EXPECT_EQ(running.adopted, 0);
}

TEST_F(SettingsSave, TheDaemonNoteAndItsSwitch) {
    put("[daemon]\nenabled = true\n");
    running.daemon = true;
    // The draft has the default colour and the app another one, so the notice speaks of a restart
    // although no colour was picked here.
    running.config.accent_color = "#000000";
    // Differs from the file, which must still say true afterwards: the save leaves the switch out
    // and writes just the heartbeat.
    draft.daemon.enabled = false;
    draft.daemon.heartbeat_min = 33;
    save();
    EXPECT_EQ(draft.notice, "✓ saved · the new accent color shows next time tallowin starts · the Daemon: picks up "
                            "model and timing changes the next time it starts");
    EXPECT_EQ(doc()["daemon"]["enabled"].value<bool>(), true);
    EXPECT_EQ(doc()["daemon"]["heartbeat_min"].value<std::int64_t>(), 33);
    EXPECT_EQ(running.daemon_saves, 1);
}

TEST_F(SettingsSave, WindowSettingsThatChangeOutsideAreTakenFromTheRunningApp) {
    // These two settings change outside the window while it is open. The draft's 100 is a stale
    // copy, and adopting it would undo the running app's 512.
    running.config.dock_width = 512;
    running.config.onboarded = true;
    draft.app.dock_width = 100;
    draft.app.font_size = 17;
    save();
    EXPECT_EQ(running.config.dock_width, 512);
    EXPECT_TRUE(running.config.onboarded);
    EXPECT_EQ(running.config.font_size, 17);
    // The running program writes its own panel sizes as they change; the
    // window's save writes only what was changed in it.
    EXPECT_FALSE(doc()["app"]["dock_width"]) << text();
    EXPECT_EQ(doc()["app"]["font_size"].value<double>(), 17);
}

// A variable set for one run, then a save of something else: the next run,
// without the variable, finds the file's own value, for every section that
// reads overrides.
TEST_F(SettingsSave, AVariableSetForOneRunIsNeverSaved) {
    struct Case {
        const char* variable;
        const char* value;
        const char* key; // "section.key" of config.toml
    };
    const Case cases[] = {
        {"TALLOWIN_FONT_SIZE", "30", "app.font_size"},
        {"TALLOWIN_IDLE_MIN", "99", "app.idle_after_min"},
        {"TALLOWIN_ACCENT", "#123456", "app.accent_color"},
        {"TALLOWIN_DAEMON_ENABLED", "1", "daemon.enabled"},
        {"TALLOWIN_DAEMON_AMBIENT", "yes", "daemon.ambient_enabled"},
        {"TALLOWIN_AI_PROVIDER", "env-provider", "ai.provider"},
        {"TALLOWIN_AI_MODEL", "env-model", "ai.model"},
        {"TALLOWIN_OLLAMA_URL", "http://10.0.0.9:1", "ai.ollama_endpoint"},
        {"ANTHROPIC_API_KEY", "sk-from-env", "ai.anthropic_api_key"},
        {"AWS_REGION", "eu-north-1", "ai.bedrock_region"},
        {"TALLOWIN_BRAIN_MODEL", "env-brain", "ai.roles.brain.model"},
        {"TALLOWIN_TORVANE_URL", "http://env:1", "torvane.rest"},
    };
    // Has a line for every key in the cases, each with a value other than the variable's, so a
    // value that leaked into the file cannot go unnoticed.
    const std::string own = "[app]\nfont_size = 14.0\nidle_after_min = 7\naccent_color = \"#abcdef\"\n"
                            "[daemon]\nenabled = false\nambient_enabled = false\n"
                            "[ai]\nprovider = \"ollama\"\nmodel = \"own-model\"\nollama_endpoint = \"http://own:2\"\n"
                            "anthropic_api_key = \"sk-own\"\nbedrock_region = \"us-west-2\"\n"
                            "[ai.roles.brain]\nmodel = \"own-brain\"\n[torvane]\nrest = \"http://own:3\"\n";
    const auto expected = *base::toml::parse(own);
    for (const Case& c : cases) {
        put(own);
        {
            // Lives to the end of this block. The loading has to happen inside it, so that the
            // draft and the running app both carry the variable's value when the save runs.
            EnvVar set(c.variable, c.value);
            // The window's working copy, as the app builds it at start-up.
            draft = fresh_draft();
            draft.app = draft.saved_app = AppConfig::load_from(dir.path());
            running.config = draft.app;
            draft.daemon = draft.saved_daemon = daemon::DaemonConfig::load_from(dir.path());
            draft.ai = draft.saved_ai = ai::AiSettings::from_text(text());
            draft.provider = draft.saved_provider = draft.ai.provider;
            // This section has no copy in the draft, so it is loaded here just to show that the
            // variable takes effect; otherwise the case would pass without testing anything.
            if (std::string_view(c.key) == "torvane.rest") {
                ASSERT_EQ(hub::TorvaneSettings::load_from(file).rest, c.value) << "the variable is read";
            }
            // Something else changes in every section.
            draft.app.bell_flash_ms = 300;
            // With the changes on either side of it, [app], [daemon] and [ai] each get something
            // to write, so every one of them has the chance to take the variable's value along.
            draft.daemon.heartbeat_min = 5;
            draft.provider.openai_endpoint = "https://other.example";
            save();
            ASSERT_TRUE(draft.notice && draft.notice->starts_with("✓ saved")) << c.variable;
        }
        const auto d = doc();
        EXPECT_EQ(d.at_path(c.key), expected.at_path(c.key)) << c.variable << "\n" << text();
        EXPECT_EQ(d.at_path("app.bell_flash_ms").value<std::int64_t>(), 300) << c.variable;
        EXPECT_EQ(d.at_path("ai.openai_endpoint").value<std::string>(), "https://other.example") << c.variable;
        // Short values turn up by chance: "30" is part of the bell_flash_ms = 300 just written.
        // The comparison by key above covers them.
        if (std::string_view(c.value).size() > 5) {
            EXPECT_EQ(text().find(c.value), std::string::npos) << c.variable << " reached the file";
        }
    }
    // Read without the variable, as the next run would: the last round's file still gives its own
    // address.
    EXPECT_EQ(hub::TorvaneSettings::load_from(file).rest, "http://own:3");
    EXPECT_FALSE(daemon::DaemonConfig::load_from(dir.path()).ambient_enabled);
}

// A setting the user changes in the window is theirs, variable or not.
TEST_F(SettingsSave, AValueChangedInTheWindowIsSavedOverTheVariable) {
    put("[app]\nfont_size = 14.0\n[daemon]\nambient_enabled = false\n[ai]\nmodel = \"own\"\n");
    {
        EnvVar font("TALLOWIN_FONT_SIZE", "30");
        EnvVar ambient("TALLOWIN_DAEMON_AMBIENT", "1");
        EnvVar model("TALLOWIN_AI_MODEL", "env-model");
        // Loaded while the variables are set, so the saved copies hold 30, on and env-model, not
        // what the file says.
        draft.app = draft.saved_app = AppConfig::load_from(dir.path());
        running.config = draft.app;
        draft.daemon = draft.saved_daemon = daemon::DaemonConfig::load_from(dir.path());
        draft.ai = draft.saved_ai = ai::AiSettings::from_text(text());
        draft.provider = draft.saved_provider = draft.ai.provider;
        // Three values are in play: 14 in the file, 30 from the variable, 20 from the user. The
        // last one differs from the saved copy, which is what makes it a change to write.
        draft.app.font_size = 20;
        // Turned off by the user against a variable that turned it on. The file says false already
        // and has to say so after the save as well.
        draft.daemon.ambient_enabled = false;
        draft.provider.model = "picked";
        save();
    }
    EXPECT_EQ(doc().at_path("app.font_size").value<double>(), 20.0);
    EXPECT_EQ(doc().at_path("daemon.ambient_enabled").value<bool>(), false);
    EXPECT_EQ(doc().at_path("ai.model").value<std::string>(), "picked");
}

} // namespace
} // namespace tallowin::settings
