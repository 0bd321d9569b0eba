#pragma once
// Test support shared by the Daemon's tests: captured log lines and scoped
// environment variables. Header-only: the test executable collects
// *_test.cpp files only.

#include "base/log.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::daemon::test_support {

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

// Sets (or, given none, unsets) a variable for the life of the guard.
class EnvVar {
public:
    EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    ~EnvVar() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace tallowin::daemon::test_support
