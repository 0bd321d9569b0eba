/*
 * Admits, opens, watches and ends the TCP and UDP flows of a machine's guest. `admit_flow` turns a
 * remote address into a ticket, `EgressFlow::open_task` works the ticket off in steps on the
 * runtime, and the result lands in a `ConnectSlot` for the guest's side to take. The ticket's
 * place in the connection count moves into the flow and is given back when the flow closes. Every
 * ending of a flow runs through `EgressFlow::close`, which acts once, and `reconcile_flows` ends
 * flows that the current grant no longer covers.
 */
#include "zemlar-workload/egress/flow.hpp"

#include "zemlar-workload/egress/access.hpp"
#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/egress/streams.hpp"
#include "zemlar-workload/egress/tasks.hpp"
#include "zemlar-workload/egress/url.hpp"
#include "zemlar-workload/wake.hpp"

#include "base/rt.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload {

namespace {

using namespace std::chrono_literals;
using sockets::NetErrorCode;
using sockets::Transport;

constexpr auto kLingerFor = 2s;
// Paces both the wait for a link and the linger after a flow is let go, so either may pass its
// deadline by about one step.
constexpr auto kFlowPollEvery = 5ms;

uint64_t flow_ms_since(MonotonicInstant start) { return whole_ms_between(start, std::chrono::steady_clock::now()); }

bool flow_site_holds(const EgressSite& site, bool udp) {
    return sockets::site_allows(site, udp ? Transport::Udp : Transport::Tcp);
}

// Whole seconds are written in s and the rest in ms: 30000 gives "30 s", 1500 gives "1500 ms". The
// "egress_io: " prefix has to stay, because `datagram_status` reads the kind back from this text.
std::string udp_idle_text(std::string_view name, std::chrono::milliseconds idle) {
    const auto ms = idle.count();
    return ms % 1000 == 0
               ? fmt::format("egress_io: the UDP flow to {} ended after {} s with no datagram either way", name, ms / 1000)
               : fmt::format("egress_io: the UDP flow to {} ended after {} ms with no datagram either way", name, ms);
}

// Ends a UDP flow's datagrams once none went either way for the door's idle time.
void watch_udp_idle(std::weak_ptr<EgressFlow> weak, std::chrono::nanoseconds after) {
    // The timer holds the flow weakly. A strong hold would keep a dropped flow alive, and its
    // destructor would not get to close it.
    base::rt::runtime().post_after(after, [weak = std::move(weak)] {
        auto flow = weak.lock();
        // The chain of timers stops here once the flow is gone or closed, or its datagrams have
        // ended for another reason.
        if (!flow || flow->closed.load() || flow->datagram_status()) return;
        const std::chrono::nanoseconds idle_for = flow->door->flow_idle;
        // `last_activity` is a steady clock reading in nanoseconds, so it may only be compared
        // with that clock.
        const auto since = std::chrono::steady_clock::now().time_since_epoch() -
                           std::chrono::nanoseconds(flow->datagrams->last_activity.load());
        // Ends the datagrams but not the flow. The reason can still be read through
        // `datagram_status`, and the flow keeps its connection slot until it is closed.
        if (since >= idle_for) return flow->datagrams->end_with(udp_idle_text(flow->name, flow->door->flow_idle));
        // Sleeps only for what is left: with an idle time of 30 s and the last datagram 12 s ago,
        // the next look comes in 18 s.
        watch_udp_idle(weak, idle_for - since);
    });
}

// The opening of one flow, in steps on the runtime so that no worker waits.
class FlowOpening : public std::enable_shared_from_this<FlowOpening> {
  public:
    FlowOpening(FlowTicket ticket, std::chrono::nanoseconds allowance, std::shared_ptr<WakeSlot> wake,
                std::shared_ptr<RunEgress> door, std::shared_ptr<ConnectSlot> slot)
        : ticket_(std::move(ticket)), start_(std::chrono::steady_clock::now()), deadline_(start_ + allowance),
          wake_(std::move(wake)), door_(std::move(door)), slot_(std::move(slot)) {}

    // Kept apart from the constructor because `shared_from_this` works only once a shared pointer
    // owns the object.
    void begin() {
        EgressTarget target{.name = ticket_.name, .addresses = ticket_.addresses, .port = ticket_.port};
        ConnectContext context{.trace_id = ticket_.trace_id, .run_id = ticket_.run_id};
        // The flag is shared with the context given to the carrier, so `wait_link` can still raise
        // it after this call has returned.
        abandoned_ = context.abandoned;
        pending_ = ticket_.transport == Transport::Tcp ? ticket_.carrier->connect_tcp(std::move(target), context)
                                                       : ticket_.carrier->connect_udp(std::move(target), context);
        wait_link();
    }

