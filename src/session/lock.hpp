#pragma once
// The lock that makes one running instance the owner of session.json and of
// the scrollback of its tabs. A second instance opens a window of its own,
// restores nothing, and neither saves the shared session nor cleans the
// scrollback folder.

#include "platform/file_lock.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tallowin::session {

// The title of a second window: it says the window's tabs are not kept.
inline constexpr std::string_view kSecondWindowTitle = "tallowin — second window (its tabs are not kept)";

class InstanceLock {
public:
    // Takes `<config>/session.lock`, creating the folder (0700). Without a
    // configuration folder, or when the lock file cannot be made, this is the
    // first instance: nothing could be shared. A second instance logs so once.
    [[nodiscard]] static InstanceLock take(const std::optional<std::filesystem::path>& config_dir);

    // True when another running instance owns the session.
    [[nodiscard]] bool second() const { return second_; }

private:
    InstanceLock() = default;
    std::optional<platform::FileLock> lock_;
    bool second_ = false;
};

}  // namespace tallowin::session
