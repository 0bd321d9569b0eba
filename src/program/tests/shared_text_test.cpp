/*
 * Checks the accepted form of a SHA-256 digest text and the choice of the config and data folders.
 * The folder cases pass in a fake environment lookup, so the real process environment plays no
 * part.
 */
#include "paths.hpp"
#include "shared_text.hpp"

#include <gtest/gtest.h>

using namespace tallowin;

TEST(Sha256Digest, FormIsChecked) {
    const std::string hex(64, 'A');
    EXPECT_TRUE(is_sha256_digest("sha256:" + hex));
    EXPECT_TRUE(is_sha256_digest("sha256:" + std::string(64, 'f')));
    EXPECT_FALSE(is_sha256_digest("sha256:" + hex.substr(1)));
    EXPECT_FALSE(is_sha256_digest("sha256:" + hex + "a"));
    EXPECT_FALSE(is_sha256_digest("SHA256:" + hex));
    // One g and 63 hex digits make the right length, so the digit check alone must refuse this.
    EXPECT_FALSE(is_sha256_digest("sha256:g" + hex.substr(1)));
}

TEST(Folders, OverrideXdgAndFallbacks) {
    auto env = [](std::map<std::string, std::string> vars) {
        // The map is captured by value because the lookup outlives the call to env that built it.
        return [vars](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    };
    auto with_home = paths::folders_for(std::filesystem::path("/portable"), env({{"HOME", "/h"}}));
    EXPECT_EQ(with_home.config, "/portable/config/tallowin");
    EXPECT_EQ(with_home.data, "/portable/data/tallowin");
    auto xdg = paths::folders_for(std::nullopt, env({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x/c"}}));
    EXPECT_EQ(xdg.config, "/x/c/tallowin");
    EXPECT_EQ(xdg.data, "/h/.local/share/tallowin");
    // A relative XDG path is passed over and the folder under HOME is used.
    auto relative_xdg = paths::folders_for(std::nullopt, env({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel"}}));
    EXPECT_EQ(relative_xdg.config, "/h/.config/tallowin");
    auto none = paths::folders_for(std::nullopt, env({}));
    EXPECT_FALSE(none.config);
    EXPECT_FALSE(none.data);
}
