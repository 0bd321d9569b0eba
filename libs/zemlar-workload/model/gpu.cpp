/*
 * Binds the graphics card interfaces for a guest where there is no card to reach. The bodies still
 * check and charge what the guest asks for, then mostly answer with a refusal. A refusal is an
 * error value in the result that the guest can read; running out of fuel is a trap. Dispatches,
 * single or listed, go through admit_dispatch for the limits and then charge_card_fuel for the
 * cost.
 */
#include "zemlar-workload/model/gpu.hpp"

#include "zemlar-workload/bindings.hpp"

#include "wasm/store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace zemlar_workload::model {

namespace {

using wasm::canon::CallContext;
using wasm::canon::Val;
using Params = std::span<Val>;

std::string no_card() { return gpu_unavailable_text("no-card"); }

Val refused_on_card(std::string text) { return Val::err(Val::string(std::move(text))); }

std::string unknown_buffer(uint32_t handle) { return fmt::format("gpu_unknown_buffer: {}", handle); }

// Admits `steps`, charges their workgroups and answers the `no-card` refusal.
wasm::Result<void> dispatch_on_card(CallContext& cx, std::span<const DispatchStep> steps, Params out) {
    auto total = admit_dispatch(steps);
    // Limits come before the charge, so a dispatch refused for its size costs no card fuel.
    if (!total) {
        out[0] = refused_on_card(std::move(total.error()));
        return {};
    }
    // The work is paid for although nothing runs. When the fuel falls short the trap goes up and
    // no result is written.
    if (auto charged = charge_card_fuel(cx.store(), *total); !charged) return charged;
    out[0] = refused_on_card(no_card());
    return {};
}

StoreBodies gpu_table() {
    StoreBodies b;
    b.functions["available"] = [](CallContext&, Params, Params out) -> wasm::Result<void> {
        out[0] = Val::none();
        return {};
    };
    b.functions["create-buffer"] = [](CallContext&, Params, Params out) -> wasm::Result<void> {
        out[0] = refused_on_card(no_card());
        return {};
    };
    b.functions["write-buffer"] = [](CallContext& cx, Params p, Params out) -> wasm::Result<void> {
        std::vector<uint8_t> room;
        // Charged by the number of bytes handed over, though none are stored.
        if (auto charged = charge_card_fuel(cx.store(), card_data_fuel(list_bytes(p[2], room).size())); !charged)
            return charged;
        out[0] = refused_on_card(no_card());
        return {};
    };
    b.functions["read-buffer"] = [](CallContext&, Params p, Params out) -> wasm::Result<void> {
        // create-buffer above never hands out a handle, so whatever number comes in is unknown.
        out[0] = refused_on_card(unknown_buffer(p[0].as_u32()));
        return {};
    };
    b.functions["compile-shader"] = [](CallContext& cx, Params p, Params out) -> wasm::Result<void> {
        const uint64_t bytes = p[0].as_string().size() + p[1].as_string().size();
        if (auto charged = charge_card_fuel(cx.store(), card_data_fuel(bytes)); !charged) return charged;
        out[0] = refused_on_card(no_card());
        return {};
    };
    b.functions["dispatch"] = [](CallContext& cx, Params p, Params out) -> wasm::Result<void> {
        // The first two parameters are not read, as there is no card to use them on.
        const DispatchStep step{.x = p[2].as_u32(), .y = p[3].as_u32(), .z = p[4].as_u32()};
        return dispatch_on_card(cx, std::span(&step, 1), out);
    };
    return b;
}

StoreBodies gpu_lease_table() {
    StoreBodies b;
    // Without a lease context there is nothing to trace and no figure to show.
    b.functions["status"] = [](CallContext&, Params, Params out) -> wasm::Result<void> {
        out[0] = Val::record({Val::string("no-card"), Val::u64(0), Val::u64(0), Val::u64(0)});
        return {};
    };
    // Releasing succeeds for any handle and writes no result.
    for (const char* name : {"release-buffer", "release-pipeline"})
        b.functions[name] = [](CallContext&, Params, Params) -> wasm::Result<void> { return {}; };
    b.functions["read-buffer-range"] = [](CallContext&, Params p, Params out) -> wasm::Result<void> {
        out[0] = refused_on_card(unknown_buffer(p[0].as_u32()));
        return {};
    };
    b.functions["dispatch-list"] = [](CallContext& cx, Params p, Params out) -> wasm::Result<void> {
        const std::vector<Val> items = p[0].items();
        // An empty list is a success that costs nothing, unlike a step with an empty axis, which
        // admit_dispatch refuses.
        if (items.empty()) {
            out[0] = Val::ok();
            return {};
        }
        // Tested before the steps are copied, so the copy below never exceeds kDispatchSteps
        // entries.
        if (items.size() > kDispatchSteps) {
            out[0] = refused_on_card(fmt::format("gpu_dispatch_too_large: {} steps; at most {} in one submission",
                                                 items.size(), kDispatchSteps));
            return {};
        }
        std::vector<DispatchStep> steps;
        steps.reserve(items.size());
        for (const Val& s : items) {
            // The axes sit at the same positions in the record as in the parameters of dispatch.
            const auto& f = s.parts();
            steps.push_back({.x = f[2].as_u32(), .y = f[3].as_u32(), .z = f[4].as_u32()});
        }
        // The list is admitted as a whole: one step over the limits refuses all of it, and nothing
        // is charged.
        return dispatch_on_card(cx, steps, out);
    };
    return b;
}

} // namespace

