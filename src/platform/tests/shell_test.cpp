/*
 * Pins how a shell is chosen: an override is tried first, then the default profile in the Windows
 * Terminal files, then SHELL and the passwd entry. The fixture points PATH at a temporary folder,
 * so a bare name is found only when the test has installed a stub there. Most tests walk a table
 * of inputs and compare the whole ShellCommand, while a LogCapture shows which choices are silent
 * and which warn. The override is set through a free function and outlasts a test body, so the
 * fixture resets it.
 */
#include "platform/shell.hpp"

#include "platform/prompt_hooks.hpp"
#include "platform/tests/support.hpp"
#include "platform/user.hpp"

#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace tallowin::platform {
namespace {

namespace fs = std::filesystem;
using testing::EnvVar;
using testing::LogCapture;
using testing::TempDir;

} // namespace

// Stays outside the unnamed namespaces because GoogleTest finds it by argument-dependent lookup,
// which does not search them. A failure then shows, for example, /bin/bash [-i] [-l]; the brackets
// keep arguments that contain blanks apart.
void PrintTo(const ShellCommand& c, std::ostream* os) {
    *os << c.program;
    for (const auto& a : c.args) *os << " [" << a << "]";
    *os << (c.is_powershell ? " (PowerShell)" : "");
}

namespace {

// A controlled world: PATH holds only our folder, no Windows Terminal files,
// and the override is cleared afterwards.
class ShellTest : public ::testing::Test {
protected:
    // Declared before bin and path, which are built from it. Members are destroyed in reverse, so
    // PATH is restored before the folder is removed.
    TempDir dir;
    fs::path bin = dir.path() / "bin";
    EnvVar path{"PATH", bin.string()};
    EnvVar local{"LOCALAPPDATA", std::nullopt};
    EnvVar program_data{"ProgramData", std::nullopt};
    // A real program outside the temporary folder: the fallback that the tests below expect, so
    // the machine needs /bin/bash.
    EnvVar shell{"SHELL", "/bin/bash"};

