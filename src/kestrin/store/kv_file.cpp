/*
 * Turns a store's entries into one JSON line and back, and works out which file under the state
 * folder that line lives in. Paths go from build folder to digest to state folder, then through
 * the scope and room text to a file name. Decoding first finds the two fields in an object or an
 * array and reads them afterwards, so a missing or repeated field is told before a badly typed
 * one.
 */
#include "kestrin/store/kv_file.hpp"

#include "base/json.hpp"
#include "base/sha256.hpp"

#include <fmt/format.h>

namespace tallowin::kestrin::store {

namespace {

// Capitals count as not plain, so `Team` and `team` can't meet in one file where the file system
// ignores case.
bool plain_room(std::string_view room) {
    // A room that itself starts with `h-` is hashed too; otherwise its name could equal the hashed
    // name of another room.
    if (room.empty() || room.size() > 100 || room.starts_with('.') || room.starts_with("h-")) return false;
    for (const char c : room)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
    return true;
}

base::Result<kestrin_runtime::KvEntries> read_entries(const base::json::Value& kv) {
    const base::json::Object* members = kv.as_object();
    if (!members) return base::fail("`kv` isn't an object");
    kestrin_runtime::KvEntries entries;
    for (const base::json::Member& m : *members) {
        const std::string* text = m.value.as_string();
        if (!text) return base::fail(fmt::format("the value of `{}` isn't text", m.key));
        entries.insert_or_assign(m.key, *text); // a repeated key: the later one, as map readers take it
    }
    return entries;
}

base::Result<std::uint64_t> read_format(const base::json::Value& v) {
    if (v.kind() != base::json::Kind::Integer) return base::fail("`v` isn't a whole number");
    const auto n = v.as_u64();
    // An integer that has no unsigned 64-bit form is refused like one past 32 bits: 4294967295
    // passes, 4294967296 doesn't.
    if (!n || *n > 0xFFFF'FFFFU) return base::fail("`v` isn't a format number");
    return *n;
}

} // namespace

std::filesystem::path state_folder(const std::filesystem::path& kestrins_root, std::string_view slug,
                                   const std::filesystem::path& build_folder) {
    const std::string digest = base::hex(base::sha256(build_folder.string()), 16);
    return kestrins_root / "state" / fmt::format("{}-{}", slug, digest);
}

std::string room_file_name(std::string_view room) {
    if (plain_room(room)) return std::string(room);
    return "h-" + base::hex(base::sha256(room));
}

std::filesystem::path store_path(const std::filesystem::path& state_folder, std::string_view room,
                                 kestrin_runtime::StorageScope scope) {
    if (scope == kestrin_runtime::StorageScope::Room) return state_folder / "rooms" / (room_file_name(room) + ".json");
    return state_folder / "kv.json";
}

std::string encode_store(const kestrin_runtime::KvEntries& entries) {
    std::string out = fmt::format(R"({{"v":{},"kv":{{)", kStoreFormat);
    bool first = true;
    for (const auto& [key, value] : entries) {
        if (!std::exchange(first, false)) out += ',';
        base::json::append_string(out, key);
        out += ':';
        base::json::append_string(out, value);
    }
    // A plain append, not a format string, so both braces are written: one ends `kv`, the other
    // the whole object.
    out += "}}";
    return out;
}

base::Result<StoreFile> decode_store(std::string_view text) {
    auto parsed = base::json::parse(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Both point into `parsed`, which has to live until the entries are copied out below.
    const base::json::Value* v = nullptr;
    const base::json::Value* kv = nullptr;
    if (const base::json::Array* items = parsed->as_array()) {
        if (items->size() != 2) return base::fail("the array doesn't hold `v` and `kv` alone");
        v = &(*items)[0];
        kv = &(*items)[1];
    } else if (const base::json::Object* members = parsed->as_object()) {
        for (const base::json::Member& m : *members) {
            // The slot is the pointer this field fills; finding it already filled is how a
            // repeated `v` or `kv` shows.
            const base::json::Value** slot = m.key == "v" ? &v : m.key == "kv" ? &kv : nullptr;
            if (!slot) continue; // a later tallowin's field
            if (*slot) return base::fail(fmt::format("duplicate field `{}`", m.key));
            *slot = &m.value;
        }
    } else {
        return base::fail("it is neither an object nor an array");
    }
    if (!v) return base::fail("missing field `v`");
    if (!kv) return base::fail("missing field `kv`");
    StoreFile file;
    file.format = TALLOWIN_TRY(read_format(*v));
    file.entries = TALLOWIN_TRY(read_entries(*kv));
    return file;
}

} // namespace tallowin::kestrin::store
