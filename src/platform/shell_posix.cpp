/*
 * Turns the shell setting, the terminal's profiles or the user's login data into a program with
 * its arguments. resolve_shell reads the override under a lock and tries it as a fixed name, a
 * profile name and then a command line; with no override it takes the terminal's default profile.
 * Whatever yields nothing ends in default_shell, so a command comes back in every case. Profiles
 * and command lines meet in shell_from_commandline, which accepts only names shell_kind knows and
 * files that can be executed. The settings files are read anew on each call that needs them.
 */
#include "platform/shell.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "paths.hpp"
#include "platform/prompt_hooks.hpp"
#include "platform/terminal_settings.hpp"
#include "platform/text.hpp"
#include "platform/user.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowin::platform {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Guards g_override: readers share it, set_shell_override takes it alone.
std::shared_mutex g_override_lock;
std::string g_override; // the `[app] shell` setting, trimmed; empty = none

enum class ShellKind { PowerShell, Bash, Plain };

// Shells tabs can run by name. bash and PowerShell get the folder-reporting hook;
// the other shells a Linux user runs start as they are.
std::optional<ShellKind> shell_kind(std::string_view key) {
    struct Row {
        std::string_view key;
        ShellKind kind;
    };
    // Keys are compared exactly, so callers pass the lowered name without folder or ".exe" that
    // program_key makes. A name added here also becomes acceptable in profiles and overrides.
    static constexpr std::array kShells{
        Row{"pwsh", ShellKind::PowerShell}, Row{"powershell", ShellKind::PowerShell},
        Row{"bash", ShellKind::Bash},       Row{"sh", ShellKind::Plain},
        Row{"dash", ShellKind::Plain},      Row{"zsh", ShellKind::Plain},
        Row{"fish", ShellKind::Plain},      Row{"ksh", ShellKind::Plain},
        Row{"mksh", ShellKind::Plain},      Row{"tcsh", ShellKind::Plain},
        Row{"csh", ShellKind::Plain},
    };
    for (const auto& row : kShells)
        if (row.key == key) return row.kind;
    return std::nullopt;
}

ShellCommand command_for(ShellKind kind, std::string program, const std::optional<fs::path>& data_dir) {
    switch (kind) {
    case ShellKind::PowerShell: return powershell_with_hook(std::move(program));
    case ShellKind::Bash: return git_bash_command(std::move(program), data_dir);
    case ShellKind::Plain: break;
    }
    // No arguments and no hook: the shell starts just as the user set it up.
    return ShellCommand{std::move(program), {}, false};
}

bool is_executable_file(const char* path) {
    struct stat st {};
    // stat follows links, so a link to a shell counts. The regular-file test is needed because
    // folders carry the execute bit too and would pass access() alone.
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && ::access(path, X_OK) == 0;
}

// %NAME% references as Windows Terminal writes them; unknown names stay as written.
std::string expand_percent_references(std::string_view s) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t open = s.find('%', pos);
        // With no opening or no closing sign the rest is copied as it is, so "50% off" comes out
        // unchanged.
        std::size_t close = open == std::string_view::npos ? open : s.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.append(s.substr(pos));
            return out;
        }
        out.append(s.substr(pos, open - pos));
        std::string name(s.substr(open + 1, close - open - 1));
        // "%%" has an empty name and stays "%%". A value that is not valid UTF-8 is treated like
        // an unknown name, and an inserted value is not searched for further references.
        const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
        if (value != nullptr && base::valid_utf8(value)) out.append(value);
        else out.append(s.substr(open, close - open + 1));
        // Continues past the closing sign, so it can't open the next reference: in "%A%B%" only
        // "A" is looked up, and "B%" is copied.
        pos = close + 1;
    }
}

std::string_view program_token(std::string_view s) {
    // A quoted program may hold spaces: "C:\Program Files\x.exe" -i gives the part between the
    // quotes. If the closing quote is missing, everything after the first one is the token. The
    // result points into the caller's text.
    if (s.starts_with('"')) {
        s.remove_prefix(1);
        return s.substr(0, s.find('"'));
    }
    std::size_t end = 0;
    while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
    return s.substr(0, end);
}

