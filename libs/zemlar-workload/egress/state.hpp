#pragma once
// A machine's internet state: the computer's carrier, the minute's window
// of bytes sent, the count of what is open against the grant's figure of
// connections at once; and the sites the grant lets the machine reach.

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/egress/error.hpp"
#include "zemlar-workload/grant.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

class EgressCarrier;
class EgressBufferPool;
class TraceBuffer;
class WakeSlot;
struct EgressConnection;
struct EgressFlow;
struct RunHost;
struct RunEgress;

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
    // The bytes of the slots still counting at `now`.
    [[nodiscard]] uint64_t spent(uint64_t now) const;

  private:
    struct Slot {
        uint64_t second = 0;
        uint64_t bytes = 0;
    };
    std::array<Slot, 60> slots_{};
};

// The bytes sent in the last minute by the machine and every run it started.
struct EgressWindow {
    std::mutex lock;
    OutWindow window;
};

struct EgressHost {
    explicit EgressHost(std::shared_ptr<EgressCarrier> carrier);
    EgressHost(const EgressHost&) = delete;
    EgressHost& operator=(const EgressHost&) = delete;
    // Every connection still in the table is dropped.
    ~EgressHost();

    std::shared_ptr<EgressCarrier> carrier;
    std::shared_ptr<EgressWindow> out;
    // What holds a slot of the grant's connections at once besides the
    // table: the runs' open flows and fetches waiting for their answers.
    std::shared_ptr<std::atomic<uint64_t>> live;
    std::shared_ptr<EgressBufferPool> pool;
    std::shared_ptr<WakeSlot> wake; // what the connections' tasks wake the machine through
    std::chrono::milliseconds flow_idle{60'000};

    // The machine's connections, touched only on its own thread.
    std::map<uint32_t, std::unique_ptr<EgressConnection>> connections;
    uint32_t next_connection = 1;
    // The runs this machine started; the machine never keeps one alive.
    std::vector<std::weak_ptr<RunEgress>> runs;

    // Entries not closed by the guest, the grant or the far end.
    [[nodiscard]] uint64_t live_connections() const;
    // None: `n` more bytes fit in the minute's outbound figure of `grant`;
    // else the budget refusal.
    [[nodiscard]] std::optional<std::string> check_bytes_out(const GrantContext& grant, uint64_t n);
    void book_bytes_out(uint64_t n);

    // A record for a run the machine starts, sharing its pool, window and
    // live counter; a machine without internet state gets a no-internet one first.
    [[nodiscard]] static std::shared_ptr<RunEgress> for_run(std::shared_ptr<EgressHost>& slot, GrantContext grant,
                                                            bool look, const TraceBuffer* trace);
    // Hands every live run the machine's current grant and standing.
    void reconcile(const GrantContext& grant, bool look, const std::string& trace_id, const std::string& run_id);
    // Before a call reaches a service or app the machine started: its runs
    // learn the machine's grant and standing as they are now. Nothing on a
    // machine without internet state.
    static void settle(RunHost& machine);
    // After the machine was given a new grant: the runs learn it, and the
    // connections it no longer allows close with the reason why.
    static void revoke_sweep(RunHost& machine);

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

// What a run the machine started reaches the internet through: its copy
// of the machine's grant and standing, refreshed by `EgressHost::reconcile`,
// and the pieces it shares with the machine.
struct RunEgress {
    struct View {
        GrantContext grant;
        std::string trace_id;
        std::string run_id;
        std::shared_ptr<EgressCarrier> carrier;
        bool look = false;
        uint64_t live_connections = 0;
    };
    struct TraceSink {
        std::shared_ptr<TraceBuffer> buffer;
        std::string component;
    };

    [[nodiscard]] View view() const;
    void set_view(View next);
    [[nodiscard]] TraceSink trace_sink() const;
    void set_trace_sink(TraceSink sink);

    // What every data call on a flow asks first (door.cpp); each holds the
    // view lock for its whole length.
    struct ReadAllowance {
        std::optional<uint64_t> bytes; // none: unlimited
        std::optional<EgressError> refusal;
    };
    // The day's figure of `egress` spent.
    [[nodiscard]] std::optional<EgressError> standing_refusal() const;
    [[nodiscard]] ReadAllowance read_allowance() const;
    // The bytes that may leave now.
    [[nodiscard]] uint64_t out_allowance() const;
    // The minute's figure and the grant's charge of `n` bytes out.
    [[nodiscard]] std::optional<EgressError> charge_out(uint64_t n);
    // Received bytes are booked, never refused.
    void charge_in(uint64_t n);
    // Into the run's trace sink, with its component; dropped without one.
    void trace(std::string kind, TraceFields fields);
    // Whether an open flow holds something the guest could take now.
    [[nodiscard]] bool input_waiting() const;
    [[nodiscard]] std::vector<std::shared_ptr<EgressFlow>> live_flows() const;
    // Held weakly; entries of flows that are gone are dropped first.
    void register_flow(const std::shared_ptr<EgressFlow>& flow);
    // `body`(view) under the view lock.
    template <class F> auto with_view(F&& body) const {
        std::lock_guard lock(view_lock_);
        return body(view_);
    }

    std::shared_ptr<EgressBufferPool> pool;
    std::shared_ptr<EgressWindow> window;
    std::shared_ptr<std::atomic<uint64_t>> live; // the machine's open flows and waiting fetches
    std::shared_ptr<WakeSlot> wake;
    std::chrono::milliseconds flow_idle{60'000};

  private:
    mutable std::mutex view_lock_;
    View view_;
    mutable std::mutex sink_lock_;
    TraceSink sink_;
    mutable std::mutex flows_lock_;
    std::vector<std::weak_ptr<EgressFlow>> flows_;
};

namespace egress {
// The sites of a signed grant on an open grid with the `egress` rung: at
// most 64, each with a port, a kind and a name.
[[nodiscard]] std::vector<EgressSite> sites_of(const Grant& grant);
// The site of `name` (normalised) at `port`, or the refusal naming the target.
[[nodiscard]] std::expected<const EgressSite*, std::string> site_for(const std::vector<EgressSite>& sites,
                                                                     std::string_view name, uint16_t port);
// The grant's figure of connections at once: 16 when it names none, at most 128.
[[nodiscard]] uint32_t connection_figure(const GrantContext& grant);
// Its bytes out a minute: 8 MiB when it names none, never more.
[[nodiscard]] uint64_t bytes_out_figure(const GrantContext& grant);
// The system clock's whole seconds; 0 before 1970.
[[nodiscard]] uint64_t unix_seconds();
// "fetch" … "udp", the words the grant lists.
[[nodiscard]] std::string_view site_kind_word(SiteKind kind);
} // namespace egress

} // namespace zemlar_workload
