#pragma once
// Every record logged under one target while a test runs, with that target's
// filter lowered to debug for as long as it listens.

#include "base/log.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload::testing {

class LogRecords {
  public:
    explicit LogRecords(std::string target) : m_target(std::move(target)) {
        base::log::set_filter("info," + m_target + "=debug");
        m_id = base::log::add_listener([this](base::log::Level level, std::string_view target, std::string_view text) {
            if (target != m_target) return;
            std::lock_guard lock(m_mutex);
            m_lines.emplace_back(level, std::string(text));
        });
    }
    ~LogRecords() {
        base::log::remove_listener(m_id);
        base::log::set_filter("info");
    }
    LogRecords(const LogRecords&) = delete;
    LogRecords& operator=(const LogRecords&) = delete;

    std::vector<std::pair<base::log::Level, std::string>> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }
    // Takes what was logged since the last take: whether a record holds `words`.
    bool take_holding(std::string_view words) {
        for (const auto& [level, text] : take())
            if (text.find(words) != std::string::npos) return true;
        return false;
    }

  private:
    std::string m_target;
    int m_id = 0;
    std::mutex m_mutex;
    std::vector<std::pair<base::log::Level, std::string>> m_lines;
};

} // namespace zemlar_workload::testing
