#include "zemlar-workload/guest_state.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/trace/buffer.hpp"

#include <vector>

namespace zemlar_workload {

std::shared_ptr<GuestCounters> GuestState::begin_call() {
    output->reset();
    calls_this_call = 0;
    if (tracer) tracer->emits = 0;
    counters->at_call_start.store(counters->running.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return counters;
}

namespace {

Body<GuestState> writer(wasm::wasi::GuestOutput::Stream stream) {
    return [stream](GuestState& g, std::span<Val> p, std::span<Val>) -> wasm::Result<void> {
        std::vector<uint8_t> room;
        g.output->write(stream, list_bytes(p[0], room));
        return {};
    };
}

} // namespace

wasm::Result<void> bind_program_io(wasm::canon::Linker& linker) {
    BodyTable<GuestState> t;
    t.functions["write-out"] = writer(wasm::wasi::GuestOutput::Stream::Stdout);
    t.functions["write-err"] = writer(wasm::wasi::GuestOutput::Stream::Stderr);
    auto bound = bind_interface(linker, "program-io", std::move(t));
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

} // namespace zemlar_workload
