/*
 * Checks how DaemonConfig is put together from defaults, the [daemon] table of config.toml and
 * environment variables, and what a save writes back. The fixture clears the variables first, so a
 * test sees just the values it sets. load() writes the text into a temporary folder and reads it
 * through load_from(), while saved_daemon_table() parses the file again without DaemonConfig, so a
 * save is judged by its text and by what it loads as. Log lines are compared word for word, so
 * rewording a message breaks a test here.
 */
#include "daemon/config.hpp"

#include "base/toml.hpp"
#include "daemon/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <memory>

using namespace tallowin::daemon;
using test_support::EnvVar;
using test_support::LogCapture;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A configuration folder of its own and none of the Daemon's variables set.
struct DaemonConfigFile : ::testing::Test {
    testing_support::TempDir dir{"daemon-config"};
    // Overrides stay alive as long as the fixture, so a variable set by a test holds for its later
    // loads too.
    std::vector<std::unique_ptr<EnvVar>> env;

    void SetUp() override {
        // Both prefixes are cleared because either can override the file; a variable exported in
        // the developer's shell would otherwise change the results.
        for (const char* name : {"DAEMON_ENABLED", "DAEMON_AMBIENT", "DAEMON_BRAIN_PROVIDER", "DAEMON_BRAIN_MODEL",
                                 "DAEMON_GATE_PROVIDER", "DAEMON_GATE_MODEL", "DAEMON_BEDROCK_REGION"}) {
            for (const char* prefix : {"TALLOWIN_", "TARNIXTTY_"})
                env.push_back(std::make_unique<EnvVar>(std::string(prefix) + name, std::nullopt));
        }
    }
    void set(std::string name, std::string value) { env.push_back(std::make_unique<EnvVar>(name, value)); }
    // Replaces the whole config.toml, so a second load in one test sees nothing of the first.
    DaemonConfig load(std::string_view toml) {
        dir.write("config.toml", toml);
        return DaemonConfig::load_from(dir.path());
    }
    // An unreadable file gives an empty table like a missing [daemon], but the EXPECT has already
    // failed the test, so the two can't be confused.
    base::toml::Table saved_daemon_table() {
        auto doc = base::toml::parse(dir.read("config.toml"));
        EXPECT_TRUE(doc) << doc.error().message;
        if (!doc) return {};
        const auto* t = doc->get_as<toml::table>("daemon");
        return t ? *t : base::toml::Table{};
    }
};

// toml++ keeps a table sorted by key, so the names come out alphabetically and not in file order.
std::vector<std::string> keys_of(const toml::table& t) {
    std::vector<std::string> out;
    for (const auto& [key, value] : t)
        out.emplace_back(key.str());
    return out;
}

TEST_F(DaemonConfigFile, NothingToReadGivesExactlyTheDefaultsAndNoLogLine) {
    // No text means no folder at all, while "" means a folder without the file; the two give
    // different paths for daemon.md.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"no configuration folder", std::nullopt},    {"no config.toml", ""},
        {"no [daemon]", "[app]\nfont_size = 12.0\n"}, {"[daemon] not a table", "daemon = 3\n"},
        {"not TOML", "[daemon\nenabled = true\n"},
    };
    for (const auto& [what, text] : cases) {
        LogCapture log;
        std::optional<fs::path> folder;
        if (text) {
            // Removed first, or the "" case could find a file left by an earlier one.
            fs::remove(dir / "config.toml");
            if (!text->empty()) dir.write("config.toml", *text);
            folder = dir.path();
        }
        EXPECT_EQ(DaemonConfig::load_from(folder), DaemonConfig::defaults_for(folder)) << what;
        EXPECT_TRUE(log.starting_with("daemon config").empty()) << what;
    }
    auto d = DaemonConfig::defaults_for(dir.path());
    // With a configuration folder daemon.md sits there; without one it falls back to the data
    // folder.
    EXPECT_EQ(d.daemon_md_path, dir / "daemon.md");
    EXPECT_EQ(DaemonConfig::defaults_for(std::nullopt).daemon_md_path, d.data_dir / "daemon.md");
    EXPECT_EQ(d.watch_ignore.size(), 20u);
    EXPECT_EQ(d.gate_timeout, 20s);
}

