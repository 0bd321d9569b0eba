#pragma once
// One machine's network log: its name before every line, and a limiter that
// keeps a misbehaving machine's failures and refusals from flooding the log.

#include "base/log.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::machines {

inline constexpr std::string_view kMachineNetLog = "machine-net";

// At most `max` characters of `text`, control and direction characters
// written as \u{…} (one character each), "…" when something was cut.
[[nodiscard]] std::string clip_for_log(std::string_view text, std::size_t max);

class MachineNetLog {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit MachineNetLog(std::string name, Clock clock = {});
    ~MachineNetLog();
    MachineNetLog(const MachineNetLog&) = delete;
    MachineNetLog& operator=(const MachineNetLog&) = delete;

    [[nodiscard]] const std::string& name() const { return m_name; }
    // Never held back.
    void note(std::string_view text);
    // At most 20 of these per 10 s window; the rest are counted and reported.
    void limited(base::log::Level level, std::string_view text);
    void flush_suppressed();

  private:
    std::string m_name;
    Clock m_clock;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_window_start;
    std::uint64_t m_suppressed = 0;
    std::uint32_t m_count = 0;
};

} // namespace tallowin::machines
