#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vortel_kernel {
namespace vfs {

std::vector<std::string> fold_segments(std::string_view absolute) {
    std::vector<std::string> segments;
    std::size_t start = 0;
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

std::string resolve_path(std::string_view working, std::string_view path) {
    if (path.starts_with('/')) return join_segments(fold_segments(path));
    return join_segments(fold_segments(std::string(working) + "/" + std::string(path)));
}

} // namespace vfs

bool reaches_bin_or_net(std::string_view working, std::string_view path) {
    const auto segments = vfs::fold_segments(vfs::resolve_path(working, path));
    return !segments.empty() && (segments.front() == "bin" || segments.front() == "net");
}

FsResult<std::uint64_t> Vfs::lookup(std::string_view working, std::string_view path) {
    const std::string absolute = vfs::resolve_path(working, path);
    std::uint64_t at = kRootInode;
    std::vector<std::string> walked;
    for (const auto& segment : vfs::fold_segments(absolute)) {
        auto inode = read_inode(at);
        if (!inode) return std::unexpected(inode.error());
        if (!inode->is_dir) return std::unexpected(FsError(FsError::Kind::NotADirectory, vfs::join_segments(walked)));
        auto entries = load_folder(at);
        if (!entries) return std::unexpected(entries.error());
        const auto found = (*entries)->find(segment);
        if (found == (*entries)->end()) return std::unexpected(FsError(FsError::Kind::NotFound, absolute));
        at = found->second;
        walked.push_back(segment);
    }
    return at;
}

FsResult<std::string> Vfs::path_of(std::uint64_t ino) {
    std::vector<std::string> names;
    std::uint64_t at = ino;
    // A loop of parents ends the walk instead of running forever.
    for (unsigned steps = 0; at != kRootInode; ++steps) {
        if (steps > 4 * kMaxFolderDepth) return std::unexpected(FsError::io(fmt::format("inode {} is in no folder", ino)));
        auto inode = read_inode(at);
        if (!inode) return std::unexpected(inode.error());
        auto entries = load_folder(inode->parent);
        if (!entries) return std::unexpected(entries.error());
        const auto found = std::ranges::find_if(**entries, [&](const auto& e) { return e.second == at; });
        if (found == (*entries)->end()) return std::unexpected(FsError::io(fmt::format("inode {} is in no folder", ino)));
        names.push_back(found->first);
        at = inode->parent;
    }
    std::ranges::reverse(names);
    return vfs::join_segments(names);
}

} // namespace vortel_kernel
