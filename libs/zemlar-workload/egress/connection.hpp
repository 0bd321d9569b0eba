#pragma once
// A machine's connections to granted names: QUIC with the protocol name the
// guest chose, or a raw TCP connection or UDP flow by the names "tcp" and
// "udp". Each lives in the machine's table across console exchanges until
// the guest lets its handle go; every call on one first checks that the
// grant still allows it.

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/egress/streams.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload {

struct RunHost;
struct EgressSite;
class EgressTask;

enum class ConnectionKind : uint8_t { Quic, Tcp, Udp };

struct EgressConnection {
    std::string name; // as the grant's site list holds it
    std::string protocol;
    std::vector<std::shared_ptr<EgressTask>> tasks;
    std::optional<std::string> closed_reason;
    MonotonicInstant opened_at{};
    std::shared_ptr<EgressLink> link;
    std::shared_ptr<ConnectionShared> shared;
    std::map<uint32_t, StreamEntry> streams;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    uint32_t next_stream = 1;
    uint16_t port = 0;
    bool closed = false;
    ConnectionKind kind = ConnectionKind::Quic;

    EgressConnection() = default;
    EgressConnection(const EgressConnection&) = delete;
    EgressConnection& operator=(const EgressConnection&) = delete;
    // Closes with reason "dropped" unless closed already.
    ~EgressConnection();

    // Once: the streams and queues emptied and their bytes given back, the
    // tasks stopped, the link closed.
    void close(uint32_t code, std::string_view reason, MonotonicInstant now, const std::string& trace_id,
               const std::string& run_id);
    // The entry's own closed reason, else the far end's or the network's.
    [[nodiscard]] std::optional<std::string> closed_text() const;
};

namespace egress {

enum class Need : uint8_t { Streams, Datagrams };

inline constexpr uint32_t kMaxTableEntries = 256;

// The body of `connection.open`: the new entry's id, or the refusal.
[[nodiscard]] std::expected<uint32_t, std::string> open_connection(RunHost& run, std::string_view name, uint16_t port,
                                                                   std::string_view protocol);
// Before every call on an entry but `close`; may close the entry for good.
[[nodiscard]] std::optional<std::string> check_connection(RunHost& run, uint32_t id, Need need);
// Never fails; an unknown id or a closed entry changes nothing.
void close_connection(RunHost& run, uint32_t id, uint32_t code, std::string_view reason);
// The guest let its handle go.
void drop_connection(RunHost& run, uint32_t id);
[[nodiscard]] std::optional<uint32_t> max_datagram(RunHost& run, uint32_t id);
// The sites of the current grant; empty on a computer that lends none.
[[nodiscard]] std::vector<EgressSite> grants(const RunHost& run);

[[nodiscard]] std::expected<uint32_t, std::string> open_stream(RunHost& run, uint32_t id, bool bidi);
[[nodiscard]] std::expected<void, std::string> write(RunHost& run, uint32_t id, uint32_t stream,
                                                     std::vector<uint8_t> bytes, bool fin);
[[nodiscard]] std::expected<std::pair<std::vector<uint8_t>, bool>, std::string> read(RunHost& run, uint32_t id,
                                                                                     uint32_t stream, uint32_t max);
[[nodiscard]] std::expected<std::optional<std::pair<uint32_t, bool>>, std::string> accept_stream(RunHost& run,
                                                                                                 uint32_t id);
[[nodiscard]] std::expected<void, std::string> send_datagram(RunHost& run, uint32_t id, std::span<const uint8_t> bytes);
[[nodiscard]] std::expected<std::optional<std::vector<uint8_t>>, std::string> recv_datagram(RunHost& run, uint32_t id);

// What a call on the network may wait: 3 s, cut to the export's time less 50 ms.
[[nodiscard]] std::chrono::nanoseconds wait_budget(const RunHost& run);

} // namespace egress

} // namespace zemlar_workload
