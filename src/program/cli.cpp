/*
 * Answers the flags that need no window and picks out the values the start-up sequence needs.
 * answer_flags() comes first in the flow: it gives a status with text for either output stream, or
 * none, in which case start_options() supplies the theme and kestrin values. The help text is put
 * together with tabs between its columns, has its shortcut glyphs replaced, and is lined up last.
 */
#include "cli.hpp"

#include "jit_check.hpp"
#include "keys.hpp"
#include "paths.hpp"
#include "theme.hpp"
#include "version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ranges>

namespace tallowin::cli {
namespace {

// Lines at the left margin have a meaning to aligned_rows: each starts a new section with its own
// column width. The names in braces must match the fmt::arg names in help_text, as a mismatch
// shows up only at run time.
constexpr std::string_view kHelpTemplate = R"(tallowin {version} — power-efficient terminal built for agents

USAGE:
{usage}

KEYS (inside the app):
{palette}

{keys}

DROP a file on the window to open it — images & markdown render in a
viewer tab, folders open a shell there, anything else opens in your
editor ([app].editor, $EDITOR, then {editor}).)";

// What is typed and what it does, a tab between them until the rows are lined up.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kUsage{{
    {"tallowin", "launch the GUI"},
    {"tallowin --theme <name>", "start with the named theme (or set TALLOWIN_THEME=<name>)"},
    {"tallowin --themes", "list bundled themes"},
    {"tallowin --kestrin <folder>", "open the kestrin in that folder in a tile; saving a new build swaps it in"},
    {"tallowin --version", "print version"},
    {"tallowin --help", "this message"},
}};

// Compares whole arguments at any position, so "--helpful" does not count as "--help".
bool has(std::span<const std::string> args, std::initializer_list<std::string_view> flags) {
    return std::ranges::any_of(args, [&](const std::string& a) {
        return std::ranges::find(flags, std::string_view(a)) != flags.end();
    });
}

} // namespace

// The program path stays at index 0, which parse_flag_value relies on when it starts at 1.
std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> parse_flag_value(std::span<const std::string> args, std::string_view flag) {
    if (args.size() < 2) return std::nullopt;
    const std::string prefix = std::string(flag) + "=";
    for (std::size_t i = 1; i < args.size(); ++i) {
        // The next argument is taken as the value whatever it looks like, even if it starts with
        // dashes.
        if (args[i] == flag) {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
        // "--theme=" gives an empty string, which is not the same as none. "--themes" matches
        // neither form of "--theme", since the prefix includes the equals sign.
        if (args[i].starts_with(prefix)) return args[i].substr(prefix.size());
    }
    return std::nullopt;
}

namespace {

// Characters, not bytes: the chords hold arrows and key symbols.
std::size_t columns_of(std::string_view text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). "⌘K" is four bytes, E2 8C
    // 98 4B, and gives 2.
    return static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (c & 0xC0) != 0x80; }));
}

// The usage and keys rows hold a tab between what is typed and what it
// does; the rows of each section (from one line at the left margin to the
// next) are lined up once the chords are written as this platform writes them.
std::string aligned_rows(std::string_view text) {
    // Works in two passes, because a row's padding depends on rows further down: first the widest
    // chord of each section, then the output.
    std::vector<std::string_view> rows;
    for (auto line : text | std::views::split('\n')) rows.emplace_back(line.begin(), line.end());
    std::vector<std::size_t> widest(rows.size(), 0);
    // Empty and indented rows carry a section on, so the palette's row and the key rows share one
    // width despite the blank line between them. Starting `end` at start + 1 makes sure the loop
    // moves forward.
    for (std::size_t start = 0; start < rows.size();) {
        std::size_t end = start + 1;
        while (end < rows.size() && (rows[end].empty() || rows[end].front() == ' ')) ++end;
        std::size_t w = 0;
        for (std::size_t i = start; i < end; ++i)
            if (const auto tab = rows[i].find('\t'); tab != std::string_view::npos)
                w = std::max(w, columns_of(rows[i].substr(0, tab)));
        std::fill(widest.begin() + static_cast<std::ptrdiff_t>(start), widest.begin() + static_cast<std::ptrdiff_t>(end), w);
        start = end;
    }
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += '\n';
        const auto tab = rows[i].find('\t');
        if (tab == std::string_view::npos) {
            out += rows[i];
            continue;
        }
        const std::string_view chord = rows[i].substr(0, tab);
        out += chord;
        // `widest` is at least the chord's own width, so the unsigned subtraction cannot wrap. In
        // the usage section the widest entry, the --kestrin one, takes 29 columns with its indent;
        // "  tallowin" takes 10 and gets 29 + 2 - 10 = 21 spaces.
        out.append(widest[i] + 2 - columns_of(chord), ' ');
        out += rows[i].substr(tab + 1);
    }
    return out;
}

} // namespace

std::string help_text(std::span<const KeyRow> keys) {
    std::string usage;
    for (const auto& [typed, does] : kUsage) usage += fmt::format("{}  {}\t{}", usage.empty() ? "" : "\n", typed, does);
    std::string rows;
    for (const KeyRow& row : keys) {
        if (!rows.empty()) rows += '\n';
        // A heading has no tab, so it is copied unpadded, and its indent keeps it from starting a
        // new section.
        rows += row.keys.empty() ? fmt::format("  {}:", row.what) : fmt::format("    {}\t{}", row.keys, row.what);
    }
    // A brace in a row is the row's own text, not a field of the template.
    std::string text = fmt::format(fmt::runtime(kHelpTemplate), fmt::arg("version", kVersion),
                                   fmt::arg("editor", kFallbackEditor), fmt::arg("usage", usage),
                                   fmt::arg("palette", "  ⌘K\tcommand palette (full action list + help)"),
                                   fmt::arg("keys", rows));
    // Alignment has to come after the replacement: a key word is wider than the glyph it stands in
    // for, and columns measured earlier would be off.
    return aligned_rows(keys::display_shortcut(text).view());
}

std::string theme_list(const std::optional<std::filesystem::path>& config_dir) {
    std::string folder = config_dir ? config_dir->string() : "~/.config/tallowin";
    std::string out = "bundled themes:\n";
    for (auto name : theme::kBuiltinNames) out += fmt::format("  \u00B7 {}\n", name);
    out += fmt::format("\ndrop your own at: {}/themes/<name>.toml\n", folder);
    out += fmt::format("then `tallowin --theme <name>` or set `theme = \"<name>\"` in {}/config.toml\n", folder);
    return out;
}

// The order of the tests decides when several flags are given: "--help --version" prints the
// version. A failed JIT check is the one answer with status 1 and text for standard error.
std::optional<Answer> answer_flags(std::span<const std::string> args, std::span<const KeyRow> keys) {
    if (has(args, {"--check-jit"})) {
        if (auto failure = run_jit_check()) return Answer{1, {}, fmt::format("jit check failed: {}\n", *failure)};
        return Answer{0, "jit ok\n", {}};
    }
    if (has(args, {"-V", "--version"})) return Answer{0, fmt::format("tallowin {}\n", kVersion), {}};
    if (has(args, {"-h", "--help"})) return Answer{0, help_text(keys) + "\n", {}};
    if (has(args, {"--themes"})) return Answer{0, theme_list(paths::config_dir()), {}};
    return std::nullopt;
}

StartOptions start_options(std::span<const std::string> args) {
    // Filled by position, so the order must follow the fields of StartOptions; both are optional
    // strings, and the compiler would not notice a swap.
    return {parse_flag_value(args, "--theme"), parse_flag_value(args, "--kestrin")};
}

} // namespace tallowin::cli
