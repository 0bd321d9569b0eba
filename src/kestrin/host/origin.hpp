#pragma once
// Where kestrins live on disk, and where a kestrin's folder came from.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tallowin::kestrin {

// The kestrins folder: `kestrins` in the data folder, else "./tallowin-kestrins".
[[nodiscard]] std::filesystem::path root_dir_for(const std::optional<std::filesystem::path>& data_dir);
// The same for this process's data folder; creates nothing.
[[nodiscard]] std::filesystem::path root_dir();

enum class KestrinOrigin : std::uint8_t { Meridel = 0, Public = 1, Local = 2, BuiltIn = 3 };

// The sentence that tells the user where a kestrin came from.
[[nodiscard]] std::string_view origin_sentence(KestrinOrigin origin);

// Equal component by component: doubled and trailing separators do not count.
[[nodiscard]] bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The real paths of base folders, asked of the system once each. Any thread
// may use one; the lock is held while the cache is searched and filled.
class RealPathCache {
public:
    static constexpr std::size_t kCapacity = 16;
    // `folder`'s parent is `base`, as written or through `base`'s real path.
    [[nodiscard]] bool sits_directly_in(const std::filesystem::path& folder, const std::filesystem::path& base);
    [[nodiscard]] std::size_t size() const;

private:
    [[nodiscard]] std::optional<std::filesystem::path> real_path(const std::filesystem::path& base);
    mutable std::mutex m_lock;
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> m_pairs;
};

// Built-in under <root>/bundled, Public or Meridel directly under
// <root>/installed (by the "public-" prefix of its name), Local anywhere else.
[[nodiscard]] KestrinOrigin origin_of(RealPathCache& cache, const std::filesystem::path& root,
                                      const std::filesystem::path& folder);

} // namespace tallowin::kestrin
