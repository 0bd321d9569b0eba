/*
 * Joins the scope's verdict on a path with the records leading to it. authorize picks the record
 * to judge by, asks the scope, then requires search permission on the owned folders above.
 * check_access skips all this for an owner who is not narrowed, and notes a read only once it is
 * allowed.
 */
#include "vortel-kernel/vfs/vfs.hpp"

namespace vortel_kernel {

FsResult<void> Vfs::authorize(std::string_view working, std::string_view path, AccessKind kind) {
    const std::string absolute = vfs::resolve_path(working, path);
    const bool writing = kind == AccessKind::Write || kind == AccessKind::Entry;
    if (scope.is_owner()) return scope.check_access(absolute, writing, nullptr);
    const auto segments = vfs::fold_segments(absolute);
    // The root has to leave here, since n - 1 below would wrap around with no segments.
    if (segments.empty() || segments.front() == "net" || segments.front() == "bin" || vfs::facts_index(absolute) >= 0)
        return scope.check_access(absolute, writing, nullptr);

    const auto chain = inode_chain(absolute);
    const std::size_t n = segments.size();
    // The chain counts the root: for /srv/a/b n is 3, so four records mean the path exists and
    // three that only its last name is missing.
    const bool whole = chain.size() == n + 1;
    const bool parent_only = chain.size() == n;
    const Inode* shown = nullptr;
    std::size_t searched = chain.size();
    switch (kind) {
    case AccessKind::Stat:
        if (whole) searched = n;
        break;
    case AccessKind::List:
    case AccessKind::Read:
        if (whole) {
            shown = &chain[n];
            searched = n;
        }
        break;
    case AccessKind::Write:
        if (whole) {
            shown = &chain[n];
            searched = n;
        } else if (parent_only) {
            // A new file is judged by its parent. For an owned folder permits already asks for
            // search, so the loop below leaves it out.
            shown = &chain[n - 1];
            searched = n - 1;
        }
        break;
    case AccessKind::Entry:
        if (whole || parent_only) {
            shown = &chain[n - 1];
            searched = n - 1;
        }
        break;
    }
    if (auto allowed = scope.check_access(absolute, writing, shown); !allowed) return allowed;
    if (scope.in_home(absolute)) return {};

    const auto* guest = scope.guest();
    for (std::size_t i = 0; i < searched && i < chain.size(); ++i) {
        const Inode& folder = chain[i];
        if (!folder.owner || !folder.is_dir) continue;
        const bool own = guest && (*folder.owner == guest->name || (guest->alias && *folder.owner == *guest->alias));
        // A folder of mode 0700 owned by someone else stops a guest here, while 0710 lets it
        // through.
        const std::uint16_t need = own ? 0100 : 0010;
        if ((folder.mode & need) == 0) return std::unexpected(FsError(FsError::Kind::Denied, absolute));
    }
    return {};
}

FsResult<void> Vfs::check_access(std::string_view working, std::string_view path, AccessKind kind) {
    if (scope.owner_at_top()) return {};
    if (auto allowed = authorize(working, path, kind); !allowed) return allowed;
    if (kind == AccessKind::Read) ice::note_read(*this, vfs::resolve_path(working, path));
    return {};
}

} // namespace vortel_kernel