  private:
    // Looks without blocking and comes back by timer, whose callback keeps this object alive
    // between looks. The answer is tested before the deadline, so a link that is ready at the last
    // look still counts. A future that isn't valid is polled until the deadline and ends as a
    // timeout.
    void wait_link() {
        if (pending_.valid() && pending_.wait_for(0s) == std::future_status::ready) {
            LinkAnswer answer = pending_.get();
            if (!answer) return fail(std::move(answer).error());
            // From here on `link_` is never null, which the stream steps rely on.
            if (!*answer) return fail(EgressError{EgressErrorKind::Io, "the carrier handed over no connection"});
            link_ = std::move(*answer);
            // A UDP flow needs no stream, so the link alone completes it.
            if (ticket_.transport == Transport::Udp) return succeed({});
            return open_stream();
        }
        if (std::chrono::steady_clock::now() >= deadline_) {
            abandoned_->store(true);
            return fail(timeout());
        }
        base::rt::runtime().post_after(kFlowPollEvery, [self = shared_from_this()] { self->wait_link(); });
    }

    void open_stream() {
        const auto now = std::chrono::steady_clock::now();
        // Set before the stream is asked for, so a link that never calls back still ends at the
        // deadline. The hold is weak, so an opening that is done doesn't live on until then.
        base::rt::runtime().post_after(deadline_ > now ? deadline_ - now : 0ns, [weak = weak_from_this()] {
            // This timer and the stream callback race, and the first to turn `settled_` true
            // reports the result. The other returns, so `finish` runs once.
            if (auto self = weak.lock(); self && !self->settled_.exchange(true)) {
                self->link_->close(0, "no answer", self->close_facts());
                self->finish(std::unexpected(self->timeout()));
            }
        });
        link_->open_stream(true, [self = shared_from_this()](std::expected<EgressStreamHalves, EgressError> halves) {
            // Halves that arrive after the timeout are dropped here, as the waiter already has its
            // answer.
            if (self->settled_.exchange(true)) return;
            if (!halves) return self->finish(std::unexpected(std::move(halves).error()));
            if (!halves->send || !halves->recv) {
                self->link_->close(0, "no stream", self->close_facts());
                return self->finish(std::unexpected(EgressError{
                    EgressErrorKind::Io, fmt::format("the connection to {} has no stream both ways", self->ticket_.name)}));
            }
            self->succeed(std::move(*halves));
        });
    }

    // The byte counts are zero because a link closed during opening has carried nothing for a flow
    // yet.
    LinkCloseFacts close_facts() const {
        return {.age_ms = flow_ms_since(start_), .bytes_in = 0, .bytes_out = 0, .trace_id = ticket_.trace_id,
                .run_id = ticket_.run_id};
    }
    EgressError timeout() const { return {EgressErrorKind::Timeout, ticket_.name + " didn't answer in time"}; }

    // Called only from `wait_link`, before the deadline timer of `open_stream` exists, so nothing
    // competes for `settled_`.
    void fail(EgressError error) {
        settled_ = true;
        finish(std::unexpected(std::move(error)));
    }

    // Builds the whole flow before anyone else can see it, then registers it and hands it over. A
    // TCP flow gets the stream halves with their reader and writer, a UDP flow a datagram task and
    // the idle watch.
    void succeed(EgressStreamHalves halves) {
        settled_ = true;
        auto flow = std::make_shared<EgressFlow>();
        flow->name = ticket_.name;
        flow->trace_id = ticket_.trace_id;
        flow->run_id = ticket_.run_id;
        // The age reported at close therefore includes the time spent connecting.
        flow->opened_at = start_;
        flow->door = door_;
        flow->link = link_;
        flow->wake = wake_;
        flow->port = ticket_.port;
        flow->udp = ticket_.transport == Transport::Udp;
        flow->datagrams = std::make_shared<ConnectionShared>(door_->pool, wake_, false);
        flow->datagrams->touch();
        if (flow->udp) {
            flow->tasks.push_back(egress::start_datagrams(flow->datagrams, link_));
            watch_udp_idle(flow, door_->flow_idle);
        } else {
            StreamEntry entry = StreamEntry::make(std::move(halves), true, door_->pool, wake_);
            flow->recv = std::move(entry.recv);
            flow->reader = std::move(entry.reader);
            flow->send = std::move(entry.send);
            flow->writer = std::move(entry.writer);
        }
        // Leaves the ticket's slot empty, so the release in `finish` takes nothing off the count
        // for a flow that opened.
        flow->set_slot(std::move(ticket_.slot));
        // Comes before the handover, so a change of the grant can reach the flow even while nobody
        // has taken it from the slot.
        door_->register_flow(flow);
        finish(std::move(flow));
    }

