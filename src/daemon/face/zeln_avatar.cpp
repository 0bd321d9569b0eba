/*
 * Loads a ZELN document as an animated avatar and paints the frame that is due at a given time.
 * Text goes from load_file to from_text, which parses it, re-times synthesized anims and bakes the
 * starting one, so a document whose default anim cannot be built is refused at once. After that
 * set_mood switches the current anim and its start time, and play picks the frame from the time
 * passed since. Baked timelines are kept by anim name and made on first use. The avatar_paint
 * functions keep no state and work from their arguments.
 */
#include "daemon/face/zeln_avatar.hpp"

#include "daemon/face/zeln_anims.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "mosaikon/llm/forge/draw_pass.hpp"
#include "mosaikon/reply.hpp"
#include "theme.hpp"

#include <algorithm>
#include <cmath>

namespace tallowin::daemon {

namespace {

constexpr std::string_view kZelnAvatarLog = "tallowin::daemon::zeln_avatar";
constexpr std::size_t kMaxListedNotes = 20;

const mosaikon::Anim* find_anim(const mosaikon::ZelnDocument& document, std::string_view name) {
    for (const auto& a : document.anims)
        if (a.name == name) return &a;
    return nullptr;
}

face::PremulColor premultiplied(theme::Color c) {
    // Adding 127 before the division rounds to the nearest value instead of down: 201 at alpha 128
    // is 25728 / 255 = 100.9 and gives 101.
    auto mul = [&](std::uint8_t v) { return static_cast<std::uint8_t>((unsigned{v} * c.a + 127) / 255); };
    return {mul(c.r), mul(c.g), mul(c.b), c.a};
}

// Comparing neighbours is enough, since equality carries along the chain. Durations are ignored,
// and a single frame or none counts as alike.
bool all_frames_alike(const mosaikon::BakedAnim& anim) {
    for (std::size_t i = 0; i + 1 < anim.frames.size(); ++i)
        if (!(anim.frames[i].grid == anim.frames[i + 1].grid)) return false;
    return true;
}

// Painting fills the cache through a shared reference; painting from inside
// painting would hand out a second borrow of it.
class PaintingBorrow {
  public:
    explicit PaintingBorrow(bool& flag) : m_flag(flag) {
        if (m_flag) base::panic("zeln_avatar: an avatar was painted from inside its own painting");
        m_flag = true;
    }
    // Runs however play ends, early returns included, so the next painting finds the flag clear.
    ~PaintingBorrow() { m_flag = false; }
    PaintingBorrow(const PaintingBorrow&) = delete;
    PaintingBorrow& operator=(const PaintingBorrow&) = delete;

