#pragma once
// The terminal tile: the cell grid painted into a region, sized to it, with
// cursor, selection, scrollback view, pointer selection, context menu and
// keyboard input.

#include "pty/types.hpp"
#include "ui/cell_colors.hpp"
#include "ui/cell_painter.hpp"
#include "ui/term_keys.hpp"
#include "ui/window.hpp"
#include "views/terminal_tile/tile_state.hpp"
#include "vt/terminal.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::app {

// What the tile needs of its terminal tab; `tab_tile_ui` adapts a tab to it.
class TileSession {
public:
    virtual ~TileSession() = default;
    virtual vt::Terminal& term() = 0;
    virtual std::uint64_t id() const = 0;
    virtual float font_size() const = 0;
    virtual const TermColors& colors() const = 0;
    virtual TileState& tile_state() = 0;
    virtual bool earlier_output_waiting() const = 0;
    virtual void replay_earlier_output() = 0;
    virtual void pump_output() = 0;
    // The pseudo-console (or the machine's console) learns the new grid size.
    virtual void resize_backend(std::uint16_t rows, std::uint16_t cols) = 0;
    // Tab::send_text with one action.
    virtual void send(const TermAction& action, Frame& frame) = 0;
    virtual bool is_console() const { return false; }
    // A local shell that is not up yet.
    virtual bool shell_starting() const { return false; }
    virtual std::optional<pty::ConsoleStatus> console_status() const { return std::nullopt; }
    virtual std::optional<std::string> console_name() const { return std::nullopt; }
    virtual pty::FramebufferImage* framebuffer() { return nullptr; }
    virtual void forget_framebuffer() {}
    // Runs `paint`, which reads nothing of the grid, with the grid free for
    // the shell's parser meanwhile.
    virtual void without_grid(const std::function<void()>& paint) { paint(); }
};

struct GridSize {
    std::uint16_t cols = 0, rows = 0;
    friend constexpr bool operator==(GridSize, GridSize) = default;
};

// columns = max(2, ⌊(W−8)/cw⌋), rows = max(1, ⌊(H−8−R)/ch⌋): the shell is told
// the cells the tile draws.
[[nodiscard]] GridSize tile_grid_size(float width, float height, float reserved, float cell_width,
                                      float cell_height);

// How far a grid of `grid` points is moved back in a tile `shown` points
// long so that the cursor's cell, ending at `cursor_end`, is in view; 0 when
// the grid fits.
[[nodiscard]] float grid_shift(float shown, float grid, float cursor_end);

// Grid point of a pointer position relative to the grid's top-left corner.
[[nodiscard]] vt::Point grid_point(float x, float y, float cell_width, float cell_height, std::uint16_t cols,
                                   std::uint16_t rows, std::size_t display_offset);

// Wheel: lines to scroll for d points (halves away from zero); 0 for |d| ≤ 0.5.
[[nodiscard]] int wheel_lines(float d, float cell_height);

// The console status text, cut to n = ⌊max(0, W−8)/cw⌋ characters.
[[nodiscard]] std::string console_status_text(const pty::ConsoleStatus& status, const std::optional<std::string>& name,
                                              float tile_width, float cell_width);

// Sizes the grid for the available region (pumping output in the right order)
// and returns the grid size. Steps 1–4 of the tile's frame.
GridSize size_terminal(TileSession& session, float width, float height);

// Draws the tile for one frame into the current ImGui window's available
// region. Returns whether the tile was clicked this frame. A tile `alone` in
// its window's draw list tells the frame which of its rows changed, so the
// rest of it keeps its pixels.
bool terminal_tile_ui(TileSession& session, Frame& frame, bool tile_focused, bool alone = false);

} // namespace tallowin::app

