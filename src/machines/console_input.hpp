#pragma once
// What is typed or pasted into a machine's tile, on its way to the machine.
// The driver holds at most a bound of what the machine has not been handed
// yet; the tile keeps the rest and hands it over, in order, as the driver's
// share drains. Only what the tile cannot keep either is refused, aloud.

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tallowin::machines {

struct ConsoleInputBounds {
    // A few of the machine's exchanges ahead (each takes at most 64 KiB):
    // enough to keep it reading between two frames of the tile.
    std::size_t driver = 256 * 1024;
    // What the tile keeps back beyond that, minutes of the machine's reading.
    std::size_t tile = 64 * 1024 * 1024;
};

// How much the driver holds, shared by the tile and the driver.
class ConsoleInputGauge {
  public:
    explicit ConsoleInputGauge(std::size_t bound) : bound_(bound ? bound : 1) {}
    // The tile: how many more bytes the driver takes now.
    [[nodiscard]] std::size_t room() const;
    void sent(std::size_t bytes);
    // The tile keeps input back, or has handed it all over.
    void keeping(bool kept);
    // The driver took `received` bytes off its channel and holds `pending`
    // now. True once per refill while the tile keeps input back and the
    // driver is down to half its bound: the tile should be woken to hand more.
    [[nodiscard]] bool holds(std::size_t pending, std::size_t received = 0);
    [[nodiscard]] std::size_t bound() const { return bound_; }

  private:
    const std::size_t bound_;
    std::atomic<std::size_t> in_channel_{0};
    std::atomic<std::size_t> pending_{0};
    std::atomic<bool> keeping_{false};
    std::atomic<bool> woken_{false};
};

// The tile's side: keeps what the driver has no room for yet.
class ConsoleInputSender {
  public:
    // `send` hands bytes to the driver; false when the driver is gone.
    using Send = std::function<bool(std::string)>;
    ConsoleInputSender(std::size_t keep_at_most, std::shared_ptr<ConsoleInputGauge> gauge, Send send)
        : keep_at_most_(keep_at_most), gauge_(std::move(gauge)), send_(std::move(send)) {}
    // The sentence when `bytes` more would have the driver and the tile hold
    // more than both bounds together: nothing of them is kept then.
    [[nodiscard]] std::expected<void, std::string> room_for(std::size_t bytes) const;
    // Keeps `bytes` after what is kept (room_for said they fit) and hands over what the driver takes.
    void write(std::string_view bytes);
    // Hands over what the driver has room for now.
    void hand_over();
    [[nodiscard]] std::size_t kept() const { return kept_.size() - sent_; }

  private:
    std::size_t keep_at_most_;
    std::shared_ptr<ConsoleInputGauge> gauge_;
    Send send_;
    std::string kept_;
    std::size_t sent_ = 0; // the front of `kept_` already handed over
};

} // namespace tallowin::machines
