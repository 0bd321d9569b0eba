/*
 * Checks how hub addresses are normalised and compared, and how the [hub] and [torvane] settings
 * are put together from a TOML file and environment variables. The fixture gives each test its own
 * temporary settings file; the table tests rewrite it for every case and set variables only for
 * that case. Loading falls back to defaults on a missing, broken or mistyped file, while saving
 * rewrites [hub] without letting values from the environment leak into it.
 */
#include "hub/config.hpp"
#include "hub/tests/support.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace tallowin::hub;
using hub_test::CleanEnv;
using hub_test::EnvGuard;

TEST(HubAddress, Normalize) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.org/", "https://example.org"},
        {"http://x//", "http://x"},
        {"///", "https://"},
        {"  https://hub.example/p/ \t", "https://hub.example/p"},
        {"HTTPS://hub.example", "https://HTTPS://hub.example"},  // the scheme is compared exactly
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_hub_url(in), out) << in;
}

// The key is the host with its port, without scheme or path, in lower case. It names the hub in
// the keychain, so two spellings of one address must give the same key.
TEST(HubAddress, Key) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://Hub.Example:8443/p", "hub.example:8443"},
        {"Hub.Example:8443/p", "hub.example:8443"},
        {"http://A/", "a"},
        {" https://hub.example ", "hub.example"},
        {"https://ÉCOLE.example", "École.example"},  // only ASCII letters change
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(hub_key(in), out) << in;
    EXPECT_TRUE(same_hub_key("https://Hub.Example:8443/p", "hub.example:8443"));
    // The port is part of the key and is not filled in, so an address with a port and one without
    // are different hubs.
    EXPECT_FALSE(same_hub_key("https://hub.example:8443", "https://hub.example"));
}

// The default address itself is not spelled out; only its form is checked, and that a fresh config
// starts from it.
TEST(HubAddress, DefaultIsNormalised) {
    const std::string url = default_hub_url();
    EXPECT_TRUE(url.starts_with("https://") || url.starts_with("http://")) << url;
    EXPECT_FALSE(url.ends_with("/"));
    EXPECT_EQ(HubConfig{}.url, url);
}

// Members are built in the order they are declared, so the directory has to stay above the path
// that is made from it.
struct HubSettings : testing::Test {
    CleanEnv clean;
    testing_support::TempDir dir{"hub-config"};
    std::filesystem::path file = dir / "config.toml";
    void put(std::string_view text) { (void)dir.write("config.toml", text); }
};

