#include "zemlar-workload/disk_blocks.hpp"

#include "base/disk_file.hpp"
#include "base/sha256.hpp"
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
// the file's size when its last byte is not zero; none when `late` said stop.
template <class Late>
std::optional<std::uint64_t> zeros_start(const base::ReadableFile& file, std::uint64_t from, Late&& late) {
    std::uint64_t end = file.size();
    while (end > from) {
        if (late()) return std::nullopt;
        const std::uint64_t n = std::min(end - from, kPiece);
        const auto bytes = read(file, end - n, n);
        if (!bytes) return file.size();
        const auto last = bytes->find_last_not_of('\0');
        if (last != std::string::npos) return end - n + last + 1;
        end -= n;
    }
    return from;
}

// The bytes a count holds in memory at once, for each of its readers.
constexpr std::uint64_t kWindow = std::uint64_t(4) << 20;
// Offsets searched between two looks at the clock.
constexpr std::uint64_t kClockEvery = std::uint64_t(1) << 14;

// A stretch of the file held in memory, moved forward as it is read, so that
// the many small reads of a count are one read of the file each few megabytes.
class Window {
  public:
    explicit Window(const base::ReadableFile& file) : file_(file) {}

    // The `length` bytes at `at`, at most kWindow; none when the file does not hold them or would not read.
    std::optional<std::string_view> at(std::uint64_t at, std::uint64_t length) {
        if (at >= from_ && at - from_ <= bytes_.size() && length <= bytes_.size() - (at - from_))
            return std::string_view(bytes_).substr(at - from_, length);
        const std::uint64_t size = file_.size();
        if (length > kWindow || at > size || size - at < length) return std::nullopt;
        bytes_.resize(std::min(kWindow, size - at));
        if (auto done = file_.read_at(at, {reinterpret_cast<std::uint8_t*>(bytes_.data()), bytes_.size()}); !done) {
            bytes_.clear();
            return std::nullopt;
        }
        from_ = at;
        return std::string_view(bytes_).substr(0, length);
    }

  private:
    const base::ReadableFile& file_;
    std::string bytes_;
    std::uint64_t from_ = 0;
};

// What a count spends: heads hashed and their bytes, held to a few times the
// bytes searched, and time; a stop asked from outside ends it as well. Once
// spent it stays spent, and the count says "at least".
class Spend {
  public:
    Spend(const CountLimits& limits, std::uint64_t bytes)
        : bytes_(bytes), candidates_(limits.candidates),
          deadline_(std::chrono::steady_clock::now() + limits.time), stop_(limits.stop) {}

    // Takes one head whose body of `length` bytes is to be checked; false once spent.
    bool take(std::uint64_t length) {
        if (late() || candidates_ == 0 || length > bytes_) spent_ = true;
        if (spent_) return false;
        --candidates_;
        bytes_ -= length;
        return true;
    }
    bool late() {
        if (!spent_ && (stop_.stop_requested() || std::chrono::steady_clock::now() >= deadline_)) spent_ = true;
        return spent_;
    }

  private:
    std::uint64_t bytes_;
    std::uint64_t candidates_;
    std::chrono::steady_clock::time_point deadline_;
    std::stop_token stop_;
    bool spent_ = false;
};

// Whether `body` is records a writer makes, end to end, as far as their lengths tell.
bool records_fit(std::string_view body) {
    std::size_t at = 0;
    while (at < body.size()) {
        if (body.size() - at < kLeastRecord) return false;
        const auto op = static_cast<std::uint8_t>(body[at]);
        if (op != 1 && op != 2) return false;
        const std::uint64_t key = le(body, at + 1, 4);
        at += kLeastRecord;
        if (key > body.size() - at) return false;
        at += key;
        if (op == 2) continue;
        if (body.size() - at < 4) return false;
        const std::uint64_t value = le(body, at, 4);
        at += 4;
        if (value > body.size() - at) return false;
        at += value;
    }
    return true;
}