    void finish(std::expected<std::shared_ptr<EgressFlow>, EgressError> result) {
        const std::string_view verdict = result ? std::string_view("ok") : egress_kind_name(result.error().kind);
        door_->trace("egress.open",
                     trace::egress_event(ticket_.name, ticket_.port, verdict, 0, 0, 0, flow_ms_since(start_)));
        // After a failure the place in the count is free before the waiter hears of it, so an
        // immediate retry isn't blocked by this attempt.
        ticket_.slot.release();
        if (result)
            slot_->put(std::move(*result));
        else
            slot_->put(std::move(result).error());
        // Comes after `put`, so whoever wakes finds the result in place.
        if (wake_) wake_->wake();
    }

    FlowTicket ticket_;
    // Must stay declared before `deadline_`, which is computed from it as members are initialised
    // in order of declaration.
    MonotonicInstant start_;
    MonotonicInstant deadline_;
    std::shared_ptr<WakeSlot> wake_;
    std::shared_ptr<RunEgress> door_;
    std::shared_ptr<ConnectSlot> slot_;
    PendingLink pending_;
    std::shared_ptr<std::atomic<bool>> abandoned_;
    std::shared_ptr<EgressLink> link_;
    std::atomic<bool> settled_{false};
};

// Holds a let-go flow until its send side finished, at most 2 s.
void linger_step(std::shared_ptr<EgressFlow> flow, MonotonicInstant until) {
    bool done = flow->closed.load() || std::chrono::steady_clock::now() >= until;
    if (!done) {
        std::lock_guard lock(flow->send->mutex);
        done = flow->send->finished || flow->send->error;
    }
    if (done) return flow->close("let go");
    base::rt::runtime().post_after(kFlowPollEvery, [flow = std::move(flow), until] { linger_step(flow, until); });
}

} // namespace

// Counts itself on construction. Without a counter it holds nothing, and its release does nothing.
FlowSlot::FlowSlot(std::shared_ptr<std::atomic<uint64_t>> count) : count_(std::move(count)) {
    if (count_) count_->fetch_add(1);
}

FlowSlot& FlowSlot::operator=(FlowSlot&& other) noexcept {
    if (this != &other) {
        // Gives back the place it holds before taking over the other's. Otherwise the old place
        // would stay counted for good.
        release();
        count_ = std::move(other.count_);
    }
    return *this;
}

// May be called again: the counter is dropped, so a second call takes nothing off.
void FlowSlot::release() {
    if (count_) count_->fetch_sub(1);
    count_.reset();
}

EgressFlow::~EgressFlow() { close("let go"); }

// The first caller wins and its reason is the one the link gets; later calls return at once. Tasks
// and streams are stopped before the queues are dropped and the link is closed.
void EgressFlow::close(std::string_view reason) {
    if (closed.exchange(true)) return;
    for (const auto& task : tasks)
        task->stop();
    if (reader) reader->stop();
    if (writer) writer->stop();
    if (recv) recv->discard();
    if (send) send->discard();
    if (datagrams) datagrams->discard_queues();
    const uint64_t age = flow_ms_since(opened_at);
    // Read once, so the link and the trace event report the same figures.
    const uint64_t in = bytes_in.load();
    const uint64_t out = bytes_out.load();
    if (link)
        link->close(0, reason,
                    {.age_ms = age, .bytes_in = in, .bytes_out = out, .trace_id = trace_id, .run_id = run_id});
    if (door) {
        TraceFields fields = trace::egress_event(name, port, "ok", 0, in, out, age);
        fields.emplace_back("alpn", udp ? "udp" : "tcp");
        door->trace("egress.close", std::move(fields));
    }
    {
        // Given back here and not with the object, so a closed flow that someone still holds no
        // longer counts against the limit.
        std::lock_guard lock(slot_lock_);
        slot_.release();
    }
    if (wake) wake->wake();
}

