/*
 * Registers the guest-facing lookup, TCP and UDP functions on a linker, generically over the
 * host's socket classes. Each handler follows one path: turn the handle in p[0] into a host
 * object, convert the remaining arguments, call the object's method, and convert its answer back
 * into a guest value. The three add_..._over templates share one NetTypes: they read the types
 * that were put there earlier and store the resource types they create, so the network, error-code
 * and address types must be filled in beforehand. Within each template a resource type is stored
 * before the signatures and handlers that use it are built.
 */
#pragma once
// The wasi:sockets lookup, tcp and udp interfaces over socket types of the
// host's choosing: every sockets host registers the same names, types and
// value shapes, and brings only how a lookup starts and a socket is made:
// `start` / `create` (`(Iface&, name, type, ResourceType opened) ->
// Result<void>`) register that one function, which hands out an `opened`.
// A socket type answers the interface's methods under their WIT names.

#include "wasm/wasi/link_impl.hpp"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wasm::wasi::detail {

// `result<own<T>, error-code>` for a resource the host has just opened.
template <class T> Ret owned_result(WasiCtx& c, const ResourceType& type, NetResult<std::shared_ptr<T>> opened) {
    // There are two kinds of failure here. An error in `opened` is an ordinary return value that
    // the guest sees as an error code, while a failure to make the handle leaves through WASI_TRY
    // as an error of the call itself.
    if (!opened) return some(code_err(opened.error()));
    WASI_TRY(h, own(c, type, std::move(*opened)));
    return some(Val::ok(std::move(h)));
}

// `[method]<resource>.subscribe`: the resource is its own pollable.
template <class T> Body subscribe_body(ResourceType pollable) {
    return [pollable](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, get<T>(c, p[0]));
        // The new handle is made from the same host object, not from a separate pollable, so T
        // must be usable as a Pollable. Waiting on the handle then asks the socket or stream
        // itself whether it is ready.
        WASI_TRY(h, own<Pollable>(c, pollable, x));
        return some(std::move(h));
    };
}

// Builds the name under which a component imports a method: "tcp-socket" and "subscribe" give
// "[method]tcp-socket.subscribe".
inline std::string method_name(std::string_view resource, std::string_view method) {
    std::string name = "[method]";
    name += resource;
    name += '.';
    name += method;
    return name;
}

// `Resolve::next()` gives the answer's addresses one at a time.
template <class Resolve, class Start>
Result<void> add_lookup_over(canon::Linker& l, const WasiAccessor& access, NetTypes& t, Start start) {
    WASI_TRY(lookup, open(l, "wasi:sockets/ip-name-lookup@0.2.12", access));
    // These names are bound to the types already in t instead of to new ones, so a network handle
    // obtained from another interface is accepted here too.
    WASM_CHECK(lookup.li.resource_type("pollable", t.pollable));
    WASM_CHECK(lookup.li.resource_type("network", t.network));
    WASI_TRY(resolve_t, lookup.resource<Resolve>("resolve-address-stream"));
    // Has to be set before the registrations below, since their signatures and the `opened`
    // argument of `start` are built from it.
    t.resolve = resolve_t;
    WASM_CHECK(start(lookup, "resolve-addresses",
                     ft({{"network", Type::borrow(t.network)}, {"name", Type::string()}},
                        Type::result(Type::own(t.resolve), t.error_code)),
                     t.resolve));
    WASM_CHECK(lookup.fn("[method]resolve-address-stream.resolve-next-address",
                         ft({self(t.resolve)}, Type::result(Type::option(t.ip_address), t.error_code)),
                         [](WasiCtx& c, Params p) -> Ret {
                             WASI_TRY(s, get<Resolve>(c, p[0]));
                             // Three outcomes reach the guest: an address as ok(some), an empty
                             // optional as ok(none), and a failure as an error code.
                             return code_result(s->next(), [](std::optional<IpAddress> a) {
                                 return a ? Val::some(ip_val(*a)) : Val::none();
                             });
                         }));
    WASM_CHECK(lookup.fn("[method]resolve-address-stream.subscribe", ft({self(t.resolve)}, Type::own(t.pollable)),
                         subscribe_body<Resolve>(t.pollable)));
    return {};
}

// One row of the option table: the WIT names of the getter and setter, and the member functions
// that serve them. A getter has to be const and both sides work in uint64_t, so options of another
// width are registered by hand.
template <class Socket> struct U64Option {
    const char* get;
    const char* set;
    NetResult<uint64_t> (Socket::*getter)() const;
    NetResult<void> (Socket::*setter)(uint64_t);
};

