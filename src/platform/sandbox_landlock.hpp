#pragma once
// The places a Landlock confinement grants, one rule each. Landlock only
// allows: a place it must hide inside a shown folder is hidden by granting,
// instead of the folder, each entry beside it and beside every folder on the
// way to it, and the folders on the way for their names only. What appears
// there later is not granted, so it cannot be read either.

#include "platform/sandbox.hpp"

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallowin::platform {

// The loader's folders: links into /usr on a merged system, folders of their own elsewhere.
inline constexpr std::array<std::string_view, 6> kLoaderFolders{"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// Shown read-only whole: programs, libraries and the system's settings.
inline constexpr std::array<std::string_view, 3> kSystemFolders{"/usr", "/etc", "/opt"};
// Of /sys only what describes the machine's processors (lscpu, nproc).
inline constexpr std::array<std::string_view, 2> kMachineFolders{"/sys/devices/system/cpu", "/sys/devices/system/node"};
// Of the host's /proc, what describes the machine, never a process.
inline constexpr std::array<std::string_view, 6> kMachineFiles{"/proc/cpuinfo", "/proc/meminfo", "/proc/loadavg",
                                                               "/proc/uptime",  "/proc/version", "/proc/stat"};
// The plain devices, readable and writable.
inline constexpr std::array<std::string_view, 5> kPlainDevices{"/dev/null", "/dev/zero", "/dev/full", "/dev/random",
                                                               "/dev/urandom"};

struct LandlockGrants {
    std::vector<std::filesystem::path> read; // the file, or the folder and all below it
    std::vector<std::filesystem::path> list; // the folder's names only
    [[nodiscard]] std::size_t size() const { return read.size() + list.size(); }
};

// What a command confined to `view` is granted besides the plain devices:
// the system's folders, the loader's, the view's folders, with the view's
// hidden places left out. Fails with a sentence past `limit` rules.
[[nodiscard]] std::expected<LandlockGrants, std::string> landlock_grants(const SandboxView& view,
                                                                         std::size_t limit = kSandboxRuleLimit);

// Parents before children, and a folder inside one already named left out.
[[nodiscard]] std::vector<std::filesystem::path> outermost(std::vector<std::filesystem::path> folders);

// The outermost of `hidden` that lie inside what is `shown`; a hidden place
// that is itself a shown folder is shown, as the view asks.
[[nodiscard]] std::vector<std::filesystem::path> hidden_within(const std::vector<std::filesystem::path>& shown,
                                                               std::vector<std::filesystem::path> hidden);

} // namespace tallowin::platform
