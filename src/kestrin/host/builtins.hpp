#pragma once
// The kestrins that come with the program, and putting them on disk: one
// folder per slug in the built-ins folder, rewritten only where it differs.

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tallowin::kestrin {

struct BuiltinKestrin {
    std::string_view slug;
    std::string_view manifest; // kestrin.json, byte for byte
    std::span<const std::uint8_t> module;
};

// The seventeen built-ins in slug order.
[[nodiscard]] std::span<const BuiltinKestrin> builtin_table();

// Leaves a regular file holding exactly `bytes` alone (false); otherwise
// replaces it atomically (true).
[[nodiscard]] base::Result<bool> write_file_if_changed(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes);

// Deletes every regular file in `dir` whose extension is .wasm in any letter
// case, except `module_name` itself; folders and links stay. The first
// failure's sentence ("couldn't delete <path>: <reason>").
[[nodiscard]] std::expected<void, std::string> remove_other_modules(const std::filesystem::path& dir,
                                                                    std::string_view module_name);

// Writes each entry's module and manifest into <folder>/<slug>/, deletes other
// .wasm files there and folders of slugs no longer in the table. The number of
// files written, or the first error's sentence (later entries are not placed).
[[nodiscard]] std::expected<std::size_t, std::string> place_builtins(const std::filesystem::path& folder,
                                                                      std::span<const BuiltinKestrin> table);

} // namespace tallowin::kestrin