// 64-bit option getters and setters of `resource`: one row each.
template <class Socket>
Result<void> add_u64_options(Iface& iface, std::string_view resource, const NetTypes& t, const ResourceType& rt,
                             std::initializer_list<U64Option<Socket>> rows) {
    auto me = self(rt);
    for (const U64Option<Socket>& o : rows) {
        // The pointers are copied out of the row because the handlers stay on the linker after
        // this call, when the initializer list that holds the rows is gone.
        auto g = o.getter;
        auto st = o.setter;
        WASM_CHECK(iface.fn(method_name(resource, o.get), ft({me}, Type::result(Type::u64(), t.error_code)),
                            [g](WasiCtx& c, Params p) -> Ret {
                                WASI_TRY(x, get<Socket>(c, p[0]));
                                // `g` is a pointer to a member function, so it is applied to the
                                // object behind x; u64_val then wraps a successful answer.
                                return code_result(((*x).*g)(), u64_val);
                            }));
        WASM_CHECK(iface.fn(method_name(resource, o.set),
                            ft({me, {"value", Type::u64()}}, Type::result(std::nullopt, t.error_code)),
                            [st](WasiCtx& c, Params p) -> Ret {
                                WASI_TRY(x, get<Socket>(c, p[0]));
                                // The 0 stands where other calls pass a converter: the declared
                                // result has no ok value, so there is nothing to convert.
                                return code_result(((*x).*st)(p[1].as_u64()), 0);
                            }));
    }
    return {};
}

// What a TCP and a UDP socket share: binding, their addresses, their buffers
// and their pollable.
template <class Socket>
Result<void> add_socket_methods(Iface& iface, std::string_view resource, const NetTypes& t, const ResourceType& rt) {
    // Wraps an ok type into a result with the shared error code; nullopt means a result without an
    // ok value. It runs only while registering, so holding t by reference is enough, whereas the
    // handlers outlive this function and take copies.
    auto res = [&](std::optional<Type> ok) { return Type::result(std::move(ok), t.error_code); };
    auto me = self(rt);
    auto m = [resource](std::string_view n) { return method_name(resource, n); };
    // Captures nothing, so each handler can hold its own copy. It fixes the class that the handle
    // in p[0] must refer to.
    auto s = [](WasiCtx& c, const Val& v) { return get<Socket>(c, v); };
    WASM_CHECK(
        iface.fn(m("start-bind"),
                 ft({me, {"network", Type::borrow(t.network)}, {"local-address", t.socket_address}}, res(std::nullopt)),
                 [s](WasiCtx& c, Params p) -> Ret {
                     WASI_TRY(x, s(c, p[0]));
                     // The network argument must be a valid handle, but it is not passed on:
                     // start_bind receives only the address.
                     WASI_TRY(n, get<Network>(c, p[1]));
                     return code_result(x->start_bind(socket_address_of(p[2])), 0);
                 }));
    // Binding takes two calls, and the guest makes both. The handler only forwards to the socket,
    // so any rule about calling finish-bind without start-bind is the socket's to keep and comes
    // back as an error code.
    WASM_CHECK(iface.fn(m("finish-bind"), ft({me}, res(std::nullopt)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->finish_bind(), 0);
    }));
    WASM_CHECK(iface.fn(m("local-address"), ft({me}, res(t.socket_address)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        // socket_address_val is used only on success; an error passes to the guest as a code
        // without any address being built.
        return code_result(x->local_address(), socket_address_val);
    }));
    WASM_CHECK(iface.fn(m("remote-address"), ft({me}, res(t.socket_address)), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->remote_address(), socket_address_val);
    }));
    WASM_CHECK(iface.fn(m("address-family"), ft({me}, t.family), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        // The signature has no result around it, so this method cannot report an error code. The
        // family's number is used as the enum case, which ties IpAddressFamily to the ipv4, ipv6
        // order of t.family.
        return some(Val::enum_(uint32_t(x->address_family())));
    }));
    WASM_CHECK(iface.fn(m("subscribe"), ft({me}, Type::own(t.pollable)), subscribe_body<Socket>(t.pollable)));
    // Both buffer sizes are plain 64-bit pairs, so two rows yield four functions, for example
    // "[method]udp-socket.set-send-buffer-size" when `resource` is "udp-socket".
    return add_u64_options<Socket>(
        iface, resource, t, rt,
        {{"receive-buffer-size", "set-receive-buffer-size", &Socket::receive_buffer_size,
          &Socket::set_receive_buffer_size},
         {"send-buffer-size", "set-send-buffer-size", &Socket::send_buffer_size, &Socket::set_send_buffer_size}});
}

