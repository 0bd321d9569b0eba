#pragma once
// A machine console's pictures: the filter that takes framebuffer sequences
// (ESC ]7777; "fb;W;H;base64" or "fbclose", ended by BEL or "\") out of the
// console's output before the terminal parser sees it, and the image the tile
// paints.

#include "pty/framebuffer.hpp"
#include "pty/types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tallowin::tab {

// A longer framebuffer command is dropped whole.
inline constexpr std::size_t kMaxFramebufferBody = 1'641'636;

class ConsoleView {
  public:
    struct Close {
        friend bool operator==(const Close&, const Close&) = default;
    };
    struct Frame {
        framebuffer::Pixels rgba;
        std::uint32_t width = 0, height = 0;
        friend bool operator==(const Frame&, const Frame&) = default;
    };
    using Event = std::variant<Close, Frame>;

    // Passes the bytes that are not part of a framebuffer sequence to `out`, in
    // order, and adds the events the chunk completed to `events`. Sequences may
    // be split anywhere between chunks.
    void filter(std::string_view chunk, std::string& out, std::vector<Event>& events);

    // Makes the event's picture the shown image (none after a close).
    void apply(Event event);

    // The image the tile paints.
    [[nodiscard]] pty::FramebufferImage* shown() { return shown_ ? &*shown_ : nullptr; }
    void forget_shown();
    // Textures of images no longer shown; the tile releases them on the window thread.
    [[nodiscard]] std::vector<std::uint32_t> take_stale_textures() { return std::exchange(stale_textures_, {}); }

  private:
    enum class State : std::uint8_t { Idle, Matching, InBody };
    void end_body(std::vector<Event>& events);

    State state_ = State::Idle;
    std::size_t matched_ = 0; // introducer bytes seen while matching
    std::string body_;
    bool overflow_ = false;
    std::optional<Frame> reference_;
    std::optional<pty::FramebufferImage> shown_;
    std::vector<std::uint32_t> stale_textures_;
};

} // namespace tallowin::tab
