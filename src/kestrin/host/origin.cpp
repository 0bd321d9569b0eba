/*
 * Works out where kestrin folders live and, from a folder's position under the root, where a
 * kestrin came from. The decision compares the folder's parent with two base folders, first as
 * text and then through the base's real path, which a small locked cache remembers.
 */
#include "kestrin/host/origin.hpp"

#include "paths.hpp"

#include <system_error>

namespace tallowin::kestrin {

namespace fs = std::filesystem;

fs::path root_dir_for(const std::optional<fs::path>& data_dir) {
    // The fallback is relative, so it depends on the working directory.
    return data_dir ? *data_dir / "kestrins" : fs::path("./tallowin-kestrins");
}

fs::path root_dir() { return root_dir_for(paths::data_dir()); }

std::string_view origin_sentence(KestrinOrigin origin) {
    switch (origin) {
    case KestrinOrigin::Meridel: return "installed from your Meridel";
    case KestrinOrigin::Public: return "installed from the public kestrins";
    case KestrinOrigin::BuiltIn: return "included with tallowin";
    // Local shares the final return, which also answers for a value outside the enum.
    case KestrinOrigin::Local: break;
    }
    return "from a folder on this computer";
}

bool same_path(const fs::path& a, const fs::path& b) {
    auto ai = a.begin();
    auto bi = b.begin();
    const auto skip_empty = [](fs::path::iterator& it, const fs::path& p) {
        while (it != p.end() && it->empty()) ++it;
    };
    for (;;) {
        skip_empty(ai, a);
        skip_empty(bi, b);
        // Equal only if both run out together: "a//b/" matches "a/b", but "a/b" does not match
        // "a/b/c". Nothing is resolved, so "a/./b" differs from "a/b".
        if (ai == a.end() || bi == b.end()) return ai == a.end() && bi == b.end();
        if (ai->native() != bi->native()) return false;
        ++ai;
        ++bi;
    }
}

namespace {

// The parent of a path whose last component is a name, "." or "..".
std::optional<fs::path> parent_of(const fs::path& folder) {
    // A trailing separator leaves an empty last component, and the parent of "x/y/" would be
    // "x/y". Trimming first gives "x".
    fs::path trimmed = folder;
    while (!trimmed.empty() && trimmed.has_relative_path() && trimmed.filename().empty())
        trimmed = trimmed.parent_path();
    if (!trimmed.has_relative_path() || trimmed.filename().empty()) return std::nullopt;
    return trimmed.parent_path();
}

} // namespace

// Only `base` is resolved, never `folder`: a folder written through some other link does not count
// as inside.
bool RealPathCache::sits_directly_in(const fs::path& folder, const fs::path& base) {
    const auto parent = parent_of(folder);
    if (!parent) return false;
    if (same_path(*parent, base)) return true;
    const auto real = real_path(base);
    return real && same_path(*parent, *real);
}

std::size_t RealPathCache::size() const {
    std::lock_guard lock(m_lock);
    return m_pairs.size();
}

std::optional<fs::path> RealPathCache::real_path(const fs::path& base) {
    std::lock_guard lock(m_lock);
    for (const auto& [known, real] : m_pairs)
        if (same_path(known, base)) return real;
    // A base that can't be resolved is not remembered, so it is asked for again and found once it
    // exists.
    std::error_code ec;
    fs::path real = fs::canonical(base, ec);
    if (ec) return std::nullopt;
    // At 16 pairs the whole cache is dropped and refilled on demand, which bounds it without
    // tracking use.
    if (m_pairs.size() >= kCapacity) m_pairs.clear();
    m_pairs.emplace_back(base, real);
    return real;
}

KestrinOrigin origin_of(RealPathCache& cache, const fs::path& root, const fs::path& folder) {
    if (cache.sits_directly_in(folder, root / "bundled")) return KestrinOrigin::BuiltIn;
    if (!cache.sits_directly_in(folder, root / "installed")) return KestrinOrigin::Local;
    // Without this trimming "installed/public-x/" would have an empty name and be taken for
    // Meridel.
    fs::path name = folder;
    while (!name.empty() && name.has_relative_path() && name.filename().empty()) name = name.parent_path();
    const std::string last = name.filename().string();
    return last.starts_with("public-") ? KestrinOrigin::Public : KestrinOrigin::Meridel;
}

} // namespace tallowin::kestrin