// The fault comes first, so a flow ended for a lost grant reports that refusal and not just that
// it is closed.
std::optional<EgressError> EgressFlow::status() const {
    {
        std::lock_guard lock(fault_lock_);
        if (fault_) return fault_;
    }
    if (closed.load()) return EgressError{EgressErrorKind::Io, fmt::format("the connection to {} is closed", name)};
    return std::nullopt;
}

std::optional<EgressError> EgressFlow::datagram_status() const {
    if (!datagrams) return std::nullopt;
    // The stored text becomes a typed error again: "egress_io: the UDP flow ..." gives the kind
    // `Io` and the rest as detail.
    if (auto text = datagrams->ended()) return EgressError::from_message(*text);
    return std::nullopt;
}

void EgressFlow::set_fault(EgressError fault) {
    std::lock_guard lock(fault_lock_);
    fault_ = std::move(fault);
}

void EgressFlow::set_slot(FlowSlot slot) {
    std::lock_guard lock(slot_lock_);
    slot_ = std::move(slot);
}

// Only asks for the end of the stream and returns. Whether it is done shows in `send->finished`,
// which `linger_step` watches.
void EgressFlow::shutdown_write() {
    if (!send) return;
    {
        std::lock_guard lock(send->mutex);
        send->fin_requested = true;
    }
    if (writer) writer->kick();
}

// Ends only the reading half; the send side stays as it is. The wake lets a waiting reader notice.
void EgressFlow::shutdown_read() {
    read_shut.store(true);
    if (reader) reader->stop();
    if (recv) recv->discard();
    if (wake) wake->wake();
}

// Gives up a flow without cutting off what was already written. UDP flows, flows with no send side
// and sends that have failed or finished close at once. Otherwise reading stops, the end of the
// stream is requested and the flow lingers. It stays open and counted meanwhile. The shared
// pointer is needed because the linger timer has to own the flow.
void EgressFlow::let_go(const std::shared_ptr<EgressFlow>& flow) {
    if (!flow || flow->closed.load()) return;
    if (flow->udp || !flow->send) return flow->close("let go");
    if (flow->reader) flow->reader->stop();
    if (flow->recv) flow->recv->discard();
    bool finishing = false;
    {
        // Held only for this look, since `shutdown_write` locks the same mutex.
        std::lock_guard lock(flow->send->mutex);
        finishing = !flow->send->error && !flow->send->finished;
    }
    if (!finishing) return flow->close("let go");
    flow->shutdown_write();
    linger_step(flow, std::chrono::steady_clock::now() + kLingerFor);
}

void EgressFlow::open_task(FlowTicket ticket, std::chrono::nanoseconds allowance, std::shared_ptr<WakeSlot> wake,
                           std::shared_ptr<RunEgress> door, std::shared_ptr<ConnectSlot> slot) {
    // An allowance of 30 s is cut to 10 s, while one of 3 s stays. The caller doesn't wait: the
    // result comes through `slot`, followed by the wake.
    auto opening = std::make_shared<FlowOpening>(std::move(ticket), std::min<std::chrono::nanoseconds>(allowance, 10s),
                                                 std::move(wake), std::move(door), std::move(slot));
    base::rt::runtime().post([opening] { opening->begin(); });
}

ConnectSlot::~ConnectSlot() {
    // A flow that nobody took would otherwise have no one to end it in good order.
    if (auto* flow = std::get_if<std::shared_ptr<EgressFlow>>(&result_)) EgressFlow::let_go(*flow);
}

void ConnectSlot::put(Result result) {
    Result before;
    {
        std::lock_guard lock(mutex_);
        // The earlier result is swapped out under the lock but let go after it, because letting go
        // may close a flow and wake others.
        before = std::exchange(result_, std::move(result));
    }
    waker_.notify_all();
    if (auto* flow = std::get_if<std::shared_ptr<EgressFlow>>(&before)) EgressFlow::let_go(*flow);
}

ConnectSlot::Result ConnectSlot::take() {
    std::lock_guard lock(mutex_);
    // Leaves the slot empty, so a second take gives `monostate` and the destructor no longer
    // touches the flow, which is now the caller's.
    return std::exchange(result_, std::monostate{});
}

