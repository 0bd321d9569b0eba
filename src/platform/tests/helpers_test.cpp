#include "platform/helpers.hpp"

#include "base/files.hpp"
#include "platform/tests/support.hpp"
#include "platform/user.hpp"

namespace tallowin::platform {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::TempDir;

TEST(Which, FindsExecutableFilesOnPathOnly) {
    TempDir dir;
    dir.write_program("a/tool");
    dir.write_program("b/later");
    dir.write("a/plain", "data");
    fs::create_directories(dir.path() / "a" / "folder");
    dir.write_program("cwd-only");
    // PATH becomes `<dir>/a::<dir>/b`. The empty entry sits between the two folders, so `later` is
    // found only if the search goes on past it.
    EnvVar path("PATH", (dir.path() / "a").string() + "::" + (dir.path() / "b").string());
    // The current folder belongs to the whole process, so it is put back before the test ends. The
    // checks in between are EXPECT, not ASSERT: an early return would skip the restore.
    fs::path old_cwd = fs::current_path();
    fs::current_path(dir.path());

    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {"tool", true},      {"later", true},     {"plain", false},  {"folder", false},
        {"tool.exe", false}, {"missing", false},  {"cwd-only", false}, // an empty PATH entry is not the current folder
    };
    for (const auto& c : cases) EXPECT_EQ(which(c.name), c.found) << c.name;
    fs::current_path(old_cwd);

    // With PATH unset there is no built-in list of folders to fall back on: even `sh` is not
    // found.
    EnvVar unset("PATH", std::nullopt);
    EXPECT_FALSE(which("sh"));
}

TEST(OneShot, ShellNamesToCommands) {
    TempDir dir;
    // The folder is still empty, so `pwsh`, `bash` and `zsh` cannot be found and keep their bare
    // names as the program.
    EnvVar path("PATH", dir.path().string());
    struct Case {
        const char* shell;
        ProcessCommand expected;
    };
    // Both kinds of quotes and a space: the line must arrive as one argument, unchanged.
    const std::string line = "echo \"a b\" 'c'";
    const Case cases[] = {
        {"sh", {"/bin/sh", {"-c", line}}},
        {"SH", {"/bin/sh", {"-c", line}}},
        {"pwsh", {"pwsh", {"-NoProfile", "-NonInteractive", "-Command", line}}},
        {"PowerShell", {"pwsh", {"-NoProfile", "-NonInteractive", "-Command", line}}},
        {"Bash", {"bash", {"-c", line}}},
        {"zsh", {"zsh", {"-c", line}}},
    };
    for (const auto& c : cases) EXPECT_EQ(one_shot_shell_args(c.shell, line), c.expected) << c.shell;

    // PATH already names this folder, so creating the program is enough to turn the bare name into
    // its full path.
    std::string pwsh = dir.write_program("pwsh").string();
    EXPECT_EQ(one_shot_shell_args("pwsh", "x").program, pwsh);
}

TEST(OneShot, CommandLineReachesTheShellAsOneArgument) {
    TempDir dir;
    fs::path out = dir.path() / "out";
    // `sh -c` without further arguments sets `$0` to the shell's own name, hence the `/bin/sh` in
    // the expected text. The `;` stays plain text only if the line's quotes reach the shell
    // intact.
    auto command = one_shot_shell_args("sh", "printf '%s' \"$0 a;b\" > '" + out.string() + "'");
    EXPECT_EQ(run_and_wait(command), 0);
    EXPECT_EQ(*base::read_file(out), "/bin/sh a;b");
}

TEST(Home, FromHomeThenThePasswdEntry) {
    {
        EnvVar home("HOME", "/home/ann");
        EXPECT_EQ(home_env(), fs::path("/home/ann"));
    }
    // An empty HOME counts the same as none. The expected value comes from `passwd_home()`, since
    // the account differs between machines and may have no entry.
    for (std::optional<std::string> value : {std::optional<std::string>(""), std::optional<std::string>()}) {
        EnvVar home("HOME", value);
        auto expected = passwd_home();
        EXPECT_EQ(home_env(), expected ? std::optional(fs::path(*expected)) : std::nullopt);
    }
}

