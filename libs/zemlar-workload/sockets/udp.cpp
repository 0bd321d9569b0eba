/*
 * Carries UDP sockets over the door's egress flows, with one cached flow for a granted name and
 * port. A bound socket's `stream` makes a state that its incoming and outgoing halves share and
 * use under one lock. Sending to a destination without a flow starts an opening in the background,
 * and a later call on either half runs `pump`, which puts the finished flow in the cache or
 * records its failure. A send needs a permit from `check_send` first, and `receive` drains the
 * cached flows in turn. A socket must start and finish its bind before `stream` works.
 */
#include "zemlar-workload/sockets/udp.hpp"

#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/egress/streams.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload::sockets {

namespace {

using wasm::wasi::IncomingDatagram;
using wasm::wasi::OutgoingDatagram;
using Kind = EgressErrorKind;

// A finished opening is picked up when a stream is polled, so the hints ask for another look after
// 20 ms while one runs and after 200 ms otherwise.
constexpr auto kOpeningRecheck = std::chrono::milliseconds(20);
constexpr auto kDatagramRecheck = std::chrono::milliseconds(200);

// The door's standing refusal as `check-send` words it.
NetErrorCode standing_code(Kind kind) {
    // An unreachable far end reads as a refused connection here; other kinds keep their stream
    // wording, so a spent budget becomes ConnectionAborted.
    return kind == Kind::Unreachable ? NetErrorCode::ConnectionRefused : stream_code(kind);
}

// The flow's own status comes before that of its datagram side. `receive` asks the two separately,
// because it delivers queued datagrams in between.
std::optional<EgressError> flow_failure(const EgressFlow& flow) {
    if (auto failed = flow.status()) return failed;
    return flow.datagram_status();
}

// Unmapping both sides lets an IPv4-mapped IPv6 address match its plain IPv4 form. Flow info and
// scope id play no part.
bool same_destination(const IpSocketAddress& a, const IpSocketAddress& b) {
    return a.port == b.port && unmapped(a.address) == unmapped(b.address);
}

// A cached entry keeps the address its flow was opened with, so without this the sender's own flow
// info and scope id would come back on received datagrams.
IpSocketAddress answered_address(IpSocketAddress remote) {
    if (remote.address.family == IpAddressFamily::Ipv6) {
        remote.flow_info = 0;
        remote.scope_id = 0;
    }
    return remote;
}

// Where one datagram goes: its address and the granted name it stands for.
struct Destination {
    IpSocketAddress remote;
    std::string name;
};

// A fixed stream accepts no address or its own remote, and answers with the stored pair either
// way. A loose stream needs an address that the host's table knows; the name found there is what
// the site check and the flow cache go by.
std::expected<Destination, NetErrorCode> destination_of(const UdpStreamState& state, SocketsHost& host,
                                                        const std::optional<IpSocketAddress>& asked) {
    if (!asked) {
        if (!state.fixed) return std::unexpected(NetErrorCode::InvalidArgument);
        return Destination{state.fixed->remote, state.fixed->name};
    }
    if (state.fixed) {
        if (!same_destination(*asked, state.fixed->remote)) return std::unexpected(NetErrorCode::InvalidArgument);
        return Destination{state.fixed->remote, state.fixed->name};
    }
    IpSocketAddress remote = *asked;
    remote.address = unmapped(remote.address);
    // Stands before the lookup, so an entry in the table cannot grant a local address.
    if (is_local_address(remote.address)) return std::unexpected(NetErrorCode::AccessDenied);
    const std::string* name = host.addresses.find(remote.address);
    if (!name) return std::unexpected(NetErrorCode::AccessDenied);
    return Destination{remote, *name};
}

// How one datagram ended when it was not sent.
struct Stop {
    // With no error, `udp_send` answers the count so far, which may be 0.
    std::optional<NetErrorCode> error; // none: sending stops with no error
};

} // namespace

// Runs before an opening starts as well as when it ends, so the push in `pump` cannot take the
// cache past kFlowCacheEntries. Stamps rise with each send: with 9, 2, 3 up to 8 in the cache, the
// entry stamped 2 goes. Receiving does not renew a stamp.
void UdpStreamState::make_room() {
    if (cache.size() < kFlowCacheEntries) return;
    auto oldest = std::ranges::min_element(cache, {}, &FlowCacheEntry::stamp);
    cache.erase(oldest); // its hold goes, and with the last one the flow
}

