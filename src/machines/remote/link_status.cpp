#include "machines/remote/link_status.hpp"

#include <cstring>
#include <limits>

namespace tallowin::machines {

ApplyOutcome LinkStatus::apply(const hub::ConsoleFrame& frame) {
    ApplyOutcome out;
    out.rewound = frame.cursor < 0 || static_cast<std::uint64_t>(frame.cursor) < cursor;
    cursor = frame.cursor < 0 ? 0 : static_cast<std::uint64_t>(frame.cursor);
    had_output = !frame.output.empty();
    const ApplyOutcome taken = take_state(frame);
    out.changed = taken.changed;
    out.give_up = taken.give_up;
    return out;
}

ApplyOutcome LinkStatus::take_state(const hub::ConsoleFrame& frame) {
    ApplyOutcome out;
    out.changed = frame.state != state || frame.message != message;
    state = frame.state;
    message = frame.message;
    failures = 0;
    if (frame.state == pty::LinkState::Refused) {
        if (refusals < std::numeric_limits<std::uint32_t>::max()) ++refusals;
        out.give_up = refusals >= 2;
    } else {
        refusals = 0;
    }
    return out;
}

bool LinkStatus::note(pty::LinkState new_state, std::string text) {
    const bool same = state == new_state && message == text;
    state = new_state;
    message = std::move(text);
    had_output = false;
    return !same;
}

bool LinkInbox::push(InboxItem item) {
    {
        std::lock_guard lock(mutex_);
        if (link_gone_) return false;
        items_.push_back(std::move(item));
    }
    changed_.notify_all();
    return true;
}

LinkInbox::Popped LinkInbox::pop(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return tile_gone_ || !items_.empty(); };
    if (deadline) {
        if (!changed_.wait_until(lock, *deadline, ready)) return {Got::TimedOut, {}};
    } else {
        changed_.wait(lock, ready);
    }
    if (tile_gone_) return {Got::Broken, {}};
    Popped out{Got::Item, std::move(items_.front())};
    items_.pop_front();
    return out;
}

void LinkInbox::take_queued_input(std::string& pending) {
    std::lock_guard lock(mutex_);
    while (!items_.empty()) {
        auto* chunk = std::get_if<std::string>(&items_.front());
        if (!chunk) break;
        pending += *chunk;
        items_.pop_front();
    }
}

void LinkInbox::tile_gone() {
    {
        std::lock_guard lock(mutex_);
        tile_gone_ = true;
    }
    changed_.notify_all();
}

void LinkInbox::link_gone() {
    std::lock_guard lock(mutex_);
    link_gone_ = true;
    items_.clear();
}

bool LinkShared::send_output_locked(std::string_view bytes) {
    if (tile_gone) return false;
    pty::Chunk chunk(bytes.size());
    std::memcpy(chunk.data(), bytes.data(), bytes.size());
    output.push_back(std::move(chunk));
    return true;
}

} // namespace tallowin::machines
