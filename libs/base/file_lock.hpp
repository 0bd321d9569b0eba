#pragma once
// Advisory whole-file locks that end with the process holding them: how one
// running instance tells others which of the files in a shared folder it owns.
// Two opens of one file in the same process exclude each other too.

#include "base/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace base {

inline constexpr std::string_view kLockHeld = "lock_held";

// Why a lock was not taken: the file would not open, another holder has the
// lock, or locking failed otherwise; `cause` is the system's sentence.
struct LockFailure {
    enum class Step : std::uint8_t { open, held, lock };
    Step step;
    std::string cause;
};

class FileLock {
  public:
    // Creates the file (0600) when needed and tries once to lock it exclusively.
    [[nodiscard]] static std::expected<FileLock, LockFailure> try_acquire(const std::filesystem::path& path);
    // Creates the file (0600) when needed and locks it exclusively without
    // waiting; fails when another holder has it, with the code kLockHeld.
    [[nodiscard]] static Result<FileLock> acquire(const std::filesystem::path& path);
    // The same, waiting for the holder to let go.
    [[nodiscard]] static Result<FileLock> wait(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// True when some open file (in this process or another) holds a lock on it.
[[nodiscard]] bool lock_held(const std::filesystem::path& path);

} // namespace base
