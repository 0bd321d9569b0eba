#include "platform/meters.hpp"

#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <system_error>
#include <utility>

namespace tallowin::platform {

namespace fs = std::filesystem;

std::optional<std::string> read_meter_file(const fs::path& path) {
    // The stored-file reader already opens without blocking and reads kernel
    // files, which report no size, to their end.
    auto text = base::read_file(path, 1 << 20);
    if (!text) return std::nullopt;
    return std::move(*text);
}

KeptMeterFile::~KeptMeterFile() { close(); }

KeptMeterFile::KeptMeterFile(KeptMeterFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), room_(other.room_) {}

KeptMeterFile& KeptMeterFile::operator=(KeptMeterFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        room_ = other.room_;
    }
    return *this;
}

void KeptMeterFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<std::string> KeptMeterFile::read() {
    constexpr std::size_t kLimit = 1 << 20;
    if (fd_ < 0) {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return std::nullopt;
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            close();
            return std::nullopt;
        }
    }
    // The kernel makes a file's whole text at a read from its start, and again
    // at a read from anywhere else: one read into room for all of it, and a
    // read that leaves room over has reached the end. A text that filled the
    // room is read again, whole, into twice the room.
    std::string text;
    for (;;) {
        text.resize(std::min(room_, kLimit + 1));
        const ssize_t n = ::pread(fd_, text.data(), text.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || static_cast<std::size_t>(n) > kLimit) {
            close();
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        room_ *= 2;
    }
}

std::vector<std::string> meter_folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::ranges::sort(names);
    return names;
}

bool meter_folder_exists(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

bool meter_entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

std::optional<fs::path> meter_link_target(const fs::path& path) {
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    return target;
}

std::optional<std::uint32_t> meter_owner(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(st.st_uid);
}

std::optional<VolumeSpace> statvfs_space(const fs::path& mount) {
    struct statvfs st {};
    if (::statvfs(mount.c_str(), &st) != 0) return std::nullopt;
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return VolumeSpace{.total = static_cast<std::uint64_t>(st.f_blocks) * unit,
                       .available = static_cast<std::uint64_t>(st.f_bavail) * unit};
}

std::optional<double> process_cpu_seconds() {
    timespec used{};
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) != 0) return std::nullopt;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

std::uint64_t memory_page_size() {
    const long bytes = ::sysconf(_SC_PAGESIZE);
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 4096;
}

} // namespace tallowin::platform
