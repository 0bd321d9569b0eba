#pragma once
// Where a kestrin's key/value stores lie and what their files hold: one
// compact JSON line, {"v":1,"kv":{...}}, keys in byte order.

#include "base/error.hpp"
#include "kestrin-runtime/imports/bridge.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tallowin::kestrin::store {

inline constexpr std::uint32_t kStoreFormat = 1;
inline constexpr std::uintmax_t kMaxStoreFileBytes = 16 * 1024 * 1024;

// The folder of one kestrin run from one build folder: "state/<slug>-" and
// the first 16 bytes of the SHA-256 of the folder's path text, in hex.
[[nodiscard]] std::filesystem::path state_folder(const std::filesystem::path& kestrins_root, std::string_view slug,
                                                 const std::filesystem::path& build_folder);

// The room text itself when it is a plain short name ("team-7"), else "h-"
// and the SHA-256 of its bytes, so any text makes a safe file name.
[[nodiscard]] std::string room_file_name(std::string_view room);

// "kv.json" for the kestrin's own store, "rooms/<room>.json" for its room's.
[[nodiscard]] std::filesystem::path store_path(const std::filesystem::path& state_folder, std::string_view room,
                                               kestrin_runtime::StorageScope scope);

[[nodiscard]] std::string encode_store(const kestrin_runtime::KvEntries& entries);

struct StoreFile {
    std::uint64_t format = 0;
    kestrin_runtime::KvEntries entries;
};
// The file's format and entries; an error sentence from the JSON reader or
// naming what is missing. The format is not checked here.
[[nodiscard]] base::Result<StoreFile> decode_store(std::string_view text);

} // namespace tallowin::kestrin::store
