#include "cli.hpp"

#include "jit_check.hpp"
#include "keys.hpp"
#include "paths.hpp"
#include "theme.hpp"
#include "version.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::cli {
namespace {

constexpr std::string_view kHelpTemplate = R"(tallowin {version} — power-efficient terminal built for agents

USAGE:
  tallowin                  launch the GUI
  tallowin --theme <name>   start with the named theme (or set TALLOWIN_THEME=<name>)
  tallowin --themes         list bundled themes
  tallowin --kestrin <folder> open the kestrin in that folder in a tile; saving a new build swaps it in
  tallowin --version        print version
  tallowin --help           this message

KEYS (inside the app):
  ⌘K command palette (full action list + help)

  every tab is a live tile in the deck — the arrows steer it:
    ⌘←→↑↓       move the keyboard to the neighboring tile
    ⌘ arrow ×2  double-tap: jump to that edge of the deck
    ⌘⌥ arrows   move the hot TILE (past an end makes a new row)
    ⌘⌥⇧ arrows  grow / shrink it
    ⌘↵          zoom it to the whole window, and back
    ⇧-drag      pick a tile up and move it
    ⌘-drag      resize it (or drag the gutter between two tiles)

  ⌘T new tab · ⌘W close · ⌘P switcher · ⌘1-9 jump to a tile
  ⌘J focus the command bar · ⌘⇧J show / hide it
  ⌘E your OBRIX Daemon's tile · ⌘⇧E talk to it
  ⌘⇧L next layout · ⌘⇧D re-deal the current one
  ⌘+/-/0 font zoom · double-click a tab title to rename

DROP a file on the window to open it — images & markdown render in a
viewer tab, folders open a shell there, anything else opens in your
editor ([app].editor, $EDITOR, then {editor}).)";

bool has(std::span<const std::string> args, std::initializer_list<std::string_view> flags) {
    return std::ranges::any_of(args, [&](const std::string& a) {
        return std::ranges::find(flags, std::string_view(a)) != flags.end();
    });
}

} // namespace

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<std::string> parse_flag_value(std::span<const std::string> args, std::string_view flag) {
    if (args.size() < 2) return std::nullopt;
    const std::string prefix = std::string(flag) + "=";
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == flag) {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
        if (args[i].starts_with(prefix)) return args[i].substr(prefix.size());
    }
    return std::nullopt;
}

std::string help_text() {
    std::string text = fmt::format(fmt::runtime(kHelpTemplate), fmt::arg("version", kVersion),
                                   fmt::arg("editor", kFallbackEditor));
    return keys::display_shortcut(text).str();
}

std::string theme_list(const std::optional<std::filesystem::path>& config_dir) {
    std::string folder = config_dir ? config_dir->string() : "~/.config/tallowin";
    std::string out = "bundled themes:\n";
    for (auto name : theme::kBuiltinNames) out += fmt::format("  \u00B7 {}\n", name);
    out += fmt::format("\ndrop your own at: {}/themes/<name>.toml\n", folder);
    out += fmt::format("then `tallowin --theme <name>` or set `theme = \"<name>\"` in {}/config.toml\n", folder);
    return out;
}

std::optional<Answer> answer_flags(std::span<const std::string> args) {
    if (has(args, {"--check-jit"})) {
        if (auto failure = run_jit_check()) return Answer{1, {}, fmt::format("jit check failed: {}\n", *failure)};
        return Answer{0, "jit ok\n", {}};
    }
    if (has(args, {"-V", "--version"})) return Answer{0, fmt::format("tallowin {}\n", kVersion), {}};
    if (has(args, {"-h", "--help"})) return Answer{0, help_text() + "\n", {}};
    if (has(args, {"--themes"})) return Answer{0, theme_list(paths::config_dir()), {}};
    return std::nullopt;
}

StartOptions start_options(std::span<const std::string> args) {
    return {parse_flag_value(args, "--theme"), parse_flag_value(args, "--kestrin")};
}

} // namespace tallowin::cli
