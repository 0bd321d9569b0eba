/*
 * Makes the kestrins linked into the program available as a table and brings a folder on disk into
 * line with such a table. The embedded start and end pointers are turned once into views, and
 * `place_builtins` writes each entry's two files, clears other modules beside them, and last
 * removes folders whose slug is gone. Files that already match are left alone. The first error
 * ends the run, so no folder is removed until every entry is in place.
 */
#include "kestrin/host/builtins.hpp"

#include "kestrin-runtime/folder_io.hpp"

#include "base/files.hpp"
#include "base/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tallowin::kestrin {

namespace fs = std::filesystem;

namespace {

// The built-ins: manifest and module as built into the program.
#define TALLOWIN_KESTRIN_ASSET(slug)                                                                            \
    extern "C" const std::uint8_t tallowin_asset_kestrin_##slug##_wasm[], tallowin_asset_kestrin_##slug##_wasm_end[], \
        tallowin_asset_kestrin_##slug##_json[], tallowin_asset_kestrin_##slug##_json_end[];
// A slug needs a line here and one in kEmbedded, and four symbols at link time, such as
// tallowin_asset_kestrin_activity_wasm and its _end.
TALLOWIN_KESTRIN_ASSET(activity)
TALLOWIN_KESTRIN_ASSET(agents)
TALLOWIN_KESTRIN_ASSET(board)
TALLOWIN_KESTRIN_ASSET(countdown)
TALLOWIN_KESTRIN_ASSET(devtools)
TALLOWIN_KESTRIN_ASSET(habits)
TALLOWIN_KESTRIN_ASSET(keys)
TALLOWIN_KESTRIN_ASSET(links)
TALLOWIN_KESTRIN_ASSET(notes)
TALLOWIN_KESTRIN_ASSET(projects)
TALLOWIN_KESTRIN_ASSET(regex)
TALLOWIN_KESTRIN_ASSET(snippets)
TALLOWIN_KESTRIN_ASSET(split)
TALLOWIN_KESTRIN_ASSET(timer)
TALLOWIN_KESTRIN_ASSET(todo)
TALLOWIN_KESTRIN_ASSET(tracker)
TALLOWIN_KESTRIN_ASSET(whiteboard)
#undef TALLOWIN_KESTRIN_ASSET

struct Embedded {
    std::string_view slug;
    // Each _end points one past the last byte, so a size is the end minus the start.
    const std::uint8_t *wasm, *wasm_end, *json, *json_end;
};
#define TALLOWIN_KESTRIN_ENTRY(slug)                                                                           \
    Embedded {                                                                                                 \
        #slug, tallowin_asset_kestrin_##slug##_wasm, tallowin_asset_kestrin_##slug##_wasm_end,                 \
            tallowin_asset_kestrin_##slug##_json, tallowin_asset_kestrin_##slug##_json_end                     \
    }
// In the table's order: alphabetical by slug.
const std::array kEmbedded{
    TALLOWIN_KESTRIN_ENTRY(activity),
    TALLOWIN_KESTRIN_ENTRY(agents),
    TALLOWIN_KESTRIN_ENTRY(board),
    TALLOWIN_KESTRIN_ENTRY(countdown),
    TALLOWIN_KESTRIN_ENTRY(devtools),
    TALLOWIN_KESTRIN_ENTRY(habits),
    TALLOWIN_KESTRIN_ENTRY(keys),
    TALLOWIN_KESTRIN_ENTRY(links),
    TALLOWIN_KESTRIN_ENTRY(notes),
    TALLOWIN_KESTRIN_ENTRY(projects),
    TALLOWIN_KESTRIN_ENTRY(regex),
    TALLOWIN_KESTRIN_ENTRY(snippets),
    TALLOWIN_KESTRIN_ENTRY(split),
    TALLOWIN_KESTRIN_ENTRY(timer),
    TALLOWIN_KESTRIN_ENTRY(todo),
    TALLOWIN_KESTRIN_ENTRY(tracker),
    TALLOWIN_KESTRIN_ENTRY(whiteboard),
};
#undef TALLOWIN_KESTRIN_ENTRY

// Holds views into the program's own data; no manifest or module is copied.
struct Table {
    std::vector<BuiltinKestrin> entries;
    Table() {
        entries.reserve(kEmbedded.size());
        for (const auto& e : kEmbedded) {
            // The length comes from the two pointers, not from a closing NUL, so the manifest must
            // not be used as a C string.
            const std::string_view manifest(reinterpret_cast<const char*>(e.json), std::size_t(e.json_end - e.json));
            entries.push_back({e.slug, manifest, std::span(e.wasm, e.wasm_end)});
        }
    }
};

std::string io_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
    return fmt::format("couldn't {} {}: {}", what, path.string(), ec.message());
}

