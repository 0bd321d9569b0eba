/*
 * Runs a guest's exports and moves bytes into and out of its memory. call_guest is the one way in:
 * it turns plain numbers into the declared parameter types, arms fuel and deadlines, then calls.
 * write_payload and read_snapshot each make one such call and check the answer against the guest's
 * memory before copying. hand_event chains write_payload with a second call, so one event can run
 * the guest twice. A failed call comes back as a CallError, while an absent export isn't an error.
 */
#include <algorithm>
#include "kestrin-runtime/call.hpp"

#include "kestrin-runtime/engine/ticker.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kestrin_runtime {

namespace {

// The first double too large for a 64-bit unsigned integer. Converting it, or anything above it,
// would be undefined, so the checks below refuse it with >=.
constexpr double kTwoTo64 = 18'446'744'073'709'551'616.0;
// Larger than any real memory, so write_payload's bounds check turns it down and logs it like any
// other bad offset.
constexpr std::uint64_t kNoOffset = std::numeric_limits<std::uint64_t>::max();

bool stop_asked(const HostState& state) { return state.stop && state.stop->load(std::memory_order_relaxed); }

// oa_alloc's answer as an offset: anything that isn't a whole number from 0 up is no offset at all.
std::uint64_t alloc_offset(const wasm::Value& v) {
    switch (v.type) {
    case wasm::ValType::I32:
        // Read as unsigned, so an address in the upper 2 GiB, such as 3,000,000,000, doesn't turn
        // negative.
        return std::uint32_t(v.bits);
    case wasm::ValType::I64:
        return v.bits;
    case wasm::ValType::F32:
    case wasm::ValType::F64: {
        const double d = v.type == wasm::ValType::F32 ? double(v.as_f32()) : v.as_f64();
        if (!std::isfinite(d) || d < 0 || std::trunc(d) != d || d >= kTwoTo64) return kNoOffset;
        return std::uint64_t(d);
    }
    default:
        return kNoOffset;
    }
}

// oa_snapshot's answer: length in the low half, pointer in the high half.
std::uint64_t snapshot_word(const wasm::Value& v) {
    switch (v.type) {
    case wasm::ValType::I32:
        return std::uint64_t(std::int64_t(v.as_i32()));
    case wasm::ValType::I64:
        return v.bits;
    case wasm::ValType::F32:
    case wasm::ValType::F64: {
        const double d = v.type == wasm::ValType::F32 ? double(v.as_f32()) : v.as_f64();
        // Unusable numbers become 0, which read_snapshot takes as no state. A fraction is cut off
        // here, where alloc_offset refuses it.
        if (!std::isfinite(d) || d < 0 || d >= kTwoTo64) return 0;
        return std::uint64_t(d);
    }
    default:
        return 0;
    }
}

// A number as a parameter of `type`: i32 wraps modulo 2^32 (not finite is 0),
// i64 saturates (NaN is 0), f32 rounds to nearest.
wasm::Value guest_number(wasm::ValType type, double number) {
    switch (type) {
    case wasm::ValType::I32:
        return {wasm::ValType::I32, wrap_u32(number)};
    case wasm::ValType::I64: {
        if (std::isnan(number)) return wasm::Value::i64(0);
        // 2^63 is exact as a double; everything at or past it saturates.
        if (number >= 9'223'372'036'854'775'808.0) return wasm::Value::i64(std::numeric_limits<std::int64_t>::max());
        if (number <= -9'223'372'036'854'775'808.0) return wasm::Value::i64(std::numeric_limits<std::int64_t>::min());
        // Only values strictly inside the i64 range get here, so the cast is defined; it cuts
        // toward zero, -2.7 to -2.
        return wasm::Value::i64(std::int64_t(number));
    }
    case wasm::ValType::F32:
        return wasm::Value::f32(float(number));
    default:
        return wasm::Value::f64(number);
    }
}

} // namespace

wasm::Result<void> arm_call(LiveInstance& live) {
    HostState& state = live.state();
    if (auto fueled = live.store->set_fuel(live.budget.call_fuel); !fueled) return fueled;
    // With a budget of 500 ms, a clock at 12,000 gives a deadline of 12,500. A failed refuel
    // returns before this and leaves the old deadline standing.
    state.call_deadline_ms = state.clock->monotonic_ms() + double(live.budget.call_time_ms);
    live.store->set_epoch_deadline(1);
    return {};
}

