#include "platform/prompt_hooks.hpp"

#include "base/files.hpp"
#include "base/log.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowin::platform {
namespace fs = std::filesystem;

// On Linux the host comes from .NET (COMPUTERNAME is a Windows variable) and the
// folder is already a '/'-rooted path, so it follows the host directly.
const std::string_view kPowershellHook =
    "$global:__tallowinPrompt = $function:prompt\n"
    "function global:prompt {\n"
    "  $l = $executionContext.SessionState.Path.CurrentLocation\n"
    "  if ($l.Provider.Name -eq 'FileSystem') {\n"
    "    [Console]::Write([char]27 + ']7;file://' + [Environment]::MachineName + $l.ProviderPath + [char]7)\n"
    "  }\n"
    "  & $global:__tallowinPrompt\n"
    "}";

// --init-file replaces the login files, so they are read here first. $PWD is a
// Linux path already; the reader percent-decodes it, so a '%' in a folder name
// goes out as %25, and BEL and ESC, which would end the report early, escaped too.
const std::string_view kBashInitScript =
    "# Written by tallowin each time it starts a bash tile: the login\n"
    "# files a login shell reads, then a hook that reports the directory.\n"
    "if [ -r /etc/profile ]; then . /etc/profile; fi\n"
    "if [ -r ~/.bash_profile ]; then . ~/.bash_profile\n"
    "elif [ -r ~/.bash_login ]; then . ~/.bash_login\n"
    "elif [ -r ~/.profile ]; then . ~/.profile\n"
    "fi\n"
    "__tallowin_osc7() {\n"
    "  local s=$? p=${PWD//%/%25}\n"
    "  p=${p//$'\\a'/%07}; p=${p//$'\\e'/%1B}\n"
    "  printf '\\033]7;file://%s%s\\007' \"$HOSTNAME\" \"$p\"\n"
    "  return $s\n"
    "}\n"
    "PROMPT_COMMAND=\"__tallowin_osc7${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"\n";

namespace {

constexpr std::uintmax_t kMaxInitFileBytes = 1u << 20;

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t n = at(i) << 16;
        if (rest == 2) n |= at(i + 1) << 8;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// UTF-8 (valid, as the hook is ours) to UTF-16 code units, low byte first.
std::string utf16le(std::string_view s) {
    std::string out;
    auto unit = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (std::size_t i = 0; i < s.size();) {
        auto b0 = static_cast<unsigned char>(s[i]);
        std::uint32_t cp;
        std::size_t len = b0 < 0x80 ? 1 : (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : 4;
        cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

// A plain write in place: the file is ours, and only rewritten when it differs.
std::optional<std::string> write_in_place(const fs::path& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    (void)::fchmod(fd, 0600);  // only the user's own shell reads it
    std::optional<std::string> error;
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            break;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && !error) error = std::strerror(errno);
    return error;
}

// Puts bash-init.sh in place; false (after one warn line) when it cannot be written.
bool ensure_bash_init(const fs::path& file) {
    if (auto existing = base::read_file(file, kMaxInitFileBytes); existing && *existing == kBashInitScript) {
        (void)::chmod(file.c_str(), 0600);  // an older build's 0644
        return true;
    }
    std::optional<std::string> error;
    if (auto made = base::create_private_folder(file.parent_path()); !made) error = made.error().message;
    else error = write_in_place(file, kBashInitScript);
    if (error) {
        base::log::warn("tallowin::platform", "platform :: could not write {}: {}", file.string(), *error);
        return false;
    }
    return true;
}

} // namespace

std::string encoded_powershell_hook() { return base64(utf16le(kPowershellHook)); }

ShellCommand powershell_with_hook(std::string program) {
    return ShellCommand{std::move(program), {"-NoLogo", "-NoExit", "-EncodedCommand", encoded_powershell_hook()}, true};
}

ShellCommand git_bash_command(std::string program, const std::optional<fs::path>& data_dir) {
    if (data_dir) {
        fs::path file = *data_dir / "bash-init.sh";
        if (ensure_bash_init(file)) return ShellCommand{std::move(program), {"--init-file", file.string(), "-i"}, false};
    }
    return ShellCommand{std::move(program), {"-i", "-l"}, false};
}

} // namespace tallowin::platform
