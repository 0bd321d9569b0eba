/*
 * Maps a whole file read-only and ties the mapping to an object that can be moved but not copied.
 * Opening takes the size and identity from the descriptor, maps, then closes it; the destructor
 * unmaps. A null pointer means there is nothing to unmap, which holds for empty files and
 * moved-from objects alike.
 */
#include "platform/mapped_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tallowin::platform {

namespace {

base::Error os_error(const std::filesystem::path& path, std::string_view what, int err) {
    return base::Error(fmt::format("Could not {} `{}`: {}.", what, path.string(), std::strerror(err)), "map");
}

} // namespace

base::Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error(path, "open", errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(os_error(path, "read the size of", err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return base::fail(fmt::format("`{}` is not an ordinary file, so it was not mapped.", path.string()), "map");
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // Taken from the open descriptor, not the path, so it describes the file being mapped even if
    // the path is replaced meanwhile. A time of 5 s and 7 ns becomes 5000000007.
    const Identity identity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), size,
                            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    // mmap refuses a length of zero, so an empty file succeeds without a mapping and still has its
    // identity.
    if (size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0, identity);
    }
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    int err = errno;
    ::close(fd); // the mapping keeps the file open
    if (data == MAP_FAILED) return std::unexpected(os_error(path, "map", err));
    return MappedFile(static_cast<const std::byte*>(data), size, identity);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)), identity_(other.identity_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        // Takes over the old mapping and unmaps it at the end of this block.
        MappedFile gone(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        identity_ = other.identity_;
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
}

void MappedFile::drop_resident() const noexcept {
    // A shared mapping of a file read only: the pages are the page cache's,
    // so dropping them loses nothing.
    if (data_ != nullptr) ::madvise(const_cast<std::byte*>(data_), size_, MADV_DONTNEED);
}

base::Result<std::shared_ptr<const MappedFile>> map_shared(const std::filesystem::path& path) {
    auto file = TALLOWIN_TRY(MappedFile::open(path));
    // The move leaves `file` empty, so only the shared object unmaps, when its last holder lets
    // go.
    return std::make_shared<const MappedFile>(std::move(file));
}

} // namespace tallowin::platform