// A file that is missing or can't be read counts as different, which makes the caller write it
// anew.
bool same_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto held = kestrin_runtime::folder_io::read_at_most(path, bytes.size());
    return held && std::ranges::equal(*held, bytes);
}

} // namespace

std::span<const BuiltinKestrin> builtin_table() {
    // Built on the first call, once even if several threads arrive together, and kept until the
    // program ends, so the returned span stays valid while it runs.
    static const Table table;
    return table.entries;
}

base::Result<bool> write_file_if_changed(const fs::path& path, std::span<const std::uint8_t> bytes) {
    if (same_bytes(path, bytes)) return false;
    TALLOWIN_TRY(base::write_file_atomic(path, std::as_bytes(bytes)));
    return true;
}

std::expected<void, std::string> remove_other_modules(const fs::path& dir, std::string_view module_name) {
    std::error_code ec;
    // Paths are collected first and deleted after the walk, because whether a directory iterator
    // notices entries removed under it is unspecified.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name is compared exactly but the extension in any case: with `timer.wasm` to keep,
        // `Timer.WASM` and `old.wasm` are listed for deletion and `notes.txt` is passed over.
        if (name == module_name || !kestrin_runtime::folder_io::has_wasm_extension(name)) continue;
        // Looks at the entry itself, so a link to a module is not a regular file here and stays.
        if (fs::is_regular_file(it->symlink_status(ec))) stale.push_back(it->path());
    }
    if (ec) return std::unexpected(io_error("list", dir, ec));
    // `remove` returns false without an error for a file that is already gone, and that counts as
    // done.
    for (const auto& path : stale)
        if (!fs::remove(path, ec) && ec) return std::unexpected(io_error("delete", path, ec));
    return {};
}

std::expected<std::size_t, std::string> place_builtins(const fs::path& folder, std::span<const BuiltinKestrin> table) {
    if (auto made = base::create_private_folders(folder); !made) return std::unexpected(made.error().message);
    std::size_t written = 0;
    for (const auto& entry : table) {
        const fs::path dir = folder / entry.slug;
        if (auto made = base::create_private_folders(dir); !made) return std::unexpected(made.error().message);
        const std::string module_name = std::string(entry.slug) + ".wasm";
        const auto manifest = std::as_bytes(std::span(entry.manifest));
        // The module goes first: if the manifest's write then fails, the old manifest stays beside
        // the new module, never a new manifest beside an old module.
        for (const auto& [name, bytes] :
             {std::pair{module_name, entry.module},
              std::pair{std::string("kestrin.json"),
                        std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size())}}) {
            auto changed = write_file_if_changed(dir / name, bytes);
            if (!changed) return std::unexpected(changed.error().message);
            // Placing the seventeen built-ins into an empty folder gives 34, two files each; a
            // second run with nothing changed gives 0.
            written += *changed ? 1 : 0;
        }
        if (auto removed = remove_other_modules(dir, module_name); !removed) return std::unexpected(removed.error());
    }
    std::error_code ec;
    // Any real folder here whose name is not a slug in `table` counts as retired, whoever made it.
    // `folder` therefore has to be one kept for built-ins alone, and an empty table would clear
    // out every subfolder.
    std::vector<fs::path> retired;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Plain files and links, even links to folders, are passed over and stay.
        if (!fs::is_directory(it->symlink_status(ec))) continue;
        if (std::ranges::none_of(table, [&](const BuiltinKestrin& e) { return e.slug == name; }))
            retired.push_back(it->path());
    }
    if (ec) return std::unexpected(io_error("list", folder, ec));
    for (const auto& path : retired) {
        base::log::info("tallowin::kestrin::bundled", "kestrins :: {} isn't included any more; removing its folder",
                        path.filename().string());
        // Takes the whole folder with everything in it, not just the two files placed there.
        fs::remove_all(path, ec);
        if (ec) return std::unexpected(io_error("delete", path, ec));
    }
    return written;
}

} // namespace tallowin::kestrin
