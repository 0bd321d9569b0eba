/*
 * Offers file operations by path over a key-value store, in layers: paths, folder entries, inode
 * records and content chunks of 64 KiB. Vfs::open is the way to get an object, as the constructor
 * is private. A path call takes a working folder and a path, goes from names to inode numbers
 * through the folder entries, and reaches records and chunks by number. Inodes, folder entries,
 * whole contents and recent chunks are cached in private members, so a change has to reach both
 * the cache and the store.
 */
#pragma once
// A machine's file system, kept in its disk's store. One thread owns a Vfs;
// every record change is one store call, ordered so that a crash between two
// never leaves a folder naming a record that is not there.

#include "vortel-kernel/egress_hook.hpp"
#include "vortel-kernel/ice/traps.hpp"
#include "vortel-kernel/vfs/access.hpp"
#include "vortel-kernel/vfs/mapped.hpp"
#include "vortel-kernel/vfs/mounts.hpp"
#include "vortel-kernel/vfs/paths.hpp"
#include "vortel-kernel/vfs/records.hpp"
#include "vortel-kernel/vfs/store.hpp"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vortel_kernel {

// What an operation is about to do; Write and Entry count as writing.
enum class AccessKind : std::uint8_t { Stat, List, Read, Write, Entry };

// The text of one folder together with an index by name, so that an entry's line can be found
// without decoding the whole text. Vfs keeps at most one, in last_text_.
struct FolderText {
    std::string text;
    // The offsets count into text, so a change that moves lines there must update them too.
    std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> index; // offset, line length
    std::uint64_t folder = 0;
    std::uint64_t waste = 0;

    void push_entry(std::string_view name, std::uint64_t ino);
};

// One edit to a folder for save_folder_changes. replace_file passes add = true for a name that
// already exists as well, so add means "set this name to ino" and not "insert if absent".
struct FolderChange {
    std::string name;
    bool add = false;
    std::uint64_t ino = 0;
};

// Paths are held in a set, so one that is noted twice is kept once.
struct CreatedPaths {
    std::string prefix;
    std::set<std::string> paths;
    bool on = false;
};

// Both ino and index are needed to tell whose bytes these are, since chunk numbers start again in
// each file.
struct RecentChunk {
    std::uint64_t ino = 0;
    std::uint64_t index = 0;
    Bytes bytes;
};

// 8 MiB, half of kMaxWholeWrite, so replace_file can hand cache_put a single content that is
// larger than this.
inline constexpr std::uint64_t kContentBudget = 8388608;

class Vfs {
  public:
    // Only declared here: it holds a Vfs by value, which needs the finished class, so its
    // definition follows below.
    struct Opened;
    // Reads the superblock, or makes a fresh file system when there is none.
    [[nodiscard]] static FsResult<Opened> open(std::shared_ptr<MachineKv> store, std::vector<std::string> bin_names,
                                               std::uint64_t now_ms);

    // Superblock.
    [[nodiscard]] FsResult<void> write_superblock();
    [[nodiscard]] FsResult<void> reload_superblock();
    // Returns nothing, so a caller cannot learn of a failure here. create_folder and replace_file
    // call it before their first check.
    void refresh_if_stale();
    [[nodiscard]] FsResult<void> reset();
    // With no value, the new inode is stored without an owner line.
    [[nodiscard]] std::optional<std::string> owner_for_new() const;
    // The check every path operation passes; `check_access` is the reading
    // side's, which lets the owner through at once and notes trapped reads.
    [[nodiscard]] FsResult<void> authorize(std::string_view working, std::string_view path, AccessKind kind);
    [[nodiscard]] FsResult<void> check_access(std::string_view working, std::string_view path, AccessKind kind);

    // Inodes.
    [[nodiscard]] FsResult<Inode> read_inode(std::uint64_t ino);
    // create_folder and replace_file put the record into inodes_ themselves, beside this call.
    [[nodiscard]] FsResult<void> write_inode(const Inode& inode);
    [[nodiscard]] FsResult<std::uint64_t> allocate_inode();
    [[nodiscard]] FsResult<const FreeingList*> freeing();
    // replace_file calls this for a file that is still pinned by a mapping, before its name moves
    // to the new number.
    [[nodiscard]] FsResult<void> mark_freeing(std::uint64_t ino);
    [[nodiscard]] FsResult<void> write_freeing();
    [[nodiscard]] bool exists(std::string_view working, std::string_view path);
    [[nodiscard]] FsResult<Inode> file_inode(std::string_view working, std::string_view path);
    [[nodiscard]] std::vector<Inode> inode_chain(std::string_view path);