// Returns at once while the task still runs, so it can be called under the lock on each poll.
// Callers hold the state's lock. A new failure replaces one that has not been reported yet.
void UdpStreamState::pump() {
    if (!opening || !opening->task->is_ready()) return;
    Opening done = std::move(*opening);
    // Moving out of the optional leaves it engaged, so without the reset the stream would go on
    // looking as if it were opening.
    opening.reset();
    ConnectSlot::Result result = done.task->take();
    // A null flow falls through to the failure below and, having no error of its own, is recorded
    // as Io.
    if (auto* flow = std::get_if<std::shared_ptr<EgressFlow>>(&result); flow && *flow) {
        make_room();
        cache.push_back({done.remote, std::make_shared<FlowHold>(std::move(*flow)), ++uses});
        return;
    }
    auto* error = std::get_if<EgressError>(&result);
    failure = Failure{.name = done.name,
                      .port = done.remote.port,
                      .remote = done.remote,
                      .error = error ? *error : EgressError{Kind::Io, "the opening ended without a flow"}};
}

// Matching by name and port means that two addresses of one name share a flow. The pointer goes
// into the cache and must not be used after a push or an erase.
FlowCacheEntry* UdpStreamState::cached(std::string_view name, uint16_t port) {
    for (FlowCacheEntry& entry : cache)
        if (entry.hold->flow->name == name && entry.hold->flow->port == port) return &entry;
    return nullptr;
}

// Compares the flow object itself, not its name, so another flow to the same destination would
// stay.
void UdpStreamState::forget(const EgressFlow& flow) {
    std::erase_if(cache, [&](const FlowCacheEntry& e) { return e.hold->flow.get() == &flow; });
}

// Strictly more than the overhead, which leaves room for at least one byte of payload: with an
// overhead of 48, an allowance of 48 permits nothing and 49 does.
bool UdpStreamState::may_send() const { return !door || door->out_allowance() > egress::kUdpOverhead; }

// The count covers datagrams from the front of the batch, so a caller offers the rest again from
// that index. The lock is held for the whole batch.
std::expected<uint64_t, NetErrorCode> udp_send(UdpStreamState& state, std::span<const OutgoingDatagram> datagrams) {
    std::lock_guard lock(state.lock);
    state.pump();
    auto host = state.host.lock();
    if (!host) return std::unexpected(NetErrorCode::InvalidState);
    uint64_t sent = 0;

    // The datagram at hand: sent, dropped (counted as taken) or a stop.
    const auto one = [&](const OutgoingDatagram& datagram) -> std::optional<Stop> {
        // Comes before `destination_of`, so a wrong family or a port of 0 is reported as
        // InvalidArgument and not as a missing grant.
        if (datagram.remote) {
            if (auto checked = check_remote_address(state.family, *datagram.remote); !checked)
                return Stop{checked.error()};
        }
        auto where = destination_of(state, *host, datagram.remote);
        if (!where) return Stop{where.error()};
        // Stands ahead of the cache lookup, so a destination the sites do not allow is refused
        // even if its flow is cached.
        if (!host->sites.allows(where->name, where->remote.port, sites::SiteKind::udp))
            return Stop{NetErrorCode::AccessDenied};
        // An earlier opening's failure goes to the next datagram for the same name and port and is
        // then cleared, so the one after that can open anew. A failure of some other destination
        // is left in place.
        if (state.failure && state.failure->name == where->name && state.failure->port == where->remote.port) {
            const Kind kind = state.failure->error.kind;
            state.failure.reset();
            return Stop{connect_code(kind)};
        }

        FlowCacheEntry* entry = state.cached(where->name, where->remote.port);
        if (!entry) {
            // A state has one opening at a time. The datagram is not kept in either case: the
            // caller sees a short count and offers it again when the stream is ready.
            if (state.opening) return Stop{};
            // Evicting first means the old flow's hold is already released when `admit_flow` runs.
            state.make_room();
            auto ticket = admit_flow(*host, where->remote, Transport::Udp);
            if (!ticket) return Stop{ticket.error().code};
            auto started = spawn_with_deadline(*host, std::move(*ticket));
            if (!started) return Stop{started.error()};
            state.opening = UdpStreamState::Opening{where->name, where->remote, std::move(*started)};
            return Stop{};
        }
        entry->stamp = ++state.uses;
        // A copy, because `forget` erases the entry and its hold may be the last one. `entry` must
        // not be used after that call.
        const std::shared_ptr<EgressFlow> flow = entry->hold->flow;
        std::optional<EgressError> failed = flow_failure(*flow);
        // Separates a failure the flow already had from one this datagram meets below; the budget
        // case treats the two differently.
        const bool healthy = !failed;
        if (!failed) {
            // Asked for each datagram, and a length equal to the limit passes. The check precedes
            // the charge, so a datagram that is too large costs nothing.
            const std::optional<uint32_t> largest = flow->link->max_datagram();
            if (!largest)
                failed = EgressError{Kind::Refused, fmt::format("{} takes no datagrams", flow->name)};
            else if (datagram.data.size() > *largest)
                failed = EgressError{Kind::TooLarge,
                                     fmt::format("a datagram to {} may be {} bytes now", flow->name, *largest)};
        }
        // Charged before sending, so nothing goes to the link that the budget did not cover; 100
        // bytes of payload are charged as 148.
        if (!failed) failed = flow->door->charge_out(datagram.data.size() + egress::kUdpOverhead);
        if (!failed) {
            if (auto out = flow->link->send_datagram(datagram.data); !out) failed = out.error();
        }
        if (!failed) {
            flow->bytes_out.fetch_add(datagram.data.size());
            flow->datagrams->touch();
            ++sent;
            return std::nullopt;
        }
        switch (failed->kind) {
        case Kind::Refused:
            state.forget(*flow);
            return Stop{NetErrorCode::AccessDenied};
        case Kind::Budget:
            // When the budget runs out on a healthy flow the batch just ends, and the next
            // `check_send` tells the caller how things stand. A flow that had already failed for
            // its budget is an error.
            return healthy ? Stop{} : Stop{NetErrorCode::ConnectionAborted};
        case Kind::TooLarge:
            return Stop{NetErrorCode::DatagramTooLarge};
        default:
            break;
        }
        // A fixed stream has one remote, so ConnectionRefused can be about nothing else. On a
        // loose stream the flow is forgotten, the datagram counts as taken and the batch goes on.
        const bool refused_far = state.fixed && failed->kind == Kind::Unreachable;
        state.forget(*flow);
        if (refused_far) return Stop{NetErrorCode::ConnectionRefused};
        ++sent; // dropped on the way, as a datagram may be
        return std::nullopt;
    };

    for (const OutgoingDatagram& datagram : datagrams) {
        std::optional<Stop> stop = one(datagram);
        if (!stop) continue;
        // Once something was sent, the count wins over the error. With a limit of 100, lengths
        // 100, 101 and 1 answer 1; offering the second again then gives DatagramTooLarge.
        if (stop->error && sent == 0) return std::unexpected(*stop->error);
        break;
    }
    return sent;
}

