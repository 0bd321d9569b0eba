/*
 * Turns theme texts in TOML into Theme objects, finds them by name and holds the one current theme
 * of the process. A text passes through the TOML parser, then a JSON value mapped onto structs of
 * strings, then a table that converts each string to a colour. A user's file in the config folder
 * takes precedence over a built-in of the same name. The current theme is a shared handle to a
 * constant object behind a lock: switching swaps the handle, so holders of an old one keep a valid
 * theme.
 */
#include "theme.hpp"

#include "paths.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/toml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

namespace tallowin::theme {
namespace detail {
// Matched by index with kBuiltinNames: text i belongs to name i, so both arrays must keep the same
// order and length.
extern const std::array<std::string_view, 7> kBuiltinTexts; // generated from assets/themes
}

namespace {

namespace fs = std::filesystem;
namespace json = base::json;

// The file as written: colours as texts; only parse() turns them into colours.
struct SurfacesFile {
    std::string bg_deep, bg_panel, bg_bar, bg_modal;
};
struct TextFile {
    std::string fg_bright, fg_muted, fg_ghost;
};
struct AccentsFile {
    std::string neon, magenta, cyan, purple, amber, danger;
};
struct BordersFile {
    std::string idle, active;
};
// The file names its sixteen terminal colours; Theme keeps them as an indexed array, and parse()
// sets which name goes to which index.
struct TerminalPaletteFile {
    std::string black, red, green, yellow, blue, magenta, cyan, white;
    std::string bright_black, bright_red, bright_green, bright_yellow, bright_blue, bright_magenta, bright_cyan,
        bright_white;
};
struct TerminalFile {
    std::string fg, bg, cursor, selection_bg;
    TerminalPaletteFile palette;
};
// Mirrors the nesting of the file, one member for each TOML section.
struct ThemeFile {
    std::string name;
    std::string description;
    SurfacesFile surfaces;
    TextFile text;
    AccentsFile accents;
    BordersFile borders;
    TerminalFile terminal;
};

} // namespace
} // namespace tallowin::theme

namespace tt = tallowin::theme;
using base::json::field;

// Each Record ties the keys of one section to struct members. These specialisations must stand in
// a namespace enclosing base::json, so tallowin::theme is closed here and reopened later, and they
// must precede parse(), which uses them. A new colour needs the struct member, its field here and
// a row in parse()'s table.
template <>
struct base::json::Record<tt::SurfacesFile> {
    static constexpr std::string_view name = "SurfacesFile";
    static constexpr auto fields =
        std::tuple{field("bg_deep", &tt::SurfacesFile::bg_deep), field("bg_panel", &tt::SurfacesFile::bg_panel),
                   field("bg_bar", &tt::SurfacesFile::bg_bar), field("bg_modal", &tt::SurfacesFile::bg_modal)};
};
template <>
struct base::json::Record<tt::TextFile> {
    static constexpr std::string_view name = "TextFile";
    static constexpr auto fields =
        std::tuple{field("fg_bright", &tt::TextFile::fg_bright), field("fg_muted", &tt::TextFile::fg_muted),
                   field("fg_ghost", &tt::TextFile::fg_ghost)};
};
template <>
struct base::json::Record<tt::AccentsFile> {
    static constexpr std::string_view name = "AccentsFile";
    static constexpr auto fields =
        std::tuple{field("neon", &tt::AccentsFile::neon),     field("magenta", &tt::AccentsFile::magenta),
                   field("cyan", &tt::AccentsFile::cyan),     field("purple", &tt::AccentsFile::purple),
                   field("amber", &tt::AccentsFile::amber),   field("danger", &tt::AccentsFile::danger)};
};
template <>
struct base::json::Record<tt::BordersFile> {
    static constexpr std::string_view name = "BordersFile";
    static constexpr auto fields =
        std::tuple{field("idle", &tt::BordersFile::idle), field("active", &tt::BordersFile::active)};
};
template <>
struct base::json::Record<tt::TerminalPaletteFile> {
    using P = tt::TerminalPaletteFile;
    static constexpr std::string_view name = "TerminalPaletteFile";
    static constexpr auto fields = std::tuple{
        field("black", &P::black),
        field("red", &P::red),
        field("green", &P::green),
        field("yellow", &P::yellow),
        field("blue", &P::blue),
        field("magenta", &P::magenta),
        field("cyan", &P::cyan),
        field("white", &P::white),
        field("bright_black", &P::bright_black),
        field("bright_red", &P::bright_red),
        field("bright_green", &P::bright_green),
        field("bright_yellow", &P::bright_yellow),
        field("bright_blue", &P::bright_blue),
        field("bright_magenta", &P::bright_magenta),
        field("bright_cyan", &P::bright_cyan),
        field("bright_white", &P::bright_white),
    };
};
template <>
struct base::json::Record<tt::TerminalFile> {
    static constexpr std::string_view name = "TerminalFile";
    static constexpr auto fields =
        std::tuple{field("fg", &tt::TerminalFile::fg), field("bg", &tt::TerminalFile::bg),
                   field("cursor", &tt::TerminalFile::cursor), field("selection_bg", &tt::TerminalFile::selection_bg),
                   field("palette", &tt::TerminalFile::palette)};
};
// The description is marked json::Default and may be missing, which leaves it empty. A missing
// section or name makes the conversion fail with an error such as \"missing field `borders`\".
template <>
struct base::json::Record<tt::ThemeFile> {
    static constexpr std::string_view name = "ThemeFile";
    static constexpr auto fields = std::tuple{
        field("name", &tt::ThemeFile::name),
        field("description", &tt::ThemeFile::description, json::Default),
        field("surfaces", &tt::ThemeFile::surfaces),
        field("text", &tt::ThemeFile::text),
        field("accents", &tt::ThemeFile::accents),
        field("borders", &tt::ThemeFile::borders),
        field("terminal", &tt::ThemeFile::terminal),
    };
};

