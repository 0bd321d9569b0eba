#pragma once
// The Daemon's portrait: a ZELN document, the mood animation it is playing
// and the timelines baked so far. One per view, used on the window thread
// only: the baked timelines sit in an unlocked cache that painting fills.

#include "daemon/face/painter.hpp"

#include "base/error.hpp"
#include "mosaikon/timeline.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::daemon {

// Larger avatar files are refused before they are read: reading and baking
// run on the window thread.
inline constexpr std::uintmax_t kMaxAvatarFileBytes = std::uintmax_t(1) << 20;

class Avatar {
  public:
    using Clock = std::chrono::steady_clock;

    // Nothing when the file cannot be read or built; the reason goes to the debug log.
    [[nodiscard]] static std::optional<Avatar> load_file(const std::filesystem::path& path);
    [[nodiscard]] static base::Result<Avatar> from_text(std::string_view text, Clock::time_point now = Clock::now());

    // Switches to the mood's animation; the same animation again does not restart it.
    void set_mood(std::string_view word, Clock::time_point now = Clock::now());

    // Paints the frame due at `now` into `rect` (points) and gives the time
    // until the frame on screen changes; nothing when it never changes by
    // itself or the animation cannot be baked.
    std::optional<std::chrono::milliseconds> play(face::Painter& painter, const face::PaintRect& rect,
                                                  Clock::time_point now = Clock::now()) const;

    [[nodiscard]] const mosaikon::ZelnDocument& document() const { return m_document; }
    [[nodiscard]] const std::string& current() const { return m_current; }
    [[nodiscard]] Clock::time_point started() const { return m_started; }
    [[nodiscard]] std::size_t baked_count() const { return m_baked.size(); }

    Avatar(Avatar&&) noexcept = default;
    Avatar& operator=(Avatar&&) noexcept = default;

  private:
    Avatar(mosaikon::ZelnDocument document, std::string current, Clock::time_point started);
    // The timeline of `current`, baked on first use; null when baking fails.
    [[nodiscard]] const mosaikon::BakedAnim* timeline() const;

    mosaikon::ZelnDocument m_document;
    std::string m_current;
    Clock::time_point m_started;
    mutable std::map<std::string, mosaikon::BakedAnim> m_baked;
    mutable bool m_painting = false;
};

namespace avatar_paint {

// Where a frame's cells go: the top left corner and the side of one cell, in points.
struct CellLayout {
    float x0 = 0, y0 = 0, cell = 0;
};
inline constexpr float kMinPixelsPerPoint = 0.25f;
[[nodiscard]] CellLayout layout(const face::PaintRect& rect, std::uint16_t width, std::uint16_t height,
                                float pixels_per_point);
// The outline colour: `ghost` at half strength.
[[nodiscard]] face::PremulColor halo_color(face::PremulColor ghost);
inline constexpr face::PremulColor kMissingColor = {255, 0, 220, 255};
// The halo squares, then one square per opaque pixel.
void paint_grid(face::Painter& painter, const face::PaintRect& rect, const mosaikon::Grid& grid,
                const mosaikon::Palette& palette, face::PremulColor halo);
// Milliseconds until the frame shown at `elapsed_ms` changes; nothing when it never will.
[[nodiscard]] std::optional<std::uint64_t> time_left(const mosaikon::BakedAnim& anim, std::uint64_t elapsed_ms);

} // namespace avatar_paint

} // namespace tallowin::daemon
