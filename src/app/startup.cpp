// The window's options from the defaults and the saved geometry; the run loop.

#include "app/startup.hpp"
#include "app/log_targets.hpp"

#include "ui/assets.hpp"
#include "base/log.hpp"
#include "base/toml.hpp"
#include "config.hpp"
#include "session/file.hpp"
#include "theme.hpp"

#include <fmt/format.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

namespace tallowin::app {
namespace {


// Truncation toward zero; not-a-number gives 0, beyond the range saturates.
int to_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<float>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<float>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

} // namespace

ScreenRect title_strip(Vec2f pos, float width, std::optional<float> pixels_per_point) {
    const float s = pixels_per_point.value_or(1.0f);
    const float x = pos.x, y = pos.y;
    return {to_i32((x + 48) * s), to_i32(y * s), to_i32(std::max(x + width - 48, x + 96) * s),
            to_i32((y + 40) * s)};
}

void apply_saved_geometry(WindowOptions& options, const WindowGeometry& saved,
                          const std::function<bool(const ScreenRect&)>& on_a_display) {
    options.inner_size = saved.size;
    options.position.reset();
    if (saved.pos && on_a_display(title_strip(*saved.pos, saved.size.x, saved.pixels_per_point)))
        options.position = saved.pos;
    options.maximized = saved.maximized;
    options.fullscreen = saved.fullscreen;
    const std::string at = options.position
                               ? fmt::format("Some([{:.1f} {:.1f}])", options.position->x, options.position->y)
                               : std::string("None");
    base::log::info(kRootLog, "window :: restoring {}x{} at {}{}{}", std::lround(saved.size.x),
                    std::lround(saved.size.y), at, saved.maximized ? ", maximized" : "",
                    saved.fullscreen ? ", fullscreen" : "");
}

base::Result<Image> decode_icon() {
    const auto bytes = assets::icon_png();
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return base::fail(png.message);
    png.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), 0, nullptr)) {
        std::string why = png.message;
        png_image_free(&png);
        return base::fail(why);
    }
    return image;
}

namespace {
std::mutex g_kestrin_mutex;
std::optional<std::filesystem::path> g_kestrin_folder;  // --kestrin until App takes it

// The `theme` key of config.toml, read here only: a missing or broken file, or
// a value that is not a string, counts as no value and is not reported.
std::optional<std::string> config_theme() {
    auto table = config::read_document(config::file_path());
    if (!table) return std::nullopt;
    if (auto value = (*table)["theme"].value<std::string>()) return *value;
    return std::nullopt;
}
} // namespace

void set_cli_kestrin_folder(std::filesystem::path folder) {
    const std::lock_guard lock(g_kestrin_mutex);
    g_kestrin_folder = std::move(folder);
}

std::optional<std::filesystem::path> take_cli_kestrin_folder() {
    const std::lock_guard lock(g_kestrin_mutex);
    return std::exchange(g_kestrin_folder, std::nullopt);
}

std::string startup_theme_name(const std::optional<std::string>& theme_flag) {
    if (theme_flag) return *theme_flag;
    if (auto env = config::env_override("THEME")) return *env;
    if (auto configured = config_theme()) return *configured;
    return std::string(theme::kDefaultTheme);
}

void install_startup_theme(const std::optional<std::string>& theme_flag) {
    if (theme::has_current()) return;
    theme::init(startup_theme_name(theme_flag));
}

bool snapshot_mode() {
    const char* value = std::getenv("TALLOWIN_SNAPSHOT");
    return value && *value;
}

namespace {
std::optional<WindowGeometry> saved_geometry(const std::optional<std::filesystem::path>& config_dir) {
    const auto saved = session::load_window(config_dir);
    if (!saved) return std::nullopt;
    WindowGeometry g;
    g.size = {saved->size[0], saved->size[1]};
    if (saved->pos) g.pos = Vec2f{(*saved->pos)[0], (*saved->pos)[1]};
    g.pixels_per_point = saved->pixels_per_point;
    g.maximized = saved->maximized;
    g.fullscreen = saved->fullscreen;
    return g;
}
} // namespace

WindowOptions startup_window_options(const std::optional<std::filesystem::path>& config_dir,
                                     const std::function<bool(const ScreenRect&)>& on_a_display) {
    WindowOptions options;
    options.title = "tallowin";
    options.inner_size = {1100, 720};
    options.min_inner_size = {400, 240};
    if (const auto saved = saved_geometry(config_dir))
        apply_saved_geometry(options, *saved, [&on_a_display](const ScreenRect& strip) {
            if (on_a_display) return on_a_display(strip);
            return rect_on_any_display(strip.left, strip.top, strip.right, strip.bottom);
        });
    options.active = !snapshot_mode();
    if (auto icon = decode_icon())
        options.icon = std::move(*icon);
    else
        base::log::warn(kRootLog, "window icon: could not decode assets/icon-256.png: {}", icon.error().message);
    return options;
}

} // namespace tallowin::app
