#pragma once
// A file's bytes mapped read-only and shared with the page cache: a large
// file that is read now and then (a font) costs the process no heap, and the
// kernel may drop its pages under pressure and read them back when touched.

#include "base/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace tallowin::platform {

class MappedFile {
public:
    // Maps the whole file. A file that changes on disk afterwards may show
    // the change or keep the old bytes; one cut short makes reads past its
    // new end fault, so map only files that are replaced, not rewritten.
    [[nodiscard]] static base::Result<MappedFile> open(const std::filesystem::path& path);

    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    [[nodiscard]] std::span<const std::byte> bytes() const { return {data_, size_}; }

    // Which file this is, as the system saw it when it was opened: a key for
    // what is made from its bytes that needs no read of them (hashing a font
    // would bring every page of it in).
    struct Identity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t modified_ns = 0;
        friend bool operator==(const Identity&, const Identity&) = default;
    };
    [[nodiscard]] const Identity& identity() const { return identity_; }

    // Lets go of the pages read so far: they stay in the page cache, and a
    // later read maps them again without going to the disk. Safe while other
    // threads read the bytes.
    void drop_resident() const noexcept;

private:
    MappedFile(const std::byte* data, std::size_t size, Identity identity)
        : data_(data), size_(size), identity_(identity) {}
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    Identity identity_;
};

// The bytes of a mapped file held as long as any holder of the pointer keeps
// it: for handing a face to code that may outlive the one that opened it.
[[nodiscard]] base::Result<std::shared_ptr<const MappedFile>> map_shared(const std::filesystem::path& path);

} // namespace tallowin::platform