// Lowered, either separator, last component, every trailing ".exe" removed.
std::string program_key(std::string_view token) {
    std::string key = text::ascii_lower(token);
    for (char& c : key)
        if (c == '/') c = '\\';
    if (auto slash = key.rfind('\\'); slash != std::string::npos) key.erase(0, slash + 1);
    while (key.ends_with(".exe")) key.resize(key.size() - 4);
    return key;
}

std::optional<ShellCommand> profile_to_command(const json& profile, const std::optional<fs::path>& data_dir) {
    // A command line of its own settles the matter, even when it gives no shell: the fragments and
    // the source are then not asked.
    if (auto commandline = text_member(profile, "commandline")) return shell_from_commandline(*commandline, data_dir);
    std::string_view guid = text_member(profile, "guid").value_or("");
    // A profile without a command line may take it from the fragment with the same guid. The first
    // match decides; if that one has no command line either, the search stops and the source is
    // tried.
    for (const auto& fragment : fragment_profiles()) {
        auto fragment_guid = text_member(fragment, "guid");
        if (!fragment_guid || !text::equal_ignoring_ascii_case(*fragment_guid, guid)) continue;
        if (auto commandline = text_member(fragment, "commandline"))
            return shell_from_commandline(*commandline, data_dir);
        break;
    }
    auto source = text_member(profile, "source");
    // An absent source is an empty optional, which equals neither text. The comparison respects
    // case, unlike those of guids and names.
    if (source == "Git") {
        if (auto bash = find_git_bash()) return git_bash_command(*bash, data_dir);
        return std::nullopt;
    }
    if (source == "Windows.Terminal.PowershellCore") return powershell_command();
    return std::nullopt;
}

std::optional<ShellCommand> profile_named(std::string_view name, const std::optional<fs::path>& data_dir) {
    auto settings = terminal_settings();
    if (!settings) return std::nullopt;
    for (const auto& profile : profiles_of(*settings)) {
        auto profile_name = text_member(profile, "name");
        // The first profile of that name decides, even when its command can't run here; a later
        // one with the same name is not tried.
        if (profile_name && text::equal_ignoring_ascii_case(*profile_name, name))
            return profile_to_command(profile, data_dir);
    }
    return std::nullopt;
}

std::optional<ShellCommand> terminal_default_profile(const std::optional<fs::path>& data_dir) {
    auto settings = terminal_settings();
    if (!settings) return std::nullopt;
    // A view into settings, which therefore has to live until the loop is done.
    auto wanted = text_member(*settings, "defaultProfile");
    if (!wanted) return std::nullopt;
    for (const auto& profile : profiles_of(*settings)) {
        if (!profile.is_object()) continue;
        auto guid = text_member(profile, "guid");
        auto name = text_member(profile, "name");
        // The default may be given as a guid or as a name, so either match will do.
        if ((guid && text::equal_ignoring_ascii_case(*guid, *wanted)) ||
            (name && text::equal_ignoring_ascii_case(*name, *wanted)))
            return profile_to_command(profile, data_dir);
    }
    return std::nullopt;
}

} // namespace

void set_shell_override(std::string_view value) {
    // Trimmed before the lock is taken, to hold it only for the move. Blank text becomes empty,
    // which resolve_shell reads as no override.
    std::string trimmed(base::trim(value));
    std::unique_lock lock(g_override_lock);
    g_override = std::move(trimmed);
}

std::string shell_override() {
    std::shared_lock lock(g_override_lock);
    // Returns a copy, so the caller can use the text after the lock is gone.
    return g_override;
}