TEST_F(DaemonConfigFile, OutOfRangeValuesAreBoundedAndWrongTypesIgnored) {
    auto high = load(R"([daemon]
gate_timeout_ms = 1500
respond_timeout_secs = 3
scrollback_lines = 9000
watch_debounce_ms = 10
compaction_keep_tail = 1
compaction_budget_tokens = 500
daily_cost_budget_usd = 2
temperature = 1
memory_salience_floor = 1.5
hourly_call_budget = -3
watch_summary_threshold = 0
knowledge_store = "   "
enabled = "yes"
)");
    // 1500 ms is kept as it stands above the floor of one second; the 250 ms further down is
    // raised to 1 s.
    EXPECT_EQ(high.gate_timeout, 1500ms);
    EXPECT_EQ(high.respond_timeout_secs, 10u);
    EXPECT_EQ(high.scrollback_lines, 5000u);
    EXPECT_EQ(high.watch_debounce_ms, 50u);
    EXPECT_EQ(high.compaction_keep_tail, 2u);
    EXPECT_EQ(high.compaction_budget_tokens, 2000u);
    EXPECT_EQ(high.daily_cost_budget_usd, 5.0); // an integer is not a float
    // Written as 1, the temperature is an integer as well, so the default of 0.6 stays.
    EXPECT_EQ(high.temperature, 0.6f);
    EXPECT_EQ(high.memory_salience_floor, 1.0f);
    EXPECT_EQ(high.hourly_call_budget, 0u);
    EXPECT_EQ(high.watch_summary_threshold, 1u);
    // A name of blanks counts as none and leaves the default, while "  mine  " below is trimmed.
    EXPECT_EQ(high.knowledge_store, "tallowin-memories");
    // The file wants a real boolean: the string "yes" is ignored here, though the environment
    // switch accepts that word.
    EXPECT_FALSE(high.enabled);

    auto low = load(R"([daemon]
gate_timeout_ms = 250
scrollback_lines = -4
daily_cost_budget_usd = -1.0
memory_salience_floor = -0.2
knowledge_store = "  mine  "
respond_max_tokens = 99999999999
)");
    EXPECT_EQ(low.gate_timeout, 1s);
    EXPECT_EQ(low.scrollback_lines, 0u);
    EXPECT_EQ(low.daily_cost_budget_usd, 0.0);
    EXPECT_EQ(low.memory_salience_floor, 0.0f);
    EXPECT_EQ(low.knowledge_store, "mine");
    // Bounded before it is narrowed to 32 bits: plain wrapping would turn 99999999999 into
    // 1215752191.
    EXPECT_EQ(low.respond_max_tokens, 4294967295u);
}

TEST_F(DaemonConfigFile, ListsAndProviderSpellings) {
    auto c = load(R"([daemon]
provider = "ollama"
model = "llama"
brain_provider = "anthropic"
watch_ignore = [" target ", "x", "", 3, "x"]
extra_protected_paths = ["~/secrets", 7, "/etc", "~other"]
)");
    // The specific brain_provider wins over provider, while model fills brain_model because no
    // specific key is given.
    EXPECT_EQ(c.brain_provider, "anthropic");
    EXPECT_EQ(c.brain_model, "llama");
    // The user's entries are added after the built-in ones. " target " is trimmed to a name
    // already there, the blank and the 3 are dropped, and the second "x" is a duplicate, so one
    // entry is new.
    auto expected = builtin_watch_ignore();
    expected.push_back("x");
    EXPECT_EQ(c.watch_ignore, expected);
    // The 7 is skipped without losing the entries after it. "~other" stays as written, since only
    // a leading "~/" is expanded.
    ASSERT_EQ(c.extra_protected_paths.size(), 3u);
    EXPECT_EQ(c.extra_protected_paths[0], expand_home_path("~/secrets"));
    // Without a known home folder the path comes back unchanged, so this line proves that an
    // expansion took place.
    EXPECT_NE(c.extra_protected_paths[0], fs::path("~/secrets"));
    EXPECT_EQ(c.extra_protected_paths[1], fs::path("/etc"));
    EXPECT_EQ(c.extra_protected_paths[2], fs::path("~other"));

    EXPECT_EQ(expand_home_path("~/a/b", fs::path("/home/u")), fs::path("/home/u/a/b"));
    EXPECT_EQ(expand_home_path("~", fs::path("/home/u")), fs::path("~"));
    EXPECT_EQ(expand_home_path("~/a", std::nullopt), fs::path("~/a"));
}

TEST_F(DaemonConfigFile, EnvironmentSwitchesUnderstandOnlyTheirSixWords) {
    // The file says false here, so these cases show which words switch on. The check after the
    // loop starts from true to show that "no" switches off.
    const std::pair<std::string_view, bool> cases[] = {
        {"yes", true}, {"1", true}, {"true", true}, {"TRUE", false}, {"on", false}, {" yes", false},
    };
    for (const auto& [word, on] : cases) {
        set("TALLOWIN_DAEMON_ENABLED", std::string(word));
        EXPECT_EQ(load("[daemon]\nenabled = false\n").enabled, on) << word;
    }
    set("TALLOWIN_DAEMON_ENABLED", "no");
    EXPECT_FALSE(load("[daemon]\nenabled = true\n").enabled);

    // The older prefix counts when the new one is unset.
    LogCapture log;
    set("TARNIXTTY_DAEMON_AMBIENT", "1");
    // The 7 minutes and two paths reappear in the log line; both budgets in it are the defaults.
    auto c = load("[daemon]\nheartbeat_min = 7\nwatch_paths = [\"/a\", \"/b\"]\n");
    EXPECT_TRUE(c.ambient_enabled);
    EXPECT_TRUE(log.has("daemon config :: ambient triggers ON (heartbeat every ~7min, watcher over 2 path(s)) — "
                        "budget 20 call(s)/hr, $5.00/day"));
}

