// The wasi:sockets interfaces of the workload worlds, answered by this
// system's own sockets host.

#include "zemlar-workload/sockets/host.hpp"
#include "zemlar-workload/sockets/tcp.hpp"
#include "zemlar-workload/sockets/udp.hpp"

#include "wasm/wasi/link_impl.hpp"

#include <deque>

namespace zemlar_workload::sockets {

namespace {

using namespace wasm::wasi::detail;
using wasm::wasi::IncomingDatagram;
using wasm::wasi::OutgoingDatagram;
using wasm::wasi::WasiCtx;

// A lookup's answer, given one address at a time; it is whole at once.
class GrantedAnswerStream final : public wasm::wasi::Pollable {
  public:
    explicit GrantedAnswerStream(std::vector<IpAddress> answers) : answers_(answers.begin(), answers.end()) {}
    std::optional<IpAddress> next() {
        if (answers_.empty()) return std::nullopt;
        IpAddress a = answers_.front();
        answers_.pop_front();
        return a;
    }
    bool ready() override { return true; }
    wasm::wasi::WaitHint hint() const override { return {}; }

  private:
    std::deque<IpAddress> answers_;
};

using HostBody = std::function<Ret(WasiCtx&, const std::shared_ptr<SocketsHost>&, Params)>;

// A function whose body needs the run's sockets host besides its WASI context.
wasm::Result<void> host_fn(Iface& iface, const SocketsAccessor& sockets, std::string_view name, wasm::canon::FuncType type,
                           HostBody body) {
    return iface.li.func(name, std::move(type),
                         [wasi = iface.access, sockets, body = std::move(body)](
                             wasm::canon::CallContext& cx, Params p, std::span<Val> r) -> wasm::Result<void> {
                             WasiCtx* ctx = wasi(cx.store());
                             std::shared_ptr<SocketsHost> host = sockets(cx.store());
                             if (!ctx || !host)
                                 return wasm::trap(wasm::TrapKind::HostError, "this store has no sockets host");
                             auto out = body(*ctx, host, p);
                             if (!out) return std::unexpected(std::move(out).error());
                             if (*out && !r.empty()) r[0] = std::move(**out);
                             return {};
                         });
}

wasm::Result<void> link_lookup(wasm::canon::Linker& l, const wasm::wasi::WasiAccessor& wasi, const SocketsAccessor& sockets,
                               NetTypes& t) {
    WASI_TRY(lookup, open(l, "wasi:sockets/ip-name-lookup@0.2.12", wasi));
    WASM_CHECK(lookup.li.resource_type("pollable", t.pollable));
    WASM_CHECK(lookup.li.resource_type("network", t.network));
    WASI_TRY(resolve_t, lookup.resource<GrantedAnswerStream>("resolve-address-stream"));
    t.resolve = resolve_t;
    WASM_CHECK(host_fn(lookup, sockets, "resolve-addresses",
                       ft({{"network", Type::borrow(t.network)}, {"name", Type::string()}},
                          Type::result(Type::own(t.resolve), t.error_code)),
                       [t](WasiCtx& c, const std::shared_ptr<SocketsHost>& host, Params p) -> Ret {
                           WASI_TRY(n, get<wasm::wasi::Network>(c, p[0]));
                           auto answers = resolve_addresses(*host, p[1].as_string());
                           if (!answers) return some(code_err(answers.error()));
                           WASI_TRY(h, own(c, t.resolve, std::make_shared<GrantedAnswerStream>(std::move(*answers))));
                           return some(Val::ok(std::move(h)));
                       }));
    WASM_CHECK(lookup.fn("[method]resolve-address-stream.resolve-next-address",
                         ft({self(t.resolve)}, Type::result(Type::option(t.ip_address), t.error_code)),
                         [](WasiCtx& c, Params p) -> Ret {
                             WASI_TRY(s, get<GrantedAnswerStream>(c, p[0]));
                             auto a = s->next();
                             return some(Val::ok(a ? Val::some(ip_val(*a)) : Val::none()));
                         }));
    WASM_CHECK(lookup.fn("[method]resolve-address-stream.subscribe", ft({self(t.resolve)}, Type::own(t.pollable)),
                         [t](WasiCtx& c, Params p) -> Ret {
                             WASI_TRY(s, get<GrantedAnswerStream>(c, p[0]));
                             WASI_TRY(h, own<wasm::wasi::Pollable>(c, t.pollable, s));
                             return some(std::move(h));
                         }));
    return {};
}

Val u64_of(uint64_t v) { return Val::u64(v); }

wasm::Result<void> link_tcp(wasm::canon::Linker& l, const wasm::wasi::WasiAccessor& wasi, const SocketsAccessor& sockets,
                            NetTypes& t) {
    WASI_TRY(tcp, open(l, "wasi:sockets/tcp@0.2.12", wasi));
    for (auto [name, rt] : {std::pair{"input-stream", t.input}, std::pair{"output-stream", t.output},
                            std::pair{"pollable", t.pollable}, std::pair{"network", t.network}})
        WASM_CHECK(tcp.li.resource_type(name, rt));
    WASI_TRY(tcp_t, tcp.resource<TcpSocket>("tcp-socket"));
    t.tcp = tcp_t;
    auto res = [&](std::optional<Type> ok) { return Type::result(std::move(ok), t.error_code); };
    auto me = self(t.tcp);
    auto m = [](std::string_view n) {
        std::string name = "[method]tcp-socket.";
        name += n;
        return name;
    };
    auto s = [](WasiCtx& c, const Val& v) { return get<TcpSocket>(c, v); };
    std::pair<std::string, Type> network{"network", Type::borrow(t.network)};
    const auto refused = [](NetErrorCode code) { return std::expected<void, NetErrorCode>(std::unexpected(code)); };

    WASM_CHECK(tcp.fn(m("start-bind"), ft({me, network, {"local-address", t.socket_address}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          WASI_TRY(n, get<wasm::wasi::Network>(c, p[1]));
                          return code_result(x->start_bind(socket_address_of(p[2])), 0);
                      }));
    WASM_CHECK(tcp.fn(m("finish-bind"), ft({me}, res(std::nullopt)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->finish_bind(), 0);
    }));
    WASM_CHECK(tcp.fn(m("start-connect"), ft({me, network, {"remote-address", t.socket_address}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          WASI_TRY(n, get<wasm::wasi::Network>(c, p[1]));
                          return code_result(x->start_connect(socket_address_of(p[2])), 0);
                      }));
    WASM_CHECK(tcp.fn(m("finish-connect"), ft({me}, res(Type::tuple({Type::own(t.input), Type::own(t.output)}))),
                      [s, t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          auto conn = x->finish_connect();
                          if (!conn) return some(code_err(conn.error()));
                          WASI_TRY(in, own(c, t.input, conn->input));
                          WASI_TRY(out, own(c, t.output, conn->output));
                          return some(Val::ok(Val::tuple({std::move(in), std::move(out)})));
                      }));
    // Nothing listens here.
    for (const char* name : {"start-listen", "finish-listen"})
        WASM_CHECK(tcp.fn(m(name), ft({me}, res(std::nullopt)),
                          [s, refused, finish = std::string_view(name) == "finish-listen"](WasiCtx& c, Params p) -> Ret {
                              WASI_TRY(x, s(c, p[0]));
                              return code_result(refused(finish ? NetErrorCode::NotInProgress : NetErrorCode::NotSupported), 0);
                          }));
    WASM_CHECK(tcp.fn(m("accept"), ft({me}, res(Type::tuple({Type::own(t.tcp), Type::own(t.input), Type::own(t.output)}))),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          return some(code_err(NetErrorCode::NotSupported));
                      }));
    WASM_CHECK(tcp.fn(m("set-listen-backlog-size"), ft({me, {"value", Type::u64()}}, res(std::nullopt)),
                      [s, refused](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          return code_result(refused(NetErrorCode::NotSupported), 0);
                      }));
    WASM_CHECK(tcp.fn(m("is-listening"), ft({me}, Type::bool_()), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return some(Val::bool_(false));
    }));
    WASM_CHECK(tcp.fn(m("local-address"), ft({me}, res(t.socket_address)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->local_address(), socket_address_val);
    }));
    WASM_CHECK(tcp.fn(m("remote-address"), ft({me}, res(t.socket_address)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->remote_address(), socket_address_val);
    }));
    WASM_CHECK(tcp.fn(m("address-family"), ft({me}, t.family), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return some(Val::enum_(uint32_t(x->family())));
    }));

    // The option block: one row for each 64-bit option.
    struct U64Row {
        const char* get;
        const char* set;
        uint64_t SocketOptions::*field;
    };
    for (const U64Row& row : {U64Row{"keep-alive-idle-time", "set-keep-alive-idle-time", &SocketOptions::keep_alive_idle_ns},
                              U64Row{"keep-alive-interval", "set-keep-alive-interval", &SocketOptions::keep_alive_interval_ns},
                              U64Row{"receive-buffer-size", "set-receive-buffer-size", &SocketOptions::receive_buffer},
                              U64Row{"send-buffer-size", "set-send-buffer-size", &SocketOptions::send_buffer}}) {
        const auto field = row.field;
        WASM_CHECK(tcp.fn(m(row.get), ft({me}, res(Type::u64())), [s, field](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(x, s(c, p[0]));
            return some(Val::ok(u64_of(x->options.*field)));
        }));
        WASM_CHECK(tcp.fn(m(row.set), ft({me, {"value", Type::u64()}}, res(std::nullopt)),
                          [s, field](WasiCtx& c, Params p) -> Ret {
                              WASI_TRY(x, s(c, p[0]));
                              return code_result(set_option(x->options.*field, p[1].as_u64()), 0);
                          }));
    }
    WASM_CHECK(tcp.fn(m("keep-alive-enabled"), ft({me}, res(Type::bool_())), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return some(Val::ok(Val::bool_(x->options.keep_alive)));
    }));
    WASM_CHECK(tcp.fn(m("set-keep-alive-enabled"), ft({me, {"value", Type::bool_()}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          x->options.keep_alive = p[1].as_bool();
                          return some(Val::ok());
                      }));
    WASM_CHECK(tcp.fn(m("keep-alive-count"), ft({me}, res(Type::u32())), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return some(Val::ok(Val::u32(x->options.keep_alive_count)));
    }));
    WASM_CHECK(tcp.fn(m("set-keep-alive-count"), ft({me, {"value", Type::u32()}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          return code_result(set_option(x->options.keep_alive_count, p[1].as_u32()), 0);
                      }));
    WASM_CHECK(tcp.fn(m("hop-limit"), ft({me}, res(Type::u8())), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return some(Val::ok(Val::u8(x->options.hop_limit)));
    }));
    WASM_CHECK(tcp.fn(m("set-hop-limit"), ft({me, {"value", Type::u8()}}, res(std::nullopt)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(set_option(x->options.hop_limit, uint8_t(p[1].as_u32())), 0);
    }));
    WASM_CHECK(tcp.fn(m("subscribe"), ft({me}, Type::own(t.pollable)), [s, t](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        WASI_TRY(h, own<wasm::wasi::Pollable>(c, t.pollable, x));
        return some(std::move(h));
    }));
    WASM_CHECK(tcp.fn(m("shutdown"), ft({me, {"shutdown-type", Type::enum_({"receive", "send", "both"})}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          const uint32_t how = p[1].discriminant();
                          return code_result(x->shutdown(how != 1, how != 0), 0);
                      }));

    WASI_TRY(create, open(l, "wasi:sockets/tcp-create-socket@0.2.12", wasi));
    WASM_CHECK(create.li.resource_type("network", t.network));
    WASM_CHECK(create.li.resource_type("tcp-socket", t.tcp));
    WASM_CHECK(host_fn(create, sockets, "create-tcp-socket", ft({{"address-family", t.family}}, res(Type::own(t.tcp))),
                       [t](WasiCtx& c, const std::shared_ptr<SocketsHost>& host, Params p) -> Ret {
                           auto sock = TcpSocket::create(host, IpAddressFamily(p[0].discriminant()));
                           if (!sock) return some(code_err(sock.error()));
                           WASI_TRY(h, own(c, t.tcp, std::move(*sock)));
                           return some(Val::ok(std::move(h)));
                       }));
    return {};
}

