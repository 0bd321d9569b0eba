#include "zemlar-workload/host_bodies.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/charged_bodies.hpp"
#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/egress/bodies.hpp"
#include "zemlar-workload/grant_host.hpp"
#include "zemlar-workload/exec_local_bodies.hpp"
#include "zemlar-workload/kv.hpp"
#include "zemlar-workload/logging.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/app_host.hpp"
#include "zemlar-workload/app_local.hpp"
#include "zemlar-workload/service_local.hpp"
#include "zemlar-workload/shared_bodies.hpp"
#include "zemlar-workload/svc_host.hpp"
#include "zemlar-workload/trace/host.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace zemlar_workload {

namespace {

using Table = BodyTable<RunHost>;
using Params = std::span<Val>;

constexpr std::array<std::string_view, 8> kBound = {"logging", "clock", "wall-clock", "usage",
                                                    "kv",      "kv-typed", "grant", "trace-host"};

Val refusal_of(const std::string& text) {
    obrixnet::Refusal r = obrixnet::Refusal::from_message(text);
    return Val::record(
        {Val::enum_(uint32_t(r.kind)), Val::string(std::move(r.code)), Val::string(std::move(r.message))});
}

// `kv` answers a failure as its text, `kv-typed` as a refusal record.
template <class T, class Ok> Val answer(const std::expected<T, std::string>& r, bool typed, Ok ok) {
    if (!r) return Val::err(typed ? refusal_of(r.error()) : Val::string(r.error()));
    return ok();
}

Table kv_table(bool typed) {
    Table t;
    t.functions["get"] = [typed](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        auto r = kv::get(run, p[0].as_string());
        out[0] = answer(r, typed, [&] { return Val::ok(*r ? Val::some(Val::bytes(std::move(**r))) : Val::none()); });
        return {};
    };
    t.functions["set"] = [typed](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        std::vector<uint8_t> room;
        auto r = kv::set(run, p[0].as_string(), list_bytes(p[1], room));
        out[0] = answer(r, typed, [] { return Val::ok(); });
        return {};
    };
    t.functions["delete"] = [typed](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        auto r = kv::remove(run, p[0].as_string());
        out[0] = answer(r, typed, [] { return Val::ok(); });
        return {};
    };
    t.functions["list-keys"] = [typed](RunHost& run, Params p, Params out) -> wasm::Result<void> {
        auto r = kv::list_keys(run, p[0].as_string(), p[1].as_u32());
        out[0] = answer(r, typed, [&] { return Val::ok(string_list(std::move(*r))); });
        return {};
    };
    return t;
}

Table table_of(std::string_view iface) {
    Table t;
    if (iface == "logging") {
        t.functions["log"] = [](RunHost& run, Params p, Params) -> wasm::Result<void> {
            logging::log(run, LogLevel(p[0].discriminant()), p[1].as_string());
            return {};
        };
    } else if (iface == "clock") {
        t.functions["now-ms"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
            out[0] = Val::u64(clock::now_ms(run));
            return {};
        };
    } else if (iface == "wall-clock") {
        t.functions["now-unix-ms"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
            out[0] = Val::u64(wall_clock::now_unix_ms(run.clocks));
            return {};
        };
    } else if (iface == "usage") {
        t.functions["fuel-used"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
            out[0] = Val::u64(usage::fuel_used(run));
            return {};
        };
        t.functions["peak-memory-bytes"] = [](RunHost& run, Params, Params out) -> wasm::Result<void> {
            out[0] = Val::u64(usage::peak_memory_bytes(run));
            return {};
        };
    } else if (iface == "kv" || iface == "kv-typed") {
        t = kv_table(iface == "kv-typed");
    } else if (iface == "exec") {
        t = exec_bodies();
    }
    return t;
}

} // namespace

bool has_run_host_bodies(std::string_view iface) {
    return std::find(kBound.begin(), kBound.end(), iface) != kBound.end() || has_charged_bodies(iface) ||
           has_shared_bodies(iface) || iface == "exec-local" || iface == "exec" || iface == "egress" || iface == "svc" ||
           iface == "app";
}

wasm::Result<void> bind_run_host_bodies(wasm::canon::Linker& linker, std::string_view iface) {
    if (iface == "grant") return bind_grant(linker);
    if (iface == "trace-host") return bind_trace_host(linker);
    if (has_charged_bodies(iface) || has_shared_bodies(iface) || iface == "svc" || iface == "exec-local" ||
        iface == "egress" || iface == "app") {
        ChargedBodies charged = iface == "svc"              ? svc::bodies()
                                : iface == "app"            ? app::bodies()
                                : iface == "exec-local"     ? with_local_app_opens(exec_local_service_bodies())
                                : iface == "egress"         ? egress_bodies()
                                : has_charged_bodies(iface) ? charged_bodies(iface)
                                                            : shared_bodies(iface);
        auto bound = bind_interface(linker, iface, std::move(charged.table));
        if (!bound) return std::unexpected(std::move(bound).error());
        if (charged.bound) charged.bound(*bound);
        return {};
    }
    auto bound = bind_interface(linker, iface, table_of(iface));
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

} // namespace zemlar_workload