TEST_F(DaemonConfigFile, RetiredNamesOnlyWarn) {
    // The message names the TALLOWIN_ form under either prefix.
    for (const char* variable : {"TALLOWIN_DAEMON_GATE_MODEL", "TARNIXTTY_DAEMON_GATE_MODEL"}) {
        // A fresh capture and a scoped variable for each round keep one prefix's warning out of
        // the other's list.
        LogCapture log;
        EnvVar old_name(variable, "tiny");
        auto c = load("[daemon]\ndata_dir = \"/old\"\n");
        // Neither the retired key nor the retired variable may reach the configuration itself.
        EXPECT_EQ(c, DaemonConfig::defaults_for(dir.path()));
        EXPECT_EQ(log.starting_with("daemon config ::"),
                  (std::vector<std::string>{
                      "daemon config :: ignoring `data_dir` — the assistant's paths are derived now, and the key "
                      "will be dropped on the next save",
                      "daemon config :: TALLOWIN_DAEMON_GATE_MODEL is no longer read — provider choice is the roles "
                      "table now (ADR-028). Use TALLOWIN_GATE_MODEL, or say it in `[ai.roles]`.",
                  }))
            << variable;
    }
}

// The defaults need no lines; a changed float is its shortest text and reads
// back as the same value.
TEST_F(DaemonConfigFile, SavingWritesOnlyWhatDiffersFromTheDefaults) {
    ASSERT_TRUE(DaemonConfig::defaults_for(dir.path()).save_to(dir / "config.toml"));
    EXPECT_TRUE(saved_daemon_table().empty()) << dir.read("config.toml");
    EXPECT_EQ(DaemonConfig::load_from(dir.path()), DaemonConfig::defaults_for(dir.path()));

    auto changed = DaemonConfig::defaults_for(dir.path());
    // As a double, 0.7f is about 0.69999998808, so writing the widened value would put that into
    // the user's file.
    changed.temperature = 0.7f;
    changed.memory_salience_floor = 0.45f;
    changed.gate_timeout = std::chrono::milliseconds(15000);
    ASSERT_TRUE(changed.save_to(dir / "config.toml"));
    auto keys = keys_of(saved_daemon_table());
    EXPECT_EQ(keys, (std::vector<std::string>{"gate_timeout_ms", "memory_salience_floor", "temperature"}));
    const auto text = dir.read("config.toml");
    // The newline in the searched text rejects a longer spelling that merely starts with 0.7.
    EXPECT_NE(text.find("temperature = 0.7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("memory_salience_floor = 0.45\n"), std::string::npos) << text;
    EXPECT_NE(text.find("gate_timeout_ms = 15000\n"), std::string::npos) << text;
    EXPECT_EQ(DaemonConfig::load_from(dir.path()), changed);
}

TEST_F(DaemonConfigFile, SavingKeepsHandWrittenKeysAndDropsThePathKeys) {
    auto c = load(R"(theme = "neonwire"

[app]
font_size = 14.0

[daemon]
provider = "ollama"
brain_model = "llama3"
gate_provider = "anthropic"
gate_model = "claude-haiku-4-5"
bedrock_region = "eu-west-1"
watch_ignore = ["vendor"]
my_note = "keep me"
data_dir = "/old/daemon"
daemon_md_path = "/old/daemon.md"
tarnix_md_path = "/old/tarnix.md"
gate_timeout_ms = 1500
)");
    // The one change made after loading; everything else in the saved file must come from the text
    // above.
    c.enabled = true;
    ASSERT_TRUE(c.save_to(dir / "config.toml"));

    auto t = saved_daemon_table();
    // Keys that DaemonConfig doesn't know, such as my_note, survive, and so do the generic and
    // gate spellings.
    for (std::string_view key :
         {"provider", "brain_model", "gate_provider", "gate_model", "bedrock_region", "watch_ignore", "my_note"})
        EXPECT_TRUE(t.contains(key)) << key;
    for (std::string_view key : {"data_dir", "daemon_md_path", "tarnix_md_path"})
        EXPECT_FALSE(t.contains(key)) << key;
    // Differs from the default of 20 s, so it stays in the file with its old value.
    EXPECT_EQ(t["gate_timeout_ms"].value<std::int64_t>(), 1500);
    EXPECT_EQ(t["enabled"].value<bool>(), true);
    const auto text = dir.read("config.toml");
    EXPECT_NE(text.find("theme = \"neonwire\""), std::string::npos);
    EXPECT_NE(text.find("font_size = 14.0"), std::string::npos);

    auto again = DaemonConfig::load_from(dir.path());
    // Equality also shows that the kept spellings, such as provider, still lead to the same brain
    // settings.
    EXPECT_EQ(again, c);
}

} // namespace
