/*
 * Collects the text of log messages from construction to destruction through a listener registered
 * with base::log, and lets a test read them back as a list or by exact match; one mutex guards the
 * list for both the listener and the readers.
 */
#pragma once
// Shared by the kestrin host tests: the log lines of one test.

#include "base/log.hpp"

#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin_host_test {

// What placing the built-ins returns.
using Placed = std::expected<std::size_t, std::string>;

class LogCapture {
public:
    LogCapture() {
        base::log::set_filter("info");
        id_ = base::log::add_listener([this](base::log::Level, std::string_view, std::string_view message) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(message);
        });
    }
    ~LogCapture() { base::log::remove_listener(id_); }
    // The listener holds this object's address, so a copy or a move would leave it writing to the
    // wrong one.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    [[nodiscard]] bool has(std::string_view line) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l == line) return true;
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int id_ = 0;
};

} // namespace kestrin_host_test