namespace tallowin::theme {
namespace {

constexpr std::string_view kLog = "tallowin::theme";

// The current-theme slot: readers take a reference under a shared lock; a
// switch replaces the handle and never edits a Theme.
struct Slot {
    // Guards the handle, not the Theme behind it, which is constant and can be read without a
    // lock.
    std::shared_mutex mutex;
    // Null until init(), apply() or current() first fills it; nothing here sets it back to null.
    std::shared_ptr<const Theme> theme;
};

// The local static is built on first use, and the language makes that safe between threads, so the
// slot also works when called during static initialisation.
Slot& slot() {
    static Slot s;
    return s;
}

// Goes straight to the built-in text, not through load(), so a user's own broken obrix.toml cannot
// defeat the fallback. With nothing left to fall back on, a failure here ends in a panic.
std::shared_ptr<const Theme> parse_builtin_default() {
    auto t = parse(builtin_text(kDefaultTheme));
    if (!t) base::panic("the built-in theme obrix does not parse: " + t.error().message);
    return std::make_shared<const Theme>(std::move(*t));
}

// A name that is one plain file-name stem: nothing that could leave the folder.
bool usable_as_file_name(std::string_view name) {
    // Accepts a.b but refuses ../escape, sub/zeta and also a..b, since two dots in a row are
    // refused anywhere. A backslash is refused on every platform, and a NUL because it would cut
    // the path short in a system call.
    return !name.empty() && name.find_first_of("/\\") == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The system's own words from a base::read_file error ("...`: Is a directory").
std::string system_text(const base::Error& e) {
    // Searches from the end because the path quoted earlier in the message may contain the same
    // marks. The marker is three characters long, hence the + 3; a message without it is returned
    // whole.
    auto at = e.message.rfind("`: ");
    return at == std::string::npos ? e.message : e.message.substr(at + 3);
}

} // namespace

// The match is exact and case-sensitive. An unknown name gives an empty view, which load() and
// list() take to mean that no such built-in exists.
std::string_view builtin_text(std::string_view name) {
    for (std::size_t i = 0; i < kBuiltinNames.size(); ++i)
        if (kBuiltinNames[i] == name) return detail::kBuiltinTexts[i];
    return {};
}

base::Result<Color> parse_color(std::string_view text) {
    // Trimming comes first, so that in \" #4DDCDC \" the # is at the front when the loop strips
    // it.
    text = base::trim(text);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // The size is in bytes, so three-digit forms and forms with an alpha part are refused here:
    // fff has 3 and 4ddcdcff has 8.
    if (text.size() != 6) return base::fail(fmt::format("color '{}' must be #RRGGBB", text));
    auto rgb = base::hex_rgb(text);
    if (!rgb) return base::fail("invalid digit found in string");
    // The file format has no alpha, so every parsed colour is opaque.
    return Color{(*rgb)[0], (*rgb)[1], (*rgb)[2], 255};
}

// Works in stages, each returning its own error: TOML syntax, then missing or mistyped fields,
// then colours. A caller gets a complete Theme or an error, not a half-filled one.
base::Result<Theme> parse(std::string_view text) {
    auto doc = base::toml::parse(text);
    if (!doc) return base::fail(doc.error().message);
    // Going through a JSON value lets the Record tables above do the field checks; keys they do
    // not name are ignored.
    auto file = json::from_value<ThemeFile>(base::toml::to_json(*doc));
    if (!file) return base::fail(file.error().message);

    Theme t;
    t.name = std::move(file->name);
    t.description = std::move(file->description);
    // Palette order is the usual terminal one: the eight normal colours at 0 to 7 and the bright
    // ones 8 higher, so red is 1 and bright_red is 9.
    const auto& p = file->terminal.palette;
    // Reading order decides which faulty colour is reported.
    const std::pair<const std::string*, Color*> colors[] = {
        {&file->surfaces.bg_deep, &t.surfaces.bg_deep},
        {&file->surfaces.bg_panel, &t.surfaces.bg_panel},
        {&file->surfaces.bg_bar, &t.surfaces.bg_bar},
        {&file->surfaces.bg_modal, &t.surfaces.bg_modal},
        {&file->text.fg_bright, &t.text.fg_bright},
        {&file->text.fg_muted, &t.text.fg_muted},
        {&file->text.fg_ghost, &t.text.fg_ghost},
        {&file->accents.neon, &t.accents.neon},
        {&file->accents.magenta, &t.accents.magenta},
        {&file->accents.cyan, &t.accents.cyan},
        {&file->accents.purple, &t.accents.purple},
        {&file->accents.amber, &t.accents.amber},
        {&file->accents.danger, &t.accents.danger},
        {&file->borders.idle, &t.borders.idle},
        {&file->borders.active, &t.borders.active},
        {&file->terminal.fg, &t.terminal.fg},
        {&file->terminal.bg, &t.terminal.bg},
        {&file->terminal.cursor, &t.terminal.cursor},
        {&file->terminal.selection_bg, &t.terminal.selection_bg},
        {&p.black, &t.terminal.palette[0]},
        {&p.red, &t.terminal.palette[1]},
        {&p.green, &t.terminal.palette[2]},
        {&p.yellow, &t.terminal.palette[3]},
        {&p.blue, &t.terminal.palette[4]},
        {&p.magenta, &t.terminal.palette[5]},
        {&p.cyan, &t.terminal.palette[6]},
        {&p.white, &t.terminal.palette[7]},
        {&p.bright_black, &t.terminal.palette[8]},
        {&p.bright_red, &t.terminal.palette[9]},
        {&p.bright_green, &t.terminal.palette[10]},
        {&p.bright_yellow, &t.terminal.palette[11]},
        {&p.bright_blue, &t.terminal.palette[12]},
        {&p.bright_magenta, &t.terminal.palette[13]},
        {&p.bright_cyan, &t.terminal.palette[14]},
        {&p.bright_white, &t.terminal.palette[15]},
    };
    // The first text that fails ends the function with its error, so a file with both bg_bar and
    // danger wrong reports bg_bar.
    for (const auto& [source, target] : colors) *target = TALLOWIN_TRY(parse_color(*source));
    return t;
}

// Tries the user's file, then the built-ins, then fails with the list of names that exist. It does
// not touch the current theme.
base::Result<Theme> load(std::string_view name) {
    // Without a config folder, or with a name unfit for a file, the built-ins are still tried, so
    // such a name ends as not found.
    if (auto dir = paths::config_dir(); dir && usable_as_file_name(name)) {
        fs::path file = *dir / "themes" / (std::string(name) + ".toml");
        // Read at once: a file that is there but cannot be read (a symlink
        // loop, no permission, too large) is reported, not taken as missing.
        auto text = base::read_file(file, base::toml::kMaxFileBytes);
        // Just the not-found code lets the search go on. If the user's obrix.toml exists but is
        // unreadable or malformed, its error is returned and the built-in obrix is not used in its
        // place.
        if (text || text.error().code != base::kNotFound) {
            if (!text) return base::fail(fmt::format("read {}: {}", file.string(), system_text(text.error())));
            if (!base::valid_utf8(*text))
                return base::fail(fmt::format("read {}: stream did not contain valid UTF-8", file.string()));
            return parse(*text);
        }
    }
    if (auto text = builtin_text(name); !text.empty()) return parse(text);
    std::string available;
    // Reads the folder again, so the message names the themes present at this moment.
    for (const auto& n : list()) {
        if (!available.empty()) available += ", ";
        available += n;
    }
    return base::fail(fmt::format("theme '{}' not found \u2014 available: {}", name, available));
}

// Goes by file names and opens none of the files, so a listed theme may still fail to load.
std::vector<std::string> list() {
    std::vector<std::string> names(kBuiltinNames.begin(), kBuiltinNames.end());
    auto dir = paths::config_dir();
    if (!dir) return names;
    std::error_code ec;
    // With an error code the constructor does not throw. A themes folder that is missing or cannot
    // be opened leaves just the built-ins.
    fs::directory_iterator it(*dir / "themes", ec);
    if (ec) return names;
    std::vector<std::string> user;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // An error partway through the folder ends the walk but keeps the names found so far.
        if (ec) break;
        const fs::path file_name = it->path().filename();
        // The comparison is case-sensitive, and a file called .toml has an empty extension, so
        // both x.TOML and .toml are passed over.
        if (file_name.extension() != ".toml") continue;
        // Removes the last extension alone: a.b.toml becomes a.b, which load() turns back into the
        // same file name.
        std::string stem = file_name.stem().string();
        if (stem.empty() || !base::valid_utf8(stem)) continue;
        // A user file that replaces a built-in is already listed under the built-in's name.
        if (!builtin_text(stem).empty() || std::ranges::find(user, stem) != user.end()) continue;
        user.push_back(std::move(stem));
    }
    // Folder order is unspecified; sorting by bytes gives a stable result, with capitals before
    // small letters.
    std::ranges::sort(user);
    names.insert(names.end(), user.begin(), user.end());
    return names;
}

// Hands out a handle and falls back to the built-in default if none was set, so the result is not
// null.
std::shared_ptr<const Theme> current() {
    auto& s = slot();
    {
        std::shared_lock lock(s.mutex);
        // The usual path: readers share the lock, and the handle is copied before the lock is
        // released.
        if (s.theme) return s.theme;
    }
    std::unique_lock lock(s.mutex);
    // A shared lock cannot be upgraded, so it was dropped and an exclusive one taken. Another
    // thread may have filled the slot in between, hence the second test.
    if (!s.theme) s.theme = parse_builtin_default();
    return s.theme;
}

// Unlike current(), this leaves an empty slot empty.
bool has_current() {
    auto& s = slot();
    std::shared_lock lock(s.mutex);
    return s.theme != nullptr;
}

base::Result<void> apply(std::string_view name, const std::function<void()>& reinstall_styles) {
    // The file is read and parsed before the lock is taken, so readers do not wait on the disk,
    // and a failure leaves the current theme as it was.
    auto loaded = load(name);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    auto theme = std::make_shared<const Theme>(std::move(*loaded));
    {
        auto& s = slot();
        std::unique_lock lock(s.mutex);
        s.theme = theme;
    }
    // Runs after the lock is released, because a callback that calls current() would otherwise
    // block on the lock its own thread holds. An empty function is skipped.
    if (reinstall_styles) reinstall_styles();
    // Uses the local handle, so the name is right even if another thread has switched again
    // meanwhile.
    base::log::info(kLog, "theme :: switched to {}", theme->name);
    return {};
}

// Cannot fail towards its caller: a theme that does not load becomes a warning and the built-in
// default.
void init(std::string_view name) {
    std::shared_ptr<const Theme> theme;
    if (auto loaded = load(name)) {
        theme = std::make_shared<const Theme>(std::move(*loaded));
    } else {
        base::log::warn(kLog, "theme load failed ({}); falling back to {}", loaded.error().message, kDefaultTheme);
        theme = parse_builtin_default();
    }
    base::log::info(kLog, "theme :: {} \u2014 {}", theme->name,
                    theme->description.empty() ? std::string("(no description)") : theme->description);
    auto& s = slot();
    std::unique_lock lock(s.mutex);
    // The first theme set wins: after apply(\"neonwire\"), init(\"midnight\") leaves neonwire in
    // place. The test and the store share one exclusive lock, so a concurrent apply() is not
    // overwritten.
    if (!s.theme) s.theme = std::move(theme);
}

} // namespace tallowin::theme
