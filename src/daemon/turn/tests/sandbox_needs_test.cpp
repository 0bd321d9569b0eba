/*
 * Checks how the daemon explains and limits sandboxed commands: the sentence made from an ended
 * command's error text, the folders a sandbox view shows and hides, and the text made from raw
 * output bytes. The need tests lay out a small home in a temporary directory, describe it in a
 * SandboxPlace and compare whole sentences, so the exact wording is part of what they hold. The
 * view test makes its folders first, calls sandbox_view, then looks for paths in the shown and
 * hidden lists. Tests that touch the disk make their own TempDir, so none relies on another's
 * files.
 */
#include "daemon/turn/sandbox_needs.hpp"

#include "daemon/confinement.hpp"
#include "daemon/tools/command.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tallowin::daemon {
namespace {

namespace fs = std::filesystem;

TEST(SandboxNeeds, WhatTheCommandSaidAsItEndedIsSaidAsANeed) {
    testing_support::TempDir dir{"sandbox-needs"};
    // These files have to exist: a "No such file" message is told as a need when the path is
    // really on the computer, while the nowhere.txt row, with no such file, gives none.
    dir.write("home/project/.env", "x");
    dir.write("home/private/notes", "x");
    // The third path is the home, which the sentences shorten to `~`: `../private`, taken from
    // home/project, comes out as `~/private`.
    const SandboxPlace place{dir.path() / "home/project", dir.path() / "home/project", dir.path() / "home"};
    const std::string notes = (dir.path() / "home/private/notes").string();
    struct Case {
        std::string said;
        std::optional<std::string> need;
    };
    // A write keeps the path as the command spelled it, whether in plain quotes, typographic
    // quotes or none. A read is resolved first and then told from the home. The Errno 30 row, with
    // its path after the message, is told without naming the file.
    const std::vector<Case> cases{
        {"touch: cannot touch 'build/a.o': Read-only file system", "It writes `build/a.o`."},
        {"mkdir: cannot create directory \u2018build\u2019: Read-only file system", "It writes `build`."},
        {"sh: 1: cannot create out.txt: Read-only file system", "It writes `out.txt`."},
        {"OSError: [Errno 30] Read-only file system: 'made.txt'", "It writes files."},
        {"curl: (6) Could not resolve host: example.com", "It needs the network."},
        {"bash: connect: Network is unreachable", "It needs the network."},
        {"ssh: Could not resolve hostname forge: Temporary failure in name resolution", "It needs the network."},
        {"cat: " + notes + ": No such file or directory", "It reads `~/private/notes`, outside the folder I follow."},
        {"ls: cannot access '../private': No such file or directory",
         "It reads `~/private`, outside the folder I follow."},
        {"cat: .env: Permission denied", "It reads `~/project/.env`, a place where secrets are kept."},
        // Missing on the computer too, or the command's own /proc: nothing it needs.
        {"cat: nowhere.txt: No such file or directory", std::nullopt},
        {"cat: /proc/self/cwd/../private/notes: No such file or directory", std::nullopt},
        {"grep: x: binary file matches", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(needed_beyond_sandbox(c.said, place), c.need) << c.said;
    // The first need in what it said is the one told.
    EXPECT_EQ(needed_beyond_sandbox("ok\nrm: cannot remove 'a': Read-only file system\ncurl: (6) Could not resolve host: x",
                                    place),
              "It writes `a`.");
}

// Under Landlock a refused write and a refused read both say "Permission
// denied": where the path lies tells which it was.
TEST(SandboxNeeds, UnderLandlockARefusalIsToldByWhereItsPathLies) {
    testing_support::TempDir dir{"sandbox-needs-landlock"};
    dir.write("home/project/src/main.c", "x");
    dir.write("home/project/.env", "x");
    dir.write("home/private/notes", "x");
    // The fourth member turns on the Landlock reading, under which "Permission denied" can also
    // mean a refused write.
    const SandboxPlace place{dir.path() / "home/project", dir.path() / "home/project", dir.path() / "home", true};
    const std::string notes = (dir.path() / "home/private/notes").string();
    struct Case {
        std::string said;
        std::optional<std::string> need;
    };
    // Inside the project a refusal counts as a write, except on `.env`, which is told as a read of
    // a secret place. Outside it, `cannot create ../new.txt` is still a write because the message
    // names the act, while a bare refusal on the notes file says only that the command "reaches"
    // it.
    const std::vector<Case> cases{
        {"rm: cannot remove 'src/main.c': Permission denied", "It writes `src/main.c`."},
        {"touch: cannot touch 'made': Permission denied", "It writes `made`."},
        {"PermissionError: [Errno 13] Permission denied: 'made.txt'", "It writes `made.txt`."},
        {"sh: 1: cannot create ../new.txt: Permission denied", "It writes `../new.txt`."},
        {"cat: .env: Permission denied", "It reads `~/project/.env`, a place where secrets are kept."},
        {"cat: " + notes + ": Permission denied", "It reaches `~/private/notes`, outside the folder I follow."},
        {"cat: " + notes + ": No such file or directory", "It reads `~/private/notes`, outside the folder I follow."},
        {"touch: cannot touch 'build/a.o': Read-only file system", "It writes `build/a.o`."},
        {"cat: /proc/1/environ: Permission denied", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(needed_beyond_sandbox(c.said, place), c.need) << c.said;
}

TEST(SandboxView, ShowsTheSearchListsFoldersButNeverTheHomeOrItsSecrets) {
    testing_support::TempDir dir{"sandbox-view"};
    const fs::path home = dir.path() / "home";
    // `.rustup` appears in no entry of the search list below, yet the view is expected to show it.
    for (const char* folder : {"project/src", ".cargo/bin", ".rustup/toolchains", ".pyenv/shims", ".pyenv/versions",
                               ".local/bin", ".local/share/keyrings", "bin", ".ssh", "tools/bin"})
        fs::create_directories(home / folder);
    dir.write("home/project/.env", "x");
    dir.write("home/project/src/config.toml", "x");
    dir.write("home/project/.git/config.toml", "x");
    dir.write("home/project/node_modules/pkg/.env", "x");
    // {0} is the home throughout. Three entries must not be shown: the home itself, `.ssh` and the
    // relative one.
    const std::string list = fmt::format("{0}/.cargo/bin:{0}/.pyenv/shims:{0}/.local/bin:{0}/bin:{0}:{0}/.ssh:/usr/bin:"
                                         "relative/bin:{0}/tools/bin",
                                         home.string());
    // The daemon folder is passed as one to keep hidden, and is expected in the hidden list
    // although nothing was made there.
    auto view = sandbox_view(home / "project", home / "project/src", home, {dir.path() / "daemon"}, list);
    ASSERT_TRUE(view) << view.error();
    // Exactly one match is asked for, so a folder listed twice fails as well as one left out. The
    // hidden list is looser and may repeat a path.
    const auto shows = [&](const fs::path& folder) { return std::ranges::count(view->folders, folder) == 1; };
    EXPECT_EQ(view->folders.front(), home / "project");
    // An entry may widen to the folder above it: `.pyenv/shims` gives `.pyenv` and `tools/bin`
    // gives `tools`. `.local/bin` and `bin` must stay as they are, since widening them would show
    // the keyrings under `.local` or the whole home.
    for (const fs::path& shown : {home / ".cargo/bin", home / ".rustup", home / ".pyenv", home / ".local/bin",
                                 home / "bin", home / "tools", fs::path("/usr/bin")})
        EXPECT_TRUE(shows(shown)) << shown;
    for (const fs::path& never : {home, home / ".local", home / ".ssh", fs::path("relative/bin"), dir.path()})
        EXPECT_FALSE(shows(never)) << never;
    const auto hides = [&](const fs::path& path) { return std::ranges::count(view->hidden, path) >= 1; };
    for (const fs::path& hidden : {home / ".ssh", home / ".local/share/keyrings", home / "project/.env",
                                  home / "project/src/config.toml", dir.path() / "daemon", fs::path("/etc/shadow")})
        EXPECT_TRUE(hides(hidden)) << hidden;
    // The same file name is hidden at the project's root but not listed under node_modules.
    EXPECT_FALSE(hides(home / "project/node_modules/pkg/.env"));
    EXPECT_EQ(view->cwd, home / "project/src");

    // Following a place where secrets are kept shows nothing.
    auto secret = sandbox_view(home / ".ssh", home / ".ssh", home, {}, "");
    ASSERT_FALSE(secret);
    EXPECT_NE(secret.error().find("is a place where secrets are kept"), std::string::npos) << secret.error();
    // A followed folder that does not exist is an error too; its wording is left open here.
    EXPECT_FALSE(sandbox_view(home / "missing", home / "missing", home, {}, ""));
    // A folder too large to look through for secret files is not shown.
    const SecretWalk endless = [](const fs::path&) { return std::optional<std::vector<fs::path>>(); };
    // The walk passed in returns no value, which stands for giving up, so the refusal is reached
    // without making a huge folder.
    auto large = sandbox_view(home / "project", home / "project", home, {}, "", endless);
    ASSERT_FALSE(large);
    EXPECT_NE(large.error().find("too many for me to find every secret file in it"), std::string::npos);
}

TEST(TerminalTool, BinaryOutputIsSaidNotShown) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    std::string mostly_invalid;
    // The values run from 0x80 to 0xBF, which in UTF-8 may only follow a lead byte, so none of the
    // 200 bytes is valid.
    for (int i = 0; i < 200; ++i) mostly_invalid += static_cast<char>(0x80 + i % 64);
    // The first row gives its length because the zero byte would otherwise end the string after
    // "ELF". One stray 0xFF in readable text becomes a replacement character and does not make the
    // output binary; colour escapes are dropped while tabs and line ends stay.
    const std::vector<Case> cases{
        {std::string("ELF\0\x01\x02", 6), "6 bytes of binary output, not shown"},
        {mostly_invalid, "200 bytes of binary output, not shown"},
        {std::string(70'000, '\0'), "more than 65536 bytes of binary output, not shown"},
        {"caf\xc3\xa9 \xff ok\n", "caf\u00e9 \uFFFD ok\n"},
        {"tab\tand\x1b[1mbold\x1b[0m\n", "tab\tandbold\n"},
    };
    // PrintToString escapes the raw bytes, so a failure message stays readable.
    for (const auto& c : cases) EXPECT_EQ(decode_output(c.bytes, true).text, c.text) << ::testing::PrintToString(c.bytes);
}

} // namespace
} // namespace tallowin::daemon
