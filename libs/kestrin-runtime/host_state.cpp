/*
 * Implements the clock, the rate limiter, the conversion of guest numbers and the HostState
 * methods that imports rely on. Guest pointers and lengths arrive as doubles and are range-checked
 * before memory is touched. Notes about bad pointers and refused writes go through the same
 * rate-limited log as other lines, which ends in the outbox. The epoch callback decides whether a
 * running call may go on.
 */
#include "kestrin-runtime/host_state.hpp"

#include "kestrin-runtime/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace kestrin_runtime {

double SystemClock::epoch_ms() const {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0.0 : double(ms);
}

double SystemClock::monotonic_ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_start).count();
}

bool RateLimit::try_take(double now_ms) {
    // Refill is proportional to elapsed time: with capacity 50 and a period of 1000 ms, 100 ms add
    // 5 tokens, never above 50. A clock that steps back adds nothing, and a period of 0 never
    // refills.
    if (started && period_ms > 0)
        tokens = std::min(double(capacity), tokens + std::max(0.0, now_ms - last_ms) / period_ms * capacity);
    started = true;
    last_ms = now_ms;
    if (tokens >= 1) {
        tokens -= 1;
        return true;
    }
    ++dropped;
    return false;
}

std::optional<std::uint64_t> guest_index(double value) {
    if (std::isnan(value)) return 0;
    // Below 2^53 every integer has an exact double, so the cast loses only the fraction. Even -0.5
    // is refused here, not truncated to 0.
    if (value < 0 || value >= 9'007'199'254'740'992.0) return std::nullopt;
    return std::uint64_t(value);
}

std::uint32_t wrap_u32(double value) {
    if (!std::isfinite(value)) return 0;
    // fmod keeps the sign of its input, so -1 stays -1 and the next step lifts it to 4294967295.
    double r = std::fmod(std::trunc(value), 4'294'967'296.0);
    if (r < 0) r += 4'294'967'296.0;
    return std::uint32_t(r);
}

// start_ms reads the member clock, which is declared before it and so already set; the parameter
// has been moved from by then.
HostState::HostState(std::vector<Capability> capabilities_, std::shared_ptr<const Clock> clock_, std::string host_name_,
                     std::shared_ptr<const std::atomic<bool>> stop_)
    : clock(std::move(clock_)), capabilities(std::move(capabilities_)), start_ms(clock->monotonic_ms()),
      host_name(std::move(host_name_)), stop(std::move(stop_)) {}

std::span<std::uint8_t> HostState::memory_bytes() const {
    if (!memory) return {};
    return memory->data();
}

std::optional<std::string> HostState::read_str(double pointer, double length, std::uint64_t cap) const {
    const std::span<std::uint8_t> mem = memory_bytes();
    const auto at = guest_index(pointer);
    const auto len = guest_index(length);
    if (!at || !len || *len > cap) return std::nullopt;
    // Both are below 2^53, so the sum cannot wrap.
    if (*at + *len > mem.size()) return std::nullopt;
    std::string_view bytes(reinterpret_cast<const char*>(mem.data()) + *at, std::size_t(*len));
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return text::lossy_utf8(bytes);
}

void HostState::note_bad_pointer(std::string_view name) {
    ++bad_pointer_notes;
    // Only counts that are powers of two are logged (1, 2, 4, 8 and so on), so a guest repeating
    // the mistake cannot fill the log.
    if (std::has_single_bit(bad_pointer_notes))
        push_log(fmt::format("{}: {} was handed bytes outside the kestrin's memory or over the size limit and did "
                             "nothing ({} so far)",
                             host_name, name, bad_pointer_notes));
}

void HostState::note_refused_write(std::string_view reason) {
    ++refused_write_notes;
    if (std::has_single_bit(refused_write_notes))
        push_log(
            fmt::format("{}: a storage write was refused: {} ({} so far)", host_name, reason, refused_write_notes));
}

void HostState::push_log(std::string line) {
    if (!log_limit.try_take(clock->monotonic_ms())) return;
    // The first line accepted after refusals is preceded by their count. That summary takes no
    // token of its own.
    if (log_limit.dropped > 0) {
        outbox.emplace_back(host_event::Log{fmt::format("({} log lines dropped)", log_limit.dropped)});
        log_limit.dropped = 0;
    }
    outbox.emplace_back(host_event::Log{std::move(line)});
}

bool HostState::has(Capability capability) const {
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

wasm::EpochUpdate on_epoch_deadline(const HostState& state) {
    const bool stopped = state.stop && state.stop->load(std::memory_order_relaxed);
    // A call without a deadline is stopped at its first tick here, as is one whose deadline has
    // just been reached.
    if (state.call_deadline_ms && !stopped && state.clock->monotonic_ms() < *state.call_deadline_ms)
        return wasm::EpochUpdate::continue_for(1);
    return wasm::EpochUpdate::stop();
}

} // namespace kestrin_runtime
