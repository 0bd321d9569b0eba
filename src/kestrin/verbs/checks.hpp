#pragma once
// The checks a request of an acting verb passes before the user is asked:
// small JSON object details, arguments of the right kind, and no text that
// could hide what it says, press Enter in a shell or leave a folder. A failed
// check is a refusal: one plain sentence for the kestrin's author.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tallowin::kestrin_verbs {

inline constexpr std::size_t kMaxDetailsBytes = 262'144;
inline constexpr std::size_t kMaxTypedChars = 1000;
inline constexpr std::size_t kMaxClipboardChars = 16'384;
inline constexpr std::size_t kMaxFolderChars = 4096;

struct ShellOpen {
    std::optional<std::filesystem::path> cwd; // absolute; not known to exist
    std::optional<std::string> command;       // typed, never entered
    friend bool operator==(const ShellOpen&, const ShellOpen&) = default;
};
struct ShellType {
    std::string text;
    friend bool operator==(const ShellType&, const ShellType&) = default;
};
struct ClipboardWrite {
    std::string text; // line ends are "\n"
    friend bool operator==(const ClipboardWrite&, const ClipboardWrite&) = default;
};
struct TileFocus {
    std::uint64_t id = 0;
    friend bool operator==(const TileFocus&, const TileFocus&) = default;
};
using HostRequest = std::variant<ShellOpen, ShellType, ClipboardWrite, TileFocus>;

// The sentence that says why a request is refused.
using Refusal = std::string;
template <class T>
using Checked = std::expected<T, Refusal>;

// The help sentences for a missing argument.
namespace arg_help {
[[nodiscard]] std::string type_what();
[[nodiscard]] std::string clipboard_what();
[[nodiscard]] std::string which_tile();
[[nodiscard]] std::string no_home();
} // namespace arg_help

// `verb` without its surface: "shell.open", "shell.type", "clipboard.write"
// or "tile.focus".
[[nodiscard]] Checked<HostRequest> check_request(std::string_view verb, std::string_view details);

// Unchanged when it may be typed into a shell.
[[nodiscard]] Checked<std::string> check_typed_text(std::string_view text);
// With "\r\n" and "\r" made "\n".
[[nodiscard]] Checked<std::string> check_clipboard_text(std::string_view text);

using HomeLookup = std::optional<std::filesystem::path> (*)();
// The folder as an absolute path, "~" as the home folder `home` gives.
[[nodiscard]] Checked<std::filesystem::path> check_folder(std::string_view text, HomeLookup home = nullptr);

} // namespace tallowin::kestrin_verbs
