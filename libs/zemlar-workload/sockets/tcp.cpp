/*
 * Runs a guest's TCP socket as a state machine, from Unbound through an optional bind to
 * Connecting and then Connected or Failed. start_connect checks the address, has the flow admitted
 * and starts its opening in the background. The guest polls until the slot holds a result, and
 * finish_connect turns that into an input and an output stream over one shared flow.
 */
#include "zemlar-workload/sockets/tcp.hpp"

#include "zemlar-workload/egress/flow.hpp"
#include "zemlar-workload/egress/flow_streams.hpp"

namespace zemlar_workload::sockets {

using State = TcpSocketState;

std::expected<std::shared_ptr<TcpSocket>, NetErrorCode> TcpSocket::create(const std::shared_ptr<SocketsHost>& host,
                                                                           IpAddressFamily family) {
    auto place = SocketPlace::take(host);
    if (!place) return std::unexpected(place.error());
    return std::make_shared<TcpSocket>(std::move(*place), family);
}

std::expected<void, NetErrorCode> TcpSocket::start_bind(const IpSocketAddress& local) {
    // An operation under way is a conflict; a socket already bound, connected or failed is in the
    // wrong state.
    if (state_ == State::BindStarted || state_ == State::Connecting)
        return std::unexpected(NetErrorCode::ConcurrencyConflict);
    if (state_ != State::Unbound) return std::unexpected(NetErrorCode::InvalidState);
    auto assigned = place_.bind(family_, local);
    if (!assigned) return std::unexpected(assigned.error());
    local_ = *assigned;
    state_ = State::BindStarted;
    return {};
}

std::expected<void, NetErrorCode> TcpSocket::finish_bind() {
    // The address was settled in start_bind, so this step only completes the two-part protocol.
    if (state_ != State::BindStarted) return std::unexpected(NetErrorCode::NotInProgress);
    state_ = State::Bound;
    return {};
}

std::expected<void, NetErrorCode> TcpSocket::start_connect(const IpSocketAddress& remote) {
    if (state_ == State::BindStarted || state_ == State::Connecting)
        return std::unexpected(NetErrorCode::ConcurrencyConflict);
    if (state_ != State::Unbound && state_ != State::Bound) return std::unexpected(NetErrorCode::InvalidState);
    auto checked = check_remote_address(family_, remote);
    if (!checked) return std::unexpected(checked.error());
    auto host = place_.host();
    if (!host) return std::unexpected(NetErrorCode::InvalidState);
    auto ticket = admit_flow(*host, *checked, Transport::Tcp);
    if (!ticket) return std::unexpected(ticket.error().code);
    auto started = spawn_with_deadline(*host, std::move(*ticket));
    if (!started) return std::unexpected(started.error());
    // Assigned only after the opening has started, so a refused attempt uses up no port and leaves
    // the state as it was for another try. A bound socket keeps its address.
    if (!local_) local_ = assign_local(*host, family_);
    remote_ = *checked;
    connecting_ = std::move(*started);
    state_ = State::Connecting;
    return {};
}

std::expected<TcpSocket::Streams, NetErrorCode> TcpSocket::finish_connect() {
    if (state_ != State::Connecting) return std::unexpected(NetErrorCode::NotInProgress);
    // The state stays Connecting, so the guest can wait and call again.
    if (!connecting_->is_ready()) return std::unexpected(NetErrorCode::WouldBlock);
    ConnectSlot::Result result = connecting_->take();
    connecting_.reset();
    // A null flow counts as no connection and ends below as connection-aborted.
    if (auto* flow = std::get_if<std::shared_ptr<EgressFlow>>(&result); flow && *flow) {
        // The socket and both streams share the hold, so dropping one of them does not end the
        // flow for the others.
        hold_ = std::make_shared<FlowHold>(std::move(*flow));
        state_ = State::Connected;
        return Streams{std::make_shared<FlowInput>(hold_), std::make_shared<FlowOutput>(hold_)};
    }
    // No method leaves Failed; a new attempt needs a new socket.
    state_ = State::Failed;
    if (auto* failure = std::get_if<EgressError>(&result)) return std::unexpected(connect_code(failure->kind));
    return std::unexpected(NetErrorCode::ConnectionAborted);
}

std::expected<IpSocketAddress, NetErrorCode> TcpSocket::local_address() const {
    if (!local_) return std::unexpected(NetErrorCode::InvalidState);
    return *local_;
}

std::expected<IpSocketAddress, NetErrorCode> TcpSocket::remote_address() const {
    // The address is stored while connecting but shown only once connected.
    if (state_ != State::Connected || !remote_) return std::unexpected(NetErrorCode::InvalidState);
    return *remote_;
}

std::expected<void, NetErrorCode> TcpSocket::shutdown(bool receive, bool send) {
    if (state_ != State::Connected) return std::unexpected(NetErrorCode::InvalidState);
    if (receive) hold_->flow->shutdown_read();
    if (send) hold_->flow->shutdown_write();
    return {};
}

// connecting_ is set exactly while Connecting, so the state test guards the pointer.
bool TcpSocket::ready() { return state_ != State::Connecting || connecting_->is_ready(); }

wasm::wasi::WaitHint TcpSocket::hint() const {
    // The opening's result lands from the runtime; a short recheck is all a waiter needs.
    if (state_ != State::Connecting) return {};
    return {.at = wasm::wasi::Clock::now() + std::chrono::milliseconds(20)};
}

} // namespace zemlar_workload::sockets
