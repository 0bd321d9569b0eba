/*
 * Checks which plug-in addresses and tokens come out of the config file and the environment
 * together. Each case writes a small config to a temporary directory, reads it back and compares
 * the endpoints found. The enabled list decides whether an endpoint is kept at all; the
 * environment can only fill in or replace its values.
 */
#include "plugins/endpoints.hpp"

#include "hub/tests/support.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

namespace plugins = tallowin::plugins;
using hub_test::EnvGuard;
using plugins::PluginEndpoint;

namespace {

// Both prefixes are covered because either can supply a value; one left set on the machine would
// change the results.
const EnvGuard::Vars kNoOverrides = {
    {"TALLOWIN_EPISTRA_URL", std::nullopt}, {"TARNIXTTY_EPISTRA_URL", std::nullopt},
    {"TALLOWIN_EPISTRA_PAT", std::nullopt}, {"TARNIXTTY_EPISTRA_PAT", std::nullopt},
    {"TALLOWIN_TORVANE_URL", std::nullopt}, {"TARNIXTTY_TORVANE_URL", std::nullopt},
    {"TALLOWIN_TORVANE_PAT", std::nullopt}, {"TARNIXTTY_TORVANE_PAT", std::nullopt},
};

// The directory lives only for this call, so the config must be read before it returns.
plugins::ExplicitEndpoints read(std::string_view config) {
    testing_support::TempDir dir("plugin-endpoints");
    return plugins::read_explicit_endpoints(dir.write("config.toml", config));
}

} // namespace

TEST(PluginEndpoints, KeptOnlyWhenListedAsEnabled) {
    EnvGuard clean(kNoOverrides);
    struct Case {
        std::string_view config;
        std::optional<PluginEndpoint> epistra;
    };
    // Names in the list match without case, and an entry that is no text is skipped. A token of
    // the wrong type becomes empty but keeps the endpoint, whereas a missing or blank address
    // drops it. A list given as plain text enables nothing.
    const Case cases[] = {
        {"[plugins]\nenabled = [\"EPISTRA\"]\n[plugins.epistra]\nbase_url = \"https://e.example\"\npat = \"p\"\n",
         PluginEndpoint{"https://e.example", "p"}},
        {"[plugins]\nenabled = [1, \"epistra\"]\n[plugins.epistra]\nbase_url = \"https://e\"\npat = 5\n",
         PluginEndpoint{"https://e", ""}},
        {"[plugins.epistra]\nbase_url = \"https://e.example\"\n", std::nullopt},
        {"[plugins]\nenabled = [\"torvane\"]\n[plugins.epistra]\nbase_url = \"https://e\"\n", std::nullopt},
        {"[plugins]\nenabled = [\"epistra\"]\n[plugins.epistra]\nbase_url = \"   \"\n", std::nullopt},
        {"[plugins]\nenabled = [\"epistra\"]\n[plugins.epistra]\npat = \"p\"\n", std::nullopt},
        {"[plugins]\nenabled = \"epistra\"\n[plugins.epistra]\nbase_url = \"https://e\"\n", std::nullopt},
        {"this is [not toml", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = read(c.config);
        EXPECT_EQ(found.epistra, c.epistra) << c.config;
        EXPECT_EQ(found.torvane, std::nullopt) << c.config;
    }
    EXPECT_EQ(plugins::read_explicit_endpoints(std::nullopt), plugins::ExplicitEndpoints{});
}

TEST(PluginEndpoints, EnvironmentFillsAndReplaces) {
    EnvGuard clean(kNoOverrides);
    {
        EnvGuard url("TALLOWIN_EPISTRA_URL", " https://env.example ");
        // Blanks around an address are kept as written.
        EXPECT_EQ(read("[plugins]\nenabled = [\"epistra\"]\n").epistra, (PluginEndpoint{" https://env.example ", ""}));
        EXPECT_EQ(read("[plugins]\nenabled = []\n").epistra, std::nullopt);
    }
    {
        // Each value is looked up on its own, so the address may come from one prefix and the
        // token from the other. A blank variable counts as unset and leaves the file's address in
        // place.
        EnvGuard vars(EnvGuard::Vars{{"TARNIXTTY_TORVANE_URL", "https://old-prefix"},
                                     {"TALLOWIN_TORVANE_PAT", "env-pat"},
                                     {"TALLOWIN_EPISTRA_URL", "  "}});
        const auto found = read("[plugins]\nenabled = [\"Torvane\", \"epistra\"]\n"
                                "[plugins.torvane]\nbase_url = \"https://file\"\npat = \"file-pat\"\n"
                                "[plugins.epistra]\nbase_url = \"https://e\"\n");
        EXPECT_EQ(found.torvane, (PluginEndpoint{"https://old-prefix", "env-pat"}));
        EXPECT_EQ(found.epistra, (PluginEndpoint{"https://e", ""}));
    }
    {
        // A token alone makes an endpoint without an address, which is dropped.
        EnvGuard pat("TALLOWIN_TORVANE_PAT", "p");
        EXPECT_EQ(read("[plugins]\nenabled = [\"torvane\"]\n").torvane, std::nullopt);
    }
}