  private:
    bool& m_flag;
};

} // namespace

Avatar::Avatar(mosaikon::ZelnDocument document, std::string current, Clock::time_point started)
    : m_document(std::move(document)), m_current(std::move(current)), m_started(started) {}

// Each failure gives an empty result and one debug line; the caller does not learn the reason.
std::optional<Avatar> Avatar::load_file(const std::filesystem::path& path) {
    auto text = base::read_file(path, kMaxAvatarFileBytes);
    if (!text) {
        std::string why = text.error().code == base::kTooLarge ? "avatar file is larger than 1 MiB" : text.error().message;
        base::log::debug(kZelnAvatarLog, "zeln_avatar: read {}: {}", path.string(), why);
        return std::nullopt;
    }
    if (!base::valid_utf8(*text)) {
        base::log::debug(kZelnAvatarLog, "zeln_avatar: read {}: the file is not UTF-8 text", path.string());
        return std::nullopt;
    }
    auto avatar = from_text(*text);
    if (!avatar) {
        base::log::debug(kZelnAvatarLog, "zeln_avatar: {}: {}", path.string(), avatar.error().message);
        return std::nullopt;
    }
    return std::move(*avatar);
}

base::Result<Avatar> Avatar::from_text(std::string_view text, Clock::time_point now) {
    auto parsed = mosaikon::zeln::parse_reply(text);
    // Issues do not stop the load. The level is checked first so that the list is not built when
    // nobody reads it.
    if (!parsed.issues.empty() && base::log::enabled(base::log::Level::Debug, kZelnAvatarLog))
        base::log::debug(kZelnAvatarLog, "zeln_avatar: parsed with {} diagnostic(s):\n{}", parsed.issues.size(),
                         mosaikon::forge::problem_list(parsed.issues, kMaxListedNotes));
    auto& document = parsed.document;
    // set_mood relies on this check when it falls back to anims.front().
    if (document.anims.empty()) return base::fail("document defines no anims to play");
    // Must come before the first bake, which would otherwise cache the old steps.
    if (auto n = zeln_anims::retime_synthesized(document); n > 0)
        base::log::debug(kZelnAvatarLog, "zeln_avatar: re-timed {} synthesized anim(s) on load", n);
    const auto* idle = find_anim(document, "idle");
    // A copy, because the document that `idle` points into is moved away on the next line.
    std::string first = idle ? idle->name : document.anims.front().name;
    Avatar avatar(std::move(document), first, now);
    // Bakes the anim now, which shows that it can be built and leaves it in the cache. Other anims
    // are baked when first played.
    if (!avatar.timeline()) return base::fail("default anim `" + first + "` failed to build");
    return avatar;
}

void Avatar::set_mood(std::string_view word, Clock::time_point now) {
    std::string chosen;
    for (auto name : zeln_anims::anim_for_mood(word))
        if (find_anim(m_document, name)) {
            chosen = std::string(name);
            break;
        }
    if (chosen.empty()) chosen = find_anim(m_document, "idle") ? "idle" : m_document.anims.front().name;
    // Staying on the same anim keeps m_started, so a change from "happy" to "excited", which share
    // their list of names, does not jump back to the first frame.
    if (chosen == m_current) return;
    m_current = std::move(chosen);
    m_started = now;
}

// The cache goes by name and no entry is dropped here, so a later change to m_document would not
// reach an anim already baked. A failed bake is not stored: the next call tries again.
const mosaikon::BakedAnim* Avatar::timeline() const {
    if (auto it = m_baked.find(m_current); it != m_baked.end()) return &it->second;
    const auto* anim = find_anim(m_document, m_current);
    if (!anim) return nullptr;
    auto baked = mosaikon::timeline::bake_anim(m_document, *anim);
    if (!baked) {
        base::log::debug(kZelnAvatarLog, "zeln_avatar: build timeline `{}`: {}", m_current, baked.error().to_string());
        return nullptr;
    }
    return &m_baked.emplace(m_current, std::move(*baked)).first->second;
}

std::optional<std::chrono::milliseconds> Avatar::play(face::Painter& painter, const face::PaintRect& rect,
                                                      Clock::time_point now) const {
    PaintingBorrow borrow(m_painting);
    std::uint64_t elapsed = 0;
    // A `now` before the start would give a negative count, which becomes huge once unsigned;
    // elapsed stays 0 instead.
    if (now > m_started)
        elapsed = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_started).count());
    const auto* anim = timeline();
    if (!anim || anim->frames.empty()) return std::nullopt;
    const auto& frame = anim->frames[std::min(anim->frame_at(elapsed), anim->frames.size() - 1)];
    // layout divides by the grid's width and height, so an empty grid must not reach it. The wait
    // is worked out even when nothing is painted.
    if (frame.grid.width > 0 && frame.grid.height > 0 && rect.width() > 0 && rect.height() > 0)
        avatar_paint::paint_grid(painter, rect, frame.grid, m_document.palette,
                                 avatar_paint::halo_color(premultiplied(theme::current()->text.fg_ghost)));
    auto left = avatar_paint::time_left(*anim, elapsed);
    if (!left) return std::nullopt;
    return std::chrono::milliseconds(*left);
}

namespace avatar_paint {

// Gives each cell a whole number of pixels, at least one, and snaps the centred corner to a pixel
// so that cell edges stay sharp. For 40 × 40 cells in 100 × 100 points at 1.5 pixels per point,
// 150 / 40 = 3.75 becomes 3 pixels or 2 points; the figure is 80 points wide with a margin of 10.
// A grid too large for the rect spills over evenly.
CellLayout layout(const face::PaintRect& rect, std::uint16_t width, std::uint16_t height, float pixels_per_point) {
    const float p = std::max(pixels_per_point, kMinPixelsPerPoint);
    const float fit = std::min(rect.width() * p / static_cast<float>(width), rect.height() * p / static_cast<float>(height));
    const float n = std::max(std::floor(fit), 1.0f);
    CellLayout out;
    out.cell = n / p;
    out.x0 = std::round((rect.left + (rect.width() - static_cast<float>(width) * out.cell) * 0.5f) * p) / p;
    out.y0 = std::round((rect.top + (rect.height() - static_cast<float>(height) * out.cell) * 0.5f) * p) / p;
    return out;
}

// Halves alpha together with the colours, as premultiplied values require; halves round up, so 101
// gives 51.
face::PremulColor halo_color(face::PremulColor ghost) {
    auto half = [](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<float>(v) * 0.5f + 0.5f, 0.0f, 255.0f));
    };
    return {half(ghost.r), half(ghost.g), half(ghost.b), half(ghost.a)};
}

