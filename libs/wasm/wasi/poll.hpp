#pragma once
// Pollables and the bounded waits of wasi:io. Every source of readiness says
// whether it is ready now and how to sleep until it may be (an instant, a file
// descriptor, or both); one loop waits on any mix of them.

#include "wasm/error.hpp"
#include "wasm/wasi/deadline.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace wasm::wasi {

// How to sleep until a pollable may have become ready. Nothing set means
// only some other pollable of the same wait can end it.
struct WaitHint {
    std::optional<Instant> at;
    int fd = -1;
    short events = 0; // poll(2) events for `fd`
};

class Pollable {
public:
    virtual ~Pollable() = default;
    [[nodiscard]] virtual bool ready() = 0;
    [[nodiscard]] virtual WaitHint hint() const = 0;
};

// Ready at an instant of the monotonic clock.
class ClockPollable final : public Pollable {
public:
    explicit ClockPollable(Instant at) : m_at(at) {}
    bool ready() override { return Clock::now() >= m_at; }
    WaitHint hint() const override { return {.at = m_at}; }

private:
    Instant m_at;
};

// Always ready.
class ReadyPollable final : public Pollable {
public:
    bool ready() override { return true; }
    WaitHint hint() const override { return {}; }
};

// The indexes of the pollables that are ready, waiting until at least one is.
// An empty list is an error (a trap, as the standard host gives). The wait ends
// at the thread's effective deadline, or once its stop is raised, with the
// interrupt trap; the pollables are always looked at first, so ones ready at
// once answer even past the deadline.
[[nodiscard]] Result<std::vector<uint32_t>> poll_list(std::span<Pollable* const> pollables);
// Waits until `p` is ready, under the same bound.
[[nodiscard]] Result<void> block(Pollable& p);

} // namespace wasm::wasi
