#pragma once
// A baked font atlas kept on disk: its texture, the glyph table of each font
// and the key of what made it, so a later start with the same key fills the
// same fonts without rasterising any glyph.

#include "base/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

struct ImFontAtlas;

namespace tallowin::app::atlas_cache {

// A built atlas laid out as its file holds it (less the checksum), taken on
// the thread that owns the atlas so that another thread can write it.
struct Snapshot {
    std::string bytes;
};

// The atlas (its pixels not yet freed) under `key`, ready to save.
[[nodiscard]] base::Result<Snapshot> capture(std::string_view key, const ImFontAtlas& atlas);

// Writes a snapshot, 0600.
[[nodiscard]] base::Result<void> save(const std::filesystem::path& file, const Snapshot& snapshot);

// Saves a built atlas (its pixels not yet freed) under `key`, 0600.
[[nodiscard]] base::Result<void> save(const std::filesystem::path& file, std::string_view key, const ImFontAtlas& atlas);

// Fills the fonts added to `atlas` (added, not built) from the file and marks
// the atlas built. On any error (no file, another key, a damaged file) the
// atlas is left unbuilt and the sentence says why.
[[nodiscard]] base::Result<void> load(const std::filesystem::path& file, std::string_view key, ImFontAtlas& atlas);

// A 64-bit digest of font bytes, for keys.
[[nodiscard]] std::uint64_t digest(std::span<const std::byte> bytes);

} // namespace tallowin::app::atlas_cache
