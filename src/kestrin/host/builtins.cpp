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

struct Entry {
    std::string_view slug, version, title, desc;
};

// The built-ins whose programs are written so far: manifest and module as
// built into the program.
#define TALLOWIN_KESTRIN_ASSET(slug)                                                                            \
    extern "C" const std::uint8_t tallowin_asset_kestrin_##slug##_wasm[], tallowin_asset_kestrin_##slug##_wasm_end[], \
        tallowin_asset_kestrin_##slug##_json[], tallowin_asset_kestrin_##slug##_json_end[];
TALLOWIN_KESTRIN_ASSET(activity)
TALLOWIN_KESTRIN_ASSET(agents)
TALLOWIN_KESTRIN_ASSET(devtools)
TALLOWIN_KESTRIN_ASSET(keys)
TALLOWIN_KESTRIN_ASSET(projects)
TALLOWIN_KESTRIN_ASSET(snippets)
TALLOWIN_KESTRIN_ASSET(todo)
TALLOWIN_KESTRIN_ASSET(notes)
TALLOWIN_KESTRIN_ASSET(countdown)
TALLOWIN_KESTRIN_ASSET(habits)
TALLOWIN_KESTRIN_ASSET(timer)
TALLOWIN_KESTRIN_ASSET(links)
TALLOWIN_KESTRIN_ASSET(split)
TALLOWIN_KESTRIN_ASSET(board)
TALLOWIN_KESTRIN_ASSET(whiteboard)
TALLOWIN_KESTRIN_ASSET(tracker)
#undef TALLOWIN_KESTRIN_ASSET

struct Embedded {
    std::string_view slug;
    const std::uint8_t *wasm, *wasm_end, *json, *json_end;
};
#define TALLOWIN_KESTRIN_ENTRY(slug)                                                                           \
    Embedded {                                                                                                 \
        #slug, tallowin_asset_kestrin_##slug##_wasm, tallowin_asset_kestrin_##slug##_wasm_end,                 \
            tallowin_asset_kestrin_##slug##_json, tallowin_asset_kestrin_##slug##_json_end                     \
    }
const std::array kEmbedded{
    TALLOWIN_KESTRIN_ENTRY(activity),
    TALLOWIN_KESTRIN_ENTRY(agents),
    TALLOWIN_KESTRIN_ENTRY(devtools),
    TALLOWIN_KESTRIN_ENTRY(keys),
    TALLOWIN_KESTRIN_ENTRY(projects),
    TALLOWIN_KESTRIN_ENTRY(snippets),
    TALLOWIN_KESTRIN_ENTRY(todo),
    TALLOWIN_KESTRIN_ENTRY(notes),
    TALLOWIN_KESTRIN_ENTRY(countdown),
    TALLOWIN_KESTRIN_ENTRY(habits),
    TALLOWIN_KESTRIN_ENTRY(timer),
    TALLOWIN_KESTRIN_ENTRY(links),
    TALLOWIN_KESTRIN_ENTRY(split),
    TALLOWIN_KESTRIN_ENTRY(board),
    TALLOWIN_KESTRIN_ENTRY(whiteboard),
    TALLOWIN_KESTRIN_ENTRY(tracker),
};
#undef TALLOWIN_KESTRIN_ENTRY

// The others carry their manifest and an empty core module until their
// programs are written.
constexpr std::array<Entry, 17> kEntries{{
    {"activity", "0.1.0", "Activity", "What your agents did lately"},
    {"agents", "0.1.0", "Agents", "Your agents: waiting on you, working, done"},
    {"board", "0.1.0", "Board", "Cards that move from To do to Doing to Done"},
    {"countdown", "0.1.0", "Countdown", "How many days until each date that matters"},
    {"devtools", "0.1.0", "Dev tools", "JSON, Base64, URLs, tokens, times and UUIDs"},
    {"habits", "0.1.0", "Habits", "Things to do every day, ticked off, with streaks"},
    {"keys", "0.1.0", "Keys", "Keys and commands, one press from your shell"},
    {"links", "0.1.0", "Links", "Links worth keeping: to read, to open again"},
    {"notes", "0.1.0", "Notes", "A wall of short notes to keep and share"},
    {"projects", "0.1.0", "Projects", "The folders you work in, one press from a shell"},
    {"regex", "0.1.0", "Regex", "Try a pattern on your own text"},
    {"snippets", "0.1.0", "Snippets", "Commands you use often, one press away"},
    {"split", "0.1.0", "Split", "Who paid for what, and who owes whom"},
    {"timer", "0.1.1", "Timer", "A countdown everyone sees together"},
    {"todo", "0.1.1", "To-do list", "A checklist everyone in the topic shares"},
    {"tracker", "0.1.0", "Tracker", "A number followed over time, as a chart"},
    {"whiteboard", "0.1.1", "Whiteboard", "A shared canvas for quick sketches"},
}};

