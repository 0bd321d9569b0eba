/*
 * Decides which files make up a watched key's build and stamps each with its size and modification
 * time. Modules are sorted within their folder, so two fingerprints of unchanged files list them
 * in the same order and can be compared as plain vectors.
 */
#include "kestrin/source/build_files.hpp"

#include "kestrin-runtime/folder_io.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <system_error>

namespace tallowin::kestrin::source {

namespace fs = std::filesystem;
namespace folder_io = kestrin_runtime::folder_io;

namespace {

bool is_name(const fs::path& last) { return !last.empty() && last != "." && last != ".."; }

// The first modules by path directly in the folder, files or not; a folder
// that cannot be listed has none.
std::vector<fs::path> first_modules(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (is_module_name(it->path())) found.push_back(it->path());
    // Directory order is unspecified, so sorting has to come before the cut; otherwise a different
    // sixteen could be kept on each call.
    std::ranges::sort(found);
    if (found.size() > kModulesPerFolder) found.resize(kModulesPerFolder);
    return found;
}

} // namespace

std::optional<fs::path> parent_of(const fs::path& path) {
    // A path ending in a separator, such as "/a/b/", has an empty last component and gives none
    // too. A bare "a" gives an empty parent.
    if (!path.has_filename()) return std::nullopt;
    return path.parent_path();
}

bool is_manifest_name(const fs::path& path) { return path.filename() == "kestrin.json"; }

bool is_module_name(const fs::path& path) {
    const fs::path last = path.filename();
    if (!is_name(last)) return false;
    const std::string& name = last.native();
    return base::valid_utf8(name) && folder_io::has_wasm_extension(name);
}

std::vector<fs::path> build_files(const WatchKey& key) {
    std::vector<fs::path> candidates{key.folder / "kestrin.json"};
    for (auto& module : first_modules(key.folder)) candidates.push_back(std::move(module));
    for (auto& module : first_modules(key.folder / "dist")) candidates.push_back(std::move(module));
    if (key.module) candidates.push_back(*key.module);
    std::vector<fs::path> files;
    for (auto& path : candidates) {
        // This test comes after the cut, so a folder named a.wasm still uses up one of the sixteen
        // places.
        if (!folder_io::regular_file_at(path)) continue;
        if (!files.empty() && files.back() == path) continue;
        files.push_back(std::move(path));
    }
    return files;
}

Fingerprint fingerprint(const WatchKey& key) {
    Fingerprint stamps;
    for (auto& path : build_files(key)) {
        FileStamp stamp{.path = std::move(path), .size = 0, .modified = std::nullopt};
        // A file whose metadata can't be read stays in the list without a time, so it differs from
        // its earlier readable stamp.
        if (auto st = folder_io::metadata(stamp.path)) {
            stamp.size = static_cast<std::uintmax_t>(st->st_size);
            stamp.modified = std::pair<std::int64_t, long>{st->st_mtim.tv_sec, st->st_mtim.tv_nsec};
        }
        stamps.push_back(std::move(stamp));
    }
    return stamps;
}

} // namespace tallowin::kestrin::source