GuestAnswer call_guest(LiveInstance& live, GuestExport which, std::span<const double> numbers) {
    const wasm::Func& f = live.exports[std::size_t(which)];
    if (!f) return std::nullopt;
    HostState& state = live.state();
    if (stop_asked(state)) return std::unexpected(CallError{"it was stopped", which});

    const wasm::FuncType& type = f.type();
    std::array<wasm::Value, 8> args{};
    // The shortest of the three lengths keeps every access below in range: five numbers for an
    // export with three parameters pass three, and the fixed array caps it at eight.
    const std::size_t count = std::min({numbers.size(), type.params.size(), args.size()});
    std::ranges::transform(std::span(type.params).first(count), numbers.first(count), args.begin(), guest_number);

    if (auto armed = arm_call(live); !armed)
        return std::unexpected(CallError{abi::explain_trap(state, armed.error(), which).sentence, which});
    wasm::Result<std::vector<wasm::Value>> out = [&] {
        // The bracket lives only inside this lambda, so it ends as soon as the call returns,
        // before a trap is explained.
        const TickerBracket bracket(live.ticker);
        return f.call(*live.store, std::span<const wasm::Value>(args.data(), count));
    }();
    if (!out) return std::unexpected(CallError{abi::explain_trap(state, out.error(), which).sentence, which});
    // An export without results succeeded with no value; of several results only the first is
    // kept.
    if (out->empty()) return std::optional<wasm::Value>();
    return out->front();
}

std::expected<std::optional<std::uint32_t>, CallError> write_payload(LiveInstance& live,
                                                                     std::span<const std::uint8_t> bytes) {
    const double n = double(bytes.size());
    auto answer = call_guest(live, GuestExport::OaAlloc, std::span(&n, 1));
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) return std::nullopt;
    const std::uint64_t offset = alloc_offset(**answer);
    if (offset == 0) return std::nullopt;
    HostState& state = live.state();
    if (!state.memory) return std::nullopt;
    // Asked only now: oa_alloc may have grown the memory.
    const std::span<std::uint8_t> memory = state.memory_bytes();
    // The subtraction runs only once offset is known to fit, so it can't underflow, whereas offset
    // + size could wrap near 2^64. With 65,536 bytes of memory, 10 bytes at offset 65,530 fail
    // because 10 > 6.
    if (offset > memory.size() || bytes.size() > memory.size() - offset) {
        state.push_log(fmt::format("{}: oa_alloc({}) answered {}, outside the kestrin's {}-byte memory; the message "
                                   "went without its payload",
                                   state.host_name, bytes.size(), offset, memory.size()));
        return std::nullopt;
    }
    if (!bytes.empty()) std::memcpy(memory.data() + offset, bytes.data(), bytes.size());
    return std::uint32_t(offset);
}

std::expected<std::optional<std::vector<std::uint8_t>>, CallError> read_snapshot(LiveInstance& live) {
    auto answer = call_guest(live, GuestExport::OaSnapshot, {});
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!*answer) return std::nullopt;
    // The word 0x00010000'00000040 means 64 bytes at 65,536.
    const std::uint64_t word = snapshot_word(**answer);
    const std::uint64_t length = word & 0xFFFF'FFFFU;
    const std::uint64_t pointer = word >> 32;
    if (pointer == 0 || length == 0) return std::nullopt;
    HostState& state = live.state();
    if (length > kMaxPayloadBytes) {
        state.push_log(fmt::format("{}: the kestrin's saved state is {} bytes, over the {}-byte limit; it wasn't kept",
                                   state.host_name, length, kMaxPayloadBytes));
        return std::nullopt;
    }
    const std::span<std::uint8_t> memory = state.memory_bytes();
    // Both halves are below 2^32, so this 64-bit sum can't wrap.
    if (pointer + length > memory.size()) {
        state.push_log(fmt::format(
            "{}: oa_snapshot pointed at {} bytes at {}, outside the kestrin's {}-byte memory; it wasn't kept",
            state.host_name, length, pointer, memory.size()));
        return std::nullopt;
    }
    // A copy, so the result stays valid when the guest runs again and changes or grows its memory.
    return std::vector<std::uint8_t>(memory.begin() + std::ptrdiff_t(pointer),
                                     memory.begin() + std::ptrdiff_t(pointer + length));
}

std::expected<void, CallError> hand_event(LiveInstance& live, std::uint32_t code, std::uint32_t id, bool ok,
                                          std::span<const std::uint8_t> bytes) {
    if (!live.has(GuestExport::OaEvent)) return {};
    // What the guest gets when the payload isn't placed: ok reads 0 even if the caller passed
    // true. A payload over the limit keeps these numbers without oa_alloc being called; one of
    // exactly the limit is still offered.
    std::array<double, 5> numbers{double(code), double(id), 0, 0, 0};
    if (bytes.size() <= kMaxPayloadBytes) {
        auto placed = write_payload(live, bytes);
        // A failure inside oa_alloc ends the event here, and oa_event isn't called.
        if (!placed) return std::unexpected(std::move(placed.error()));
        if (*placed) numbers = {double(code), double(id), ok ? 1.0 : 0.0, double(**placed), double(bytes.size())};
    }
    auto answer = call_guest(live, GuestExport::OaEvent, numbers);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

} // namespace kestrin_runtime
