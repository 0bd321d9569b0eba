/*
 * Connects the guest's four secrets functions to the code that carries them out. Each body finds
 * the run's context and trace buffer through the GuestState it is handed, calls the matching
 * function in secrets and writes the outcome to out[0]. A refusal is a value the guest receives,
 * so the bodies return success even then.
 */
#include "zemlar-workload/secret_bodies.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/guest_state.hpp"
#include "zemlar-workload/secrets.hpp"
#include "zemlar-workload/shared_bodies.hpp"
#include "zemlar-workload/trace_event.hpp"

namespace zemlar_workload {

namespace {

using wasm::canon::Val;
using Params = std::span<Val>;

// Null when the run has no secret_run or its context is unset; the secrets functions answer a null
// context with a refusal.
SecretContext* context_of(GuestState& guest) { return guest.secret_run ? guest.secret_run->context.get() : nullptr; }
TraceBuffer* trace_of(GuestState& guest) { return guest.secret_run ? guest.secret_run->trace.get() : nullptr; }

} // namespace

SecretValue take_guest_value(Val& arg) {
    std::vector<uint8_t> room;
    std::span<const uint8_t> bytes = list_bytes(arg, room);
    SecretValue value(bytes);
    // The copy into value must be complete before this, because bytes views the very storage that
    // is zeroed here.
    wipe({const_cast<uint8_t*>(bytes.data()), bytes.size()});
    wipe_capacity(room);
    return value;
}

// Defined here, where SecretContext is a complete type, because the unique_ptr member has to
// delete it.
SecretRun::~SecretRun() = default;

wasm::Result<void> bind_program_secrets(wasm::canon::Linker& linker) {
    BodyTable<GuestState> t;
    t.functions["get"] = [](GuestState& g, Params p, Params out) -> wasm::Result<void> {
        auto r = secrets::get(context_of(g), trace_of(g), p[0].as_string());
        if (!r)
            out[0] = Val::err(refusal_val(std::move(r.error())));
        else if (!*r)
            out[0] = Val::ok(Val::none());
        else {
            auto bytes = (*r)->bytes();
            out[0] = Val::ok(Val::some(Val::bytes({bytes.begin(), bytes.end()})));
        }
        return {};
    };
    t.functions["set"] = [](GuestState& g, Params p, Params out) -> wasm::Result<void> {
        // The value is taken out before any check runs, so the argument's bytes are zeroed even
        // when the call is refused.
        auto r = secrets::set(context_of(g), trace_of(g), p[0].as_string(), take_guest_value(p[1]));
        out[0] = r ? Val::ok() : Val::err(refusal_val(std::move(r.error())));
        return {};
    };
    t.functions["delete"] = [](GuestState& g, Params p, Params out) -> wasm::Result<void> {
        auto r = secrets::remove(context_of(g), trace_of(g), p[0].as_string());
        out[0] = r ? Val::ok(Val::bool_(*r)) : Val::err(refusal_val(std::move(r.error())));
        return {};
    };
    t.functions["names"] = [](GuestState& g, Params, Params out) -> wasm::Result<void> {
        auto r = secrets::names(context_of(g), trace_of(g));
        if (!r) {
            out[0] = Val::err(refusal_val(std::move(r.error())));
            return {};
        }
        std::vector<Val> items;
        for (auto& n : *r)
            items.push_back(Val::string(std::move(n)));
        out[0] = Val::ok(Val::list(std::move(items)));
        return {};
    };
    auto bound = bind_interface(linker, "secrets", std::move(t));
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

} // namespace zemlar_workload