    // Folders.
    [[nodiscard]] FsResult<const FolderEntries*> load_folder(std::uint64_t folder);
    // Takes no entries as an argument: callers set them in folders_ first.
    [[nodiscard]] FsResult<void> save_folder(std::uint64_t folder);
    // The caller makes the same changes in folders_ itself, and has to take them back when this
    // fails, as replace_file does.
    [[nodiscard]] FsResult<void> save_folder_changes(std::uint64_t folder, const std::vector<FolderChange>& changes);
    [[nodiscard]] FsResult<void> store_folder_text(FolderText text);
    [[nodiscard]] FsResult<void> link(std::uint64_t parent, std::string_view name, std::uint64_t ino,
                                      std::uint64_t now_ms, bool note);
    [[nodiscard]] FsResult<void> unlink(std::uint64_t parent, std::string_view name, std::uint64_t now_ms,
                                        bool forget);
    void note_created(std::uint64_t parent, std::string_view name);
    // Where a name lives: its last segment, the number of the folder that holds it, and the path
    // that errors about it carry.
    struct ParentOf {
        std::string name;
        std::uint64_t parent = 0;
        std::string path;
    };
    // Success does not mean that the name is there, or that it is free; create_folder looks in the
    // parent's entries for that.
    [[nodiscard]] FsResult<ParentOf> resolve_parent(std::string_view working, std::string_view path);

    // Paths.
    [[nodiscard]] FsResult<std::uint64_t> lookup(std::string_view working, std::string_view path);
    [[nodiscard]] FsResult<std::string> path_of(std::uint64_t ino);
    // The whole content behind a number; `path` is what errors carry.
    [[nodiscard]] FsResult<Bytes> read_ino(std::uint64_t ino, std::string_view path);
    [[nodiscard]] FsResult<std::vector<DirEntry>> read_dir(std::string_view working, std::string_view path);
    [[nodiscard]] std::optional<std::string> facts_text(std::size_t index);
    [[nodiscard]] FsResult<Inode> facts_stat(std::size_t index);

    // Whole-file operations. `now_ms` is the mtime of what they change.
    [[nodiscard]] FsResult<Bytes> read_file(std::string_view working, std::string_view path);
    [[nodiscard]] FsResult<std::uint64_t> write_file(std::string_view working, std::string_view path,
                                                     std::span<const std::uint8_t> bytes, std::uint64_t now_ms);
    [[nodiscard]] FsResult<std::uint64_t> append_file(std::string_view working, std::string_view path,
                                                      std::span<const std::uint8_t> bytes, std::uint64_t now_ms);
    [[nodiscard]] FsResult<std::vector<DirEntry>> list_dir(std::string_view working, std::string_view path);
    [[nodiscard]] FsResult<Inode> inode_by_number(std::uint64_t ino);
    [[nodiscard]] FsResult<std::uint64_t> make_dirs(std::string_view working, std::string_view path,
                                                    std::uint64_t now_ms);
    [[nodiscard]] FsResult<void> remove_file(std::string_view working, std::string_view path, std::uint64_t now_ms);
    [[nodiscard]] FsResult<void> remove_dir(std::string_view working, std::string_view path, bool recursive,
                                            std::uint64_t now_ms);

    // Ranged operations: a piece of a file, chunk by chunk.
    [[nodiscard]] FsResult<Bytes> read_at(std::string_view working, std::string_view path, std::uint64_t offset,
                                          std::uint32_t length);
    [[nodiscard]] FsResult<void> write_at(std::string_view working, std::string_view path, std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes, std::uint64_t now_ms,
                                          std::uint64_t bound);
    [[nodiscard]] FsResult<void> truncate(std::string_view working, std::string_view path, std::uint64_t length,
                                          std::uint64_t now_ms);

    // The tree.
    [[nodiscard]] FsResult<std::uint64_t> create_folder(std::string_view working, std::string_view path,
                                                        std::uint64_t now_ms);
    // The number returned is a new one even when the file existed, so a number looked up earlier
    // no longer belongs to the path.
    [[nodiscard]] FsResult<std::uint64_t> replace_file(std::string_view working, std::string_view path,
                                                       std::span<const std::uint8_t> content, std::uint64_t now_ms);
    [[nodiscard]] FsResult<void> remove_tree(std::uint64_t top);

