#include "base/disk_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace {

std::unexpected<Error> os_error() { return fail(std::strerror(errno)); }

Result<DiskFile> open_with(const std::filesystem::path& path, int flags, auto make) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error();
    return make(fd);
}

} // namespace

Result<DiskFile> DiskFile::create(const std::filesystem::path& path) {
    return open_with(path, O_WRONLY | O_CREAT | O_TRUNC, [](int fd) { return DiskFile(fd); });
}

Result<DiskFile> DiskFile::create_new(const std::filesystem::path& path) {
    return open_with(path, O_WRONLY | O_CREAT | O_EXCL, [](int fd) { return DiskFile(fd); });
}

Result<DiskFile> DiskFile::open_existing(const std::filesystem::path& path) {
    return open_with(path, O_WRONLY, [](int fd) { return DiskFile(fd); });
}

DiskFile::~DiskFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::uint64_t> DiskFile::size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return os_error();
    return static_cast<std::uint64_t>(info.st_size);
}

Result<void> DiskFile::truncate(std::uint64_t length) {
    while (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
        if (errno != EINTR) return os_error();
    return {};
}

Result<void> DiskFile::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return os_error();
    return {};
}

Result<void> DiskFile::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_error();
        }
        if (written == 0) return fail("failed to write whole buffer");
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> DiskFile::sync() {
    while (::fsync(fd_) != 0)
        if (errno != EINTR) return os_error();
    return {};
}

Result<void> rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return os_error();
    return {};
}

} // namespace base
