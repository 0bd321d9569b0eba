#include "zemlar-workload/file_disk.hpp"

#include "base/disk_file.hpp"
#include "base/files.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "vortel-kernel/vfs/records.hpp"
#include "zemlar-workload/disk_blocks.hpp"
#include "zemlar-workload/saturating.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace zemlar_workload {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMagic2 = "VORTELDISK2\n";
constexpr std::string_view kMagic1 = "VORTELDISK1\n";
constexpr std::uint64_t kMagicBytes = 12;
constexpr std::uint64_t kBlockHead = 40;
constexpr std::uint64_t kRewriteFloor = 262144;
constexpr auto kLockPatience = std::chrono::milliseconds(250);
// Long enough for a holder in another window to see the request, stop its
// machine at the next epoch and write its last flush.
constexpr auto kTakeOverPatience = std::chrono::seconds(3);
constexpr auto kLockRetry = std::chrono::milliseconds(5);

// The longest block body a writer makes under this quota: keys and values
// count against the quota, a record adds at most 9 bytes to them, and every
// key but the empty one has a byte at least. An append that would be longer
// is written as a whole rewrite instead.
std::uint64_t longest_body(std::uint64_t quota) { return saturating_add(quota, saturating_mul(9, saturating_add(quota, 1))); }

// The longest file a writer makes: a snapshot, the appends that do not yet
// outweigh the data, and one append more.
std::uint64_t longest_file(std::uint64_t quota) {
    const std::uint64_t block = saturating_add(kBlockHead, longest_body(quota));
    return saturating_add(saturating_add(kMagicBytes, saturating_mul(2, block)), std::max(quota, kRewriteFloor));
}

// The format version the magic line of `start` names: "VORTELDISK", digits
// and a line feed; none for any other bytes.
std::optional<std::uint64_t> format_version(std::string_view start) {
    constexpr std::string_view kName = "VORTELDISK";
    if (!start.starts_with(kName)) return std::nullopt;
    const std::string_view rest = start.substr(kName.size());
    const auto line_end = rest.find('\n');
    if (line_end == std::string_view::npos || line_end == 0) return std::nullopt;
    std::uint64_t version = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + line_end, version);
    if (end != rest.data() + line_end) return std::nullopt;
    // Digits past what a number here holds still name a version, a later one than any.
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    if (ec != std::errc()) return std::nullopt;
    return version;
}

std::uint64_t read_le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
    return value;
}

void put_le(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFU));
}

void put_set(std::string& body, std::string_view key, std::span<const std::uint8_t> value) {
    body.push_back('\x01');
    put_le(body, key.size(), 4);
    body += key;
    put_le(body, value.size(), 4);
    body.append(reinterpret_cast<const char*>(value.data()), value.size());
}

void put_delete(std::string& body, std::string_view key) {
    body.push_back('\x02');
    put_le(body, key.size(), 4);
    body += key;
}

// A block is built in place: its head first, left for the length and digest
// that are known once the records are in.
std::string start_block(std::size_t body_bytes) {
    std::string block;
    block.reserve(kBlockHead + body_bytes);
    block.resize(kBlockHead, '\0');
    return block;
}

void seal_block(std::string& block) {
    const std::uint64_t length = block.size() - kBlockHead;
    for (std::size_t i = 0; i < 8; ++i) block[i] = static_cast<char>((length >> (8 * i)) & 0xFFU);
    const auto digest = base::sha256(std::string_view(block).substr(kBlockHead));
    std::memcpy(block.data() + 8, digest.data(), digest.size());
}

struct Record {
    bool set;
    std::string_view key;
    std::string_view value;
};

// The records of one block body, or none when any of them is malformed.
std::optional<std::vector<Record>> records_of(std::string_view body) {
    std::vector<Record> records;
    std::size_t at = 0;
    while (at < body.size()) {
        if (body.size() - at < 5) return std::nullopt;
        const auto op = static_cast<std::uint8_t>(body[at]);
        if (op != 1 && op != 2) return std::nullopt;
        const std::uint64_t key_length = read_le(body, at + 1, 4);
        at += 5;
        if (key_length > body.size() - at) return std::nullopt;
        const auto key = body.substr(at, key_length);
        if (!base::valid_utf8(key)) return std::nullopt;
        at += key_length;
        std::string_view value;
        if (op == 1) {
            if (body.size() - at < 4) return std::nullopt;
            const std::uint64_t value_length = read_le(body, at, 4);
            at += 4;
            if (value_length > body.size() - at) return std::nullopt;
            value = body.substr(at, value_length);
            at += value_length;
        }
        records.push_back(Record{op == 1, key, value});
    }
    return records;
}

