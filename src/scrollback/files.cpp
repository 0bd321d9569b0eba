/*
 * Keeps each tab's text as a compressed file named after its key, and cleans the shared folder
 * without removing what other running instances still use. Reading goes from key to path, through
 * a size-capped read, to a size-capped decompression; writing compresses in memory and replaces
 * the file in one step. Owner publishes this instance's keys under a held lock, and prune() reads
 * the locks and lists of the others before it deletes. An instance therefore has to call
 * set_keys() before others can know which files to spare.
 */
#include "scrollback/files.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "scrollback/render.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <zstd.h>

namespace tallowin::scrollback {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kZst = ".zst";
constexpr std::string_view kZstTmp = ".zst.tmp";
constexpr std::string_view kLockEnding = ".lock";
constexpr std::string_view kKeysEnding = ".keys";
constexpr std::string_view kInstancePrefix = "instance-";
// A compressed file of the largest text this program writes is well below this.
constexpr std::uintmax_t kMaxFileBytes = 8u << 20;

// Reads at most `limit` decompressed bytes; none on a decoding error.
std::optional<std::string> decompress(std::string_view compressed, std::size_t limit) {
    // The unique_ptr frees the context on every return path below.
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    // The decoder's window is memory too; this program's own level needs 2 MiB.
    if (!ctx || ZSTD_isError(ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, 24))) return std::nullopt;
    std::string out;
    ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
    std::string chunk(ZSTD_DStreamOutSize(), '\0');
    // The limit bounds memory whatever size the input expands to. Reaching it ends the loop
    // without an error and returns the text so far, so the caller must detect the cut by length.
    while (out.size() < limit) {
        ZSTD_outBuffer ob{chunk.data(), std::min(chunk.size(), limit - out.size()), 0};
        const std::size_t ret = ZSTD_decompressStream(ctx.get(), &ob, &in);
        if (ZSTD_isError(ret)) return std::nullopt;
        out.append(chunk.data(), ob.pos);
        // A zero result with input left over means another frame follows, and the loop goes on to
        // decode it.
        if (ret == 0 && in.pos == in.size) break;  // frame complete
        // All input is consumed and nothing more came out, so another round could not make
        // progress. If output did come, the loop runs again, because the decoder may still hold
        // data that did not fit into the chunk.
        if (ob.pos == 0 && in.pos == in.size) {
            if (ret != 0) return std::nullopt;  // truncated frame
            break;
        }
    }
    return out;
}

// Collects the keys listed by instances whose lock is held, and removes the lock and list of those
// whose lock is not. The transparent comparator lets prune() look up a string_view without
// building a string.
std::set<std::string, std::less<>> other_instances_keys(const fs::path& dir, const Owner* owner) {
    std::set<std::string, std::less<>> keys;
    std::error_code ec;
    std::vector<fs::path> stale;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kInstancePrefix) || !name.ends_with(kLockEnding)) continue;
        const std::string stem = name.substr(0, name.size() - kLockEnding.size());
        // This instance's own keys reach prune() through its keep argument, so its own list is not
        // read here.
        if (owner && stem == owner->stem()) continue;
        const fs::path list = dir / (stem + std::string(kKeysEnding));
        if (!platform::lock_held(entry.path())) {
            stale.push_back(entry.path());
            stale.push_back(list);
            continue;
        }
        if (auto text = base::read_file(list, 1u << 20)) {
            std::string_view rest = *text;
            while (!rest.empty()) {
                const auto nl = rest.find('\n');
                // On the last line without a newline, nl is npos and substr takes all that
                // remains. "a1\nb2" gives a1, then b2.
                const std::string_view key = rest.substr(0, nl);
                if (!key.empty()) keys.emplace(key);
                rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
            }
        }
    }
    // Removal waits until the loop is over, so the folder does not change under the iterator.
    for (const auto& p : stale) fs::remove(p, ec);
    return keys;
}

}  // namespace

