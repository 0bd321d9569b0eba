#pragma once
// wasi:clocks (wall-clock, monotonic-clock) and wasi:random.

#include "wasm/wasi/poll.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct timespec;

namespace wasm::wasi {

struct Datetime {
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

[[nodiscard]] Datetime wall_now();
[[nodiscard]] Datetime wall_resolution();
// A system time as WASI writes it.
[[nodiscard]] Datetime to_datetime(const ::timespec& ts);

// Nanoseconds of the monotonic clock, the same clock the deadline slots use.
[[nodiscard]] uint64_t monotonic_now();
[[nodiscard]] uint64_t monotonic_resolution();
[[nodiscard]] std::shared_ptr<Pollable> subscribe_instant(uint64_t when);
[[nodiscard]] std::shared_ptr<Pollable> subscribe_duration(uint64_t duration);

// The most random bytes one call hands back; more would only let a guest make
// the host allocate what no guest memory can take.
inline constexpr uint64_t kMaxRandomBytes = 64ull << 20;

// wasi:random/random, from the operating system's generator.
[[nodiscard]] Result<std::vector<uint8_t>> random_bytes(uint64_t len);
[[nodiscard]] uint64_t random_u64();

// wasi:random/insecure and insecure-seed: a fast generator and a seed, both
// fixed per run from the operating system's generator.
class InsecureRandom {
public:
    InsecureRandom();
    [[nodiscard]] Result<std::vector<uint8_t>> bytes(uint64_t len);
    [[nodiscard]] uint64_t next_u64();
    [[nodiscard]] std::pair<uint64_t, uint64_t> seed() const { return m_seed; }

private:
    std::array<uint64_t, 4> m_state{};
    std::pair<uint64_t, uint64_t> m_seed;
};

} // namespace wasm::wasi
