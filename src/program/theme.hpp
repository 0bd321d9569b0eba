#pragma once
// Colour themes: the TOML theme file format, the seven built-in themes, and
// the current theme every view paints with (a shared, never-changed record).

#include "base/error.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::theme {

// An opaque 8-bit RGBA colour.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    // The GUI toolkit's packed form (red in the low byte).
    [[nodiscard]] constexpr std::uint32_t packed() const {
        return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24;
    }
    friend bool operator==(const Color&, const Color&) = default;
};

struct Theme {
    std::string name;
    std::string description;
    struct {
        Color bg_deep, bg_panel, bg_bar, bg_modal;
    } surfaces;
    struct {
        Color fg_bright, fg_muted, fg_ghost;
    } text;
    struct {
        Color neon, magenta, cyan, purple, amber, danger;
    } accents;
    struct {
        Color idle, active;
    } borders;
    struct {
        Color fg, bg, cursor, selection_bg;
        std::array<Color, 16> palette; // black .. bright_white
    } terminal;
};

inline constexpr std::string_view kDefaultTheme = "obrix";
inline constexpr std::array<std::string_view, 7> kBuiltinNames{
    "obrix", "obrix-magenta", "obrix-amber", "obrix-phosphor", "obrix-ice", "neonwire", "midnight"};

// The built-in text of a name (exact, with case), or empty.
[[nodiscard]] std::string_view builtin_text(std::string_view name);

// Reads a whole theme file. Errors: the TOML reader's message, "missing field
// `borders`", or the first colour that fails in reading order.
[[nodiscard]] base::Result<Theme> parse(std::string_view text);
// "#4ddcdc", " ##4DDCDC ", "4ddcdc" → opaque colour; "color 'fff' must be
// #RRGGBB"; "invalid digit found in string".
[[nodiscard]] base::Result<Color> parse_color(std::string_view text);

// A user's <config>/themes/<name>.toml first, then the built-in of that name.
// A name that could leave the themes folder ("/", "\", "..") is never used as a
// path; only the built-in table is asked for it.
[[nodiscard]] base::Result<Theme> load(std::string_view name);
// The seven built-in names, then the user's theme files (sorted by bytes).
[[nodiscard]] std::vector<std::string> list();

// The current theme; installs "obrix" when none is. Never fails.
[[nodiscard]] std::shared_ptr<const Theme> current();
[[nodiscard]] bool has_current();
// Loads and installs `name`, then calls `reinstall_styles` (the GUI's text
// styles read the new current theme) and logs the switch. The current theme
// stays when loading fails.
[[nodiscard]] base::Result<void> apply(std::string_view name, const std::function<void()>& reinstall_styles = {});
// At start-up: `name`, or "obrix" with a warning when it does not load; keeps a
// theme that became current meanwhile.
void init(std::string_view name);

} // namespace tallowin::theme
