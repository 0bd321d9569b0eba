/*
 * Stands in for the machine's key-value store, keeping values in a sorted map. A scripted failure
 * is asked for before a get, set or remove touches the data, so a failed change leaves both the
 * map and the change log as they were. Tests can fill and inspect the map through helpers that
 * bypass the log, the counter and the failures.
 */
#pragma once
// A machine store in memory that records every change in order and fails the
// calls a test scripts, for the write orders of the file system.

#include "vortel-kernel/vfs/store.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kernel_test {

using vortel_kernel::Bytes;

class RecordingKv final : public vortel_kernel::MachineKv {
  public:
    // The transparent comparator lets a `string_view` key be looked up without first building a
    // string.
    std::map<std::string, Bytes, std::less<>> data;
    std::vector<std::string> changes; // "set sb", "delete b:7:0"
    int gets = 0;
    // Answers a failure message for a call that must fail ("set", key).
    std::function<std::optional<std::string>(std::string_view, std::string_view)> fail;

    std::expected<std::optional<Bytes>, std::string> get(std::string_view key) override {
        // Counted before the scripted failure, so failed reads are included.
        ++gets;
        if (auto message = scripted("get", key)) return std::unexpected(*message);
        const auto found = data.find(key);
        // An absent key is a successful read holding an empty optional, which callers can tell
        // apart from a failure.
        if (found == data.end()) return std::optional<Bytes>{};
        return std::optional<Bytes>(found->second);
    }
    std::expected<void, std::string> set(std::string_view key, std::span<const std::uint8_t> value) override {
        if (auto message = scripted("set", key)) return std::unexpected(*message);
        changes.push_back("set " + std::string(key));
        data.insert_or_assign(std::string(key), Bytes(value.begin(), value.end()));
        return {};
    }
    std::expected<void, std::string> remove(std::string_view key) override {
        if (auto message = scripted("delete", key)) return std::unexpected(*message);
        // Logged even when the key is absent, and the call still succeeds. The log thus shows the
        // deletes asked for, not the entries that disappeared.
        changes.push_back("delete " + std::string(key));
        if (const auto found = data.find(key); found != data.end()) data.erase(found);
        return {};
    }
    // Returns matching keys in the map's ascending order, up to `limit`. It does not consult
    // `fail`.
    std::expected<std::vector<std::string>, std::string> list_keys(std::string_view prefix, std::uint32_t limit) override {
        std::vector<std::string> keys;
        for (const auto& [key, value] : data)
            if (key.starts_with(prefix) && keys.size() < limit) keys.push_back(key);
        return keys;
    }
    std::optional<std::uint32_t> call_budget() const override { return std::nullopt; }

    // An empty stored value gives an empty string, so the marker is what shows that the key is
    // missing.
    [[nodiscard]] std::string text(std::string_view key) const {
        const auto found = data.find(key);
        return found == data.end() ? std::string("<absent>") : std::string(found->second.begin(), found->second.end());
    }
    void put(std::string_view key, std::string_view value) { data.insert_or_assign(std::string(key), Bytes(value.begin(), value.end())); }

  private:
    std::optional<std::string> scripted(std::string_view op, std::string_view key) const {
        // Calling an empty `std::function` throws, so an unset script has to be read as no
        // failure.
        return fail ? fail(op, key) : std::nullopt;
    }
};

} // namespace kernel_test