wasm::Result<void> link_udp(wasm::canon::Linker& l, const wasm::wasi::WasiAccessor& wasi, const SocketsAccessor& sockets,
                            NetTypes& t) {
    WASI_TRY(udp, open(l, "wasi:sockets/udp@0.2.12", wasi));
    WASM_CHECK(udp.li.resource_type("pollable", t.pollable));
    WASM_CHECK(udp.li.resource_type("network", t.network));
    WASI_TRY(udp_t, udp.resource<UdpSocket>("udp-socket"));
    WASI_TRY(in_t, udp.resource<IncomingDatagrams>("incoming-datagram-stream"));
    WASI_TRY(out_t, udp.resource<OutgoingDatagrams>("outgoing-datagram-stream"));
    t.udp = udp_t;
    t.incoming = in_t;
    t.outgoing = out_t;
    auto res = [&](std::optional<Type> ok) { return Type::result(std::move(ok), t.error_code); };
    auto me = self(t.udp);
    auto m = [](std::string_view n) {
        std::string name = "[method]udp-socket.";
        name += n;
        return name;
    };
    auto s = [](WasiCtx& c, const Val& v) { return get<UdpSocket>(c, v); };
    Type incoming = Type::record({{"data", Type::list(Type::u8())}, {"remote-address", t.socket_address}});
    Type outgoing =
        Type::record({{"data", Type::list(Type::u8())}, {"remote-address", Type::option(t.socket_address)}});
    std::pair<std::string, Type> network{"network", Type::borrow(t.network)};

    WASM_CHECK(udp.fn(m("start-bind"), ft({me, network, {"local-address", t.socket_address}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          WASI_TRY(n, get<wasm::wasi::Network>(c, p[1]));
                          return code_result(x->start_bind(socket_address_of(p[2])), 0);
                      }));
    WASM_CHECK(udp.fn(m("finish-bind"), ft({me}, res(std::nullopt)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->finish_bind(), 0);
    }));
    WASM_CHECK(udp.fn(m("stream"),
                      ft({me, {"remote-address", Type::option(t.socket_address)}},
                         res(Type::tuple({Type::own(t.incoming), Type::own(t.outgoing)}))),
                      [s, t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          std::optional<IpSocketAddress> remote;
                          if (p[1].discriminant() == 1) remote = socket_address_of(*p[1].payload());
                          auto streams = x->stream(remote);
                          if (!streams) return some(code_err(streams.error()));
                          WASI_TRY(in, own(c, t.incoming, streams->incoming));
                          WASI_TRY(out, own(c, t.outgoing, streams->outgoing));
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
        return some(Val::enum_(uint32_t(x->family())));
    }));
    WASM_CHECK(udp.fn(m("unicast-hop-limit"), ft({me}, res(Type::u8())), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return some(Val::ok(Val::u8(x->options.hop_limit)));
    }));
    WASM_CHECK(udp.fn(m("set-unicast-hop-limit"), ft({me, {"value", Type::u8()}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          return code_result(set_option(x->options.hop_limit, uint8_t(p[1].as_u32())), 0);
                      }));
    for (auto [get_name, set_name, field] :
         {std::tuple{"receive-buffer-size", "set-receive-buffer-size", &SocketOptions::receive_buffer},
          std::tuple{"send-buffer-size", "set-send-buffer-size", &SocketOptions::send_buffer}}) {
        WASM_CHECK(udp.fn(m(get_name), ft({me}, res(Type::u64())), [s, field](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(x, s(c, p[0]));
            return some(Val::ok(u64_of(x->options.*field)));
        }));
        WASM_CHECK(udp.fn(m(set_name), ft({me, {"value", Type::u64()}}, res(std::nullopt)),
                          [s, field](WasiCtx& c, Params p) -> Ret {
                              WASI_TRY(x, s(c, p[0]));
                              return code_result(set_option(x->options.*field, p[1].as_u64()), 0);
                          }));
    }
    WASM_CHECK(udp.fn(m("subscribe"), ft({me}, Type::own(t.pollable)), [s, t](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        WASI_TRY(h, own<wasm::wasi::Pollable>(c, t.pollable, x));
        return some(std::move(h));
    }));

    WASM_CHECK(udp.fn("[method]incoming-datagram-stream.receive",
                      ft({self(t.incoming), {"max-results", Type::u64()}}, res(Type::list(incoming))),
                      [](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<IncomingDatagrams>(c, p[0]));
                          return code_result(x->receive(p[1].as_u64()), [](std::vector<IncomingDatagram> list) {
                              std::vector<Val> out;
                              out.reserve(list.size());
                              for (IncomingDatagram& d : list)
                                  out.push_back(Val::record({Val::bytes(std::move(d.data)), socket_address_val(d.remote)}));
                              return Val::list(std::move(out));
                          });
                      }));
    WASM_CHECK(udp.fn("[method]incoming-datagram-stream.subscribe", ft({self(t.incoming)}, Type::own(t.pollable)),
                      [t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<IncomingDatagrams>(c, p[0]));
                          WASI_TRY(h, own<wasm::wasi::Pollable>(c, t.pollable, x));
                          return some(std::move(h));
                      }));
    WASM_CHECK(udp.fn("[method]outgoing-datagram-stream.check-send", ft({self(t.outgoing)}, res(Type::u64())),
                      [](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<OutgoingDatagrams>(c, p[0]));
                          return code_result(x->check_send(), u64_of);
                      }));
    WASM_CHECK(udp.fn("[method]outgoing-datagram-stream.send",
                      ft({self(t.outgoing), {"datagrams", Type::list(outgoing)}}, res(Type::u64())),
                      [](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<OutgoingDatagrams>(c, p[0]));
                          std::vector<OutgoingDatagram> list;
                          list.reserve(p[1].items().size());
                          for (const Val& d : p[1].items()) {
                              const auto& f = d.parts();
                              OutgoingDatagram o;
                              auto b = f[0].as_bytes();
                              o.data.assign(b.begin(), b.end());
                              if (f[1].discriminant() == 1) o.remote = socket_address_of(*f[1].payload());
                              list.push_back(std::move(o));
                          }
                          WASI_TRY(sent, x->send(list));
                          return code_result(sent, u64_of);
                      }));
    WASM_CHECK(udp.fn("[method]outgoing-datagram-stream.subscribe", ft({self(t.outgoing)}, Type::own(t.pollable)),
                      [t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<OutgoingDatagrams>(c, p[0]));
                          WASI_TRY(h, own<wasm::wasi::Pollable>(c, t.pollable, x));
                          return some(std::move(h));
                      }));

    WASI_TRY(create, open(l, "wasi:sockets/udp-create-socket@0.2.12", wasi));
    WASM_CHECK(create.li.resource_type("network", t.network));
    WASM_CHECK(create.li.resource_type("udp-socket", t.udp));
    WASM_CHECK(host_fn(create, sockets, "create-udp-socket", ft({{"address-family", t.family}}, res(Type::own(t.udp))),
                       [t](WasiCtx& c, const std::shared_ptr<SocketsHost>& host, Params p) -> Ret {
                           auto sock = UdpSocket::create(host, IpAddressFamily(p[0].discriminant()));
                           if (!sock) return some(code_err(sock.error()));
                           WASI_TRY(h, own(c, t.udp, std::move(*sock)));
                           return some(Val::ok(std::move(h)));
                       }));
    return {};
}

} // namespace

wasm::Result<void> add_to_linker(wasm::canon::Linker& linker, wasm::wasi::WasiAccessor wasi, SocketsAccessor sockets) {
    WASI_TRY(t, add_network(linker, wasi));
    WASM_CHECK(link_lookup(linker, wasi, sockets, t));
    WASM_CHECK(link_tcp(linker, wasi, sockets, t));
    WASM_CHECK(link_udp(linker, wasi, sockets, t));
    return {};
}

} // namespace zemlar_workload::sockets
