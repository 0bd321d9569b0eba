#pragma once
// What the plug-in keeps between calls, in memory only: the session last used
// with each agent, the user's identity at each address, and the last check of
// a gRPC address. Each has a lock of its own, held only to read or replace.

#include "torvane-sdk/records.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tallowin::plugins::torvane {

class TorvaneMemory {
  public:
    // A map past this many entries is emptied before the next insert.
    static constexpr std::size_t kMostEntries = 511;

    [[nodiscard]] std::optional<std::string> session(const std::string& base_url, const torvane_sdk::Uuid& agent) const;
    void remember_session(const std::string& base_url, const torvane_sdk::Uuid& agent, std::string session);

    [[nodiscard]] std::optional<std::string> identity(const std::string& base_url) const;
    void remember_identity(const std::string& base_url, std::string identity);

    // Whether `address` answered when it was checked within `max_age` of `now`.
    [[nodiscard]] std::optional<bool> probed(const std::string& address, std::chrono::steady_clock::time_point now,
                                             std::chrono::milliseconds max_age) const;
    void remember_probe(std::string address, std::chrono::steady_clock::time_point at, bool answered);

  private:
    struct Probe {
        std::string address;
        std::chrono::steady_clock::time_point at;
        bool answered = false;
    };
    mutable std::mutex sessions_mutex_;
    std::map<std::pair<std::string, std::string>, std::string> sessions_;
    mutable std::mutex identities_mutex_;
    std::map<std::string, std::string> identities_;
    mutable std::mutex probe_mutex_;
    std::optional<Probe> probe_;
};

} // namespace tallowin::plugins::torvane
