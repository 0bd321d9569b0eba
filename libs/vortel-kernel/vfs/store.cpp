/*
 * Sorts store failures into FsError kinds, and gives an FsError its two outward forms: a sentence
 * for people and a code word for programs. Both forms are chosen by kind_ alone, except that Io
 * also looks at the detail. A new Kind needs a case in both switches, or it falls through to the
 * plain detail and "fs_io".
 */
#include "vortel-kernel/vfs/store.hpp"

#include <fmt/format.h>

namespace vortel_kernel {

FsError FsError::from_kv(std::string_view message) {
    // "kv_quota_exceeded: ..." becomes NoSpace and the rest of the message is dropped; a message
    // with neither code word is kept whole as the detail.
    if (message.starts_with("kv_quota_exceeded")) return no_space();
    if (message.starts_with("kv_call_cap")) return io(std::string(kBusySentence));
    return io(std::string(message));
}

std::string FsError::text() const {
    switch (kind_) {
    case Kind::NotFound: return detail_ + ": No such file or directory";
    case Kind::NotADirectory: return detail_ + ": Not a directory";
    case Kind::IsADirectory: return detail_ + ": Is a directory";
    case Kind::Exists: return detail_ + ": File exists";
    case Kind::NotEmpty: return detail_ + ": Directory not empty";
    case Kind::NoSpace: return "No space left on device";
    case Kind::Denied: return detail_ + ": Permission denied";
    case Kind::ReadOnly: return detail_ + ": Read-only file system";
    case Kind::Remote: return detail_ + " is kept by the computer holding this machine";
    case Kind::TooLarge: return detail_ + ": File too large";
    case Kind::TooDeep: return fmt::format("{}: too many levels of directories (at most {})", detail_, kMaxFolderDepth);
    case Kind::InvalidPath: return detail_ + ": Invalid path";
    case Kind::Io:
        // These details are already full sentences. Another one, such as "unreadable superblock",
        // reads "I/O error: unreadable superblock".
        if (detail_ == kBusySentence || detail_.ends_with(kReadCapEnding) || detail_.ends_with(kFolderFullEnding))
            return detail_;
        return "I/O error: " + detail_;
    case Kind::Other: return detail_;
    }
    return detail_;
}

std::string_view FsError::code() const {
    switch (kind_) {
    case Kind::NotFound: return "fs_not_found";
    case Kind::NotADirectory: return "fs_not_a_directory";
    case Kind::IsADirectory: return "fs_is_a_directory";
    case Kind::Exists: return "fs_exists";
    case Kind::NotEmpty: return "fs_not_empty";
    case Kind::NoSpace: return "fs_no_space";
    case Kind::Denied: return "fs_denied";
    case Kind::ReadOnly:
    // Remote shares this code with ReadOnly, so only kind() and text() tell them apart.
    case Kind::Remote: return "fs_read_only";
    case Kind::TooLarge: return "fs_too_large";
    case Kind::TooDeep: return "fs_too_deep";
    case Kind::InvalidPath: return "fs_invalid_path";
    case Kind::Io:
    case Kind::Other: return "fs_io";
    }
    return "fs_io";
}

} // namespace vortel_kernel
