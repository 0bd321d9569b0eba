/*
 * Turns inode, superblock, folder and freeing-list records into text and back, and builds the keys
 * they are stored under. The decoders pass the raw bytes through lossy_text and then cut them with
 * vfs::lines_of. The inode and superblock decoders refuse a record whose first line is not "v1" or
 * whose numbers do not parse, while the folder and freeing-list decoders skip a line they cannot
 * read and keep the rest.
 */
#include "vortel-kernel/vfs/records.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vortel_kernel {
namespace {


} // namespace

std::string inode_key(std::uint64_t ino) { return fmt::format("i:{}", ino); }
std::string folder_key(std::uint64_t ino) { return fmt::format("d:{}", ino); }
std::string chunk_key(std::uint64_t ino, std::uint64_t index) { return fmt::format("b:{}:{}", ino, index); }
// Rounds up without adding to size first, so a size near the top of 64 bits cannot overflow. 0
// bytes need 0 chunks, 65536 need 1 and 65537 need 2.
std::uint64_t chunk_count(std::uint64_t size) { return size / kChunkBytes + (size % kChunkBytes != 0 ? 1 : 0); }

std::string lossy_text(std::span<const std::uint8_t> bytes) {
    return base::lossy_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

namespace vfs {

std::string_view trim_white(std::string_view text) {
    // A fixed ASCII set. Unlike isspace it does not depend on the locale, and it is defined for
    // the negative char values that UTF-8 bytes can have.
    const auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && white(text.front())) text.remove_prefix(1);
    while (!text.empty() && white(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view strip_line_end(std::string_view line) {
    // A CR with no LF after it is content: "a\r\n" becomes "a", but "a\r" comes back unchanged.
    if (!line.ends_with('\n')) return line;
    line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The views point into text, so the caller must keep that string alive while using them; the
// decoders hold it in a local. "a\n\nb\n" gives "a", "" and "b", with no extra empty line at the
// end, and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // The piece keeps its LF, because strip_line_end needs it to decide whether a CR may go
        // too.
        const auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start + 1);
        lines.push_back(strip_line_end(line));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

} // namespace vfs

bool is_owner_name(std::string_view name) {
    // The range leaves out space and line ends, so a name cannot split the "o <name>" line of an
    // inode record.
    return !name.empty() && name.size() <= 160 && std::ranges::all_of(name, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

std::string Inode::encode() const {
    // decode finds these lines by position, so their order and number are part of the format.
    std::string out = fmt::format("v1\n{}\n{}\n{}\n{}\n{}\n", is_dir ? "d" : "f", mode, mtime, size, parent);
    if (owner && is_owner_name(*owner)) out += fmt::format("o {}\n", *owner);
    return out;
}

FsResult<Inode> Inode::decode(std::uint64_t ino, std::span<const std::uint8_t> value) {
    const std::string text = lossy_text(value);
    const auto lines = vfs::lines_of(text);
    // A line past the end is nullopt, which is unequal to any text, so a record cut short takes
    // the error returns below.
    const auto line = [&](std::size_t i) -> std::optional<std::string_view> {
        if (i < lines.size()) return lines[i];
        return std::nullopt;
    };
    if (line(0) != "v1") return std::unexpected(FsError::io(fmt::format("inode {} is unreadable", ino)));
    const auto kind = line(1);
    if (kind != "d" && kind != "f") return std::unexpected(FsError::io(fmt::format("inode {} has no kind", ino)));
    Inode inode;
    inode.ino = ino;
    inode.is_dir = *kind == "d";
    const char* fields[] = {"mode", "mtime", "size", "parent"};
    std::uint64_t numbers[4]{};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto read = line(2 + i) ? base::parse_decimal(*line(2 + i)) : std::nullopt;
        if (!read) return std::unexpected(FsError::io(fmt::format("inode {} has no {}", ino, fields[i])));
        numbers[i] = *read;
        // Slot 2 is the size. With this cap, chunk_count of a decoded inode is at most 16384.
        if (i == 2 && *read > kMaxFileBytes)
            return std::unexpected(FsError::io(fmt::format(
                "inode {} says it is {} bytes, which is more than a file can be ({})", ino, *read, kMaxFileBytes)));
    }
    inode.mode = static_cast<std::uint16_t>(numbers[0] & 0xFFFFU);
    inode.mtime = numbers[1];
    inode.size = numbers[2];
    inode.parent = numbers[3];
    if (const auto owner = line(6)) {
        // Catches a bare "o" as well as "o " with an empty or unfit name. A line that starts any
        // other way is ignored and leaves the owner unset.
        if (*owner == "o" || (owner->starts_with("o ") && !is_owner_name(owner->substr(2)))) {
            // A damaged owner line never widens access.
            inode.owner = "op";
            // Drops the group and other bits: 0755 becomes 0700 and 0644 becomes 0600.
            inode.mode &= 0700;
        } else if (owner->starts_with("o ")) {
            inode.owner = std::string(owner->substr(2));
        }
    }
    return inode;
}

std::string superblock_text(std::uint64_t counter) { return fmt::format("v1\n{}\n", counter); }

FsResult<std::uint64_t> decode_superblock(std::span<const std::uint8_t> value) {
    const std::string text = lossy_text(value);
    const auto lines = vfs::lines_of(text);
    if (lines.empty() || lines[0] != "v1") return std::unexpected(FsError::io("unreadable superblock"));
    const auto counter = lines.size() > 1 ? base::parse_decimal(lines[1]) : std::nullopt;
    if (!counter) return std::unexpected(FsError::io("superblock has no inode counter"));
    return *counter;
}

FolderEntries decode_folder(std::span<const std::uint8_t> value) {
    const std::string text = lossy_text(value);
    FolderEntries entries;
    for (const auto line : vfs::lines_of(text)) {
        // The first tab splits the line, so "a\tb\t5" is skipped: what follows that tab is not a
        // number.
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        const auto number = base::parse_decimal(line.substr(tab + 1));
        if (!number) continue;
        // A name that occurs twice takes the number of its later line.
        entries.insert_or_assign(std::string(line.substr(0, tab)), *number);
    }
    return entries;
}

FreeingList decode_freeing(std::span<const std::uint8_t> value) {
    const std::string text = lossy_text(value);
    FreeingList list;
    for (const auto line : vfs::lines_of(text))
        if (const auto number = base::parse_decimal(vfs::trim_white(line))) list.insert(*number);
    return list;
}

// The set is sorted and holds no duplicates, so equal lists give equal text.
std::string freeing_text(const FreeingList& list) {
    std::string out;
    for (const auto ino : list) out += fmt::format("{}\n", ino);
    return out;
}

} // namespace vortel_kernel
