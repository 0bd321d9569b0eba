#pragma once
// The "kestrin-epoch" thread: while at least one guest call runs it advances
// the epoch of every engine handed out, every 10 ms, so a call past its
// wall-clock deadline is interrupted within a tick. It blocks otherwise.

#include "wasm/engine.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrin_runtime {

class EpochTicker {
  public:
    static constexpr std::chrono::milliseconds kTick{10};

    EpochTicker() = default;
    ~EpochTicker();
    EpochTicker(const EpochTicker&) = delete;
    EpochTicker& operator=(const EpochTicker&) = delete;

    // Ticks `engine` from now on; an engine already ticked stays once.
    void watch(const wasm::Engine& engine);
    // Right after a call's epoch deadline is set and before the guest runs.
    void begin_call();
    // When the guest call returns, whatever the outcome; never below 0.
    void end_call();
    [[nodiscard]] std::size_t active_calls() const;

  private:
    void start_once();
    void run(std::stop_token stop);

    std::once_flag m_started;
    mutable std::mutex m_engines_lock;
    std::vector<wasm::Engine> m_engines;
    mutable std::mutex m_calls_lock;
    std::condition_variable_any m_wake;
    std::atomic<std::size_t> m_active = 0;
    std::atomic<bool> m_waiting = false; // the ticker blocks, or is about to, until a call begins
    std::jthread m_thread;               // last: stopped and joined before the rest goes
};

// Counts one guest run for exactly as long as it lasts; no ticker, no count.
class TickerBracket {
  public:
    explicit TickerBracket(EpochTicker* ticker) : m_ticker(ticker) {
        if (m_ticker) m_ticker->begin_call();
    }
    ~TickerBracket() {
        if (m_ticker) m_ticker->end_call();
    }
    TickerBracket(const TickerBracket&) = delete;
    TickerBracket& operator=(const TickerBracket&) = delete;

  private:
    EpochTicker* m_ticker;
};

} // namespace kestrin_runtime