// Whether the `length` bytes at `at` hash to `digest`: `held` when they are in
// memory, else read a piece at a time; none when time ran out on the way.
std::optional<bool> hashes_to(const base::ReadableFile& file, Spend& spend, std::optional<std::string_view> held,
                              std::uint64_t at, std::uint64_t length, std::string_view digest) {
    // Held bytes are hashed in one call, which sets up no hasher of its own:
    // a count may hash a great many short bodies.
    if (held) {
        const auto got = base::sha256(*held);
        return std::memcmp(got.data(), digest.data(), got.size()) == 0;
    }
    vortel_kernel::programs::Sha256 hasher;
    std::string piece;
    for (std::uint64_t done = 0; done < length;) {
        if (spend.late()) return std::nullopt;
        piece.resize(std::min(length - done, kPiece));
        if (auto read = file.read_at(at + done, {reinterpret_cast<std::uint8_t*>(piece.data()), piece.size()}); !read)
            return false;
        hasher.update(std::string_view(piece));
        done += piece.size();
    }
    const auto got = hasher.finish();
    return std::memcmp(got.data(), digest.data(), got.size()) == 0;
}

// The sound blocks after damage, found by one walk forward: each offset is
// looked at once however many damaged blocks the count steps over, read out
// of a window of the file, and what the heads found cost is taken from the
// count's spend. Past it the search says it stopped.
class SoundSearch {
  public:
    SoundSearch(const base::ReadableFile& file, std::uint64_t longest_body, Spend& spend)
        : file_(file), longest_body_(longest_body), spend_(spend), scan_(file), bodies_(file) {}