    // Content.
    [[nodiscard]] FsResult<Bytes> read_chunk(std::uint64_t ino, std::uint64_t index);
    // Points at bytes the Vfs owns; finish with them before a call that may change the cached
    // chunks.
    [[nodiscard]] FsResult<const Bytes*> chunk(std::uint64_t ino, std::uint64_t index);
    void keep_chunk(std::uint64_t ino, std::uint64_t index, Bytes bytes);
    void forget_file(std::uint64_t ino);
    [[nodiscard]] FsResult<Bytes> read_content(const Inode& inode);
    // Carries how far the write got beside the error. replace_file uses only the error, as it
    // purges the whole new file anyway.
    struct StoreFailure {
        FsError error;
        std::uint64_t stored = 0;
    };
    // old_count is 0 for a number just allocated, which has no earlier chunks.
    [[nodiscard]] std::expected<void, StoreFailure> store_content(std::uint64_t ino, std::span<const std::uint8_t> bytes,
                                                                  std::uint32_t old_count);
    // Takes its own bytes, so replace_file copies them out of the caller's span.
    void cache_put(std::uint64_t ino, Bytes bytes);
    void cache_write(std::uint64_t ino, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                     std::uint64_t new_size);
    void cache_evict(std::uint64_t ino);
    void cache_touch(std::uint64_t ino);
    // Wants the full record and reports failure, for a file whose record was stored.
    [[nodiscard]] FsResult<void> free_inode(const Inode& inode);
    // Needs only a number and a size, so it also works when the inode record was never written. It
    // reports nothing: replace_file calls it while already returning another error.
    void purge_inode(std::uint64_t ino, std::uint64_t size);

    // State others look at or set.
    FsScope scope;
    std::shared_ptr<FactsFiles> facts; // none: every facts file is absent
    std::shared_ptr<NetMount> net;     // none: the machine has no network transport
    TrapCache trap_cache;
    bool tripped = false; // a guest read something a trap watches
    std::optional<CreatedPaths> recorder;
    // Hands out the counter itself and not its value, so a holder sees later changes and can make
    // them.
    [[nodiscard]] std::shared_ptr<std::uint64_t> disk_generation() const { return generation_; }
    [[nodiscard]] std::uint64_t inode_counter() const { return counter_; }
    [[nodiscard]] const std::vector<std::string>& bin_names() const { return bin_names_; }
    [[nodiscard]] const std::optional<FolderText>& last_folder_text() const { return last_text_; }
    [[nodiscard]] const std::deque<RecentChunk>& recent_chunks() const { return recent_; }
    [[nodiscard]] std::uint64_t content_bytes() const { return content_total_; }
    [[nodiscard]] bool content_cached(std::uint64_t ino) const { return content_.contains(ino); }
    [[nodiscard]] MappedCounts& mapped_counts() { return *mapped_counts_; }
    [[nodiscard]] Mapped& mapping_table() { return *mapped_; }
    [[nodiscard]] MachineKv& store() { return *store_; }

  private:
    // A path's parent folder and, when the name is in it, its record.
    struct Entry {
        // When inode is empty the name is free, and replace_file then creates the file instead of
        // replacing one.
        ParentOf place;
        std::optional<Inode> inode;
    };
    // Expects a path that is already resolved, unlike the public calls that take a working folder.
    [[nodiscard]] FsResult<Entry> find_entry(std::string_view absolute);
    // The file a ranged change works on, made empty when it is missing.
    [[nodiscard]] FsResult<Inode> file_to_change(std::string_view absolute, std::uint64_t now_ms);

    explicit Vfs(std::shared_ptr<MachineKv> store);
    [[nodiscard]] FsResult<void> kv_set(std::string_view key, std::string_view value);
    [[nodiscard]] FsResult<void> kv_remove(std::string_view key);
    void drop_inode(std::uint64_t ino);
    void evict_over_budget();

    std::optional<FreeingList> freeing_;
    std::deque<std::uint64_t> content_queue_;
    std::vector<std::string> bin_names_;
    std::deque<RecentChunk> recent_;
    std::optional<FolderText> last_text_;
    std::shared_ptr<MachineKv> store_;
    // Starts at 0 like generation_seen_, so the two agree in a new object.
    std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
    std::shared_ptr<EgressHook> egress_ = std::make_shared<DefaultEgressHook>();
    std::shared_ptr<MappedCounts> mapped_counts_ = std::make_shared<MappedCounts>();
    // Has no initializer here, unlike its neighbours, so it must be set before mapping_table()
    // dereferences it.
    std::shared_ptr<Mapped> mapped_;
    std::map<std::uint64_t, Inode> inodes_;
    // A std::map leaves its entries in place when others are added. replace_file relies on this:
    // it keeps a reference to one folder's entries across save_folder_changes.
    std::map<std::uint64_t, FolderEntries> folders_;
    std::map<std::uint64_t, Bytes> content_;
    std::uint64_t content_total_ = 0;
    // Begins at 2, because 1 is the root's number.
    std::uint64_t counter_ = kFirstFreeInode;
    std::uint64_t generation_seen_ = 0;
    bool reload_superblock_ = false;
};

// Holds the Vfs itself, not a pointer, together with whether open had to make a new file system.
struct Vfs::Opened {
    Vfs vfs;
    bool fresh = false;
};

} // namespace vortel_kernel
