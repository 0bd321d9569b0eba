/*
 * Turns the host's clocks and random source into the values WASI hands a guest. Both subscribe
 * functions end in one ClockPollable on an absolute instant, a duration first being added to the
 * present time. Requests for random bytes pass one length check before anything is allocated, then
 * are filled from getrandom or from a generator seeded by it.
 */
#include "wasm/wasi/clocks.hpp"

#include <sys/random.h>
#include <ctime>
#include <limits>

namespace wasm::wasi {

namespace {

// getrandom may deliver fewer bytes than asked, so the loop advances by what arrived and returns
// only once the buffer is full.
void fill_random(uint8_t* out, size_t len) {
    while (len > 0) {
        ssize_t n = ::getrandom(out, len, 0);
        if (n <= 0)
            continue; // EINTR; the call blocks only before the pool is seeded at boot
        out += n;
        len -= size_t(n);
    }
}

// `k` must be 1 to 63: at 0 the right shift would be by 64, which is undefined.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

Result<void> check_len(uint64_t len) {
    if (len > kMaxRandomBytes)
        return trap(TrapKind::HostError, "a request for more than 64 MiB of random bytes at once");
    return {};
}

} // namespace

Datetime to_datetime(const ::timespec& ts) { return {uint64_t(ts.tv_sec), uint32_t(ts.tv_nsec)}; }

Datetime wall_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return to_datetime(ts);
}

Datetime wall_resolution() {
    timespec ts{};
    ::clock_getres(CLOCK_REALTIME, &ts);
    return to_datetime(ts);
}

uint64_t monotonic_now() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

uint64_t monotonic_resolution() {
    timespec ts{};
    ::clock_getres(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

std::shared_ptr<Pollable> subscribe_instant(uint64_t when) {
    // An instant beyond what the clock can represent is never reached.
    constexpr uint64_t kMax = uint64_t(std::numeric_limits<Clock::rep>::max());
    auto at = Instant(std::chrono::nanoseconds(Clock::rep(std::min(when, kMax))));
    return std::make_shared<ClockPollable>(at);
}

std::shared_ptr<Pollable> subscribe_duration(uint64_t duration) {
    uint64_t now = monotonic_now();
    // Saturates where the sum would wrap: with `now` at 1000, a duration of 2^64 - 1 would give
    // 999, an instant already past.
    uint64_t when = duration > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max()
                                                                          : now + duration;
    return subscribe_instant(when);
}

Result<std::vector<uint8_t>> random_bytes(uint64_t len) {
    WASM_CHECK(check_len(len));
    std::vector<uint8_t> out(static_cast<size_t>(len));
    fill_random(out.data(), out.size());
    return out;
}

uint64_t random_u64() {
    uint64_t v = 0;
    fill_random(reinterpret_cast<uint8_t*>(&v), sizeof v);
    return v;
}

InsecureRandom::InsecureRandom() {
    fill_random(reinterpret_cast<uint8_t*>(m_state.data()), sizeof m_state);
    // An all-zero state maps to itself, so the generator would return 0 forever.
    if (m_state[0] == 0 && m_state[1] == 0 && m_state[2] == 0 && m_state[3] == 0)
        m_state[0] = 1;
    m_seed = {random_u64(), random_u64()};
}

uint64_t InsecureRandom::next_u64() {
    // xoshiro256**
    uint64_t result = rotl(m_state[1] * 5, 7) * 9;
    // Taken before m_state[1] changes below, since the step needs its old value.
    uint64_t t = m_state[1] << 17;
    m_state[2] ^= m_state[0];
    m_state[3] ^= m_state[1];
    m_state[1] ^= m_state[2];
    m_state[0] ^= m_state[3];
    m_state[2] ^= t;
    m_state[3] = rotl(m_state[3], 45);
    return result;
}

Result<std::vector<uint8_t>> InsecureRandom::bytes(uint64_t len) {
    WASM_CHECK(check_len(len));
    std::vector<uint8_t> out(static_cast<size_t>(len));
    // Each word is spent low byte first and the rest of the last one is dropped: 10 bytes take two
    // words, using two bytes of the second.
    for (size_t i = 0; i < out.size(); i += 8) {
        uint64_t v = next_u64();
        for (size_t j = 0; j < 8 && i + j < out.size(); ++j)
            out[i + j] = uint8_t(v >> (8 * j));
    }
    return out;
}

} // namespace wasm::wasi
