#pragma once
// The start-up sequence's window part: the options of the one native window
// from the defaults and the geometry saved by the previous run, the icon, and
// the run loop with the application factory.

#include "ui/window.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <optional>

namespace tallowin::app {

// The window record of the session file, already validated and clamped by
// the session reader.
struct WindowGeometry {
    Vec2f size;
    std::optional<Vec2f> pos;
    std::optional<float> pixels_per_point;
    bool maximized = false;
    bool fullscreen = false;
};

struct ScreenRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend constexpr bool operator==(ScreenRect, ScreenRect) = default;
};

// The window's title strip in screen pixels: the top 40 points, 48 points in
// from each side and at least 48 points wide.
[[nodiscard]] ScreenRect title_strip(Vec2f pos, float width, std::optional<float> pixels_per_point);

// Applies a saved geometry to the options; a position whose title strip lies on
// no display is dropped. Logs "window :: restoring WxH at …".
void apply_saved_geometry(WindowOptions& options, const WindowGeometry& saved,
                          const std::function<bool(const ScreenRect&)>& on_a_display);

// The program icon decoded from the PNG built into the program.
[[nodiscard]] base::Result<Image> decode_icon();

// The --kestrin folder, held from start-up until the application state takes it.
void set_cli_kestrin_folder(std::filesystem::path folder);
[[nodiscard]] std::optional<std::filesystem::path> take_cli_kestrin_folder();

// The start-up theme's name: --theme, else the THEME override, else the `theme`
// key of config.toml when it is a string, else "obrix".
[[nodiscard]] std::string startup_theme_name(const std::optional<std::string>& theme_flag);

// Makes the start-up theme current unless one already is.
void install_startup_theme(const std::optional<std::string>& theme_flag);

// Whether TALLOWIN_SNAPSHOT is set and not empty.
[[nodiscard]] bool snapshot_mode();

// The window options for this start: defaults, the geometry saved in the
// configuration folder's session.json (its position tested against the
// displays), snapshot mode and icon. `on_a_display` answers for the displays;
// without it the video system is asked.
[[nodiscard]] WindowOptions startup_window_options(const std::optional<std::filesystem::path>& config_dir,
                                                   const std::function<bool(const ScreenRect&)>& on_a_display = {});

} // namespace tallowin::app