std::span<const std::uint8_t> as_span(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string shown(const fs::path& path) { return path.string(); }

std::uint64_t unix_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// A copy set aside at an earlier open of the same damaged bytes, found by its
// content: its name carries the second it was made in, which a later open
// need not share. `half` is one a kill stopped half-way, under a copy's
// name (as builds that wrote it in place left them): it holds only the
// file's first bytes, and the whole copy takes its place.
struct EarlierCopies {
    std::optional<fs::path> same;
    std::optional<fs::path> half;
};
EarlierCopies earlier_copies(const fs::path& disk, std::string_view prefix, const base::ReadableFile& file) {
    EarlierCopies found;
    std::error_code ec;
    fs::directory_iterator entries(disk.parent_path(), ec);
    if (ec) return found;
    for (const auto& entry : entries) {
        if (!entry.path().filename().string().starts_with(prefix)) continue;
        std::error_code entry_ec;
        if (entry.is_symlink(entry_ec) || !entry.is_regular_file(entry_ec)) continue;
        const auto bytes = entry.file_size(entry_ec);
        if (entry_ec || bytes > file.size()) continue;
        if (bytes == file.size() && disk_blocks::same_bytes(file, entry.path())) {
            found.same = entry.path();
            return found;
        }
        if (bytes < file.size() && !found.half && disk_blocks::begins(file, entry.path())) found.half = entry.path();
    }
    return found;
}

// Copies a damaged disk aside once: a copy of the same bytes already there is
// reused, and a different file of the new copy's name gets "-2", "-3", ...
// The copy is written under a temporary and named when whole, so a kill
// while it is written never leaves part of one under a kept copy's name.
std::expected<fs::path, DiskError> set_aside(const fs::path& disk, const base::ReadableFile& file) {
    const std::string name = disk.filename().string();
    const std::string prefix = vortel_kernel::lossy_text(as_span(name)) + ".damaged-";
    auto earlier = earlier_copies(disk, prefix, file);
    if (earlier.same) return std::move(*earlier.same);
    const std::string base_name = prefix + std::to_string(unix_seconds());
    fs::path copy;
    if (earlier.half) {
        copy = *earlier.half;
    } else {
        for (unsigned n = 1;; ++n) {
            copy = disk.parent_path() / (n == 1 ? base_name : base_name + "-" + std::to_string(n));
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(copy, ec))) break;
        }
    }
    const fs::path temporary = base::temporary_beside(copy);
    auto copied = disk_blocks::copy_to_new(file, temporary);
    if (copied) {
        if (auto named = base::rename_over(temporary, copy); !named) {
            std::error_code gone;
            fs::remove(temporary, gone);
            return std::unexpected(DiskError{"set the damaged disk aside as " + shown(copy), named.error().message});
        }
        return copy;
    }
    using Step = disk_blocks::CopyFailure::Step;
    switch (copied.error().step) {
    case Step::create:
        return std::unexpected(DiskError{"set the damaged disk aside as " + shown(copy), copied.error().cause});
    case Step::read: return std::unexpected(DiskError{"read disk " + shown(disk), copied.error().cause});
    case Step::write: return std::unexpected(DiskError{"write " + shown(copy), copied.error().cause});
    case Step::sync: return std::unexpected(DiskError{"sync " + shown(copy), copied.error().cause});
    }
    return std::unexpected(DiskError{"write " + shown(copy), copied.error().cause});
}

// The temporaries of copies a kill left while they were written: whoever
// wrote one held the disk's lock, which is held here now.
void remove_half_made_copies(const fs::path& disk) {
    const std::string start = "." + disk.filename().string() + ".damaged-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(disk.parent_path(), ec)) {
        const std::string file = entry.path().filename().string();
        std::error_code kind;
        if (!file.starts_with(start) || !base::temporary_writer(file) || entry.is_symlink(kind) ||
            !entry.is_regular_file(kind))
            continue;
        std::error_code gone;
        fs::remove(entry.path(), gone);
    }
}

} // namespace

