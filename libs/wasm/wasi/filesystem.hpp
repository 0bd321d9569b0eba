/*
 * Pairs a shared open Fd with a set of rights and a directory mark in Descriptor, whose methods
 * hand out streams, listings and further Descriptors. A run starts from a directory made by
 * open_directory, and open_at leads on from there, granting Write or MutateDirectory only through
 * a folder that holds MutateDirectory. FsResult carries an FsErrorCode on failure, while
 * open_directory takes a host path and answers a base::Result with a message. Streams hold the
 * same Fd as their Descriptor, so the file stays open until the last holder is gone.
 */
#pragma once
// wasi:filesystem types and preopens. Every path a guest gives is resolved
// beneath the descriptor it is relative to, by the kernel (openat2 with
// RESOLVE_BENEATH): neither `..` nor a symbolic link can leave a preopened folder.

#include "wasm/wasi/clocks.hpp"
#include "wasm/wasi/streams.hpp"

#include "base/error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

// The struct behind DIR in the C library, declared here so that the header does not need
// <dirent.h>.
struct __dirstream;

namespace wasm::wasi {

// In the order of the WIT enum `error-code`.
enum class FsErrorCode : uint8_t {
    // describe() uses these values as indexes into its name table, so a change of order here must
    // be made there too.
    Access, WouldBlock, Already, BadDescriptor, Busy, Deadlock, Quota, Exist, FileTooLarge,
    IllegalByteSequence, InProgress, Interrupted, Invalid, Io, IsDirectory, Loop, TooManyLinks,
    MessageSize, NameTooLong, NoDevice, NoEntry, NoLock, InsufficientMemory, InsufficientSpace,
    NotDirectory, NotEmpty, NotRecoverable, Unsupported, NoTty, NoSuchDevice, Overflow,
    NotPermitted, Pipe, ReadOnly, InvalidSeek, TextFileBusy, CrossDevice,
};
[[nodiscard]] FsErrorCode fs_error_from_errno(int err);
// Answers a static string that the caller must not free. `code` must be one of the enum's values.
[[nodiscard]] const char* describe(FsErrorCode code);

template <class T>
using FsResult = std::expected<T, FsErrorCode>;

enum class DescriptorType : uint8_t {
    Unknown, BlockDevice, CharacterDevice, Directory, Fifo, SymbolicLink, RegularFile, Socket,
};

// Bits of the WIT flags, in declaration order.
namespace descriptor_flags {
// Rights are combined with `|` into one byte: Read | MutateDirectory is 33. MutateDirectory covers
// changes to a folder's entries, while Write covers a file's contents.
inline constexpr uint8_t Read = 1, Write = 2, FileIntegritySync = 4, DataIntegritySync = 8,
                         RequestedWriteSync = 16, MutateDirectory = 32;
}
namespace path_flags {
inline constexpr uint8_t SymlinkFollow = 1;
}
namespace open_flags {
inline constexpr uint8_t Create = 1, Directory = 2, Exclusive = 4, Truncate = 8;
}

// The order matters: advise() uses the value as an index into its table of POSIX constants.
enum class Advice : uint8_t { Normal, Sequential, Random, WillNeed, DontNeed, NoReuse };

struct DescriptorStat {
    DescriptorType type = DescriptorType::Unknown;
    uint64_t link_count = 0;
    uint64_t size = 0;
    std::optional<Datetime> data_access;
    std::optional<Datetime> data_modification;
    std::optional<Datetime> status_change;
};

struct NewTimestamp {
    enum class Kind : uint8_t { NoChange, Now, Timestamp };
    Kind kind = Kind::NoChange;
    // Read only when `kind` is Timestamp.
    Datetime at;
};

struct DirectoryEntry {
    DescriptorType type = DescriptorType::Unknown;
    std::string name;
};

// Made from the device and inode numbers, so equal values point to the same object, not to equal
// contents.
struct MetadataHash {
    uint64_t lower = 0;
    uint64_t upper = 0;
};

// An owned file descriptor.
class Fd {
public:
    // Takes ownership of `fd`: the destructor closes it. A negative number means none.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    [[nodiscard]] int get() const { return m_fd; }
    // Gives the number up without closing it; from then on the caller must close it.
    int release() { return std::exchange(m_fd, -1); }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Owns the directory stream and closes it at the end. Copying is off because two owners would
// close it twice.
class DirectoryEntryStream {
public:
    explicit DirectoryEntryStream(__dirstream* dir) : m_dir(dir) {}
    DirectoryEntryStream(const DirectoryEntryStream&) = delete;
    DirectoryEntryStream& operator=(const DirectoryEntryStream&) = delete;
    ~DirectoryEntryStream();
    // The next entry, none at the end; `.` and `..` are left out.
    [[nodiscard]] FsResult<std::optional<DirectoryEntry>> next();

private:
    __dirstream* m_dir;
};

// An open file or folder as the guest sees it. The rights in m_flags are checked here, apart from
// what the kernel allows for the descriptor.
class Descriptor {
public:
    Descriptor(std::shared_ptr<Fd> fd, uint8_t flags, bool directory)
        : m_fd(std::move(fd)), m_flags(flags), m_directory(directory) {}

