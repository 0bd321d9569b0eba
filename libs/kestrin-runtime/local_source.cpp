/*
 * Turns one folder into at most one list entry, so that a broken kestrin still shows up with its
 * reason. scan_folder settles the folder's identity, reads and parses the manifest, then asks the
 * manifest's own rules and last the module test for a problem. Whichever step fails first supplies
 * the entry's single problem sentence.
 */
#include "kestrin-runtime/local_source.hpp"

#include "base/text.hpp"
#include "kestrin-runtime/bundle.hpp"
#include "kestrin-runtime/folder_io.hpp"
#include "kestrin-runtime/text.hpp"

#include <fmt/format.h>

namespace kestrin_runtime {
namespace fs = std::filesystem;

namespace {

std::string folder_name(const fs::path& folder) {
    fs::path last = folder.filename();
    // A path ending in a slash has an empty last component, so "a/name/" takes "name" from its
    // parent; a bare root stays empty.
    if (last.empty() && folder.has_relative_path()) last = folder.parent_path().filename(); // "name/"
    return text::lossy_utf8(last.native());
}

// The module test of the folder list: a yes or no, never a path. Several
// stray modules pass here; the bundle refuses them when the kestrin is opened.
bool has_module(const fs::path& folder, std::string_view slug) {
    if (folder_io::named_module(folder, slug)) return true;
    // A listing that fails counts as no module, the same as an empty one.
    auto found = folder_io::wasm_files(folder, 1);
    return found && !found->empty();
}

} // namespace

void scan_folder(std::set<fs::path>& seen, const fs::path& path, std::vector<LocalKestrin>& out) {
    std::error_code ec;
    fs::path folder = fs::canonical(path, ec);
    if (ec) folder = path;
    // Tested before the insert, so a folder turned away by a full list is not marked as seen.
    if (out.size() >= kMaxLocalKestrins) return;
    if (!seen.insert(folder).second) return;

    const std::string name = folder_name(folder);
    auto broken = [&](std::string problem) {
        out.push_back(LocalKestrin{.folder = folder,
                                   .slug = name,
                                   .title = name,
                                   .version = {},
                                   .description = {},
                                   .problem = std::move(problem)});
    };

    auto bytes = folder_io::read_at_most(folder / "kestrin.json", kMaxManifestBytes);
    if (!bytes) {
        if (bytes.error().fault == folder_io::ReadFault::TooBig)
            return broken("kestrin.json is too big to be a kestrin's");
        return broken("kestrin.json can't be read");
    }
    auto manifest = Manifest::from_json(*bytes);
    if (!manifest) return broken(fmt::format("kestrin.json isn't a valid manifest: {}", manifest.error().message));

    LocalKestrin entry{
        .folder = folder,
        .slug = manifest->slug.empty() ? name : manifest->slug,
        .title = base::trim(manifest->title).empty() ? name : manifest->title,
        .version = manifest->version,
        .description = {},
        .problem = {},
    };
    // A blank description stays unset; any other is kept untrimmed.
    if (manifest->description && !base::trim(*manifest->description).empty()) entry.description = manifest->description;

    // The module is looked for only once the rules pass, so a manifest problem hides a missing
    // module.
    if (auto problems = manifest->validate(); !problems.empty())
        entry.problem = fmt::format("kestrin.json has problems: {}", join_problems(problems));
    else if (!has_module(folder, manifest->slug))
        entry.problem = fmt::format("no module built yet ({}.wasm)", manifest->slug);
    out.push_back(std::move(entry));
}

} // namespace kestrin_runtime