fs::path old_temporary(const fs::path& disk) {
    fs::path name = disk.filename();
    if (name.has_extension()) name.replace_extension(".disk.tmp");
    else name += ".disk.tmp";
    return disk.parent_path() / name;
}

fs::path take_over_request_path(const fs::path& disk) {
    return disk.parent_path() / (disk.filename().string() + std::string(kTakeOverSuffix));
}

std::optional<std::uint32_t> take_over_requester(const fs::path& request) {
    const auto text = base::read_file(request, 32);
    if (!text) return std::nullopt;
    std::string_view digits = base::trim(*text);
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return pid;
}

std::expected<std::shared_ptr<FileDisk>, DiskError> FileDisk::open(std::optional<fs::path> path, std::uint64_t quota) {
    const auto disk = std::make_shared<FileDisk>(Private{}, path, quota);
    if (!path) return disk;

    const fs::path lock_path = path->parent_path() / (path->filename().string() + ".lock");
    const fs::path request = take_over_request_path(*path);
    bool asked = false;
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        auto lock = base::FileLock::try_acquire(lock_path);
        if (lock) {
            disk->lock_file_.emplace(std::move(*lock));
            break;
        }
        switch (lock.error().step) {
        case base::LockFailure::Step::open:
            return std::unexpected(DiskError{"open " + shown(lock_path), lock.error().cause});
        case base::LockFailure::Step::lock:
            return std::unexpected(DiskError{"lock " + shown(lock_path), lock.error().cause});
        case base::LockFailure::Step::held: break;
        }
        const auto waited = std::chrono::steady_clock::now() - started;
        std::error_code gone;
        bool refused = false;
        // Asked once the holder had its quarter second to let go on its own.
        if (!asked && waited >= kLockPatience) {
            asked = base::write_file_atomic(request, fmt::format("{}\n", base::this_process_id())).has_value();
            refused = !asked;
        } else if (asked && (!fs::exists(request, gone) || waited >= kTakeOverPatience))
            refused = true;
        if (refused) {
            if (asked) fs::remove(request, gone);
            return std::unexpected(DiskError{fmt::format("the disk {} is already in use by another machine or service "
                                                         "(its lock {} is held); stop that one first",
                                                         shown(*path), shown(lock_path)),
                                             {}});
        }
        std::this_thread::sleep_for(kLockRetry);
    }
    if (asked) {
        std::error_code gone;
        fs::remove(request, gone);
    }

    std::error_code ec;
    // The name whole rewrites were made under before: one a kill left is no one's now that the lock is held.
    fs::remove(old_temporary(*path), ec);
    remove_half_made_copies(*path);
    ec.clear();
    if (fs::symlink_status(*path, ec).type() == fs::file_type::not_found) {
        // A new disk is owed to its file even with nothing in it: the machine
        // is on this computer from its first boot.
        disk->retry_persist_ = true;
        return disk;
    }
    // Checked before reading: a file no writer makes is refused without being
    // read into memory, and left as it is.
    const std::uint64_t longest = longest_file(quota);
    auto file = base::ReadableFile::open(*path);
    if (!file) return std::unexpected(DiskError{"read disk " + shown(*path), file.error().message});
    if (file->size() > longest)
        return std::unexpected(DiskError{fmt::format("the disk file {} is longer than any disk tallowin writes ({} "
                                                     "bytes, where a disk is at most {}), so it is left as it is",
                                                     shown(*path), file->size(), longest),
                                         {}});
    if (auto loaded = disk->load(*file); !loaded) return std::unexpected(loaded.error());
    return disk;
}

