#pragma once
// The repaints a machine asks for, as its tile's window is told of them: the
// reader sleeps until one comes instead of spinning beside the machine.

#include "machines/local_machine.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace bench_machines {

class Repaints {
  public:
    void note() {
        {
            std::lock_guard held(m_lock);
            ++m_count;
        }
        m_told.notify_all();
    }
    // Appends what the console says to `seen` until `text` shows; false after 30 s.
    bool wait_for(tallowin::machines::LocalMachine& machine, std::string& seen, std::string_view text) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::unique_lock held(m_lock);
        for (;;) {
            const std::uint64_t before = m_count;
            held.unlock();
            while (auto chunk = machine.try_output())
                seen.append(reinterpret_cast<const char*>(chunk->data()), chunk->size());
            held.lock();
            if (seen.find(text) != std::string::npos) return true;
            if (!m_told.wait_until(held, until, [&] { return m_count != before; })) return false;
        }
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_told;
    std::uint64_t m_count = 0;
};

} // namespace bench_machines