std::string gpu_unavailable_text(std::string_view reason) {
    struct Reason {
        std::string_view name, text;
    };
    static constexpr Reason kReasons[] = {
        {"no-card", "this computer has no graphics card it can lend"},
        {"kernels-failed", "this computer's graphics card failed its check, so it is not lent"},
        {"not-lent", "this computer does not lend its graphics card to machines"},
        {"on-battery", "this computer is on battery, and lends its graphics card only while plugged in"},
        {"no-rung", "this machine may not use the graphics card"},
        {"not-asked", "this program was not started with the graphics card"},
        {"revoked", "the graphics card was taken back from this program"},
    };
    for (const auto& r : kReasons)
        if (r.name == reason) return fmt::format("gpu_unavailable: {}", r.text);
    // A reason that is not in the table gets this general sentence instead of an error.
    return "gpu_unavailable: no graphics card is lent to this program";
}

// Returns the workgroups of all steps together: 8 x 8 x 1 and 4 x 4 x 4 give 64 + 64 = 128 when
// both are within the limits. kStepWorkgroups bounds each step alone, not the sum.
std::expected<uint64_t, std::string> admit_dispatch(std::span<const DispatchStep> steps) {
    uint64_t total = 0;
    for (const DispatchStep& s : steps) {
        if (s.x == 0 || s.y == 0 || s.z == 0) return std::unexpected(std::string("gpu_empty_dispatch"));
        // Has to come before the product, which relies on this bound not to wrap.
        if (std::max({s.x, s.y, s.z}) > kAxisWorkgroups)
            return std::unexpected(
                fmt::format("gpu_dispatch_too_large: {} x {} x {} workgroups; at most {} along one axis", s.x, s.y, s.z,
                            kAxisWorkgroups));
        const uint64_t n = uint64_t(s.x) * s.y * s.z; // each axis is below 2^16, so this cannot wrap
        if (n > kStepWorkgroups)
            return std::unexpected(fmt::format("gpu_dispatch_too_large: {} workgroups > {}", n, kStepWorkgroups));
        total += n;
    }
    return total;
}

wasm::Result<void> charge_card_fuel(wasm::Store& store, uint64_t units) {
    if (units == 0) return {};
    auto left = store.fuel();
    if (!left) return {}; // a store that meters no fuel
    // With 100 left and 150 asked, the store is emptied before the trap, so the shortfall leaves
    // nothing to spend. Asking for exactly what is left passes and leaves 0.
    if (*left < units) {
        (void)store.set_fuel(0);
        return std::unexpected(wasm::Error::trap(wasm::TrapKind::OutOfFuel));
    }
    return store.set_fuel(*left - units);
}

wasm::Result<void> bind_gpu(wasm::canon::Linker& linker, std::string_view iface) {
    // Any name other than "gpu" gets the lease table, so the caller must pass only the names of
    // these two interfaces.
    auto bound = bind_interface(linker, iface, iface == "gpu" ? gpu_table() : gpu_lease_table());
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

} // namespace zemlar_workload::model