std::expected<void, DiskError> FileDisk::load(const base::ReadableFile& file) {
    const auto unreadable = [&](std::string cause) {
        return std::unexpected(DiskError{"read disk " + shown(*path_), std::move(cause)});
    };
    const std::uint64_t size = file.size();
    // Read a piece at a time: what is held in memory is the disk's records, never its whole file.
    const auto read = [&](std::uint64_t at, std::uint64_t length) -> std::expected<std::string, DiskError> {
        std::string out(length, '\0');
        if (auto done = file.read_at(at, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}); !done)
            return unreadable(done.error().message);
        return out;
    };
    // A file that is no disk at all is set aside whole, and the machine starts
    // on a fresh disk written over it at the first save.
    const auto no_disk = [&](std::string cause) -> std::expected<void, DiskError> {
        auto copy = set_aside(*path_, file);
        if (!copy) return std::unexpected(copy.error());
        set_aside_ = std::move(*copy);
        entries_.clear();
        unreadable_ = std::move(cause);
        starts_empty_ = true;
        must_rewrite_ = true;
        retry_persist_ = true;
        return {};
    };
    const auto first = read(0, std::min<std::uint64_t>(size, 64));
    if (!first) return std::unexpected(first.error());
    // A later format is another build's to read, and left as it is for it.
    if (const auto version = format_version(*first); version && *version > 2)
        return std::unexpected(DiskError{fmt::format("the disk file {} was made by a newer tallowin; this one cannot "
                                                     "read it, so it is left as it is",
                                                     shown(*path_)),
                                         {}});
    if (size < kMagicBytes) return no_disk("bad magic");
    const auto head = read(0, kMagicBytes);
    if (!head) return std::unexpected(head.error());
    if (*head != kMagic2 && *head != kMagic1) return no_disk("bad magic");

    if (*head == kMagic1) {
        std::uint64_t at = kMagicBytes;
        // Its keys one after another: a file cut short keeps those before
        // the cut, and at least the one it cut is lost.
        std::optional<std::uint64_t> cut;
        while (at < size && !cut) {
            const std::uint64_t record = at;
            if (size - at < 4) {
                cut = record;
                break;
            }
            const auto key_length = read(at, 4);
            if (!key_length) return std::unexpected(key_length.error());
            const std::uint64_t key_bytes = read_le(*key_length, 0, 4);
            at += 4;
            if (key_bytes > size - at) {
                cut = record;
                break;
            }
            auto key = read(at, key_bytes);
            if (!key) return std::unexpected(key.error());
            if (!base::valid_utf8(*key))
                return no_disk("key is not utf-8: invalid utf-8 sequence");
            at += key_bytes;
            if (size - at < 4) {
                cut = record;
                break;
            }
            const auto value_length = read(at, 4);
            if (!value_length) return std::unexpected(value_length.error());
            const std::uint64_t value_bytes = read_le(*value_length, 0, 4);
            at += 4;
            if (value_bytes > size - at) {
                cut = record;
                break;
            }
            const auto value = read(at, value_bytes);
            if (!value) return std::unexpected(value.error());
            at += value_bytes;
            entries_.insert_or_assign(std::move(*key), Bytes(value->begin(), value->end()));
        }
        if (cut) {
            auto copy = set_aside(*path_, file);
            if (!copy) return std::unexpected(copy.error());
            set_aside_ = std::move(*copy);
            damaged_after_ = *cut;
            first_format_cut_ = true;
            starts_empty_ = entries_.empty();
        }
        valid_length_ = size;
        appended_bytes_ = 0;
        must_rewrite_ = true;
    } else {
        std::uint64_t at = kMagicBytes;
        std::optional<std::uint64_t> snapshot_end;
        // Every block is whole once its save returns: whatever stops the
        // reading is damage, copied aside before anything is cut, a save cut
        // short by a stop included, since no byte tells it from a file that
        // lost its end.
        while (size - at >= kBlockHead) {
            const auto block_head = read(at, kBlockHead);
            if (!block_head) return std::unexpected(block_head.error());
            const std::uint64_t length = read_le(*block_head, 0, 8);
            if (length > size - at - kBlockHead) break;
            const auto* digest = reinterpret_cast<const std::uint8_t*>(block_head->data() + 8);
            const auto sound = disk_blocks::digest_matches(file, at + kBlockHead, length, digest);
            if (!sound) return unreadable(sound.error());
            if (!*sound) break;
            const auto body = read(at + kBlockHead, length);
            if (!body) return std::unexpected(body.error());
            const auto records = records_of(*body);
            if (!records) break;
            for (const auto& record : *records) {
                if (record.set)
                    entries_.insert_or_assign(std::string(record.key), Bytes(record.value.begin(), record.value.end()));
                else if (const auto found = entries_.find(record.key); found != entries_.end())
                    entries_.erase(found);
            }
            at += kBlockHead + length;
            if (!snapshot_end) snapshot_end = at;
        }
        valid_length_ = at;
        appended_bytes_ = snapshot_end ? at - *snapshot_end : 0;
        must_rewrite_ = false;
        // An editor's line end, a few stray bytes or zeros after the last
        // save are nothing a save leaves: nothing is lost, nothing is copied,
        // and the next save writes over them.
        if (at < size && !(snapshot_end && disk_blocks::nothing_after(file, at))) {
            auto copy = set_aside(*path_, file);
            if (!copy) return std::unexpected(copy.error());
            set_aside_ = std::move(*copy);
            damaged_after_ = at;
            starts_empty_ = !snapshot_end;
        }
    }
    live_bytes_ = 0;
    for (const auto& [key, value] : entries_) live_bytes_ += key.size() + value.size();
    return {};
}

