#pragma once
// The "machines" plug-in: one read-only verb, `machines.list`, that tells the
// AI what the operator's devices gave the obrixnet network, which hosted
// machines they have, and which machines are saved on this computer. Both hub
// reads run on hub workers at once; each wait is held to 30 s and every
// failure becomes part of the text.

#include "hub/records.hpp"
#include "machines/saved.hpp"
#include "plugins/registry.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::hub {
class HubClient;
class WaitClock;
} // namespace tallowin::hub

namespace tallowin::machines {

// The primary trimmed when it is not blank, else the fallback trimmed, else "(unnamed)".
[[nodiscard]] std::string display_name(std::string_view primary, std::string_view fallback);
// "1023 B", "1023 KiB", "1.5 MiB".
[[nodiscard]] std::string disk_size_text(std::uint64_t bytes);

// The verb's three sections from what the reads gave.
[[nodiscard]] std::string overview_text(const std::expected<hub::Contribution, std::string>& contribution,
                                        const std::expected<std::vector<hub::Machine>, std::string>& hosted,
                                        const std::vector<SavedMachine>& local);

} // namespace tallowin::machines

namespace tallowin::plugins {

class MachinesPlugin final : public Plugin {
public:
    // What the plug-in reads; the defaults are the process's own.
    struct Sources {
        // The hub client, or none when it is not running in this process.
        std::function<std::shared_ptr<hub::HubClient>()> client;
        std::function<std::vector<machines::SavedMachine>()> local;
        std::shared_ptr<hub::WaitClock> clock;
    };
    MachinesPlugin();
    explicit MachinesPlugin(Sources sources);

    [[nodiscard]] std::string_view name() const override { return "machines"; }
    [[nodiscard]] bool enabled() const override;
    [[nodiscard]] std::vector<VerbSpec> verbs() const override;
    [[nodiscard]] std::expected<std::string, std::string> call(std::string_view verb, const base::json::Value& args,
                                                               std::optional<std::string> working_folder) const override;
    [[nodiscard]] std::optional<std::string> surface_check() const override { return std::nullopt; }

private:
    Sources sources_;
};

} // namespace tallowin::plugins