    // A host folder as a directory descriptor (for preopens).
    [[nodiscard]] static base::Result<std::shared_ptr<Descriptor>> open_directory(const std::filesystem::path& path,
                                                                                  uint8_t flags);

    [[nodiscard]] FsResult<std::shared_ptr<InputStream>> read_via_stream(uint64_t offset);
    [[nodiscard]] FsResult<std::shared_ptr<OutputStream>> write_via_stream(uint64_t offset);
    [[nodiscard]] FsResult<std::shared_ptr<OutputStream>> append_via_stream();
    [[nodiscard]] FsResult<void> advise(uint64_t offset, uint64_t length, Advice advice);
    [[nodiscard]] FsResult<void> sync_data();
    [[nodiscard]] FsResult<uint8_t> get_flags() const { return m_flags; }
    [[nodiscard]] FsResult<DescriptorType> get_type() const;
    [[nodiscard]] FsResult<void> set_size(uint64_t size);
    [[nodiscard]] FsResult<void> set_times(NewTimestamp atime, NewTimestamp mtime);
    // The bool is true when the read met the end of the file.
    [[nodiscard]] FsResult<std::pair<Bytes, bool>> read(uint64_t length, uint64_t offset);
    [[nodiscard]] FsResult<uint64_t> write(std::span<const uint8_t> bytes, uint64_t offset);
    [[nodiscard]] FsResult<std::unique_ptr<DirectoryEntryStream>> read_directory();
    [[nodiscard]] FsResult<void> sync();
    [[nodiscard]] FsResult<void> create_directory_at(std::string_view path);
    [[nodiscard]] FsResult<DescriptorStat> stat() const;
    [[nodiscard]] FsResult<DescriptorStat> stat_at(uint8_t path_flags, std::string_view path);
    [[nodiscard]] FsResult<void> set_times_at(uint8_t path_flags, std::string_view path, NewTimestamp atime,
                                              NewTimestamp mtime);
    [[nodiscard]] FsResult<void> link_at(uint8_t old_path_flags, std::string_view old_path, Descriptor& new_dir,
                                         std::string_view new_path);
    [[nodiscard]] FsResult<std::shared_ptr<Descriptor>> open_at(uint8_t path_flags, std::string_view path,
                                                                uint8_t open_flags, uint8_t flags);
    [[nodiscard]] FsResult<std::string> readlink_at(std::string_view path);
    [[nodiscard]] FsResult<void> remove_directory_at(std::string_view path);
    [[nodiscard]] FsResult<void> rename_at(std::string_view old_path, Descriptor& new_dir, std::string_view new_path);
    [[nodiscard]] FsResult<void> symlink_at(std::string_view old_path, std::string_view new_path);
    [[nodiscard]] FsResult<void> unlink_file_at(std::string_view path);
    [[nodiscard]] bool is_same_object(const Descriptor& other) const;
    [[nodiscard]] FsResult<MetadataHash> metadata_hash() const;
    [[nodiscard]] FsResult<MetadataHash> metadata_hash_at(uint8_t path_flags, std::string_view path);

    // Borrowed: valid while this Descriptor or a stream made from it lives, and not to be closed
    // by the caller.
    [[nodiscard]] int fd() const { return m_fd->get(); }
    [[nodiscard]] bool is_directory() const { return m_directory; }

private:
    // Fails with NotDirectory on a file, and with NotPermitted when `mutate` is set but the
    // MutateDirectory right is missing.
    [[nodiscard]] FsResult<void> need_directory(bool mutate) const;
    // stat of `path` beneath this folder, following a final link only when asked.
    [[nodiscard]] FsResult<struct ::stat> stat_beneath(uint8_t path_flags, std::string_view path);
    // Shared with the file streams, which keep reading or writing after this Descriptor is gone.
    std::shared_ptr<Fd> m_fd;
    uint8_t m_flags;
    // Set once at construction, so kind checks need no system call.
    bool m_directory;
};

// A directory the guest finds through wasi:filesystem/preopens.
struct Preopen {
    std::shared_ptr<Descriptor> dir;
    std::string guest_path;
};

} // namespace wasm::wasi