TEST(TildePath, HomeAtTheStartBecomesTilde) {
    struct Case {
        const char* home;
        const char* path;
        const char* shown;
    };
    // Home must match up to a separator: `/home/annabel` begins with `/home/ann`, but the next
    // character is `a`, so it stays whole. A slash at the end of HOME is ignored, while one at the
    // end of the path is kept.
    const Case cases[] = {
        {"/home/ann", "/home/ann/src", "~/src"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann", "/home/ann/", "~/"},
        {"/home/ann/", "/home/ann/src", "~/src"},
        {"/home/ann", "/home/annabel", "/home/annabel"},
        {"/home/ann", "/home/Ann/src", "/home/Ann/src"}, // Linux names are case-sensitive
        {"/home/ann", "/srv/x", "/srv/x"},
        {"/home/ann", "/home/ann/a\\b", "~/a\\b"},     // '\' is part of a Linux name
        {"/", "/etc", "/etc"},                         // an empty home text shortens nothing
        {"/home/ann", "", ""},
    };
    for (const auto& c : cases) {
        EnvVar home("HOME", c.home);
        EXPECT_EQ(tilde_path(c.path), c.shown) << c.home << " " << c.path;
    }
}

TEST(QuotePath, OneWordForEachShell) {
    struct Case {
        bool is_powershell;
        const char* path;
        const char* quoted;
    };
    // PowerShell writes a quote inside single quotes twice. A POSIX shell has no escape there, so
    // the word is closed, `\'` added and the word opened again: `it's` becomes `'it'\''s'`. An
    // empty path still needs `''`, or the argument would vanish.
    const Case cases[] = {
        {true, "it's", "'it''s'"},
        {false, "it's", "'it'\\''s'"},
        {false, "/tmp/a b", "'/tmp/a b'"},
        {false, "$(rm -rf x)", "'$(rm -rf x)'"},
        {true, "", "''"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_path_for_shell(c.is_powershell, c.path), c.quoted) << c.path;
}

// The quoted word, typed into a real shell, names the folder exactly.
TEST(QuotePath, RoundTripsThroughSh) {
    TempDir dir;
    fs::path out = dir.path() / "out";
    const std::string path = "/tmp/it's a \"dir\" $HOME `x`";
    // `printf '%s'` repeats its format for extra arguments, so a path split into words would come
    // out without its spaces and fail the comparison.
    auto command = one_shot_shell_args("sh", "printf '%s' " + quote_path_for_shell(false, path) + " > '" +
                                                 out.string() + "'");
    EXPECT_EQ(run_and_wait(command), 0);
    EXPECT_EQ(*base::read_file(out), path);
}

TEST(OpenPath, RunsXdgOpenWithThePathAsItsOneArgument) {
    TempDir dir;
    fs::path log = dir.path() / "args";
    dir.write_program("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + log.string() + "'\nexit 3\n");
    EnvVar path("PATH", (dir.path() / "bin").string());
    const char* targets[] = {"/tmp/a b/report.txt", "https://example.org/a//b", "x; touch pwned", "$(id)"};
    for (const char* target : targets) {
        // The log can be read straight away because the call returns the program's exit status, so
        // the program has ended by then.
        EXPECT_EQ(open_path(target), 3) << target;
        EXPECT_EQ(*base::read_file(log), std::string("1|") + target + "|");
    }
}

TEST(OpenPath, MissingXdgOpenIsAnError) {
    TempDir dir;
    EnvVar path("PATH", dir.path().string());
    auto result = open_path("/tmp");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "could not start `xdg-open`: No such file or directory");
}

} // namespace
} // namespace tallowin::platform
