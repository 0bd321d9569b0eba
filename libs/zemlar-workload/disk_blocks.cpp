#include "zemlar-workload/disk_blocks.hpp"

#include "base/disk_file.hpp"
#include "base/text.hpp"
#include "vortel-kernel/programs/text.hpp"

#include <algorithm>
#include <cstring>

namespace zemlar_workload::disk_blocks {
namespace {

constexpr std::uint64_t kPiece = std::uint64_t(1) << 20;
// A lost block is looked for only this far past the damage, and hashes at
// most a few times those bytes: the count is for the sentence, never for
// what is loaded.
constexpr std::uint64_t kSearched = std::uint64_t(64) << 20;
// A deletion's kind and key length: no record is shorter.
constexpr std::uint64_t kLeastRecord = 5;

std::expected<std::string, std::string> read(const base::ReadableFile& file, std::uint64_t at, std::uint64_t length) {
    std::string out(length, '\0');
    if (auto done = file.read_at(at, {reinterpret_cast<std::uint8_t*>(out.data()), out.size()}); !done)
        return std::unexpected(done.error().message);
    return out;
}

std::uint64_t le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * i);
    return value;
}

// Feeds `length` bytes from `at` to `each`, a piece at a time; false when `each` says stop.
template <class Each>
std::expected<bool, std::string> pieces(const base::ReadableFile& file, std::uint64_t at, std::uint64_t length,
                                        Each&& each) {
    std::string piece;
    while (length > 0) {
        const std::uint64_t n = std::min(length, kPiece);
        piece.resize(n);
        if (auto done = file.read_at(at, {reinterpret_cast<std::uint8_t*>(piece.data()), piece.size()}); !done)
            return std::unexpected(done.error().message);
        if (!each(std::string_view(piece))) return false;
        at += n;
        length -= n;
    }
    return true;
}

struct Head {
    std::uint64_t length;
    std::string digest;
};

std::optional<Head> head_at(const base::ReadableFile& file, std::uint64_t at) {
    if (at > file.size() || file.size() - at < kHead) return std::nullopt;
    const auto head = read(file, at, kHead);
    if (!head) return std::nullopt;
    return Head{le(*head, 0, 8), head->substr(8, 32)};
}

bool hashes_to(const base::ReadableFile& file, std::uint64_t at, std::uint64_t length, const std::string& digest) {
    const auto sound = digest_matches(file, at, length, reinterpret_cast<const std::uint8_t*>(digest.data()));
    return sound && *sound;
}

// Where the next sound block after `from` starts: none when there is none
// to the end of the file, an error when the search had to stop short. The
// stretch read grows from a piece until the block is found, so a search
// costs what lies between the damage and the next sound block.
std::expected<std::optional<std::uint64_t>, std::monostate> next_sound(const base::ReadableFile& file,
                                                                       std::uint64_t from, std::uint64_t longest_body) {
    if (from >= file.size()) return std::nullopt;
    const std::uint64_t limit = std::min(file.size() - from, kSearched);
    std::uint64_t hashed = 0;
    std::uint64_t p = 0;
    for (std::uint64_t window = std::min(limit, kPiece);; window = std::min(limit, 2 * window)) {
        const auto rest = read(file, from, window);
        if (!rest) return std::unexpected(std::monostate{});
        for (; p + kHead <= window; ++p) {
            const std::uint64_t length = le(*rest, p, 8);
            if (length > file.size() - from - p - kHead || length > longest_body) continue;
            // An append holds a record at least, so its body starts with one's
            // kind: the runs of zeros a disk of programs holds are passed over
            // without a hash each.
            if (length < kLeastRecord) continue;
            if (const auto body = p + kHead; body < window && (*rest)[body] != 1 && (*rest)[body] != 2) continue;
            hashed += kHead + length;
            if (hashed > 4 * limit) return std::unexpected(std::monostate{});
            if (hashes_to(file, from + p + kHead, length, rest->substr(p + 8, 32))) return from + p;
        }
        if (window == limit) break;
    }
    if (limit < file.size() - from) return std::unexpected(std::monostate{});
    return std::nullopt;
}

// Whether the bytes from `at` begin no record a writer makes: bytes left
// after a disk's end rather than a save that was damaged.
bool no_record_at(const base::ReadableFile& file, std::uint64_t at) {
    const std::uint64_t body = at + kHead;
    if (body + kLeastRecord > file.size()) return true;
    const auto start = read(file, body, kLeastRecord);
    if (!start) return false;
    const auto op = static_cast<std::uint8_t>((*start)[0]);
    return (op != 1 && op != 2) || le(*start, 1, 4) > file.size() - body - kLeastRecord;
}

} // namespace

std::expected<bool, std::string> zeros_from(const base::ReadableFile& file, std::uint64_t from) {
    if (from >= file.size()) return true;
    return pieces(file, from, file.size() - from, [](std::string_view piece) {
        return std::ranges::all_of(piece, [](char c) { return c == '\0'; });
    });
}

std::expected<bool, std::string> digest_matches(const base::ReadableFile& file, std::uint64_t at, std::uint64_t length,
                                                const std::uint8_t* digest) {
    vortel_kernel::programs::Sha256 hasher;
    if (auto walked = pieces(file, at, length, [&](std::string_view piece) {
            hasher.update(piece);
            return true;
        });
        !walked)
        return std::unexpected(walked.error());
    const auto got = hasher.finish();
    return std::memcmp(got.data(), digest, got.size()) == 0;
}

