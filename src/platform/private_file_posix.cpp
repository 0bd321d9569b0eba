#include "platform/private_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowin::platform {
namespace {

base::Result<void> write_to(const std::filesystem::path& path, std::string_view bytes, int flags, bool sync) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return base::fail(std::strerror(errno), errno == EEXIST ? "exists" : std::string(kOpenFailed));
    // A file an older build left readable by others is made private too.
    if (struct stat st{}; ::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return base::fail(std::strerror(code));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (sync && ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return base::fail(std::string("fsync: ") + std::strerror(code));
    }
    if (::close(fd) != 0) return base::fail(std::strerror(errno));
    return {};
}

} // namespace

base::Result<void> append_private_file(const std::filesystem::path& path, std::string_view bytes) {
    // Read too: the last byte says whether the file ends a line.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return base::fail(std::strerror(errno), std::string(kOpenFailed));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return base::fail(std::strerror(code), std::string(kOpenFailed));
    }
    // A file an older build left readable by others is made private too.
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    // A line cut short by an earlier crash is ended first, so it spoils only itself.
    const off_t before = st.st_size;
    char last = '\n';
    std::string joined;
    if (before > 0 && ::pread(fd, &last, 1, before - 1) == 1 && last != '\n' && !bytes.empty()) {
        joined.reserve(bytes.size() + 1);
        joined += '\n';
        joined += bytes;
        bytes = joined;
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            // Whole lines or none: what this append wrote is taken back.
            (void)!::ftruncate(fd, before);
            ::close(fd);
            return base::fail(std::strerror(code));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return base::fail(std::strerror(errno));
    return {};
}

base::Result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_to(path, bytes, O_EXCL, true);
}

std::filesystem::perms ordinary_file_mode() {
    // Read, not set: umask(2) alone would change it for every thread meanwhile.
    unsigned mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        std::fclose(status);
    }
    return static_cast<std::filesystem::perms>(0666 & ~mask);
}

} // namespace tallowin::platform