    // Where the next sound block from `from` on starts (asked with `from`
    // never going back): none to the end of the file, an error when the
    // search had to stop short.
    std::expected<std::optional<std::uint64_t>, std::monostate> next(std::uint64_t from) {
        if (found_ && *found_ >= from) return found_;
        const std::uint64_t size = file_.size();
        for (std::uint64_t p = std::max(from, reach_);;) {
            if (p > size || size - p < kLeastBlock) {
                reach_ = size;
                return std::nullopt;
            }
            // A window's offsets, and the head that may start at its last one.
            const std::uint64_t looked = std::min(size - p - kLeastBlock + 1, kWindow - kLeastBlock + 1);
            const auto view = scan_.at(p, looked + kLeastBlock - 1);
            if (!view) return std::unexpected(std::monostate{});
            for (std::uint64_t i = 0; i < looked; ++i) {
                if (i % kClockEvery == 0 && spend_.late()) return std::unexpected(std::monostate{});
                const auto op = static_cast<std::uint8_t>((*view)[i + kHead]);
                if (op != 1 && op != 2) continue;
                if (!could_begin_block(view->substr(i, kLeastBlock), longest_body_)) continue;
                const std::uint64_t length = le(*view, i, 8);
                if (length > size - p - i - kHead) continue;
                if (!spend_.take(length)) return std::unexpected(std::monostate{});
                std::optional<std::string_view> body;
                if (length <= view->size() - i - kHead)
                    body = view->substr(i + kHead, length);
                else if (length <= kWindow)
                    body = bodies_.at(p + i + kHead, length);
                if (body && !records_fit(*body)) continue;
                const auto sound = hashes_to(file_, spend_, body, p + i + kHead, length, view->substr(i + 8, 32));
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
    Spend& spend_;
    Window scan_;
    Window bodies_;                        // of heads whose body runs past the scan's window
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
    // A body of one piece is hashed in one call, which sets up no hasher of its own.
    if (length <= kPiece) {
        const auto body = read(file, at, length);
        if (!body) return std::unexpected(body.error());
        const auto got = base::sha256(*body);
        return std::memcmp(got.data(), digest, got.size()) == 0;
    }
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

Lost changes_lost(const base::ReadableFile& file, std::uint64_t at, std::uint64_t quota, std::uint64_t longest_body,
                  const CountLimits& limits) {
    Lost lost;
    const std::uint64_t size = file.size();
    if (at >= size) return lost;
    Spend spend(limits, 3 * (size - at) + kPiece);
    // Past the limits: the save at hand is gone too, and how many followed it is not known.
    const auto gone = [&] {
        ++lost.changes;
        lost.at_least = true;
        return lost;
    };
    // Zeros are space the file system gave saves whose bytes never reached
    // it: where they reach the end, at least one save is gone.
    const auto zeros = zeros_start(file, at, [&] { return spend.late(); });
    if (!zeros) return gone();
    SoundSearch search(file, longest_body, spend);
    Window walk(file);
    // Whether the block whose head is at `pos` hashes to its digest over `length` bytes; none once spent.
    const auto covers = [&](std::uint64_t pos, std::string_view digest, std::uint64_t length) -> std::optional<bool> {
        if (!spend.take(length)) return std::nullopt;
        const auto held = length <= kWindow ? walk.at(pos + kHead, length) : std::nullopt;
        return hashes_to(file, spend, held, pos + kHead, length, digest);
    };
    for (std::uint64_t pos = at; pos < size;) {
        if (pos >= *zeros) return gone();
        const auto head_bytes = walk.at(pos, kHead);
        const std::string head = head_bytes ? std::string(*head_bytes) : std::string();
        const std::uint64_t length = head.empty() ? 0 : le(head, 0, 8);
        const std::string_view digest = head.empty() ? std::string_view() : std::string_view(head).substr(8, 32);
        const bool plausible = !head.empty() && length >= kLeastRecord && length <= longest_body;
        const bool fits = plausible && length <= size - pos - kHead;
        if (fits) {
            const auto sound = covers(pos, digest, length);
            if (!sound) return gone();
            if (*sound) {
                ++lost.changes;
                pos += kHead + length;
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
                const auto torn = torn_append(file, pos, length, quota);
                if (torn && *torn) return gone();
            }
        }
        // Its length damaged: one save when its digest covers what lies before the next.
        if (!head.empty() && end - pos >= kHead && !(fits && end - pos - kHead == length)) {
            const auto whole = covers(pos, digest, end - pos - kHead);
            if (!whole) return gone();
            if (*whole) {
                ++lost.changes;
                pos = end;
                continue;
            }
        }
        // Its length runs past a sound block, which is part of the save (a
        // value that holds a disk file holds blocks) or a save it swallowed
        // (a length damaged too), which no byte tells apart: one save or
        // more, and the count goes on where its length ends.
        if (fits && pos + kHead + length > end) {
            ++lost.changes;
            lost.at_least = true;
            pos += kHead + length;
            continue;
        }
        // Its body damaged: one save, exactly so only where its length ends
        // at the next sound save or at the file's end. A length that lands
        // anywhere else, on bytes that merely look like a head or past a
        // sound save, tells nothing: the stretch held one save or more.
        ++lost.changes;
        if (!(fits && pos + kHead + length == end)) lost.at_least = true;
        pos = end;
    }
    return lost;
}

bool nothing_after(const base::ReadableFile& file, std::uint64_t at) {
    if (at >= file.size() || file.size() - at < kHead) return true;
    const auto end = zeros_start(file, at, [] { return false; });
    if (!end || *end - at > 2) return false;
    const auto line = read(file, at, *end - at);
    return line && (line->empty() || *line == "\n" || *line == "\r\n");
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

namespace {
bool holds_from_start(const base::ReadableFile& file, const base::ReadableFile& theirs) {
    std::uint64_t at = 0;
    const auto walked = pieces(theirs, 0, theirs.size(), [&](std::string_view piece) {
        auto own = read(file, at, piece.size());
        at += piece.size();
        return own && *own == piece;
    });
    return walked && *walked;
}
} // namespace

bool same_bytes(const base::ReadableFile& file, const std::filesystem::path& other) {
    auto theirs = base::ReadableFile::open(other);
    return theirs && theirs->size() == file.size() && holds_from_start(file, *theirs);
}

bool begins(const base::ReadableFile& file, const std::filesystem::path& other) {
    auto theirs = base::ReadableFile::open(other);
    return theirs && theirs->size() < file.size() && holds_from_start(file, *theirs);
}

} // namespace zemlar_workload::disk_blocks
