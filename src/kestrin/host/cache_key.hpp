#pragma once
// The key that seals compiled kestrin modules on disk: 32 raw bytes in
// cache.key, made afresh when the file is missing or of another length.

#include <filesystem>
#include <string>

namespace tallowin::kestrin {

inline constexpr std::size_t kCacheKeyBytes = 32;

struct CacheKey {
    std::string bytes; // always 32
    bool kept = false; // on disk for the next run
};

// Reads <root>/cache.key, or makes and writes a new key (0600, in a 0700
// folder). A key that cannot be written is logged and used for this run only.
[[nodiscard]] CacheKey prepare_cache_key(const std::filesystem::path& root);

} // namespace tallowin::kestrin
