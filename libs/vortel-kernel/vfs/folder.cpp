/*
 * Stores a folder as lines of text in the key-value store and keeps its decoded entries cached in
 * folders_. link and unlink load the folder, change the cached entries, save through
 * save_folder_changes, then stamp the parent's mtime. That save edits last_text_, the text last
 * written, when it belongs to the same folder and is indexed; otherwise save_folder rebuilds the
 * text from the cache. Both ways end in store_folder_text, which enforces the size limit.
 * resolve_parent and find_entry turn paths into a parent and a name.
 */
#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>

namespace vortel_kernel {

void FolderText::push_entry(std::string_view name, std::uint64_t ino) {
    fmt::format_to(std::back_inserter(text), "{}\t{}\n", name, ino);
}

// A folder with no stored text loads as empty rather than as an error. The pointer leads into the
// cache, so it must not be kept across a reset, which clears folders_.
FsResult<const FolderEntries*> Vfs::load_folder(std::uint64_t folder) {
    if (const auto cached = folders_.find(folder); cached != folders_.end()) return &cached->second;
    auto value = store_->get(folder_key(folder));
    if (!value) return std::unexpected(FsError::from_kv(value.error()));
    auto entries = *value ? decode_folder(**value) : FolderEntries{};
    return &folders_.insert_or_assign(folder, std::move(entries)).first->second;
}

// Rebuilds from folders_[folder], which would create an empty folder if nothing were cached, so
// the folder must be loaded first.
FsResult<void> Vfs::save_folder(std::uint64_t folder) {
    FolderText built;
    built.folder = folder;
    const auto& entries = folders_[folder];
    for (const auto& [name, ino] : entries) built.push_entry(name, ino);
    if (built.text.size() >= kIndexedFolderText) {
        std::uint64_t offset = 0;
        for (const auto& [name, ino] : entries) {
            // The 2 counts the tab and the newline push_entry writes: "a.txt" with inode 12 takes
            // 5 + 2 + 2 = 9 bytes. A change to that format must be matched here, or the offsets
            // drift.
            const std::uint64_t length = name.size() + fmt::formatted_size("{}", ino) + 2;
            built.index.emplace(name, std::pair{offset, length});
            offset += length;
        }
    }
    return store_folder_text(std::move(built));
}

FsResult<void> Vfs::store_folder_text(FolderText text) {
    if (text.text.size() > kMaxFolderText) {
        last_text_.reset();
        auto path = path_of(text.folder);
        return std::unexpected(FsError::io((path ? *path : std::string("this folder")) + std::string(kFolderFullEnding)));
    }
    if (auto done = kv_set(folder_key(text.folder), text.text); !done) {
        last_text_.reset();
        return done;
    }
    // Only text that reached the store is remembered; the failures above drop last_text_, so the
    // next save rebuilds in full.
    last_text_ = std::move(text);
    return {};
}

// The caller must have applied the changes to folders_ already, since the fallbacks to save_folder
// write what the cache holds and ignore the list.
FsResult<void> Vfs::save_folder_changes(std::uint64_t folder, const std::vector<FolderChange>& changes) {
    std::optional<FolderText> taken = std::move(last_text_);
    // Moving from an optional leaves it engaged, so it is emptied by hand.
    last_text_.reset();
    if (!taken || taken->folder != folder || taken->text.size() < kIndexedFolderText || taken->index.empty())
        return save_folder(folder);
    for (const auto& change : changes) {
        if (const auto found = taken->index.find(change.name); found != taken->index.end()) {
            const auto [offset, length] = found->second;
            // The line is overwritten with as many newlines, so the offsets of the other lines
            // stay valid: 9 bytes at offset 40 become 9 blank ones and the text keeps its length.
            taken->text.replace(offset, length, length, '\n');
            taken->waste += length;
            taken->index.erase(found);
        }
        if (change.add) {
            const std::uint64_t offset = taken->text.size();
            taken->push_entry(change.name, change.ino);
            taken->index.emplace(change.name, std::pair{offset, taken->text.size() - offset});
        }
    }
    // Rebuilds once blanks pass half of the text, or when the text is too long and dropping its
    // blanks may bring it back under the limit.
    if (taken->waste > taken->text.size() / 2 || (taken->text.size() > kMaxFolderText && taken->waste != 0))
        return save_folder(folder);
    return store_folder_text(std::move(*taken));
}

FsResult<void> Vfs::link(std::uint64_t parent, std::string_view name, std::uint64_t ino, std::uint64_t now_ms,
                         bool note) {
    if (auto entries = load_folder(parent); !entries) return std::unexpected(entries.error());
    auto& entries = folders_[parent];
    entries.insert_or_assign(std::string(name), ino);
    if (auto done = save_folder_changes(parent, {FolderChange{std::string(name), true, ino}}); !done) {
        entries.erase(std::string(name));
        return done;
    }
    if (note) note_created(parent, name);
    auto inode = read_inode(parent);
    if (!inode) return std::unexpected(inode.error());
    inode->mtime = now_ms;
    inodes_[parent] = *inode;
    return write_inode(*inode);
}

FsResult<void> Vfs::unlink(std::uint64_t parent, std::string_view name, std::uint64_t now_ms, bool forget) {
    if (auto entries = load_folder(parent); !entries) return std::unexpected(entries.error());
    auto& entries = folders_[parent];
    std::optional<std::uint64_t> old;
    if (const auto found = entries.find(std::string(name)); found != entries.end()) {
        // Kept so that a failed save can put the entry back in the cache.
        old = found->second;
        entries.erase(found);
    }
    if (auto done = save_folder_changes(parent, {FolderChange{std::string(name), false, 0}}); !done) {
        if (old) entries.insert_or_assign(std::string(name), *old);
        return done;
    }
    if (forget && recorder && recorder->on) {
        if (auto parent_path = path_of(parent)) {
            const std::string gone = (*parent_path == "/" ? std::string() : *parent_path) + "/" + std::string(name);
            // The added slash spares siblings: removing "/a" drops "/a" and "/a/b" but not "/ab".
            std::erase_if(recorder->paths,
                          [&](const std::string& p) { return p == gone || p.starts_with(gone + "/"); });
        }
    }
    auto inode = read_inode(parent);
    if (!inode) return std::unexpected(inode.error());
    inode->mtime = now_ms;
    inodes_[parent] = *inode;
    return write_inode(*inode);
}

void Vfs::note_created(std::uint64_t parent, std::string_view name) {
    if (!recorder || !recorder->on) return;
    auto parent_path = path_of(parent);
    if (!parent_path) return;
    const std::string path = (*parent_path == "/" ? std::string() : *parent_path) + "/" + std::string(name);
    if (path.starts_with(recorder->prefix + "/")) recorder->paths.insert(path);
}

FsResult<Vfs::ParentOf> Vfs::resolve_parent(std::string_view working, std::string_view path) {
    const std::string absolute = vfs::resolve_path(working, path);
    auto segments = vfs::fold_segments(absolute);
    if (segments.empty()) return std::unexpected(FsError(FsError::Kind::InvalidPath, absolute));
    if (segments.front() == "bin") return std::unexpected(FsError(FsError::Kind::ReadOnly, absolute));
    std::string name = segments.back();
    // Tab and newline separate fields and lines in the folder text, so a name holding either would
    // corrupt it.
    if (name.size() > kMaxNameBytes || name.find_first_of("\t\n") != std::string::npos)
        return std::unexpected(FsError(FsError::Kind::InvalidPath, absolute));
    segments.pop_back();
    const std::string parent_path = vfs::join_segments(segments);
    auto parent = lookup("/", parent_path);
    if (!parent) return std::unexpected(parent.error());
    auto inode = read_inode(*parent);
    if (!inode) return std::unexpected(inode.error());
    if (!inode->is_dir) return std::unexpected(FsError(FsError::Kind::NotADirectory, parent_path));
    return ParentOf{std::move(name), *parent, absolute};
}

// A missing last name is no error: the place comes back with no inode. A missing parent is an
// error.
FsResult<Vfs::Entry> Vfs::find_entry(std::string_view absolute) {
    auto place = resolve_parent("/", absolute);
    if (!place) return std::unexpected(place.error());
    auto entries = load_folder(place->parent);
    if (!entries) return std::unexpected(entries.error());
    Entry entry{std::move(*place), std::nullopt};
    if (const auto found = (*entries)->find(entry.place.name); found != (*entries)->end()) {
        auto inode = read_inode(found->second);
        if (!inode) return std::unexpected(inode.error());
        entry.inode = std::move(*inode);
    }
    return entry;
}

} // namespace vortel_kernel
