#include "zemlar-workload/disk_blocks.hpp"

#include "base/disk_file.hpp"
#include "base/text.hpp"
#include "vortel-kernel/programs/text.hpp"

#include <algorithm>
#include <cstring>

namespace zemlar_workload::disk_blocks {
namespace {

constexpr std::uint64_t kPiece = std::uint64_t(1) << 20;
// A deletion's kind and key length: no record is shorter.
constexpr std::uint64_t kLeastRecord = 5;
// The bytes a block's head and its first record's kind and key length take.
constexpr std::uint64_t kLeastBlock = kHead + kLeastRecord;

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

// Whether the `kLeastBlock` bytes at `bytes` could begin a block a writer
// makes: a length from a record's to the longest body, a record's kind and a
// key that fits in the length.
bool could_begin_block(std::string_view bytes, std::uint64_t longest_body) {
    const auto op = static_cast<std::uint8_t>(bytes[kHead]);
    if (op != 1 && op != 2) return false;
    const std::uint64_t length = le(bytes, 0, 8);
    return length >= kLeastRecord && length <= longest_body && le(bytes, kHead + 1, 4) <= length - kLeastRecord;
}

// The first offset from `from` on after which the file holds only zeros:
// the file's size when its last byte is not zero.
std::uint64_t zeros_start(const base::ReadableFile& file, std::uint64_t from) {
    std::uint64_t end = file.size();
    while (end > from) {
        const std::uint64_t n = std::min(end - from, kPiece);
        const auto bytes = read(file, end - n, n);
        if (!bytes) return file.size();
        const auto last = bytes->find_last_not_of('\0');
        if (last != std::string::npos) return end - n + last + 1;
        end -= n;
    }
    return from;
}

// The sound blocks after damage, found by one walk forward: each offset is
// looked at once however many damaged blocks the count steps over, and the
// bytes hashed, for blocks that prove sound or not, are held to a budget of a
// few times the bytes searched. Past the budget the search says it stopped.
class SoundSearch {
  public:
    SoundSearch(const base::ReadableFile& file, std::uint64_t longest_body, std::uint64_t budget)
        : file_(file), longest_body_(longest_body), budget_(budget) {}

    // Whether the `length` bytes at `at` hash to `digest`; none once the budget is spent.
    std::optional<bool> hashes_to(std::uint64_t at, std::uint64_t length, const std::string& digest) {
        if (spent_ || length > budget_) {
            spent_ = true;
            return std::nullopt;
        }
        budget_ -= length;
        const auto sound = digest_matches(file_, at, length, reinterpret_cast<const std::uint8_t*>(digest.data()));
        return sound && *sound;
    }

    // Where the next sound block from `from` on starts (asked with `from`
    // never going back): none to the end of the file, an error when the
    // search had to stop short.
    std::expected<std::optional<std::uint64_t>, std::monostate> next(std::uint64_t from) {
        if (found_ && *found_ >= from) return found_;
        const std::uint64_t size = file_.size();
        for (std::uint64_t p = std::max(from, reach_);;) {
            if (spent_) return std::unexpected(std::monostate{});
            if (p > size || size - p < kLeastBlock) {
                reach_ = size;
                return std::nullopt;
            }
            // A piece and the head that may start at its last offset.
            const std::uint64_t looked = std::min(size - p - kLeastBlock + 1, kPiece);
            const auto bytes = read(file_, p, looked + kLeastBlock - 1);
            if (!bytes) {
                spent_ = true;
                return std::unexpected(std::monostate{});
            }
            const std::string_view view(*bytes);
            for (std::uint64_t i = 0; i < looked; ++i) {
                if (!could_begin_block(view.substr(i, kLeastBlock), longest_body_)) continue;
                const std::uint64_t length = le(view, i, 8);
                if (length > size - p - i - kHead) continue;
                const auto sound = hashes_to(p + i + kHead, length, std::string(view.substr(i + 8, 32)));
                if (!sound) return std::unexpected(std::monostate{});
                if (*sound) {
                    reach_ = p + i + 1;
                    found_ = p + i;
                    return found_;
                }
            }
            p += looked;
            reach_ = p;
        }
    }

