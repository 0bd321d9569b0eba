#pragma once
// Test support shared by the Daemon's tests: captured log lines, and the
// platform tests' scoped environment variables. Header-only: the test
// executable collects *_test.cpp files only.

#include "base/log.hpp"
#include "platform/tests/support.hpp"
#include "testing/wait.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tallowin::daemon::test_support {

// Whether `ok` comes to hold within 30 s.
using testing_support::eventually;

// Every message logged while the capture lives, with the Daemon's targets at debug level.
class LogCapture {
  public:
    LogCapture() : shared_(std::make_shared<Shared>()) {
        base::log::set_filter("info,tallowin::daemon=debug");
        id_ = base::log::add_listener([shared = shared_](base::log::Level, std::string_view, std::string_view message) {
            std::lock_guard lock(shared->mutex);
            shared->lines.emplace_back(message);
        });
    }
    ~LogCapture() { base::log::remove_listener(id_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] std::vector<std::string> lines() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->lines;
    }
    [[nodiscard]] bool has(std::string_view line) const { return count(line) > 0; }
    [[nodiscard]] std::size_t count(std::string_view line) const {
        auto all = lines();
        return static_cast<std::size_t>(std::ranges::count(all, line));
    }
    // The messages that start with `prefix`.
    [[nodiscard]] std::vector<std::string> starting_with(std::string_view prefix) const {
        std::vector<std::string> out;
        for (auto& l : lines())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Shared> shared_;
    int id_ = 0;
};

using platform::testing::EnvVar;

} // namespace tallowin::daemon::test_support
