#pragma once
// The mapped-file tables: which inodes are mapped (so their storage is
// pinned), and the mapping table the file system empties when a file changes.
// Nothing here adds mappings; the file system only consults and clears them.

#include "vortel-kernel/vfs/records.hpp"

#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

namespace vortel_kernel {

using MappedCounts = std::map<std::uint64_t, std::uint64_t>;

class Mapped {
  public:
    using Key = std::tuple<std::uint64_t, std::uint64_t, std::uint16_t>;
    struct Entry {
        std::shared_ptr<const Bytes> bytes;
        std::uint64_t number = 0;
    };

    explicit Mapped(std::shared_ptr<MachineKv> store) : store_(std::move(store)) {}

    void insert(Key key, Entry entry);
    void forget(std::uint64_t ino);
    void clear();
    [[nodiscard]] std::size_t size() const { return table_.size(); }
    [[nodiscard]] bool buffered(std::uint64_t ino) const { return buffer_ && buffer_->first == ino; }
    void buffer(std::uint64_t ino, Bytes bytes) { buffer_.emplace(ino, std::move(bytes)); }

  private:
    std::shared_ptr<MachineKv> store_;
    std::optional<std::pair<std::uint64_t, Bytes>> buffer_;
    std::map<Key, Entry> table_;
    std::map<std::uint64_t, Key> reverse_;
};

namespace mapped {
// A file over 256 chunks, or one that is mapped: freed later, never in place.
[[nodiscard]] bool is_pinned(const Inode& inode, const MappedCounts& counts);
} // namespace mapped

} // namespace vortel_kernel