std::optional<disk_blocks::Lost> FileDisk::count_lost(const disk_blocks::CountLimits& limits) const {
    if (!set_aside_ || unreadable_ || starts_empty_) return std::nullopt;
    // Of keys written whole, a cut says only that one at least is gone.
    if (first_format_cut_) return disk_blocks::Lost{.changes = 1, .at_least = true};
    auto copy = base::ReadableFile::open(*set_aside_);
    // The copy gone since: the damage is known, how much it took is not.
    if (!copy) return disk_blocks::Lost{.changes = 1, .at_least = true};
    return disk_blocks::changes_lost(*copy, damaged_after_, quota_, longest_body(quota_), limits);
}

std::string FileDisk::build_block(bool whole) const {
    std::string block;
    if (whole) {
        std::size_t bytes = 0;
        for (const auto& [key, value] : entries_) bytes += 9 + key.size() + value.size();
        block = start_block(bytes);
        for (const auto& [key, value] : entries_) put_set(block, key, value);
    } else {
        block = start_block(0);
        for (const auto& [key, change] : pending_) {
            if (change.set)
                put_set(block, key, entries_.find(key)->second);
            else
                put_delete(block, key);
        }
    }
    seal_block(block);
    return block;
}

std::expected<void, DiskError> FileDisk::write_whole(const std::string& block) {
    // A linked disk file is rewritten where the link leads: the link stays,
    // and its target holds the new state.
    fs::path disk = *path_;
    std::error_code ec;
    if (fs::symlink_status(disk, ec).type() == fs::file_type::symlink) {
        disk = fs::canonical(*path_, ec);
        if (ec)
            return std::unexpected(DiskError{fmt::format("the disk file {} is a link to {}, which is not there, so it "
                                                         "is not written",
                                                         shown(*path_), shown(fs::read_symlink(*path_, ec))),
                                             {}});
    }
    // A rewrite is a new file named over the old one: the disk's other
    // names (hard links) would keep the old one, and the user's one disk
    // would be two. Appends, which write in place, go on.
    ec.clear();
    if (const auto names = fs::is_regular_file(disk, ec) ? fs::hard_link_count(disk, ec) : 1; !ec && names > 1)
        return std::unexpected(DiskError{fmt::format("the disk file {} has {} names (hard links), and writing it whole "
                                                     "would leave them two different files, so it is not written whole",
                                                     shown(*path_), names),
                                         {}});
    // Named as the program's other temporaries are: one a kill leaves is swept at the next start.
    const fs::path temporary = base::temporary_beside(disk);
    const auto fail = [&](std::string context, const base::Error& error) {
        std::error_code gone;
        fs::remove(temporary, gone);
        return std::unexpected(DiskError{std::move(context), error.message});
    };
    {
        auto file = base::DiskFile::create(temporary);
        if (!file) return fail("create " + shown(temporary), file.error());
        if (auto done = file->write_all(as_span(kMagic2)); !done) return fail("write " + shown(temporary), done.error());
        if (auto done = file->write_all(as_span(block)); !done) return fail("write " + shown(temporary), done.error());
        // A replaced disk keeps the mode its owner gave it, but for the
        // owner's reading and writing, without which no save could follow.
        ec.clear();
        if (const auto old = fs::status(disk, ec); !ec && fs::exists(old))
            fs::permissions(temporary, old.permissions() | fs::perms::owner_read | fs::perms::owner_write, ec);
        if (auto done = file->sync(); !done) return fail("sync " + shown(temporary), done.error());
    }
    if (auto done = base::rename_over(temporary, disk); !done) return fail("replace " + shown(disk), done.error());
    return {};
}

