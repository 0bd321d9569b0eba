/*
 * Keeps a 32-byte key in one file under the kestrins folder. A stored key of the right length is
 * returned at once; otherwise new bytes are drawn, written out and returned, with a flag that
 * tells whether the next run will find them.
 */
#include "kestrin/host/cache_key.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/random.hpp"

#include <random>
#include <span>

namespace tallowin::kestrin {

namespace {

base::Result<void> keep(const std::filesystem::path& path, const std::string& key) {
    TALLOWIN_TRY(base::create_private_folder(path.parent_path()));
    return base::write_file_atomic(path, key, base::kPrivateFile);
}

} // namespace

CacheKey prepare_cache_key(const std::filesystem::path& root) {
    const auto path = root / "cache.key";
    // The kestrins folder holds the user's grants: others may not enter it.
    (void)base::create_private_folder(root);
    // The limit is 33 so that a file one byte too long can be read and then fail the size test,
    // instead of passing as a key.
    if (auto held = base::read_file(path, kCacheKeyBytes + 1); held && held->size() == kCacheKeyBytes)
        return {.bytes = std::move(*held), .kept = true};
    CacheKey key{.bytes = std::string(kCacheKeyBytes, '\0'), .kept = false};
    // The bytes are drawn straight into the string, which must already have its full length of 32.
    auto drawn = platform::random_bytes(std::as_writable_bytes(std::span(key.bytes)));
    if (!drawn) {
        // Never seen on Linux; the start goes on with the library's source.
        std::random_device device;
        for (char& c : key.bytes) c = static_cast<char>(device());
    }
    if (auto kept = keep(path, key.bytes); !kept)
        base::log::warn("tallowin::kestrin::host",
                        "kestrin: couldn't keep the cache key at {} ({}); compiled modules are sealed for this run only",
                        path.string(), kept.error().message);
    else
        key.kept = true;
    return key;
}

} // namespace tallowin::kestrin
