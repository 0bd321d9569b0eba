#pragma once
// Shared by the hub tests: environment variables set for one test, and the
// log lines of one test.

#include "base/log.hpp"

#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hub_test {

// Sets (or, with none, unsets) variables and puts back what was there.
class EnvGuard {
public:
    using Vars = std::vector<std::pair<const char*, std::optional<std::string>>>;
    EnvGuard(const char* name, std::optional<std::string> value) : EnvGuard(Vars{{name, std::move(value)}}) {}
    explicit EnvGuard(const Vars& vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every variable the hub settings read, cleared, plus the given ones.
inline std::initializer_list<const char*> hub_variables() {
    static const std::initializer_list<const char*> names = {
        "TALLOWIN_HUB_URL",     "TARNIXTTY_HUB_URL",     "TALLOWIN_HUB_MERIDEL",  "TARNIXTTY_HUB_MERIDEL",
        "TALLOWIN_HUB_GRPC_URL", "TARNIXTTY_HUB_GRPC_URL", "TALLOWIN_TORVANE_URL",  "TARNIXTTY_TORVANE_URL",
        "TALLOWIN_TORVANE_GRPC", "TARNIXTTY_TORVANE_GRPC", "TALLOWIN_TORVANE_PAT",  "TARNIXTTY_TORVANE_PAT",
        "TORVANE_TOKEN",         "TALLOWIN_HUB_PAT",       "TARNIXTTY_HUB_PAT"};
    return names;
}

class CleanEnv {
public:
    CleanEnv() {
        for (const char* name : hub_variables()) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(name);
        }
    }
    ~CleanEnv() {
        for (const auto& [name, value] : saved_)
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
    }
    CleanEnv(const CleanEnv&) = delete;
    CleanEnv& operator=(const CleanEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Line {
    base::log::Level level;
    std::string target;
    std::string text;
};

// The lines of one test, down to trace level on the hub's and app's targets.
class LogLines {
public:
    LogLines() {
        base::log::set_filter("info,tallowin::hub=trace,tallowin::app=trace");
        id_ = base::log::add_listener([this](base::log::Level level, std::string_view target, std::string_view text) {
            std::lock_guard lock(mutex_);
            lines_.push_back({level, std::string(target), std::string(text)});
        });
    }
    ~LogLines() {
        base::log::remove_listener(id_);
        base::log::set_filter("info");
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    [[nodiscard]] std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The texts on one target, in order.
    [[nodiscard]] std::vector<std::string> texts(std::string_view target) const {
        std::vector<std::string> out;
        for (const auto& l : lines())
            if (l.target == target) out.push_back(l.text);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
    int id_ = 0;
};

// No keyring answers: the session bus points nowhere for the test's length.
struct NoKeyring {
    EnvGuard bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallowin-test-bus"};
};

} // namespace hub_test