bool ConnectSlot::is_ready() const {
    std::lock_guard lock(mutex_);
    return !std::holds_alternative<std::monostate>(result_);
}

bool ConnectSlot::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Tests the result itself, so one that is already there returns at once and a spurious wake-up
    // doesn't count. The result stays in the slot for `take`.
    return waker_.wait_for(lock, timeout, [&] { return !std::holds_alternative<std::monostate>(result_); });
}

namespace sockets {

// For flows that never opened: a spent budget reads as a socket limit, and TLS and I/O failures as
// an aborted connection.
NetErrorCode connect_code(EgressErrorKind kind) {
    switch (kind) {
    case EgressErrorKind::Refused:
        return NetErrorCode::AccessDenied;
    case EgressErrorKind::Unreachable:
        return NetErrorCode::RemoteUnreachable;
    case EgressErrorKind::Budget:
        return NetErrorCode::NewSocketLimit;
    case EgressErrorKind::TooLarge:
        return NetErrorCode::DatagramTooLarge;
    case EgressErrorKind::Timeout:
        return NetErrorCode::Timeout;
    case EgressErrorKind::Tls:
    case EgressErrorKind::Io:
        return NetErrorCode::ConnectionAborted;
    }
    return NetErrorCode::ConnectionAborted;
}

// For streams already open, so it differs from `connect_code`: a spent budget aborts the
// connection, and an unreachable, TLS or I/O failure reads as a reset.
NetErrorCode stream_code(EgressErrorKind kind) {
    switch (kind) {
    case EgressErrorKind::Refused:
        return NetErrorCode::AccessDenied;
    case EgressErrorKind::Budget:
        return NetErrorCode::ConnectionAborted;
    case EgressErrorKind::TooLarge:
        return NetErrorCode::DatagramTooLarge;
    case EgressErrorKind::Timeout:
        return NetErrorCode::Timeout;
    case EgressErrorKind::Unreachable:
    case EgressErrorKind::Tls:
    case EgressErrorKind::Io:
        return NetErrorCode::ConnectionReset;
    }
    return NetErrorCode::ConnectionReset;
}

// Refuses in two ways. Up to the machine's own list of sites the refusal is silent, a bare code
// with no text, report or trace. After that it carries a text and is reported and traced, unless
// the view is only a look.
std::expected<FlowTicket, FlowRefusal> admit_flow(SocketsHost& host, const IpSocketAddress& remote,
                                                  Transport transport) {
    const auto silent = [] { return std::unexpected(FlowRefusal{NetErrorCode::AccessDenied, {}}); };
    // Tested before the list, so a local address is refused even when it is listed.
    if (is_local_address(remote.address)) return silent();
    // The guest dials an address, but sites are granted by name, so the address is turned back
    // into the name it is listed under.
    const std::string* listed = host.addresses.find(remote.address);
    if (!listed) return silent();
    if (!host.network || !host.door) return silent();
    const sites::SiteKind kind = transport == Transport::Tcp ? sites::SiteKind::tcp : sites::SiteKind::udp;
    if (!host.sites.allows(*listed, remote.port, kind)) return silent();
    const std::string name = egress::normalize_name(*listed);
    const bool udp = transport == Transport::Udp;
    RunEgress& door = *host.door;

    // Carries out of the view what the refusal report needs, so reporting and tracing happen after
    // `with_view` has returned.
    struct Admitted {
        std::expected<FlowTicket, std::string> ticket;
        std::shared_ptr<EgressCarrier> carrier;
        std::string trace_id;
        std::string run_id;
        bool look = false;
    };
    Admitted admitted = door.with_view([&](const RunEgress::View& view) {
        Admitted a{std::unexpected(std::string()), view.carrier, view.trace_id, view.run_id, view.look};
        const auto refuse = [&](std::string text) { a.ticket = std::unexpected(std::move(text)); };
        if (view.look) {
            refuse("egress_refused: reading a machine never reaches the internet");
            return a;
        }
        // One snapshot serves both the access check and the list of sites, so a grant that changes
        // meanwhile can't mix the two.
        const auto grant = Grant::current_arc(view.grant);
        if (auto refused = egress::access_refusal(view.carrier->standing(), *grant)) {
            refuse(std::move(*refused));
            return a;
        }
        const std::vector<EgressSite> sites = egress::sites_of(*grant);
        auto site = egress::site_for(sites, name, remote.port);
        if (!site) {
            refuse(std::move(site).error());
            return a;
        }
        if (!flow_site_holds(**site, udp)) {
            refuse(egress::kinds_refusal(**site));
            return a;
        }
        if ((*site)->addresses.empty()) {
            refuse(egress::no_address_refusal(*view.carrier, (*site)->name, (*site)->port));
            return a;
        }
        // Charges no bytes at opening. It comes after the checks that need no charge, so of the
        // refusals only the connection limit has to settle it.
        auto call = Grant::admit_call(view.grant, RungKind::Egress, 0);
        if (!call) {
            refuse(std::move(call).error());
            return a;
        }
        const uint64_t cap = egress::connection_figure(view.grant);
        const uint64_t before = door.live->load();
        FlowSlot slot(door.live);
        const uint64_t in_use = view.live_connections + before + 1;
        uint64_t pooled = view.carrier->pooled_count();
        // Idle pooled connections give way to a new flow. With a cap of 16, 14 in use and 4
        // pooled, the total of 18 is too many, so `shed` is called with 2, the pooled connections
        // there is room for. If the flows alone exceed the cap, shedding couldn't help and the
        // pool is left alone.
        if (in_use + pooled > cap && in_use <= cap) {
            view.carrier->shed(uint32_t(cap - in_use));
            // Counted again, because the check below goes by what is really left in the pool.
            pooled = view.carrier->pooled_count();
        }
        if (in_use > cap || in_use + pooled > cap) {
            slot.release();
            Grant::settle(view.grant, *call, 0);
            refuse(fmt::format("egress_budget: {} connections at once; close one to open another", cap));
            return a;
        }
        // The addresses are those of the granted site. The one the guest dialled served only to
        // find the name.
        a.ticket = FlowTicket{.name = *listed,
                              .addresses = (*site)->addresses,
                              .port = remote.port,
                              .transport = transport,
                              .trace_id = view.trace_id,
                              .run_id = view.run_id,
                              .carrier = view.carrier,
                              .slot = std::move(slot)};
        return a;
    });
    if (admitted.ticket) return std::move(*admitted.ticket);

    // Going through the typed error gives every refusal one of the known prefixes. A text without
    // one becomes "egress_io: " and the text, and the guest sees an aborted connection.
    const EgressError error = EgressError::from_message(admitted.ticket.error());
    const std::string text = error.message();
    if (!name.empty() && !admitted.look) {
        admitted.carrier->report_refusal({.name = name,
                                          .port = remote.port,
                                          .protocol = udp ? "udp" : "tcp",
                                          .label = udp ? "udp open" : "tcp open",
                                          .code = std::string(egress_kind_name(error.kind)),
                                          .message = text,
                                          .trace_id = admitted.trace_id,
                                          .run_id = admitted.run_id});
        door.trace("egress.refused",
                   trace::egress_event(name, remote.port, egress_kind_name(error.kind), 0, 0, 0, 0));
    }
    return std::unexpected(FlowRefusal{connect_code(error.kind), text});
}

} // namespace sockets

