#pragma once
// The window host: one SDL2 window with an OpenGL 3.3 core context and a Dear
// ImGui context, and the event-driven frame loop. The loop sleeps until input
// arrives, a worker asks for a repaint (an SDL user event, safe from any
// thread, and a wake-up of the loop's wait) or a timed repaint falls due.

#include "ui/input.hpp"
#include "base/error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct ImGuiContext;

namespace tallowin::platform {
class DisplayConnection;
}

namespace tallowin::app {

class VideoStart;

struct WindowOptions {
    std::string title = "tallowin";
    Vec2f inner_size{1100, 720};
    Vec2f min_inner_size{400, 240};
    std::optional<Vec2f> position;  // none: the window manager places it
    bool maximized = false;
    bool fullscreen = false;
    bool active = true;  // false: the window does not take the focus when it opens
    std::optional<Image> icon;
    // The video system and GL library being brought up ahead; the window waits for them.
    std::shared_ptr<VideoStart> video;
};

// Wakes the loop's wait from any thread once the loop waits on its display
// itself; before that, and on displays it does not, SDL's own wait wakes at
// the event pushed.
class LoopWake {
public:
    void wake() const;
    void set(std::shared_ptr<platform::DisplayConnection> connection);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<platform::DisplayConnection> connection_;
};

// Asks the window for a frame. Any thread may hold and call it.
class Repainter {
public:
    explicit Repainter(std::uint32_t event_type, std::shared_ptr<const LoopWake> wake = nullptr)
        : event_type_(event_type), window_thread_(std::this_thread::get_id()), wake_(std::move(wake)) {}
    void request();
    // A repaint for a new reading that only its own view shows (a meters
    // sample): a frame asked for by these alone may show the other views as
    // they were last drawn.
    void request_for_reading();
    // A repaint for output that answers a key (its echo): drawn at once, as
    // input is, not at the pace of output.
    void request_for_input();
    void request_after(std::chrono::milliseconds delay);
    // The earliest timed repaint that is due, as steady-clock nanoseconds; 0 when none.
    [[nodiscard]] std::int64_t deadline() const { return deadline_.load(std::memory_order_acquire); }
    void clear_deadline_if_due(std::int64_t now_ns);
    [[nodiscard]] std::uint32_t event_type() const { return event_type_; }
    // Called by the window once SDL's event queue is up; asks before it are dropped.
    void start() { started_.store(true, std::memory_order_release); }

private:
    void push(std::int32_t code) const;

    std::uint32_t event_type_;
    std::thread::id window_thread_;
    std::shared_ptr<const LoopWake> wake_;
    std::atomic<std::int64_t> deadline_{0};
    std::atomic<bool> started_{false};
};

// Ends the run loop from any thread the way an ordinary exit does: the app's
// on_exit runs and no close dialog is asked for (a termination signal).
class ExitRequest {
public:
    void request();
    [[nodiscard]] bool requested() const { return requested_.load(); }
    // The loop's wake-up event; set by the loop once the window system is up.
    void arm(std::uint32_t event_type, std::shared_ptr<const LoopWake> wake = nullptr);

private:
    std::atomic<bool> requested_{false};
    std::atomic<std::uint32_t> event_type_{0};
    std::shared_ptr<const LoopWake> wake_;
};

class WindowHost;

// What one frame gives the application: its input, the window and its requests.
// Where the window stands and in which state; unknown values are none/false.
struct WindowPlacement {
    std::optional<Vec2f> outer_pos;  // top-left corner of the outer window, points
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

class Frame {
public:
    explicit Frame(WindowHost& host) : host_(host) {}
    InputFrame& input();
    [[nodiscard]] Vec2f content_size() const;
    [[nodiscard]] float pixels_per_point() const;
    [[nodiscard]] WindowPlacement placement() const;
    [[nodiscard]] ImGuiContext* gui() const;
    // The size the interface is laid out in this frame (points).
    [[nodiscard]] Vec2f display_size() const;
    // Dear ImGui's keyboard navigation, off (a terminal or a window that keeps
    // its own focus has the keys) or on (Settings), from the next frame.
    void stop_keyboard_navigation();
    void start_keyboard_navigation();
    void request_repaint();
    void request_repaint_after(std::chrono::milliseconds delay);
    // Whether only new readings asked for this frame: no input, no other
    // repaint, no timer.
    [[nodiscard]] bool for_readings_alone() const;
    // The frame shows input, or output that answers it (a key's echo): a view
    // whose only change is output of its own may show it in a later frame,
    // so that this one costs little.
    [[nodiscard]] bool for_input() const;
    [[nodiscard]] std::shared_ptr<Repainter> repainter() const;
    // The next frame's input carries an ev::Screenshot of this frame's picture.
    void request_screenshot();
    // Keeps the window open after the window manager asked to close it.
    void cancel_close();
    void close();
    [[nodiscard]] base::Result<std::string> clipboard_text() const;
    void set_clipboard_text(const std::string& text) const;

private:
    WindowHost& host_;
};

// The application object the host drives: update every frame, on_exit once
// when the window closes.
class WindowApp {
public:
    virtual ~WindowApp() = default;
    virtual void update(Frame& frame) = 0;
    virtual void on_exit() {}
};

using AppFactory = std::function<std::unique_ptr<WindowApp>(Frame& creation)>;

// Opens the window and runs until it closes or `exit` is requested. The error
// is a sentence when the window or its GL context could not be made.
[[nodiscard]] base::Result<void> run_native(WindowOptions options, const AppFactory& make_app,
                                            std::shared_ptr<ExitRequest> exit = nullptr);

// Whether a window whose title strip is `strip` (screen pixels) touches any
// display; used to drop a saved position that is off every monitor.
[[nodiscard]] bool rect_on_any_display(int left, int top, int right, int bottom);

} // namespace tallowin::app
