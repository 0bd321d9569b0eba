/*
 * Turns path texts into inode numbers and back, and reads files and folders by those numbers.
 * Paths are first folded into clean segments, and lookup then tries /net, /bin and the facts files
 * before it walks the stored folders from the root. The mounted names have fixed number ranges, so
 * path_of and read_ino can tell from a number alone which source answers for it. read_dir merges
 * the mounted names into the stored listing, and its rules on which name wins must stay in step
 * with lookup.
 */
#include "vortel-kernel/text.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vortel_kernel {
namespace {

constexpr std::uint16_t kFactsMode = 0444;
constexpr std::string_view kNoNetwork = "this machine is not on the machine network";

FsError not_found(std::string path) { return FsError(FsError::Kind::NotFound, std::move(path)); }

// DirEntry takes size before mtime, while Inode takes mtime before size; both are zero here, but
// facts_stat and read_dir fill them by position.
DirEntry mount_entry(std::string name, std::uint64_t ino, bool is_dir) {
    return DirEntry{std::move(name), std::nullopt, ino, 0, 0, kMountMode, is_dir};
}

// Needs at least two segments, "net" and the host; with fewer, begin() + 2 would pass the end.
// With exactly two the result is "/".
std::string remote_path(const std::vector<std::string>& segments) {
    return vfs::join_segments(std::vector<std::string>(segments.begin() + 2, segments.end()));
}

} // namespace

namespace vfs {

// Works on text alone and never asks the store. "/a/./b/../c" gives "a", "c"; repeated and
// trailing slashes yield empty pieces that are skipped, and ".." with nothing left to pop is
// dropped, so no path climbs above the root.
std::vector<std::string> fold_segments(std::string_view absolute) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The bound includes size() because a text ending in "/" leaves start there; that last piece
    // is empty and the loop then breaks.
    while (start <= absolute.size()) {
        const auto end = absolute.find('/', start);
        const auto piece = absolute.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!piece.empty() && piece != ".") {
            segments.emplace_back(piece);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return segments;
}

std::string join_segments(const std::vector<std::string>& segments) {
    if (segments.empty()) return "/";
    std::string out;
    for (const auto& segment : segments) out += "/" + segment;
    return out;
}

// An absolute path ignores the working folder. "../c" against "/a/b" becomes "/a/b/../c" and folds
// to "/a/c". Callers can resolve a result again without changing it, which is why they pass "/"
// along with absolute paths.
std::string resolve_path(std::string_view working, std::string_view path) {
    if (path.starts_with('/')) return join_segments(fold_segments(path));
    return join_segments(fold_segments(std::string(working) + "/" + std::string(path)));
}

ParentAndName split_parent(std::string_view path) {
    auto segments = fold_segments(path);
    if (segments.empty()) return {"/", "/"};
    std::string name = std::move(segments.back());
    segments.pop_back();
    return {join_segments(segments), std::move(name)};
}

// Compares exact text, so the path has to be resolved first; "/etc/../etc/grid" would not match.
int facts_index(std::string_view absolute) {
    const auto found = std::ranges::find(kFactsPaths, absolute);
    return found == kFactsPaths.end() ? -1 : static_cast<int>(found - kFactsPaths.begin());
}

bool is_within(std::string_view absolute, std::string_view top) {
    // The root needs its own case, since the test below looks for a slash right after top and "/a"
    // has none at index 1. That slash is what keeps "/ab" from counting as inside "/a".
    if (top == "/") return absolute.starts_with('/');
    return absolute == top || (absolute.starts_with(top) && absolute.size() > top.size() && absolute[top.size()] == '/');
}

} // namespace vfs

bool reaches_bin_or_net(std::string_view working, std::string_view path) {
    // Folding comes before the test, so "/x/../bin/ls" is recognised as lying in /bin.
    const auto segments = vfs::fold_segments(vfs::resolve_path(working, path));
    return !segments.empty() && (segments.front() == "bin" || segments.front() == "net");
}

std::optional<std::string> Vfs::facts_text(std::size_t index) {
    if (!facts || index >= kFactsPaths.size()) return std::nullopt;
    return facts->text(index);
}

