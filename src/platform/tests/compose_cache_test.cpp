/*
 * Checks that cache_compose_tables makes the folder and names it in XCOMPOSECACHE, but leaves a
 * value already there alone.
 */
#include "platform/compose_cache.hpp"

#include "platform/tests/support.hpp"

namespace tallowin::platform {
namespace {

using testing::EnvVar;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(ComposeCache, NamesAPrivateFolderUnlessTheUserChose) {
    TempDir dir;
    const fs::path folder = dir.path() / "cache" / "compose";
    {
        EnvVar env("XCOMPOSECACHE", std::nullopt);
        cache_compose_tables(folder);
        ASSERT_NE(std::getenv("XCOMPOSECACHE"), nullptr);
        EXPECT_EQ(fs::path(std::getenv("XCOMPOSECACHE")), folder);
        // Exactly 0700: masking with perms::all keeps the set-id and sticky bits in the
        // comparison, without the permission type's other values.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    {
        EnvVar env("XCOMPOSECACHE", "/the/users/own");
        cache_compose_tables(dir.path() / "other");
        EXPECT_STREQ(std::getenv("XCOMPOSECACHE"), "/the/users/own");
        EXPECT_FALSE(fs::exists(dir.path() / "other"));
    }
    {
        // A folder that cannot be made leaves the table parsed as before.
        EnvVar env("XCOMPOSECACHE", std::nullopt);
        // A regular file stands where the parent folder would have to be, so creating the folder
        // fails whatever rights the test runs with.
        dir.write("file", "not a folder");
        cache_compose_tables(dir.path() / "file" / "compose");
        EXPECT_EQ(std::getenv("XCOMPOSECACHE"), nullptr);
    }
}

} // namespace
} // namespace tallowin::platform
