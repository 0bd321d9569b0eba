// "opening things": which program opens text files and which shell a new
// shell tile runs. The programs found on this computer are looked for once.

#include "views/settings/settings_window.hpp"

#include "platform/helpers.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace tallowin::settingsview {
namespace {

// Blank or invalid UTF-8 values count as unset, and surrounding blanks are dropped: " vim " gives
// "vim". The result is a copy, not a view into the environment.
std::optional<std::string> non_blank_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !base::valid_utf8(value)) return std::nullopt;
    const std::string_view trimmed = base::trim(value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace

// Read anew on each call. A blank EDITOR falls through, so EDITOR=" " with VISUAL="code" gives
// "code".
std::string automatic_editor() {
    if (auto editor = non_blank_env("EDITOR")) return *editor;
    if (auto visual = non_blank_env("VISUAL")) return *visual;
    return "xdg-open";
}

// The first entry stores an empty string, which stands for the automatic choice. With "emacs"
// stored and "code" and "vim" found, the face is "emacs" and the entries are the first one, code,
// vim and a marked emacs.
ProgramChoice program_choice(const std::string& stored, const std::string& first,
                             const std::vector<std::string>& found) {
    ProgramChoice out;
    const std::string trimmed(base::trim(stored));
    out.face = trimmed.empty() ? first : stored;
    out.entries.push_back({first, "", stored.empty()});
    for (const std::string& name : found) out.entries.push_back({name, name, stored == name});
    if (!trimmed.empty() && std::ranges::find(found, trimmed) == found.end())
        out.entries.push_back({trimmed, trimmed, stored == trimmed});
    return out;
}

// The search runs on the first call only, so a program installed later shows after a restart.
const std::vector<std::string>& detected_editors() {
    static std::once_flag once;
    static std::vector<std::string> found;
    std::call_once(once, [] {
        for (const char* name : {"code", "cursor", "zed", "nvim", "vim", "hx", "micro"})
            if (platform::which(name)) found.emplace_back(name);
    });
    return found;
}

const std::vector<std::string>& detected_shells() {
    static std::once_flag once;
    static std::vector<std::string> found;
    std::call_once(once, [] {
        for (const char* name : {"bash", "zsh", "fish"})
            if (platform::which(name)) found.emplace_back(name);
        // Added without looking, so this list is never empty.
        found.emplace_back("sh");
    });
    return found;
}

} // namespace tallowin::settingsview
