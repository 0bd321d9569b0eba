/*
 * Fills the stamp from a single lstat call, so kind, size and time belong together.
 */
#include "platform/file_stamp.hpp"

#include <sys/stat.h>

namespace tallowin::platform {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    FileStamp out;
    // Sockets, pipes and devices keep the default, Other.
    if (S_ISREG(st.st_mode)) out.kind = FileStamp::Kind::Regular;
    else if (S_ISDIR(st.st_mode)) out.kind = FileStamp::Kind::Directory;
    else if (S_ISLNK(st.st_mode)) out.kind = FileStamp::Kind::Symlink;
    out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // 2 s and 5 ns become 2'000'000'005.
    out.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return out;
}

} // namespace tallowin::platform
