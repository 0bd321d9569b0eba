/*
 * Turns file operations on another machine into fabric requests, and the status codes that come
 * back into file system errors. The operations go through request, which calls the gate and
 * rewords refusals. Remote names get inode numbers from intern, held in cache_ until forget; node
 * turns a number back into the host and path that read and list need. lookup tries the cached
 * folders, then a listing of the parent, then a HEAD probe. File contents are not cached.
 */
#include "vortel-kernel/vfs/net.hpp"

#include "vortel-kernel/vfs/access.hpp"
#include "vortel-kernel/vfs/paths.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vortel_kernel {
namespace {

constexpr std::size_t kRemoteTextChars = 300;

FsResult<void> fail(FsError::Kind kind, std::string detail) {
    return std::unexpected(FsError(kind, std::move(detail)));
}

std::string shown(std::string_view host, std::string_view path) { return fmt::format("/net/{}{}", host, path); }

// Formatted, not concatenated: GCC 12 at -O3 warns of overlapping copies in
// `"/" + std::string(...)` (its bug 105329).
std::string remote_child(std::string_view dir, std::string_view name) {
    // The root is dropped so that "/" and "a" give "/a", not "//a".
    return fmt::format("{}/{}", dir == "/" ? std::string_view() : dir, name);
}

// A size or time that does not parse counts as 0, so one bad field does not fail a listing.
std::uint64_t listed_number(std::string_view field) { return base::parse_decimal(field).value_or(0); }

} // namespace

namespace vfs {

bool is_net_host(std::string_view host) {
    const auto fits = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    };
    return !host.empty() && host.size() <= 63 && host.front() != '-' && host.back() != '-' &&
           std::ranges::all_of(host, fits);
}

// The limit counts kept code points, not bytes, so the result can be longer than 300 bytes; a
// multi-byte character is copied whole.
std::string remote_text(std::span<const std::uint8_t> body) {
    const std::string text = lossy_text(body);
    std::string out;
    std::size_t chars = 0;
    const auto trimmed = base::trim(text);
    for (std::size_t i = 0; i < trimmed.size() && chars < kRemoteTextChars;) {
        const auto c = base::decode_utf8(trimmed, i);
        // Drops U+0000 to U+001F and U+007F to U+009F, line breaks and escape among them. Dropped
        // characters do not count towards the limit.
        if (c.cp >= 0x20 && (c.cp < 0x7F || c.cp > 0x9F)) {
            out += trimmed.substr(i, c.length);
            ++chars;
        }
        i += c.length;
    }
    return out;
}

} // namespace vfs

NetFiles::NetFiles(std::shared_ptr<FabricHook> transport, NetworkNames names, std::function<MachineFacts()> facts)
    : transport_(std::move(transport)), names_(std::move(names)), facts_(std::move(facts)) {}

FsResult<FabricResponse> NetFiles::request(const FsScope& caller, std::string_view host, std::string_view method,
                                           std::string_view path, NetHeaders headers, Bytes body) {
    if (!transport_) return std::unexpected(FsError(FsError::Kind::Other, "this machine is not on " + names_.domain));
    auto answer = ice::fabric_gate(
        caller, *transport_,
        FabricRequest{std::string(host), std::string(method), std::string(path), std::move(headers), std::move(body)},
        names_.service_host);
    if (answer) return std::move(*answer);
    const std::string& refusal = answer.error();
    // Without a facts callback the rewording works from unsigned facts.
    const auto facts = facts_ ? facts_() : MachineFacts::unsigned_facts();
    std::string reason;
    if (auto reworded = ice::unknown_target_text(refusal, host, facts, names_.domain)) {
        reason = std::move(*reworded);
    } else if (const auto colon = refusal.find(": "); colon != std::string::npos && refusal.starts_with("fabric_")) {
        // Cuts the code before the message: "fabric_x: no route" becomes "no route", the 2
        // skipping the colon and the space.
        reason = refusal.substr(colon + 2);
    } else {
        reason = refusal;
    }
    return std::unexpected(FsError(FsError::Kind::Other, fmt::format("{}: {}", host, reason)));
}

