#pragma once
// The raw readings the meters are made from: small files of /proc and /sys,
// folder listings, links and volume sizes. Every root can point elsewhere, so
// tests read fixture trees in place of this computer's.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tallowin::platform {

struct VolumeSpace {
    std::uint64_t total = 0;
    std::uint64_t available = 0; // free to this user, quotas applied
};

// Asks the file system under a mount point for its size: one statvfs call.
using VolumeSpaceQuery = std::function<std::optional<VolumeSpace>(const std::filesystem::path& mount)>;
// This process's user and system time in seconds, none when it cannot be told.
using ProcessTimeQuery = std::function<std::optional<double>()>;

struct MeterRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
    std::filesystem::path disk_by_label = "/dev/disk/by-label";
    std::filesystem::path mounts = "/proc/self/mounts";
    VolumeSpaceQuery volume_space;  // the real statvfs when empty
    ProcessTimeQuery process_time;  // the kernel's clock of this process when empty
    std::uint64_t page_size = 0;    // the bytes of a page of memory; this computer's when 0
    std::optional<std::uint32_t> uid; // whose processes' GPU use counts; this user's when empty
};

// The whole of a small file (at most 1 MiB), or none when it cannot be read.
[[nodiscard]] std::optional<std::string> read_meter_file(const std::filesystem::path& path);
// A /proc or /sys file read once a sample through one descriptor kept open:
// each read from its start is the kernel's text of that moment, without the
// path lookup, the open and the close of `read_meter_file`, and in one read
// once its text has been seen. Opened at the first read, and again after a
// read fails (a device that went and came back).
class KeptMeterFile {
public:
    explicit KeptMeterFile(std::filesystem::path path) : path_(std::move(path)) {}
    ~KeptMeterFile();
    KeptMeterFile(KeptMeterFile&& other) noexcept;
    KeptMeterFile& operator=(KeptMeterFile&& other) noexcept;
    KeptMeterFile(const KeptMeterFile&) = delete;
    KeptMeterFile& operator=(const KeptMeterFile&) = delete;

    // As `read_meter_file` reads the path.
    [[nodiscard]] std::optional<std::string> read();

private:
    void close();
    std::filesystem::path path_;
    int fd_ = -1;
    std::size_t room_ = 4096;  // grows to hold the longest text read so far, and a byte more
};

// The names in a folder, sorted; empty when it cannot be listed.
[[nodiscard]] std::vector<std::string> meter_folder_names(const std::filesystem::path& folder);
// True when the folder can be listed (it may be empty).
[[nodiscard]] bool meter_folder_exists(const std::filesystem::path& folder);
// True when something (a link included, even a dangling one) has that name.
[[nodiscard]] bool meter_entry_exists(const std::filesystem::path& path);
// Where a symbolic link points, as written in the link; none for anything else.
[[nodiscard]] std::optional<std::filesystem::path> meter_link_target(const std::filesystem::path& path);
// The owner of a file or folder (a /proc/<pid> folder: the process's user).
[[nodiscard]] std::optional<std::uint32_t> meter_owner(const std::filesystem::path& path);

[[nodiscard]] std::optional<VolumeSpace> statvfs_space(const std::filesystem::path& mount);
// To the nanosecond, where /proc/self/stat counts in ticks of 10 ms.
[[nodiscard]] std::optional<double> process_cpu_seconds();
[[nodiscard]] std::uint64_t memory_page_size();

} // namespace tallowin::platform
