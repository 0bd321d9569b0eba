#pragma once
// What one look at a name tells about the file there: its kind, size and
// last change, without following a symbolic link. Passes that run often ask
// once instead of once per property.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tallowin::platform {

struct FileStamp {
    enum class Kind : std::uint8_t { Regular, Directory, Symlink, Other };
    Kind kind = Kind::Other;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0; // since 1970
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// None when nothing can be seen at the name.
[[nodiscard]] std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

} // namespace tallowin::platform
