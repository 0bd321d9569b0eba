#pragma once
// The computer's way to the internet for its machines, as a machine's host
// sees it: how much of the day's allowance is left, one web request to one
// granted site, and the record of what was refused. The machine network
// attaches the real carrier; without one a machine gets the no-internet
// carrier, which refuses everything at once.

#include "zemlar-workload/egress/error.hpp"
#include "zemlar-workload/egress/headers.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zemlar_workload {

struct EgressAllowance {
    enum class State : uint8_t { LendsNone, Available, UsedUp };
    State state = State::LendsNone;
    std::chrono::seconds resets_in{0}; // when used up
};

// Where a request goes: the granted name, the addresses the hub pinned for
// it (this computer's own already filtered out) and the port.
struct EgressTarget {
    std::string name;
    std::vector<std::string> addresses;
    uint16_t port = 443;
};

struct EgressRequest {
    std::string method; // upper case
    std::string path;   // begins with "/"
    HeaderList headers;
    std::vector<uint8_t> body;
};

struct EgressResponse {
    uint16_t status = 0;
    HeaderList headers;
    std::vector<uint8_t> body;
};

struct FetchContext {
    std::string trace_id;
    std::string run_id;
    std::chrono::nanoseconds allowance{0};
    uint32_t free_slots = 1;
    // Set by a caller that stops waiting for the answer.
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
};

using FetchAnswer = std::expected<EgressResponse, EgressError>;
// An answer still coming; dropping it abandons the request.
using PendingFetch = std::future<FetchAnswer>;

// What a refusal leaves with the carrier.
struct EgressRefusalReport {
    std::string name;
    uint16_t port = 0;
    std::string protocol;
    std::string label;
    std::string code;
    std::string message;
    std::string trace_id;
    std::string run_id;
};

// The halves of one stream of a live connection. Each operation answers
// through its callback, on whichever thread the carrier finishes it on
// (maybe before it returns); one operation of each kind is in flight at once.
template <class T> using LinkDone = std::function<void(std::expected<T, EgressError>)>;

class EgressRecvHalf {
  public:
    struct Chunk {
        std::vector<uint8_t> bytes; // never more than asked for, from a well-behaved far end
        bool end = false;           // the far end finished the stream; `bytes` is empty
    };
    virtual ~EgressRecvHalf() = default;
    virtual void read(size_t max, LinkDone<Chunk> done) = 0;
};

class EgressSendHalf {
  public:
    virtual ~EgressSendHalf() = default;
    // All of `bytes`, or the error that stopped it.
    virtual void write(std::vector<uint8_t> bytes, LinkDone<std::monostate> done) = 0;
    virtual void finish(LinkDone<std::monostate> done) = 0;
};

struct EgressStreamHalves {
    std::shared_ptr<EgressSendHalf> send; // none: the far end opened it to send only
    std::shared_ptr<EgressRecvHalf> recv; // none: this side opened it to send only
    bool bidi = true;
};

struct LinkCloseFacts {
    uint64_t age_ms = 0;
    uint64_t bytes_in = 0;
    uint64_t bytes_out = 0;
    std::string trace_id;
    std::string run_id;
};

// One live connection the carrier handed out: QUIC with its streams and
// datagrams, a raw TCP connection (its one stream) or a UDP flow (datagrams).
class EgressLink {
  public:
    virtual ~EgressLink() = default;
    [[nodiscard]] virtual std::optional<std::string> protocol() const = 0;
    // None: the far end takes no datagrams.
    [[nodiscard]] virtual std::optional<uint32_t> max_datagram() const = 0;
    virtual void open_stream(bool bidi, LinkDone<EgressStreamHalves> done) = 0;
    // A stream the far end opened; an error once the connection ended.
    virtual void accept(LinkDone<EgressStreamHalves> done) = 0;
    [[nodiscard]] virtual std::expected<void, EgressError> send_datagram(std::span<const uint8_t> bytes) = 0;
    virtual void recv_datagram(LinkDone<std::vector<uint8_t>> done) = 0;
    // Once; the pending operations end with errors.
    virtual void close(uint32_t code, std::string_view reason, const LinkCloseFacts& facts) = 0;
};

struct ConnectContext {
    std::string trace_id;
    std::string run_id;
    // Set by a caller that stops waiting for the connection, so the carrier
    // can drop its attempts at once instead of finishing them for nobody.
    std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);
};

using LinkAnswer = std::expected<std::shared_ptr<EgressLink>, EgressError>;
// A connection still being made; dropping it abandons the attempt.
using PendingLink = std::future<LinkAnswer>;

class EgressCarrier {
  public:
    virtual ~EgressCarrier() = default;
    [[nodiscard]] virtual EgressAllowance standing() const = 0;
    // At most one request to one of the target's addresses, the certificate
    // checked against the name, no redirect followed.
    [[nodiscard]] virtual PendingFetch fetch(EgressTarget target, EgressRequest request, FetchContext context) = 0;
    virtual void report_refusal(const EgressRefusalReport& report) = 0;
    // Why a granted site has no address a machine may reach, when the carrier
    // knows a surer reason than that none is on record yet.
    [[nodiscard]] virtual std::optional<EgressError> no_address(std::string_view /*name*/, uint16_t /*port*/) const {
        return std::nullopt;
    }

    // A carrier that holds no connections refuses them in words.
    [[nodiscard]] virtual PendingLink connect_quic(EgressTarget target, std::string protocol, ConnectContext context);
    [[nodiscard]] virtual PendingLink connect_tcp(EgressTarget target, ConnectContext context);
    [[nodiscard]] virtual PendingLink connect_udp(EgressTarget target, ConnectContext context);
    // The connections it keeps for this machine outside its table (pooled by fetches).
    [[nodiscard]] virtual uint32_t pooled_count() const { return 0; }
    // Lets idle pooled connections go until at most `keep` remain.
    virtual void shed(uint32_t /*keep*/) {}
};

// Lends none; every fetch is refused at once with "this computer lends no internet access".
[[nodiscard]] std::shared_ptr<EgressCarrier> no_internet_carrier();
// A connection answer that is already there.
[[nodiscard]] PendingLink ready_link(LinkAnswer answer);
// A pending answer that is already there.
[[nodiscard]] PendingFetch ready_fetch(FetchAnswer answer);

} // namespace zemlar_workload
