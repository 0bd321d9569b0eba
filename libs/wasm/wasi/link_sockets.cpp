/*
 * Registers the wasi:sockets interfaces on a component linker, backed by operating-system sockets.
 * add_sockets_to_linker gets one NetTypes from add_network, and the lookup, TCP and UDP steps then
 * read it and add their own resource types, so add_network has to run first. The methods
 * themselves are registered by the templates in link_sockets.hpp, which are given their concrete
 * socket types here. Those templates call back into the address functions to turn host structs
 * into guest values and guest values into host structs.
 */
#include "wasm/wasi/link.hpp"
#include "wasm/wasi/link_impl.hpp"
#include "wasm/wasi/link_sockets.hpp"

namespace wasm::wasi {

namespace detail {

namespace {
const char* net_code_name(NetErrorCode c) { return describe(c); }
} // namespace

Val ip_val(const IpAddress& a) {
    std::vector<Val> parts;
    if (a.family == IpAddressFamily::Ipv4) {
        for (uint8_t b : a.v4)
            parts.push_back(Val::u8(b));
        return Val::variant(0, Val::tuple(std::move(parts)));
    }
    for (uint16_t w : a.v6)
        parts.push_back(Val::u16(w));
    return Val::variant(1, Val::tuple(std::move(parts)));
}

Val socket_address_val(const IpSocketAddress& a) {
    Val ip = ip_val(a.address);
    // The record wants the bare tuple, as the outer variant already tells the family, so the
    // variant that ip_val added is taken off here.
    Val inner = *ip.payload();
    if (a.address.family == IpAddressFamily::Ipv4)
        return Val::variant(0, Val::record({Val::u16(a.port), inner}));
    return Val::variant(1, Val::record({Val::u16(a.port), Val::u32(a.flow_info), inner, Val::u32(a.scope_id)}));
}

// Reverses socket_address_val by reading the record by position, so the value must already have
// the socket_address type. For IPv4 the address is field 1; for IPv6 field 1 is the flow info and
// the address is field 2.
IpSocketAddress socket_address_of(const Val& v) {
    IpSocketAddress out;
    const Val& rec = *v.payload();
    const auto& f = rec.parts();
    out.port = uint16_t(f[0].as_u32());
    if (v.discriminant() == 0) {
        out.address.family = IpAddressFamily::Ipv4;
        const auto& b = f[1].parts();
        for (size_t i = 0; i < 4; ++i)
            out.address.v4[i] = uint8_t(b[i].as_u32());
    } else {
        out.address.family = IpAddressFamily::Ipv6;
        out.flow_info = f[1].as_u32();
        const auto& w = f[2].parts();
        for (size_t i = 0; i < 8; ++i)
            out.address.v6[i] = uint16_t(w[i].as_u32());
        out.scope_id = f[3].as_u32();
    }
    return out;
}

Result<NetTypes> add_network(canon::Linker& l, const WasiAccessor& access) {
    NetTypes t;
    // The wasi:io types are looked up rather than created, so those interfaces must be on the
    // linker before this runs.
    WASI_TRY(error_t, find(l, "wasi:io/error@0.2.12", "error"));
    WASI_TRY(pollable_t, find(l, "wasi:io/poll@0.2.12", "pollable"));
    WASI_TRY(input_t, find(l, "wasi:io/streams@0.2.12", "input-stream"));
    WASI_TRY(output_t, find(l, "wasi:io/streams@0.2.12", "output-stream"));
    t.error = error_t;
    t.pollable = pollable_t;
    t.input = input_t;
    t.output = output_t;

    WASI_TRY(net, open(l, kNetwork, access));
    WASM_CHECK(net.li.resource_type("error", t.error));
    WASI_TRY(network_t, net.resource<Network>("network"));
    t.network = network_t;
    t.error_code = enum_type<NetErrorCode, 21>(NetErrorCode{}, net_code_name);
    t.family = Type::enum_({"ipv4", "ipv6"});
    Type v4 = Type::tuple({Type::u8(), Type::u8(), Type::u8(), Type::u8()});
    Type v6 = Type::tuple(std::vector<Type>(8, Type::u16()));
    t.ip_address = Type::variant({{"ipv4", v4}, {"ipv6", v6}});
    t.socket_address = Type::variant(
        {{"ipv4", Type::record({{"port", Type::u16()}, {"address", v4}})},
         {"ipv6", Type::record({{"port", Type::u16()}, {"flow-info", Type::u32()}, {"address", v6}, {"scope-id", Type::u32()}})}});
    WASM_CHECK(net.fn("network-error-code", ft({{"err", Type::borrow(t.error)}}, Type::option(t.error_code)),
                      [](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(e, get<IoError>(c, p[0]));
                          // The host code's number is used directly as the enum case, so both must
                          // count alike. An IoError that carries no network code gives none.
                          return some(e->net_code ? Val::some(Val::enum_(uint32_t(*e->net_code))) : Val::none());
                      }));

    WASI_TRY(inst, open(l, "wasi:sockets/instance-network@0.2.12", access));
    WASM_CHECK(inst.li.resource_type("network", t.network));
    WASM_CHECK(inst.fn("instance-network", ft({}, Type::own(t.network)), [t](WasiCtx& c, Params) -> Ret {
        WASI_TRY(h, own(c, t.network, std::make_shared<Network>()));
        return some(std::move(h));
    }));

    return t;
}

Result<void> add_lookup(canon::Linker& l, const WasiAccessor& access, NetTypes& t) {
    return add_lookup_over<ResolveAddressStream>(
        l, access, t, [](Iface& lookup, std::string_view name, FuncType type, ResourceType opened) {
            return lookup.fn(name, std::move(type), [opened](WasiCtx& c, Params p) -> Ret {
                // The handle only has to refer to a Network; the policy for the lookup comes from
                // the context.
                WASI_TRY(n, get<Network>(c, p[0]));
                return owned_result(c, opened, ResolveAddressStream::start(p[1].as_string(), c.socket_policy()));
            });
        });
}

// create-tcp-socket and create-udp-socket: an operating-system socket under the run's policy.
template <class Socket>
Result<void> add_create(Iface& create, std::string_view name, FuncType type, ResourceType opened) {
    return create.fn(name, std::move(type), [opened](WasiCtx& c, Params p) -> Ret {
        // The case number is cast straight to IpAddressFamily, which therefore has to follow the
        // ipv4, ipv6 order of the family type.
        return owned_result(c, opened, Socket::create(IpAddressFamily(p[0].discriminant()), c.config().socket_policy));
    });
}

Result<void> add_tcp(canon::Linker& l, const WasiAccessor& access, NetTypes& t) {
    return add_tcp_over<TcpSocket>(l, access, t, add_create<TcpSocket>);
}

Result<void> add_udp(canon::Linker& l, const WasiAccessor& access, NetTypes& t) {
    return add_udp_over<UdpSocket, IncomingDatagramStream, OutgoingDatagramStream>(l, access, t, add_create<UdpSocket>);
}

} // namespace detail

Result<void> add_sockets_to_linker(canon::Linker& linker, WasiAccessor access) {
    using namespace detail;
    WASI_TRY(t, add_network(linker, access));
    WASM_CHECK(add_lookup(linker, access, t));
    WASM_CHECK(add_tcp(linker, access, t));
    WASM_CHECK(add_udp(linker, access, t));
    return {};
}

} // namespace wasm::wasi
