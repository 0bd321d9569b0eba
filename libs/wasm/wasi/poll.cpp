#include "wasm/wasi/poll.hpp"

#include <cerrno>
#include <ctime>
#include <poll.h>

namespace wasm::wasi {

namespace {

// Sleeps until one of the hints may have fired, `deadline` passes or it is
// time to look at the thread's stop; a wait with nothing to wake it sleeps
// until a signal, as the standard host would.
void sleep_on(std::span<Pollable* const> pollables, std::optional<Instant> deadline) {
    std::optional<Instant> wake = deadline;
    if (stop_flag())
        wake = next_look(deadline.value_or(Instant::max()));
    std::vector<pollfd> fds;
    for (Pollable* p : pollables) {
        WaitHint h = p->hint();
        if (h.at && (!wake || *h.at < *wake))
            wake = h.at;
        if (h.fd >= 0)
            fds.push_back(pollfd{.fd = h.fd, .events = h.events, .revents = 0});
    }
    timespec ts{};
    timespec* timeout = nullptr;
    if (wake) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - Clock::now()).count();
        if (left < 0)
            left = 0;
        ts.tv_sec = time_t(left / 1'000'000'000);
        ts.tv_nsec = long(left % 1'000'000'000);
        timeout = &ts;
    }
    ::ppoll(fds.data(), fds.size(), timeout, nullptr);
}

} // namespace

Result<std::vector<uint32_t>> poll_list(std::span<Pollable* const> pollables) {
    if (pollables.empty())
        return trap(TrapKind::HostError, "poll needs at least one pollable");
    std::optional<Instant> deadline = effective_deadline();
    for (;;) {
        std::vector<uint32_t> ready;
        for (size_t i = 0; i < pollables.size(); ++i)
            if (pollables[i]->ready())
                ready.push_back(uint32_t(i));
        if (!ready.empty())
            return ready;
        if ((deadline && Clock::now() >= *deadline) || stop_raised())
            return trap(TrapKind::Interrupt);
        sleep_on(pollables, deadline);
    }
}

Result<void> block(Pollable& p) {
    Pollable* one[] = {&p};
    WASM_CHECK(poll_list(one));
    return {};
}

} // namespace wasm::wasi
