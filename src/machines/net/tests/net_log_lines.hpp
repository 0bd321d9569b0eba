#pragma once
// Every log line of the machine network written while it lives, for the
// machine network's tests.

#include "machines/net/machine_net_log.hpp"

#include "base/log.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::machines::net_tests {

class NetLogLines {
  public:
    NetLogLines() {
        base::log::set_filter("info");
        id_ = base::log::add_listener([this](base::log::Level, std::string_view target, std::string_view text) {
            if (target != kMachineNetLog) return;
            const std::lock_guard lock(mutex_);
            lines_.emplace_back(text);
        });
    }
    ~NetLogLines() { base::log::remove_listener(id_); }
    NetLogLines(const NetLogLines&) = delete;
    NetLogLines& operator=(const NetLogLines&) = delete;

    // The lines so far that begin with `prefix`.
    [[nodiscard]] std::vector<std::string> taken(std::string_view prefix = {}) {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_)
            if (line.starts_with(prefix)) out.push_back(line);
        return out;
    }

  private:
    int id_ = 0;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace tallowin::machines::net_tests