namespace egress {

// Goes through the live flows against the grant as it stands now. Without a grant the list of
// sites is empty, so no flow finds its site and all of them end.
void reconcile_flows(RunEgress& door) {
    const auto [allowance, grant] = door.with_view([](const RunEgress::View& view) {
        return std::pair{view.carrier->standing(), Grant::current_arc(view.grant)};
    });
    const std::vector<EgressSite> sites = grant ? sites_of(*grant) : std::vector<EgressSite>{};
    // A spent daily allowance refuses only new flows.
    const std::optional<std::string> refused = grant ? access_refusal(allowance, *grant) : std::nullopt;
    const bool lost_access = refused && !refused->starts_with("egress_budget:");
    for (const std::shared_ptr<EgressFlow>& flow : door.live_flows()) {
        if (flow->closed.load()) continue;
        std::string reason;
        if (lost_access) {
            reason = *refused;
        } else {
            // Name, port and transport must all still be granted, so a UDP flow ends when its site
            // keeps only TCP.
            auto site = site_for(sites, flow->name, flow->port);
            if (site && flow_site_holds(**site, flow->udp)) continue;
            reason = no_longer_allowed(flow->name);
        }
        // Set before the close, which wakes the guest. In the other order the guest could read a
        // plain "closed" in place of the reason.
        flow->set_fault(EgressError::from_message(reason));
        flow->close("no longer allowed");
    }
}

} // namespace egress

} // namespace zemlar_workload
