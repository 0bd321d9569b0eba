#pragma once
// The release number of the vortel runtime, and the two folders its files
// live in: small enough for every header that names a release.

#include <compare>
#include <cstdint>
#include <filesystem>

namespace tallowin::machines {

struct RuntimeVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    friend auto operator<=>(const RuntimeVersion&, const RuntimeVersion&) = default;
};

// (machine image folder, machines folder).
struct FolderPair {
    std::filesystem::path images;
    std::filesystem::path machines;
    friend bool operator==(const FolderPair&, const FolderPair&) = default;
};

} // namespace tallowin::machines
