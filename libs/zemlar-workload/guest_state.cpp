#include "zemlar-workload/guest_state.hpp"

#include "zemlar-workload/bindings.hpp"
#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/program_run.hpp"
#include "zemlar-workload/trace/buffer.hpp"

#include <vector>

namespace zemlar_workload {

std::shared_ptr<GuestCounters> GuestState::begin_call() {
    output->reset();
    calls_this_call = 0;
    log.calls = 0;
    log.bytes = 0;
    log.budget_warned = false;
    if (tracer) tracer->emits = 0;
    counters->at_call_start.store(counters->running.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return counters;
}

GuestState living_guest_state(const LivingGuest& guest) {
    GuestState state;
    wasm::wasi::WasiConfig config;
    config.args = guest.argv;
    config.env = guest.env;
    config.initial_cwd = guest.cwd;
    auto pipe = [&](wasm::wasi::GuestOutput::Stream stream) {
        return std::make_shared<wasm::wasi::SinkOutput>(std::make_shared<wasm::wasi::OutputPipe>(state.output, stream));
    };
    config.stdout_stream = pipe(wasm::wasi::GuestOutput::Stream::Stdout);
    config.stderr_stream = pipe(wasm::wasi::GuestOutput::Stream::Stderr);
    state.wasi = wasm::wasi::WasiCtx(std::move(config));
    state.cwd = guest.cwd;
    auto accel = std::make_shared<AccelState>();
    accel->request = accel_request(guest.env, nullptr, guest.accel_link, std::nullopt, guest.bytes);
    state.accel = std::move(accel);
    state.secret_run = guest.secrets;
    if (guest.log_rate) state.log.rate = guest.log_rate;
    if (guest.trace)
        state.tracer = std::make_shared<RunTracer>(RunTracer{.source = guest.source, .buffer = guest.trace});
    return state;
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

namespace {

wasm::Result<void> bind_one(wasm::canon::Linker& linker, std::string_view iface, std::string_view function,
                            Body<GuestState> body) {
    BodyTable<GuestState> t;
    t.functions[std::string(function)] = std::move(body);
    auto bound = bind_interface(linker, iface, std::move(t));
    if (!bound) return std::unexpected(std::move(bound).error());
    return {};
}

} // namespace

wasm::Result<void> bind_program_wall_clock(wasm::canon::Linker& linker) {
    return bind_one(linker, "wall-clock", "now-unix-ms",
                    [](GuestState&, std::span<Val>, std::span<Val> out) -> wasm::Result<void> {
                        out[0] = Val::u64(wall_clock::now_unix_ms(RunClocks{}));
                        return {};
                    });
}

wasm::Result<void> bind_program_clock(wasm::canon::Linker& linker) {
    return bind_one(linker, "clock", "now-ms",
                    [](GuestState& g, std::span<Val>, std::span<Val> out) -> wasm::Result<void> {
                        out[0] = Val::u64(whole_ms_between(g.started, std::chrono::steady_clock::now()));
                        return {};
                    });
}

wasm::Result<void> bind_program_logging(wasm::canon::Linker& linker) {
    return bind_one(linker, "logging", "log",
                    [](GuestState& g, std::span<Val> p, std::span<Val>) -> wasm::Result<void> {
                        logging::log(g.log, LogLevel(p[0].discriminant()), p[1].as_string());
                        return {};
                    });
}

} // namespace zemlar_workload
