/*
 * Checks the commands that start PowerShell and bash with a prompt hook, and the hook's effect in
 * a live bash. For PowerShell the encoded argument is decoded again and compared with the script.
 * For bash the init file is written to a data folder, the command is run on a pseudo-terminal, and
 * the reports are searched for in its output.
 */
#include "platform/prompt_hooks.hpp"

#include "base/files.hpp"
#include "platform/tests/support.hpp"

#include <unistd.h>

namespace tallowin::platform {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::ForkedPtyChild;
using testing::TempDir;

// Each character adds 6 bits, and a byte is taken off the top once 8 or more are waiting. For
// `TWE=`, 12 bits after `TW` give `M` and leave 4; `E` makes 10, which give `a`, and the last 2
// are dropped. Older bits may overflow out of `bits`, as only the newest ones are used.
std::string decode_base64(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        auto pos = std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c);
        if (pos == std::string_view::npos) return "<bad base64>";
        bits = (bits << 6) | static_cast<std::uint32_t>(pos);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

TEST(PowershellHook, EncodedArgumentDecodesToTheHook) {
    ShellCommand command = powershell_with_hook("/opt/microsoft/powershell/7/pwsh");
    ASSERT_EQ(command.args.size(), 4u);
    EXPECT_EQ(command.args[0], "-NoLogo");
    EXPECT_EQ(command.args[1], "-NoExit");
    EXPECT_EQ(command.args[2], "-EncodedCommand");
    EXPECT_TRUE(command.is_powershell);
    EXPECT_EQ(command.args[3].size() % 4, 0u);
    std::string utf16 = decode_base64(command.args[3]);
    // `-EncodedCommand` takes base64 of little-endian UTF-16, so each ASCII character of the hook
    // is two bytes, the second of them zero.
    ASSERT_EQ(utf16.size(), kPowershellHook.size() * 2);
    std::string back;
    for (std::size_t i = 0; i < utf16.size(); i += 2) {
        EXPECT_EQ(utf16[i + 1], '\0');
        back += utf16[i];
    }
    EXPECT_EQ(back, kPowershellHook);
}

TEST(BashInit, FileIsReplacedWhenItDiffersAndKeptWhenItMatches) {
    TempDir dir;
    fs::path init = dir.path() / "bash-init.sh";
    std::string one_byte_off(kBashInitScript);
    // The length stays the same, so comparing sizes alone would miss the difference.
    one_byte_off.back() = ' ';
    const std::string contents[] = {one_byte_off, "\xff\xfe not text", ""};
    for (const auto& content : contents) {
        dir.write("bash-init.sh", content);
        auto command = git_bash_command("/bin/bash", dir.path());
        // Bash accepts long options only ahead of single-letter ones, and reads the init file only
        // when interactive, so both the order and `-i` matter.
        EXPECT_EQ(command.args, (std::vector<std::string>{"--init-file", init.string(), "-i"}));
        EXPECT_EQ(*base::read_file(init), kBashInitScript);
    }
}

TEST(BashInit, NoDataFolderMeansALoginShellWithoutTheHook) {
    LogCapture log;
    // With no folder to hold the init file, bash starts as a login shell instead, and nothing is
    // logged about it.
    EXPECT_EQ(git_bash_command("/bin/bash", std::nullopt), (ShellCommand{"/bin/bash", {"-i", "-l"}, false}));
    EXPECT_TRUE(log.lines().empty());
}

// The hook in a real bash: each prompt reports the folder as a Linux path, and
// the user's own prompt still sees the last command's status.
TEST(BashInit, LiveBashReportsItsFolderAndKeepsTheStatus) {
    TempDir dir;
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "work dir");
    auto command = git_bash_command("/bin/bash", dir.path());
    ASSERT_EQ(command.args.size(), 3u);

    std::vector<std::string> argv{command.program};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    // HOME is an empty folder, which keeps personal startup files out. PROMPT_COMMAND plays the
    // user's own prompt code: it prints `status=1` after `false` only if the hook leaves `$?` as
    // it found it.
    ForkedPtyChild bash(argv, {"HOME=" + (dir.path() / "home").string(), "PATH=/usr/bin:/bin", "TERM=dumb",
                         "PROMPT_COMMAND=echo status=$?"});
    // Zeroed and filled to one byte less than its size, the buffer stays terminated even if the
    // name is cut off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The start of the terminal sequence that reports a folder. The first wait uses this prefix
    // alone, because bash starts in whatever folder the tests run in.
    std::string report = "\x1b]7;file://" + std::string(host);

    ASSERT_TRUE(bash.read_until(report)) << bash.output();
    // Searching from here on keeps the report of an earlier prompt from counting as the new one.
    std::size_t mark = bash.output().size();
    bash.write("cd '" + (dir.path() / "work dir").string() + "'; false\n");
    EXPECT_TRUE(bash.read_until(report + (dir.path() / "work dir").string() + "\x07", mark)) << bash.output();
    EXPECT_TRUE(bash.read_until("status=1", mark)) << bash.output();

    // The reader percent-decodes the path: a '%' in a name goes out as %25, so
    // "a%41b" comes back as itself and not as "aAb".
    fs::create_directories(dir.path() / "a%41b");
    mark = bash.output().size();
    bash.write("cd '" + (dir.path() / "a%41b").string() + "'\n");
    EXPECT_TRUE(bash.read_until(report + dir.path().string() + "/a%2541b\x07", mark)) << bash.output();
}

} // namespace
} // namespace tallowin::platform