// Visits flows in cache order and empties one queue before the next, so 40 datagrams on each of
// two flows and a limit of 64 give 40 and 24. An empty result means nothing is waiting and is not
// an error.
std::expected<std::vector<IncomingDatagram>, NetErrorCode> receive(UdpStreamState& state, uint64_t max) {
    std::lock_guard lock(state.lock);
    state.pump();
    std::vector<IncomingDatagram> gathered;
    const uint64_t limit = std::min(max, kReceiveBatch);
    if (limit == 0) return gathered;

    // A failed flow: none when gathering goes on with the next flow.
    enum class After : uint8_t { Next, Stop };
    // A budget failure leaves the flow cached, so if it gave way to datagrams already gathered the
    // next call meets it again. Other kinds erase the entry and set `at` to the one after it, so
    // the loop must not advance it a second time.
    const auto failed = [&](std::vector<FlowCacheEntry>::iterator& at,
                            const EgressError& error) -> std::expected<After, NetErrorCode> {
        if (error.kind == Kind::Budget) {
            if (gathered.empty()) return std::unexpected(NetErrorCode::ConnectionAborted);
            return After::Stop;
        }
        at = state.cache.erase(at);
        // On a loose stream, or with datagrams in hand, the loss of a flow passes without an error
        // and gathering goes on.
        if (state.fixed && gathered.empty()) {
            if (error.kind == Kind::Refused) return std::unexpected(NetErrorCode::AccessDenied);
            if (error.kind == Kind::Unreachable) return std::unexpected(NetErrorCode::ConnectionRefused);
        }
        return After::Next;
    };

    for (auto at = state.cache.begin(); at != state.cache.end() && gathered.size() < limit;) {
        const std::shared_ptr<EgressFlow> flow = at->hold->flow;
        // Just the flow's own status is asked before its queue. The datagram side is asked once
        // the queue is drained, so what arrived before that side ended is still delivered.
        std::optional<EgressError> failure = flow->status();
        bool passed_over = false;
        ConnectionShared& queue = *flow->datagrams;
        // The queue's mutex is released again before the door is asked for its allowance, which is
        // why the queue is checked for emptiness a second time before the pop.
        const auto queued_now = [&] {
            std::lock_guard queued(queue.mutex);
            return !queue.datagrams.empty();
        };
        while (!failure && gathered.size() < limit && queued_now()) {
            const RunEgress::ReadAllowance allowance = flow->door->read_allowance();
            // A standing refusal counts as the flow's failure; a shortage for now leaves the
            // datagrams queued and passes on to the next flow.
            if (allowance.refusal || allowance.bytes == 0) {
                if (auto standing = flow->door->standing_refusal())
                    failure = standing;
                else
                    passed_over = true;
                break;
            }
            std::vector<uint8_t> data;
            {
                std::lock_guard queued(queue.mutex);
                if (queue.datagrams.empty()) break; // emptied by a close meanwhile
                data = std::move(queue.datagrams.front());
                queue.datagrams.pop_front();
                // Under the same lock as the pop, so the queue and what its holder accounts for
                // change together.
                queue.holder.give(0, data.size());
            }
            flow->bytes_in.fetch_add(data.size());
            flow->datagrams->touch();
            // The charge falls when a datagram is handed over, with the same overhead as on
            // sending.
            flow->door->charge_in(data.size() + egress::kUdpOverhead);
            gathered.push_back({std::move(data), answered_address(at->remote)});
        }
        // A flow that was passed over, or cut off by the limit, may still have datagrams queued;
        // acting on its datagram side's end now would erase the entry with them unread.
        if (!failure && !passed_over && gathered.size() < limit) failure = flow->datagram_status();
        if (!failure) {
            ++at;
            continue;
        }
        auto next = failed(at, *failure);
        if (!next) return std::unexpected(next.error());
        if (*next == After::Stop) break;
    }
    // Reports the failed opening of the fixed remote once: `receive`, `check_send` or a send
    // clears it, whichever comes first.
    if (gathered.empty() && state.fixed && state.failure) {
        const Kind kind = state.failure->error.kind;
        state.failure.reset();
        return std::unexpected(connect_code(kind));
    }
    return gathered;
}

