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

// The sound blocks from `at` to the end of the file, or none when something
// else comes before the end: only a torn append or zeros may close them.
std::optional<std::uint64_t> sound_chain(const base::ReadableFile& file, std::uint64_t at, std::uint64_t quota,
                                         std::uint64_t longest_body) {
    std::uint64_t count = 0;
    const auto closed = [&](std::expected<bool, std::string> end) -> std::optional<std::uint64_t> {
        if (end && *end) return count;
        return std::nullopt;
    };
    while (at < file.size()) {
        if (file.size() - at < kHead) return closed(zeros_from(file, at));
        const auto head = read(file, at, kHead);
        if (!head) return std::nullopt;
        const std::uint64_t length = le(*head, 0, 8);
        if (length > longest_body) return std::nullopt;
        if (length > file.size() - at - kHead) {
            if (const auto zeros = zeros_from(file, at); zeros && *zeros) return count;
            return closed(torn_append(file, at, length, quota));
        }
        const auto* digest = reinterpret_cast<const std::uint8_t*>(head->data() + 8);
        const auto sound = digest_matches(file, at + kHead, length, digest);
        if (!sound) return std::nullopt;
        if (!*sound) return closed(zeros_from(file, at));
        at += kHead + length;
        ++count;
    }
    return count;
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

std::optional<std::uint64_t> blocks_lost(const base::ReadableFile& file, std::uint64_t at, std::uint64_t quota,
                                         std::uint64_t longest_body) {
    if (file.size() - at < kHead) return std::nullopt;
    const auto head = read(file, at, kHead);
    if (!head) return std::nullopt;
    // Damage in the body or the digest: the blocks after it are where its length says.
    if (const std::uint64_t length = le(*head, 0, 8); length <= file.size() - at - kHead)
        if (const auto after = sound_chain(file, at + kHead + length, quota, longest_body)) return 1 + *after;
    // Damage in the length: the next block is found where a sound chain starts.
    const std::uint64_t searched = std::min(file.size() - at, kSearched);
    const auto rest = read(file, at, searched);
    if (!rest) return std::nullopt;
    std::uint64_t hashed = 0;
    for (std::uint64_t p = 1; p + kHead <= searched; ++p) {
        const std::uint64_t length = le(*rest, p, 8);
        if (length > file.size() - at - p - kHead || length > longest_body) continue;
        // An append holds a record at least, so its body starts with one's
        // kind: the runs of zeros a disk of programs holds are passed over
        // without a hash each.
        if (length < kLeastRecord) continue;
        if (const auto body = p + kHead; body < searched && (*rest)[body] != 1 && (*rest)[body] != 2) continue;
        hashed += kHead + length;
        if (hashed > 4 * searched) return std::nullopt;
        const auto sound = digest_matches(file, at + p + kHead, length,
                                          reinterpret_cast<const std::uint8_t*>(rest->data() + p + 8));
        if (!sound || !*sound) continue;
        if (const auto after = sound_chain(file, at + p, quota, longest_body)) return 1 + *after;
    }
    // Nothing sound after it: the damaged block was the last one that held anything.
    if (searched == file.size() - at) return 1;
    return std::nullopt;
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
