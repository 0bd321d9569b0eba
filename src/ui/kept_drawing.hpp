#pragma once
// A side panel's drawing kept from the frame that built it and shown again in
// later frames while nothing it is drawn from changed: a flood of output then
// costs the panels a copy of their vertices, not a walk through their widgets.
// The drawing is the window's own commands after a mark and those of every
// child window it opened, in the order the renderer takes them, all put in the
// window's own list: so a replay need not open the children, and the frame
// that built the drawing hands the renderer the same lists a replay does.

#include "ui/mesh.hpp"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tallowin::ui {

// What a kept drawing was drawn from, folded into one number.
class DrawingKey {
public:
    template <class T>
        requires std::is_trivially_copyable_v<T> && (!std::is_pointer_v<T> || std::is_same_v<T, const void*>)
    DrawingKey& add(const T& value) {
        return bytes(&value, sizeof value);
    }
    DrawingKey& add(std::string_view text) {
        add(text.size());
        return bytes(text.data(), text.size());
    }
    DrawingKey& add(const char* text) = delete;
    template <class T>
    DrawingKey& add(const std::optional<T>& value) {
        add(value.has_value());
        return value ? add(*value) : *this;
    }
    [[nodiscard]] std::uint64_t value() const { return hash_; }

private:
    DrawingKey& bytes(const void* data, std::size_t size);
    std::uint64_t hash_ = 0xcbf29ce484222325ull;
};

class KeptDrawing {
public:
    using Clock = std::chrono::steady_clock;
    // How long a kept drawing may stand in without being built again, so that
    // what reaches a panel without changing its key (a result set in place on
    // a shared entry) shows within this time.
    static constexpr std::chrono::milliseconds kLongest{1000};
    // Only frames that follow each other closer than this (a flood, typing),
    // three in a row, are drawn from a kept drawing: one frame now and then (a meters sample)
    // builds its panels, so a quiet window never needs a frame to set a stale
    // drawing right.
    static constexpr std::chrono::milliseconds kBusy{200};

    // Whether the kept drawing may stand for this frame's in the current
    // window: built with the same `key`, in the same place, with the same
    // fonts, scale and theme, not yet stale, shown in each of the last two
    // frames, each less than `kBusy` before the next, with the pointer away from the window then and now, no popup open
    // and no widget held (a drag, a text field with the keyboard).
    // In a frame that only new readings this drawing does not show asked for
    // (`readings_alone`), nothing it is drawn from asked to be drawn again:
    // it stands however old and however quiet the window, until what it
    // draws changes by itself.
    [[nodiscard]] bool reusable(std::uint64_t key, Clock::time_point now, bool readings_alone = false) const;
    // When the kept drawing must be built again at the latest.
    [[nodiscard]] Clock::time_point stale_at() const { return stale_at_; }
    // How long until then, at least a millisecond: a panel shown from its
    // kept drawing asks for a frame this far off, so that what changed
    // without changing its key shows then.
    [[nodiscard]] std::chrono::milliseconds rebuild_in(Clock::time_point now = Clock::now()) const {
        return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(stale_at_ - now));
    }

    // Marks where the current window's own drawing starts. What it draws
    // changes by itself at `changes_at` (an age that ticks over), if not sooner
    // than `kLongest` from `now`.
    void begin(std::uint64_t key, Clock::time_point now, std::optional<Clock::time_point> changes_at = std::nullopt);
    // Keeps what the current window and its children drew since `begin`, and
    // draws it again in the window's list as a replay would. A drawing with a
    // callback (pixels drawn by other code) is not kept and left as drawn.
    void end();
    // Adds the kept drawing to the current window's list.
    void replay(Clock::time_point now);
    // Whether this frame's drawing came from the kept one.
    [[nodiscard]] bool replayed() const { return replayed_; }
    // The next frame builds the drawing again.
    void forget() { valid_ = false; }

private:
    struct Command {
        ImVec4 clip;
        ImTextureID texture = nullptr;
        app::cells::Mesh mesh;
    };
    void keep(const ImDrawList& list, int from_cmd, int from_idx);
    void put_back(ImDrawList& list) const;

    std::vector<Command> commands_;
    std::uint64_t key_ = 0;  // with the window's place and look
    // The last two showings: one frame soon after another (a sample after the
    // frame a stale drawing asked for) is no sign yet of a busy window.
    Clock::time_point built_{}, stale_at_{}, shown_{}, shown_before_{};
    Clock::time_point changes_at_ = Clock::time_point::max();
    // The window's list where its body began.
    struct Mark {
        int commands = 0;
        unsigned elements = 0;  // of the last command
        int indices = 0, vertices = 0;
        unsigned vertex_index = 0;
        ImDrawCmdHeader header{};
    } mark_;
    bool pointer_over_ = false;
    bool valid_ = false;
    bool recording_ = false;
    bool replayed_ = false;
};

// A window's kept drawing and what it is drawn from this frame; no drawing
// keeps nothing.
struct Keeping {
    KeptDrawing* drawing = nullptr;
    std::uint64_t key = 0;
    std::optional<KeptDrawing::Clock::time_point> changes_at;
    // Only new readings that this drawing does not show asked for the frame.
    bool readings_alone = false;
};

// Draws the current window's body with `draw`, or the kept drawing in its
// place when it may stand in, which asks for nothing (a default result).
template <class Draw>
std::invoke_result_t<Draw> draw_or_replay(const Keeping& keeping, Draw&& draw,
                                          KeptDrawing::Clock::time_point now = KeptDrawing::Clock::now()) {
    KeptDrawing* kept = keeping.drawing;
    if (!kept) return std::forward<Draw>(draw)();
    if (kept->reusable(keeping.key, now, keeping.readings_alone)) {
        kept->replay(now);
        return std::invoke_result_t<Draw>();
    }
    kept->begin(keeping.key, now, keeping.changes_at);
    if constexpr (std::is_void_v<std::invoke_result_t<Draw>>) {
        std::forward<Draw>(draw)();
        kept->end();
    } else {
        auto result = std::forward<Draw>(draw)();
        kept->end();
        return result;
    }
}

} // namespace tallowin::ui
