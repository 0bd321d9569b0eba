// The wasi:sockets interfaces of the workload worlds, answered by this
// system's own sockets host.

#include "zemlar-workload/sockets/host.hpp"
#include "zemlar-workload/sockets/tcp.hpp"
#include "zemlar-workload/sockets/udp.hpp"

#include "wasm/wasi/link_sockets.hpp"

#include <deque>

namespace zemlar_workload::sockets {

namespace {

using namespace wasm::wasi::detail;
using wasm::wasi::WasiCtx;

// A lookup's answer, given one address at a time; it is whole at once.
class GrantedAnswerStream final : public wasm::wasi::Pollable {
  public:
    explicit GrantedAnswerStream(std::vector<IpAddress> answers) : answers_(answers.begin(), answers.end()) {}
    // The lookup runs to its end here, so a refused name fails resolve-addresses itself and not
    // the first read of the stream.
    static std::expected<std::shared_ptr<GrantedAnswerStream>, NetErrorCode> start(SocketsHost& host,
                                                                                   std::string_view name) {
        auto answers = resolve_addresses(host, name);
        if (!answers) return std::unexpected(answers.error());
        return std::make_shared<GrantedAnswerStream>(std::move(*answers));
    }
    std::expected<std::optional<IpAddress>, NetErrorCode> next() {
        // An empty optional marks the end, and further calls keep returning it.
        if (answers_.empty()) return std::nullopt;
        IpAddress a = answers_.front();
        answers_.pop_front();
        return a;
    }
    // The addresses are all in hand from construction, so a guest that polls the stream does not
    // wait.
    bool ready() override { return true; }
    wasm::wasi::WaitHint hint() const override { return {}; }

  private:
    std::deque<IpAddress> answers_;
};

using HostBody = std::function<Ret(WasiCtx&, const std::shared_ptr<SocketsHost>&, Params)>;

// A function whose body needs the run's sockets host besides its WASI context.
wasm::Result<void> host_fn(Iface& iface, const SocketsAccessor& sockets, std::string_view name,
                           wasm::canon::FuncType type, HostBody body) {
    // The closure copies both accessors because it outlives this call. It looks up the context and
    // the host from the calling store each time, so the registered function is tied to no single
    // run.
    return iface.li.func(name, std::move(type),
                         [wasi = iface.access, sockets, body = std::move(body)](
                             wasm::canon::CallContext& cx, Params p, std::span<Val> r) -> wasm::Result<void> {
                             WasiCtx* ctx = wasi(cx.store());
                             std::shared_ptr<SocketsHost> host = sockets(cx.store());
                             if (!ctx || !host)
                                 return wasm::trap(wasm::TrapKind::HostError, "this store has no sockets host");
                             auto out = body(*ctx, host, p);
                             // An error here fails the host call itself. A refusal the guest is
                             // meant to read, such as new-socket-limit, travels inside the value
                             // as a result.
                             if (!out) return std::unexpected(std::move(out).error());
                             // The value is written only when the body produced one and the
                             // function has a result slot to take it.
                             if (*out && !r.empty()) r[0] = std::move(**out);
                             return {};
                         });
}

// resolve-addresses: the answer the run's grant gives for the name.
auto host_lookup(const SocketsAccessor& sockets) {
    // The accessor is captured by reference, which holds because this factory is used while
    // add_to_linker still runs. host_fn makes the copy that stays.
    return [&sockets](Iface& lookup, std::string_view name, wasm::canon::FuncType type, ResourceType opened) {
        return host_fn(lookup, sockets, name, std::move(type),
                       [opened](WasiCtx& c, const std::shared_ptr<SocketsHost>& host, Params p) -> Ret {
                           // The network handle is only checked to be valid; the answer depends on
                           // the host and the name.
                           WASI_TRY(n, get<wasm::wasi::Network>(c, p[0]));
                           return owned_result(c, opened, GrantedAnswerStream::start(*host, p[1].as_string()));
                       });
    };
}

// create-tcp-socket and create-udp-socket: a socket of the run's sockets host.
template <class Socket> auto host_create(const SocketsAccessor& sockets) {
    return [&sockets](Iface& create, std::string_view name, wasm::canon::FuncType type, ResourceType opened) {
        return host_fn(create, sockets, name, std::move(type),
                       [opened](WasiCtx& c, const std::shared_ptr<SocketsHost>& host, Params p) -> Ret {
                           // The cast relies on the enum having the order of the WIT cases: 0 is
                           // ipv4, 1 is ipv6.
                           return owned_result(c, opened, Socket::create(host, IpAddressFamily(p[0].discriminant())));
                       });
    };
}

} // namespace

// The network interface goes first because its types, kept in t, are needed by the lookup, TCP and
// UDP interfaces. Each of those takes this system's own classes as template arguments and a
// factory that finds the run's host.
wasm::Result<void> add_to_linker(wasm::canon::Linker& linker, wasm::wasi::WasiAccessor wasi, SocketsAccessor sockets) {
    WASI_TRY(t, add_network(linker, wasi));
    WASM_CHECK(add_lookup_over<GrantedAnswerStream>(linker, wasi, t, host_lookup(sockets)));
    WASM_CHECK(add_tcp_over<TcpSocket>(linker, wasi, t, host_create<TcpSocket>(sockets)));
    return add_udp_over<UdpSocket, IncomingDatagrams, OutgoingDatagrams>(linker, wasi, t,
                                                                         host_create<UdpSocket>(sockets));
}

} // namespace zemlar_workload::sockets