void paint_grid(face::Painter& painter, const face::PaintRect& rect, const mosaikon::Grid& grid,
                const mosaikon::Palette& palette, face::PremulColor halo) {
    const auto at = layout(rect, grid.width, grid.height, painter.pixels_per_point());
    auto square = [&](std::int64_t col, std::int64_t row) {
        const float x = at.x0 + static_cast<float>(col) * at.cell, y = at.y0 + static_cast<float>(row) * at.cell;
        return face::PaintRect{x, y, x + at.cell, y + at.cell};
    };
    auto opaque = [&](std::int64_t x, std::int64_t y) { return grid.at_or_clear(x, y) != mosaikon::kTransparent; };
    const std::int64_t w = grid.width, h = grid.height;
    // Runs one cell past each edge so that a figure touching the border is outlined there too. A
    // clear cell gets the halo once if a direct neighbour is opaque; diagonals do not count, holes
    // inside the figure do.
    for (std::int64_t row = -1; row <= h; ++row)
        for (std::int64_t col = -1; col <= w; ++col) {
            if (opaque(col, row)) continue;
            if (opaque(col, row - 1) || opaque(col, row + 1) || opaque(col - 1, row) || opaque(col + 1, row))
                painter.fill_rect(square(col, row), halo);
        }
    for (std::int64_t row = 0; row < h; ++row)
        for (std::int64_t col = 0; col < w; ++col) {
            auto index = grid.at(static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row));
            if (index == mosaikon::kTransparent) continue;
            face::PremulColor color = kMissingColor;
            // An index past the palette is painted in kMissingColor instead of being read out of
            // bounds.
            if (index < palette.entries.size()) {
                const auto& rgb = palette.entries[index].color;
                color = {rgb.r, rgb.g, rgb.b, 255};
            }
            painter.fill_rect(square(col, row), color);
        }
}

std::optional<std::uint64_t> time_left(const mosaikon::BakedAnim& anim, std::uint64_t elapsed) {
    const auto& frames = anim.frames;
    // No wait when the picture cannot change, so a still avatar asks for no repaint.
    if (frames.size() < 2 || all_frames_alike(anim)) return std::nullopt;
    // At least 1, since it is the divisor of the remainders below.
    const std::uint64_t total = std::max<std::uint64_t>(anim.total, 1);
    std::uint64_t t = elapsed;
    switch (anim.mode) {
    case mosaikon::AnimMode::Once:
        if (elapsed >= total) return std::nullopt;
        break;
    case mosaikon::AnimMode::Loop: t = elapsed % total; break;
    // Forward through all frames, then back through the inner ones only, so neither end shows
    // twice in a row. Durations of 100, 200, 300 and 400 ms give 1000 + 200 + 300 = 1500 ms.
    case mosaikon::AnimMode::PingPong: {
        std::uint64_t cycle = total;
        for (std::size_t i = 1; i + 1 < frames.size(); ++i) cycle += frames[i].duration;
        t = elapsed % cycle;
        break;
    }
    }
    if (t < total) {
        for (const auto& f : frames)
            if (std::uint64_t{f.start} + f.duration > t) return std::uint64_t{f.start} + f.duration - t;
        return std::nullopt;
    }
    std::uint64_t back = t - total;
    // Walks the way back from the last frame but one. With those durations, t = 1350 gives back =
    // 350; the 300 ms frame uses up 300, and the 200 ms frame has 150 left. Stopping at 1 also
    // keeps the unsigned index from wrapping.
    for (std::size_t i = frames.size() - 2; i >= 1; --i) {
        if (back < frames[i].duration) return frames[i].duration - back;
        back -= frames[i].duration;
    }
    return std::nullopt;
}

} // namespace avatar_paint

} // namespace tallowin::daemon