    std::string install(const std::string& name) { return dir.write_program(fs::path("bin") / name).string(); }
    ~ShellTest() override { set_shell_override(""); }
};

// The arguments of the command line are not carried over: "bash --login" becomes bash with -i -l,
// and "zsh -l" becomes zsh with none.
TEST_F(ShellTest, CommandLinesToShells) {
    std::string bash = install("bash");
    std::string pwsh = install("pwsh");
    std::string zsh = install("zsh");
    // The blank in "Program Files" matters: the quoted row finds this file, while the unquoted one
    // is cut to ".../Program", which does not exist.
    std::string git_bash = dir.write_program("Program Files/Git/bin/bash.exe").string();
    // Executable, so its row yields none because of where the file lies, not because it could not
    // run.
    dir.write_program("system32/bash");
    // Written with the default mode 0644, so the file exists but cannot be executed.
    dir.write("noexec/bash", "#!/bin/sh\n");
    EnvVar bin_var("TALLOWIN_TEST_BIN", bin.string());
    EnvVar nope("NOPE", std::nullopt);

    auto plain = [](std::string program) { return ShellCommand{std::move(program), {}, false}; };
    // No data folder is passed in this test, so bash has no init file and is expected as an
    // interactive login shell.
    auto bash_cmd = [](std::string program) { return ShellCommand{std::move(program), {"-i", "-l"}, false}; };
    struct Case {
        std::string commandline;
        std::optional<ShellCommand> expected;
    };
    // The .exe ending is dropped before the lookup, even twice: "pwsh.exe.exe" reaches the stub
    // called plain pwsh.
    const Case cases[] = {
        {"pwsh.exe -NoLogo", powershell_with_hook(pwsh)},
        {"pwsh.exe.exe -NoLogo", powershell_with_hook(pwsh)},
        {"  PowerShell  ", std::nullopt}, // key "powershell", but nothing of that name on PATH
        {"bash --login", bash_cmd(bash)},
        {"\"" + git_bash + "\" --login", bash_cmd(git_bash)},
        {dir.path().string() + "/Program Files/Git/bin/bash.exe", std::nullopt}, // token ends at the blank
        {"%TALLOWIN_TEST_BIN%/zsh -l", plain(zsh)},
        {"%NOPE%/pwsh", std::nullopt},
        {dir.path().string() + "/system32/bash", std::nullopt},
        {"C:\\Windows\\System32\\bash.exe", std::nullopt},
        {"c:/windows/SYSTEM32/bash.exe", std::nullopt},
        {dir.path().string() + "/noexec/bash", std::nullopt},
        {"cmd.exe /k", std::nullopt},
        {"wsl.exe -d Ubuntu", std::nullopt},
        {"nu", std::nullopt},
        {"\"\"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_from_commandline(c.commandline, std::nullopt), c.expected) << c.commandline;
}

TEST_F(ShellTest, OverrideIsTrimmedOfUnicodeBlanks) {
    // U+00A0 and U+3000 take several bytes in UTF-8, so a trim that knew only ASCII blanks would
    // leave them. The letter case is kept.
    set_shell_override("\u00a0 Git-Bash\u3000\n");
    EXPECT_EQ(shell_override(), "Git-Bash");
    set_shell_override(" \t ");
    EXPECT_EQ(shell_override(), "");
}

TEST_F(ShellTest, NoOverrideRunsBashFromShellWithThePromptHook) {
    // Neither folder exists yet; resolve_shell has to make both before it can write the script.
    fs::path data = dir.path() / "data" / "tallowin";
    LogCapture log;
    ShellCommand first = resolve_shell(data);
    fs::path init = data / "bash-init.sh";
    // There is no -l here because bash reads an --init-file only when it is not a login shell.
    // Bash also wants its long options before the single-letter ones.
    EXPECT_EQ(first, (ShellCommand{"/bin/bash", {"--init-file", init.string(), "-i"}, false}));
    EXPECT_EQ(*base::read_file(init), kBashInitScript);

    // An unchanged file is not written again.
    struct timespec old_times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    // Moves the file's times back to 2001. A second write would set the modification time to now,
    // and the comparison below would fail.
    ASSERT_EQ(::utimensat(AT_FDCWD, init.c_str(), old_times, 0), 0);
    EXPECT_EQ(resolve_shell(data), first);
    struct stat st {};
    ASSERT_EQ(::stat(init.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ShellTest, UnwritableDataFolderFallsBackToALoginShell) {
    // A plain file where the parent folder should be makes the creation fail for every user;
    // permission bits would not stop root.
    dir.write("not-a-folder", "x");
    fs::path data = dir.path() / "not-a-folder" / "tallowin";
    LogCapture log;
    EXPECT_EQ(resolve_shell(data), (ShellCommand{"/bin/bash", {"-i", "-l"}, false}));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "WARN platform :: could not write " + (data / "bash-init.sh").string() +
                                  ": could not create `" + data.parent_path().string() +
                                  "`: a file of that name is in the way");
}

TEST_F(ShellTest, OverrideNamingNothingRunnableWarnsAndFallsBack) {
    LogCapture log;
    // No stub is installed, so "PowerShell" finds nothing either. The third value holds quotes and
    // a backslash to show that the warning escapes them.
    const char* overrides[] = {"cmd", "PowerShell", "\"quoted\\path\""};
    for (const char* value : overrides) {
        set_shell_override(value);
        EXPECT_EQ(resolve_shell(std::nullopt), (ShellCommand{"/bin/bash", {"-i", "-l"}, false})) << value;
    }
    // Comparing the whole list also proves that each resolve warns exactly once.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "WARN platform :: [app] shell = \"cmd\" is not a shell tallowin can run; using /bin/bash",
                               "WARN platform :: [app] shell = \"PowerShell\" is not a shell tallowin can run; using "
                               "/bin/bash",
                               "WARN platform :: [app] shell = \"\\\"quoted\\\\path\\\"\" is not a shell tallowin can "
                               "run; using /bin/bash",
                           }));
}

// An override word reaches further than a command line: "PowerShell" settles for pwsh here, though
// the same text as a command line gives none.
TEST_F(ShellTest, OverrideWords) {
    std::string bash = install("bash");
    std::string pwsh = install("pwsh");
    std::string zsh = install("zsh");
    LogCapture log;
    struct Case {
        const char* value;
        ShellCommand expected;
    };
    const Case cases[] = {
        {"pwsh", powershell_with_hook(pwsh)},
        {"PowerShell", powershell_with_hook(pwsh)},
        {"  Git-Bash ", ShellCommand{bash, {"-i", "-l"}, false}},
        {"git bash", ShellCommand{bash, {"-i", "-l"}, false}},
        {"BASH", ShellCommand{bash, {"-i", "-l"}, false}},
        {"zsh", ShellCommand{zsh, {}, false}},
        {"/bin/sh", ShellCommand{"/bin/sh", {}, false}},
    };
    for (const auto& c : cases) {
        set_shell_override(c.value);
        EXPECT_EQ(resolve_shell(std::nullopt), c.expected) << c.value;
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ShellTest, OverrideNamingATerminalProfile) {
    std::string zsh = install("zsh");
    // Nests over the fixture's guard for the same variable. It ends first and puts back the unset
    // state, which the fixture's guard then replaces with the original value.
    EnvVar settings_root("LOCALAPPDATA", dir.path().string());
    // Two profiles are called Work; the first one wins, so "work" must give zsh and not bash. The
    // commas after the last entries also need the lenient parser.
    dir.write("Microsoft/Windows Terminal/settings.json", R"({
        "profiles": [
            {"name": "Ubuntu", "commandline": "wsl.exe -d Ubuntu"},
            {"name": "Work", "commandline": "zsh -l"},
            {"name": "Work", "commandline": "bash"},
        ]})");
    LogCapture log;
    set_shell_override("work");
    EXPECT_EQ(resolve_shell(std::nullopt), (ShellCommand{zsh, {}, false}));
    EXPECT_TRUE(log.lines().empty());

    // The profile runs WSL, so the override is tried as a command line, then given up.
    set_shell_override("Ubuntu");
    EXPECT_EQ(resolve_shell(std::nullopt).program, "/bin/bash");
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(ShellTest, TerminalDefaultProfile) {
    std::string pwsh = install("pwsh");
    std::string zsh = install("zsh");
    std::string bash = install("bash");
    EnvVar settings_root("LOCALAPPDATA", dir.path().string());
    EnvVar fragments_root("ProgramData", (dir.path() / "programdata").string());
    // Supplies the command line that the settings entry "Tool" lacks.
    dir.write("programdata/Microsoft/Windows Terminal/Fragments/tool/tool.json",
              R"({"profiles": [{"guid": "{FRAG}", "commandline": "zsh"}]})");
    // Rewrites the settings before each case, so the table passes only if resolve_shell reads the
    // file afresh on every call.
    auto settings_with_default = [&](const std::string& default_profile) {
        dir.write("Microsoft/Windows Terminal/settings.json", R"({
            "defaultProfile": ")" + default_profile + R"(",
            // later entries of the same name or guid never win
            "profiles": {"list": [
                "not an object",
                {"guid": "{0caa0dad-35be-5f56-a8ff-afceeeaa6101}", "name": "Seven", "commandline": "pwsh.exe"},
                {"guid": "{B}", "name": "Git Bash", "source": "Git"},
                {"guid": "{frag}", "name": "Tool"},
                {"guid": "{C}", "name": "Core", "source": "Windows.Terminal.PowershellCore"},
                {"guid": "{D}", "name": "Other", "source": "Something"},
                {"guid": "{0caa0dad-35be-5f56-a8ff-afceeeaa6101}", "name": "Seven", "commandline": "zsh"}
            ]}})");
    };
    struct Case {
        std::string default_profile;
        ShellCommand expected;
    };
    const ShellCommand fallback{"/bin/bash", {"-i", "-l"}, false};
    // "Git Bash" and "Core" have no commandline, so their shell has to come from the other fields.
    // "Seven" appears twice, and its first entry gives pwsh where the last would give zsh.
    const Case cases[] = {
        {"{0CAA0DAD-35BE-5F56-A8FF-AFCEEEAA6101}", powershell_with_hook(pwsh)},
        {"seven", powershell_with_hook(pwsh)},
        {"Git Bash", ShellCommand{bash, {"-i", "-l"}, false}},
        {"{B}", ShellCommand{bash, {"-i", "-l"}, false}},
        {"Tool", ShellCommand{zsh, {}, false}}, // joined to the fragment by guid, ignoring case
        {"Core", powershell_with_hook(pwsh)},
        {"Other", fallback},
        {"{missing}", fallback},
    };
    LogCapture log;
    for (const auto& c : cases) {
        settings_with_default(c.default_profile);
        EXPECT_EQ(resolve_shell(std::nullopt), c.expected) << c.default_profile;
    }
    // A default profile that leads nowhere falls back silently, unlike an override.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ShellTest, DefaultShellTakesTheFirstRunnableChoice) {
    std::string zsh = install("zsh");
    dir.write("not-executable", "#!/bin/sh\n");
    // This is the real entry of whoever runs the tests, so the expected program is read rather
    // than fixed. The check comes before the table dereferences it.
    auto login = login_shell();
    ASSERT_TRUE(login) << "the test user needs a passwd entry";
    struct Case {
        std::optional<std::string> shell;
        std::string program;
    };
    // An unset SHELL, an empty one, a file without the execute bit and a missing file all move on
    // to the passwd shell.
    const Case cases[] = {
        {zsh, zsh},
        {std::nullopt, *login},
        {"", *login},
        {(dir.path() / "not-executable").string(), *login},
        {(dir.path() / "missing").string(), *login},
    };
    for (const auto& c : cases) {
        EnvVar var("SHELL", c.shell);
        EXPECT_EQ(default_shell(std::nullopt).program, c.program) << c.shell.value_or("(unset)");
    }
}

} // namespace
} // namespace tallowin::platform