constexpr std::array<std::uint8_t, 8> kEmptyModule{0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};

std::string manifest_for(const Entry& e) {
    return fmt::format("{{\r\n  \"slug\": \"{}\",\r\n  \"version\": \"{}\",\r\n  \"title\": \"{}\",\r\n"
                       "  \"description\": \"{}\",\r\n  \"author\": \"obrix\",\r\n"
                       "  \"abiVersion\": \"kestrin-abi/1\",\r\n  \"runtimeKind\": \"core-wasm\",\r\n"
                       "  \"capabilities\": [\r\n    \"CANVAS\",\r\n    \"INPUT_POINTER\",\r\n    \"WALLCLOCK\"\r\n  ]\r\n"
                       "}}\r\n",
                       e.slug, e.version, e.title, e.desc);
}

const Embedded* embedded(std::string_view slug) {
    for (const auto& e : kEmbedded)
        if (e.slug == slug) return &e;
    return nullptr;
}

struct Table {
    std::vector<std::string> manifests;
    std::vector<BuiltinKestrin> entries;
    Table() {
        manifests.reserve(kEntries.size());
        for (const auto& e : kEntries) manifests.push_back(embedded(e.slug) ? std::string() : manifest_for(e));
        for (std::size_t i = 0; i < kEntries.size(); ++i) {
            if (const Embedded* e = embedded(kEntries[i].slug)) {
                const std::string_view manifest(reinterpret_cast<const char*>(e->json), std::size_t(e->json_end - e->json));
                entries.push_back({e->slug, manifest, std::span(e->wasm, e->wasm_end)});
            } else {
                entries.push_back({kEntries[i].slug, manifests[i], kEmptyModule});
            }
        }
    }
};

std::string io_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
    return fmt::format("couldn't {} {}: {}", what, path.string(), ec.message());
}

bool same_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto held = kestrin_runtime::folder_io::read_at_most(path, bytes.size());
    return held && std::ranges::equal(*held, bytes);
}

} // namespace

std::span<const BuiltinKestrin> builtin_table() {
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
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == module_name || !kestrin_runtime::folder_io::has_wasm_extension(name)) continue;
        if (fs::is_regular_file(it->symlink_status(ec))) stale.push_back(it->path());
    }
    if (ec) return std::unexpected(io_error("list", dir, ec));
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
        for (const auto& [name, bytes] :
             {std::pair{module_name, entry.module},
              std::pair{std::string("kestrin.json"),
                        std::span(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size())}}) {
            auto changed = write_file_if_changed(dir / name, bytes);
            if (!changed) return std::unexpected(changed.error().message);
            written += *changed ? 1 : 0;
        }
        if (auto removed = remove_other_modules(dir, module_name); !removed) return std::unexpected(removed.error());
    }
    std::error_code ec;
    std::vector<fs::path> retired;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!fs::is_directory(it->symlink_status(ec))) continue;
        if (std::ranges::none_of(table, [&](const BuiltinKestrin& e) { return e.slug == name; }))
            retired.push_back(it->path());
    }
    if (ec) return std::unexpected(io_error("list", folder, ec));
    for (const auto& path : retired) {
        base::log::info("tallowin::kestrin::bundled", "kestrins :: {} isn't included any more; removing its folder",
                        path.filename().string());
        fs::remove_all(path, ec);
        if (ec) return std::unexpected(io_error("delete", path, ec));
    }
    return written;
}

} // namespace tallowin::kestrin
