/*
 * Reads Windows Terminal's settings and fragment files, which are JSON with comments and trailing
 * commas, and picks profiles and text members out of them. Both kinds of file go through
 * read_jsonc_file, which strips the text to plain JSON and parses it without exceptions. A file
 * that is absent, unreadable or malformed counts as no file, and members of an unexpected type
 * count as absent, so callers need no error handling beyond an empty result.
 */
#include "platform/terminal_settings.hpp"

#include "base/files.hpp"
#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tallowin::platform {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Settings files are small; anything past this is not a settings file.
constexpr std::uintmax_t kMaxSettingsBytes = 16u << 20;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string drop_comments(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool in_string = false;
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (in_string) {
            out += c;
            // An escaped character is copied together with its backslash, so the quote in "a\"//b"
            // does not end the string and the slashes after it are kept.
            if (c == '\\' && i + 1 < s.size()) {
                out += s[i + 1];
                i += 2;
                continue;
            }
            if (c == '"') in_string = false;
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            std::size_t eol = s.find('\n', i);
            i = eol == std::string_view::npos ? s.size() : eol; // the newline itself is kept
            continue;
        }
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            std::size_t close = s.find("*/", i + 2);
            i = close == std::string_view::npos ? s.size() : close + 2;
            continue;
        }
        if (c == '"') in_string = true;
        out += c;
        ++i;
    }
    return out;
}

std::string drop_trailing_commas(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool in_string = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < s.size()) out += s[++i];
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == ',') {
            std::size_t j = i + 1;
            while (j < s.size() && is_json_space(s[j])) ++j;
            // Only a comma right before a closing bracket goes. In "[1,,]" the first one stays,
            // and the parser then refuses the text.
            if (j < s.size() && (s[j] == '}' || s[j] == ']')) continue;
        }
        if (c == '"') in_string = true;
        out += c;
    }
    return out;
}

std::optional<json> read_jsonc_file(const fs::path& path) {
    auto text = base::read_file(path, kMaxSettingsBytes);
    if (!text || !base::valid_utf8(*text)) return std::nullopt;
    return parse_jsonc(*text);
}

std::optional<fs::path> env_folder(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset; otherwise the paths built on it would be relative to the
    // current folder.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
}

// Folder listings in name order, so the first matching fragment is the same on every run.
std::vector<fs::path> sorted_entries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    // An error ends the loop without throwing: a missing folder gives an empty list, and a listing
    // that breaks off keeps what it had.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::ranges::sort(out);
    return out;
}

} // namespace

std::string strip_jsonc(std::string_view text) { return drop_trailing_commas(drop_comments(text)); }

std::optional<json> parse_jsonc(std::string_view text) {
    json value = json::parse(strip_jsonc(text), nullptr, /*allow_exceptions=*/false);
    // With exceptions off, a syntax error comes back as a discarded value, which must not reach
    // callers as if it were data.
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::vector<json> profiles_of(const json& root) {
    if (!root.is_object()) return {};
    auto it = root.find("profiles");
    if (it == root.end()) return {};
    const json* list = nullptr;
    // The profiles may be an array themselves or an object with the array under "list". Any other
    // shape gives an empty result.
    if (it->is_array()) {
        list = &*it;
    } else if (it->is_object()) {
        auto inner = it->find("list");
        if (inner != it->end() && inner->is_array()) list = &*inner;
    }
    if (list == nullptr) return {};
    // Copies the entries, so they stay valid after root is gone. They are not checked here and may
    // be something other than objects.
    return std::vector<json>(list->begin(), list->end());
}

std::optional<std::string_view> text_member(const json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    // The view points into object, which must outlive it and stay unchanged.
    return std::string_view(it->get_ref<const std::string&>());
}

std::optional<json> terminal_settings() {
    auto local = env_folder("LOCALAPPDATA");
    if (!local) return std::nullopt;
    const fs::path candidates[] = {
        *local / "Packages" / "Microsoft.WindowsTerminal_8wekyb3d8bbwe" / "LocalState" / "settings.json",
        *local / "Packages" / "Microsoft.WindowsTerminalPreview_8wekyb3d8bbwe" / "LocalState" / "settings.json",
        *local / "Microsoft" / "Windows Terminal" / "settings.json",
    };
    // The first file that parses wins; a broken one is passed over in favour of the next, and the
    // files are never merged.
    for (const auto& path : candidates)
        if (auto parsed = read_jsonc_file(path)) return parsed;
    return std::nullopt;
}

std::vector<json> fragment_profiles() {
    std::vector<json> out;
    // The order matters: profile_to_command takes the first fragment with a matching guid, so
    // those under ProgramData go before the user's own.
    for (const char* variable : {"ProgramData", "LOCALAPPDATA"}) {
        auto base_folder = env_folder(variable);
        if (!base_folder) continue;
        for (const auto& sub : sorted_entries(*base_folder / "Microsoft" / "Windows Terminal" / "Fragments")) {
            std::error_code ec;
            // Fragment files are looked for exactly one folder down, so files lying directly in
            // Fragments are skipped.
            if (!fs::is_directory(sub, ec)) continue;
            for (const auto& file : sorted_entries(sub)) {
                auto parsed = read_jsonc_file(file);
                if (!parsed) continue;
                auto profiles = profiles_of(*parsed);
                out.insert(out.end(), std::make_move_iterator(profiles.begin()),
                           std::make_move_iterator(profiles.end()));
            }
        }
    }
    return out;
}

} // namespace tallowin::platform