std::expected<uint64_t, NetErrorCode> OutgoingDatagrams::check_send() {
    UdpStreamState& state = *state_;
    if (state.door)
        if (auto standing = state.door->standing_refusal()) return std::unexpected(standing_code(standing->kind));
    std::lock_guard lock(state.lock);
    state.pump();
    if (state.fixed && state.failure) {
        const Kind kind = state.failure->error.kind;
        state.failure.reset();
        return std::unexpected(connect_code(kind));
    }
    // Sets the permit afresh instead of adding to it, so two calls in a row still allow one
    // kSendPermit. During an opening it is 0.
    permit_ = !state.opening && state.may_send() ? kSendPermit : 0;
    return permit_;
}

wasm::Result<std::expected<uint64_t, NetErrorCode>>
OutgoingDatagrams::send(std::span<const OutgoingDatagram> datagrams) {
    // The whole batch is taken off the permit, including datagrams `udp_send` then leaves unsent.
    // Comparing first keeps the subtraction from going below zero.
    if (datagrams.size() > permit_) return wasm::trap(wasm::TrapKind::HostError, std::string(kSendOverPermit));
    permit_ -= datagrams.size();
    return udp_send(*state_, datagrams);
}

bool OutgoingDatagrams::ready() {
    UdpStreamState& state = *state_;
    // A refusal counts as ready, since `check_send` has an error to give and a waiter would
    // otherwise sleep through it.
    if (state.door && state.door->standing_refusal()) return true;
    std::lock_guard lock(state.lock);
    state.pump();
    return !state.opening && state.may_send();
}

wasm::wasi::WaitHint OutgoingDatagrams::hint() const {
    std::lock_guard lock(state_->lock);
    // Reads `opening` without pumping, so an opening that has finished but was not collected still
    // gives the short wait.
    const auto wait = state_->opening ? kOpeningRecheck : kDatagramRecheck;
    return {.at = wasm::wasi::Clock::now() + wait};
}

