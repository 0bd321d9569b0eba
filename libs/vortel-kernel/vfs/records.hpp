#pragma once
// The records of a machine's file system, as both the kernel inside the
// machine and this host write them: keys, the superblock, inode records,
// folder texts and the freeing list. Their text forms are fixed to the byte.

#include "vortel-kernel/vfs/store.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel {

inline constexpr std::uint64_t kRootInode = 1;
inline constexpr std::uint64_t kFirstFreeInode = 2;
inline constexpr std::uint64_t kSyntheticInodes = std::uint64_t{1} << 59;
inline constexpr std::uint64_t kMaxFileBytes = 1073741824;
inline constexpr std::uint64_t kMaxWholeWrite = 16777216;
inline constexpr std::uint64_t kChunkBytes = 65536;
inline constexpr std::size_t kMaxFolderText = 262144;
inline constexpr std::size_t kIndexedFolderText = 16384;
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::uint16_t kFolderMode = 493; // 0755
inline constexpr std::uint16_t kFileMode = 420;   // 0644

inline constexpr std::string_view kSuperblockKey = "sb";
inline constexpr std::string_view kFreeingKey = "fs.freeing";
inline constexpr std::string_view kSweptKey = "fs.swept";

[[nodiscard]] std::string inode_key(std::uint64_t ino);
[[nodiscard]] std::string folder_key(std::uint64_t ino);
[[nodiscard]] std::string chunk_key(std::uint64_t ino, std::uint64_t index);
[[nodiscard]] std::uint64_t chunk_count(std::uint64_t size);

// A record's value as text, damaged bytes turned into U+FFFD.
[[nodiscard]] std::string lossy_text(std::span<const std::uint8_t> bytes);
[[nodiscard]] Bytes to_bytes(std::string_view text);

namespace vfs {
// ASCII white space off both ends.
[[nodiscard]] std::string_view trim_white(std::string_view text);
// One LF off the end, then one CR before it.
[[nodiscard]] std::string_view strip_line_end(std::string_view line);
// Lines split on LF, each without its LF and one CR before it.
[[nodiscard]] std::vector<std::string_view> lines_of(std::string_view text);
} // namespace vfs

// The owner name a record may carry: 1 to 160 bytes of 0x21 to 0x7E.
[[nodiscard]] bool is_owner_name(std::string_view name);

struct Inode {
    std::optional<std::string> owner;
    std::uint64_t ino = 0;
    std::uint64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t parent = 0;
    std::uint16_t mode = 0;
    bool is_dir = false;

    [[nodiscard]] std::string encode() const;
    [[nodiscard]] static FsResult<Inode> decode(std::uint64_t ino, std::span<const std::uint8_t> value);
    friend bool operator==(const Inode&, const Inode&) = default;
};

[[nodiscard]] std::string superblock_text(std::uint64_t counter);
// The inode counter, or the superblock's Io sentence.
[[nodiscard]] FsResult<std::uint64_t> decode_superblock(std::span<const std::uint8_t> value);

using FolderEntries = std::map<std::string, std::uint64_t>;
[[nodiscard]] FolderEntries decode_folder(std::span<const std::uint8_t> value);

using FreeingList = std::set<std::uint64_t>;
[[nodiscard]] FreeingList decode_freeing(std::span<const std::uint8_t> value);
[[nodiscard]] std::string freeing_text(const FreeingList& list);

} // namespace vortel_kernel