std::expected<void, DiskError> FileDisk::append(const std::string& block, std::uint64_t valid, bool& whole_left) {
    const fs::path& disk = *path_;
    auto file = base::DiskFile::open_existing(disk);
    if (!file) {
        // A file that would not open for writing was not touched: only one
        // gone is written whole, so the reason said stays the one that stops
        // the saves (a read-only file system), not a rewrite's that follows it.
        std::error_code ec;
        whole_left = fs::exists(fs::symlink_status(disk, ec));
        return std::unexpected(DiskError{"open " + shown(disk), file.error().message});
    }
    // What a failed write left past the last whole block is cut off again, so
    // that the file stays a sound disk and the next save can append in its place.
    const auto fail = [&](std::string context, const base::Error& error) {
        whole_left = file->truncate(valid).has_value() && file->sync().has_value();
        return std::unexpected(DiskError{std::move(context), error.message});
    };
    auto size = file->size();
    if (!size) return fail("stat " + shown(disk), size.error());
    if (*size != valid)
        if (auto done = file->truncate(valid); !done) return fail("cut the unfinished flush off " + shown(disk), done.error());
    if (auto done = file->seek(valid); !done) return fail("seek " + shown(disk), done.error());
    if (auto done = file->write_all(as_span(block)); !done) return fail("append to " + shown(disk), done.error());
    if (auto done = file->sync(); !done) return fail("sync " + shown(disk), done.error());
    return {};
}

std::expected<void, DiskError> FileDisk::persist() {
    if (!path_) return {};
    const std::scoped_lock persisting(persisting_);
    bool must = false;
    bool rewrite = false;
    std::uint64_t built = 0;
    std::uint64_t valid = 0;
    std::string block;
    {
        const std::scoped_lock state(state_);
        if (pending_.empty() && !retry_persist_) return {};
        must = must_rewrite_;
        rewrite = must || (appended_bytes_ > std::max(live_bytes_, kRewriteFloor) && appended_bytes_ >= fold_again_at_);
        if (!rewrite) {
            // Deletions are not bounded by the quota; a block longer than a
            // rewrite could be would read as damage.
            std::uint64_t body = 0;
            for (const auto& [key, change] : pending_)
                body += change.set ? 9 + key.size() + entries_.find(key)->second.size() : 5 + key.size();
            must = rewrite = body > longest_body(quota_);
        }
        // The file ends at its last whole block and nothing waits: an empty
        // append would be a save of nothing, which reads as damage.
        if (!rewrite && pending_.empty()) {
            retry_persist_ = false;
            return {};
        }
        built = changes_;
        valid = valid_length_;
        block = build_block(rewrite);
    }
    // Changes made while the file is written stay pending for the next save.
    const auto saved = [&] {
        std::erase_if(pending_, [&](const auto& entry) { return entry.second.generation <= built; });
    };

    if (rewrite) {
        auto whole = write_whole(block);
        const std::scoped_lock state(state_);
        if (whole) {
            saved();
            valid_length_ = kMagicBytes + block.size();
            appended_bytes_ = 0;
            must_rewrite_ = false;
            retry_persist_ = false;
            fold_again_at_ = 0;
            return {};
        }
        retry_persist_ = true;
        // A rewrite only due to fold the appends in gives way to an append,
        // which may fit where the whole file does not; the fold is tried
        // again once the appends grew by as much again.
        if (must || pending_.empty()) return std::unexpected(whole.error());
        fold_again_at_ = appended_bytes_ + kRewriteFloor;
        block = build_block(false);
        if (valid + block.size() > longest_file(quota_)) return std::unexpected(whole.error());
        built = changes_;
    }
    bool whole_left = true;
    auto appended = append(block, valid, whole_left);
    const std::scoped_lock state(state_);
    if (!appended) {
        retry_persist_ = true;
        // A file that could not be cut back to its last whole block, or is gone, is written whole next time.
        if (!whole_left) must_rewrite_ = true;
        return std::unexpected(appended.error());
    }
    saved();
    valid_length_ += block.size();
    appended_bytes_ += block.size();
    retry_persist_ = false;
    return {};
}

