#include "wasm/wasi/link.hpp"
#include "wasm/wasi/link_impl.hpp"

namespace wasm::wasi {

namespace detail {

namespace {
Val net_err(NetErrorCode c) { return code_err(c); }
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
    Val inner = *ip.payload();
    if (a.address.family == IpAddressFamily::Ipv4)
        return Val::variant(0, Val::record({Val::u16(a.port), inner}));
    return Val::variant(1, Val::record({Val::u16(a.port), Val::u32(a.flow_info), inner, Val::u32(a.scope_id)}));
}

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
    WASI_TRY(lookup, open(l, "wasi:sockets/ip-name-lookup@0.2.12", access));
    WASM_CHECK(lookup.li.resource_type("pollable", t.pollable));
    WASM_CHECK(lookup.li.resource_type("network", t.network));
    WASI_TRY(resolve_t, lookup.resource<ResolveAddressStream>("resolve-address-stream"));
    t.resolve = resolve_t;
    WASM_CHECK(lookup.fn("resolve-addresses",
                         ft({{"network", Type::borrow(t.network)}, {"name", Type::string()}},
                            Type::result(Type::own(t.resolve), t.error_code)),
                         [t](WasiCtx& c, Params p) -> Ret {
                             WASI_TRY(n, get<Network>(c, p[0]));
                             auto s = ResolveAddressStream::start(p[1].as_string(), c.socket_policy());
                             if (!s)
                                 return some(net_err(s.error()));
                             WASI_TRY(h, own(c, t.resolve, std::move(*s)));
                             return some(Val::ok(std::move(h)));
                         }));
    WASM_CHECK(lookup.fn("[method]resolve-address-stream.resolve-next-address",
                         ft({self(t.resolve)}, Type::result(Type::option(t.ip_address), t.error_code)),
                         [](WasiCtx& c, Params p) -> Ret {
                             WASI_TRY(s, get<ResolveAddressStream>(c, p[0]));
                             return code_result(s->next(), [](std::optional<IpAddress> a) {
                                 return a ? Val::some(ip_val(*a)) : Val::none();
                             });
                         }));
    WASM_CHECK(lookup.fn("[method]resolve-address-stream.subscribe", ft({self(t.resolve)}, Type::own(t.pollable)),
                         [t](WasiCtx& c, Params p) -> Ret {
                             WASI_TRY(s, get<ResolveAddressStream>(c, p[0]));
                             WASI_TRY(h, own<Pollable>(c, t.pollable, s));
                             return some(std::move(h));
                         }));
    return {};
}

Result<void> add_tcp(canon::Linker& l, const WasiAccessor& access, NetTypes& t) {
    WASI_TRY(tcp, open(l, kTcp, access));
    for (auto [name, rt] : {std::pair{"input-stream", t.input}, std::pair{"output-stream", t.output},
                            std::pair{"pollable", t.pollable}, std::pair{"network", t.network}})
        WASM_CHECK(tcp.li.resource_type(name, rt));
    WASI_TRY(tcp_t, tcp.resource<TcpSocket>("tcp-socket"));
    t.tcp = tcp_t;
    auto res = [&](std::optional<Type> ok) { return Type::result(std::move(ok), t.error_code); };
    auto me = self(t.tcp);
    auto m = [](std::string_view n) { return "[method]tcp-socket." + std::string(n); };
    auto s = [](WasiCtx& c, const Val& v) { return get<TcpSocket>(c, v); };
    std::pair<std::string, Type> network{"network", Type::borrow(t.network)};

    WASM_CHECK(tcp.fn(m("start-bind"), ft({me, network, {"local-address", t.socket_address}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          WASI_TRY(n, get<Network>(c, p[1]));
                          return code_result(x->start_bind(socket_address_of(p[2])), 0);
                      }));
    WASM_CHECK(tcp.fn(m("finish-bind"), ft({me}, res(std::nullopt)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->finish_bind(), 0);
    }));
    WASM_CHECK(tcp.fn(m("start-connect"), ft({me, network, {"remote-address", t.socket_address}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          WASI_TRY(n, get<Network>(c, p[1]));
                          return code_result(x->start_connect(socket_address_of(p[2])), 0);
                      }));
    WASM_CHECK(tcp.fn(m("finish-connect"), ft({me}, res(Type::tuple({Type::own(t.input), Type::own(t.output)}))),
                      [s, t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          auto conn = x->finish_connect();
                          if (!conn)
                              return some(net_err(conn.error()));
                          WASI_TRY(in, own(c, t.input, conn->input));
                          WASI_TRY(out, own(c, t.output, conn->output));
                          return some(Val::ok(Val::tuple({std::move(in), std::move(out)})));
                      }));
    WASM_CHECK(tcp.fn(m("start-listen"), ft({me}, res(std::nullopt)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->start_listen(), 0);
    }));
    WASM_CHECK(tcp.fn(m("finish-listen"), ft({me}, res(std::nullopt)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->finish_listen(), 0);
    }));
    WASM_CHECK(tcp.fn(m("accept"), ft({me}, res(Type::tuple({Type::own(t.tcp), Type::own(t.input), Type::own(t.output)}))),
                      [s, t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          auto a = x->accept();
                          if (!a)
                              return some(net_err(a.error()));
                          WASI_TRY(sock, own(c, t.tcp, a->socket));
                          WASI_TRY(in, own(c, t.input, a->input));
                          WASI_TRY(out, own(c, t.output, a->output));
                          return some(Val::ok(Val::tuple({std::move(sock), std::move(in), std::move(out)})));
                      }));
    WASM_CHECK(tcp.fn(m("local-address"), ft({me}, res(t.socket_address)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->local_address(), socket_address_val);
    }));
    WASM_CHECK(tcp.fn(m("remote-address"), ft({me}, res(t.socket_address)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->remote_address(), socket_address_val);
    }));
    WASM_CHECK(tcp.fn(m("is-listening"), ft({me}, Type::bool_()), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return some(Val::bool_(x->is_listening()));
    }));
    WASM_CHECK(tcp.fn(m("address-family"), ft({me}, t.family), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return some(Val::enum_(uint32_t(x->address_family())));
    }));

    // The option getters and setters: one row each.
    using U64Get = NetResult<uint64_t> (TcpSocket::*)() const;
    using U64Set = NetResult<void> (TcpSocket::*)(uint64_t);
    struct U64Opt {
        const char* get;
        const char* set;
        U64Get getter;
        U64Set setter;
    };
    for (const U64Opt& o : {U64Opt{"keep-alive-idle-time", "set-keep-alive-idle-time", &TcpSocket::keep_alive_idle_time,
                                   &TcpSocket::set_keep_alive_idle_time},
                            U64Opt{"keep-alive-interval", "set-keep-alive-interval", &TcpSocket::keep_alive_interval,
                                   &TcpSocket::set_keep_alive_interval},
                            U64Opt{"receive-buffer-size", "set-receive-buffer-size", &TcpSocket::receive_buffer_size,
                                   &TcpSocket::set_receive_buffer_size},
                            U64Opt{"send-buffer-size", "set-send-buffer-size", &TcpSocket::send_buffer_size,
                                   &TcpSocket::set_send_buffer_size}}) {
        U64Get g = o.getter;
        U64Set st = o.setter;
        WASM_CHECK(tcp.fn(m(o.get), ft({me}, res(Type::u64())), [s, g](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(x, s(c, p[0]));
            return code_result(((*x).*g)(), u64_val);
        }));
        WASM_CHECK(tcp.fn(m(o.set), ft({me, {"value", Type::u64()}}, res(std::nullopt)), [s, st](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(x, s(c, p[0]));
            return code_result(((*x).*st)(p[1].as_u64()), 0);
        }));
    }
    WASM_CHECK(tcp.fn(m("set-listen-backlog-size"), ft({me, {"value", Type::u64()}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          return code_result(x->set_listen_backlog_size(p[1].as_u64()), 0);
                      }));
    WASM_CHECK(tcp.fn(m("keep-alive-enabled"), ft({me}, res(Type::bool_())), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->keep_alive_enabled(), [](bool b) { return Val::bool_(b); });
    }));
    WASM_CHECK(tcp.fn(m("set-keep-alive-enabled"), ft({me, {"value", Type::bool_()}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          return code_result(x->set_keep_alive_enabled(p[1].as_bool()), 0);
                      }));
    WASM_CHECK(tcp.fn(m("keep-alive-count"), ft({me}, res(Type::u32())), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->keep_alive_count(), [](uint32_t v) { return Val::u32(v); });
    }));
    WASM_CHECK(tcp.fn(m("set-keep-alive-count"), ft({me, {"value", Type::u32()}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          return code_result(x->set_keep_alive_count(p[1].as_u32()), 0);
                      }));
    WASM_CHECK(tcp.fn(m("hop-limit"), ft({me}, res(Type::u8())), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->hop_limit(), [](uint8_t v) { return Val::u8(v); });
    }));
    WASM_CHECK(tcp.fn(m("set-hop-limit"), ft({me, {"value", Type::u8()}}, res(std::nullopt)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->set_hop_limit(uint8_t(p[1].as_u32())), 0);
    }));
    WASM_CHECK(tcp.fn(m("subscribe"), ft({me}, Type::own(t.pollable)), [s, t](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        WASI_TRY(h, own<Pollable>(c, t.pollable, x));
        return some(std::move(h));
    }));
    WASM_CHECK(tcp.fn(m("shutdown"), ft({me, {"shutdown-type", Type::enum_({"receive", "send", "both"})}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          return code_result(x->shutdown(ShutdownType(p[1].discriminant())), 0);
                      }));

    WASI_TRY(create, open(l, "wasi:sockets/tcp-create-socket@0.2.12", access));
    WASM_CHECK(create.li.resource_type("network", t.network));
    WASM_CHECK(create.li.resource_type("tcp-socket", t.tcp));
    WASM_CHECK(create.fn("create-tcp-socket", ft({{"address-family", t.family}}, res(Type::own(t.tcp))),
                         [t](WasiCtx& c, Params p) -> Ret {
                             auto sock = TcpSocket::create(IpAddressFamily(p[0].discriminant()),
                                                           c.config().socket_policy);
                             if (!sock)
                                 return some(net_err(sock.error()));
                             WASI_TRY(h, own(c, t.tcp, std::move(*sock)));
                             return some(Val::ok(std::move(h)));
                         }));
    return {};
}

