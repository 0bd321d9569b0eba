/*
 * Takes flock locks on a descriptor that the returned FileLock owns, so closing it in the
 * destructor or a move assignment lets the lock go. One path tries once and words its failure for
 * the caller, the other blocks. The file is never deleted here, so its existence does not mean it
 * is locked.
 */
#include "base/file_lock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace base {

std::expected<FileLock, LockFailure> FileLock::try_acquire(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(LockFailure{LockFailure::Step::open, std::strerror(errno)});
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Saved first, since close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return std::unexpected(
            LockFailure{err == EWOULDBLOCK ? LockFailure::Step::held : LockFailure::Step::lock, std::strerror(err)});
    }
    return FileLock(fd);
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
    auto lock = try_acquire(path);
    if (lock) return std::move(*lock);
    const auto& failure = lock.error();
    if (failure.step == LockFailure::Step::open)
        return fail("could not open `" + path.string() + "`: " + failure.cause);
    // Only a lock held elsewhere carries the code; other failures leave it empty.
    return fail("could not lock `" + path.string() + "`: " + failure.cause,
                failure.step == LockFailure::Step::held ? std::string(kLockHeld) : std::string());
}

Result<FileLock> FileLock::wait(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("could not open `" + path.string() + "`: " + std::strerror(errno));
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return fail("could not lock `" + path.string() + "`: " + std::strerror(err));
    }
    return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is released before the other one is taken over.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool lock_held(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A shared request fails against an exclusive holder, yet two simultaneous probes do not
    // mistake each other for one. If it succeeds, the close below drops it again.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace base
