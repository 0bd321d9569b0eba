/*
 * Tries for the lock file and records one of three outcomes: held by this instance, held by
 * another, or not obtainable. Only the second sets second_; other failures are logged and let the
 * window run as the first.
 */
#include "session/lock.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "session/file.hpp"

namespace tallowin::session {

InstanceLock InstanceLock::take(const std::optional<std::filesystem::path>& config_dir) {
    InstanceLock out;
    if (!config_dir) return out;
    if (auto made = base::create_private_folders(*config_dir); !made) {
        base::log::warn(kLog, "session: {}", made.error().message);
        return out;
    }
    const auto file = *config_dir / "session.lock";
    auto lock = platform::FileLock::acquire(file);
    if (lock) {
        // Moved into the result so the lock lives as long as the InstanceLock; left in the local,
        // it would be released on return.
        out.lock_.emplace(std::move(*lock));
    } else if (lock.error().code == platform::kLockHeld) {
        out.second_ = true;
        base::log::warn(kLog,
                        "session: another tallowin window holds {}; this is a second window, its tabs are not "
                        "restored and not kept, it runs no Daemon, and it leaves the other window's session, scrollback and "
                        "Daemon alone",
                        file.string());
    } else {
        base::log::warn(kLog, "session: {}", lock.error().message);
    }
    return out;
}

}  // namespace tallowin::session