  private:
    const base::ReadableFile& file_;
    std::uint64_t longest_body_;
    std::uint64_t budget_;
    bool spent_ = false;
    std::uint64_t reach_ = 0;              // every offset below was looked at
    std::optional<std::uint64_t> found_;   // the last sound block found
};

// Whether the bytes from `at` to the end begin no record a writer makes:
// bytes left after a disk's end rather than a save that was damaged. Of
// fewer than a block head's, what there is of a length tells.
bool no_record_at(const base::ReadableFile& file, std::uint64_t at, std::uint64_t longest_body) {
    const std::uint64_t left = file.size() - at;
    if (left < kLeastBlock) {
        const auto bytes = read(file, at, left);
        if (!bytes) return false;
        const std::uint64_t length = le(*bytes, 0, std::min<std::uint64_t>(left, 8));
        if (length > longest_body || (left >= 8 && length < kLeastRecord)) return true;
        return left > kHead && (*bytes)[kHead] != 1 && (*bytes)[kHead] != 2;
    }
    // A record's start with its length damaged, or with the rest of the file cut off, is a save.
    const auto start = read(file, at, kLeastBlock);
    if (!start) return false;
    const auto op = static_cast<std::uint8_t>((*start)[kHead]);
    if (op != 1 && op != 2) return true;
    return !could_begin_block(*start, longest_body) && le(*start, kHead + 1, 4) > left - kLeastBlock;
}

} // namespace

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
    if (at >= size) return lost;
    // Zeros are space the file system gave saves whose bytes never reached
    // it: where they reach the end, at least one save is gone.
    const std::uint64_t zeros = zeros_start(file, at);
    SoundSearch search(file, longest_body, 3 * (size - at) + kPiece);
    const auto gone = [&] {
        ++lost.changes;
        lost.at_least = true;
        return lost;
    };
    // Whether a block may end at `end`: the file ends or another block begins there.
    const auto ends_well = [&](std::uint64_t end) {
        if (end == size) return true;
        if (size - end < kLeastBlock) return false;
        const auto bytes = read(file, end, kLeastBlock);
        return bytes && could_begin_block(*bytes, longest_body);
    };
    for (std::uint64_t pos = at; pos < size;) {
        if (pos >= zeros) return gone();
        const auto head = head_at(file, pos);
        const bool plausible = head && head->length >= kLeastRecord && head->length <= longest_body;
        const bool fits = plausible && head->length <= size - pos - kHead;
        if (fits) {
            const auto sound = search.hashes_to(pos + kHead, head->length, head->digest);
            if (!sound) return gone();
            if (*sound) {
                ++lost.changes;
                pos += kHead + head->length;
                continue;
            }
            // Its body damaged and its length whole: another block, or the end, follows it.
            if (ends_well(pos + kHead + head->length)) {
                ++lost.changes;
                pos += kHead + head->length;
                continue;
            }
        }
        const auto next = search.next(pos + 1);
        if (!next) return gone();
        const std::uint64_t end = next->value_or(size);
        if (!*next) {
            if (pos == at && !fits && no_record_at(file, pos, longest_body))
                return Lost{.changes = 0, .at_least = false, .stray = size - at};
            // The file ends inside this save: cut, by a stop while it was
            // written or by losing its end, which no byte tells apart.
            if (plausible && !fits) {
                const auto torn = torn_append(file, pos, head->length, quota);
                if (torn && *torn) return gone();
            }
        }
        // Its length damaged: one save when its digest covers what lies before the next.
        if (head && end - pos >= kHead) {
            const auto covers = search.hashes_to(pos + kHead, end - pos - kHead, head->digest);
            if (!covers) return gone();
            if (*covers) {
                ++lost.changes;
                pos = end;
                continue;
            }
        }
        // Its body damaged: its length ends where the next save or the file begins, or before.
        if (fits && pos + kHead + head->length <= end) {
            ++lost.changes;
            pos += kHead + head->length;
            continue;
        }
        // Its head gone too: one save or more, which no length tells.
        ++lost.changes;
        lost.at_least = true;
        pos = end;
    }
    return lost;
}

std::expected<void, CopyFailure> copy_to_new(const base::ReadableFile& file, const std::filesystem::path& copy) {
    std::optional<CopyFailure> failed;
    {
        auto out = base::DiskFile::create_new(copy);
        if (!out) return std::unexpected(CopyFailure{CopyFailure::Step::create, out.error().message});
        // Pieces of zeros are left as holes, as the file system left them in the disk file.
        std::uint64_t at = 0;
        const auto walked = pieces(file, 0, file.size(), [&](std::string_view piece) {
            const bool hole = piece.find_first_not_of('\0') == std::string_view::npos;
            at += piece.size();
            if (hole) return true;
            auto done = out->seek(at - piece.size());
            if (done) done = out->write_all({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
            if (!done) failed = CopyFailure{CopyFailure::Step::write, done.error().message};
            return done.has_value();
        });
        if (!walked) failed = CopyFailure{CopyFailure::Step::read, walked.error()};
        if (!failed)
            if (auto done = out->truncate(file.size()); !done)
                failed = CopyFailure{CopyFailure::Step::write, done.error().message};
        if (!failed)
            if (auto done = out->sync(); !done) failed = CopyFailure{CopyFailure::Step::sync, done.error().message};
    }
    if (!failed) return {};
    // A part of a copy would pass for one kept.
    std::error_code ec;
    std::filesystem::remove(copy, ec);
    return std::unexpected(std::move(*failed));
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
