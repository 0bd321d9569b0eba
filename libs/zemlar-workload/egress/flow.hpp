#pragma once
// Egress flows: what a run's TCP connection or UDP destination becomes. A
// connect to an address a lookup answered is mapped back to its name,
// admitted under the grant, the budgets and the machine's live-connection
// limit, and opened by a background task to the name's pinned addresses.
// The run's door holds its flows only weakly; the guest's handles keep one
// alive, and letting the last go closes it (after its queued bytes left).

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/egress/error.hpp"
#include "zemlar-workload/egress/names.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zemlar_workload {

class EgressCarrier;
class EgressLink;
class EgressTask;
class WakeSlot;
struct ConnectionShared;
struct RecvBuffer;
struct RunEgress;
struct SendQueue;

// One place in the machine's count of open flows, given back once.
class FlowSlot {
  public:
    FlowSlot() = default;
    explicit FlowSlot(std::shared_ptr<std::atomic<uint64_t>> count);
    FlowSlot(FlowSlot&& other) noexcept : count_(std::move(other.count_)) {}
    FlowSlot& operator=(FlowSlot&& other) noexcept;
    ~FlowSlot() { release(); }
    void release();
    [[nodiscard]] bool held() const { return bool(count_); }

  private:
    std::shared_ptr<std::atomic<uint64_t>> count_;
};

// What admission hands the opening task.
struct FlowTicket {
    std::string name;
    std::vector<std::string> addresses; // the granted site's, in the grant's order
    uint16_t port = 0;
    sockets::Transport transport = sockets::Transport::Tcp;
    std::string trace_id;
    std::string run_id;
    std::shared_ptr<EgressCarrier> carrier;
    FlowSlot slot;
};

struct FlowRefusal {
    sockets::NetErrorCode code = sockets::NetErrorCode::AccessDenied;
    std::string message; // empty for the refusals that leave no record
};

struct EgressFlow {
    EgressFlow() = default;
    EgressFlow(const EgressFlow&) = delete;
    EgressFlow& operator=(const EgressFlow&) = delete;
    // The last reference going closes it with "let go".
    ~EgressFlow();

    std::vector<std::shared_ptr<EgressTask>> tasks;
    std::string name;
    std::string trace_id;
    std::string run_id;
    MonotonicInstant opened_at{};
    std::shared_ptr<RecvBuffer> recv; // TCP only
    std::shared_ptr<EgressTask> reader;
    std::shared_ptr<SendQueue> send; // TCP only
    std::shared_ptr<EgressTask> writer;
    std::shared_ptr<RunEgress> door;
    std::shared_ptr<EgressLink> link;
    std::shared_ptr<ConnectionShared> datagrams;
    std::shared_ptr<WakeSlot> wake;
    std::atomic<uint64_t> bytes_in{0};
    std::atomic<uint64_t> bytes_out{0};
    uint16_t port = 0;
    bool udp = false;
    std::atomic<bool> closed{false};
    std::atomic<bool> read_shut{false};

    // Once; later calls do nothing.
    void close(std::string_view reason);
    // Its fault, or "egress_io: the connection to <name> is closed" once closed.
    [[nodiscard]] std::optional<EgressError> status() const;
    // The datagram queue's close error.
    [[nodiscard]] std::optional<EgressError> datagram_status() const;
    void set_fault(EgressError fault);
    void set_slot(FlowSlot slot);
    // The send side finishes after what is queued.
    void shutdown_write();
    // Reads answer `closed` from now; what was received is given back.
    void shutdown_read();
    // The guest dropped its last handle: a TCP flow with bytes still to
    // send lingers up to 2 s for them, then closes with "let go".
    static void let_go(const std::shared_ptr<EgressFlow>& flow);

    // Starts the opening on the runtime; its result lands in `slot`.
    static void open_task(FlowTicket ticket, std::chrono::nanoseconds allowance, std::shared_ptr<WakeSlot> wake,
                          std::shared_ptr<RunEgress> door, std::shared_ptr<class ConnectSlot> slot);

  private:
    mutable std::mutex fault_lock_;
    std::optional<EgressError> fault_;
    std::mutex slot_lock_;
    FlowSlot slot_;
};

// The guest's hold on a flow: the last one dropped lets the flow go.
struct FlowHold {
    explicit FlowHold(std::shared_ptr<EgressFlow> f) : flow(std::move(f)) {}
    FlowHold(const FlowHold&) = delete;
    FlowHold& operator=(const FlowHold&) = delete;
    ~FlowHold() { EgressFlow::let_go(flow); }
    const std::shared_ptr<EgressFlow> flow;
};

// Where an opening puts its result for the socket that started it.
class ConnectSlot {
  public:
    using Result = std::variant<std::monostate, std::shared_ptr<EgressFlow>, EgressError>;
    ~ConnectSlot();
    // A flow it replaces is let go.
    void put(Result result);
    [[nodiscard]] Result take();
    [[nodiscard]] bool is_ready() const;
    // Waits up to `timeout` for a result.
    bool wait_for(std::chrono::milliseconds timeout);

  private:
    mutable std::mutex mutex_;
    std::condition_variable waker_;
    Result result_;
};

namespace sockets {
// The connect's error code for an opening or admission failure.
[[nodiscard]] NetErrorCode connect_code(EgressErrorKind kind);
// The stream error code a failed flow stream carries.
[[nodiscard]] NetErrorCode stream_code(EgressErrorKind kind);
[[nodiscard]] std::expected<FlowTicket, FlowRefusal> admit_flow(SocketsHost& host, const IpSocketAddress& remote,
                                                                Transport transport);
} // namespace sockets

namespace egress {
// The grant reconcile of one run's flows: those the grant no longer allows
// get the refusal as their fault and close with "no longer allowed".
void reconcile_flows(RunEgress& door);
} // namespace egress

} // namespace zemlar_workload
