// Drawing a tab's tile for one frame.

#include "views/agent_tile/agent_tile.hpp"
#include "torvane/agent_tab.hpp"
#include "views/terminal_tile/tab_tile.hpp"

#include "views/terminal_tile/terminal_tile.hpp"
#include "daemon/daemon.hpp"
#include "daemon/tile/rows.hpp"
#include "views/daemon/tile.hpp"
#include "views/kestrin_tile/tile_view.hpp"
#include "views/viewer/view.hpp"

#include <SDL_opengl.h>

namespace tallowin::app {
namespace {

using tab::Tab;
using tab::TabKind;

// The terminal tile's view of a terminal tab.
class TerminalTile final : public TileSession {
  public:
    // Keeps references only, so the tab, its payload, the paint state and the lock must outlive
    // this object. `grid` must be locked already, since the methods here read the terminal without
    // locking.
    TerminalTile(Tab& tab, pty::Pty& pty, TileState& state, pty::Feed::Lock& grid)
        : tab_(tab), pty_(pty), state_(state), grid_(grid) {}

    vt::Terminal& term() override { return *pty_.term; }
    std::uint64_t id() const override { return tab_.id; }
    float font_size() const override { return tab_.font_size; }
    const TermColors& colors() const override { return pty_.colors; }
    TileState& tile_state() override { return state_; }
    bool earlier_output_waiting() const override { return pty_.earlier_output.has_value(); }
    void replay_earlier_output() override { tab_.replay_earlier_output(); }
    void pump_output() override { tab_.pump_output(); }
    // Rows come first here, while Terminal::resize is called with columns first. The tab's own
    // record is brought up to date along with the pty.
    void resize_backend(std::uint16_t rows, std::uint16_t cols) override {
        tab_.grid_cols = cols;
        tab_.grid_rows = rows;
        pty_.resize(rows, cols);
    }
    void send(const TermAction& action, Frame& frame) override {
        // The callback holds the frame by reference, so it is valid only as long as this frame.
        tab_.send_text(action, [&frame](const std::string& text) { frame.set_clipboard_text(text); });
    }
    bool is_console() const override { return pty_.console() != nullptr; }
    bool shell_starting() const override { return pty_.shell_pending(); }
    std::optional<pty::ConsoleStatus> console_status() const override {
        // A tab without a console link gives nullopt, and the terminal tile then paints no status
        // line.
        if (const pty::ConsoleLink* link = pty_.console()) return link->status();
        return std::nullopt;
    }
    std::optional<std::string> console_name() const override {
        if (const pty::ConsoleLink* link = pty_.console()) return link->name();
        return std::nullopt;
    }
    pty::FramebufferImage* framebuffer() override {
        if (!pty_.console_view) return nullptr;
        // Pictures replaced since the last frame leave their textures behind.
        for (std::uint32_t texture : pty_.console_view->take_stale_textures()) {
            // OpenGL wants the address of a GLuint, hence the copy. Deleting needs the window's GL
            // context to be current, as it is while drawing.
            const GLuint t = texture;
            glDeleteTextures(1, &t);
        }
        return pty_.console_view->shown();
    }
    void forget_framebuffer() override {
        if (pty_.console_view) pty_.console_view->forget_shown();
    }
    // `paint` runs with the lock released and must not touch the terminal, which the parser may
    // change meanwhile. The lock is taken again before returning, because the caller goes on
    // reading the grid.
    void without_grid(const std::function<void()>& paint) override {
        grid_.unlock();
        paint();
        grid_.lock();
    }

  private:
    Tab& tab_;
    pty::Pty& pty_;
    TileState& state_;
    pty::Feed::Lock& grid_;
};

} // namespace

// Picks the drawing by the tab's kind. The payload must hold the type that belongs to that kind,
// or std::get throws. Clicks are reported for terminal and kestrin tiles; the other kinds return
// false.
bool tab_tile_ui(Tab& tab, Frame& frame, bool tile_focused, TileStates& tiles, bool alone) {
    switch (tab.kind()) {
    case TabKind::Terminal: {
        auto& pty = std::get<pty::Pty>(tab.payload);
        // The shell's parser waits while the grid is read, not while its
        // rows are painted.
        auto lock = pty.lock();
        // `lock` is declared before `tile`, which refers to it, so it is destroyed after it. The
        // paint state is found by tab id and so carries over from frame to frame.
        TerminalTile tile(tab, pty, tiles.of(tab.id), lock);
        return terminal_tile_ui(tile, frame, tile_focused, alone);
    }
    case TabKind::Agent: {
        auto& chat = std::get<tab::AgentChat>(tab.payload);
        if (chat.chat) {
            // Set before drawing so that the view knows of the focus in this same frame; the
            // session and idle state are copied afterwards, to include what drawing changed.
            chat.chat->keyboard = tile_focused;
            if (views::agent_tile::torvane_view_ui(*chat.chat)) frame.request_repaint();
            chat.session_id = chat.chat->session;
            chat.idle = !chat.chat->waiting();
        }
        // Also runs when there is no chat object, with the idle value stored earlier. A busy chat
        // counts as active in each frame it is drawn.
        if (!chat.idle) tab.last_activity = Tab::Clock::now();
        break;
    }
    case TabKind::Daemon: {
        auto& view = std::get<tab::DaemonView>(tab.payload);
        view.keyboard = tile_focused;
        // Without a daemon the view is still drawn, but with an empty folder path, and the tab's
        // title stays as it is.
        if (!view.daemon) {
            (void)views::daemon_view::daemon_view_ui(view, [] { return std::filesystem::path(); });
            break;
        }
        if (std::string name = Tab::assistant_title(view.daemon->display_name()); name != tab.title)
            tab.title = std::move(name);
        const auto drawn = views::daemon_view::daemon_view_ui(view, [] { return daemon::tile::downloads_folder(); });
        // An empty `repaint` means that the view asks for no later frame.
        if (drawn.repaint) frame.request_repaint_after(*drawn.repaint);
        break;
    }
    case TabKind::Kestrin: {
        auto& view = std::get<tab::KestrinView>(tab.payload);
        const bool clicked = views::kestrin_tile::kestrin_tile_show(view, tab.id, frame, tile_focused, tiles.kestrin);
        // Reads the flag and clears it in one step, so one report of activity is counted once.
        if (std::exchange(view.activity, false)) tab.last_activity = Tab::Clock::now();
        if (view.title != tab.title) tab.title = view.title;
        return clicked;
    }
    case TabKind::Viewer:
        if (const auto& doc = std::get<tab::ViewerState>(tab.payload).doc) viewer::viewer_tile(*doc, tab.font_size);
        break;
    }
    // The viewer, agent chat, Daemon and kestrin views draw themselves.
    return false;
}

} // namespace tallowin::app