// The index must be below kFactsPaths.size(), because the error case uses it to name the path. The
// size is that of the text produced now, and the parent falls back to the root when no /etc folder
// is stored.
FsResult<Inode> Vfs::facts_stat(std::size_t index) {
    const auto text = facts_text(index);
    if (!text) return std::unexpected(not_found(std::string(kFactsPaths[index])));
    auto etc = lookup("/", "/etc");
    return Inode{std::nullopt, kEtcInode + index, 0, text->size(), etc ? *etc : kRootInode, kFactsMode, false};
}

FsResult<std::uint64_t> Vfs::lookup(std::string_view working, std::string_view path) {
    refresh_if_stale();
    const std::string absolute = vfs::resolve_path(working, path);
    const auto segments = vfs::fold_segments(absolute);
    if (!segments.empty() && segments.front() == "net") {
        // /net itself has a number even without a network; anything below it needs the mount.
        if (segments.size() == 1) return kNetInode;
        if (!net) return std::unexpected(FsError(FsError::Kind::Other, std::string(kNoNetwork)));
        return net->lookup(scope, segments[1], remote_path(segments));
    }
    if (!segments.empty() && segments.front() == "bin") {
        if (segments.size() == 1) return kBinInode;
        if (segments.size() == 2)
            if (const auto found = std::ranges::find(bin_names_, segments[1]); found != bin_names_.end())
                return kBinInode + 1 + static_cast<std::uint64_t>(found - bin_names_.begin());
        return std::unexpected(not_found(absolute));
    }
    // A facts path never falls through to the stored tree, even when its text is unavailable, so a
    // stored file of that name stays hidden. read_dir drops such an entry for the same reason.
    if (const int k = vfs::facts_index(absolute); k >= 0) {
        if (facts_text(static_cast<std::size_t>(k))) return kEtcInode + static_cast<std::uint64_t>(k);
        return std::unexpected(not_found(absolute));
    }
    std::uint64_t at = kRootInode;
    std::vector<std::string> walked;
    for (const auto& segment : segments) {
        auto inode = read_inode(at);
        if (!inode) return std::unexpected(inode.error());
        // Names the part walked so far, which is the file standing where a folder was needed:
        // "/a/f/x" with a file "f" reports "/a/f".
        if (!inode->is_dir) return std::unexpected(FsError(FsError::Kind::NotADirectory, vfs::join_segments(walked)));
        auto entries = load_folder(at);
        if (!entries) return std::unexpected(entries.error());
        walked.push_back(segment);
        const auto found = (*entries)->find(segment);
        if (found == (*entries)->end()) return std::unexpected(not_found(vfs::join_segments(walked)));
        at = found->second;
    }
    return at;
}

FsResult<std::string> Vfs::path_of(std::uint64_t ino) {
    if (ino == kNetInode) return std::string("/net");
    if (net)
        if (const auto node = net->node(ino))
            return "/net/" + node->host + (node->path == "/" ? std::string() : node->path);
    if (ino == kBinInode) return std::string("/bin");
    // Counted in units of 1 << 56, /net sits at 8, the facts files start at 12 and /bin at 16, so
    // a number above kBinInode cannot be a facts file.
    if (ino > kBinInode) {
        const std::uint64_t i = ino - kBinInode - 1;
        return "/bin/" + (i < bin_names_.size() ? bin_names_[static_cast<std::size_t>(i)] : std::string());
    }
    if (ino >= kEtcInode && ino < kEtcInode + kFactsPaths.size())
        return std::string(kFactsPaths[static_cast<std::size_t>(ino - kEtcInode)]);

    std::vector<std::string> names;
    std::set<std::uint64_t> visited;
    // A parent chain that loops must not hold the thread forever.
    for (std::uint64_t at = ino; at != kRootInode;) {
        const auto not_placed = std::unexpected(FsError::io(fmt::format("inode {} is not in its parent", at)));
        if (!visited.insert(at).second) return not_placed;
        auto inode = read_inode(at);
        if (!inode) return std::unexpected(inode.error());
        auto entries = load_folder(inode->parent);
        if (!entries) return std::unexpected(entries.error());
        // Folder entries map names to numbers, so going back means scanning the parent for the
        // child's number. The names come out leaf first and are reversed after the loop; the root
        // gives no names and joins to "/".
        const auto found = std::ranges::find_if(**entries, [&](const auto& e) { return e.second == at; });
        if (found == (*entries)->end()) return not_placed;
        names.push_back(found->first);
        at = inode->parent;
    }
    std::ranges::reverse(names);
    return vfs::join_segments(names);
}