std::optional<Bytes> FileDisk::get(std::string_view key) const {
    const std::scoped_lock state(state_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

std::expected<void, KvError> FileDisk::set(std::string_view key, std::span<const std::uint8_t> value) {
    constexpr std::uint64_t kWidest = 0xFFFFFFFFULL;
    if (key.size() > kWidest) return std::unexpected(KvError(KvError::Kind::KeyTooLarge));
    if (value.size() > kWidest) return std::unexpected(KvError(KvError::Kind::ValueTooLarge));
    const std::scoped_lock state(state_);
    const auto found = entries_.find(key);
    const std::uint64_t old = found == entries_.end() ? 0 : key.size() + found->second.size();
    const std::uint64_t total = live_bytes_ - old + key.size() + value.size();
    if (total > quota_) return std::unexpected(KvError(KvError::Kind::QuotaExceeded));
    live_bytes_ = total;
    if (found == entries_.end())
        entries_.emplace(std::string(key), Bytes(value.begin(), value.end()));
    else
        found->second.assign(value.begin(), value.end());
    pending_.insert_or_assign(std::string(key), Pending{true, ++changes_});
    return {};
}

void FileDisk::remove(std::string_view key) {
    const std::scoped_lock state(state_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return;
    live_bytes_ -= found->first.size() + found->second.size();
    entries_.erase(found);
    pending_.insert_or_assign(std::string(key), Pending{false, ++changes_});
}

std::vector<std::string> FileDisk::list_keys(std::string_view prefix, std::uint32_t limit) const {
    const std::scoped_lock state(state_);
    std::vector<std::string> keys;
    for (auto it = entries_.lower_bound(prefix); it != entries_.end() && keys.size() < limit && it->first.starts_with(prefix);
         ++it)
        keys.push_back(it->first);
    return keys;
}

bool FileDisk::unsaved() const {
    if (!path_) return false;
    const std::scoped_lock state(state_);
    return !pending_.empty() || retry_persist_;
}

std::uint64_t FileDisk::key_count() const {
    const std::scoped_lock state(state_);
    return entries_.size();
}

FileDisk::Counters FileDisk::counters() const {
    const std::scoped_lock state(state_);
    return {live_bytes_, valid_length_, appended_bytes_, must_rewrite_, retry_persist_};
}

namespace {
constexpr std::string_view kStopped = "machine_stopped: the machine is no longer running";
constexpr std::string_view kLookOnly = "read_only: this disk is only being looked at";
} // namespace

std::expected<std::optional<Bytes>, std::string> DiskLook::get(std::string_view key) {
    const auto disk = disk_.lock();
    if (!disk) return std::unexpected(std::string(kStopped));
    return disk->get(key);
}

std::expected<void, std::string> DiskLook::set(std::string_view, std::span<const std::uint8_t>) {
    return std::unexpected(std::string(kLookOnly));
}

std::expected<void, std::string> DiskLook::remove(std::string_view) { return std::unexpected(std::string(kLookOnly)); }

std::expected<std::vector<std::string>, std::string> DiskLook::list_keys(std::string_view prefix, std::uint32_t limit) {
    const auto disk = disk_.lock();
    if (!disk) return std::unexpected(std::string(kStopped));
    return disk->list_keys(prefix, limit);
}

std::expected<std::optional<Bytes>, std::string> DiskStore::get(std::string_view key) { return disk_->get(key); }

std::expected<void, std::string> DiskStore::set(std::string_view key, std::span<const std::uint8_t> value) {
    if (auto done = disk_->set(key, value); !done) return std::unexpected(done.error().message());
    return {};
}

std::expected<void, std::string> DiskStore::remove(std::string_view key) {
    disk_->remove(key);
    return {};
}

std::expected<std::vector<std::string>, std::string> DiskStore::list_keys(std::string_view prefix, std::uint32_t limit) {
    return disk_->list_keys(prefix, limit);
}

} // namespace zemlar_workload