// path() builds a file name from the key, so refusing dots and separators keeps that name inside
// the folder.
bool valid_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    return std::ranges::all_of(key, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::optional<fs::path> folder(const std::optional<fs::path>& data_dir) {
    if (!data_dir) return std::nullopt;
    return *data_dir / "scrollback";
}

std::optional<fs::path> path(const std::optional<fs::path>& data_dir, std::string_view key) {
    if (!valid_key(key)) return std::nullopt;
    auto dir = folder(data_dir);
    if (!dir) return std::nullopt;
    return *dir / (std::string(key) + std::string(kZst));
}

std::optional<std::string> load(const std::optional<fs::path>& data_dir, std::string_view key) {
    auto file = path(data_dir, key);
    if (!file) return std::nullopt;
    auto bytes = base::read_file(*file, kMaxFileBytes);
    if (!bytes) {
        // Only the size limit is logged; a missing file is an ordinary case and gives none
        // silently.
        if (bytes.error().code == base::kTooLarge)
            base::log::warn(kLog, "scrollback: {} is larger than anything this app writes; ignored", file->string());
        return std::nullopt;
    }
    // The one extra byte tells a text of exactly kMaxRead, which is accepted, from a longer one,
    // which stops at kMaxRead + 1 and is refused below.
    auto text = decompress(*bytes, kMaxRead + 1);
    if (!text) return std::nullopt;
    if (text->size() > kMaxRead) {
        base::log::warn(kLog, "scrollback: {} is larger than anything this app writes; ignored", file->string());
        return std::nullopt;
    }
    if (text->empty()) return std::nullopt;
    return text;
}

std::vector<std::string> stored_keys(const std::optional<fs::path>& data_dir) {
    std::vector<std::string> keys;
    auto dir = folder(data_dir);
    if (!dir) return keys;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*dir, ec)) {
        const std::string name = entry.path().filename().string();
        // "a1.zst" gives the key a1, while "a1.zst.tmp" fails the ending test. The keys come in
        // directory order, which is unspecified.
        if (name.ends_with(kZst) && valid_key(std::string_view(name).substr(0, name.size() - kZst.size())))
            keys.push_back(name.substr(0, name.size() - kZst.size()));
    }
    return keys;
}

void write_file(const fs::path& file, std::string_view text) {
    const fs::path dir = file.parent_path();
    if (auto made = base::create_private_folder(dir); !made) {
        base::log::warn(kLog, "scrollback: could not create {}: {}", dir.string(), made.error().message);
        return;
    }
    // ZSTD_compressBound gives the worst-case size, so compression cannot fail for lack of room;
    // the resize below drops the unused tail.
    std::string compressed(ZSTD_compressBound(text.size()), '\0');
    const std::size_t n = ZSTD_compress(compressed.data(), compressed.size(), text.data(), text.size(), 3);
    if (ZSTD_isError(n)) {
        base::log::warn(kLog, "scrollback: could not compress {}: {}", file.string(), ZSTD_getErrorName(n));
        return;
    }
    compressed.resize(n);
    // The helper removes its temporary file when any step fails.
    if (auto done = base::write_file_atomic(file, compressed, base::kPrivateFile); !done)
        base::log::warn(kLog, "scrollback: could not write {}: {}", file.string(), done.error().message);
}

// Only builds the name, such as "instance-4242" for process 4242. Nothing is created on disk until
// set_keys() runs.
Owner::Owner(fs::path folder) : folder_(std::move(folder)) {
    stem_ = std::string(kInstancePrefix) + std::to_string(platform::current_pid());
}

void Owner::set_keys(std::span<const std::string> keys) {
    if (auto made = base::create_private_folders(folder_); !made) {
        base::log::debug(kLog, "scrollback: {}", made.error().message);
        return;
    }
    // The lock comes before the list, since other instances look at a list only through its lock
    // file. It is taken once and stays in lock_ for later calls; after a failure lock_ remains
    // empty, so the next call tries again.
    if (!lock_) {
        auto lock = platform::FileLock::acquire(folder_ / (stem_ + std::string(kLockEnding)));
        if (!lock) {
            base::log::debug(kLog, "scrollback: {}", lock.error().message);
            return;
        }
        lock_.emplace(std::move(*lock));
    }
    // One key per line, the format other_instances_keys() splits, so a key must not contain a
    // newline.
    std::string text;
    for (const auto& k : keys) {
        text += k;
        text += '\n';
    }
    (void)base::write_file_atomic(folder_ / (stem_ + std::string(kKeysEnding)), text, base::kPrivateFile);
}

void prune(const fs::path& dir, std::span<const std::string> keep, const Owner* owner) {
    std::error_code ec;
    std::vector<fs::path> entries;
    // The folder is listed before the other instances' keys are read. A file that first appears
    // after this listing is not considered for deletion in this run.
    for (const auto& entry : fs::directory_iterator(dir, ec)) entries.push_back(entry.path());
    if (ec) return;
    const auto others = other_instances_keys(dir, owner);
    // The set holds views into keep, whose strings must stay unchanged until the loop ends.
    const std::set<std::string_view> kept(keep.begin(), keep.end());
    for (const fs::path& p : entries) {
        const std::string name = p.filename().string();
        if (name.size() <= 3 || !base::valid_utf8(name)) continue;
        std::string_view key;
        // A temporary file goes even when its key is in keep; only another instance's list spares
        // it. "a1.zst.tmp" is checked as a1.
        if (name.ends_with(kZstTmp)) {
            key = std::string_view(name).substr(0, name.size() - kZstTmp.size());
        } else if (name.ends_with(kZst)) {
            key = std::string_view(name).substr(0, name.size() - kZst.size());
            if (kept.contains(key)) continue;
        } else {
            continue;
        }
        // Another running instance may own it (or be writing it right now).
        if (others.contains(key)) continue;
        // The result is ignored, so one file that cannot be deleted does not stop the rest.
        std::error_code remove_ec;
        fs::remove(p, remove_ec);
    }
}

}  // namespace tallowin::scrollback
