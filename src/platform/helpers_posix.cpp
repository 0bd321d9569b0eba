/*
 * Answers small questions about the environment and prepares paths and commands for other
 * programs. The functions keep no state and read the environment afresh on each call, so a changed
 * HOME or TMPDIR shows at once. Only open_path() starts a program; one_shot_shell_args() merely
 * describes one.
 */
#include "platform/helpers.hpp"

#include "platform/shell.hpp"
#include "platform/text.hpp"
#include "platform/user.hpp"

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace tallowin::platform {
namespace fs = std::filesystem;

bool which(std::string_view name) { return find_on_path(name).has_value(); }

// The name is lowercased before it is compared, and the last case runs the lowercased name too:
// `Bash` becomes `bash -c`.
ProcessCommand one_shot_shell_args(std::string_view shell, std::string_view command_line) {
    std::string name = text::ascii_lower(shell);
    std::string line(command_line);
    if (name == "sh") return ProcessCommand{"/bin/sh", {"-c", line}};
    // Both names look for `pwsh`. If it is not on PATH the bare name is kept, so this function
    // reports no error.
    if (name == "pwsh" || name == "powershell")
        return ProcessCommand{find_on_path("pwsh").value_or("pwsh"), {"-NoProfile", "-NonInteractive", "-Command", line}};
    return ProcessCommand{name, {"-c", line}};
}

// Comparing whole parts keeps `/a/bc` out of `/a/b`, which a text prefix would let in. Symbolic
// links and `..` are not resolved.
bool path_within(const fs::path& root, const fs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue; // a trailing separator
        if (p == path.end() || *r != *p) return false;
    }
    return true;
}

bool within_any(std::span<const fs::path> roots, const fs::path& path) {
    return std::ranges::any_of(roots, [&](const fs::path& root) { return path_within(root, path); });
}

std::optional<fs::path> home_env() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    if (auto home = passwd_home()) return fs::path(*home);
    return std::nullopt;
}

// An empty or relative value is passed over. The folder is not created or checked for existence.
fs::path private_temp_folder() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"})
        if (const char* dir = std::getenv(name); dir != nullptr && fs::path(dir).is_absolute()) return fs::path(dir);
    return fs::path("/tmp");
}

// With home `/home/u`, `/home/u/x` becomes `~/x`, while `/home/u2` stays whole because no slash
// follows the prefix. A home of `/` is trimmed to nothing and shortens no path.
std::string tilde_path(std::string_view path) {
    auto home_folder = home_env();
    if (!home_folder) return std::string(path);
    std::string home = text::to_valid_utf8(home_folder->string());
    while (home.ends_with('/')) home.pop_back();
    // Linux file names are case-sensitive and may hold '\', so the prefix must match exactly.
    // GCC 12 at -O3 sees overlapping copies in the inlined string concatenation
    // (its bug 105329): the strings are distinct temporaries.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (!home.empty() && path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/'))
        return "~" + std::string(path.substr(home.size()));
#pragma GCC diagnostic pop
    return std::string(path);
}

int utc_offset_minutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) return 0;
    // tm_gmtoff is in seconds east of UTC, daylight saving included: 19800 gives 330, and -12600
    // gives -210.
    return static_cast<int>(local.tm_gmtoff / 60);
}

base::Result<int> open_path(std::string_view path) {
    return run_and_wait(ProcessCommand{"xdg-open", {std::string(path)}});
}

std::string quote_path_for_shell(bool is_powershell, std::string_view path) {
    std::string out = "'";
    for (char c : path) {
        // A POSIX shell has no escape inside single quotes, so the quote is closed, an escaped one
        // added, and a new one opened: `it's` becomes `'it'\''s'`. PowerShell doubles it:
        // `'it''s'`.
        if (c == '\'') out += is_powershell ? "''" : "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

} // namespace tallowin::platform
