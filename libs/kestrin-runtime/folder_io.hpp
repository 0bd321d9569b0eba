#pragma once
// File-system steps shared by the bundle and the local folder scan. Names
// found inside a kestrin folder are untrusted: a module found there counts
// only when it resolves inside the folder.

#include "kestrin-runtime/bundle.hpp"

#include <sys/stat.h>

namespace kestrin_runtime::folder_io {

[[nodiscard]] std::expected<struct stat, std::error_code> metadata(const std::filesystem::path& path);
[[nodiscard]] std::expected<struct stat, std::error_code> link_metadata(const std::filesystem::path& path);
[[nodiscard]] bool regular_file_at(const std::filesystem::path& path);
[[nodiscard]] bool folder_at(const std::filesystem::path& path);

enum class ReadFault : std::uint8_t { Open, Metadata, NotFile, Read, TooBig };
struct ReadFailure {
    ReadFault fault;
    std::error_code error; // none for NotFile and TooBig
};
// The whole regular file when it holds at most `cap` bytes, after reading at
// most cap + 1 of them.
[[nodiscard]] std::expected<Bytes, ReadFailure> read_at_most(const std::filesystem::path& path, std::size_t cap);

// The text after the last dot is "wasm" in any ASCII case; ".wasm" has none.
[[nodiscard]] bool has_wasm_extension(std::string_view file_name);

// `<slug>.wasm` or `dist/<slug>.wasm` in the folder, the first that is a
// regular file inside it.
[[nodiscard]] std::optional<std::filesystem::path> named_module(const std::filesystem::path& folder,
                                                                std::string_view slug);
// The regular `.wasm` files directly in the folder (and inside it once
// resolved), at most `limit` of them; the error when it cannot be listed.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::error_code>
wasm_files(const std::filesystem::path& folder, std::size_t limit);

} // namespace kestrin_runtime::folder_io