// A host and path keep their number while cached, so a later listing updates size and time in
// place and numbers already given out stay usable. The search is linear over the cache.
std::uint64_t NetFiles::intern(std::string_view host, std::string_view path, bool is_dir, std::uint64_t size,
                               std::uint64_t mtime) {
    const Inode record{std::nullopt, 0, mtime, size, kNetInode, is_dir ? kFolderMode : kFileMode, is_dir};
    for (auto& [ino, node] : cache_)
        if (node.host == host && node.path == path) {
            node.inode = record;
            node.inode.ino = ino;
            return ino;
        }
    // next_ is not reset by forget, so a number from before it finds no node instead of another
    // file.
    const std::uint64_t ino = next_++;
    NetNode node{std::string(host), std::string(path), record};
    node.inode.ino = ino;
    cache_.emplace(ino, std::move(node));
    return ino;
}

// Returns a copy, which stays valid after forget clears the cache.
std::optional<NetNode> NetFiles::node(std::uint64_t ino) {
    const auto found = cache_.find(ino);
    if (found == cache_.end()) return std::nullopt;
    return found->second;
}

FsResult<std::uint64_t> NetFiles::lookup(const FsScope& caller, std::string_view host, std::string_view path) {
    if (!vfs::is_net_host(host))
        return std::unexpected(FsError(FsError::Kind::NotFound, shown(host, path == "/" ? "" : path)));
    // The root has no parent to list, so it is taken as a folder without asking the host.
    if (path == "/") return intern(host, "/", true, 0, 0);
    // A folder already numbered is answered with no request. Files are left out, so their size and
    // time come from a new listing.
    for (const auto& [ino, node] : cache_)
        if (node.host == host && node.path == path && node.inode.is_dir) return ino;
    const auto [parent, name] = vfs::split_parent(path);
    // A listing that succeeds is final: a name absent from it is NotFound with no probe. It has
    // also interned its entries, so found->ino is ready to return.
    if (auto listing = list_folder(caller, host, parent)) {
        const auto found = std::ranges::find(*listing, name, &DirEntry::name);
        if (found == listing->end()) return std::unexpected(FsError(FsError::Kind::NotFound, shown(host, path)));
        return found->ino;
    }
    // When the parent cannot be listed the file itself may still be readable, so it is probed. A
    // hit is recorded as a file of size 0, since only the status of the probe is used.
    auto probe = request(caller, host, "HEAD", path);
    if (!probe) return std::unexpected(probe.error());
    if (probe->status != 200) return std::unexpected(FsError(FsError::Kind::NotFound, shown(host, path)));
    return intern(host, path, false, 0, 0);
}

FsResult<std::vector<DirEntry>> NetFiles::list_folder(const FsScope& caller, std::string_view host,
                                                      std::string_view dir) {
    // "/docs" is listed at "/_ls/docs", the root at "/_ls".
    auto answer = request(caller, host, "GET", dir == "/" ? std::string("/_ls") : "/_ls" + std::string(dir));
    if (!answer) return std::unexpected(answer.error());
    switch (answer->status) {
    case 200:
        break;
    case 403:
        return std::unexpected(FsError(FsError::Kind::ReadOnly, shown(host, dir)));
    case 404:
        return std::unexpected(FsError(FsError::Kind::NotFound, shown(host, dir == "/" ? "" : dir)));
    default:
        return std::unexpected(
            FsError(FsError::Kind::Other, fmt::format("{} answered {} to a listing", host, answer->status)));
    }
    std::vector<DirEntry> entries;
    const std::string body = lossy_text(answer->body);
    for (const auto line : vfs::lines_of(body)) {
        // A line is name, kind, size and time with tabs between. The tab required here guarantees
        // that fields[1] exists; size and time may be missing and then count as 0, so "docs", tab,
        // "d" is a folder of size 0.
        if (line.find('\t') == std::string_view::npos) continue;
        const auto fields = base::split(line, '\t');
        const bool is_dir = fields[1] == "d";
        const std::uint64_t size = fields.size() > 2 ? listed_number(fields[2]) : 0;
        const std::uint64_t mtime = fields.size() > 3 ? listed_number(fields[3]) : 0;
        const auto ino = intern(host, remote_child(dir, fields[0]), is_dir, size, mtime);
        entries.push_back(
            DirEntry{std::string(fields[0]), std::nullopt, ino, size, mtime, is_dir ? kFolderMode : kFileMode, is_dir});
    }
    // Sorted here whatever order the host sent; entries with the same name keep that order.
    std::ranges::stable_sort(entries, {}, &DirEntry::name);
    return entries;
}