TEST_F(HubSettings, LoadFromFileAndEnvironment) {
    struct Case {
        const char* file;
        EnvGuard::Vars env;
        HubConfig expected;
    };
    const std::string def = default_hub_url();
    // A variable beats the file unless it is blank: "  " keeps the file's acme, " beta " replaces
    // it and is trimmed. When both prefixes are set, the TALLOWIN_ one wins over TARNIXTTY_. A
    // wrong type, a blank address or a file that doesn't parse gives the defaults rather than an
    // error.
    const Case cases[] = {
        {"[hub]\nurl = 5\n", {}, {def, std::nullopt, std::nullopt}},
        {"[hub]\nurl = \"  \"\n", {}, {def, std::nullopt, std::nullopt}},
        {"[hub]\nurl = \"hub.example/\"\nmeridel = \" acme \"\ngrpc_url = \"x//\"\n", {},
         {"https://hub.example", "acme", "x"}},
        {"[hub]\nmeridel = \"acme\"\n", {{"TALLOWIN_HUB_MERIDEL", "  "}}, {def, "acme", std::nullopt}},
        {"[hub]\nmeridel = \"acme\"\n", {{"TARNIXTTY_HUB_MERIDEL", " beta "}}, {def, "beta", std::nullopt}},
        {"[hub]\nurl = \"https://file.example\"\n",
         {{"TALLOWIN_HUB_URL", "env.example/"}, {"TARNIXTTY_HUB_URL", "old.example"}},
         {"https://env.example", std::nullopt, std::nullopt}},
        {"", {{"TALLOWIN_HUB_GRPC_URL", " https://g.example// "}}, {def, std::nullopt, "https://g.example"}},
        {"hub = \"not a table\"\n", {}, {def, std::nullopt, std::nullopt}},
        {"[hub\nurl = \"broken\"\n", {}, {def, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        put(c.file);
        // Lives for one round only, so a variable from one case can't reach the next.
        EnvGuard env(c.env);
        EXPECT_EQ(HubConfig::load_from(file), c.expected) << c.file;
    }
    EXPECT_EQ(HubConfig::load_from(std::nullopt), HubConfig{});
    EXPECT_EQ(HubConfig::load_from(dir / "missing.toml"), HubConfig{});
}

TEST_F(HubSettings, SaveReplacesTheWholeSection) {
    put("[app]\nfont_size = 15\n\n[hub]\nurl = \"https://old.example\"\nmeridel = \"acme\"\nextra = 1\n");
    HubConfig c = HubConfig::load_from(file);
    c.url = "https://new.example";
    // An unset value must remove its key from the file, not leave the old one behind. The unknown
    // key "extra" is lost too, while other sections such as [app] stay.
    c.meridel.reset();
    c.grpc_url = "https://g.example";
    c.save_to(file);
    const std::string text = dir.read("config.toml");
    EXPECT_EQ(text.find("meridel"), std::string::npos) << text;
    EXPECT_EQ(text.find("extra"), std::string::npos) << text;
    EXPECT_NE(text.find("font_size = 15"), std::string::npos) << text;
    EXPECT_EQ(HubConfig::load_from(file), (HubConfig{"https://new.example", std::nullopt, "https://g.example"}));
}

// A variable set for one run, then a save of another setting (signing in on
// a Meridel, a new address): the next run without it finds the file's value.
TEST_F(HubSettings, AVariableSetForOneRunIsNeverSaved) {
    // The change must touch a different setting than the variable does, otherwise the file's own
    // value would rightly be replaced. In the first case the run uses env.example and picks a
    // Meridel; the file must then hold own.example together with "picked".
    struct Case {
        const char* variable;
        const char* value;
        void (*change)(HubConfig&);
    };
    const Case cases[] = {
        {"TALLOWIN_HUB_URL", "https://env.example", [](HubConfig& c) { c.meridel = "picked"; }},
        {"TALLOWIN_HUB_MERIDEL", "env-meridel", [](HubConfig& c) { c.url = "https://picked.example"; }},
        {"TARNIXTTY_HUB_GRPC_URL", "https://env-grpc.example", [](HubConfig& c) { c.meridel = "picked"; }},
    };
    const std::string own =
        "[hub]\nurl = \"https://own.example\"\nmeridel = \"own\"\ngrpc_url = \"https://own-grpc\"\n";
    for (const auto& c : cases) {
        put(own);
        // Loaded before the variable is set, so it holds the file's own values; the same change is
        // applied to it later to get the expected result.
        HubConfig expected = HubConfig::load_from(file);
        {
            EnvGuard env(c.variable, c.value);
            HubConfig in_force = HubConfig::load_from(file);
            // Proves that the variable really took effect; without that the rest would pass for no
            // reason.
            ASSERT_NE(in_force, expected) << c.variable;
            c.change(in_force);
            in_force.save_to(file);
        }
        c.change(expected);
        EXPECT_EQ(HubConfig::load_from(file), expected) << c.variable;
        EXPECT_EQ(dir.read("config.toml").find(c.value), std::string::npos) << c.variable;
    }
    // A setting changed in the running program is kept, variable or not.
    put(own);
    {
        EnvGuard env("TALLOWIN_HUB_URL", "https://env.example");
        HubConfig in_force = HubConfig::load_from(file);
        // The new address differs from the one the variable gave, which is how a deliberate change
        // is told from a value merely carried along. It is read back after the guard has ended, as
        // the variable would otherwise hide it.
        in_force.url = "https://typed.example";
        in_force.save_to(file);
    }
    EXPECT_EQ(HubConfig::load_from(file).url, "https://typed.example");
}

TEST_F(HubSettings, AFailedSaveIsLoggedAndTheFileKept) {
    // The doubled equals sign is invalid TOML. Saving has to merge into the existing file, so it
    // must give up here and leave the text untouched, or the user's other settings would be lost.
    const std::string broken = "[hub]\nurl = = 1\n";
    put(broken);
    hub_test::LogLines log;
    HubConfig{}.save_to(file);
    const auto warnings = log.texts("tallowin::hub");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("hub :: could not save [hub]: tallowin's settings file has a mistake in it"))
        << warnings[0];
    EXPECT_EQ(log.lines()[0].level, base::log::Level::Warn);
    EXPECT_EQ(dir.read("config.toml"), broken);
}

TEST_F(HubSettings, TorvaneEndpointsAndToken) {
    struct Case {
        const char* name;
        const char* file;
        EnvGuard::Vars env;
        TorvaneSettings expected;
    };
    const std::string rest = "http://localhost:8091", grpc = "http://localhost:9091";
    // The final flag turns true for a non-empty pat, or for the plain TORVANE_TOKEN once a
    // non-blank rest address is given with it. The plain token alone leaves it false, and so does
    // a rest of "  ", although that value is still kept. Addresses are not trimmed: " u " and " g
    // " come back as written. An empty variable falls through to the file or the default, but an
    // empty pat in the file is kept as an empty token.
    const Case cases[] = {
        {"defaults", "", {}, {rest, grpc, std::nullopt, false}},
        {"empty env pat, file pat", "[torvane]\npat = \"p\"\n", {{"TALLOWIN_TORVANE_PAT", ""}},
         {rest, grpc, "p", true}},
        {"env pat wins", "[torvane]\npat = \"p\"\n", {{"TARNIXTTY_TORVANE_PAT", "e"}, {"TORVANE_TOKEN", "t"}},
         {rest, grpc, "e", true}},
        {"only the plain token", "", {{"TORVANE_TOKEN", "t"}}, {rest, grpc, "t", false}},
        {"blank rest is kept, not given", "[torvane]\nrest = \"  \"\n", {{"TORVANE_TOKEN", "t"}},
         {"  ", grpc, "t", false}},
        {"plain token with a rest address", "[torvane]\nrest = \"http://r\"\ngrpc = \" g \"\n",
         {{"TORVANE_TOKEN", "t"}}, {"http://r", " g ", "t", true}},
        {"plain token with TORVANE_URL", "", {{"TORVANE_TOKEN", "t"}, {"TALLOWIN_TORVANE_URL", " u "}},
         {" u ", grpc, "t", true}},
        {"empty file pat counts as given, not configured", "[torvane]\npat = \"\"\n", {}, {rest, grpc, "", false}},
        {"empty TORVANE_URL is ignored", "", {{"TALLOWIN_TORVANE_URL", ""}, {"TALLOWIN_TORVANE_GRPC", "g"}},
         {rest, "g", std::nullopt, false}},
        {"wrong types are ignored", "[torvane]\nrest = 1\npat = true\n", {}, {rest, grpc, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        put(c.file);
        EnvGuard env(c.env);
        EXPECT_EQ(TorvaneSettings::load_from(file), c.expected) << c.name;
    }
}
