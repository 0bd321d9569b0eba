/*
 * Gives the registration code one path from a guest call to a host object and back. open yields an
 * Iface, whose fn wraps a body with the context lookup, and bodies use get and own to move between
 * handles and shared pointers. stream_result and code_result then turn host outcomes into guest
 * values, keeping recoverable errors apart from traps. Many conversions send bare case numbers or
 * unnamed record parts, so the order of cases and fields must agree with the declared types.
 */
#pragma once
// Helpers shared by the WASI registration files: one interface being
// registered, handle lookups in the run's table, and the common value shapes.

#include "wasm/wasi/link.hpp"

#include <string>
#include <type_traits>
#include <utility>

namespace wasm::wasi::detail {

using canon::FuncType;
using canon::ResourceType;
using canon::Type;
using canon::Val;
using Params = std::span<Val>;
using Ret = Result<std::optional<Val>>;
using Body = std::function<Ret(WasiCtx&, Params)>;

// Unwraps a result into a new variable or returns its error from the enclosing function. It
// expands to several statements and declares two names, so it needs a braced scope and a name not
// yet used there; it cannot be the unbraced body of an if.
#define WASI_TRY(var, expr)                                       \
    auto var##_res = (expr);                                      \
    if (!var##_res)                                               \
        return std::unexpected(std::move(var##_res).error());     \
    auto var = std::move(*var##_res)

// Shared names, so that registering an interface and finding it again later use exactly the same
// string, version included.
constexpr std::string_view kIoError = "wasi:io/error@0.2.12";
constexpr std::string_view kIoPoll = "wasi:io/poll@0.2.12";
constexpr std::string_view kIoStreams = "wasi:io/streams@0.2.12";
constexpr std::string_view kFsTypes = "wasi:filesystem/types@0.2.12";
constexpr std::string_view kNetwork = "wasi:sockets/network@0.2.12";
constexpr std::string_view kTcp = "wasi:sockets/tcp@0.2.12";
constexpr std::string_view kUdp = "wasi:sockets/udp@0.2.12";

// Success of a function that declares no result. An absent option value is Val::none() wrapped in
// some().
inline Ret none() { return std::optional<Val>{}; }
inline Ret some(Val v) { return std::optional<Val>(std::move(v)); }

template <class T>
Result<std::shared_ptr<T>> get(WasiCtx& c, const Val& handle) {
    // Returning a shared pointer keeps the object alive for the whole call, even if its table
    // entry is removed meanwhile.
    auto p = c.table().get<T>(handle.rep());
    if (!p)
        return trap(TrapKind::HostError, "a resource handle that this run does not hold");
    return p;
}

template <class T>
Result<Val> own(WasiCtx& c, const ResourceType& type, std::shared_ptr<T> p) {
    // A rep of 0 means the table refused the entry, so 0 is never given to a guest as a handle.
    uint32_t rep = c.table().push(std::move(p));
    if (rep == 0)
        return trap(TrapKind::HostError, "the run holds too many resource handles");
    return Val::own(type, rep);
}

// One interface being registered.
struct Iface {
    canon::LinkerInstance li;
    WasiAccessor access;

    // Wraps a body for the linker: find the context, run the body, then store its value in the
    // result slot. Errors from the body are passed on unchanged.
    Result<void> fn(std::string_view name, FuncType type, Body body) {
        return li.func(name, std::move(type),
                       [access = access, body = std::move(body)](canon::CallContext& cx, Params p,
                                                                 std::span<Val> r) -> Result<void> {
                           // Looked up on each call, not at registration, so one linker can serve
                           // many stores with a context each.
                           WasiCtx* ctx = access(cx.store());
                           if (!ctx)
                               return trap(TrapKind::HostError, "this store has no WASI context");
                           auto out = body(*ctx, p);
                           if (!out)
                               return std::unexpected(std::move(out).error());
                           // Writes only when there is both a value and a slot for it, since a
                           // function without a result may get an empty span.
                           if (*out && !r.empty())
                               r[0] = std::move(**out);
                           return {};
                       });
    }

    template <class T>
    Result<ResourceType> resource(std::string_view name) {
        // Runs when a handle is destroyed and removes its table entry. It has no way to report an
        // error, so with no context it does nothing.
        return li.resource(name, [access = access](wasm::Store& s, uint32_t rep) {
            if (WasiCtx* c = access(s))
                c->table().remove<T>(rep);
        });
    }
};

inline Result<Iface> open(canon::Linker& l, std::string_view name, const WasiAccessor& access) {
    auto li = l.instance(name);
    if (!li)
        return std::unexpected(std::move(li).error());
    return Iface{*li, access};
}

// Fetches a type that an earlier step registered. A missing one gives an error that names it,
// which makes a wrong registration order easy to spot.
inline Result<ResourceType> find(canon::Linker& l, std::string_view iface, std::string_view name) {
    auto li = l.instance(iface);
    if (!li)
        return std::unexpected(std::move(li).error());
    auto t = li->find_resource(name);
    if (!t)
        return err("the WASI resource `" + std::string(name) + "` of `" + std::string(iface) +
                   "` must be registered first");
    return *t;
}

inline FuncType ft(std::vector<std::pair<std::string, Type>> params, std::optional<Type> result = std::nullopt) {
    return FuncType{std::move(params), std::move(result)};
}

// Methods borrow their receiver, so the guest still owns the handle after the call.
inline std::pair<std::string, Type> self(const ResourceType& r) { return {"self", Type::borrow(r)}; }

// Calls names for 0 to N-1, so the enum must be numbered without gaps from 0. The first argument's
// value is not used.
template <class Enum, size_t N>
Type enum_type(Enum, const char* (*names)(Enum)) {
    std::vector<std::string> labels;
    for (size_t i = 0; i < N; ++i)
        labels.emplace_back(names(Enum(i)));
    return Type::enum_(std::move(labels));
}

// ---- shared value shapes ----

struct IoTypes {
    ResourceType error, pollable, input, output;
    Type stream_error;
};

// Closed maps to case 1 with no payload; other errors become case 0 with a new error handle. If
// that handle cannot be made, trapped is set and the returned value is only a filler to be
// dropped. Traps must be handled by the caller beforehand.
inline Val stream_error_val(WasiCtx& c, const IoTypes& t, StreamError e, Result<void>& trapped) {
    if (e.kind == StreamError::Kind::Closed)
        return Val::variant(1);
    auto handle = own(c, t.error, std::make_shared<IoError>(std::move(e.failure)));
    if (!handle) {
        trapped = std::unexpected(std::move(handle).error());
        return Val::variant(1);
    }
    return Val::variant(0, std::move(*handle));
}

// A stream result as a WASI `result<T, stream-error>`; a trap ends the call.
template <class T, class F>
Ret stream_result(WasiCtx& c, const IoTypes& t, StreamResult<T> r, F ok) {
    if (r) {
        if constexpr (std::is_void_v<T>)
            return some(Val::ok());
        else
            return some(Val::ok(ok(std::move(*r))));
    }
    // Checked before the error is converted, because a trap must not reach the guest as a stream
    // error.
    if (r.error().kind == StreamError::Kind::Trap)
        return std::unexpected(std::move(r.error().trap));
    Result<void> trapped;
    Val e = stream_error_val(c, t, std::move(r.error()), trapped);
    if (!trapped)
        return std::unexpected(std::move(trapped).error());
    return some(Val::err(std::move(e)));
}

// A WASI `result<T, error-code>` from a host result whose error is an enum of
// the same case order.
template <class Code>
Val code_err(Code c) {
    return Val::err(Val::enum_(uint32_t(c)));
}

// Unlike stream_result, this never traps: an error is sent as its case number. For a void success
// ok is never called, so callers may pass 0.
template <class T, class Code, class F>
Ret code_result(std::expected<T, Code> r, F ok) {
    if (!r)
        return some(code_err(r.error()));
    if constexpr (std::is_void_v<T>)
        return some(Val::ok());
    else
        return some(Val::ok(ok(std::move(*r))));
}

inline Val bytes_val(Bytes b) { return Val::bytes(std::move(b)); }
inline Val u64_val(uint64_t v) { return Val::u64(v); }

inline Type datetime_type() { return Type::record({{"seconds", Type::u64()}, {"nanoseconds", Type::u32()}}); }
inline Val datetime_val(Datetime d) { return Val::record({Val::u64(d.seconds), Val::u32(d.nanoseconds)}); }
// Reads parts by position, the reverse of datetime_val: seconds first, then nanoseconds.
inline Datetime datetime_of(const Val& v) { return {v.parts()[0].as_u64(), v.parts()[1].as_u32()}; }

// ---- the sockets set, in pieces a host of its own can take or replace ----

struct NetTypes {
    // Returned by add_network and then passed by reference through the lookup, tcp and udp steps,
    // so they can share and extend one set of types.
    ResourceType network, pollable, input, output, error, tcp, udp, incoming, outgoing, resolve;
    Type error_code, family, ip_address, socket_address;
};

[[nodiscard]] Val ip_val(const IpAddress& a);
[[nodiscard]] Val socket_address_val(const IpSocketAddress& a);
[[nodiscard]] IpSocketAddress socket_address_of(const Val& v);
// wasi:sockets/network and instance-network; the io resources must be registered first.
[[nodiscard]] Result<NetTypes> add_network(canon::Linker& l, const WasiAccessor& access);
// ip-name-lookup, tcp with tcp-create-socket, udp with udp-create-socket, over operating-system sockets.
[[nodiscard]] Result<void> add_lookup(canon::Linker& l, const WasiAccessor& access, NetTypes& t);
[[nodiscard]] Result<void> add_tcp(canon::Linker& l, const WasiAccessor& access, NetTypes& t);
[[nodiscard]] Result<void> add_udp(canon::Linker& l, const WasiAccessor& access, NetTypes& t);

} // namespace wasm::wasi::detail