FsResult<Bytes> Vfs::read_ino(std::uint64_t ino, std::string_view path) {
    refresh_if_stale();
    // Commands in /bin have numbers but no stored content, so they read as empty.
    if (ino > kBinInode) return Bytes{};
    if (ino >= kEtcInode && ino < kEtcInode + kFactsPaths.size()) {
        const auto text = facts_text(static_cast<std::size_t>(ino - kEtcInode));
        if (!text) return std::unexpected(not_found(std::string(path)));
        return to_bytes(*text);
    }
    if (net && ino != kNetInode)
        if (const auto node = net->node(ino)) {
            if (node->inode.is_dir) return std::unexpected(FsError(FsError::Kind::IsADirectory, std::string(path)));
            return net->read(scope, *node);
        }
    auto inode = read_inode(ino);
    if (!inode) return std::unexpected(inode.error());
    if (inode->is_dir) return std::unexpected(FsError(FsError::Kind::IsADirectory, std::string(path)));
    // Appending can grow a file past what a whole read may hold. Such a file is refused here
    // before its content is loaded and has to be read in ranges through read_at.
    if (inode->size > kMaxWholeWrite)
        return std::unexpected(FsError::io(fmt::format("{} is {}{}", path, size_text_against(inode->size, kMaxWholeWrite),
                                                       kReadCapEnding)));
    return read_content(*inode);
}

FsResult<std::vector<DirEntry>> Vfs::read_dir(std::string_view working, std::string_view path) {
    refresh_if_stale();
    if (!scope.owner_at_top())
        if (auto allowed = authorize(working, path, AccessKind::List); !allowed) return std::unexpected(allowed.error());
    const std::string absolute = vfs::resolve_path(working, path);
    auto ino = lookup("/", absolute);
    if (!ino) return std::unexpected(ino.error());
    // Hosts are not enumerated: /net lists as empty, though lookup still reaches a host by name.
    if (*ino == kNetInode) return std::vector<DirEntry>{};
    if (net)
        if (const auto node = net->node(*ino)) {
            if (!node->inode.is_dir) return std::unexpected(FsError(FsError::Kind::NotADirectory, absolute));
            return net->list(scope, *node);
        }
    std::vector<DirEntry> listing;
    if (*ino == kBinInode) {
        for (std::size_t i = 0; i < bin_names_.size(); ++i) listing.push_back(mount_entry(bin_names_[i], kBinInode + 1 + i, false));
        return listing;
    }
    auto folder = read_inode(*ino);
    if (!folder) return std::unexpected(folder.error());
    if (!folder->is_dir) return std::unexpected(FsError(FsError::Kind::NotADirectory, absolute));
    auto entries = load_folder(*ino);
    if (!entries) return std::unexpected(entries.error());
    // The mounts are not stored entries of the root, so they are added by hand, and "net" appears
    // only while connected.
    if (*ino == kRootInode) {
        listing.push_back(mount_entry("bin", kBinInode, true));
        if (net && net->connected()) listing.push_back(mount_entry("net", kNetInode, true));
    }
    // Copied: reading a child's inode may reload the folder cache.
    const FolderEntries stored = **entries;
    for (const auto& [name, child] : stored) {
        auto inode = read_inode(child);
        if (!inode) return std::unexpected(inode.error());
        listing.push_back(DirEntry{name, inode->owner, child, inode->size, inode->mtime, inode->mode, inode->is_dir});
    }
    for (std::size_t k = 0; k < kFactsPaths.size(); ++k) {
        const auto [parent, name] = vfs::split_parent(kFactsPaths[k]);
        if (parent != absolute) continue;
        // The stored entry goes even if facts_stat then fails, since lookup would not reach it
        // either. For "/etc/grid" the parent is "/etc", so this happens in that listing alone.
        std::erase_if(listing, [&](const DirEntry& e) { return e.name == name; });
        if (auto stat = facts_stat(k)) listing.push_back(DirEntry{name, std::nullopt, stat->ino, stat->size, 0, kFactsMode, false});
    }
    std::ranges::stable_sort(listing, {}, &DirEntry::name);
    return listing;
}

} // namespace vortel_kernel