std::optional<std::string> find_on_path(std::string_view file_name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        std::size_t colon = rest.find(':');
        // In the last entry colon is npos and substr takes all that is left. "/usr/bin::/bin"
        // gives "/usr/bin", an empty entry that is skipped, and "/bin".
        std::string_view folder = rest.substr(0, colon);
        // An empty entry would mean the current folder; a shell is never taken from there.
        if (!folder.empty()) {
            std::string candidate = (fs::path(folder) / file_name).string();
            if (is_executable_file(candidate.c_str())) return text::to_valid_utf8(candidate);
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

std::optional<std::string> resolve_program(std::string_view token, std::string_view key) {
    // With a separator the path is used as written, and PATH is not searched when it fails. A bare
    // "Bash.exe" is looked up by its key, "bash".
    if (token.find('/') != std::string_view::npos || token.find('\\') != std::string_view::npos) {
        std::string path(token);
        if (is_executable_file(path.c_str())) return path;
        return std::nullopt;
    }
    return find_on_path(key);
}

std::optional<ShellCommand> powershell_command() {
    if (auto pwsh = find_on_path("pwsh")) return powershell_with_hook(*pwsh);
    return std::nullopt;
}

std::optional<std::string> find_git_bash() {
    if (auto bash = find_on_path("bash")) return bash;
    if (is_executable_file("/bin/bash")) return std::string("/bin/bash");
    return std::nullopt;
}

std::optional<ShellCommand> shell_from_commandline(std::string_view commandline,
                                                   const std::optional<fs::path>& data_dir) {
    // References are expanded before the split, so a value with a space in it ends an unquoted
    // token there. token points into expanded, which must stay alive and unchanged below.
    std::string expanded = expand_percent_references(base::trim(commandline));
    std::string_view token = program_token(expanded);
    if (token.empty()) return std::nullopt;
    std::string key = program_key(token);
    auto kind = shell_kind(key);
    // Unknown programs are turned away before the disk is searched, even if they exist and could
    // run.
    if (!kind) return std::nullopt;
    if (key == "bash" || key == "sh") {
        // WSL's launcher, not a shell that runs here.
        std::string normalised = text::ascii_lower(token);
        for (char& c : normalised)
            if (c == '/') c = '\\';
        // The separators on both sides make this match a whole folder name, in any case and with
        // either slash.
        if (normalised.find("\\system32\\") != std::string::npos) return std::nullopt;
    }
    auto program = resolve_program(token, key);
    if (!program) return std::nullopt;
    // Only the program is taken from the command line; what followed it is dropped, and
    // command_for decides the arguments.
    return command_for(*kind, std::move(*program), data_dir);
}

ShellCommand default_shell(const std::optional<fs::path>& data_dir) {
    std::vector<std::string> candidates;
    if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0') candidates.emplace_back(shell);
    // Candidates stand in order of preference: $SHELL can differ from the login shell, and the two
    // fixed paths serve when neither can be executed.
    if (auto login = login_shell()) candidates.push_back(std::move(*login));
    candidates.emplace_back("/bin/bash");
    candidates.emplace_back("/bin/sh");
    for (auto& candidate : candidates) {
        if (!is_executable_file(candidate.c_str())) continue;
        // The user chose this shell, so one tallowin has no hook for still runs, as it is.
        auto kind = shell_kind(program_key(candidate)).value_or(ShellKind::Plain);
        return command_for(kind, std::move(candidate), data_dir);
    }
    // Reached when no candidate passed the test. The path is given unchecked, because this
    // function has to return a command.
    return ShellCommand{"/bin/sh", {}, false};
}

ShellCommand resolve_shell() { return resolve_shell(paths::data_dir()); }

ShellCommand resolve_shell(const std::optional<fs::path>& data_dir) {
    std::string override_text = shell_override();
    // An override skips the terminal's default profile for good: if it can't be run, default_shell
    // is next.
    if (override_text.empty()) {
        if (auto command = terminal_default_profile(data_dir)) return *std::move(command);
        return default_shell(data_dir);
    }
    std::string key = text::ascii_lower(override_text);
    std::optional<ShellCommand> chosen;
    // These fixed names come before the profiles, so a profile called "bash" can't be picked by
    // that name. If the program is not found, no profile is tried in its place.
    if (key == "pwsh" || key == "powershell") {
        chosen = powershell_command();
    } else if (key == "bash" || key == "git bash" || key == "git-bash") {
        if (auto bash = find_git_bash()) chosen = git_bash_command(*bash, data_dir);
    } else {
        // A profile name goes first because it may contain spaces or look like a program: "zsh"
        // means the profile of that name if there is one, and otherwise the program.
        chosen = profile_named(override_text, data_dir);
        if (!chosen) chosen = shell_from_commandline(override_text, data_dir);
    }
    if (chosen) return *std::move(chosen);
    ShellCommand fallback = default_shell(data_dir);
    base::log::warn("tallowin::platform", "platform :: [app] shell = {} is not a shell tallowin can run; using {}",
                    text::debug_quoted(override_text), fallback.program);
    return fallback;
}

} // namespace tallowin::platform
