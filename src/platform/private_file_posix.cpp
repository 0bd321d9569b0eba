#include "platform/private_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowin::platform {
namespace {

base::Result<void> write_to(const std::filesystem::path& path, std::string_view bytes, int flags, bool sync) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return base::fail(std::strerror(errno), errno == EEXIST ? "exists" : "");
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
    return write_to(path, bytes, O_APPEND, false);
}

base::Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_to(path, bytes, O_TRUNC, true);
}

base::Result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
    return write_to(path, bytes, O_EXCL, true);
}

} // namespace tallowin::platform
