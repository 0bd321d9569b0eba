#pragma once
// The two places a machine's tree shows what is not on its disk: the facts
// files of /etc, made from what the computer holding the machine enforces,
// and the network mount /net, served by other machines. The file system
// reaches them through these seams.

#include "vortel-kernel/vfs/records.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel {

struct FsScope;

struct DirEntry {
    std::string name;
    std::optional<std::string> owner;
    std::uint64_t ino = 0;
    std::uint64_t size = 0;
    std::uint64_t mtime = 0;
    std::uint16_t mode = 0;
    bool is_dir = false;
    friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// The five facts files, by their index in kFactsPaths; absent when a file
// has nothing to say (no text).
class FactsFiles {
  public:
    virtual ~FactsFiles() = default;
    [[nodiscard]] virtual std::optional<std::string> text(std::size_t index) = 0;
};

// A remote file or folder the mount gave a number.
struct NetNode {
    std::string host;
    std::string path; // "/" for the host's root folder
    Inode inode;
};

// "/net/{host}{path}". Numbers are handed out from 2^59 + 1 and live as long
// as the file system's caches. `caller` is whom the file system acts for.
class NetMount {
  public:
    virtual ~NetMount() = default;
    // Whether the machine has a way onto the network at all.
    [[nodiscard]] virtual bool connected() const = 0;
    [[nodiscard]] virtual FsResult<std::uint64_t> lookup(const FsScope& caller, std::string_view host,
                                                         std::string_view path) = 0;
    [[nodiscard]] virtual std::optional<NetNode> node(std::uint64_t ino) = 0;
    [[nodiscard]] virtual FsResult<Bytes> read(const FsScope& caller, const NetNode& node) = 0;
    [[nodiscard]] virtual FsResult<std::vector<DirEntry>> list(const FsScope& caller, const NetNode& node) = 0;
    // A file's bytes, or a folder when `path` ends with "/"; answers its number.
    [[nodiscard]] virtual FsResult<std::uint64_t> put(const FsScope& caller, std::string_view host,
                                                      std::string_view path, std::span<const std::uint8_t> bytes) = 0;
    [[nodiscard]] virtual FsResult<void> remove(const FsScope& caller, std::string_view host, std::string_view path,
                                                bool recursive) = 0;
    // The disk changed: every number handed out so far is dropped.
    virtual void forget() = 0;
};

} // namespace vortel_kernel
