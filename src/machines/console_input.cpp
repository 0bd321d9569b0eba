#include "machines/console_input.hpp"

#include "machines/local_machines.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::machines {

std::size_t ConsoleInputGauge::room() const {
    const std::size_t held = in_channel_.load() + pending_.load();
    return held >= bound_ ? 0 : bound_ - held;
}

void ConsoleInputGauge::sent(std::size_t bytes) {
    woken_.store(false);
    in_channel_.fetch_add(bytes);
}

void ConsoleInputGauge::keeping(bool kept) { keeping_.store(kept); }

bool ConsoleInputGauge::holds(std::size_t pending, std::size_t received) {
    // Counted as pending before it leaves the channel's count: the tile may
    // see too little room for a moment, never too much.
    pending_.store(pending);
    if (received) in_channel_.fetch_sub(std::min(received, in_channel_.load()));
    if (!keeping_.load() || in_channel_.load() + pending_.load() > bound_ / 2) return false;
    return !woken_.exchange(true);
}

std::expected<void, std::string> ConsoleInputSender::room_for(std::size_t bytes) const {
    if (kept() + bytes <= keep_at_most_ + gauge_->room()) return {};
    const std::size_t waiting = kept() + (gauge_->bound() - gauge_->room());
    const std::string cap = local_machines::size_text(keep_at_most_ + gauge_->bound());
    if (!waiting)
        return std::unexpected(fmt::format("{} pasted at once is more than the {} the machine's console keeps, so "
                                           "none of it was sent; paste it in parts",
                                           local_machines::size_text(bytes), cap));
    return std::unexpected(fmt::format("{} typed or pasted were not sent: the machine has {} it has not read yet, "
                                       "and its console keeps at most {}; send them again once it has read more",
                                       local_machines::size_text(bytes), local_machines::size_text(waiting), cap));
}

void ConsoleInputSender::write(std::string_view bytes) {
    kept_.append(bytes);
    hand_over();
}

void ConsoleInputSender::hand_over() {
    if (kept_.empty()) return;
    while (sent_ < kept_.size()) {
        const std::size_t n = std::min(kept_.size() - sent_, gauge_->room());
        if (!n) {
            // Said before looking again, so the driver either sees it or has
            // already made the room this look finds.
            gauge_->keeping(true);
            if (!gauge_->room()) return;
            continue;
        }
        gauge_->sent(n);
        if (!send_(kept_.substr(sent_, n))) {
            // The driver is gone, and with it the machine: there is nobody to send them to.
            kept_.clear();
            sent_ = 0;
            break;
        }
        sent_ += n;
        if (sent_ >= kept_.size() / 2) {
            kept_.erase(0, sent_);
            sent_ = 0;
        }
    }
    kept_.clear();
    sent_ = 0;
    gauge_->keeping(false);
}

} // namespace tallowin::machines
