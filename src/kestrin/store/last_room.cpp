/*
 * Remembers and finds the room a kestrin was last used in. A small record file named by the digest
 * of the folder holds the room text and is asked first; when it can't be read or holds no valid
 * room, the state folders with the same digest are searched for the newest plainly named room
 * store. The same validity rule guards writing and reading the record.
 */
#include "kestrin/store/last_room.hpp"

#include "base/files.hpp"
#include "base/sha256.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace tallowin::kestrin::store {
namespace {

namespace fs = std::filesystem;

// The same digest of the folder's path its state folder is named with.
std::string folder_digest(const fs::path& folder) { return base::hex(base::sha256(folder.string()), 16); }

fs::path record_path(const fs::path& kestrins_root, const fs::path& folder) {
    return kestrins_root / "last-rooms" / folder_digest(folder);
}

// Room stores are named by the room itself unless it had to be hashed ("h-…").
std::optional<std::string> newest_room_store(const fs::path& kestrins_root, const fs::path& folder) {
    // State folders are named slug, dash, digest, so matching the end finds them whatever the
    // slug.
    const std::string suffix = "-" + folder_digest(folder);
    std::error_code ec;
    std::optional<std::string> newest;
    fs::file_time_type newest_at{};
    for (const auto& state : fs::directory_iterator(kestrins_root / "state", ec)) {
        if (!state.path().filename().string().ends_with(suffix)) continue;
        std::error_code inner;
        for (const auto& file : fs::directory_iterator(state.path() / "rooms", inner)) {
            const fs::path name = file.path().filename();
            if (name.extension() != ".json" || name.string().starts_with("h-") || !file.is_regular_file(inner))
                continue;
            const auto at = file.last_write_time(inner);
            // `newest` is tested first because a file time can lie before the clock's epoch, the
            // value `newest_at` starts with.
            if (inner || (newest && at <= newest_at)) continue;
            newest = name.stem().string();
            newest_at = at;
        }
    }
    return newest;
}

} // namespace

bool valid_room(std::string_view room) {
    // Four bytes is the most a UTF-8 character takes, so more than 256 bytes can't be 64
    // characters or fewer.
    if (room.empty() || room.size() > 4 * kMaxRoomChars) return false;
    std::size_t chars = 0;
    bool seen_other_than_space = false;
    for (const char c : room) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
        // Bytes of the form 10xxxxxx continue a character and aren't counted: `é`, C3 A9, adds
        // one.
        if ((byte & 0xC0) != 0x80) ++chars;
        if (c != ' ') seen_other_than_space = true;
    }
    return chars <= kMaxRoomChars && seen_other_than_space;
}

std::optional<std::string> last_room(const fs::path& kestrins_root, const fs::path& folder) {
    if (auto kept = base::read_file(record_path(kestrins_root, folder), 4 * kMaxRoomChars); kept && valid_room(*kept))
        return std::move(*kept);
    return newest_room_store(kestrins_root, folder);
}

base::Result<void> keep_last_room(const fs::path& kestrins_root, const fs::path& folder, std::string_view room) {
    if (!valid_room(room)) return base::fail(fmt::format("\"{}\" can't name a room", room));
    const fs::path path = record_path(kestrins_root, folder);
    TALLOWIN_TRY(base::create_private_folders(path.parent_path()));
    return base::write_file_atomic(path, room, base::kPrivateFile);
}

} // namespace tallowin::kestrin::store
