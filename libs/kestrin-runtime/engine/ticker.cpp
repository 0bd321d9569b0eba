/*
 * Drives one background thread from a count of running guest calls: the first watch() or
 * begin_call() starts it, begin_call() raises the count and end_call() lowers it. Each round the
 * thread waits for a count above 0, sleeps one tick, then advances a copy of the engine list. The
 * list and the wait have separate locks and the count is atomic, so a call that begins while
 * others run takes neither lock.
 */
#include "kestrin-runtime/engine/ticker.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"

#include <algorithm>
#include <system_error>

namespace kestrin_runtime {

EpochTicker::~EpochTicker() {
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_wake.notify_all();
        m_thread.join();
    }
}

void EpochTicker::start_once() {
    std::call_once(m_started, [this] {
        try {
            m_thread = base::spawn_named("kestrin-epoch", [this](std::stop_token stop) { run(stop); });
        } catch (const std::system_error& e) {
            base::log::error("kestrin_runtime::engine",
                             "kestrin: the epoch ticker didn't start ({}); calls fall back to fuel alone", e.what());
        }
    });
}

void EpochTicker::watch(const wasm::Engine& engine) {
    {
        std::lock_guard lock(m_engines_lock);
        if (std::find(m_engines.begin(), m_engines.end(), engine) == m_engines.end()) m_engines.push_back(engine);
    }
    start_once();
}

void EpochTicker::begin_call() {
    start_once();
    // Seen by the ticker's check before it blocks, or the ticker is told: the
    // lock is taken only to wake a ticker that waits.
    if (m_active.fetch_add(1) == 0 && m_waiting.load()) {
        // Without the lock the notice could fall between the ticker's check of the count and its
        // block, and be lost.
        std::lock_guard lock(m_calls_lock);
        m_wake.notify_all();
    }
}

void EpochTicker::end_call() {
    std::size_t n = m_active.load();
    // A failed exchange reloads n, so a surplus call stops at 0 instead of wrapping round to the
    // largest size_t.
    while (n > 0 && !m_active.compare_exchange_weak(n, n - 1)) {
    }
}

std::size_t EpochTicker::active_calls() const { return m_active.load(); }

void EpochTicker::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(m_calls_lock);
            m_waiting.store(true);
            // False only when a stop is requested while no call runs.
            const bool woken = m_wake.wait(lock, stop, [this] { return m_active.load() > 0; });
            m_waiting.store(false);
            if (!woken) return;
        }
        // No lock is held while sleeping or ticking; a stop waits one tick at most.
        std::this_thread::sleep_for(kTick);
        if (stop.stop_requested()) return;
        std::vector<wasm::Engine> engines;
        {
            std::lock_guard lock(m_engines_lock);
            engines = m_engines;
        }
        for (const wasm::Engine& e : engines)
            e.increment_epoch();
    }
}

} // namespace kestrin_runtime