FsResult<std::vector<DirEntry>> NetFiles::list(const FsScope& caller, const NetNode& node) {
    return list_folder(caller, node.host, node.path);
}

FsResult<Bytes> NetFiles::read(const FsScope& caller, const NetNode& node) {
    const std::string path = shown(node.host, node.path == "/" ? "" : node.path);
    // Decided from the node's own record, without a request.
    if (node.inode.is_dir) return std::unexpected(FsError(FsError::Kind::IsADirectory, path));
    auto answer = request(caller, node.host, "GET", node.path);
    if (!answer) return std::unexpected(answer.error());
    if (answer->status == 200) return std::move(answer->body);
    if (answer->status == 404) return std::unexpected(FsError(FsError::Kind::NotFound, path));
    return std::unexpected(FsError(FsError::Kind::Other, fmt::format("{} answered {}", node.host, answer->status)));
}

FsResult<std::uint64_t> NetFiles::put(const FsScope& caller, std::string_view host, std::string_view path,
                                      std::span<const std::uint8_t> bytes) {
    if (!vfs::is_net_host(host)) return std::unexpected(FsError(FsError::Kind::NotFound, shown(host, path)));
    auto answer = request(caller, host, "PUT", path, {}, Bytes(bytes.begin(), bytes.end()));
    if (!answer) return std::unexpected(answer.error());
    switch (answer->status) {
    case 200:
    case 201:
    case 204: {
        // Named as lookups fold it, so that a folder made here is found again.
        const bool is_dir = path.ends_with('/');
        // is_dir comes from the path as given, since its trailing slash is what marks a folder.
        // The time is unknown here, so mtime stays 0 until a listing fills it in.
        return intern(host, vfs::resolve_path("/", path), is_dir, bytes.size(), 0);
    }
    case 403:
        return std::unexpected(
            FsError(FsError::Kind::ReadOnly, shown(host, path) + " (that machine does not let this one write; kin may, "
                                                                 "or a name in its /etc/fabric.allow)"));
    case 404:
        return std::unexpected(FsError(FsError::Kind::NotFound, shown(host, path)));
    case 413:
        return std::unexpected(FsError(FsError::Kind::TooLarge, shown(host, path)));
    default:
        return std::unexpected(FsError(FsError::Kind::Other, fmt::format("{} answered {}: {}", host, answer->status,
                                                                         vfs::remote_text(answer->body))));
    }
}

FsResult<void> NetFiles::remove(const FsScope& caller, std::string_view host, std::string_view path, bool recursive) {
    if (!vfs::is_net_host(host)) return fail(FsError::Kind::NotFound, shown(host, path));
    NetHeaders headers;
    // The host learns of recursion only from this header; a 409 answer is reported as NotEmpty.
    if (recursive) headers.emplace_back("x-recursive", "1");
    auto answer = request(caller, host, "DELETE", path, std::move(headers));
    if (!answer) return std::unexpected(answer.error());
    switch (answer->status) {
    case 200:
    case 204:
        return {};
    case 403:
        return fail(FsError::Kind::ReadOnly, shown(host, path));
    case 404:
        return fail(FsError::Kind::NotFound, shown(host, path));
    case 409:
        return fail(FsError::Kind::NotEmpty, shown(host, path));
    default:
        return fail(FsError::Kind::Other,
                    fmt::format("{} answered {}: {}", host, answer->status, vfs::remote_text(answer->body)));
    }
}

} // namespace vortel_kernel
