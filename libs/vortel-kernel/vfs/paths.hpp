#pragma once
// Path texts of a machine's file system and the inode numbers of the names
// it shows without storing them: /net, the facts files of /etc and /bin.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel {

inline constexpr std::uint64_t kNetInode = std::uint64_t{1} << 59;
inline constexpr std::uint64_t kEtcInode = std::uint64_t{0x0C} << 56;
inline constexpr std::uint64_t kBinInode = std::uint64_t{1} << 60;
// The mode of the kernel's mounted folders and what they hold: read and list only.
inline constexpr std::uint16_t kMountMode = 0555;
inline constexpr std::array<std::string_view, 5> kFactsPaths = {"/etc/grid", "/etc/persona", "/etc/caps",
                                                                "/etc/egress", "/etc/owner"};

namespace vfs {
// The segments of `absolute`, "." and ".." folded; ".." at the root stays.
[[nodiscard]] std::vector<std::string> fold_segments(std::string_view absolute);
[[nodiscard]] std::string join_segments(const std::vector<std::string>& segments);
// `path` against the folder `working`, "." and ".." folded: "/a/b".
[[nodiscard]] std::string resolve_path(std::string_view working, std::string_view path);

struct ParentAndName {
    std::string folder;
    std::string name;
    friend bool operator==(const ParentAndName&, const ParentAndName&) = default;
};
// The folder and last name of a path; the root gives ("/", "/").
[[nodiscard]] ParentAndName split_parent(std::string_view path);

// The index of a facts file's canonical path, or -1.
[[nodiscard]] int facts_index(std::string_view absolute);
// `absolute` is `top` or lies below it.
[[nodiscard]] bool is_within(std::string_view absolute, std::string_view top);
} // namespace vfs

// Whether `path` lands in /bin or /net.
[[nodiscard]] bool reaches_bin_or_net(std::string_view working, std::string_view path);

} // namespace vortel_kernel