Result<void> add_udp(canon::Linker& l, const WasiAccessor& access, NetTypes& t) {
    WASI_TRY(udp, open(l, kUdp, access));
    WASM_CHECK(udp.li.resource_type("pollable", t.pollable));
    WASM_CHECK(udp.li.resource_type("network", t.network));
    WASI_TRY(udp_t, udp.resource<UdpSocket>("udp-socket"));
    WASI_TRY(in_t, udp.resource<IncomingDatagramStream>("incoming-datagram-stream"));
    WASI_TRY(out_t, udp.resource<OutgoingDatagramStream>("outgoing-datagram-stream"));
    t.udp = udp_t;
    t.incoming = in_t;
    t.outgoing = out_t;
    auto res = [&](std::optional<Type> ok) { return Type::result(std::move(ok), t.error_code); };
    auto me = self(t.udp);
    auto m = [](std::string_view n) { return "[method]udp-socket." + std::string(n); };
    auto s = [](WasiCtx& c, const Val& v) { return get<UdpSocket>(c, v); };
    Type incoming = Type::record({{"data", Type::list(Type::u8())}, {"remote-address", t.socket_address}});
    Type outgoing = Type::record({{"data", Type::list(Type::u8())}, {"remote-address", Type::option(t.socket_address)}});

    WASM_CHECK(udp.fn(m("start-bind"),
                      ft({me, {"network", Type::borrow(t.network)}, {"local-address", t.socket_address}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          WASI_TRY(n, get<Network>(c, p[1]));
                          return code_result(x->start_bind(socket_address_of(p[2])), 0);
                      }));
    WASM_CHECK(udp.fn(m("finish-bind"), ft({me}, res(std::nullopt)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->finish_bind(), 0);
    }));
    WASM_CHECK(udp.fn(m("stream"), ft({me, {"remote-address", Type::option(t.socket_address)}},
                                      res(Type::tuple({Type::own(t.incoming), Type::own(t.outgoing)}))),
                      [s, t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          std::optional<IpSocketAddress> remote;
                          if (p[1].discriminant() == 1)
                              remote = socket_address_of(*p[1].payload());
                          auto st = x->stream(remote);
                          if (!st)
                              return some(net_err(st.error()));
                          WASI_TRY(in, own(c, t.incoming, st->incoming));
                          WASI_TRY(out, own(c, t.outgoing, st->outgoing));
                          return some(Val::ok(Val::tuple({std::move(in), std::move(out)})));
                      }));
    WASM_CHECK(udp.fn(m("local-address"), ft({me}, res(t.socket_address)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->local_address(), socket_address_val);
    }));
    WASM_CHECK(udp.fn(m("remote-address"), ft({me}, res(t.socket_address)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->remote_address(), socket_address_val);
    }));
    WASM_CHECK(udp.fn(m("address-family"), ft({me}, t.family), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return some(Val::enum_(uint32_t(x->address_family())));
    }));
    WASM_CHECK(udp.fn(m("unicast-hop-limit"), ft({me}, res(Type::u8())), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->unicast_hop_limit(), [](uint8_t v) { return Val::u8(v); });
    }));
    WASM_CHECK(udp.fn(m("set-unicast-hop-limit"), ft({me, {"value", Type::u8()}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          return code_result(x->set_unicast_hop_limit(uint8_t(p[1].as_u32())), 0);
                      }));
    using U64Get = NetResult<uint64_t> (UdpSocket::*)() const;
    using U64Set = NetResult<void> (UdpSocket::*)(uint64_t);
    struct U64Opt {
        const char* get;
        const char* set;
        U64Get getter;
        U64Set setter;
    };
    for (const U64Opt& o : {U64Opt{"receive-buffer-size", "set-receive-buffer-size", &UdpSocket::receive_buffer_size,
                                   &UdpSocket::set_receive_buffer_size},
                            U64Opt{"send-buffer-size", "set-send-buffer-size", &UdpSocket::send_buffer_size,
                                   &UdpSocket::set_send_buffer_size}}) {
        U64Get g = o.getter;
        U64Set st = o.setter;
        WASM_CHECK(udp.fn(m(o.get), ft({me}, res(Type::u64())), [s, g](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(x, s(c, p[0]));
            return code_result(((*x).*g)(), u64_val);
        }));
        WASM_CHECK(udp.fn(m(o.set), ft({me, {"value", Type::u64()}}, res(std::nullopt)), [s, st](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(x, s(c, p[0]));
            return code_result(((*x).*st)(p[1].as_u64()), 0);
        }));
    }
    WASM_CHECK(udp.fn(m("subscribe"), ft({me}, Type::own(t.pollable)), [s, t](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        WASI_TRY(h, own<Pollable>(c, t.pollable, x));
        return some(std::move(h));
    }));

    WASM_CHECK(udp.fn("[method]incoming-datagram-stream.receive",
                      ft({self(t.incoming), {"max-results", Type::u64()}}, res(Type::list(incoming))),
                      [](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<IncomingDatagramStream>(c, p[0]));
                          return code_result(x->receive(p[1].as_u64()), [](std::vector<IncomingDatagram> list) {
                              std::vector<Val> out;
                              for (IncomingDatagram& d : list)
                                  out.push_back(Val::record({Val::bytes(std::move(d.data)), socket_address_val(d.remote)}));
                              return Val::list(std::move(out));
                          });
                      }));
    WASM_CHECK(udp.fn("[method]incoming-datagram-stream.subscribe", ft({self(t.incoming)}, Type::own(t.pollable)),
                      [t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<IncomingDatagramStream>(c, p[0]));
                          WASI_TRY(h, own<Pollable>(c, t.pollable, x));
                          return some(std::move(h));
                      }));
    WASM_CHECK(udp.fn("[method]outgoing-datagram-stream.check-send", ft({self(t.outgoing)}, res(Type::u64())),
                      [](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<OutgoingDatagramStream>(c, p[0]));
                          return code_result(x->check_send(), u64_val);
                      }));
    WASM_CHECK(udp.fn("[method]outgoing-datagram-stream.send",
                      ft({self(t.outgoing), {"datagrams", Type::list(outgoing)}}, res(Type::u64())),
                      [](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<OutgoingDatagramStream>(c, p[0]));
                          std::vector<OutgoingDatagram> list;
                          for (const Val& d : p[1].items()) {
                              const auto& f = d.parts();
                              OutgoingDatagram o;
                              auto b = f[0].as_bytes();
                              o.data.assign(b.begin(), b.end());
                              if (f[1].discriminant() == 1)
                                  o.remote = socket_address_of(*f[1].payload());
                              list.push_back(std::move(o));
                          }
                          WASI_TRY(r, x->send(list));
                          return code_result(r, u64_val);
                      }));
    WASM_CHECK(udp.fn("[method]outgoing-datagram-stream.subscribe", ft({self(t.outgoing)}, Type::own(t.pollable)),
                      [t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<OutgoingDatagramStream>(c, p[0]));
                          WASI_TRY(h, own<Pollable>(c, t.pollable, x));
                          return some(std::move(h));
                      }));

    WASI_TRY(create, open(l, "wasi:sockets/udp-create-socket@0.2.12", access));
    WASM_CHECK(create.li.resource_type("network", t.network));
    WASM_CHECK(create.li.resource_type("udp-socket", t.udp));
    WASM_CHECK(create.fn("create-udp-socket", ft({{"address-family", t.family}}, res(Type::own(t.udp))),
                         [t](WasiCtx& c, Params p) -> Ret {
                             auto sock = UdpSocket::create(IpAddressFamily(p[0].discriminant()), c.config().socket_policy);
                             if (!sock)
                                 return some(net_err(sock.error()));
                             WASI_TRY(h, own(c, t.udp, std::move(*sock)));
                             return some(Val::ok(std::move(h)));
                         }));
    return {};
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
