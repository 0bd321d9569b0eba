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
    bool first = false;
    {
        std::lock_guard lock(m_calls_lock);
        first = m_active++ == 0;
    }
    if (first) m_wake.notify_all();
}

void EpochTicker::end_call() {
    std::lock_guard lock(m_calls_lock);
    if (m_active > 0) --m_active;
}

std::size_t EpochTicker::active_calls() const {
    std::lock_guard lock(m_calls_lock);
    return m_active;
}

void EpochTicker::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::unique_lock lock(m_calls_lock);
            if (!m_wake.wait(lock, stop, [this] { return m_active > 0; })) return;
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