// `Tcp::finish_connect()` gives `input` and `output`, `Tcp::accept()` also `socket`.
template <class Tcp, class Create>
Result<void> add_tcp_over(canon::Linker& l, const WasiAccessor& access, NetTypes& t, Create create) {
    WASI_TRY(tcp, open(l, kTcp, access));
    // Binds the four borrowed types to the ones in t. The streams that finish-connect and accept
    // return are then the same wasi:io types that the guest uses elsewhere.
    for (auto [name, rt] : {std::pair{"input-stream", t.input}, std::pair{"output-stream", t.output},
                            std::pair{"pollable", t.pollable}, std::pair{"network", t.network}})
        WASM_CHECK(tcp.li.resource_type(name, rt));
    WASI_TRY(tcp_t, tcp.resource<Tcp>("tcp-socket"));
    // Must come before any handler that captures t: the capture is a copy, and accept needs t.tcp
    // from its copy to make the new socket's handle.
    t.tcp = tcp_t;
    auto res = [&](std::optional<Type> ok) { return Type::result(std::move(ok), t.error_code); };
    auto me = self(t.tcp);
    auto m = [](std::string_view n) { return method_name("tcp-socket", n); };
    auto s = [](WasiCtx& c, const Val& v) { return get<Tcp>(c, v); };
    WASM_CHECK(add_socket_methods<Tcp>(tcp, "tcp-socket", t, t.tcp));

    WASM_CHECK(
        tcp.fn(m("start-connect"),
               ft({me, {"network", Type::borrow(t.network)}, {"remote-address", t.socket_address}}, res(std::nullopt)),
               [s](WasiCtx& c, Params p) -> Ret {
                   WASI_TRY(x, s(c, p[0]));
                   // As in start-bind, the network handle is checked and then left unused.
                   WASI_TRY(n, get<Network>(c, p[1]));
                   return code_result(x->start_connect(socket_address_of(p[2])), 0);
               }));
    WASM_CHECK(tcp.fn(m("finish-connect"), ft({me}, res(Type::tuple({Type::own(t.input), Type::own(t.output)}))),
                      [s, t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          auto conn = x->finish_connect();
                          // An error leaves before any handle is made, so the guest gets either
                          // both streams or just the code.
                          if (!conn) return some(code_err(conn.error()));
                          WASI_TRY(in, own(c, t.input, conn->input));
                          WASI_TRY(out, own(c, t.output, conn->output));
                          return some(Val::ok(Val::tuple({std::move(in), std::move(out)})));
                      }));
    using Step = NetResult<void> (Tcp::*)();
    // Both methods have the same signature, so one handler body serves them. `step` is captured by
    // copy, which leaves each registered function with its own method pointer. The pair type is
    // spelt out to give both entries the one type that the braced list needs.
    for (auto [name, step] : {std::pair<const char*, Step>{"start-listen", &Tcp::start_listen},
                              std::pair<const char*, Step>{"finish-listen", &Tcp::finish_listen}})
        WASM_CHECK(tcp.fn(m(name), ft({me}, res(std::nullopt)), [s, step](WasiCtx& c, Params p) -> Ret {
            WASI_TRY(x, s(c, p[0]));
            return code_result(((*x).*step)(), 0);
        }));
    WASM_CHECK(tcp.fn(m("accept"),
                      ft({me}, res(Type::tuple({Type::own(t.tcp), Type::own(t.input), Type::own(t.output)}))),
                      [s, t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          auto a = x->accept();
                          if (!a) return some(code_err(a.error()));
                          // The tuple order is fixed by the signature: socket, input, output. The
                          // accepted socket gets the same resource type as the listener, so the
                          // methods registered here work on it as well.
                          WASI_TRY(sock, own(c, t.tcp, a->socket));
                          WASI_TRY(in, own(c, t.input, a->input));
                          WASI_TRY(out, own(c, t.output, a->output));
                          return some(Val::ok(Val::tuple({std::move(sock), std::move(in), std::move(out)})));
                      }));
    WASM_CHECK(tcp.fn(m("is-listening"), ft({me}, Type::bool_()), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return some(Val::bool_(x->is_listening()));
    }));
    // This option has a setter and no getter, so it cannot be a row in add_u64_options.
    WASM_CHECK(tcp.fn(m("set-listen-backlog-size"), ft({me, {"value", Type::u64()}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          return code_result(x->set_listen_backlog_size(p[1].as_u64()), 0);
                      }));

    WASM_CHECK(add_u64_options<Tcp>(tcp, "tcp-socket", t, t.tcp,
                                    {{"keep-alive-idle-time", "set-keep-alive-idle-time", &Tcp::keep_alive_idle_time,
                                      &Tcp::set_keep_alive_idle_time},
                                     {"keep-alive-interval", "set-keep-alive-interval", &Tcp::keep_alive_interval,
                                      &Tcp::set_keep_alive_interval}}));
    // The remaining options are bool, u32 or u8, so each brings its own converter in place of
    // u64_val.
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
    WASM_CHECK(tcp.fn(m("set-hop-limit"), ft({me, {"value", Type::u8()}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          // The parameter is declared u8, so its value lies between 0 and 255 and
                          // the narrowing from u32 loses nothing: 64 stays 64.
                          return code_result(x->set_hop_limit(uint8_t(p[1].as_u32())), 0);
                      }));
    WASM_CHECK(tcp.fn(m("shutdown"),
                      ft({me, {"shutdown-type", Type::enum_({"receive", "send", "both"})}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          // The case number is cast directly, so ShutdownType has to count receive
                          // as 0, send as 1 and both as 2.
                          return code_result(x->shutdown(ShutdownType(p[1].discriminant())), 0);
                      }));

    // Creation lives in an interface of its own, which needs the network and tcp-socket types
    // bound under its names as well. It comes last because t.tcp must exist by then, both for the
    // binding and as the `opened` type.
    WASI_TRY(maker, open(l, "wasi:sockets/tcp-create-socket@0.2.12", access));
    WASM_CHECK(maker.li.resource_type("network", t.network));
    WASM_CHECK(maker.li.resource_type("tcp-socket", t.tcp));
    WASM_CHECK(create(maker, "create-tcp-socket", ft({{"address-family", t.family}}, res(Type::own(t.tcp))), t.tcp));
    return {};
}

// `Udp::stream(remote)` gives `incoming` and `outgoing`, of the types
// `Incoming` and `Outgoing`.
template <class Udp, class Incoming, class Outgoing, class Create>
Result<void> add_udp_over(canon::Linker& l, const WasiAccessor& access, NetTypes& t, Create create) {
    WASI_TRY(udp, open(l, kUdp, access));
    WASM_CHECK(udp.li.resource_type("pollable", t.pollable));
    WASM_CHECK(udp.li.resource_type("network", t.network));
    // Unlike TCP, which reuses the wasi:io streams, UDP defines its own two stream resources next
    // to the socket.
    WASI_TRY(udp_t, udp.resource<Udp>("udp-socket"));
    WASI_TRY(in_t, udp.resource<Incoming>("incoming-datagram-stream"));
    WASI_TRY(out_t, udp.resource<Outgoing>("outgoing-datagram-stream"));
    // All three are stored before `me`, the signatures and the handlers that copy t are built from
    // them.
    t.udp = udp_t;
    t.incoming = in_t;
    t.outgoing = out_t;
    auto res = [&](std::optional<Type> ok) { return Type::result(std::move(ok), t.error_code); };
    auto me = self(t.udp);
    auto m = [](std::string_view n) { return method_name("udp-socket", n); };
    auto s = [](WasiCtx& c, const Val& v) { return get<Udp>(c, v); };
    // A received datagram always names its sender, while one to be sent may leave the address out,
    // hence the option in the second record. The handlers below build and read these records by
    // position: data is field 0, the address field 1.
    Type incoming = Type::record({{"data", Type::list(Type::u8())}, {"remote-address", t.socket_address}});
    Type outgoing =
        Type::record({{"data", Type::list(Type::u8())}, {"remote-address", Type::option(t.socket_address)}});

    WASM_CHECK(add_socket_methods<Udp>(udp, "udp-socket", t, t.udp));
    WASM_CHECK(udp.fn(m("stream"),
                      ft({me, {"remote-address", Type::option(t.socket_address)}},
                         res(Type::tuple({Type::own(t.incoming), Type::own(t.outgoing)}))),
                      [s, t](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          std::optional<IpSocketAddress> remote;
                          // Case 1 of an option is some and case 0 is none. With none, `remote`
                          // stays empty and the socket is asked for streams without a fixed peer.
                          if (p[1].discriminant() == 1) remote = socket_address_of(*p[1].payload());
                          auto streams = x->stream(remote);
                          // As with finish-connect, the error is returned before either stream
                          // gets a handle.
                          if (!streams) return some(code_err(streams.error()));
                          WASI_TRY(in, own(c, t.incoming, streams->incoming));
                          WASI_TRY(out, own(c, t.outgoing, streams->outgoing));
                          return some(Val::ok(Val::tuple({std::move(in), std::move(out)})));
                      }));
    WASM_CHECK(udp.fn(m("unicast-hop-limit"), ft({me}, res(Type::u8())), [s](WasiCtx& c, Params p) -> Ret {
        WASI_TRY(x, s(c, p[0]));
        return code_result(x->unicast_hop_limit(), [](uint8_t v) { return Val::u8(v); });
    }));
    WASM_CHECK(udp.fn(m("set-unicast-hop-limit"), ft({me, {"value", Type::u8()}}, res(std::nullopt)),
                      [s](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, s(c, p[0]));
                          // The u8 parameter type keeps the value within 0 to 255, so this cast
                          // cannot change it.
                          return code_result(x->set_unicast_hop_limit(uint8_t(p[1].as_u32())), 0);
                      }));

    // The stream methods spell out their names, because `m` would put them under udp-socket, and
    // they look up their own class instead of using `s`.
    WASM_CHECK(
        udp.fn("[method]incoming-datagram-stream.receive",
               ft({self(t.incoming), {"max-results", Type::u64()}}, res(Type::list(incoming))),
               [](WasiCtx& c, Params p) -> Ret {
                   WASI_TRY(x, get<Incoming>(c, p[0]));
                   // max-results goes to the stream unchanged. An empty vector is still a success
                   // and reaches the guest as ok with an empty list.
                   return code_result(x->receive(p[1].as_u64()), [](std::vector<IncomingDatagram> list) {
                       std::vector<Val> out;
                       out.reserve(list.size());
                       // The loop takes each datagram by reference because `list` belongs to this
                       // converter, so the bytes can be moved out instead of copied.
                       for (IncomingDatagram& d : list)
                           out.push_back(Val::record({Val::bytes(std::move(d.data)), socket_address_val(d.remote)}));
                       return Val::list(std::move(out));
                   });
               }));
    WASM_CHECK(udp.fn("[method]incoming-datagram-stream.subscribe", ft({self(t.incoming)}, Type::own(t.pollable)),
                      subscribe_body<Incoming>(t.pollable)));
    WASM_CHECK(udp.fn("[method]outgoing-datagram-stream.check-send", ft({self(t.outgoing)}, res(Type::u64())),
                      [](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<Outgoing>(c, p[0]));
                          // Returns a 64-bit number or an error code. The handler keeps nothing
                          // from it, so a limit on the following send can only be enforced by the
                          // stream itself.
                          return code_result(x->check_send(), u64_val);
                      }));
    WASM_CHECK(udp.fn("[method]outgoing-datagram-stream.send",
                      ft({self(t.outgoing), {"datagrams", Type::list(outgoing)}}, res(Type::u64())),
                      [](WasiCtx& c, Params p) -> Ret {
                          WASI_TRY(x, get<Outgoing>(c, p[0]));
                          std::vector<OutgoingDatagram> list;
                          list.reserve(p[1].items().size());
                          // Converts the whole list before anything is sent. The payload is copied
                          // into a buffer that the datagram owns, and a none address leaves
                          // o.remote empty.
                          for (const Val& d : p[1].items()) {
                              const auto& f = d.parts();
                              OutgoingDatagram o;
                              auto b = f[0].as_bytes();
                              o.data.assign(b.begin(), b.end());
                              if (f[1].discriminant() == 1) o.remote = socket_address_of(*f[1].payload());
                              list.push_back(std::move(o));
                          }
                          // send can fail on two levels. WASI_TRY takes off the outer one, which
                          // ends the call as an error of its own; what remains in `sent` is the
                          // network result, whose error the guest receives as a code and whose
                          // number it receives as the ok value.
                          WASI_TRY(sent, x->send(list));
                          return code_result(sent, u64_val);
                      }));
    WASM_CHECK(udp.fn("[method]outgoing-datagram-stream.subscribe", ft({self(t.outgoing)}, Type::own(t.pollable)),
                      subscribe_body<Outgoing>(t.pollable)));

    // Follows the TCP pattern: the create interface gets the shared types under its own names, and
    // t.udp, set above, is what `create` hands out.
    WASI_TRY(maker, open(l, "wasi:sockets/udp-create-socket@0.2.12", access));
    WASM_CHECK(maker.li.resource_type("network", t.network));
    WASM_CHECK(maker.li.resource_type("udp-socket", t.udp));
    WASM_CHECK(create(maker, "create-udp-socket", ft({{"address-family", t.family}}, res(Type::own(t.udp))), t.udp));
    return {};
}

} // namespace wasm::wasi::detail