// Looks for whatever `receive` could report, a failure or a datagram, without taking either.
// Pumping first lets an opening that has just failed show up.
bool IncomingDatagrams::ready() {
    UdpStreamState& state = *state_;
    std::lock_guard lock(state.lock);
    state.pump();
    if (state.fixed && state.failure) return true;
    for (const FlowCacheEntry& entry : state.cache) {
        const EgressFlow& flow = *entry.hold->flow;
        if (flow_failure(flow)) return true;
        {
            std::lock_guard queued(flow.datagrams->mutex);
            if (flow.datagrams->datagrams.empty()) continue;
        }
        if (flow.door->standing_refusal()) return true;
        const RunEgress::ReadAllowance allowance = flow.door->read_allowance();
        // Datagrams the allowance does not cover leave the stream unready; otherwise a waiter
        // would wake to an empty `receive` again and again.
        if (!allowance.refusal && allowance.bytes != 0) return true;
    }
    return false;
}

wasm::wasi::WaitHint IncomingDatagrams::hint() const {
    std::lock_guard lock(state_->lock);
    const auto wait = state_->opening ? kOpeningRecheck : kDatagramRecheck;
    return {.at = wasm::wasi::Clock::now() + wait};
}

std::expected<std::shared_ptr<UdpSocket>, NetErrorCode> UdpSocket::create(const std::shared_ptr<SocketsHost>& host,
                                                                          IpAddressFamily family) {
    // The socket owns its place among the run's open sockets and gives it up when destroyed, while
    // its streams may live on.
    auto place = SocketPlace::take(host);
    if (!place) return std::unexpected(place.error());
    return std::make_shared<UdpSocket>(std::move(*place), family);
}

std::expected<void, NetErrorCode> UdpSocket::start_bind(const IpSocketAddress& local) {
    if (bind_ == UdpBindState::BindStarted) return std::unexpected(NetErrorCode::ConcurrencyConflict);
    if (bind_ == UdpBindState::Bound) return std::unexpected(NetErrorCode::InvalidState);
    // The state changes after the address is accepted, so a refused bind can be tried again with
    // another one.
    auto assigned = place_.bind(family_, local);
    if (!assigned) return std::unexpected(assigned.error());
    local_ = *assigned;
    bind_ = UdpBindState::BindStarted;
    return {};
}

std::expected<void, NetErrorCode> UdpSocket::finish_bind() {
    if (bind_ != UdpBindState::BindStarted) return std::unexpected(NetErrorCode::NotInProgress);
    bind_ = UdpBindState::Bound;
    return {};
}

// Makes a new state with its own cache each time; streams from an earlier call keep theirs.
std::expected<UdpSocket::Streams, NetErrorCode> UdpSocket::stream(const std::optional<IpSocketAddress>& remote) {
    if (bind_ != UdpBindState::Bound) return std::unexpected(NetErrorCode::InvalidState);
    auto host = place_.host();
    if (!host) return std::unexpected(NetErrorCode::InvalidState);
    auto state = std::make_shared<UdpStreamState>(host, host->door, family_);
    if (remote) {
        auto checked = check_remote_address(family_, *remote);
        if (!checked) return std::unexpected(checked.error());
        IpSocketAddress fixed = *checked;
        fixed.address = unmapped(fixed.address);
        // Errors up to the spawn return before `remote_` is written, so a refused call leaves the
        // earlier remote in place. A refusal by the carrier comes later, through `failure`.
        auto ticket = admit_flow(*host, fixed, Transport::Udp);
        if (!ticket) return std::unexpected(ticket.error().code);
        // Taken out before the ticket is moved into the spawn.
        std::string name = ticket->name;
        auto started = spawn_with_deadline(*host, std::move(*ticket));
        if (!started) return std::unexpected(started.error());
        // Copies `name`, which the next statement moves; in the other order the opening could
        // carry an emptied name.
        state->opening = UdpStreamState::Opening{name, fixed, std::move(*started)};
        state->fixed = UdpStreamState::FixedRemote{fixed, std::move(name)};
        // Keeps the address as it was before unmapping, so `remote_address` answers in the form
        // the caller used.
        remote_ = *checked;
    } else {
        remote_.reset();
    }
    return Streams{std::make_shared<IncomingDatagrams>(state), std::make_shared<OutgoingDatagrams>(state)};
}

std::expected<IpSocketAddress, NetErrorCode> UdpSocket::local_address() const {
    if (!local_) return std::unexpected(NetErrorCode::InvalidState);
    return *local_;
}

std::expected<IpSocketAddress, NetErrorCode> UdpSocket::remote_address() const {
    if (!remote_) return std::unexpected(NetErrorCode::InvalidState);
    return *remote_;
}

} // namespace zemlar_workload::sockets
