#pragma once
// What a command run in the sandbox needed that the sandbox does not give,
// read from what it said as it ended: a write the read-only view refused, the
// network it has none of, or a path outside the folder it was shown.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallowin::daemon {

// Where the command ran, on the computer's own paths.
struct SandboxPlace {
    std::filesystem::path followed; // with every link resolved
    std::filesystem::path cwd;      // absolute
    std::optional<std::filesystem::path> home;
    // Landlock refuses a write as "Permission denied", where a read-only
    // view says "Read-only file system".
    bool writes_denied = false;
};

// One sentence ("It writes `build/`.", "It needs the network.", "It reads
// `~/private`, outside the folder I follow.") for the first such need in
// `said`, or none when nothing it said shows one.
[[nodiscard]] std::optional<std::string> needed_beyond_sandbox(std::string_view said, const SandboxPlace& place);

} // namespace tallowin::daemon
