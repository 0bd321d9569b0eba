#pragma once
// The machine network's log lines while the value lives, for the flow tests.

#include "machines/net/machine_net_log.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines::net_testing {

class NetLogTap {
  public:
    NetLogTap() {
        base::log::set_filter("info");
        m_id = base::log::add_listener([this](base::log::Level, std::string_view target, std::string_view text) {
            if (target != kMachineNetLog) return;
            const std::lock_guard lock(m_mutex);
            m_lines.emplace_back(text);
        });
    }
    ~NetLogTap() { base::log::remove_listener(m_id); }
    NetLogTap(const NetLogTap&) = delete;
    NetLogTap& operator=(const NetLogTap&) = delete;

    // The lines so far that begin with `prefix`.
    [[nodiscard]] std::vector<std::string> starting(std::string_view prefix = {}) {
        const std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& line : m_lines)
            if (line.starts_with(prefix)) out.push_back(line);
        return out;
    }

  private:
    int m_id = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace tallowin::machines::net_testing
