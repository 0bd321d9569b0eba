#pragma once
// An open file for writers that must say which step failed: create, open,
// size, cut, seek, write, sync. Each failure carries the system's sentence.

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace base {

class DiskFile {
  public:
    // Creates the file (0600) or empties one that is there.
    [[nodiscard]] static Result<DiskFile> create(const std::filesystem::path& path);
    // Creates the file (0600); fails when the name is taken.
    [[nodiscard]] static Result<DiskFile> create_new(const std::filesystem::path& path);
    // Opens a file that exists, for writing.
    [[nodiscard]] static Result<DiskFile> open_existing(const std::filesystem::path& path);

    DiskFile(DiskFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    DiskFile& operator=(DiskFile&&) = delete;
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;
    ~DiskFile();

    [[nodiscard]] Result<std::uint64_t> size() const;
    [[nodiscard]] Result<void> truncate(std::uint64_t length);
    [[nodiscard]] Result<void> seek(std::uint64_t offset);
    // Writes all of `bytes`, going on after interruptions; a write that makes
    // no progress fails with "failed to write whole buffer".
    [[nodiscard]] Result<void> write_all(std::span<const std::uint8_t> bytes);
    [[nodiscard]] Result<void> sync();

  private:
    explicit DiskFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Renames `from` over `to`, replacing it.
[[nodiscard]] Result<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace base
