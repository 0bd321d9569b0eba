#pragma once
// Live connections for the egress tests: a QUIC stand-in in memory whose far
// end the test plays (streams it opens, reads it answers too long, silence,
// its close, datagram sizes), and raw TCP and UDP over real loopback sockets.

#include "zemlar-workload/egress/carrier.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemlar_workload::testing {

// One direction of a stream in memory.
struct MemoryPipe {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<uint8_t> bytes;
    bool fin = false;
    std::optional<EgressError> error;
    LinkDone<EgressRecvHalf::Chunk> reader; // a read waiting for bytes
    size_t reader_max = 0;
    size_t surplus = 0;    // the next answer hands over this many bytes more than asked
    uint64_t last_ask = 0; // what the latest read asked for
    bool stalled = false;  // writes into it never finish
    std::vector<LinkDone<std::monostate>> stuck_writes;

    // Appends and answers a waiting read.
    void push(std::span<const uint8_t> data, bool end = false);
    // Reads and stuck writes end with `e`.
    void fail(EgressError e);
    void read(size_t max, LinkDone<EgressRecvHalf::Chunk> done);
    // Everything in it now, waiting up to 30 s until at least `n` bytes (or fin) are there.
    [[nodiscard]] std::vector<uint8_t> drain(size_t n);

  private:
    void answer_locked(std::unique_lock<std::mutex>& lock);
};

// The test's side of one stream of a MemoryLink.
struct FarStream {
    std::shared_ptr<MemoryPipe> to_machine; // none: the far end only reads
    std::shared_ptr<MemoryPipe> to_far;     // none: the far end only sends
};

class MemoryLink final : public EgressLink, public std::enable_shared_from_this<MemoryLink> {
  public:
    explicit MemoryLink(std::optional<uint32_t> max_datagram = 1200, std::string protocol = "h3")
        : max_datagram_(max_datagram), protocol_(std::move(protocol)) {}

    std::optional<std::string> protocol() const override { return protocol_; }
    std::optional<uint32_t> max_datagram() const override { return max_datagram_; }
    void open_stream(bool bidi, LinkDone<EgressStreamHalves> done) override;
    void accept(LinkDone<EgressStreamHalves> done) override;
    std::expected<void, EgressError> send_datagram(std::span<const uint8_t> bytes) override;
    void recv_datagram(LinkDone<std::vector<uint8_t>> done) override;
    void close(uint32_t code, std::string_view reason, const LinkCloseFacts& facts) override;

    // The far end's moves.
    FarStream far_open(bool bidi);
    void far_datagram(std::vector<uint8_t> bytes);
    void far_close(EgressError error);
    void set_silent(bool silent); // opening a stream never answers
    // The streams this side opened, in order.
    [[nodiscard]] std::vector<FarStream> opened() const;
    [[nodiscard]] std::vector<std::vector<uint8_t>> datagrams_sent() const;
    [[nodiscard]] std::optional<std::pair<uint32_t, std::string>> closed_with() const;

  private:
    // The oldest waiting item, the end's error, or `done` parked for the next item.
    template <class T> void hand_or_park(std::deque<T>& waiting, LinkDone<T>& parked, LinkDone<T> done);
    // To the parked callback, else into the waiting items.
    template <class T> void deliver(std::deque<T>& waiting, LinkDone<T>& parked, T value);

    mutable std::mutex mutex_;
    std::optional<uint32_t> max_datagram_;
    std::string protocol_;
    bool silent_ = false;
    std::optional<EgressError> ended_;
    std::deque<EgressStreamHalves> far_opened_;
    LinkDone<EgressStreamHalves> acceptor_;
    std::deque<std::vector<uint8_t>> datagrams_in_;
    LinkDone<std::vector<uint8_t>> datagram_reader_;
    std::vector<std::vector<uint8_t>> datagrams_out_;
    std::vector<FarStream> opened_;
    std::vector<FarStream> accepted_; // the streams the far end opened
    std::vector<LinkDone<EgressStreamHalves>> unanswered_;
    std::optional<std::pair<uint32_t, std::string>> closed_;
};

// A TCP connection to 127.0.0.1:`port`, or a UDP flow to it; on the
// runtime's own event loop.
[[nodiscard]] LinkAnswer tcp_loopback_link(uint16_t port);
[[nodiscard]] LinkAnswer udp_loopback_link(uint16_t port, uint32_t max_datagram = 1200);

} // namespace zemlar_workload::testing
