#pragma once
// Atomic file writes, private folders, stale temporaries and the set-aside of
// unreadable files: one helper for all.

#include "base/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace base {

struct WriteOptions {
    // Permission bits of a new file. A file that is replaced keeps its own
    // mode (and its owner where the system lets us).
    std::filesystem::perms mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // The file holds typed commands, secrets or the user's data: it is left
    // 0600 whatever mode the file it replaces had (an older build's 0644).
    bool private_file = false;
    // The temporary is "<name>.part" beside the file, replacing one a crash
    // left, for files whose readers know that name.
    bool part_beside = false;
    // A file its owner has made read-only (`chmod a-w`), or one this process
    // may not write, is refused with kReadOnly and stays as it was, though
    // the folder would let a rename replace it.
    bool refuse_read_only = false;
};

// The error codes of write_file_atomic: which step failed. The file at `path`
// is untouched after each, and no temporary is left.
inline constexpr std::string_view kCreateFailed = "create";
inline constexpr std::string_view kWriteFailed = "write";
inline constexpr std::string_view kFlushFailed = "flush";
inline constexpr std::string_view kReplaceFailed = "replace";
inline constexpr std::string_view kReadOnly = "read_only";

inline constexpr WriteOptions kPrivateFile{.private_file = true};

// Writes to a temporary of its own in the same folder (".<name>.<pid>.<counter>.
// <8 hex>.tmp", created exclusively, so writers never share one), fsyncs it,
// renames it over `path` and fsyncs the folder: a reader sees the old file or
// the new one, never a torn one.
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path, std::span<const std::byte> bytes,
                                             const WriteOptions& options = {});
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view text,
                                             const WriteOptions& options = {});

// This process's id, as the names and notes of its files give it.
[[nodiscard]] std::uint32_t this_process_id();

// A fresh temporary beside `path`, named as write_file_atomic names its own,
// so that the start's sweep takes it away when a kill left it.
[[nodiscard]] std::filesystem::path temporary_beside(const std::filesystem::path& path);

// The process id in a temporary name of write_file_atomic; none for any other name.
[[nodiscard]] std::optional<std::uint32_t> temporary_writer(std::string_view file_name);

// Deletes the temporaries of write_file_atomic in `folder` whose writer process
// is no longer running (left by a save that was killed). Other files, and
// temporaries of running processes, stay. Returns how many were deleted.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);
// The same in `folder` and every folder below it (links not followed).
std::size_t remove_stale_temporaries_below(const std::filesystem::path& folder);

// Creates `folder` and its missing parents with mode 0700; folders that exist
// keep their mode.
[[nodiscard]] Result<void> create_private_folders(const std::filesystem::path& folder);
// The same for one of the app's own folders of private files: when `folder`
// exists, is ours and others may enter it, it is made 0700.
[[nodiscard]] Result<void> create_private_folder(const std::filesystem::path& folder);

// Moves a file that cannot be used aside, to "<name>.unreadable-YYYYMMDD-HHMMSS"
// (local time of `now`; "-2", "-3"… when that name is taken), never replacing
// an earlier copy. Returns the new path.
[[nodiscard]] Result<std::filesystem::path> set_aside_unreadable(
    const std::filesystem::path& path, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The error codes of read_file when the file does not exist, when it is
// larger than the cap, and when the name holds something other than a file.
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kTooLarge = "too_large";
inline constexpr std::string_view kNotRegular = "not_regular";

// The reader of every stored file. Reads a whole regular file; opens without
// blocking and refuses a FIFO, folder, device or socket at the name (kNotRegular),
// and a file larger than `max_bytes` before reading it (kTooLarge). A missing
// file fails with kNotFound; other failures carry the system's sentence.
// Readers of stored files pass the cap of their kind.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path,
                                            std::uintmax_t max_bytes = std::uintmax_t(1) << 30);

// A regular file open for reading, opened as `read_file` opens (with its
// error codes), for a reader that puts its parts in different places.
class ReadableFile {
  public:
    [[nodiscard]] static Result<ReadableFile> open(const std::filesystem::path& path);
    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&&) = delete;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

    // Its size when it was opened.
    [[nodiscard]] std::uint64_t size() const { return m_size; }
    // Fills `into` from byte `offset`; fails when the file ends sooner.
    [[nodiscard]] Result<void> read_at(std::uint64_t offset, std::span<std::uint8_t> into) const;

  private:
    ReadableFile(std::filesystem::path path, int fd, std::uint64_t size)
        : m_path(std::move(path)), m_fd(fd), m_size(size) {}
    std::filesystem::path m_path;
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// Reads at most `length` bytes of a regular file from byte `offset`; fewer
// when the file ends sooner. Opens as `read_file` does.
[[nodiscard]] Result<std::string> read_file_range(const std::filesystem::path& path, std::uint64_t offset,
                                                  std::uint64_t length);

// An append-only log of lines whose last line a kill in the middle of an
// append cut short (at a page boundary a write can stop part-way): that line
// was never acknowledged, so it is cut off the file when it does not end a
// line and `is_record` says it is not one. True when a line was cut; a missing
// file is no error.
[[nodiscard]] Result<bool> drop_cut_short_line(const std::filesystem::path& path,
                                               bool (*is_record)(std::string_view line));

} // namespace base
