#pragma once
// The command line: the four flags answered without a window (--version/-V,
// --help/-h, --themes, --check-jit) and the values of --theme and --kestrin.
// Flags match exactly; anything else is ignored.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::cli {

// The editor tried last for a dropped file (the help text names it).
inline constexpr std::string_view kFallbackEditor = "xdg-open";

[[nodiscard]] std::vector<std::string> arguments(int argc, char** argv);

// "--flag value" or "--flag=value", the first match after the program path
// deciding; a flag given last has no value.
[[nodiscard]] std::optional<std::string> parse_flag_value(std::span<const std::string> args, std::string_view flag);

// A row of the help's keys: a chord and what it does, or a heading (no chord).
struct KeyRow {
    std::string keys;
    std::string what;
};
// The help text with shortcut glyphs turned into key words (no final line
// feed); `keys` are the keys reference's rows, under the palette's own.
[[nodiscard]] std::string help_text(std::span<const KeyRow> keys);
// The --themes output; `config_dir` none prints "~/.config/tallowin".
[[nodiscard]] std::string theme_list(const std::optional<std::filesystem::path>& config_dir);

struct Answer {
    int status = 0;
    std::string out; // for standard output
    std::string err; // for standard error
};
// The answer to a command-line-only flag, or none when the window should start.
[[nodiscard]] std::optional<Answer> answer_flags(std::span<const std::string> args, std::span<const KeyRow> keys);

// What the start-up sequence takes from the command line.
struct StartOptions {
    std::optional<std::string> theme;
    std::optional<std::string> kestrin;
};
[[nodiscard]] StartOptions start_options(std::span<const std::string> args);

} // namespace tallowin::cli
