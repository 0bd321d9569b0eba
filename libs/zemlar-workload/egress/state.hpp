#pragma once
// A machine's internet state: the computer's carrier, the minute's window
// of bytes sent, the count of what is open against the grant's figure of
// connections at once; and the sites the grant lets the machine reach.

#include "zemlar-workload/clocks.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

class EgressCarrier;
struct Grant;

enum class SiteKind : uint8_t { Fetch, Stream, Datagram, Tcp, Udp };

struct EgressSite {
    std::string name;            // lower case, no trailing dot
    std::vector<SiteKind> kinds; // sorted, each once
    std::vector<std::string> addresses;
    uint16_t port = 443;
    friend bool operator==(const EgressSite&, const EgressSite&) = default;
};

// The bytes a machine sent in each of the last sixty seconds.
class OutWindow {
  public:
    // None: `n` more bytes fit under `figure` at `now` (unix seconds); else
    // the seconds to wait, 1 to 60.
    [[nodiscard]] std::optional<uint64_t> wait_for(uint64_t now, uint64_t figure, uint64_t n) const;
    void book(uint64_t now, uint64_t n);

  private:
    struct Slot {
        uint64_t second = 0;
        uint64_t bytes = 0;
    };
    std::array<Slot, 60> slots_{};
};

struct EgressHost {
    explicit EgressHost(std::shared_ptr<EgressCarrier> carrier);

    std::shared_ptr<EgressCarrier> carrier;
    std::mutex window_lock;
    OutWindow window;
    // What holds a slot of the grant's connections at once: open flows and
    // fetches waiting for their answers.
    std::atomic<uint64_t> live{0};

    // The sites of `grant`, read once for each grant the machine is given.
    using Sites = std::shared_ptr<const std::vector<EgressSite>>;
    [[nodiscard]] Sites sites_for(std::shared_ptr<const Grant> grant);

    // `wait`, cut to what is left before `deadline` less 50 ms.
    [[nodiscard]] static std::chrono::nanoseconds time_left(std::optional<MonotonicInstant> deadline,
                                                            MonotonicInstant now, std::chrono::nanoseconds wait);

  private:
    std::mutex sites_lock_;
    std::shared_ptr<const Grant> sites_grant_; // held, so its address names no other grant
    Sites sites_;
};

namespace egress {
// The sites of a signed grant on an open grid with the `egress` rung: at
// most 64, each with a port, a kind and a name.
[[nodiscard]] std::vector<EgressSite> sites_of(const Grant& grant);
// The site of `name` (normalised) at `port`, or the refusal naming the target.
[[nodiscard]] std::expected<const EgressSite*, std::string> site_for(const std::vector<EgressSite>& sites,
                                                                     std::string_view name, uint16_t port);
// "fetch" … "udp", the words the grant lists.
[[nodiscard]] std::string_view site_kind_word(SiteKind kind);
} // namespace egress

} // namespace zemlar_workload
