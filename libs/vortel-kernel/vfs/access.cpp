/*
 * Decides whether an identity may read or change one canonical path. check_access peels off the
 * narrowing layers from the outside in, each of which must allow the path, then judges the owner
 * or guest inside. A guest is tried against the protected paths, its home, the record's permission
 * bits and the shared areas, in that order.
 */
#include "vortel-kernel/vfs/access.hpp"

#include "vortel-kernel/vfs/paths.hpp"

namespace vortel_kernel {
namespace {

constexpr std::uint16_t kRead = 4;
constexpr std::uint16_t kWrite = 2;
constexpr std::uint16_t kSearch = 1;

FsError denied(std::string_view path) { return FsError(FsError::Kind::Denied, std::string(path)); }

} // namespace

namespace access {
bool is_protected(std::string_view path) {
    return path == "/etc/ice" || path == "/var/log/ice" || vfs::is_within(path, "/var/topics");
}
} // namespace access

// Stops at a narrowing without an inner scope and returns that layer, which is neither owner nor
// guest.
const FsScope& FsScope::innermost() const {
    const FsScope* at = this;
    while (const auto* narrowed = std::get_if<Narrowed>(&at->scope)) {
        if (!narrowed->inner) break;
        at = narrowed->inner.get();
    }
    return *at;
}

FsResult<void> FsScope::check_access(std::string_view path, bool write, const Inode* inode) const {
    // Settled before any scope is looked at, so a write here is refused even to the owner.
    if (vfs::facts_index(path) >= 0) {
        if (write) return std::unexpected(FsError(FsError::Kind::Remote, std::string(path)));
        return {};
    }
    const FsScope* at = this;
    while (const auto* narrowed = std::get_if<Narrowed>(&at->scope)) {
        if (!narrowed->rules.allows(path, write)) return std::unexpected(denied(path));
        if (!narrowed->inner) return {};
        at = narrowed->inner.get();
    }
    if (std::holds_alternative<Owner>(at->scope)) return {};
    // Must precede the home and permission checks, which could otherwise open a protected path.
    if (access::is_protected(path)) return std::unexpected(denied(path));
    if (at->in_home(path)) return {};
    if (inode && inode->owner) {
        if (at->permits(*inode, write)) return {};
        return std::unexpected(denied(path));
    }
    // A record without an owner is the machine's own: its group bits say
    // whether guests read it, so the owner's chmod 600 keeps them out.
    if (!write) {
        if (!inode || at->permits(*inode, false)) return {};
        return std::unexpected(denied(path));
    }
    if (at->may_write_area(path)) return {};
    return std::unexpected(denied(path));
}

bool FsScope::permits(const Inode& inode, bool write) const {
    const FsScope& heart = innermost();
    bool own = std::holds_alternative<Owner>(heart.scope);
    if (const auto* g = std::get_if<Guest>(&heart.scope)) {
        const std::string owner = inode.owner.value_or("");
        own = owner == g->name || (g->alias && owner == *g->alias);
    }
    // Mode 0640 gives the owner 6, read and write, and a guest who is not the owner the group's 4,
    // read only.
    const std::uint16_t bits = static_cast<std::uint16_t>((own ? inode.mode >> 6 : inode.mode >> 3) & 7);
    if (!write) return (bits & kRead) != 0;
    // Changing a folder takes search as well as write, so group bits of 2 are not enough.
    const std::uint16_t need = inode.is_dir ? kWrite | kSearch : kWrite;
    return (bits & need) == need;
}

bool FsScope::in_home(std::string_view path) const {
    const auto* g = guest();
    // A home of `/` counts as none, or the whole tree would belong to the guest.
    if (!g || g->home.size() < 2 || !g->home.starts_with('/')) return false;
    return vfs::is_within(path, g->home);
}

bool FsScope::may_write_area(std::string_view path) const {
    const auto* g = guest();
    if (!g) return true;
    if (in_home(path) || path.starts_with("/tmp/")) return true;
    if (g->read_only) return false;
    return path.starts_with("/srv/");
}

} // namespace vortel_kernel
