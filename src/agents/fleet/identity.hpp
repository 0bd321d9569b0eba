#pragma once
// Who this computer is in the fleet: an instance id kept in the data folder,
// so every run reports the same one, the computer's name and this run's start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::fleet {

struct FleetIdentity {
    std::string instance_id; // lower-case hyphenated UUID
    std::string name;
    std::int64_t started_at_ms = 0;
};

// The id kept in `data_dir`/"instance-id", minted (and kept when it can be)
// when the file is missing or holds no UUID; a fresh id without a folder.
[[nodiscard]] std::string instance_id(const std::optional<std::filesystem::path>& data_dir);

// `COMPUTERNAME` when set, else the host name, trimmed; "this machine" when
// nothing is left.
[[nodiscard]] std::string computer_name();
[[nodiscard]] std::string computer_name_from(const char* computer_name_env, std::optional<std::string> host);

} // namespace tallowin::fleet
