#include "zemlar-workload/pool.hpp"

#include "zemlar-workload/clocks.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/machine_http/wire.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/saturating.hpp"
#include "zemlar-workload/wake.hpp"

#include "wasm/wasi/deadline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zemlar_workload {

namespace {

using Clock = std::chrono::steady_clock;
using wasm::canon::Val;

Val header_list(const machine_http::Headers& headers) {
    std::vector<Val> items;
    items.reserve(headers.size());
    for (const auto& [name, value] : headers)
        items.push_back(Val::tuple({Val::string(name), Val::string(value)}));
    return Val::list(std::move(items));
}

machine_http::Headers headers_of(const Val& list) {
    machine_http::Headers out;
    for (const Val& item : list.parts()) {
        const auto& pair = item.parts();
        out.emplace_back(pair.at(0).as_string(), pair.at(1).as_string());
    }
    return out;
}

std::vector<uint8_t> bytes_of(const Val& v) {
    if (v.is_bytes()) return {v.as_bytes().begin(), v.as_bytes().end()};
    std::vector<uint8_t> out;
    for (const Val& b : v.parts())
        out.push_back(uint8_t(b.as_u32()));
    return out;
}

ConsoleFrame frame_of(const Val& record) {
    const auto& fields = record.parts();
    return {bytes_of(fields.at(0)), fields.at(1).as_u64(), fields.at(2).as_u64()};
}

machine_http::Response response_of(const Val& record) {
    const auto& fields = record.parts();
    return {uint16_t(fields.at(0).as_u32()), headers_of(fields.at(1)), bytes_of(fields.at(2))};
}

} // namespace

// The discipline both calls share once armed: `call` makes the export call,
// `lift` turns the guest's `ok` into the call's answer.
template <class T, class Call, class Lift>
static ExportOutcome<T> run_export(MachineInstance& m, ExportKind kind, Clock::time_point started, Call&& call,
                                   Lift&& lift) {
    // The halt stops the guest at its ticks and every wait of its host calls,
    // and of the apps, services, programs and workers they start, at once.
    std::optional<wasm::wasi::StopScope> stop;
    if (m.halt) stop.emplace(m.halt);
    auto answer = call();
    stop.reset();
    std::expected<T, GuestError> result = std::unexpected(GuestError::error({}));
    // The halt's, also when a wait inside a host call saw it before a tick did.
    if (!answer && (answer.error().template find_payload<CallHalted>() ||
                    (m.halt && m.halt->load(std::memory_order_acquire)))) {
        // Not the machine's fault: nothing is noted for its next boot.
        m.dead = true;
        result = std::unexpected(GuestError::trapped(std::string(kHaltedText)));
    } else if (!answer) {
        result = std::unexpected(m.classify_failure(answer.error()).guest_error());
        m.leave_trap_notes();
    } else if (answer->discriminant() != 0) {
        const Val* why = answer->payload();
        result = std::unexpected(GuestError::error(why ? why->as_string() : std::string()));
    } else {
        result = lift(*answer->payload());
    }

    const auto left = m.store().fuel();
    const uint64_t fuel = left && *left < m.fuel_per_call ? m.fuel_per_call - *left : 0;
    RunHost& run = m.host();
    run.fuel_used = saturating_add(run.fuel_used, fuel);
    const uint64_t memory = m.memory_meter();
    run.peak_memory_bytes =
        std::max(run.peak_memory_bytes, memory > m.memory_baseline ? memory - m.memory_baseline : 0);
    const auto elapsed = Clock::now() - started;
    if (run.machine) run.machine->stats.record(kind, whole_ms(elapsed), fuel);
    return {std::move(result), elapsed, fuel, memory};
}

template <class T> static ExportOutcome<T> dead_answer(const MachineInstance& m) {
    return {std::unexpected(GuestError::trapped("machine is dead; reboot it")), {}, 0, m.memory_meter()};
}

ExportOutcome<ConsoleFrame> MachineInstance::exchange(std::span<const uint8_t> input, uint64_t since, uint16_t cols,
                                                      uint16_t rows) {
    if (dead) return dead_answer<ConsoleFrame>(*this);
    const Clock::time_point started = Clock::now();
    if (input.size() > kConsoleInputCap)
        return {std::unexpected(GuestError::error(
                    fmt::format("console input is capped at {} bytes per exchange", kConsoleInputCap))),
                Clock::now() - started, 0, memory_meter()};
    arm_call(started);
    if (wake)
        if (auto handle = wake->get()) handle->mark_seen();
    if (cols >= 2 && rows >= 2) size = {cols <= 1000 ? cols : uint16_t(80), rows <= 1000 ? rows : uint16_t(24)};

    return run_export<ConsoleFrame>(
        *this, ExportKind::Exchange, started,
        [&] {
            const Val args[] = {Val::bytes({input.begin(), input.end()}), Val::u64(since), Val::u16(size.cols),
                                Val::u16(size.rows)};
            return exports.exchange.call(store(), args);
        },
        frame_of);
}

ExportOutcome<machine_http::Response> MachineInstance::handle(const machine_http::Request& request) {
    if (dead) return dead_answer<machine_http::Response>(*this);
    const Clock::time_point started = Clock::now();
    arm_call(started);
    return run_export<machine_http::Response>(
        *this, ExportKind::Handle, started,
        [&] {
            const Val args[] = {
                Val::record({Val::string(request.method), Val::string(request.path), header_list(request.headers),
                             Val::bytes({request.body.begin(), request.body.end()})})};
            return exports.handle.call(store(), args);
        },
        response_of);
}

} // namespace zemlar_workload
