/*
 * Counts running drivers in one process-wide counter: each ticket adds one while it lives, and
 * wait_for_drivers sleeps on that counter until it reaches zero or patience runs out.
 */
#include "machines/leaving_drivers.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tallowin::machines {
namespace {

struct Running {
    std::mutex lock;
    std::condition_variable ended;
    std::size_t drivers = 0;
};

Running& running() {
    static Running drivers;
    return drivers;
}

} // namespace

DriverTicket::DriverTicket() {
    Running& r = running();
    const std::lock_guard held(r.lock);
    ++r.drivers;
}

DriverTicket::~DriverTicket() {
    Running& r = running();
    {
        const std::lock_guard held(r.lock);
        --r.drivers;
    }
    r.ended.notify_all();
}

bool wait_for_drivers(std::chrono::milliseconds patience) {
    Running& r = running();
    std::unique_lock held(r.lock);
    // The count is checked before sleeping, so with no driver running this returns true at once.
    return r.ended.wait_for(held, patience, [&] { return r.drivers == 0; });
}

} // namespace tallowin::machines
