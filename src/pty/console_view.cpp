#include "pty/console_view.hpp"

#include "base/base64.hpp"

#include <charconv>

namespace tallowin::tab {
namespace {

constexpr std::string_view kConsoleIntroducer = "\x1b]7777;";

// A decimal unsigned 32-bit number, optionally after one "+".
std::optional<std::uint32_t> parse_size(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return v;
}

} // namespace

void ConsoleView::filter(std::string_view chunk, std::string& out, std::vector<Event>& events) {
    out.reserve(out.size() + chunk.size());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const char b = chunk[i];
        switch (state_) {
        case State::Idle:
            if (b == 0x1B) {
                state_ = State::Matching;
                matched_ = 1;
            } else {
                // Plain output runs to the next ESC in one copy.
                std::size_t end = chunk.find('\x1b', i);
                if (end == std::string_view::npos) end = chunk.size();
                out.append(chunk.substr(i, end - i));
                i = end - 1;
            }
            break;
        case State::Matching:
            if (b == kConsoleIntroducer[matched_]) {
                if (++matched_ == kConsoleIntroducer.size()) {
                    state_ = State::InBody;
                    body_.clear();
                    overflow_ = false;
                }
            } else if (b == 0x1B) {
                out.append(kConsoleIntroducer.substr(0, matched_));
                matched_ = 1;
            } else {
                out.append(kConsoleIntroducer.substr(0, matched_));
                out += b;
                state_ = State::Idle;
            }
            break;
        case State::InBody:
            if (b == 0x07 || b == '\\') {
                end_body(events);
            } else if (body_.size() < kMaxFramebufferBody) {
                body_ += b;
            } else {
                overflow_ = true;
            }
            break;
        }
    }
}

void ConsoleView::end_body(std::vector<Event>& events) {
    state_ = State::Idle;
    std::string body = std::move(body_);
    body_ = {};
    const bool overflow = std::exchange(overflow_, false);
    while (!body.empty() && body.back() == 0x1B)
        body.pop_back();
    if (overflow || body.empty()) return;
    std::string_view rest = body;
    if (rest == "fbclose") {
        reference_.reset();
        events.emplace_back(Close{});
        return;
    }
    if (!rest.starts_with("fb;")) return;
    rest.remove_prefix(3);
    const std::size_t w_end = rest.find(';');
    if (w_end == std::string_view::npos) return;
    const std::size_t h_end = rest.find(';', w_end + 1);
    if (h_end == std::string_view::npos) return;
    const auto width = parse_size(rest.substr(0, w_end));
    const auto height = parse_size(rest.substr(w_end + 1, h_end - w_end - 1));
    if (!width || !height || *width == 0 || *width > framebuffer::kMaxWidth || *height == 0 ||
        *height > framebuffer::kMaxHeight)
        return;
    const auto payload = base::decode_base64(rest.substr(h_end + 1));
    if (!payload) return;
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(payload->data()), payload->size());
    const bool same_size = reference_ && reference_->width == *width && reference_->height == *height;
    auto pixels = framebuffer::decode_frame(*width, *height, bytes, same_size ? &reference_->rgba : nullptr);
    if (!pixels) return;
    reference_ = Frame{*pixels, *width, *height};
    events.emplace_back(Frame{std::move(*pixels), *width, *height});
}

void ConsoleView::apply(Event event) {
    if (shown_ && shown_->texture != 0) stale_textures_.push_back(shown_->texture);
    if (auto* frame = std::get_if<Frame>(&event))
        shown_ = pty::FramebufferImage{std::move(frame->rgba), frame->width, frame->height, 0};
    else
        shown_.reset();
}

void ConsoleView::forget_shown() {
    if (shown_ && shown_->texture != 0) stale_textures_.push_back(shown_->texture);
    shown_.reset();
}

} // namespace tallowin::tab