std::expected<bool, std::string> torn_append(const base::ReadableFile& file, std::uint64_t at, std::uint64_t length,
                                             std::uint64_t quota) {
    const std::uint64_t from = at + kHead;
    const std::uint64_t end = file.size();        // where the write stopped
    const std::uint64_t declared = from + length; // where it would have ended
    std::uint64_t pos = from;
    std::optional<std::string> previous;
    for (;;) {
        // Whole records up to here and no more: the block's own length is wrong.
        if (pos == end) return pos == from;
        if (end - pos < 5) {
            const auto op = read(file, pos, 1);
            if (!op) return std::unexpected(op.error());
            return (*op)[0] == 1 || (*op)[0] == 2;
        }
        const auto head = read(file, pos, 5);
        if (!head) return std::unexpected(head.error());
        const auto op = static_cast<std::uint8_t>((*head)[0]);
        const std::uint64_t key_length = le(*head, 1, 4);
        if ((op != 1 && op != 2) || key_length > quota || pos + 5 + key_length > declared) return false;
        pos += 5;
        if (key_length > end - pos) return true;
        const auto key = read(file, pos, key_length);
        if (!key) return std::unexpected(key.error());
        if (!base::valid_utf8(*key) || (previous && *key <= *previous)) return false;
        pos += key_length;
        previous = *key;
        if (op == 2) continue;
        if (end - pos < 4) return true;
        const auto value = read(file, pos, 4);
        if (!value) return std::unexpected(value.error());
        const std::uint64_t value_length = le(*value, 0, 4);
        if (value_length > quota || pos + 4 + value_length > declared) return false;
        pos += 4;
        if (value_length > end - pos) return true;
        pos += value_length;
    }
}

Lost changes_lost(const base::ReadableFile& file, std::uint64_t at, std::uint64_t quota, std::uint64_t longest_body) {
    Lost lost;
    const std::uint64_t size = file.size();
    for (std::uint64_t pos = at; pos < size;) {
        const auto head = head_at(file, pos);
        // Every save after the first holds one record at least.
        const bool fits = head && head->length >= kLeastRecord && head->length <= longest_body &&
                          head->length <= size - pos - kHead;
        if (fits && hashes_to(file, pos + kHead, head->length, head->digest)) {
            ++lost.changes;
            pos += kHead + head->length;
            continue;
        }
        // Zeros hold nothing that could be lost.
        if (const auto zeros = zeros_from(file, pos); !zeros || *zeros) break;
        // A save never finished after the damage was never kept: it is not counted.
        if (pos > at && head && head->length <= longest_body && head->length > size - pos - kHead) {
            const auto torn = torn_append(file, pos, head->length, quota);
            if (torn && *torn) break;
        }
        const auto next = next_sound(file, pos + 1, longest_body);
        if (!next) {
            ++lost.changes;
            lost.at_least = true;
            break;
        }
        const std::uint64_t end = next->value_or(size);
        // Its length damaged: one save when its digest covers what lies before the next.
        if (head && end - pos >= kHead && hashes_to(file, pos + kHead, end - pos - kHead, head->digest)) {
            ++lost.changes;
            pos = end;
            continue;
        }
        // Its body damaged: its length ends where the next save or the file begins, or before.
        if (fits && pos + kHead + head->length <= end) {
            ++lost.changes;
            pos += kHead + head->length;
            continue;
        }
        if (pos == at && !*next && no_record_at(file, pos)) return Lost{.changes = 0, .at_least = false,
                                                                         .stray = size - at};
        // Its head gone too: one save or more, which no length tells.
        ++lost.changes;
        lost.at_least = true;
        pos = end;
    }
    return lost;
}

std::expected<void, CopyFailure> copy_to_new(const base::ReadableFile& file, const std::filesystem::path& copy) {
    auto out = base::DiskFile::create_new(copy);
    if (!out) return std::unexpected(CopyFailure{CopyFailure::Step::create, out.error().message});
    std::optional<CopyFailure> failed;
    const auto walked = pieces(file, 0, file.size(), [&](std::string_view piece) {
        if (auto done = out->write_all({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}); !done) {
            failed = CopyFailure{CopyFailure::Step::write, done.error().message};
            return false;
        }
        return true;
    });
    if (!walked) return std::unexpected(CopyFailure{CopyFailure::Step::read, walked.error()});
    if (failed) return std::unexpected(std::move(*failed));
    if (auto done = out->sync(); !done)
        return std::unexpected(CopyFailure{CopyFailure::Step::sync, done.error().message});
    return {};
}

bool same_bytes(const base::ReadableFile& file, const std::filesystem::path& other) {
    auto theirs = base::ReadableFile::open(other);
    if (!theirs || theirs->size() != file.size()) return false;
    std::uint64_t at = 0;
    const auto walked = pieces(*theirs, 0, theirs->size(), [&](std::string_view piece) {
        auto own = read(file, at, piece.size());
        at += piece.size();
        return own && *own == piece;
    });
    return walked && *walked;
}

} // namespace zemlar_workload::disk_blocks
