/*
 * Builds an environment that turns off git settings which start a program. safe_git_env begins
 * with a fixed list, then adds the settings that program_settings finds by asking git itself in
 * the folder, each with the value off_value picks for it. They are written as numbered key and
 * value variables under one count, the form in which git takes settings from its environment. When
 * the listing fails or finds nothing, the fixed list still applies.
 */
#include "plugins/util/safe_git.hpp"

#include "plugins/util/child.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace tallowin::plugins::util {
namespace {

// Always set: these need no name from the repository to be turned off.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kAlwaysOff{{
    {"core.fsmonitor", "false"},
    {"core.hooksPath", "/dev/null"},
    {"core.pager", "cat"},
    {"core.askPass", ""},
    {"credential.helper", ""},
    {"protocol.allow", "never"},
    {"log.showSignature", "false"},
    {"gpg.program", ""},
    {"gpg.openpgp.program", ""},
    {"gpg.x509.program", ""},
    {"gpg.ssh.program", ""},
    {"gpg.ssh.defaultKeyCommand", ""},
    // A submodule's own config is not listed here: git does not go into one.
    {"diff.ignoreSubmodules", "all"},
    {"status.submoduleSummary", "false"},
    {"submodule.recurse", "false"},
}};

// A setting's name cut at its first and last dot, because the middle may contain dots itself:
// "diff.a.b.textconv" gives "diff", "a.b" and "textconv". The views point into the text given to
// split.
struct SettingName {
    std::string_view section;
    std::string_view middle; // a driver's or a URL's name; empty for two-part names
    std::string_view key;
};

SettingName split(std::string_view setting) {
    const std::size_t first = setting.find('.');
    const std::size_t last = setting.rfind('.');
    if (first == std::string_view::npos) return {setting, {}, {}};
    if (first == last) return {setting.substr(0, first), {}, setting.substr(last + 1)};
    return {setting.substr(0, first), setting.substr(first + 1, last - first - 1), setting.substr(last + 1)};
}

// The value that turns a listed setting off.
std::string_view off_value(std::string_view setting) {
    const SettingName name = split(setting);
    // For a single command's pager, false means no paging, whereas core.pager needs a program and
    // gets cat.
    if (name.section == "pager") return "false";
    if (name.section == "core" && name.key == "fsmonitor") return "false";
    if (name.section == "core" && name.key == "hookspath") return "/dev/null";
    if (name.section == "core" && name.key == "pager") return "cat";
    return "";
}

} // namespace

// Compares exactly, so the section and key must be in the lower case that git lists:
// "core.hookspath" matches and "core.hooksPath" does not.
bool names_program(std::string_view setting) {
    const auto [section, middle, key] = split(setting);
    if (section == "core")
        return middle.empty() && (key == "fsmonitor" || key == "hookspath" || key == "pager" || key == "askpass" ||
                                  key == "sshcommand" || key == "gitproxy" || key == "editor");
    // The two forms have different keys: "diff.external" counts, and so does "diff.png.textconv",
    // but "diff.png.external" does not.
    if (section == "diff") return middle.empty() ? key == "external" : key == "command" || key == "textconv";
    if (section == "filter") return !middle.empty() && (key == "clean" || key == "smudge" || key == "process");
    if (section == "merge") return !middle.empty() && key == "driver";
    // The middle is not looked at, so "gpg.program" and "gpg.ssh.program" both count. The same
    // goes for a credential helper set for one URL.
    if (section == "gpg") return key == "program" || key == "defaultkeycommand";
    if (section == "credential") return key == "helper";
    if (section == "pager") return middle.empty() && !key.empty();
    return false;
}

std::vector<std::string> program_settings(const std::filesystem::path& folder, std::chrono::milliseconds limit) {
    std::vector<std::string> found;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return found;
    // Names end with a zero byte and values are left out, so a value with line breaks cannot pass
    // for another name.
    ChildCommand command{
        .program = "git",
        .args = {"config", "--null", "--name-only", "--list"},
        .working_dir = folder,
        .env = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}},
    };
    auto run = run_child(command, limit);
    if (!run || run->exit_code != 0) return found;
    std::string_view listed = run->stdout_bytes;
    while (!listed.empty()) {
        const std::size_t end = listed.find('\0');
        const std::string_view setting = listed.substr(0, end);
        // Git lists a setting once for each place that sets it; one entry is enough here.
        if (names_program(setting) && std::ranges::find(found, setting) == found.end())
            found.emplace_back(setting);
        // The last name may lack its zero byte. Without this break, end + 1 would wrap to 0 and
        // the loop would not advance.
        if (end == std::string_view::npos) break;
        listed.remove_prefix(end + 1);
    }
    return found;
}

GitEnvironment safe_git_env(const std::filesystem::path& folder, std::chrono::milliseconds limit) {
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& [name, value] : kAlwaysOff) settings.emplace_back(name, value);
    for (auto& setting : program_settings(folder, limit)) {
        // Read before the name is moved away. The value views a literal, so it outlives the move.
        const std::string_view value = off_value(setting);
        settings.emplace_back(std::move(setting), value);
    }
    // The count must match the pairs numbered from 0 below, since git stops with an error on a
    // missing one. With two settings found, the 15 fixed ones make it 17 and the last index 16.
    GitEnvironment env{{"GIT_TERMINAL_PROMPT", "0"},
                       {"GIT_OPTIONAL_LOCKS", "0"},
                       {"GIT_CONFIG_COUNT", std::to_string(settings.size())}};
    for (std::size_t i = 0; i < settings.size(); ++i) {
        env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), std::move(settings[i].first));
        env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), std::move(settings[i].second));
    }
    return env;
}

} // namespace tallowin::plugins::util
