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

struct NetLogLines {
    NetLogLines() {
        base::log::set_filter("info");
        id = base::log::add_listener([this](base::log::Level, std::string_view target, std::string_view text) {
            if (target != kMachineNetLog) return;
            std::lock_guard lock(mutex);
            lines.emplace_back(text);
        });
    }
    ~NetLogLines() { base::log::remove_listener(id); }
    NetLogLines(const NetLogLines&) = delete;
    NetLogLines& operator=(const NetLogLines&) = delete;
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return lines;
    }
    int id = 0;
    std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace tallowin::machines::net_tests
